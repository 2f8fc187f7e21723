// Fifty transfers at once through one pair of stack daemons: fifty
// initiator processes on daemon a, each with its own association to the
// responder daemon on b and so its own responder, each putting a file of
// its own (FTAM-1 text of a random size) and getting it back.
// Every file comes back equal to its source, and both daemons' counts, the
// initiators' buffers and descriptors and the responders are back at the
// end.
#include "tests/fti/ftamroad.h"

#include <thread>

using namespace ftamroad;
using FtamLoad = Installations;

// Fifty FTAM-1 transfers at once through one daemon pair, each file put
// and got back equal. Every association comes to a link of the one
// responder daemon, so the pool hands the blocks of one link's messages
// out again for another's while changes of owner are under way.
TEST_F(FtamLoad, FiftyTransfersAtOnce) {
    constexpr int N = 50;
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::vector<Job> jobs(N);
    uint64_t total = 0;
    for (int n = 0; n < N; ++n) {
        Job& j = jobs[size_t(n)];
        j.doctype = 1;
        size_t size = (16 << 10) + size_t(rng() % (368 << 10));
        j.src = b.dir + "/src" + std::to_string(n);
        j.back = b.dir + "/back" + std::to_string(n);
        j.remote = home + "/load" + std::to_string(n);
        std::ofstream(j.src, std::ios::binary) << contents(j.doctype, size, rng);
        total += size;
    }
    ASSERT_TRUE(peerEntered(a, b, psap));
    std::vector<Road> roads(N);
    auto t0 = std::chrono::steady_clock::now();
    auto left = [&] {
        return 45000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count());
    };
    for (int n = 0; n < N; ++n)
        roads[size_t(n)].start(a, counted("ftam") + called(b), psap,
                               [&, n] { transfer(jobs[size_t(n)], user, pass); });
    // How many responders ran at one time, sampled while the roads run (no
    // thread of its own: a road forked beside one could inherit a held
    // allocator lock).
    size_t most = 0;
    for (bool all = false; !all && left() > 0;) {
        most = std::max(most, responders(b).size());
        all = true;
        for (Road& r : roads)
            all = r.done() && all;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (Road& r : roads)
        EXPECT_TRUE(r.wait(std::max(left(), 100))) << "an initiator did not end";
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("at most %zu responders at once\n", most);
    // At once, not one after the other (41 of 50 seen beside a soak).
    EXPECT_GE(most, size_t(N / 5));
    RecordProperty("octets", std::to_string(total));
    RecordProperty("seconds", std::to_string(secs));
    int equal = 0;
    for (int n = 0; n < N; ++n) {
        const Job& j = jobs[size_t(n)];
        SCOPED_TRACE("transfer " + std::to_string(n) + " type " + std::to_string(j.doctype));
        const Road& r = roads[size_t(n)];
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(wentThrough(r.out)) << r.out;
        equal += same(j);
        EXPECT_TRUE(same(j)) << fs::file_size(j.src);
    }
    EXPECT_EQ(equal, N) << log.texts();
    std::printf("%d transfers at once, %llu octets each way, %.1f s\n", N,
                static_cast<unsigned long long>(total), secs);
}

// One transfer at a time, each file put and got back equal: files that fit
// in one data unit, an empty one, FTAM-2 records, and an FTAM-3 size that
// ends cut.
TEST_F(FtamLoad, SmallAndRecordFilesPutAndGotBack) {
    struct {
        int doctype;
        size_t size;
    } cases[] = {{1, 0}, {2, 100}, {2, 10000}, {3, 0}, {3, 100}, {3, 1000}, {3, 49152}};
    std::mt19937_64 rng(56);
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    ASSERT_TRUE(peerEntered(a, b, psap));
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.doctype) + " size " + std::to_string(c.size));
        Job j;
        j.doctype = c.doctype;
        j.src = b.dir + "/src" + std::to_string(n);
        j.back = b.dir + "/back" + std::to_string(n);
        j.remote = home + "/small" + std::to_string(n++);
        std::ofstream(j.src, std::ios::binary) << contents(c.doctype, c.size, rng);
        Road r;
        r.start(a, counted("ftam") + called(b), psap, [&] { transfer(j, user, pass); });
        EXPECT_TRUE(r.wait(8000));
        EXPECT_TRUE(r.out.starts_with("put 0 0 ") && r.out.ends_with("| fds +0 buffers 0"))
            << r.out;
        EXPECT_TRUE(same(j));
    }
}
