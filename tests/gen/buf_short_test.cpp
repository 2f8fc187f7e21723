// The pool shortage protocol on the pools' side: failed growth sets the
// flags and tells the kernel, entities marked lecbalpr get no memory while a
// flag is set, and the refill clears each flag only when its pool reached
// the refill target.
#include "tests/gen/buf_pool.h"
#include "tests/common/inchild.h"

#include <unistd.h>

using namespace buftest;

namespace {

class BufShort : public BufPools {
  protected:
    lecb plain{};
    lecb alpr{};
    void SetUp() override {
        BufPools::SetUp();
        alpr.lecbalpr = 1;
        Quanta q;
        q.alce = 8;
        q.lowce = 5;
        q.highce = 10;
        q.alde = 7;
        q.sizede = 16;
        q.lowde = 3;
        q.highde = 10;
        fresh(q);
        growleft = 0;
    }
};

TEST_F(BufShort, FlagsRefusalAndRefill) {
    GLP = &plain;
    std::vector<bcb*> held;
    for (int i = 0; i < 4; ++i) {
        bcb* b = nullptr;
        ASSERT_EQ(nosigetb(&b, 16, 0), 0);
        held.push_back(b);
    }
    // The fourth get found control blocks, fragments and data elements at
    // their low thresholds and could not grow: served, but flagged.
    EXPECT_EQ(GCBM.warning, WBCB | WFCB | WDE);
    EXPECT_EQ(shortkinds, (std::vector<int>{WBCB, WFCB, WDE}));

    const struct {
        const char* what;
        bool refused;
        lecb* entity;
    } asks[] = {{"lecbalpr entity", true, &alpr}, {"plain entity", false, &plain}};
    unsigned char mem[8];
    for (const auto& a : asks) {
        SCOPED_TRACE(a.what);
        GLP = a.entity;
        bcb* b = nullptr;
        EXPECT_EQ(nosigetb(&b, 1, 0), a.refused ? -1 : 0);
        bcb* f = nullptr;
        EXPECT_EQ(osibcre(&f, mem, 8, 8, 0, 9) == nullptr, a.refused);
        bcb* c = nullptr;
        EXPECT_EQ(osicpyb(&c, held[0]), a.refused ? -1 : 0);
        for (bcb* x : {b, f, c})
            if (x) held.push_back(x);
    }
    EXPECT_EQ(GCBM.nbce, 1);
    EXPECT_EQ(GCBM.nbde, 0);

    // Growth still fails: the flags stay and the kernel is told again.
    shortkinds.clear();
    EXPECT_EQ(RefillPools(), 0);
    EXPECT_EQ(GCBM.warning, WBCB | WFCB | WDE);
    EXPECT_EQ(shortkinds, (std::vector<int>{WBCB, WFCB, WDE}));

    growleft = -1;
    EXPECT_EQ(RefillPools(), 1);
    EXPECT_EQ(GCBM.warning, WREFILLED);
    EXPECT_GE(GCBM.nbce, 10);
    EXPECT_GE(GCBM.nbde, 10);
    EXPECT_GE(GCBM.nbdde, 10);

    // Until the return to normal the lecbalpr entity still gets nothing.
    GLP = &alpr;
    bcb* b = nullptr;
    EXPECT_EQ(nosigetb(&b, 1, 0), -1);
    GCBM.warning = 0;
    EXPECT_EQ(nosigetb(&b, 1, 0), 0);
    held.push_back(b);

    for (bcb*& x : held)
        osirelb(&x);
    void* m = nullptr;
    int32_t k = 0;
    osirtvb(&m, &k);
    EXPECT_EQ(m, mem);
}

// A chain larger than the memory left, where the shortage notice refills at
// once and the refill finds the pool above its target: the take ends.
TEST_F(BufShort, ChainLargerThanMemoryEnds) {
    GLP = &plain;
    GCB.gshort = NotifyShortage;
    growleft = 6;
    auto r = ositest::inchild([] {
        alarm(20);
        bcb* b = nullptr;
        nosigetb(&b, 0x7fffff00, 0);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Fatal error 5, No memory for buffer DE alloc"), std::string::npos)
        << r.out;
    GCBM.warning = 0;
}

} // namespace
