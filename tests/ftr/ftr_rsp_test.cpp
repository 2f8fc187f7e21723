// The response primitives as the machine receives them: a kernel whose
// entity 62 records each block that reaches it; the buffers the primitives
// build (filename, counted records, document parameters, contents type).
#include "ftr/ftrrsp.h"

#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds copies of the octets, so the tests can look at them after run() has released the blocks.
struct seenblk {
    uint16_t code;
    std::vector<uint8_t> parm, c1, c2;
};
std::vector<seenblk> seen;

// Joins the octets of all buffers linked through bufnxt. A null pointer gives an empty vector,
// which the tests read as no buffer sent.
std::vector<uint8_t> chain(bcb* b) {
    std::vector<uint8_t> v;
    for (; b; b = b->bufnxt) {
        std::vector<uint8_t> o = ftoctets(b);
        v.insert(v.end(), o.begin(), o.end());
    }
    return v;
}

void record() {
    if (!GIP) return;
    seen.push_back({GIP->intevnt,
                    {GIP->intparm, GIP->intparm + GIP->intlength},
                    chain(GIP->intbf1p),
                    chain(GIP->intbf2p)});
}
int nospec(int code, void*) {
    return code;
}

class Rsp : public ::testing::Test {
  protected:
    scrd ctx{};
    // The routines are registered before osiinit, and seen is cleared after it, so nothing
    // recorded during start-up counts. The channel is then marked active by hand, as no connection
    // is set up.
    void SetUp() override {
        osireset();
        confftropa(record, nullptr, nospec);
        osiinit(nullptr);
        seen.clear();
        GLP = GCB.clecbih;
        ctx.asc.chan = getchcb(0, 3);
        ctx.asc.chan->chup.state = CHACTIVE;
    }
    void TearDown() override { osireset(); }
    // Drives the kernel until it has neither a block nor more work, releasing each block it hands
    // out. The limit of 100 rounds keeps a kernel that never settles from hanging the test.
    void run() {
        for (int n = 0; n < 100; ++n) {
            intcb* i = nullptr;
            int more = osiact(&i, nullptr);
            if (i) relinter(i);
            if (!more && !i) return;
        }
    }
};

TEST_F(Rsp, TransferEndAcknowledgesItsCheckpointOnce) {
    // The first call sends 7 and sets ckack to 0, so the second sends 0.
    ctx.asc.ckack = 7;
    xfendrs(&ctx, 0, nullptr);
    xfendrs(&ctx, 0, nullptr);
    run();
    EXPECT_EQ(ctx.asc.ckack, 0);
    ASSERT_EQ(seen.size(), 2u);
    int off = ftfieldoff(36, false, 0);
    // Starting at -1 keeps an uncopied value from passing as 7 or 0. memcpy is used because the
    // field may not be aligned within the octets.
    int64_t a = -1, b = -1;
    std::memcpy(&a, seen[0].parm.data() + off, 8);
    std::memcpy(&b, seen[1].parm.data() + off, 8);
    EXPECT_EQ(seen[0].code, 0x2224);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 0);
}

TEST_F(Rsp, ADiagnosticGoesOnlyWithAnError) {
    // Both calls get the same record: with result 0 it is left out, with result 2 it travels in
    // the second buffer.
    ftdiagrec d{2, 2020, 5, 1, 0, 0, "No further details\n", nullptr};
    // The refusal last: the channel ends with it.
    xfdesrs(&ctx, 0, &d);
    xfrefrs(&ctx, 2, &d);
    run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 0x220a);
    EXPECT_TRUE(seen[0].c2.empty());
    EXPECT_EQ(seen[1].code, 0x2802);
    EXPECT_EQ(seen[1].parm.at(0), 2);
    ASSERT_FALSE(seen[1].c2.empty());
    EXPECT_EQ(seen[1].c2[0], 0x30); // a BER Diagnostic element
}

TEST_F(Rsp, BuffersByTable) {
    // Two zero octets and a length octet precede the name, so 300 characters are cut to 255 and
    // give 258 octets. Each buffer is released before b is reused, or it would be lost.
    bcb* b = ftr_fnamebuf("");
    EXPECT_EQ(ftoctets(b), (std::vector<uint8_t>{0, 0, 0}));
    osirelb(&b);
    b = ftr_fnamebuf("ab");
    EXPECT_EQ(ftoctets(b), (std::vector<uint8_t>{0, 0, 2, 'a', 'b'}));
    osirelb(&b);
    // The length octet holds no more than 255.
    std::string longname(300, 'n');
    b = ftr_fnamebuf(longname.c_str());
    std::vector<uint8_t> v = ftoctets(b);
    EXPECT_EQ(v.size(), 258u);
    EXPECT_EQ(v[2], 255);
    osirelb(&b);
    // The first octet is the count and is not copied: 0 gives no buffer, 2 gives just the two
    // octets after it.
    const uint8_t none[1] = {0}, two[3] = {2, 0x41, 0x42};
    EXPECT_EQ(ftr_countedbuf(none), nullptr);
    b = ftr_countedbuf(two);
    EXPECT_EQ(ftoctets(b), (std::vector<uint8_t>{0x41, 0x42}));
    osirelb(&b);
    // Four zero octets go in front, so 3 octets become 7. A null pointer gives no buffer, whatever
    // the length.
    const uint8_t names[3] = {0x80, 0, 0};
    b = ftr_parmbuf(names, 3);
    EXPECT_EQ(ftoctets(b), (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0}));
    osirelb(&b);
    EXPECT_EQ(ftr_parmbuf(nullptr, 24), nullptr);
    uint8_t ct[3];
    // Contents type 0 puts 2 in the first octet, while 3 leaves that at 0 and appears in the last.
    ftr_ctoctets(0, ct);
    EXPECT_EQ(std::vector<uint8_t>(ct, ct + 3), (std::vector<uint8_t>{2, 0, 0}));
    ftr_ctoctets(3, ct);
    EXPECT_EQ(std::vector<uint8_t>(ct, ct + 3), (std::vector<uint8_t>{0, 0, 3}));
}

} // namespace
