// The responder's FTAM-3 read of a 256 MiB file from its filestore through
// two stack daemons (an initiator on daemon a getting it with the file
// services from `xfrresp`, started by its daemon on daemon b, into
// /dev/shm), against the same file read by `cat` into a TCP socket on
// loopback and drained by the bench.
#include "bench/ratio.h"
#include "bench/ftam_bench.h"

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

// A smoke run (--benchmark_min_time below 0.1) reads 8 MiB.
size_t FILESIZE = 256u << 20;

struct Bench : ftambench::Base {
    std::string file, back;
    Bench() {
        if (!why.empty()) return;
        file = home + "/big.bin";
        back = "/dev/shm/ftrread" + std::to_string(getpid());
        std::string piece(1 << 20, '\0');
        for (size_t k = 0; k < piece.size(); ++k)
            piece[k] = char(k * 131 + 7);
        std::ofstream f(file, std::ios::binary);
        for (size_t at = 0; at < FILESIZE; at += piece.size())
            f << piece;
        f.close();
        if (!own(file)) why = "file not the account's";
    }
    ~Bench() override {
        unlink(back.c_str());
        unlink((back + ".shf").c_str()); // the shadow record the get writes beside it
    }
    std::string last;
    bool get() {
        std::string user = u->name, pass = u->password;
        unlink(back.c_str());
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (ftamtwod::connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            static genparms g;
            esr e{};
            g = genparms{};
            g.t.doctype = 3;
            std::snprintf(g.t.local, sizeof g.t.local, "%s", back.c_str());
            std::snprintf(g.t.remote, sizeof g.t.remote, "%s", file.c_str());
            std::printf("get %d ", fti_get(&aid, &g, 0, &e));
            fti_disconnect(&aid, &e);
        });
        last = out;
        struct stat sb {};
        return out == "get 0 | fds +0 buffers 0" && stat(back.c_str(), &sb) == 0 &&
               size_t(sb.st_size) == FILESIZE;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void FtrRead(benchmark::State& st) {
    Bench& b = bench();
    if (!b.why.empty()) return st.SkipWithError(b.why.c_str());
    for (auto _ : st)
        if (!b.get()) return st.SkipWithError(("the file not got whole: " + b.last).c_str());
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

// cat writes the file into one end of a loopback TCP connection; the bench
// reads the other end to its close.
void FtrRead_base(benchmark::State& st) {
    Bench& b = bench();
    if (!b.why.empty()) return st.SkipWithError(b.why.c_str());
    std::vector<char> buf(1 << 16);
    for (auto _ : st) {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
            getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al) != 0)
            return st.SkipWithError("no socket");
        pid_t p = fork();
        if (p == 0) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
            dup2(s, 1);
            execlp("cat", "cat", b.file.c_str(), static_cast<char*>(nullptr));
            _exit(1);
        }
        int s = accept(ls, nullptr, nullptr);
        size_t got = 0;
        ssize_t n;
        while ((n = read(s, buf.data(), buf.size())) > 0)
            got += size_t(n);
        close(s);
        close(ls);
        int status = 0;
        waitpid(p, &status, 0);
        if (got != FILESIZE) return st.SkipWithError("cat short");
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

BENCHMARK(FtrRead_base)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(FtrRead)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 &&
            std::strtod(argv[i] + 21, nullptr) < 0.1)
            FILESIZE = size_t(8) << 20;
    benchmark::Initialize(&argc, argv);
    osibench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
