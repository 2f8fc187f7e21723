// Raw RFC1006 callers of a real daemon from a chosen loopback address
// (127.0.0.<host>): TCP connections that send nothing, and CRs to the
// session's selector with the daemon's answer read; a session connection
// between two daemons made and released.
#pragma once

#include "tests/plat/xtiloop.h"
#include "tests/system/twod.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawcall {

// A TCP connection from 127.0.0.<host> to port; -1 when it cannot be made.
inline int tcpfrom(int port, int host) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Its port must not keep other tests from binding the same number for
    // listening: thousands of these are held at once.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(host - 1));
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        sa.sin_port = htons(uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
    }
    close(s);
    return -1;
}

// A CR to the session's selector "FTAM".
inline bool sendcr(int s) {
    const uint8_t cr[] = {3, 0,    0,    20, 15,  0xE0, 0,   0,   0x12, 0x34, 0, 0xC0,
                          1, 0x0B, 0xC2, 4,  'F', 'T',  'A', 'M', 0,    0,    0};
    return s >= 0 && send(s, cr, 20, MSG_NOSIGNAL) == 20;
}

// The answer's TPDU code (CC 0xD0, DR 0x80; 0 when none came within ms) and
// a DR's reason (-1 otherwise).
struct Answer {
    int code, reason;
};
inline Answer answer(int s, int ms = 3000) {
    uint8_t got[64];
    size_t n = 0;
    while (n < 11 && ositest::readable(s, ms)) {
        ssize_t r = recv(s, got + n, sizeof got - n, 0);
        if (r <= 0) break;
        n += size_t(r);
    }
    int code = n >= 6 ? got[5] & 0xF0 : 0;
    return {code, code == 0x80 && n >= 11 ? got[10] : -1};
}

// A caller whose CR has been answered: its socket and the answer.
struct Call {
    int s, code, reason;
};
inline Call call(int port, int host) {
    int s = tcpfrom(port, host);
    if (!sendcr(s)) return {s, 0, -1};
    Answer a = answer(s);
    return {s, a.code, a.reason};
}

using namespace twod;

constexpr uint16_t SRELID = 0x1205;

// One session connection from a to b, made and released.
inline void cycle(SesUser& ua, SesUser& ub, const Daemon& b) {
    const sconblk rq = conblk(0, 0x80, 0x02, 0x00, 0, called(b, "SesB"));
    const sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
    Msg m;
    ASSERT_TRUE(ua.send(SCONRQ, &rq, sizeof rq));
    ASSERT_TRUE(ub.expect(m, SCONID)) << std::hex << m.h.evnt;
    ASSERT_TRUE(ub.send(SCONRS, &rs, sizeof rs));
    ASSERT_TRUE(ua.expect(m, SCONCF));
    ASSERT_TRUE(ua.send(SRELRQ, nullptr, 0));
    ASSERT_TRUE(ub.expect(m, SRELID));
    ASSERT_TRUE(ub.send(SRELRS, nullptr, 0));
    ASSERT_TRUE(ua.expect(m, SRELCF));
}

} // namespace rawcall
