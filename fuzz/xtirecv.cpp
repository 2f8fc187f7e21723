// Arbitrary byte streams from a TCP peer into the RFC1006 provider over
// loopback: as the first bytes on a listening endpoint, or on an established
// connection that selected expedited data. Octet 0 of an input chooses the
// side (bit 0), whether the peer closes after sending (bit 1) and the size
// of the pieces it sends in (the rest); the provider must neither crash nor
// leave its descriptor readable with nothing to report, and everything it
// opened must be closed again.
#include "plat/xti.h"
#include "tests/plat/xtiloop.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace ositest;

int l = -1;
uint16_t port;

int endpoint(unsigned qlen) {
    int fd = t_open("/dev/rfcx", O_RDWR | O_NDELAY, nullptr);
    char a[] = {4, 'F', 'T', 'A', 'M', 0};
    struct t_bind req {
        {sizeof a, sizeof a, a}, qlen
    };
    if (fd < 0 || t_bind(fd, &req, nullptr) != 0) abort();
    return fd;
}

int raw_connect() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) abort();
    return s;
}

// Handles what the listener reports: indications are refused, withdrawals
// fetched. A descriptor that polls readable twice with nothing to report
// would make the caller's loop spin.
void drive_listener() {
    for (int idle = 0, round = 0; readable(l, 0); round++) {
        if (round > 1000) abort();
        int ev = t_look(l);
        if (ev == T_LISTEN) {
            char addr[T_ADDRLEN];
            t_call call{{sizeof addr, 0, addr}, {}, {}, 0};
            if (t_listen(l, &call) != 0 || t_snddis(l, &call) != 0) abort();
        } else if (ev == T_DISCONNECT) {
            if (t_rcvdis(l, nullptr) != 0) abort();
        } else if (ev == 0 && ++idle > 1) {
            abort();
        }
    }
}

// Reads everything a connection hands up; true once it is disconnected.
bool drive_connection(int ep) {
    for (int idle = 0, round = 0; readable(ep, 0); round++) {
        if (round > 100000) abort();
        int ev = t_look(ep);
        if (ev == T_DISCONNECT) return t_rcvdis(ep, nullptr) == 0 || (abort(), false);
        if (ev != T_DATA && ev != T_EXDATA) {
            if (++idle > 1) abort();
            continue;
        }
        char b[2048];
        int flags, n, got = 0;
        while ((n = t_rcv(ep, b, sizeof b, &flags)) >= 0)
            got += n;
        if (t_errno != TNODATA && t_errno != TLOOK) abort();
        if (got == 0 && t_errno == TNODATA && ++idle > 1) abort();
    }
    return false;
}

// The connection proposes expedited data, so that EDs, good and bad, reach
// the provider's expedited path; one that did not is a single test of the
// TPDU's code.
int accepted(int raw) {
    static const uint8_t cr[] = {3, 0,    0,    17, 12,  0xE0, 0,   0,   0,    1, 0,   0xC0,
                                 1, 0x0B, 0xC2, 4,  'F', 'T',  'A', 'M', 0xC6, 1, 0x01};
    static_assert(sizeof cr == 23);
    uint8_t fixed[sizeof cr];
    memcpy(fixed, cr, sizeof cr);
    fixed[3] = sizeof cr;
    fixed[4] = uint8_t(sizeof cr - 5);
    if (send(raw, fixed, sizeof fixed, MSG_NOSIGNAL) != ssize_t(sizeof fixed)) abort();
    char addr[T_ADDRLEN];
    t_call call{{sizeof addr, 0, addr}, {}, {}, 0};
    for (int i = 0; i < 1000; i++) {
        if (!readable(l, 10)) continue;
        if (t_look(l) != T_LISTEN) continue;
        int ep = endpoint(0);
        if (t_listen(l, &call) != 0 || t_accept(l, ep, &call) != 0) abort();
        char cc[64];
        if (!readable(raw, 1000) || recv(raw, cc, sizeof cc, 0) <= 0) abort();
        return ep;
    }
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    port = free_port();
    setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
    l = endpoint(20);
    atexit([] { t_close(l); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int fds = open_fds();
    bool on_listener = data[0] & 1, close_after = data[0] & 2;
    size_t piece = 1 + size_t(data[0] >> 2) * 37;
    data++;
    size--;
    int raw = raw_connect();
    int ep = on_listener ? -1 : accepted(raw);
    bool gone = false;
    for (size_t at = 0; at < size && !gone; at += piece) {
        size_t n = std::min(piece, size - at);
        if (send(raw, data + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        if (on_listener)
            drive_listener();
        else
            gone = drive_connection(ep);
    }
    if (close_after) shutdown(raw, SHUT_WR);
    usleep(200);
    if (on_listener)
        drive_listener();
    else if (!gone)
        drive_connection(ep);
    close(raw);
    if (ep >= 0) t_close(ep);
    usleep(200);
    drive_listener();
    if (t_endpoints() != 1) abort();
    // Every input closes what it opened: a descriptor left open would be
    // blamed on a later one.
    if (open_fds() != fds) abort();
    return 0;
}
