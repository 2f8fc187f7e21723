// The shortage protocol end to end: real pools with tiny quanta under the
// kernel's dispatcher. Entity 62 takes a buffer on every delivery; when the
// pools cannot grow, ordinary work is parked, priority work still runs, an
// entity marked lecbalpr gets no memory, and the refill resumes the parked
// work in order.
#include "ker_fixture.h"
#include "tests/gen/buf_pool.h"

using namespace kertest;

namespace {

constexpr uint16_t CONNREQ = 0x2100;
constexpr uint16_t DATAREQ = 0x2201;
constexpr uint16_t PRIOREQ = 0x222b; // FTAM's downward priority slot

struct got {
    int parm;
    int rc;
};
std::vector<got> gets;
std::vector<bcb*> held;

void takeone() {
    bcb* b = nullptr;
    gets.push_back({GIP->intparm[0], nosigetb(&b, 16, 0)});
    if (b) held.push_back(b);
}

class BufDisp : public ::testing::Test {
  protected:
    gcbm saved{};
    lecb* e62 = nullptr;
    int hctx = 0;

    void SetUp() override {
        saved = GCBM;
        buftest::growleft = -1;
        osibufmem = buftest::trackmem;
        osibufrel = buftest::trackrel;
        bootfresh();
        GCBM = gcbm{};
        GCBM.alce = 8;
        GCBM.lowcethresh = 5;
        GCBM.highcethresh = 10;
        GCBM.alde = 8;
        GCBM.sizede = 16;
        GCBM.lowdethresh = 4;
        GCBM.highdethresh = 10;
        osiinit(nullptr);
        e62 = GCB.clecbch->lecbnxt;
        gets.clear();
        held.clear();
    }
    void TearDown() override {
        for (bcb*& b : held)
            osirelb(&b);
        on62 = nullptr;
        osireset();
        EXPECT_EQ(GCBM.nbce, GCBM.totce);
        EXPECT_EQ(GCBM.nbde, GCBM.totde);
        EXPECT_EQ(GCBM.nbdde, GCBM.totdde);
        GCBM = saved;
        edbbuff = edbbufl = nullptr;
        for (void* p : buftest::blocks)
            std::free(p);
        buftest::blocks.clear();
        osibufmem = Xgetmem;
        osibufrel = Xrelmem;
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
    }
    Channel* fromhigh() {
        Channel* k = nullptr;
        EXPECT_EQ(osicreate(&hctx, &k, 0, 3), 0);
        send(k, 0, CONNREQ);
        run();
        seen62.clear();
        return k;
    }
    void send(Channel* k, uint8_t p, uint16_t code) {
        GLP = GCB.clecbih;
        xfer(k, p, code);
    }
    void run() {
        intcb* out = nullptr;
        int len = -1;
        osiact(&out, &len);
    }
    std::vector<int> order() const {
        std::vector<int> v;
        for (const got& g : gets)
            v.push_back(g.parm * 10 + (g.rc == 0));
        return v;
    }
};

TEST_F(BufDisp, ShortageParksWorkUntilTheRefillTimer) {
    settic(0);
    ositime(); // the main loop drives the wheel
    Channel* k = fromhigh();
    on62 = takeone;
    buftest::growleft = 0;
    for (uint8_t p = 1; p <= 4; ++p)
        send(k, p, DATAREQ);
    run();
    // The fourth get met every pool at its low threshold: served, flagged.
    EXPECT_EQ(GCBM.warning, WBCB | WFCB | WDE);
    EXPECT_NE(memtimer.remaining, 0u);

    send(k, 5, DATAREQ);
    send(k, 6, DATAREQ);
    send(k, 7, PRIOREQ);
    e62->lecbalpr = 1;
    run();
    EXPECT_EQ(order(), (std::vector<int>{11, 21, 31, 41, 70}))
        << "only the priority interaction runs, and its entity gets no buffer";
    EXPECT_GT(GCBM.nbce, 0);

    buftest::growleft = -1;
    for (int t = 0; t < 9; ++t)
        ositime();
    EXPECT_EQ(GCBM.warning, WBCB | WFCB | WDE);
    ositime(); // the refill timer: pools topped up, work resumed
    EXPECT_EQ(GCBM.warning, 0);
    EXPECT_GE(GCBM.nbce, 10);
    run();
    EXPECT_EQ(order(), (std::vector<int>{11, 21, 31, 41, 70, 51, 61}));
}

TEST_F(BufDisp, WithoutTicksTheShortageIsRefilledAtOnce) {
    settic(4); // a user process: its wheel never advances
    Channel* k = fromhigh();
    on62 = takeone;
    buftest::growleft = 0;
    for (uint8_t p = 1; p <= 5; ++p)
        send(k, p, DATAREQ);
    run();
    // Growth failed, the refill ran at once and failed too: the work after
    // the fourth get is parked, and nothing was fatal.
    EXPECT_EQ(order(), (std::vector<int>{11, 21, 31, 41}));
    EXPECT_NE(GCBM.warning & WBCB, 0);
    buftest::growleft = -1;
    run(); // refilled before the dispatcher runs
    EXPECT_EQ(GCBM.warning, 0);
    EXPECT_EQ(order(), (std::vector<int>{11, 21, 31, 41, 51}));
}

} // namespace
