// Soaks of the two installations with processes of the road killed in one
// transfer of every ten, hostile callers at daemon b's RFC1006 port all
// the while. The short one: thirty seconds of transfers of up to 2 MiB,
// the initiator or its responder killed (the initiators' stack daemon
// once), each cut transfer done again. The long one: a thousand transfers
// of 0 octets to 64 MiB, the initiator, its responder or either stack
// daemon killed at a random moment, each cut transfer recovered from
// its dockets and the rest done again; at the end no file differs from its
// source, no docket, responder, link, mailbox, pool block or IPC object is
// left, both daemons' counts are back and their resident memory is flat.
#include "tests/fti/ftamroad.h"
#include "tests/system/rawcall.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <sys/sem.h>
#include <sys/shm.h>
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
// after its try. How many tried. A connection refused while daemon b is
// started again is tried again a moment later.
int hostile(int port, const std::atomic<bool>& stop, uint64_t seed) {
    std::mt19937_64 rng(seed);
    int n = 0;
    while (!stop) {
        int s = rawcall::tcpfrom(port, 1);
        if (s < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Octets in a fixed buffer: this thread allocates nothing, since the
        // roads are forked beside it.
        char bytes[200];
        size_t len = 0;
        auto noise = [&](size_t n) {
            for (len = 0; len < n; ++len)
                bytes[len] = char(rng());
        };
        auto fixed = [&](const char* octets, size_t n) {
            std::memcpy(bytes, octets, n);
            len = n;
        };
        switch (n % 5) {
        case 0:
            break;
        case 1:
            noise(1 + rng() % 200);
            break;
        case 2:
            fixed("\x09\x00\x00\x0b\x06\xe0\x00\x00\x00\x00\x00", 11);
            break;
        case 3:
            fixed("\x03\x00\xff\xff\x02\xf0\x80", 7);
            break;
        case 4:
            rawcall::sendcr(s);
            noise(64);
            break;
        }
        if (len) send(s, bytes, len, MSG_NOSIGNAL);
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

// The size of a soak file: 0 octets and the most one time in fifty each,
// otherwise log-uniform in between, so that every order of magnitude
// comes about as often and the run stays bounded (about 4 MiB on average).
// FTAM-2 files are drawn up to 8 MiB: their records (a line each) move at
// about 2.5 MB/s, so one of 64 MiB would take half a minute.
size_t drawsize(std::mt19937_64& rng, int doctype) {
    const size_t most = doctype == 2 ? 8 << 20 : 64 << 20;
    switch (rng() % 50) {
    case 0:
        return 0;
    case 1:
        return most;
    }
    std::uniform_real_distribution<double> u(0, std::log(double(most)));
    return std::min(most, size_t(std::exp(u(rng))));
}

// Both daemons' resident memory flat over a run (samples of daemon a and
// b): the last tenth's within a quarter (and 1 MiB) of the first tenth's.
// Not in the sanitizer build, whose quarantine keeps freed memory resident
// (up to 256 MiB) by design.
void flat([[maybe_unused]] const std::vector<std::pair<long, long>>& mem) {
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

// The SysV objects of a daemon's keys (pool segment, semaphore set).
std::string ipcof(const Daemon& d) {
    return std::to_string(shmget(d.keys[0], 0, 0)) + "/" + std::to_string(semget(d.keys[1], 0, 0));
}

// The names in a daemon's mailbox directory.
std::string mailboxes(const Daemon& d) {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(d.root + "/mbx"))
        v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    std::string s;
    for (auto& n : v)
        s += n + " ";
    return s;
}

// The dockets of a daemon's installation, each with the texts it holds
// (the account, the file names).
std::string docketnames(const Daemon& d) {
    std::string s;
    for (auto& e : fs::directory_iterator(d.root + "/ftam/doc"))
        if (e.path().filename() != "docket_id") {
            std::string texts, run;
            for (char c : ftitest::slurp(e.path()) + '\0') {
                if (std::isprint(static_cast<unsigned char>(c))) {
                    run += c;
                    continue;
                }
                if (run.size() >= 4) texts += run + " ";
                run.clear();
            }
            s += e.path().filename().string() + " [" + texts + "] ";
        }
    return s;
}

// How many links a daemon's mailbox directory holds.
size_t linkcount(const Daemon& d) {
    std::string s = links(d);
    return size_t(std::count(s.begin(), s.end(), ' '));
}

// The figure after `word ` in what a road printed, -1 when absent.
int figure(const std::string& out, const std::string& word) {
    size_t at = out.find(word + " ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + word.size() + 1);
}

// Whether some process waits for a lock of the file at path (a "->" line
// of /proc/locks naming its inode), looked at for up to ms.
bool lockwaited(const std::string& path, int ms) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    const std::string ino = ":" + std::to_string(st.st_ino) + " ";
    for (int i = 0; i < ms / 5; ++i) {
        std::ifstream f("/proc/locks");
        for (std::string l; std::getline(f, l);)
            if (l.find("->") != std::string::npos && l.find(ino) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// How many responder dockets b's docket directory holds.
int responderdockets(const Daemon& b) {
    int n = 0;
    for (auto& e : fs::directory_iterator(b.root + "/ftam/doc"))
        n += e.path().filename().string().rfind("r.", 0) == 0;
    return n;
}

enum Victim { KillInitiator, KillResponder, KillDaemonA, KillDaemonB, Victims };
const char* const victimname[] = {"initiator", "responder", "daemon a", "daemon b"};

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
    std::vector<std::pair<long, long>> mem; // daemon a, daemon b, after each road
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
    flat(mem);
}

// Transfers with checkpoints, so that a cut one leaves dockets to recover
// from; the nine between two cuts three to an association. A cut
// transfer's road goes on by itself while the next transfers run: a
// killed initiator ends at once, one whose stack daemon died within a
// second (a killed daemon is started again at once on its root and port,
// daemon b with the responder daemon), one whose responder was killed once
// daemon b's watch finds the dead responder (a pass comes before every
// registration's mount, so with the next transfers) and sends the abort.
// Once it has ended, a new initiator recovers its transfers that have a
// docket; a recovery that fails for good deletes its docket as "trf
// delete" would, and counts as a fault, since the responder's docket would
// stay. What the cut transfer had still not done (the whole put when the
// remote file is not equal, then the get) is done again. The sanitizer
// build runs a tenth of the transfers, which keeps it within its bound
// on a loaded machine.
TEST_F(FtamSoak, ThousandTransfersWithKills) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int total = 100;
    constexpr double budget = 520;
#else
    constexpr int total = 1000;
    constexpr double budget = 420;
#endif
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const std::string ipca = ipcof(a), ipcb = ipcof(b), mbxa = mailboxes(a);
    // The responder daemon's listening links, made anew as associations
    // take them.
    const size_t listening = linkcount(b);
    ASSERT_TRUE(peerEntered(a, b, psap));
    std::atomic<bool> stop{false};
    int bad = 0;
    std::thread peers([&] { bad = hostile(b.port, stop, seed); });
    int done = 0, cuts = 0, missed = 0, recovered = 0, redone = 0, deleted = 0, differing = 0;
    int victims[Victims] = {};
    uint64_t octets = 0;
    double lastcut = 0, slowest = 0;
    struct Cut {
        Job j;
        Road r;
        std::string what;
    };
    std::list<Cut> pending;
    std::vector<Job> kept;                  // the cut transfers' sources and remote files
    std::vector<std::string> cutlog;        // what each cut road and its recovery printed
    std::vector<std::pair<long, long>> mem; // daemon a, daemon b, after each road
    // A road waited for; one that took long is told.
    auto wait = [&](Road& r, int ms, const std::string& what) {
        double begun = elapsed();
        bool ended = r.wait(ms);
        if (elapsed() - begun > 3)
            std::printf("%s: %.1f s at %.0f s: %s\n", what.c_str(), elapsed() - begun, elapsed(),
                        r.out.c_str());
        return ended;
    };
    auto run = [&](const Job& j, const std::string& what) {
        Road r;
        r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
        EXPECT_TRUE(wait(r, 60000, what)) << what << " did not end";
        EXPECT_TRUE(wentThrough(r.out, j.put)) << what << ": " << r.out;
    };
    auto forget = [](const Job& j, bool all) {
        for (const std::string& f : {j.back, j.back + ".shf"})
            fs::remove(f);
        if (all)
            for (const std::string& f : {j.src, j.remote, j.remote + ".shf"})
                fs::remove(f);
    };
    // A cut transfer whose road has ended: recovered, the rest done again.
    auto heal = [&](Cut& c) {
        SCOPED_TRACE(c.what);
        Job& j = c.j;
        missed += wentThrough(c.r.out) && same(j);
        std::vector<int> which = numbers(c.r.out);
        Road h;
        h.start(a, counted("ftam") + called(b), psap, [&] { recoverDockets(user, pass, which); });
        EXPECT_TRUE(wait(h, 120000, "recovery of " + c.what)) << "the recovery hangs";
        EXPECT_TRUE(h.out.find("recovered ") != std::string::npos &&
                    h.out.ends_with("deleted 0 | fds +0 buffers 0"))
            << "cut after " << c.r.out << "; recovery: " << h.out;
        recovered += std::max(0, figure(h.out, "recovered"));
        deleted += std::max(0, figure(h.out, "deleted"));
        cutlog.push_back(c.what + ": " + c.r.out + "; recovery: " + h.out);
        if (!same(j)) {
            j.put = j.doctype == 2 || !fs::exists(j.remote) ||
                    ftitest::slurp(j.src) != ftitest::slurp(j.remote);
            j.override = 3;
            forget(j, false);
            run(j, "the rest of " + c.what);
            ++redone;
        }
        EXPECT_TRUE(same(j));
        differing += !same(j);
        forget(j, false);
        kept.push_back(j);
    };
    auto healended = [&] {
        for (auto c = pending.begin(); c != pending.end();)
            if (c->r.done()) {
                heal(*c);
                c = pending.erase(c);
            } else {
                ++c;
            }
    };
    // The next transfer's job and its source file.
    auto job = [&](int k) {
        Job j;
        j.doctype = 1 + int(rng() % 3);
        j.restart = true;
        size_t size = drawsize(rng, j.doctype);
        j.src = b.dir + "/src" + std::to_string(k);
        j.remote = home + "/soak" + std::to_string(k);
        j.back = b.dir + "/back" + std::to_string(k);
        std::ofstream(j.src, std::ios::binary | std::ios::trunc) << contents(j.doctype, size, rng);
        octets += size;
        return std::pair(j, "transfer " + std::to_string(k) + " type " + std::to_string(j.doctype) +
                                " size " + std::to_string(size));
    };
    while (done < total && elapsed() < budget) {
        double begun = elapsed();
        if (done % 10 != 9) {
            // The transfers between two cuts three to an association, as a
            // user moves several files in one session.
            std::vector<Job> group;
            std::string what;
            for (int k = 0; k < 3 && done % 10 != 9 && done < total; ++k, ++done) {
                auto [j, w] = job(done);
                group.push_back(j);
                what += (what.empty() ? "" : ", ") + w;
            }
            SCOPED_TRACE(what);
            Road r;
            r.start(a, counted("ftam") + called(b), psap, [&] { transfers(group, user, pass); });
            EXPECT_TRUE(wait(r, 90000, what)) << what << " did not end";
            EXPECT_TRUE(wentThrough(r.out, true, int(group.size()))) << what << ": " << r.out;
            for (const Job& j : group) {
                EXPECT_TRUE(same(j)) << j.src;
                differing += !same(j);
                forget(j, true);
            }
            slowest = std::max(slowest, elapsed() - begun);
        } else {
            auto [j, what] = job(done++);
            size_t size = fs::file_size(j.src);
            ++cuts;
            Victim v = Victim(rng() % Victims);
            ++victims[v];
            std::vector<pid_t> before = responders(b);
            Cut& c = pending.emplace_back();
            c.j = j;
            c.what = what + ", cut: " + victimname[v];
            c.r.start(a, counted("ftam") + called(b), psap, [&] { transfer(c.j, user, pass); });
            // A moment within the transfer's time at about 100 MB/s each way.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (40000 + size / 50)));
            switch (v) {
            case KillInitiator:
                if (c.r.pid > 0) kill(c.r.pid, SIGKILL);
                break;
            case KillResponder:
                if (pid_t p = newresponder(b, before); p > 0) kill(p, SIGKILL);
                break;
            case KillDaemonA:
                restart(a);
                break;
            default:
                restart(b);
                break;
            }
            lastcut = elapsed();
        }
        healended();
        mem.emplace_back(rss(a.pid), rss(b.pid));
    }
    stop = true;
    peers.join();
    EXPECT_EQ(done, total) << "out of time at " << elapsed() << " s";
    // The last cut roads end within two timed watch passes (50 s apart).
    for (Cut& c : pending)
        EXPECT_TRUE(c.r.wait(std::max(100, int((lastcut + 108 - elapsed()) * 1000))))
            << c.what << ": the cut road hangs";
    healended();
    // The responders of killed initiators end with the abort that daemon
    // a's watch sends.
    for (auto left = responders(b); !left.empty() && elapsed() < lastcut + 108;
         left = responders(b))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(responders(b).size(), 0u) << "responders still there at " << elapsed() << " s";
    // What the cut transfers left is still right, whatever their cut
    // responders did when their abort came.
    for (const Job& j : kept) {
        differing += j.doctype != 2 && ftitest::slurp(j.src) != ftitest::slurp(j.remote);
        forget(j, true);
    }
    std::printf("%d transfers in %.1f s (slowest %.1f s), %llu octets each way, %d cut (%d "
                "initiators, %d responders, %d daemons a, %d daemons b), %d ended before the cut, "
                "%d dockets "
                "recovered, %d redone in part, %d hostile callers\n",
                done, elapsed(), slowest, static_cast<unsigned long long>(octets), cuts,
                victims[KillInitiator], victims[KillResponder], victims[KillDaemonA],
                victims[KillDaemonB], missed, recovered, redone, bad);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_GT(bad, 100);
    EXPECT_EQ(dockets(a), 0) << docketnames(a);
    EXPECT_EQ(dockets(b), 0) << docketnames(b) << [&] {
        std::string s; // the cuts that made them
        for (auto& e : fs::directory_iterator(b.root + "/ftam/doc"))
            for (const std::string& l : cutlog)
                if (std::string f = e.path().filename();
                    f.rfind("r.", 0) == 0 && l.find("#" + std::to_string(std::atoi(f.c_str() + 2)) +
                                                    " ") != std::string::npos)
                    s += "\n" + l;
        return s;
    }();
    EXPECT_EQ(ipcof(a), ipca);
    EXPECT_EQ(ipcof(b), ipcb);
    for (int i = 0; i < 100 && (mailboxes(a) != mbxa || linkcount(b) != listening); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mailboxes(a), mbxa);
    EXPECT_EQ(linkcount(b), listening) << links(b);
    flat(mem);
}

// A cut between the responder's docket, made at the F-OPEN, and the open's
// confirmation at the initiator: the initiator's docket, made before the
// open goes, stays for a recovery, which settles the responder's (refused,
// since no data moved, and dropped); a responder that outlives the cut
// drops its docket itself at the abort. The moment is held still: the
// responder takes its docket's number under the lock of b's counter file,
// which the test holds until the cut is made. The cuts: daemon a killed;
// the responder killed once its docket is there, daemon b stopped
// meanwhile so that its answer goes nowhere, then b killed.
TEST_F(FtamSoak, CutAtTheOpenLeavesNoDocket) {
    std::mt19937_64 rng(5656);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    ASSERT_TRUE(peerEntered(a, b, psap));
    const std::string counter = b.root + "/ftam/doc/docket_id";
    struct Cut {
        const char* what;
        bool get;
        Victim v;
    } cuts[] = {{"get, daemon a killed", true, KillDaemonA},
                {"get, responder killed", true, KillResponder},
                {"put, responder killed", false, KillResponder}};
    for (size_t n = 0; n < std::size(cuts); ++n) {
        const Cut& cut = cuts[n];
        SCOPED_TRACE(cut.what);
        Job j;
        j.restart = true;
        j.src = b.dir + "/src" + std::to_string(n);
        j.remote = home + "/open" + std::to_string(n);
        j.back = b.dir + "/back" + std::to_string(n);
        std::ofstream(j.src, std::ios::binary) << contents(3, 1 << 20, rng);
        // The whole transfer first: the file to get, the counter file made.
        Road first;
        first.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
        ASSERT_TRUE(first.wait(20000));
        ASSERT_TRUE(wentThrough(first.out)) << first.out;
        fs::remove(j.back);
        fs::remove(j.back + ".shf");
        j.put = !cut.get;
        j.override = 3;
        int held = open(counter.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(lockf(held, F_LOCK, 0), 0);
        Road r;
        r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
        bool waiting = lockwaited(counter, 10000);
        EXPECT_TRUE(waiting) << "no responder took a number";
        std::vector<pid_t> resp = responders(b);
        if (cut.v == KillDaemonA) {
            restart(a);
            lockf(held, F_ULOCK, 0);
        } else {
            int before = responderdockets(b);
            kill(b.pid, SIGSTOP);
            lockf(held, F_ULOCK, 0);
            for (int i = 0; i < 1000 && responderdockets(b) == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GT(responderdockets(b), before) << "no docket made at the open";
            for (pid_t p : resp)
                kill(p, SIGKILL);
            restart(b);
        }
        close(held);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(r.wait(30000)) << "the cut road hangs";
        EXPECT_NE(r.out.find(cut.get ? "get -1 " : "put -1 "), std::string::npos) << r.out;
        for (int i = 0; i < 500 && !responders(b).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(responders(b).empty());
        std::vector<int> which = numbers(r.out);
        Road h;
        h.start(a, counted("ftam") + called(b), psap, [&] { recoverDockets(user, pass, which); });
        EXPECT_TRUE(h.wait(30000));
        EXPECT_TRUE(h.out.ends_with("deleted 0 | fds +0 buffers 0")) << h.out;
        EXPECT_EQ(dockets(a), 0) << "after " << r.out << "; recovery: " << h.out;
        EXPECT_EQ(dockets(b), 0) << docketnames(b) << "after " << r.out << "; recovery: " << h.out;
        // And the transfer done again goes through.
        Road again;
        again.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
        EXPECT_TRUE(again.wait(20000));
        EXPECT_TRUE(wentThrough(again.out, j.put)) << again.out;
        EXPECT_TRUE(same(j));
    }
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
