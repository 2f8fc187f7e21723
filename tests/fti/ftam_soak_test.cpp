// Transfers through the two installations for about forty seconds, with a
// process of the road killed in one transfer of every ten: files of random
// sizes and document types put and got back one after the other, and in
// every tenth transfer the initiator or its responder killed with SIGKILL
// at a random moment; each cut transfer is done again. At the end no file
// differs from its source, no docket, responder, link or pool block is
// left, both daemons' counts are back and their resident memory is flat.
#include "tests/fti/ftamroad.h"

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
std::string dockets(const Daemon& d) {
    std::string s;
    for (auto& e : fs::directory_iterator(d.root + "/ftam/doc"))
        if (std::string n = e.path().filename(); n != "docket_id") s += n + " ";
    return s;
}

} // namespace

// Disabled until the transfers it makes go through and a killed
// initiator's association ends: today the empty, small and FTAM-2 files
// end "transfer cancelled" with 1011 (see ftam_load_test.cpp), an
// initiator killed in the middle of its transfer leaves its association in
// daemon a (one context of the session, presentation and transport
// entities, a buffer and two descriptors) and its responder waiting with
// the file open, so the transfer done again is refused (3005) and the get
// brings the cut file back; a killed responder's link stays in daemon b.
TEST_F(FtamSoak, DISABLED_TransfersWithProcessesKilled) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    ASSERT_TRUE(peerEntered(a, b, psap));
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int transfers = 0, cuts = 0, redone = 0, differing = 0;
    uint64_t octets = 0;
    std::vector<std::pair<long, long>> mem; // daemon a, daemon b, after each transfer
    while (elapsed() < 40) {
        Job j;
        j.doctype = 1 + int(rng() % 3);
        // Mostly small files, some of a few MiB.
        size_t size = rng() % 4 == 0 ? size_t(rng() % (4 << 20)) : size_t(rng() % (64 << 10));
        j.src = b.dir + "/src";
        j.back = b.dir + "/back";
        j.remote = home + "/soak" + std::to_string(transfers);
        fs::remove(j.back);
        std::ofstream(j.src, std::ios::binary | std::ios::trunc) << contents(j.doctype, size, rng);
        bool cut = transfers % 10 == 9;
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            Road r;
            r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
            if (cut && attempt == 0) {
                ++cuts;
                std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 200));
                if (rng() % 2) {
                    kill(r.pid, SIGKILL);
                } else {
                    std::vector<pid_t> resp = responders(b);
                    for (int i = 0; i < 100 && resp.empty() && r.pid > 0; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        resp = responders(b);
                    }
                    if (!resp.empty()) kill(resp.front(), SIGKILL);
                }
            }
            EXPECT_TRUE(r.wait(30000)) << "transfer " << transfers << " did not end";
            done = wentThrough(r.out) && same(j);
            if (!done && !(cut && attempt == 0))
                ADD_FAILURE() << "transfer " << transfers << " attempt " << attempt << ": "
                              << r.out;
            redone += attempt > 0 && done;
        }
        differing += !same(j);
        octets += size;
        ++transfers;
        mem.emplace_back(rss(a.pid), rss(b.pid));
    }
    std::printf("%d transfers in %.1f s, %llu octets each way, %d cut, %d redone\n", transfers,
                elapsed(), static_cast<unsigned long long>(octets), cuts, redone);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(redone, cuts);
    EXPECT_EQ(dockets(a), "");
    EXPECT_EQ(dockets(b), "");
    // Flat: the last tenth's memory within a quarter (and 1 MiB) of the
    // first tenth's.
    ASSERT_GE(mem.size(), 20u);
    size_t tenth = mem.size() / 10;
    for (bool isa : {true, false}) {
        long first = 0, last = 0;
        for (size_t k = 0; k < tenth; ++k) {
            first += isa ? mem[k].first : mem[k].second;
            last += isa ? mem[mem.size() - 1 - k].first : mem[mem.size() - 1 - k].second;
        }
        EXPECT_LE(last / long(tenth), first / long(tenth) * 5 / 4 + 1024) << (isa ? "a" : "b");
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
        std::ofstream(j.src, std::ios::binary) << contents(3, 3 << 20, rng);
        roads[n].start(a, counted("ftam") + called(b), psap,
                       [&, n] { transfer(jobs[n], user, pass); });
    }
    for (size_t n = 0; n < std::size(cuts); ++n) {
        SCOPED_TRACE(cuts[n].what);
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
