// 1 MiB TSDUs over loopback through the RFC1006 provider, cut into 2048-octet
// t_snd calls and read back in 2048-octet t_rcv calls as the transport entity
// does, against plain TCP sockets carrying the same bytes in 64 KiB writes.
// Each TSDU is answered by a one-octet TSDU, so the time covers delivery.
#include "bench/ratio.h"
#include "bench/tcp_pair.h"

#include "plat/xti.h"
#include "tests/plat/xtiloop.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ositest::free_port;

constexpr size_t TSDU = 1 << 20, PIECE = 2048, CHUNK = 64 * 1024;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "bench: %s: t_errno %d\n", what, t_errno);
    _exit(1);
}

void wait_for(int fd, short ev) {
    pollfd p{fd, ev, 0};
    if (poll(&p, 1, 10000) != 1) fail("poll");
}

// Polls until the endpoint has an event, as the daemon's loop does.
int next_event(int fd) {
    for (int ev = 0;; wait_for(fd, POLLIN))
        if ((ev = t_look(fd)) != 0) return ev;
}

int endpoint(const char* tsel, unsigned qlen) {
    int fd = t_open("/dev/rfcx", O_RDWR | O_NDELAY, nullptr);
    uint8_t a[8] = {uint8_t(strlen(tsel))};
    memcpy(a + 1, tsel, a[0]);
    struct t_bind req {
        {sizeof a, unsigned(a[0] + 2), reinterpret_cast<char*>(a)}, qlen
    };
    if (fd < 0 || t_bind(fd, &req, nullptr) != 0) fail("bind");
    return fd;
}

// Sends one TSDU in pieces, waiting for write interest on TFLOW.
void send_tsdu(int fd, const char* p, size_t len) {
    for (size_t at = 0; at < len;) {
        size_t n = std::min(PIECE, len - at);
        int r = t_snd(fd, p + at, unsigned(n), at + n < len ? T_MORE : 0);
        if (r > 0)
            at += size_t(r);
        else if (t_errno == TFLOW)
            wait_for(fd, POLLOUT);
        else
            fail("t_snd");
    }
}

// Reads one TSDU; false when the connection ended.
bool recv_tsdu(int fd, std::vector<char>& into) {
    into.clear();
    char piece[PIECE];
    for (;;) {
        int flags = 0;
        int n = t_rcv(fd, piece, sizeof piece, &flags);
        if (n >= 0) {
            into.insert(into.end(), piece, piece + n);
            if (!(flags & T_MORE)) return true;
            continue;
        }
        if (t_errno == TLOOK) return false;
        if (t_errno != TNODATA) fail("t_rcv");
        wait_for(fd, POLLIN);
        if (t_look(fd) == T_DISCONNECT) return false;
    }
}

[[noreturn]] void xti_receiver(uint16_t port) {
    int c = endpoint("RCV", 0);
    uint8_t a[] = {4, 'B', 'E', 'N', 'C', 6, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port)};
    t_call call{{sizeof a, sizeof a, reinterpret_cast<char*>(a)}, {}, {}, 0};
    if (t_connect(c, &call, nullptr) == 0 || t_errno != TNODATA) fail("t_connect");
    if (next_event(c) != T_CONNECT || t_rcvconnect(c, nullptr) != 0) fail("t_rcvconnect");
    std::vector<char> tsdu;
    tsdu.reserve(TSDU);
    while (recv_tsdu(c, tsdu)) {
        if (tsdu.size() != TSDU) fail("size");
        send_tsdu(c, "k", 1);
    }
    _exit(0);
}

// The provider's side: the sender accepts, the receiver (a child) connects.
struct XtiPair {
    int l = -1, d = -1;
    pid_t child = -1;
    std::vector<char> data = std::vector<char>(TSDU, 'x'), ack;
    XtiPair() {
        uint16_t port = free_port();
        setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
        l = endpoint("BENC", 20);
        child = fork();
        if (child == 0) xti_receiver(port);
        uint8_t addr[T_ADDRLEN];
        t_call call{{sizeof addr, 0, reinterpret_cast<char*>(addr)}, {}, {}, 0};
        if (next_event(l) != T_LISTEN || t_listen(l, &call) != 0) fail("t_listen");
        d = endpoint("BENC", 0);
        if (t_accept(l, d, &call) != 0) fail("t_accept");
    }
    void one() {
        send_tsdu(d, data.data(), data.size());
        if (!recv_tsdu(d, ack) || ack.size() != 1) fail("ack");
    }
    ~XtiPair() {
        t_snddis(d, nullptr);
        t_close(d);
        t_close(l);
        waitpid(child, nullptr, 0);
    }
};

// The same bytes over plain TCP: 64 KiB writes, reads of all that is there,
// without delaying small segments (as the provider's sockets).
struct TcpPair : tcpbase::Pair {
    TcpPair() : Pair(TSDU, CHUNK) {}
};

template <class Pair> void run(benchmark::State& st) {
    Pair p;
    for (auto _ : st)
        p.one();
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(TSDU));
}

void Tsdu1M(benchmark::State& st) {
    run<XtiPair>(st);
}

void Tsdu1M_base(benchmark::State& st) {
    run<TcpPair>(st);
}

} // namespace

BENCHMARK(Tsdu1M)->UseRealTime();
BENCHMARK(Tsdu1M_base)->UseRealTime();

// "--count xti|tcp N" moves N TSDUs outside the benchmark loop, so that a
// tracer counting system calls (strace -f -c) sees only the transfer.
int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--count") == 0) {
        long n = atol(argv[3]);
        if (strcmp(argv[2], "xti") == 0) {
            XtiPair p;
            for (long i = 0; i < n; i++)
                p.one();
        } else {
            TcpPair p;
            for (long i = 0; i < n; i++)
                p.one();
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    osibench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
