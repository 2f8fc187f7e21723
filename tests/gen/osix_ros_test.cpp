// The ROSE issuers: each block reaches the entity on the channel with its
// code, its parameter octets at their offsets (words in the host's order)
// and its chains; one reject issuer serves the request and the indication.
#include "gen/osix.h"
#include "ker_fixture.h"

using namespace kertest;

namespace {

// What the entity saw of one block. A len of -1 means that no block arrived, which a block without
// parameters (0) does not.
struct got {
    uint16_t evt = 0;
    int len = -1;
    std::vector<uint8_t> parm, b1, b2;
};

// Walks the buffers and, within each, its fragments, taking bufdulg octets from bufdoff on. A null
// chain gives an empty vector, which the cases without data expect.
std::vector<uint8_t> octets(const bcb* b) {
    std::vector<uint8_t> v;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

bcb* buf(std::vector<uint8_t> v) {
    bcb* b = nullptr;
    EXPECT_EQ(nosigetb(&b, int32_t(v.size()), 0), 0);
    EXPECT_EQ(osiwrb(b, v.data(), int32_t(v.size())), int32_t(v.size()));
    return b;
}

// Copies the word as it lies in memory, so the expected octets follow the host: 300 is 2c 01 00 00
// on a little-endian machine.
std::vector<uint8_t> word(int32_t v) {
    std::vector<uint8_t> o(4);
    std::memcpy(o.data(), &v, 4);
    return o;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

class OsixRos : public KerFixture {
  protected:
    conteXt lctx{};
    Channel* k = nullptr;
    got last;
    void SetUp() override {
        KerFixture::SetUp();
        ASSERT_EQ(osicreate(&lctx, &k, 1, 2), 0);
        GLP = GCB.clecbch;
        // The entity answers each block by sending it back, which keeps
        // the channel open for the next.
        on62 = [this] {
            // Copied into vectors before osixfer passes the block on, so the checks do not depend
            // on its storage afterwards.
            last = {GIP->intevnt,
                    GIP->intlength,
                    {GIP->intparm, GIP->intparm + GIP->intlength},
                    octets(GIP->intbf1p),
                    octets(GIP->intbf2p)};
            intcb* i = GIP;
            GIP = nullptr;
            osixfer(i, GCP);
        };
    }
    got deliver() {
        // Forgets the previous case, so a block that never arrives cannot pass with old values.
        last = {};
        // One issue takes several rounds, since on62 sends the block back and that answer has to
        // be worked off too. Rounds that yield no block are harmless.
        for (int n = 0; n < 4; ++n) {
            intcb* out = nullptr;
            int len = -1;
            osiact(&out, &len);
            if (out) relinter(out);
        }
        GLP = GCB.clecbch;
        return last;
    }
};

TEST_F(OsixRos, BlocksAtTheirOffsets) {
    const std::vector<uint8_t> oid = {0x2a, 0x03}, arg = {0x04, 0x01, 0x41};
    struct {
        const char* name;
        // Deferred, so that buf() takes its buffers when the case runs and not while the table is
        // built.
        std::function<int()> issue;
        uint16_t code;
        std::vector<uint8_t> parm, b1, b2;
    } cases[] = {
        {"xroiv request, global, open",
         [&] { return xroiv(k, 9, 3, 1, 2, 300, 1, -7, 0, buf(oid), buf(arg), 0, 0x2221); }, 0x2221,
         cat({{9, 1, 2, 1}, word(-7), word(300), word(0), word(3), word(0)}), oid, arg},
        {"xroiv indication, local, complete",
         [&] { return xroiv(k, 4, 1, 0, 0, 1, 0, 0, 7, nullptr, nullptr, 0x79, 0x1221); },
         0x1221,
         cat({{4, 0, 0, 0}, word(0), word(1), word(7), word(1), word(0x79)}),
         {},
         {}},
        {"xrorser result",
         [&] { return xrorser(k, 5, 3, 6, 2, 9, nullptr, buf(arg), 0x20, 0x2222); },
         0x2222,
         cat({{5, 6, 0, 0}, word(2), word(9), word(3), word(0x20)}),
         {},
         arg},
        {"xrorser error, global",
         [&] { return xrorser(k, 0, 3, 0, -1, 0, buf(oid), nullptr, 0x20, 0x1223); },
         0x1223,
         cat({{0, 0, 0, 0}, word(-1), word(0), word(3), word(0x20)}),
         oid,
         {}},
        {"xrorj request",
         [&] { return xrorj(k, 1, 3, 8, 0, 0x21, 0, 5, nullptr, 0, 0x2224); },
         0x2224,
         cat({{1, 0, 8, 0x21, 0, 0, 0, 0}, word(5), word(3), word(0)}),
         {},
         {}},
        {"xrorj indication raised locally",
         [&] {
             // The 0 and 1 after the 3 land in reverse order, at octets 2 and 1; 0x10 goes to
             // octet 3 and the next 1 to octet 4, noinvoke. Octets 5 to 7 stay zero so that the
             // words start at 8.
             return xrorj(k, 1, 3, 0, 1, 0x10, 1, 0, buf({0xa5, 0}), 0x79, 0x1224);
         },
         0x1224,
         cat({{1, 1, 0, 0x10, 1, 0, 0, 0}, word(0), word(3), word(0x79)}),
         {},
         {0xa5, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.issue(), 0);
        got g = deliver();
        EXPECT_EQ(g.evt, c.code);
        EXPECT_EQ(g.len, int(c.parm.size()));
        EXPECT_EQ(g.parm, c.parm);
        EXPECT_EQ(g.b1, c.b1);
        EXPECT_EQ(g.b2, c.b2);
    }
    // Checked after the last case, so a chain kept by any issuer or by the way back shows up here.
    EXPECT_EQ(GCBM.nbde, GCBM.totde) << "every buffer back";
}

// The layouts the daemon's ROSE layer reads.
TEST(OsixRosBlocks, Layouts) {
    roivblk iv{};
    iv.linked = 1;
    EXPECT_EQ(sizeof iv, 24u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&iv.invoke) - reinterpret_cast<uint8_t*>(&iv), 8);
    // Agrees with the xrorser cases above: four octets and three words come first, so their 0x20,
    // the value of RODATAEND, lies at 16.
    EXPECT_EQ(offsetof(rorsblk, dataind), 16u);
    EXPECT_EQ(offsetof(rorjblk, noinvoke), 4u);
    EXPECT_EQ(RODATAEND, 0x20u);
}

} // namespace
