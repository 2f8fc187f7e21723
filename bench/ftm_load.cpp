// Fifty transfers at once through one pair of stack daemons: fifty
// initiator processes on daemon a, each with its own association through
// the responder daemon on b to its own responder, each putting an FTAM-3
// file of its own and getting it back; against the same fifty transfers
// one after the other. Both move the same octets, so the ratio is the
// total throughput of fifty at once against that of one.
// A smoke run (--benchmark_min_time below 0.1) moves 64 KiB per file.
#include "bench/ratio.h"
#include "tests/fti/ftamroad.h"

#include <cstring>

namespace {

using namespace ftamroad;

constexpr int N = 50, REPS = 2;
size_t FILESIZE = size_t(4) << 20;

struct Bench : Installations {
    void TestBody() override {}
    const char* why = nullptr;
    std::vector<Job> jobs;
    std::string user, pass;
    Bench() {
        SetUp();
        if (HasFatalFailure() || !u || !u->made) {
            why = "daemons or the account do not start";
            return;
        }
        user = u->name;
        pass = u->password;
        std::mt19937_64 rng(56);
        jobs.resize(N);
        for (int n = 0; n < N; ++n) {
            Job& j = jobs[size_t(n)];
            j.src = b.dir + "/src" + std::to_string(n);
            j.back = b.dir + "/back" + std::to_string(n);
            j.remote = "/home/" + user + "/load" + std::to_string(n);
            j.override = 3; // every run replaces the last one's file
            std::ofstream(j.src, std::ios::binary) << contents(3, FILESIZE, rng);
        }
        if (!peerEntered(a, b, psap)) why = "the remote systems database entry is not written";
    }
    ~Bench() override { TearDown(); }
    // The transfers of jobs [from, to) at once; whether each went through
    // and brought its file back equal.
    bool run(int from, int to) {
        std::vector<Road> roads(size_t(to - from));
        for (int n = from; n < to; ++n) {
            fs::remove(jobs[size_t(n)].back);
            roads[size_t(n - from)].start(a, counted("ftam") + called(b), psap,
                                          [&, n] { transfer(jobs[size_t(n)], user, pass); });
        }
        bool ok = true;
        for (int n = from; n < to; ++n) {
            Road& r = roads[size_t(n - from)];
            ok = r.wait(60000) && wentThrough(r.out) && same(jobs[size_t(n)]) && ok;
        }
        return ok;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void measure(benchmark::State& st, bool atonce) {
    Bench& b = bench();
    if (b.why) {
        st.SkipWithError(b.why);
        return;
    }
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        if (atonce)
            ok = b.run(0, N);
        else
            for (int n = 0; n < N && ok; ++n)
                ok = b.run(n, n + 1);
        if (!ok) {
            st.SkipWithError("a transfer failed or brought its file back changed");
            break;
        }
        st.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * N * 2 * int64_t(FILESIZE));
}

void BM_ftm_load(benchmark::State& st) {
    measure(st, true);
}
BENCHMARK(BM_ftm_load)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(REPS);

void BM_ftm_load_base(benchmark::State& st) {
    measure(st, false);
}
BENCHMARK(BM_ftm_load_base)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(REPS);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 &&
            std::strtod(argv[i] + 21, nullptr) < 0.1)
            FILESIZE = size_t(64) << 10;
    benchmark::Initialize(&argc, argv);
    osibench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
