// A stream of 1 MiB TSDUs between two test entities through two stack
// daemons over loopback (T-DATA-Req, the transport entity, RFC1006, the peer's
// transport entity, T-DATA-Ind and T-READY-Req), against plain TCP sockets
// carrying the same bytes in 64 KiB writes.
#include "tests/common/privroot.h"
#include "bench/ratio.h"
#include "bench/tcp_pair.h"

#include "tests/plat/xtiloop.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/tcp.h>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t TSDU = 1 << 20;
constexpr size_t CHUNK = 64 << 10;
constexpr int UNITS = 16; // TSDUs per round

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// One daemon in a root of its own, its output read through a pipe.
struct Daemon {
    std::string dir, ctl;
    int port = 0, out = -1;
    pid_t pid = -1;
    key_t keys[2]{};
    std::string seen;
    Daemon() {
        std::string t = "/tmp/trs_benchXXXXXX";
        if (!mkdtemp(t.data())) fail("mkdtemp");
        dir = t;
        for (const char* d :
             {"/r/conf", "/r/mbx", "/etc/opt/HLVDconn/ftam", "/etc/HLVDconn/stknet", "/tmp"})
            std::filesystem::create_directories(dir + d);
        keys[0] = ftok((dir + "/r/mbx").c_str(), 1);
        keys[1] = ftok((dir + "/r/mbx").c_str(), 2);
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n";
        ctl = dir + "/ctl";
        mkfifo(ctl.c_str(), 0600);
        port = ositest::free_port();
        int p[2];
        if (pipe(p) != 0) fail("pipe");
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(p[1], 1);
            dup2(p[1], 2);
            close(p[0]);
            setenv("OSIROOT", (dir + "/r").c_str(), 1);
            setenv("OSISYSROOT", dir.c_str(), 1);
            setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            setenv("TRSD_CTL", ctl.c_str(), 1);
            setenv("TRSD_QUIET", "1", 1);
            execl(XSTACKD_TRS, XSTACKD_TRS, nullptr);
            _exit(127);
        }
        close(p[1]);
        out = p[0];
        await("Process xstackd started");
        // The init script starts the entities shortly after.
        usleep(300000);
    }
    void cmd(const std::string& l) const {
        int f = open(ctl.c_str(), O_WRONLY);
        std::string x = l + "\n";
        if (f < 0 || write(f, x.data(), x.size()) != ssize_t(x.size())) fail("command");
        close(f);
    }
    // Reads the daemon's output up to text and drops what came before.
    void await(const std::string& text) {
        char b[4096];
        size_t at;
        while ((at = seen.find(text)) == std::string::npos) {
            if (!ositest::readable(out, 20000)) fail(("no " + text).c_str());
            ssize_t n = read(out, b, sizeof b);
            if (n <= 0) fail("daemon ended");
            seen.append(b, size_t(n));
        }
        seen.erase(0, at + text.size());
    }
    ~Daemon() {
        ositest::endroot(pid, keys, dir);
        close(out);
    }
};

struct StackPair {
    Daemon a, b;
    long total = 0;
    StackPair() {
        b.cmd("auto 1");
        a.cmd("con " + std::to_string(b.port));
        a.await("CNF CONNECT");
    }
    void one() {
        total += long(UNITS * TSDU);
        b.cmd("expect " + std::to_string(total));
        a.cmd("send " + std::to_string(UNITS * TSDU) + " " + std::to_string(TSDU));
        b.await("GOT ");
    }
};

struct TcpPair : tcpbase::Pair {
    TcpPair() : Pair(TSDU, CHUNK, UNITS) {}
};

template <class Pair> void run(benchmark::State& st) {
    Pair p;
    for (auto _ : st)
        p.one();
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(UNITS * TSDU));
}

void Tsdu1MStack(benchmark::State& st) {
    run<StackPair>(st);
}

void Tsdu1MStack_base(benchmark::State& st) {
    run<TcpPair>(st);
}

} // namespace

BENCHMARK(Tsdu1MStack)->UseRealTime();
BENCHMARK(Tsdu1MStack_base)->UseRealTime();

OSIBENCH_MAIN()
