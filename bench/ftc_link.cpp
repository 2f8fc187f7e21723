// A 64 KiB block from a user process to the stack daemon and back through
// the FTAM user processes' mailbox link (pt_mb_sw, pt_mb_sr): an
// initiating and a listening link of one process, associated through the
// loop-back daemon, the block going out on one and coming back on the
// other, then back the same way. Baseline: the same octets over raw FIFOs
// through a relay process, as many crossings.
#include "bench/pkt_loop.h"

#include "ftc/ftcmbx.h"
#include "gen/osiker.h"

#include <fcntl.h>

namespace {

constexpr int BLOCK = 64 * 1024;

void noent() {}
int nospec(int code, void*) {
    return code;
}

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "bench_ftc_link: %s\n", what);
    pktloop::cleanup();
    _exit(1);
}

bcb* blockof(const std::string& s) {
    bcb* b = nullptr;
    if (nosigetb(&b, int32_t(s.size()), 0) != 0) die("no buffer");
    osiwrb(b, s.data(), int32_t(s.size()));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

intcb* next(int slot) {
    intcb* i = nullptr;
    if (pt_mb_sr(slot, &i, 10, nullptr, nullptr, nullptr) != 0 || !i) die("nothing came");
    return i;
}

// Sends the data on one link and takes it from the other.
void across(int from, int to, bcb* data) {
    intcb* o = osigetint();
    o->intevnt = 0x2202;
    o->intlength = 1;
    o->intparm[0] = 0;
    o->intbf2p = data;
    if (pt_mb_sw(from, o) != 0) die("write");
    o->intbf2p = nullptr;
    relinter(o);
    intcb* i = next(to);
    if (i->intevnt != 0x1202 || !i->intbf2p || i->intbf2p->bufulg != BLOCK) die("wrong data");
    relinter(i);
}

void LinkBlock64K(benchmark::State& st) {
    pktloop::loopd();
    static int ini = -1, lis = -1;
    if (ini < 0) {
        osireset();
        confftropa(noent, nullptr, nospec);
        osiinit(nullptr);
        lis = OsipiOpenBind(nullptr, 64, 28, 1);
        ini = OsipiOpenBind(nullptr, 63, 28, 2);
        if (ini < 0 || lis < 0) die("open");
        // The listener stands where a responder that took its link over
        // stands: the association indication is its to read.
        usrtbl[lis].state = STHANDED;
        intcb* c = osigetint();
        c->intevnt = 0x2100;
        c->intlength = 0;
        if (pt_mb_sw(ini, c) != 0) die("connect");
        relinter(c);
        intcb* i = next(lis);
        if (i->intevnt != 0x1100) die("no indication");
        relinter(i);
        c = osigetint();
        c->intevnt = 0x2201;
        c->intlength = 0;
        if (pt_mb_sw(lis, c) != 0) die("accept");
        relinter(c);
        i = next(ini);
        if (i->intevnt != 0x1201) die("no confirmation");
        relinter(i);
    }
    bcb* data = blockof(std::string(BLOCK, 'x'));
    for (auto _ : st) {
        across(ini, lis, data);
        across(lis, ini, data);
    }
    osirelb(&data);
    st.SetBytesProcessed(int64_t(st.iterations()) * BLOCK * 2);
}

// The relay: what comes on one FIFO goes out on the other.
void LinkBlock64K_base(benchmark::State& st) {
    std::string dir = "/tmp/ftclinkbXXXXXX";
    if (!mkdtemp(dir.data())) die("mkdtemp");
    std::string a = dir + "/a", b = dir + "/b";
    mkfifo(a.c_str(), 0600);
    mkfifo(b.c_str(), 0600);
    pid_t relay = fork();
    if (relay == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = open(a.c_str(), O_RDONLY), out = open(b.c_str(), O_WRONLY);
        std::vector<char> buf(BLOCK);
        for (ssize_t n; (n = read(in, buf.data(), buf.size())) > 0;)
            for (ssize_t w = 0; w < n;) {
                ssize_t k = write(out, buf.data() + w, size_t(n - w));
                if (k <= 0) _exit(1);
                w += k;
            }
        _exit(0);
    }
    int out = open(a.c_str(), O_WRONLY), in = open(b.c_str(), O_RDONLY);
    // Room for a whole block in each FIFO: a write never waits for the
    // reader, as the link's never does.
    fcntl(out, F_SETPIPE_SZ, 4 * BLOCK);
    fcntl(in, F_SETPIPE_SZ, 4 * BLOCK);
    std::string data(BLOCK, 'x');
    std::vector<char> back(BLOCK);
    for (auto _ : st) {
        // Four crossings, as the link's round trip has: out and back, twice.
        for (int k = 0; k < 2; ++k) {
            for (ssize_t w = 0; w < BLOCK;) {
                ssize_t n = write(out, data.data() + w, size_t(BLOCK - w));
                if (n <= 0) die("base write");
                w += n;
            }
            for (ssize_t r = 0; r < BLOCK;) {
                ssize_t n = read(in, back.data() + r, size_t(BLOCK - r));
                if (n <= 0) die("base read");
                r += n;
            }
        }
    }
    close(out);
    close(in);
    waitpid(relay, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    st.SetBytesProcessed(int64_t(st.iterations()) * BLOCK * 2);
}

BENCHMARK(LinkBlock64K)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkBlock64K_base)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

OSIBENCH_MAIN()
