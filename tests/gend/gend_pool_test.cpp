// The daemon's pools: primary segments made at start, supplementary quanta
// grown under load and given back once idle, owner tags.
#include "gend_fixture.h"

#include "gen/osibufp.h"

using namespace gendtest;

namespace {

class GendPool : public Gend {
  protected:
    std::vector<bcb*> held;
    void takebcbs(int n) {
        for (int i = 0; i < n; ++i) {
            bcb* b = nullptr;
            ASSERT_EQ(nosigetb(&b, 1, 0), 0);
            held.push_back(b);
        }
    }
    void giveall() {
        for (bcb*& b : held)
            osirelb(&b);
        held.clear();
    }
    // Walks a free list: primary blocks first up to the primary tail, then
    // only supplementary ones; the count matches.
    template <class T>
    static void ordered(T* head, T* last, int32_t nb, T* T::*link, uint16_t T::*tag) {
        int32_t n = 0;
        bool supp = last == nullptr;
        for (T* b = head; b; b = b->*link) {
            EXPECT_EQ(b->*tag, supp ? OWNSUPP : OWNPRIM) << n;
            if (b == last) supp = true;
            ++n;
        }
        EXPECT_EQ(n, nb);
    }
    static void allordered() {
        ordered(GCBM.firstce, GCBM.lastce, GCBM.nbce, &bcb::bufnxt, &bcb::bufctrl);
        ordered(GCBM.firstde, GCBM.lastde, GCBM.nbde, &fcb::bufdnxt, &fcb::bufdctrl);
        ordered(GCBM.firstdde, GCBM.lastdde, GCBM.nbdde, &md::bufmnxt, &md::bufmctrl);
        ordered(GCBM.firstme, GCBM.lastme, GCBM.nbme, &md::bufmnxt, &md::bufmctrl);
    }
};

TEST_F(GendPool, PrimarySegmentsAndHalvedQuanta) {
    EXPECT_EQ(GCBM.nbce, 100);
    EXPECT_EQ(GCBM.nbde, 200);
    EXPECT_EQ(GCBM.nbme, 200);
    EXPECT_EQ(GCBM.nbdde, 200);
    EXPECT_EQ(GCBM.totce + GCBM.totde + GCBM.totme + GCBM.totdde, 0);
    EXPECT_EQ(GCBM.alce, 50);
    EXPECT_EQ(GCBM.alde, 100);
    EXPECT_EQ(GCBM.allctrl, 0);
    allordered();
}

TEST_F(GendPool, ControlBlocksGrowUnderLoadAndGoBackWhenIdle) {
    int base = chunksheld();
    takebcbs(76);
    EXPECT_EQ(GCBM.totce, 50);
    EXPECT_EQ(GCBM.allctrl & ALSCE, ALSCE);
    EXPECT_EQ(GCBM.nbsuce, 0); // primary blocks go first
    EXPECT_EQ(chunksheld(), base + 1);
    allordered();
    giveall();
    allordered();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(GCBM.totce, 0);
    EXPECT_EQ(GCBM.allctrl, 0);
    EXPECT_EQ(GCBM.nbce, 100);
    EXPECT_EQ(chunksheld(), base);
    allordered();
}

TEST_F(GendPool, NoCleanUpWhileOneSupplementaryBlockIsInUse) {
    takebcbs(101);
    EXPECT_EQ(GCBM.nbsuce, 1);
    bcb* last = held.back();
    EXPECT_EQ(last->bufctrl, OWNSUPP);
    held.pop_back();
    giveall();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(GCBM.totce, 50);
    osirelb(&last);
    EXPECT_EQ(GCBM.nbsuce, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(GCBM.totce, 0);
}

TEST_F(GendPool, SupplementaryBlockReleasedWithNoPrimaryFreeIsTakenNext) {
    takebcbs(101); // every primary block and one supplementary one
    ASSERT_EQ(GCBM.lastce, nullptr);
    bcb* s = held.back();
    held.pop_back();
    ASSERT_EQ(s->bufctrl, OWNSUPP);
    ASSERT_EQ(GCBM.nbsuce, 1);
    bcb* rel = s;
    osirelb(&s);
    EXPECT_EQ(GCBM.nbsuce, 0);
    EXPECT_EQ(GCBM.firstce, rel);
    EXPECT_EQ(GCBM.firstsce, rel);
    bcb* again = bfgetbcb();
    EXPECT_EQ(again, rel);
    EXPECT_EQ(GCBM.nbsuce, 1);
    bcbback(again);
    giveall();
    allordered();
}

TEST_F(GendPool, ChainAcrossPrimaryAndSupplementaryFragments) {
    // Leave 60 primary fragments and data elements free.
    bcb* big = nullptr;
    ASSERT_EQ(nosigetb(&big, 140 * 128, 0), 0);
    ASSERT_EQ(GCBM.nbde, 60);
    ASSERT_EQ(GCBM.totde, 0);
    // A chain of 70 grows a supplementary quantum and spans both segments.
    bcb* b = nullptr;
    ASSERT_EQ(nosigetb(&b, 70 * 128, 0), 0);
    EXPECT_EQ(GCBM.totde, 100);
    EXPECT_EQ(GCBM.nbsude, 10);
    EXPECT_EQ(GCBM.nbsudde, 10);
    EXPECT_EQ(GCBM.lastde, nullptr);
    EXPECT_EQ(GCBM.lastdde, nullptr);
    int supp = 0;
    for (fcb* f = b->buffirst; f; f = f->bufdnxt)
        supp += f->bufdctrl == OWNSUPP;
    EXPECT_EQ(supp, 10);
    allordered();
    osirelb(&b);
    allordered();
    EXPECT_EQ(GCBM.nbsude, 0);
    osirelb(&big);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(GCBM.totde + GCBM.totdde, 0);
    EXPECT_EQ(GCBM.nbde, 200);
    allordered();
}

TEST_F(GendPool, DuplicateKeepsItsOwnTag) {
    bcb* big = nullptr;
    ASSERT_EQ(nosigetb(&big, 151 * 128, 0), 0); // 49 primary fragments left: grows
    ASSERT_EQ(GCBM.totde, 100);
    bcb* src = nullptr;
    ASSERT_EQ(nosigetb(&src, 10, 0), 0);
    ASSERT_EQ(src->buffirst->bufdctrl, OWNPRIM);
    // Use up the primary fragments: the duplicate comes from the supplement.
    std::vector<fcb*> frags;
    while (GCBM.lastde)
        frags.push_back(getfrag());
    bcb* copy = nullptr;
    ASSERT_EQ(osicpyb(&copy, src), 0);
    EXPECT_EQ(copy->buffirst->bufdctrl, OWNSUPP);
    EXPECT_EQ(copy->buffirst->bufdmptr, src->buffirst->bufdmptr);
    osirelb(&copy);
    for (fcb* f : frags)
        fcbput(f);
    osirelb(&src);
    osirelb(&big);
    allordered();
}

TEST_F(GendPool, ForeignMemoryWaitsForRetrievalWhateverItsKind) {
    static unsigned char area[64];
    for (int kind : {1, 3, 7}) {
        bcb* b = nullptr;
        ASSERT_NE(osibcre(&b, area, 10, 64, 0, kind), nullptr);
        osirelb(&b);
        void* mem = nullptr;
        int32_t k = 0;
        osirtvb(&mem, &k);
        EXPECT_EQ(mem, area);
        EXPECT_EQ(k, kind);
    }
    EXPECT_EQ(GCBM.nbme, 200);
    allordered();
}

TEST_F(GendPool, FailedSupplementaryGrowthFlagsTheShortage) {
    growleft = 0;
    takebcbs(75);
    bcb* b = bfgetbcb(); // at the threshold: growth fails, the take goes on
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GCBM.warning & WBCB, WBCB);
    EXPECT_EQ(GCBM.totce, 0);
    bcbback(b);
    giveall();
    growleft = -1;
    GCBM.warning = 0;
}

} // namespace
