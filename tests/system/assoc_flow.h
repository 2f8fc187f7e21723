// Bulk P-DATA between ACSE users of two real stack daemons: one process is
// the initiating user on the first daemon's pool, a child of it the
// responding user on the second's (a process attaches one pool only). The
// initiator opens associations from one registration, each with a word of
// its own, sends units of octet-aligned user data and waits for the
// responder's one-octet answer to each unit before the next; the responder
// accepts every association offered, checks every octet it is given and
// answers releases. The bench, the load test and the demo share it.
#pragma once

#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <map>

namespace assocflow {

using namespace assoc;
using twod::Daemon;

using assoc::FINIRQ;
using assoc::FINIRS;

// One whole octet-aligned PDV, the whole user data of the request.
inline constexpr int32_t OCTETS = 0x7A;
inline constexpr int32_t USAP = 263; // the RFC1006 network's first user SAP

// The octet at position k of the data of association n: its first four
// octets name the association, the rest is a pattern that tells a lost,
// doubled, misplaced or another association's stretch from the right one.
inline char octet(uint32_t n, uint64_t k) {
    if (k < 4) return char(n >> (8 * k));
    return char((k * 131 + n * 7 + (k >> 9)) & 0xFF);
}

// Past its first four octets the pattern repeats every PERIOD octets; a
// table of one period and a longest stretch more lets a stretch be made
// and checked a block at a time, at the speed of the data's own copies.
inline constexpr uint64_t PERIOD = 1 << 17, STRETCH = 1 << 16;
inline const char* pattern(uint32_t n) {
    static std::map<uint32_t, std::string> made;
    std::string& t = made[n];
    if (t.empty()) {
        t.resize(PERIOD + STRETCH);
        for (uint64_t k = 0; k < t.size(); ++k)
            t[k] = char((k * 131 + n * 7 + (k >> 9)) & 0xFF);
    }
    return t.data();
}

// Fills len octets at to with the stretch of association n from position at.
inline void fill(char* to, uint32_t n, uint64_t at, size_t len) {
    for (; len && at < 4; ++to, ++at, --len)
        *to = octet(n, at);
    for (size_t k; len; to += k, at += k, len -= k) {
        k = std::min<size_t>(len, STRETCH);
        std::memcpy(to, pattern(n) + at % PERIOD, k);
    }
}

// Whether the len octets at p are the stretch of association n from at.
inline bool matches(const char* p, uint32_t n, uint64_t at, size_t len) {
    for (; len && at < 4; ++p, ++at, --len)
        if (*p != octet(n, at)) return false;
    for (size_t k; len; p += k, at += k, len -= k) {
        k = std::min<size_t>(len, STRETCH);
        if (std::memcmp(p, pattern(n) + at % PERIOD, k) != 0) return false;
    }
    return true;
}

// This process takes the daemon's installation and attaches its pool.
inline bool attach(const Daemon& d) {
    setenv("OSIROOT", d.root.c_str(), 1);
    setenv("OSISYSROOT", d.dir.c_str(), 1);
    int st = 0;
    key_get();
    return user_shm(1, 1, &st) >= 0;
}

inline std::string called(const Daemon& b) {
    return counted("Ses") + counted("FTAM") + counted(b.nsap());
}

inline const std::string NOPARM(1, '\0');

// What the responder saw of each association, sent back at its end.
struct Seen {
    uint32_t assocs = 0, released = 0, aborted = 0, bad = 0;
    uint64_t inds = 0, bufs = 0; // P-DATA indications and the buffers they carried
    uint64_t octets = 0;
    uint64_t least = UINT64_MAX, most = 0; // octets of a released association
    uint64_t sendfail = 0;                 // primitives the daemon's mailbox did not take
    uint64_t breaks = 0;                   // chains cut short at a block not meant for it
};

// The responding user: registered on b's first user SAP for up to max
// associations at once, answering every unit of octets with one octet,
// serving until its control descriptor closes, then
// writing what it saw to out.
inline void respond(const Daemon& b, int max, uint64_t unit, int ctl, int out, int ready) {
    Seen s;
    {
        if (!attach(b)) _exit(2);
        User u(b.root, "resp", 0x7200, USAP, max);
        if (!u.reg) _exit(3);
        (void)!write(ready, "r", 1);
        close(ready);
        std::map<uint32_t, uint64_t> got; // per association word: octets so far
        std::map<uint32_t, uint32_t> cxof, numof;
        uint32_t next = 0x10000;
        Prim p;
        auto to = [&](uint32_t w) {
            u.word = w;
            u.cx = cxof[w];
        };
        for (;;) {
            pollfd pf{ctl, POLLIN, 0};
            if (poll(&pf, 1, 0) > 0) break;
            if (!u.next(p, 50)) continue;
            uint32_t w = p.h.id1;
            switch (p.h.evnt) {
            case 0x1100: // A-ASSOCIATE-Ind: accepted under a word of its own
                w = next++;
                cxof[w] = p.h.id2;
                got[w] = 0;
                numof[w] = 0;
                ++s.assocs;
                to(w);
                u.send(0x2201, assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                       {{DEFLIST}, {FINIRS, PDVWHOLE, FTAMCTX}}, {{ACN}});
                break;
            case 0x1202: { // P-DATA-Ind
                if (!cxof.count(w)) {
                    ++s.bad;
                    break;
                }
                ++s.inds;
                s.bufs += p.c2.size();
                uint64_t& at = got[w];
                uint32_t& n = numof[w];
                for (const Buf& b : p.c2) {
                    for (size_t k = 0; k < b.d.size() && at + k < 4; ++k)
                        n |= uint32_t(uint8_t(b.d[k])) << (8 * (at + k));
                    if (!matches(b.d.data(), n, at, b.d.size())) ++s.bad;
                    at += b.d.size();
                    s.octets += b.d.size();
                }
                to(w);
                if (!u.send(0x2218, NOPARM)) ++s.sendfail;
                // Each whole unit is answered.
                if (at && at % unit == 0 &&
                    !u.send(0x2202, NOPARM, {}, {{std::string(1, 'k'), OCTETS, FTAMCTX}}))
                    ++s.sendfail;
                break;
            }
            case 0x1205: // A-RELEASE-Ind
                to(w);
                u.send(0x2806, std::string(1, char(255)));
                ++s.released;
                s.least = std::min(s.least, got[w]);
                s.most = std::max(s.most, got[w]);
                cxof.erase(w);
                break;
            case 0x1403:
            case 0x1407:
                ++s.aborted;
                cxof.erase(w);
                break;
            default:
                ++s.bad;
            }
        }
        u.word = 0x7200;
        s.breaks = u.breaks;
    }
    (void)!write(out, &s, sizeof s);
    _exit(0);
}

// The responder as a child of this process.
struct Responder {
    pid_t pid = -1;
    int ctl = -1, res = -1;
    bool start(const Daemon& b, int max, uint64_t unit) {
        int c[2], r[2], y[2];
        if (pipe(c) != 0 || pipe(r) != 0 || pipe(y) != 0) return false;
        pid = partners::child([&] {
            close(c[1]);
            close(r[0]);
            close(y[0]);
            respond(b, max, unit, c[0], r[1], y[1]);
        });
        close(c[0]);
        close(r[1]);
        close(y[1]);
        ctl = c[1];
        res = r[0];
        char k = 0;
        bool ok = ositest::readn(y[0], &k, 1, 10000) && k == 'r';
        close(y[0]);
        return ok;
    }
    // Stops the responder and gives what it saw.
    Seen stop() {
        Seen s;
        if (pid < 0) return s;
        // Said, not closed: processes forked since hold the descriptor too.
        (void)!write(ctl, "s", 1);
        close(ctl);
        if (!ositest::readn(res, &s, sizeof s, 20000)) s.bad = ~0u;
        waitpid(pid, nullptr, 0);
        close(res);
        pid = -1;
        return s;
    }
    ~Responder() { stop(); }
};

// The initiating user's associations, one word each.
struct Initiator {
    User u;
    std::map<uint32_t, uint32_t> cxof;
    Initiator(const Daemon& a, int max) : u(a.root, "init", 0x7100, USAP, max) {}
    ~Initiator() { u.word = 0x7100; }
    void to(uint32_t w) {
        u.word = w;
        u.cx = cxof[w];
    }
    // A-ASSOCIATE-Rq under word w to b's first user SAP.
    bool request(const Daemon& b, uint32_t w) {
        u.word = w;
        return u.send(0x2100, assparm(called(b), "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                      {{DEFLIST}, {FINIRQ, PDVWHOLE, FTAMCTX}}, {{ACN}});
    }
    // One unit of association n under word w: size octets from position at,
    // in buffers of at most buf octets; ev: P-DATA-Req, with or without the
    // ready-wanted bit.
    bool unit(uint32_t w, uint32_t n, uint64_t at, size_t size, size_t buf, uint16_t ev = 0x2202) {
        Chain c;
        for (size_t k = 0; k < size; k += buf) {
            Buf b;
            size_t m = std::min(buf, size - k);
            b.d.resize(m);
            fill(b.d.data(), n, at + k, m);
            b.p2 = FTAMCTX;
            c.push_back(std::move(b));
        }
        // The first buffer opens the PDV and says it is the whole user data,
        // the last ends the PDV.
        c.front().p1 |= 0x3A;
        c.back().p1 |= 0x40;
        to(w);
        return u.send(ev, NOPARM, {}, c);
    }
    bool send(uint32_t w, uint16_t ev, const std::string& parm) {
        to(w);
        return u.send(ev, parm);
    }
};

} // namespace assocflow
