#include "pkt/pktadm.h"
#include "pkt/pktadms.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"
#include "pku/pkucmdf.h"
#include "pku/pkustart.h"
#include "plat/platclock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(PktAmtbl, AddModifyDeleteAndMaxfd) {
    amtblinit();
    int dummy;
    EXPECT_EQ(evntadd(AMTBLSIZE, 1, 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(evntadd(-1, 1, 1, 0, 0, nullptr), nullptr);
    ASSERT_NE(evntadd(7, 10, 1, 1, 0, &dummy), nullptr);
    ASSERT_NE(evntadd(3, 1, 1, 0, 0, nullptr), nullptr);
    ASSERT_NE(evntadd(12, 1, 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(evntadd(7, 1, 1, 0, 0, nullptr), nullptr) << "slot in use";
    EXPECT_EQ(MAXFD, 12);
    EXPECT_EQ(amtbl[7].owner, &dummy);
    EXPECT_EQ(amtbl[7].wwrite, 1);

    amtbl[7].ready = AMRD;
    amtbl[7].rsv[1] = 9;
    ASSERT_NE(evntmodif(7, 10, 0, 1, 1, nullptr), nullptr);
    EXPECT_EQ(amtbl[7].ready, AMRD) << "ready byte kept";
    EXPECT_EQ(amtbl[7].rsv[1], 0);
    EXPECT_EQ(amtbl[7].wurg, 1);
    EXPECT_EQ(evntmodif(8, 10, 0, 1, 1, nullptr), nullptr);

    EXPECT_EQ(evntipc(12, 0, 42), 1);
    EXPECT_EQ(amtbl[12].mbxword, 42);
    EXPECT_EQ(evntipc(13, 0, 0), 0);

    EXPECT_EQ(evntdel(12), 1);
    EXPECT_EQ(MAXFD, 7);
    EXPECT_EQ(evntdel(12), 0);
    EXPECT_EQ(evntdel(3), 1);
    EXPECT_EQ(MAXFD, 7);
    EXPECT_EQ(evntdel(7), 1);
    EXPECT_EQ(MAXFD, 0);
}

TEST(PktSelect, ReadyBitsAndTimeout) {
    amtblinit();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    poll_to = 100;
    ASSERT_NE(evntadd(p[0], 1, 1, 0, 0, nullptr), nullptr);
    ASSERT_NE(evntadd(p[1], 10, 0, 1, 0, nullptr), nullptr);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1) << "only the write end is ready";
    EXPECT_EQ(amtbl[p[1]].ready, AMWR);
    EXPECT_EQ(amtbl[p[0]].ready, 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 2);
    EXPECT_EQ(amtbl[p[0]].ready, AMRD);
    close(p[1]);
    evntdel(p[1]);
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1);
    EXPECT_NE(amtbl[p[0]].ready & AMERR, 0) << "hang-up";
    close(p[0]);
    evntdel(p[0]);
    pkt_settic(2);
}

// The loop watches the file a slot holds now: a descriptor deleted, closed,
// reopened on another file under the same number and added again is seen
// on the new file, and nothing of the old one makes any slot ready; among
// many quiet descriptors only the one written is ready.
TEST(PktSelect, NewFileUnderAnOldNumberAndManyQuietOnes) {
    amtblinit();
    poll_to = 100;
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    int old = dup(a[0]); // the old file outlives its descriptor
    ASSERT_GE(old, 0);
    ASSERT_NE(evntadd(a[0], 10, 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 0);
    evntdel(a[0]);
    ASSERT_EQ(dup2(b[0], a[0]), a[0]);
    ASSERT_NE(evntadd(a[0], 10, 1, 0, 0, nullptr), nullptr);
    ASSERT_EQ(write(a[1], "x", 1), 1);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 0) << "the old file is not watched";
    ASSERT_EQ(write(b[1], "y", 1), 1);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1);
    EXPECT_EQ(amtbl[a[0]].ready, AMRD);

    std::vector<std::array<int, 2>> quiet(50);
    for (auto& q : quiet) {
        ASSERT_EQ(pipe(q.data()), 0);
        ASSERT_NE(evntadd(q[0], 10, 1, 0, 0, nullptr), nullptr);
    }
    char c;
    ASSERT_EQ(read(a[0], &c, 1), 1);
    ASSERT_EQ(write(quiet[31][1], "z", 1), 1);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1);
    for (auto& q : quiet)
        EXPECT_EQ(amtbl[q[0]].ready, &q == &quiet[31] ? AMRD : 0);
    EXPECT_EQ(amtbl[a[0]].ready, 0);
    for (auto& q : quiet) {
        evntdel(q[0]);
        close(q[0]);
        close(q[1]);
    }
    evntdel(a[0]);
    for (int fd : {a[0], a[1], b[0], b[1], old})
        close(fd);
    amtblinit();
    pkt_settic(2);
}

// A slot whose owner left input for the next pass is ready at once, even
// when poll sees nothing on it, and only for that one pass.
TEST(PktSelect, SlotServedAgainWithoutWaiting) {
    amtblinit();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    poll_to = 3000;
    ASSERT_NE(evntadd(p[0], 10, 1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(evntagain(p[1]), 0) << "no slot";
    EXPECT_EQ(evntagain(p[0]), 1);
    uint64_t t0 = plat::mono_ms();
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1);
    EXPECT_LT(plat::mono_ms() - t0, 1000u);
    EXPECT_EQ(amtbl[p[0]].ready, AMRD);
    EXPECT_EQ(amtbl[p[0]].again, 0);
    // Readable as well: counted once.
    ASSERT_EQ(write(p[1], "x", 1), 1);
    evntagain(p[0]);
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 1);
    // Deleted with the flag up: a new owner of the slot starts without it.
    evntagain(p[0]);
    evntdel(p[0]);
    ASSERT_NE(evntadd(p[0], 10, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(amtbl[p[0]].again, 0);
    evntdel(p[0]);
    close(p[0]);
    close(p[1]);
    pkt_settic(2);
}

// The descriptor limit is the table's size, or the hard limit below it.
TEST(PktSelect, DescriptorLimitFitsTheTable) {
    int n = pkt_fdlimit();
    ASSERT_GT(n, 0);
    EXPECT_LE(n, AMTBLSIZE);
    EXPECT_EQ(sysconf(_SC_OPEN_MAX), n);
}

// A flag raised before the wait makes pktselect return at once instead of
// sleeping through the time-out.
int flagup() {
    return 1;
}
TEST(PktSelect, RaisedFlagReturnsBeforeWaiting) {
    amtblinit();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_NE(evntadd(p[0], 1, 1, 0, 0, nullptr), nullptr);
    poll_to = 3000;
    pkt_sigpend = flagup;
    uint64_t t0 = plat::mono_ms();
    EXPECT_EQ(pktselect(amtbl, MAXFD + 1), 0);
    EXPECT_LT(plat::mono_ms() - t0, 1000u);
    pkt_sigpend = nullptr;
    close(p[0]);
    close(p[1]);
    amtblinit();
    pkt_settic(2);
}

// With a flag up and nothing else to do, a dispatcher pass ends at once
// rather than polling again and again until a tick comes due.
TEST(PktSelect, RaisedFlagEndsThePass) {
    amtblinit();
    LPDUP = nullptr;
    pkt_sigpend = flagup;
    EXPECT_EQ(pkt_main(), 0);
    pkt_sigpend = nullptr;
}

// Ticks follow the monotonic clock: a wall-clock step changes nothing, the
// tick unit divides the elapsed tenths, and GTIME counts those already done.
TEST(PktTicks, FromMonotonicClock) {
    static uint8_t started;
    struct Case {
        int level;
        uint64_t tenths; // elapsed since the first sample
        uint64_t gtime;
        int due;
    } cases[] = {
        {2, 0, 0, 0},  {2, 9, 0, 0}, {2, 50, 0, 5},  {2, 50, 3, 2},
        {2, 50, 7, 0}, {0, 7, 0, 7}, {3, 120, 0, 2}, {4, 99, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t base = 1000000000000ull;
        plat::set_mono_override(base);
        LPDUP = nullptr;
        pkt_settic(c.level);
        EXPECT_EQ(pkt_ticks_due(), 0) << "no ticks before kernel start";
        LPDUP = &started;
        GTIME = 0;
        EXPECT_EQ(pkt_ticks_due(), 0);
        plat::set_mono_override(base + c.tenths * 100000000ull);
        GTIME = c.gtime;
        EXPECT_EQ(pkt_ticks_due(), c.due) << "level " << c.level << " tenths " << c.tenths;
    }
    // Time held by the debugger is not made up.
    uint64_t base = 2000000000000ull;
    plat::set_mono_override(base);
    pkt_settic(2);
    GTIME = 0;
    EXPECT_EQ(pkt_ticks_due(), 0);
    EDB.edbstop = [] {};
    plat::set_mono_override(base + 10 * 100000000ull);
    EXPECT_EQ(pkt_ticks_due(), 0);
    plat::set_mono_override(base + 40 * 100000000ull);
    EXPECT_EQ(pkt_ticks_due(), 0);
    EDB.edbstop = nullptr;
    plat::set_mono_override(base + 60 * 100000000ull);
    EXPECT_EQ(pkt_ticks_due(), 3) << "6 s elapsed, 3 s of them held";
    plat::set_mono_override(0);
    LPDUP = nullptr;
    GTIME = 0;
    pkt_settic(2);
}

// ptmbir hands the command file's lines to the administration channel one
// per call; lines ending in "+" ask for the next before the dispatcher runs.
std::vector<std::string> got;
void takeline(void* rec) {
    auto* r = static_cast<rcvmsg*>(rec);
    ASSERT_EQ(r->icb, &pkustatic.icb);
    EXPECT_EQ(r->icb->intevnt, EVADMTEXT);
    EXPECT_EQ(r->id1, pkt_admintid);
    got.emplace_back(reinterpret_cast<const char*>(r->icb->intparm), r->parmlg);
}

TEST(PktInput, CommandFileLines) {
    char tmpl[] = "/tmp/pktin.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string text = "# comment\none+\ntwo+\nthree\n;skip\nfour\n\nnever\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    ASSERT_EQ(cmdf_setname(tmpl), 0);
    ASSERT_NE(cmdf_push(), nullptr);
    pkt_admstart();
    got.clear();
    std::vector<std::pair<int, int>> steps; // (am given out, result)
    while (cmdf_depth > 0) {
        int am;
        void* rec;
        int r = ptmbir(&am, &rec);
        steps.emplace_back(am, r);
        if (am == 0) takeline(rec);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four"}));
    std::vector<std::pair<int, int>> want = {{-1, 1}, {0, 1}, {0, 1}, {0, 0},
                                             {-1, 1}, {0, 0}, {-1, 1}};
    EXPECT_EQ(steps, want);
    unlink(tmpl);
}

// "<" in a command file pushes the named file: its lines run before the
// rest of the outer file. "Stop" only raises the flag the main loop acts on.
TEST(PktInput, NestedCommandFile) {
    static bool added = false;
    if (!added) {
        osiadcom(&pkt_cmds);
        osiadcom(&pkt_admcmds);
    }
    added = true;
    char inner[] = "/tmp/pktinner.XXXXXX";
    char outer[] = "/tmp/pktouter.XXXXXX";
    int fi = mkstemp(inner), fo = mkstemp(outer);
    ASSERT_GE(fi, 0);
    ASSERT_GE(fo, 0);
    std::string in = "pku tic 3\nstop\n";
    std::string out = std::string("< ") + inner + "\npku tic 0\n";
    ASSERT_EQ(write(fi, in.data(), in.size()), ssize_t(in.size()));
    ASSERT_EQ(write(fo, out.data(), out.size()), ssize_t(out.size()));
    close(fi);
    close(fo);
    pkt_admstart();
    pkt_settic(2);
    ASSERT_EQ(cmdf_setname(outer), 0);
    ASSERT_NE(cmdf_push(), nullptr);
    std::vector<int> polls;
    while (cmdf_depth > 0) {
        int am;
        void* rec;
        ptmbir(&am, &rec);
        if (am == 0) pkt_adm(rec);
        polls.push_back(poll_to);
    }
    EXPECT_EQ(polls, (std::vector<int>{750, 2000, 2000, 2000, 100, 100}));
    EXPECT_EQ(pkt_sigterm, 1);
    pkt_sigterm = 0;
    pkt_settic(2);
    unlink(inner);
    unlink(outer);
}

} // namespace
