// Callers that open TCP and say nothing: 2000 of them from one address,
// held open, never keep out the callers that send their CR (200 session
// connections between two real daemons, each with its CC and its
// association, and raw callers from a third address); the daemon drops the
// silent ones after a few seconds by itself and its descriptors come back.
// A burst of 1000 CRs at once is answered whole, each with CC or DR; an
// operator's session outlasts the reports of 5000 protocol errors.
#include "tests/system/rawcall.h"
#include "tests/system/trs_node.h"

#include <atomic>
#include <sys/resource.h>

namespace {

using namespace twod;

// Raises this process's descriptor limit for the callers it holds.
void roomfor(rlim_t n) {
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    if (l.rlim_cur < n) l.rlim_cur = std::min(n, l.rlim_max);
    setrlimit(RLIMIT_NOFILE, &l);
}

std::string settled(const Daemon& d, const std::string& c0, int tenths) {
    std::string c = d.counts();
    for (int i = 0; i < tenths && c != c0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c = d.counts();
    }
    return c;
}

TEST(TrsSilent, SilentConnectionsKeepNoCallerOutAndGoByThemselves) {
    roomfor(4096);
    Daemon a, b;
    a.start("a", "SesA");
    ASSERT_FALSE(HasFatalFailure());
    b.start("b", "SesB");
    ASSERT_FALSE(HasFatalFailure());
    SesUser ua(a, "ua", 0x51, 0), ub(b, "ub", 0x52, 4);
    const std::string a0 = a.counts(), b0 = b.counts();
    const int fds0 = partners::fdsof(b.pid);

    // The silent ones come all through the callers' time.
    std::vector<int> silent;
    std::atomic<bool> opened = false;
    std::thread opener([&] {
        for (int i = 0; i < 2000; ++i) {
            int s = rawcall::tcpfrom(b.port, 2);
            if (s >= 0) silent.push_back(s);
            if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        opened = true;
    });
    int most = 0, cc = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_NO_FATAL_FAILURE(rawcall::cycle(ua, ub, b)) << i;
        rawcall::Call c = rawcall::call(b.port, 3);
        cc += c.code == 0xD0;
        close(c.s);
        if (i % 20 == 0) most = std::max(most, partners::fdsof(b.pid));
    }
    opener.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(silent.size(), 2000u);
    EXPECT_EQ(cc, 200);
    // What the daemon holds of them stays bounded (1024 awaiting their CR).
    EXPECT_LT(most, fds0 + 1024 + 100);
    // Still held open here: the daemon lets them go by itself.
    EXPECT_EQ(settled(b, b0, 80), b0);
    for (int s : silent)
        close(s);
    EXPECT_EQ(settled(a, a0, 40), a0);
}

TEST(TrsSilent, BurstOfOneThousandCrsAllAnswered) {
    roomfor(4096);
    Daemon b;
    b.start("b", "SesB");
    ASSERT_FALSE(HasFatalFailure());
    SesUser ub(b, "ub", 0x52, 4);
    const std::string b0 = b.counts();
    // Ten addresses: each has silent connections of its own to spend.
    std::vector<int> socks;
    for (int i = 0; i < 1000; ++i)
        socks.push_back(rawcall::tcpfrom(b.port, 2 + i % 10));
    for (int s : socks)
        EXPECT_TRUE(rawcall::sendcr(s));
    std::map<int, int> seen; // code, or 0x100 + a DR's reason
    for (int s : socks) {
        rawcall::Answer r = rawcall::answer(s, 10000);
        ++seen[r.code == 0x80 ? 0x100 + r.reason : r.code];
    }
    EXPECT_EQ(seen[0xD0], 1000) << seen[0] << " unanswered, " << seen[0x101] << " congestion";
    for (int s : socks)
        close(s);
    EXPECT_EQ(settled(b, b0, 100), b0);
}

// An operator who reads nothing while 5000 connections each break the
// protocol keeps its administration session: the reports it did not read
// are dropped, and it still answers "Show".
TEST(TrsNoise, OperatorSessionOutlastsFiveThousandBadTpdus) {
    Daemon b;
    b.start("b", "SesB");
    ASSERT_FALSE(HasFatalFailure());
    const std::string b0 = b.counts();
    std::string out =
        trsnode::run("python3 " TRS_TPKT_PY " " + std::to_string(b.port) + " bad 5000");
    EXPECT_EQ(out, "faults 5000\n");
    ASSERT_FALSE(b.ask("Show Sap 265", 1000).empty());
    EXPECT_EQ(settled(b, b0, 50), b0);
}

} // namespace
