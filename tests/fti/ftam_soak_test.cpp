// Transfers through the two installations for thirty seconds, with a
// process of the road killed in one transfer of every ten: files of random
// sizes and document types put and got back one after the other, and in
// every tenth transfer the initiator or its responder killed with SIGKILL
// at a random moment (in the first such transfer the initiators' stack
// daemon, started again at once on its root and port), the transfer done
// again; hostile callers at daemon
// b's RFC1006 port all the while. At the end no file differs from its
// source, only the cut transfers' dockets are left, no responder, link or
// pool block, both daemons' counts are back and their resident memory is
// flat.
#include "tests/fti/ftamroad.h"
#include "tests/system/rawcall.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

using namespace ftamroad;
using FtamSoak = Installations;

namespace {

// Resident memory of a process in KiB.
long rss(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0) return std::strtol(l.c_str() + 6, nullptr, 10);
    return 0;
}

// Files in a docket directory other than the number counter.
int dockets(const Daemon& d) {
    int n = 0;
    for (auto& e : fs::directory_iterator(d.root + "/ftam/doc"))
        n += e.path().filename() != "docket_id";
    return n;
}

// The hostile callers of daemon b's RFC1006 port: connections that send
// nothing, octets that are no TPKT, a TPKT of another version, one that
// claims more than it brings, and a CR followed by garbage; each closed
// after its try. How many tried.
int hostile(int port, const std::atomic<bool>& stop, uint64_t seed) {
    std::mt19937_64 rng(seed);
    int n = 0;
    while (!stop) {
        int s = rawcall::tcpfrom(port, 1);
        if (s < 0) break;
        std::string bytes;
        switch (n % 5) {
        case 0:
            break;
        case 1:
            bytes.resize(1 + rng() % 200);
            for (char& c : bytes)
                c = char(rng());
            break;
        case 2:
            bytes = std::string("\x09\x00\x00\x0b\x06\xe0\x00\x00\x00\x00\x00", 11);
            break;
        case 3:
            bytes = std::string("\x03\x00\xff\xff\x02\xf0\x80", 7);
            break;
        case 4:
            rawcall::sendcr(s);
            bytes.resize(64);
            for (char& c : bytes)
                c = char(rng());
            break;
        }
        if (!bytes.empty()) send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(s);
        ++n;
    }
    return n;
}

// The responder that is not in before, once there (up to two seconds).
pid_t newresponder(const Daemon& b, const std::vector<pid_t>& before) {
    for (int i = 0; i < 100; ++i) {
        for (pid_t p : responders(b))
            if (std::find(before.begin(), before.end(), p) == before.end()) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace

// A cut transfer is done again at once by a new initiator, as a user
// would, while the cut one's far side may still be waiting for the stack
// daemon's watch to find the killed process (at most one pass, 50 s after
// the daemon's start): the loop runs for 30 s, so every cut road has ended
// before the checks. A redone put replaces the cut one's file. Dockets:
// a cut transfer was recoverable, so its dockets stay for a recovery
// that a redo does not make; a transfer that went through leaves none.
TEST_F(FtamSoak, TransfersWithProcessesKilled) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    ASSERT_TRUE(peerEntered(a, b, psap));
    std::atomic<bool> stop{false};
    int bad = 0;
    std::thread peers([&] { bad = hostile(b.port, stop, seed); });
    int transfers = 0, cuts = 0, redone = 0, differing = 0;
    uint64_t octets = 0;
    std::vector<Job> jobs;
    std::list<Road> cutroads;
    std::vector<std::pair<long, long>> mem; // daemon a, daemon b, after each transfer
    while (elapsed() < 30) {
        Job j;
        j.doctype = 1 + int(rng() % 3);
        // Mostly small files, some of a few MiB.
        size_t size = rng() % 4 == 0 ? size_t(rng() % (2 << 20)) : size_t(rng() % (64 << 10));
        j.src = b.dir + "/src" + std::to_string(transfers);
        j.remote = home + "/soak" + std::to_string(transfers);
        std::ofstream(j.src, std::ios::binary | std::ios::trunc) << contents(j.doctype, size, rng);
        bool cut = transfers % 10 == 9, done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            SCOPED_TRACE("transfer " + std::to_string(transfers) + " attempt " +
                         std::to_string(attempt));
            j.back = b.dir + "/back" + std::to_string(transfers) + "." + std::to_string(attempt);
            j.override = attempt > 0 ? 3 : 0;
            if (cut && attempt == 0) {
                ++cuts;
                std::vector<pid_t> before = responders(b);
                Road& r = cutroads.emplace_back();
                r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
                std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 200));
                // The first cut kills the initiators' stack daemon and starts it
                // again at once: early, so that the restarted daemon's watch
                // passes still come before the final checks.
                if (cuts == 1) {
                    restart(a);
                    continue;
                }
                pid_t victim = rng() % 2 ? r.pid : newresponder(b, before);
                if (victim > 0) kill(victim, SIGKILL);
                continue;
            }
            Road r;
            r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
            EXPECT_TRUE(r.wait(20000)) << "did not end";
            done = wentThrough(r.out) && same(j);
            EXPECT_TRUE(done) << r.out;
            redone += attempt > 0 && done;
        }
        differing += !same(j);
        jobs.push_back(j);
        octets += size;
        ++transfers;
        mem.emplace_back(rss(a.pid), rss(b.pid));
    }
    stop = true;
    peers.join();
    // The cut roads end: a killed initiator at once, one whose responder
    // was killed with the abort that the watch of daemon b sends. The
    // watch passes come 50 s apart from each daemon's start; on a loaded
    // machine the first may come late, so the wait covers the second.
    constexpr double watched = 108;
    for (Road& r : cutroads)
        EXPECT_TRUE(r.wait(std::max(100, int((watched - elapsed()) * 1000)))) << "a cut road hangs";
    // The responders of killed initiators end with the abort that the
    // watch of daemon a sends.
    for (auto left = responders(b); !left.empty() && elapsed() < watched; left = responders(b))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Told apart from one started later, which the fixture's end finds.
    EXPECT_EQ(responders(b).size(), 0u) << "responders still there at " << elapsed() << " s";
    // What went through is still there, whatever the cut responders did
    // when their abort came.
    for (const Job& j : jobs)
        differing += ftitest::slurp(j.src) != ftitest::slurp(j.remote) && j.doctype != 2;
    std::printf("%d transfers in %.1f s, %llu octets each way, %d cut, %d redone, %d hostile "
                "callers\n",
                transfers, elapsed(), static_cast<unsigned long long>(octets), cuts, redone, bad);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(redone, cuts);
    EXPECT_GT(bad, 100);
    EXPECT_LE(dockets(a), cuts);
    EXPECT_LE(dockets(b), cuts);
    // Flat: the last tenth's memory within a quarter (and 1 MiB) of the
    // first tenth's. Not in the sanitizer build, whose quarantine keeps
    // freed memory resident (up to 256 MiB) by design.
#if !defined(__SANITIZE_ADDRESS__)
    ASSERT_GE(mem.size(), 10u);
    size_t tenth = mem.size() / 10;
    for (bool isa : {true, false}) {
        long first = 0, last = 0;
        for (size_t k = 0; k < tenth; ++k) {
            first += isa ? mem[k].first : mem[k].second;
            last += isa ? mem[mem.size() - 1 - k].first : mem[mem.size() - 1 - k].second;
        }
        EXPECT_LE(last / long(tenth), first / long(tenth) * 5 / 4 + 1024) << (isa ? "a" : "b");
    }
#endif
}

// An initiator killed in the middle of a get and one in the middle of a
// put: daemon a aborts each association toward b within one watch pass,
// each responder takes the abort, closes its file and ends, and the same
// transfers done again go through (the cut put's file replaced).
TEST_F(FtamSoak, InitiatorKilledMidTransferIsAbortedAndRedone) {
    auto t0 = std::chrono::steady_clock::now();
    std::mt19937_64 rng(56);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    ASSERT_TRUE(peerEntered(a, b, psap));
    struct Cut {
        const char* what;
        bool get; // cut in the get, when the local copy grows; else in the put
    } cuts[] = {{"mid-get", true}, {"mid-put", false}};
    std::vector<Job> jobs(std::size(cuts));
    std::vector<Road> roads(std::size(cuts));
    for (size_t n = 0; n < std::size(cuts); ++n) {
        Job& j = jobs[n];
        j.src = b.dir + "/src" + std::to_string(n);
        j.back = b.dir + "/back" + std::to_string(n);
        j.remote = home + "/cut" + std::to_string(n);
        std::ofstream(j.src, std::ios::binary) << contents(3, 48 << 20, rng);
    }
    // One at a time: a transfer started early would be over before its cut.
    for (size_t n = 0; n < std::size(cuts); ++n) {
        SCOPED_TRACE(cuts[n].what);
        roads[n].start(a, counted("ftam") + called(b), psap,
                       [&, n] { transfer(jobs[n], user, pass); });
        const std::string& grows = cuts[n].get ? jobs[n].back : jobs[n].remote;
        std::error_code ec;
        for (int i = 0; i < 3000 && fs::file_size(grows, ec) < (256u << 10); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(fs::file_size(grows, ec), 256u << 10) << "the transfer did not start";
        kill(roads[n].pid, SIGKILL);
        EXPECT_TRUE(roads[n].wait(2000));
        EXPECT_EQ(roads[n].status, 1000 + SIGKILL) << roads[n].out;
    }
    std::vector<pid_t> left = responders(b);
    while (!left.empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(56)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = responders(b);
    }
    EXPECT_TRUE(left.empty()) << "a responder outlived its killed initiator";
    for (size_t n = 0; n < std::size(cuts); ++n) {
        SCOPED_TRACE(cuts[n].what);
        jobs[n].override = 3;
        Road r;
        r.start(a, counted("ftam") + called(b), psap, [&] { transfer(jobs[n], user, pass); });
        EXPECT_TRUE(r.wait(20000));
        EXPECT_TRUE(wentThrough(r.out)) << r.out;
        EXPECT_TRUE(same(jobs[n]));
    }
}
