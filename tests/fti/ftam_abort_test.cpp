// Associations whose far process is killed with SIGKILL: the responder after
// F-INITIALIZE and in the middle of an F-WRITE of a large file, and the
// initiator after F-INITIALIZE. The stack daemon of the dead process finds
// it in its next partner-watch pass (the passes are 50 s apart, the first
// 50 s after the daemon's start), aborts the association toward the peer
// and frees what it held; the peer's side ends. Every case ends with both
// daemons' counts, no responder process, link mailbox or slot file left.
#include "tests/fti/ftamtwod.h"

#include <chrono>

using namespace ftamtwod;
using FtamAbort = Installations;

namespace {

constexpr long WATCHMS = 50000;

using Clock = std::chrono::steady_clock;
long msince(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// In the initiator: the association is aborted by the provider, well
// before the inactivity time-out would have ended the wait.
void awaitabort(Clock::time_point killed) {
    userTimeout = 56;
    int w = fti_orwait(CID, FUABID, FPABID, 1);
    long ms = msince(killed);
    std::printf("abort %x %s ", w, ms < WATCHMS ? "within the watch period" : "too late");
    if (ms >= WATCHMS) std::printf("(%ld ms) ", ms);
}

} // namespace

TEST_F(FtamAbort, ResponderKilledAfterInitialize) {
    std::string user = u->name, pass = u->password;
    const Daemon& called = b;
    std::string out = initiator([&] {
        if (initialize(user, pass) != FINICF) return;
        std::vector<pid_t> v = responders(called);
        std::printf("responders %zu ", v.size());
        for (pid_t p : v)
            kill(p, SIGKILL);
        awaitabort(Clock::now());
        std::printf("%d %d ", ftistat, CID->link);
    });
    EXPECT_EQ(out, "1201 0 1 class=10 fu=3700 atg=c0 window=0 types=1,2,3,13, responders 1 "
                   "abort 1406 within the watch period 2 -1 | fds +0 buffers 0")
        << log.texts();
}

// Killed while it writes a 64 MiB FTAM-3 file: the put fails with the
// provider's abort, and the blocks of the units in flight come back.
TEST_F(FtamAbort, ResponderKilledMidTransfer) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string src = b.dir + "/src.bin", target = home + "/put.bin";
    {
        std::ofstream f(src, std::ios::binary);
        std::string piece(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            f << piece;
    }
    openDockets(b);
    const Daemon& called = b;
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        // Kills the responder once 4 MiB of the file are written.
        int sync[2];
        if (pipe(sync) != 0) return;
        pid_t killer = fork();
        if (killer == 0) {
            struct stat st {};
            for (int i = 0; i < 3000 && (stat(target.c_str(), &st) != 0 || st.st_size < (4 << 20));
                 ++i)
                usleep(10000);
            for (pid_t p : responders(called))
                kill(p, SIGKILL);
            (void)!write(sync[1], "k", 1);
            _exit(0);
        }
        close(sync[1]);
        static genparms g;
        esr e{};
        g = genparms{};
        g.t.doctype = 3;
        g.t.access = 32;
        std::snprintf(g.t.local, sizeof g.t.local, "%s", src.c_str());
        std::snprintf(g.t.remote, sizeof g.t.remote, "%s", target.c_str());
        fti_setInactivityTimeout(&aid, 56, &e);
        // The put returns when the abort comes; the kill is timed by the
        // killer's answer, read in the callback-free wait below.
        Clock::time_point start = Clock::now();
        int put = fti_put(&aid, &g, 0, &e);
        long ms = msince(start);
        char k = 0;
        bool killed = read(sync[0], &k, 1) == 1;
        close(sync[0]);
        waitpid(killer, nullptr, 0);
        std::printf("killed %d put %d %d %s ", killed, put, e.status,
                    ms < WATCHMS + 5000 ? "in time" : "too late");
        if (ms >= WATCHMS + 5000) std::printf("(%ld ms) ", ms);
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "killed 1 put -1 17 in time | fds +0 buffers 0") << log.texts();
}

// The initiator killed: its daemon aborts the association toward the
// responder, which ends.
TEST_F(FtamAbort, InitiatorKilled) {
    std::string user = u->name, pass = u->password;
    std::string root = a.root, dir = a.dir, addr = counted("ftam") + called(b);
    Clock::time_point start = Clock::now();
    auto r = ositest::inchild([&] {
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", dir.c_str(), 1);
        static ftidirs d{};
        esr e{};
        fti_init(&d, &e);
        CID->subnet = 2;
        std::memcpy(psap, addr.data(), addr.size());
        if (initialize(user, pass) != FINICF) return;
        std::fflush(stdout);
        raise(SIGKILL);
    });
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(r.out.substr(0, 5), "1201 ") << r.out;
    std::vector<pid_t> left = responders(b);
    while (!left.empty() && msince(start) < WATCHMS + 2000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = responders(b);
    }
    EXPECT_TRUE(left.empty()) << "the responder ends with the abort";
}
