// The link's own steps on a fresh kernel: what a received block does to its
// slot, what a sent code does, received chains copied into own buffers, the
// reads of an empty mailbox and of blocks the state drops, a full table.
#include "ftc/ftcmbx.h"
#include "gen/osiprm.h"
#include "tests/ftc/ftcfix.h"
#include "tests/gen/ker_fixture.h"
#include "usr/usrpipe.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

class Mbx : public kertest::KerFixture {
  protected:
    void SetUp() override {
        KerFixture::SetUp();
        usrtbl[0] = usrslot{};
        usrtbl[0].flags = SLOTFLAGS;
    }
    void TearDown() override {
        usrtbl[0] = usrslot{};
        KerFixture::TearDown();
    }
    static intcb* blk(uint16_t ev) {
        intcb* i = osigetint();
        i->intevnt = ev;
        return i;
    }
};

TEST_F(Mbx, ReceivedBlocksMoveTheSlot) {
    struct {
        int32_t state;
        uint16_t ev;
        int32_t after;
        int kept;
    } cases[] = {
        {STENDED, PDATID, STENDED, 0},  {STREGSENT, MBACC, STREGD, 1},
        {STREGSENT, MBREF, STENDED, 1}, {STREGD, PDATID, STREGD, 0},
        {STREGD, AASSID, STREGD, 0},    {STASSENT, AASSCF, STRCVD, 1},
        {STRCVD, PDATID, STRCVD, 1},    {STSENT, PDATID, STRCVD, 1},
        {STRCVD, 0x1205, STRCVD, 1},    {STSENT, 0x1205, STSENT, 1},
        {STRCVD, MBREF, STENDED, 1},    {STRCVD, 0x1407, STREGD, 1},
        {STASSENT, 0x1804, STREGD, 1},  {STSENT, 0x1806, STREGD, 1},
        {STHANDED, AASSID, STREGD, 1},  {STHANDED, PDATID, STHANDED, 0},
        {STZERO, PDATID, STZERO, 1},
    };
    for (auto& c : cases) {
        usrtbl[0].state = c.state;
        intcb* i = blk(c.ev);
        int kept = OMPchkint(0, i, 0x99);
        EXPECT_EQ(kept, c.kept) << c.state << " " << std::hex << c.ev;
        EXPECT_EQ(usrtbl[0].state, c.after) << c.state << " " << std::hex << c.ev;
        if (kept) relinter(i);
    }
    // The ids an answer carries.
    usrtbl[0].state = STREGSENT;
    intcb* i = blk(MBACC);
    OMPchkint(0, i, 0x1234);
    EXPECT_EQ(usrtbl[0].regid, 0x1234u);
    EXPECT_EQ(usrtbl[0].assid, 0x1234u);
    relinter(i);
    for (uint16_t ev : {AASSID, AASSCF, PDATID}) {
        usrtbl[0].state = STASSENT;
        usrtbl[0].assid = 1;
        i = blk(ev);
        OMPchkint(0, i, 0x777);
        EXPECT_EQ(usrtbl[0].assid, ev == PDATID ? 1u : 0x777u) << std::hex << ev;
        EXPECT_EQ(usrtbl[0].regid, 0x1234u);
        relinter(i);
    }
}

TEST_F(Mbx, SentCodesMoveTheSlot) {
    struct {
        int32_t state;
        uint16_t ev;
        int32_t after;
    } cases[] = {{STREGD, 0x2100, STASSENT},   {STRCVD, 0x2202, STSENT},
                 {STSENT, 0x2202, STSENT},     {STRCVD, 0x2403, STREGD},
                 {STSENT, 0x2806, STREGD},     {STHANDED, 0x2201, STSENT},
                 {STASSENT, 0x2202, STASSENT}, {STENDED, 0x2202, STENDED}};
    for (auto& c : cases) {
        usrtbl[0].state = c.state;
        OMPupdateWrt(0, c.ev);
        EXPECT_EQ(usrtbl[0].state, c.after) << c.state << " " << std::hex << c.ev;
    }
}

TEST_F(Mbx, ReceivedChainsAreCopiedIntoOwnBuffers) {
    std::string big(10000, '\0');
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 13 + 5);
    bcb* c = ftctest::chainof({{big, 7, 8}, {"x", 1, 1}, {"tail", 3, 4}});
    // The middle buffer's length 0, as a mailbox's can be.
    c->bufnxt->bufulg = 0;
    c->bufnxt->buffirst->bufdulg = 0;
    bcb* src = c;
    MPPcpybuf(&c);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, src);
    auto back = ftctest::chainback(c);
    ASSERT_EQ(back.size(), 2u) << "a buffer of length 0 gives none";
    EXPECT_EQ(back[0].d, big);
    EXPECT_EQ(back[0].p1, 7);
    EXPECT_EQ(back[0].p2, 8);
    EXPECT_EQ(back[1].d, "tail");
    EXPECT_EQ(back[1].p1, 3);
    // Each copy lies in one piece, so that what it carries is read in place.
    EXPECT_EQ(c->buffirst->bufdnxt, nullptr);
    EXPECT_EQ(c->bufnxt->buffirst->bufdnxt, nullptr);
    // The copy is read from its start.
    char first[3] = {};
    EXPECT_EQ(osirdb(c, first, 3), 3);
    EXPECT_EQ(std::string(first, 3), big.substr(0, 3));
    osirelb(&c);
    EXPECT_EQ(ftctest::buffersinuse(), 0) << "the source chain is released";
}

// Without memory for a copy the received buffer itself is kept, so that
// nothing of the data goes missing.
TEST_F(Mbx, ReceivedChainKeptWhenNoCopyCanBeMade) {
    std::string big(70000, '\0');
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 7 + 1);
    bcb* c = ftctest::chainof({{"head", 1, 2}, {big, 3, 4}});
    bcb* second = c->bufnxt;
    static void* (*const mem)(size_t) = osibufmem;
    osibufmem = [](size_t n) { return n > 1000 ? nullptr : mem(n); };
    MPPcpybuf(&c);
    osibufmem = mem;
    auto back = ftctest::chainback(c);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].d, "head");
    EXPECT_EQ(back[1].d, big);
    EXPECT_EQ(back[1].p1, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bufnxt, second) << "the buffer that could not be copied goes on itself";
    osirelb(&c);
    EXPECT_EQ(ftctest::buffersinuse(), 0);
}

// A slot over a mailbox of this process's own.
class MbxBox : public Mbx {
  protected:
    void SetUp() override {
        Mbx::SetUp();
        char t[] = "/tmp/ftcmbxXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        std::filesystem::create_directories(dir + "/mbx");
        setenv("OSIROOT", dir.c_str(), 1);
        usrslot& s = usrtbl[0];
        s.ownname[0] = 8;
        std::memcpy(s.ownname + 1, "ftamtest", 8);
        ASSERT_EQ(stmbor(s.ownname, &s.own), 0);
        // No daemon's mailbox is open on the slot: nothing for the wait's
        // watch of the daemon to look at.
        s.dmn.fd = -1;
    }
    void TearDown() override {
        stmbdl(usrtbl[0].ownname, &usrtbl[0].own);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        Mbx::TearDown();
    }
    // A message from the daemon into the slot's mailbox.
    void arrive(uint16_t ev, int plg = 0) const {
        msghd h{};
        h.am = 1;
        h.sam = 1;
        h.vers = 1;
        h.id2 = 0x55;
        h.evnt = ev;
        h.parmlg = uint16_t(plg);
        h.part1 = h.part2 = -1;
        std::string out(reinterpret_cast<const char*>(&h), sizeof h);
        out += std::string(size_t(plg), '\x02');
        int fd = open((dir + "/mbx/ftamtest").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, out.data(), out.size()), ssize_t(out.size()));
        close(fd);
    }
    std::string dir;
};

int progress = 0;
void prog(void* a, void* b, int x, int y) {
    if (a == &progress && b == nullptr && x == 0 && y == 1) ++progress;
}

TEST_F(MbxBox, ReadsOfTheMailbox) {
    intcb* b = reinterpret_cast<intcb*>(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pt_mb_sr(0, &b, 0, prog, &progress, nullptr), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    // Time spent: -1, the progress routine told once.
    progress = 0;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pt_mb_sr(0, &b, 1, prog, &progress, nullptr), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
    EXPECT_EQ(progress, 1);
    // In state 4 a block is dropped; the read waits on for another.
    usrtbl[0].state = STREGD;
    arrive(PDATID, 3);
    EXPECT_EQ(pt_mb_sr(0, &b, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, nullptr);
    usrtbl[0].state = STSENT;
    // A parameter block longer than the block's is dropped whole, and the
    // message behind it comes.
    arrive(PDATID, 129);
    arrive(PDATID, 128);
    ASSERT_EQ(pt_mb_sr(0, &b, 2, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->intevnt, PDATID);
    EXPECT_EQ(b->intlength, 128);
    EXPECT_EQ(b->intparm[127], 2);
    EXPECT_EQ(usrtbl[0].state, STRCVD);
    relinter(b);
    EXPECT_EQ(pt_mb_sr(0, &b, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(b, nullptr);
    // A slot not in use.
    EXPECT_EQ(pt_mb_sr(5, &b, 0, nullptr, nullptr, nullptr), -1);
}

TEST_F(MbxBox, FullTableRefusesWithoutTouchingASlot) {
    // In a child: the first open attaches the process to the pool.
    auto r = kertest::inchild([] {
        pipe_nb = USRTBLN;
        usrslot before = usrtbl[1];
        int rc = OsipiOpenBind(nullptr, 63, 28, 2);
        printf("%d %d", rc, std::memcmp(&before, &usrtbl[1], sizeof before));
    });
    EXPECT_EQ(r.out, "-1 0");
}

} // namespace
