// Transport connections ended promptly: a peer's disconnect reaches the
// session side at once even while its normal flow is closed (the daemon
// with a test entity in place of the session), and session connections
// made and released back to back between two daemons never pile up
// descriptors nor get refused.
#include "tests/system/trs_node.h"
#include "tests/system/rawcall.h"
#include "tests/system/twod.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// Silent connections taken from one address before the rest are refused.
constexpr int XLIQUIET = 100;

using Clock = std::chrono::steady_clock;

int64_t msince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// User and system time the process has used, in milliseconds.
int64_t cpums(pid_t p) {
    std::string s = trsnode::slurp("/proc/" + std::to_string(p) + "/stat");
    size_t at = s.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream in(s.substr(at + 2));
    std::string f;
    int64_t ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> f; ++i) {
        if (i == 14) ut = std::stoll(f);
        if (i == 15) st = std::stoll(f);
    }
    return (ut + st) * 1000 / sysconf(_SC_CLK_TCK);
}

struct PromptCase {
    const char* name;
    int tsdus;   // TSDUs a sends before it disconnects; b takes only the first
    bool behind; // b opens its flow after the disconnect: the rest comes first
};
const PromptCase prompt[] = {
    {"flow closed, nothing behind the data", 1, false},
    {"flow closed, a TSDU waits before the disconnect", 2, true},
};

TEST(TrsPrompt, PeerDisconnectEndsTheConnectionAtOnceWhileTheFlowIsClosed) {
    for (const auto& k : prompt) {
        SCOPED_TRACE(k.name);
        trsnode::Node a, b;
        a.start();
        b.start();
        std::string a0 = a.counts(), b0 = b.counts();
        a.cmd("con " + std::to_string(b.port));
        ASSERT_TRUE(a.await("CNF CONNECT")) << trsnode::slurp(a.out);
        for (int i = 0; i < k.tsdus; ++i) {
            a.cmd("data 100");
            ASSERT_TRUE(a.await("IND READY", i + 1));
        }
        // The first TSDU closes b's flow; b asks for nothing more.
        ASSERT_TRUE(b.await("IND DATA len=100 eot=128"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t cpu0 = cpums(b.pid);
        auto t0 = Clock::now();
        a.cmd("dis");
        if (!k.behind) {
            ASSERT_TRUE(b.await("IND DISCONNECT reason=0", 1, 3000)) << trsnode::slurp(b.out);
            EXPECT_LT(msince(t0), 250);
        } else {
            // Data ahead of the disconnect waits for the ready request; the
            // daemon does not spin on the readable endpoint meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_EQ(b.count("IND DISCONNECT"), 0);
            EXPECT_EQ(b.count("IND DATA len=100 eot=128"), 1);
            EXPECT_LT(cpums(b.pid) - cpu0, 60);
            t0 = Clock::now();
            b.cmd("rdy");
            ASSERT_TRUE(b.await("IND DATA len=100 eot=128", 2, 3000)) << trsnode::slurp(b.out);
            ASSERT_TRUE(b.await("IND DISCONNECT reason=0", 1, 3000)) << trsnode::slurp(b.out);
            EXPECT_LT(msince(t0), 250);
        }
        EXPECT_EQ(a.count("IND DISCONNECT"), 0);
        EXPECT_EQ(a.counts(), a0);
        EXPECT_EQ(b.counts(), b0);
    }
}

using namespace twod;

constexpr int CYCLES = 1600;

// Connect and release at full speed between two fresh daemons, well past
// the number of descriptors the daemon's event table holds: every cycle
// succeeds, the descriptors of both daemons stay near where they started,
// and everything is back at the end.
TEST(TrsChurn, ConnectReleaseCyclesAtFullSpeedHoldNoDescriptors) {
    Daemon a, b;
    a.start("a", "SesA");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    b.start("b", "SesB");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SesUser ua(a, "ua", 0x51, 0), ub(b, "ub", 0x52, 4);
    std::string a0 = a.counts(), b0 = b.counts();
    int fa0 = partners::fdsof(a.pid), fb0 = partners::fdsof(b.pid);
    const sconblk rq = conblk(0, 0x80, 0x02, 0x00, 0, called(b, "SesB"));
    const sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
    int fa = 0, fb = 0;
    Msg m;
    for (int i = 0; i < CYCLES; ++i) {
        ASSERT_TRUE(ua.send(SCONRQ, &rq, sizeof rq));
        ASSERT_TRUE(ub.expect(m, SCONID)) << "cycle " << i << " " << std::hex << m.h.evnt;
        ASSERT_TRUE(ub.send(SCONRS, &rs, sizeof rs));
        ASSERT_TRUE(ua.expect(m, SCONCF)) << "cycle " << i << " " << std::hex << m.h.evnt;
        ASSERT_TRUE(ua.send(SRELRQ, nullptr, 0));
        ASSERT_TRUE(ub.expect(m, SRELID)) << "cycle " << i;
        ASSERT_TRUE(ub.send(SRELRS, nullptr, 0));
        ASSERT_TRUE(ua.expect(m, SRELCF)) << "cycle " << i;
        if (i % 25 == 0) {
            fa = std::max(fa, partners::fdsof(a.pid) - fa0);
            fb = std::max(fb, partners::fdsof(b.pid) - fb0);
        }
    }
    // A few connections may still be closing when a sample is taken.
    EXPECT_LE(fa, 8);
    EXPECT_LE(fb, 8);
    for (int i = 0; i < 40 && (a.counts() != a0 || b.counts() != b0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.counts(), a0);
    EXPECT_EQ(b.counts(), b0);
    EXPECT_EQ(a.text().find("Error"), std::string::npos) << a.text();
}

using rawcall::Call;

Call rawcall(int port, int host) {
    return rawcall::call(port, host);
}

// 1200 callers from one address that stop after their CC: past the bound
// of silent connections per address the rest are refused with a DR that
// says congestion, while 200 session connections from another address
// are served. Callers from further addresses then meet the daemon's descriptor
// limit (lowered here): DRs of congestion again, and a session connection
// meanwhile gets a provider abort. Once the callers go the daemon takes new
// connections again with everything back.
TEST(TrsChurn, SilentCallersAndTheDescriptorLimitRefuseWithCongestion) {
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = std::max<rlim_t>(own.rlim_cur, std::min<rlim_t>(own.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &own);
    Daemon a, b;
    a.start("a", "SesA");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    b.start("b", "SesB");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SesUser ua(a, "ua", 0x51, 0), ub(b, "ub", 0x52, 4);
    std::string a0 = a.counts(), b0 = b.counts();
    std::vector<int> held;
    std::map<int, int> seen; // code, or 0x100 + a DR's reason
    for (int i = 0; i < 1200; ++i) {
        Call c = rawcall(b.port, 2);
        held.push_back(c.s);
        ++seen[c.code == 0x80 ? 0x100 + c.reason : c.code];
    }
    EXPECT_EQ(seen[0xD0], XLIQUIET);
    EXPECT_EQ(seen[0x101], 1200 - XLIQUIET);
    EXPECT_EQ(seen.size(), 2u);
    for (int i = 0; i < 200; ++i)
        ASSERT_NO_FATAL_FAILURE(rawcall::cycle(ua, ub, b)) << i;

    // The descriptor limit: room for 150 more than b holds now.
    int lim = partners::fdsof(b.pid) + 150;
    rlimit r{rlim_t(lim), rlim_t(lim)};
    ASSERT_EQ(prlimit(b.pid, RLIMIT_NOFILE, &r, nullptr), 0);
    seen.clear();
    for (int host = 3; host < 8; ++host)
        for (int i = 0; i < XLIQUIET; ++i) {
            Call c = rawcall(b.port, host);
            held.push_back(c.s);
            ++seen[c.code == 0x80 ? 0x100 + c.reason : c.code];
        }
    EXPECT_GT(seen[0xD0], 50);
    EXPECT_GT(seen[0x101], 50);
    EXPECT_EQ(seen[0xD0] + seen[0x101], 5 * XLIQUIET);
    const sconblk rq = conblk(0, 0x80, 0x02, 0x00, 0, called(b, "SesB"));
    Msg m;
    ASSERT_TRUE(ua.send(SCONRQ, &rq, sizeof rq));
    ASSERT_TRUE(ua.expect(m, SPABID)) << std::hex << m.h.evnt;
    for (int s : held)
        close(s);
    for (int i = 0; i < 100 && b.counts() != b0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.counts(), b0);
    ASSERT_NO_FATAL_FAILURE(rawcall::cycle(ua, ub, b));
    for (int i = 0; i < 40 && (a.counts() != a0 || b.counts() != b0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.counts(), a0);
    EXPECT_EQ(b.counts(), b0);
}

} // namespace
