// The presentation entity's start, codec exit 11, purge and helpers.
#include "gea/geaasn.h"
#include "pst/pstent.h"
#include "pst/pstsyn.h"
#include "tests/pst/pst_fixture.h"

#include <cstring>

namespace {

using namespace psttest;

class PstEnt : public dectest::Dec {
  protected:
    void TearDown() override {
        // The start's first record goes back to the system with the test.
        while (void* r = psrecpool.pool.free) {
            psrecpool.pool.free = *static_cast<void**>(r);
            std::free(r);
        }
        psrecpool = psrecs{};
        Dec::TearDown();
    }
};

TEST_F(PstEnt, BitReversal) {
    struct {
        std::uint8_t in, out;
    } t[] = {{0x01, 0x80}, {0xA0, 0x05}, {0x00, 0x00}, {0xFF, 0xFF}, {0x0F, 0xF0}};
    for (const auto& e : t) {
        std::uint8_t o = 0;
        EXPECT_EQ(psswab(e.in, &o), e.in);
        EXPECT_EQ(o, e.out) << int(e.in);
    }
}

TEST_F(PstEnt, ChainLength) {
    EXPECT_EQ(complen(nullptr), 0);
    bcb* a = bufof("01 02 03");
    a->bufnxt = bufof("04 05");
    EXPECT_EQ(complen(a), 5);
    osirelb(&a);
}

TEST_F(PstEnt, ExitElevenRefusesAbove254) {
    for (std::int32_t v : {254, 255, 0, 70000}) {
        asnreq r{0, &v, 0};
        EXPECT_EQ(psspec(PS_EXIT11, &r), 0);
        EXPECT_EQ(r.op, v > 254 ? 1 : 0) << v;
    }
    EXPECT_EQ(psspec(77, nullptr), 77);
}

TEST_F(PstEnt, StartsOnce) {
    std::memset(pssyn, 0xEE, sizeof pssyn);
    EXPECT_EQ(psspec(SPINIT, nullptr), 0);
    EXPECT_EQ(psrecpool.pool.size, PS_RECSIZE);
    EXPECT_NE(psrecpool.pool.free, nullptr);
    EXPECT_EQ(std::memcmp(pssyn[1], tpsoid[1].data(), 3), 0);
    EXPECT_EQ(pssyn[13][0], 0); // an empty row of tpsoid stays empty
    EXPECT_EQ(pssyn[0][0], 0);
    void* first = psrecpool.pool.free;
    pssyn[1][0] = 0x7F;
    EXPECT_EQ(psspec(SPINIT, nullptr), 0);
    EXPECT_EQ(pssyn[1][0], 0x7F); // a second start changes nothing
    EXPECT_EQ(psrecpool.pool.free, first);
}

TEST_F(PstEnt, PurgeWithoutConnection) {
    Def_ctx entity{};
    GDCP = &entity;
    GCCP = &entity;
    pspurge();
    GCCP = nullptr;
    GDCP = nullptr;
}

} // namespace
