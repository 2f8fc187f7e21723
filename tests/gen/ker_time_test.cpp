// The timer wheel, and the memory refill of a process that does not drive it.
#include "ker_fixture.h"

using namespace kertest;

namespace {

using KerTime = KerFixture;

std::vector<std::pair<int, uint64_t>> fired; // (argument, GTIME)

void note() {
    fired.push_back({*static_cast<int*>(GCCP), GTIME});
}

TEST_F(KerTime, DelaysFireExactlyOnTheirTick) {
    settic(0);
    fired.clear();
    timblk t[3] = {};
    int ids[3] = {63, 64, 1000};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sett2(&t[i], note, ids[i], &ids[i]), ids[i]);
    EXPECT_EQ(timnact, 3u);
    for (int i = 0; i < 1100; ++i)
        ositime();
    ASSERT_EQ(fired.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fired[size_t(i)].first, ids[i]);
        EXPECT_EQ(fired[size_t(i)].second, uint64_t(ids[i]));
    }
    EXPECT_EQ(timnact, 0u);
}

TEST_F(KerTime, DelayConversionPerTickLevel) {
    struct {
        int level, delay, ticks;
    } cases[] = {
        {0, 1, 1}, {1, 9, 1}, {1, 4, 1}, {2, 25, 2}, {3, 10, 1}, {4, 10, 1}, {4, 250, 2},
    };
    for (auto& c : cases) {
        settic(c.level);
        timblk t{};
        EXPECT_EQ(sett2(&t, note, c.delay, nullptr), c.ticks) << c.level << " " << c.delay;
        rstt(&t);
    }
    auto r = inchild([] {
        timblk t{};
        sett2(&t, note, 0, nullptr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal error 7, TU error"), std::string::npos) << r.out;
}

timblk ta, tb;
int na = 0, nb = 0;

TEST_F(KerTime, RearmCancelAndDisarmFromARoutine) {
    settic(0);
    fired.clear();
    int x = 1;
    timblk t{};
    sett2(&t, note, 5, &x);
    rstt(&t);
    rstt(&t);
    EXPECT_EQ(timnact, 0u);
    for (int i = 0; i < 10; ++i)
        ositime();
    EXPECT_TRUE(fired.empty());

    // ta re-arms itself; it also disarms tb, which waits behind it in the
    // same slot.
    ta = {};
    tb = {};
    na = nb = 0;
    sett2(
        &tb, [] { ++nb; }, 3, nullptr);
    sett2(
        &ta,
        [] {
            ++na;
            rstt(&tb);
            if (na < 3) sett2(&ta, ta.routine, 3, nullptr);
        },
        3, nullptr);
    for (int i = 0; i < 20; ++i)
        ositime();
    EXPECT_EQ(na, 3);
    EXPECT_EQ(nb, 0);
    EXPECT_EQ(timnact, 0u);
}

TEST_F(KerTime, LoopingTimerIsReported) {
    auto r = inchild([] {
        settic(0);
        timblk t{};
        sett2(&t, note, 1, nullptr);
        t.next = &t;
        ositime();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("looping at infinite ..... prefer to core dump\n"), std::string::npos)
        << r.out;
}

// A user process at tick level 4 never ticks: a shortage is refilled at once
// and the parked work resumes, instead of a fatal error from a timer of 0
// ticks.
TEST_F(KerTime, ShortageWithoutTicksRefillsAtOnce) {
    settic(4);
    GLP = GCB.clecbih;
    Channel* k = nullptr;
    ASSERT_EQ(osicreate(nullptr, &k, 0, 3), 0);
    xfer(k, 0, 0x2100);
    osiact(nullptr, nullptr);

    // A real pool shortage: the buffer pools cannot grow.
    void* (*keep)(size_t) = osibufmem;
    osibufmem = [](size_t) -> void* { return nullptr; };
    GLP = GCB.clecbch->lecbnxt;
    std::vector<bcb*> held;
    while (!(GCBM.warning & WBCB) && held.size() < 100000) {
        bcb* b = nullptr;
        ASSERT_EQ(nosigetb(&b, 10, 0), 0);
        held.push_back(b);
    }
    EXPECT_EQ(GCBM.warning & WBCB, WBCB);
    EXPECT_EQ(memtimer.remaining, 0u) << "no timer that would never run";

    GLP = GCB.clecbih;
    xfer(k, 5, 0x2201);
    osiact(nullptr, nullptr);
    EXPECT_EQ(seen62.size(), 1u) << "parked while the pools cannot grow";

    osibufmem = keep;
    osiact(nullptr, nullptr);
    EXPECT_EQ(GCBM.warning, 0);
    ASSERT_EQ(seen62.size(), 2u);
    EXPECT_EQ(seen62[1].parm0, 5);
    for (bcb*& b : held)
        osirelb(&b);
}

} // namespace
