// An ACSE user of a real stack daemon: a mailbox partner registered on a
// user SAP (service 28) that sends and receives association primitives
// with their parameter blocks (gen/osiprm.h) and buffer chains whose
// buffers keep their boundaries and tag words (bufpri1, bufpri2), as the
// user-side package carries them: a lone short buffer inline behind its
// two tag words, any other chain one shared block per buffer.
#pragma once

#include "ftm/ftmdflt.h"
#include "gen/osiprm.h"
#include "tests/system/partners.h"
#include "tests/system/twod.h"

#include <cstring>
#include <string>
#include <vector>

namespace assoc {

using partners::Partner;

// One buffer of a chain and its tag words.
struct Buf {
    std::string d;
    int32_t p1 = 0, p2 = 0;
    bool operator==(const Buf&) const = default;
};
using Chain = std::vector<Buf>;

inline std::string octets(const Chain& c) {
    std::string s;
    for (const Buf& b : c)
        s += b.d;
    return s;
}

inline std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int x : v)
        s += char(x);
    return s;
}

// A received primitive.
struct Prim {
    msghd h{};
    std::string parm;
    Chain c1, c2;
    uint8_t at(size_t k) const { return k < parm.size() ? uint8_t(parm[k]) : 0; }
    int32_t word(size_t k) const {
        return k + 4 <= parm.size() ? prmget32(reinterpret_cast<const uint8_t*>(parm.data()) + k)
                                    : INT32_MIN;
    }
};

struct User {
    Partner box;
    uint32_t word;
    uint32_t reg = 0;     // the daemon's identifier of the registration
    uint32_t cx = 0;      // the daemon's identifier of the current association
    int32_t sap = -1;     // the SAP the registration landed on
    std::string address;  // the SAP's address the acceptance gave
    uint16_t refused = 0; // the answer when the registration was refused
    uint64_t breaks = 0;  // chains that named a block not meant for this user

    // Registers on the SAP (max: incoming associations it takes) for the
    // service: 28 ACSE, 29 ACSE and ROSE.
    User(const std::string& root, const std::string& name, uint32_t w, int32_t onsap, int max,
         int32_t serv = 28)
        : box(root, name), word(w) {
        int32_t q[5] = {0x31, max, onsap, 0, serv};
        EXPECT_TRUE(box.send(1, 0, word, 0xEF00, q, sizeof q));
        partners::Msg m;
        for (int i = 0; i < 20 && box.next(m, 500); ++i) {
            if (m.h.evnt == 0xFF01) {
                reg = m.h.id2;
                std::memcpy(&sap, m.parm.data(), 4);
                address = m.p1;
                return;
            }
            if (m.h.evnt == 0xFF03) {
                refused = m.h.evnt;
                return;
            }
        }
    }

    User(const User&) = delete;
    User& operator=(const User&) = delete;
    // A user that goes cancels its registration, as the package does.
    ~User() { cancel(); }
    void cancel() {
        if (!reg) return;
        uint8_t zero[20] = {};
        box.send(1, reg, word, 0xEF02, zero, sizeof zero);
        reg = 0;
        partners::Msg m;
        box.next(m, 200);
    }

    // A primitive to the daemon: an association request names the
    // registration, everything else the association.
    bool send(uint16_t ev, const std::string& parm, const Chain& c1 = {}, const Chain& c2 = {}) {
        msghd h = partners::header(1, (ev & 0x100) ? reg : cx, word, ev);
        h.parmlg = uint16_t(parm.size());
        std::string inl[2];
        const Chain* cs[2] = {&c1, &c2};
        for (int k = 0; k < 2; ++k) {
            const Chain& c = *cs[k];
            int32_t& field = k ? h.part2 : h.part1;
            if (c.empty()) continue;
            if (c.size() == 1 && c[0].d.size() <= size_t(INLMAX) && !c[0].d.empty()) {
                h.flags |= k ? MHP2INL : MHP1INL;
                field = int32_t(c[0].d.size());
                inl[k].append(reinterpret_cast<const char*>(&c[0].p1), 4);
                inl[k].append(reinterpret_cast<const char*>(&c[0].p2), 4);
                inl[k] += c[0].d;
            } else if ((field = pooled(c)) < 0) {
                return false;
            }
        }
        std::string out(reinterpret_cast<const char*>(&h), sizeof h);
        out += parm + inl[0] + inl[1];
        int d = open(box.daemonbox.c_str(), O_WRONLY | O_NONBLOCK);
        if (d < 0) return false;
        bool ok = write(d, out.data(), out.size()) == ssize_t(out.size());
        close(d);
        return ok;
    }

    // One shared block per buffer, meant for the daemon.
    static int32_t pooled(const Chain& c) {
        int32_t first = -1;
        smbhdr* prev = nullptr;
        for (const Buf& b : c) {
            int num = 0;
            char* blk = getmemu(1, int(sizeof(smbhdr) + b.d.size()), &num, getlockpid(-1));
            if (!blk) return -1;
            auto* bh = reinterpret_cast<smbhdr*>(blk);
            *bh = smbhdr{int32_t(b.d.size()), 0, b.p1, b.p2, -1};
            std::memcpy(blk + sizeof(smbhdr), b.d.data(), b.d.size());
            if (prev)
                prev->next = num - 1;
            else
                first = num - 1;
            prev = bh;
        }
        return first;
    }

    Chain part(bool inl, int32_t v) {
        Chain c;
        if (inl) {
            Buf b;
            uint8_t pfx[INLPFX];
            ositest::readn(box.fd, pfx, sizeof pfx);
            std::memcpy(&b.p1, pfx, 4);
            std::memcpy(&b.p2, pfx + 4, 4);
            b.d.resize(size_t(v));
            ositest::readn(box.fd, b.d.data(), b.d.size());
            c.push_back(b);
            return c;
        }
        for (int32_t idx = v; idx >= 0;) {
            ositest::asholder as(box.holder);
            char* blk = u_part(1, idx + 1);
            if (!blk) {
                ++breaks;
                break;
            }
            auto* bh = reinterpret_cast<smbhdr*>(blk);
            c.push_back(
                {std::string(blk + sizeof(smbhdr) + bh->off, size_t(bh->len)), bh->pri1, bh->pri2});
            int32_t nx = bh->next;
            relmemu(1, idx + 1);
            idx = nx;
        }
        return c;
    }

    // The next primitive (control messages and reports skipped); an
    // indication or confirmation of an association start gives the
    // association's identifier.
    bool next(Prim& p, int ms = 8000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd pf{box.fd, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            p = Prim{};
            if (!ositest::readn(box.fd, &p.h, sizeof p.h)) return false;
            std::string name(p.h.namlg, '\0');
            ositest::readn(box.fd, name.data(), name.size());
            p.parm.resize(p.h.parmlg);
            ositest::readn(box.fd, p.parm.data(), p.parm.size());
            if (p.h.part1 >= 0) p.c1 = part(p.h.flags & MHP1INL, p.h.part1);
            if (p.h.part2 >= 0) p.c2 = part(p.h.flags & MHP2INL, p.h.part2);
            if (p.h.evnt & 0x8000) continue;
            // The X.410-1984 pass-through forms (bit 0x40) start one too.
            uint16_t ev = p.h.evnt & ~0x40;
            if ((ev == 0x1100 || ev == 0x1201) && p.h.id2) cx = p.h.id2;
            return true;
        }
        return false;
    }
    bool expect(Prim& p, uint16_t ev, int ms = 8000) { return next(p, ms) && p.h.evnt == ev; }
};

// The presentation contexts of an FTAM association in the interface form:
// ACSE (row 3) as context 1 and FTAM PCI (row 4) as context 3, both with
// the basic encoding rules (row 1).
inline const std::string DEFLIST = bytes({5, 3, 0, 1, 0, 1, 5, 4, 0, 3, 0, 1});
// The FTAM context alone: no ACSE context in the list.
inline const std::string FTAMONLY = bytes({5, 4, 0, 3, 0, 1});
// The application context name of FTAM (1.0.8571.1.1).
inline const std::string ACN(reinterpret_cast<const char*>(ftdflt::ACN), sizeof ftdflt::ACN);
// F-INITIALIZE-request and -response with the codec's default association
// values (protocol version 1, the management class with limited and
// enhanced file management and grouping, the storage attribute group, no
// recovery) carried in the association's user data: the octets the FTAM
// codec's encoders build for them, which the two-daemon association test
// checks against the codec.
inline const std::string FINIRQ =
    bytes({0xA0, 0x14, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02, 0x03, 0x40, 0x84,
           0x03, 0x05, 0x07, 0x00, 0x85, 0x02, 0x05, 0x80, 0x86, 0x01, 0x00});
inline const std::string FINIRS =
    bytes({0xA1, 0x1A, 0x55, 0x01, 0x00, 0x45, 0x01, 0x00, 0x80, 0x02, 0x07, 0x80, 0x83, 0x02,
           0x03, 0x40, 0x84, 0x03, 0x05, 0x07, 0x00, 0x85, 0x02, 0x05, 0x80, 0x86, 0x01, 0x00});
// A user data buffer: a whole PDV of the FTAM context.
inline constexpr int32_t PDVWHOLE = 1 | 1 << 8;
inline constexpr int32_t FTAMCTX = 3;

// The association block (passblk) of a request or response: the called
// session address (selector triple) and presentation selector, the
// session requirements, and the presence octets of both chains.
inline std::string assparm(const std::string& addr, const std::string& psel, uint8_t bf1,
                           uint8_t bf2, uint8_t fu0 = 0x40, uint8_t fu1 = 0) {
    passblk b{};
    prmput32(b.ses.sap, -1);
    prmput32(b.ses.isn, -1);
    b.ses.fu[0] = fu0;
    b.ses.fu[1] = fu1;
    std::memcpy(b.ses.addr, addr.data(), std::min(addr.size(), sizeof b.ses.addr));
    b.rpsel[0] = uint8_t(psel.size());
    std::memcpy(b.rpsel + 1, psel.data(), std::min(psel.size(), size_t(PRMPSSEL)));
    b.bf1 = bf1;
    b.bf2 = bf2;
    for (uint8_t* w : {b.apid, b.aeid, b.dapid, b.daeid})
        prmput32(w, -1);
    return std::string(reinterpret_cast<const char*>(&b), sizeof b);
}

inline std::string counted(const std::string& s) {
    return char(s.size()) + s;
}

} // namespace assoc

namespace assoc {

// A user of one of several daemons: a process of its own attached to that
// daemon's pool (a process attaches to one pool only), driven through pipes.
class Remote {
  public:
    uint32_t word = 0, reg = 0;
    int32_t sap = -1;
    std::string address;

    Remote(const std::string& root, const std::string& sys, const std::string& name, uint32_t w,
           int32_t onsap, int max, int32_t serv = 28)
        : word(w) {
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0) return;
        pid = partners::child([&] {
            close(a[1]);
            close(b[0]);
            serve(root, sys, name, w, onsap, max, serv, a[0], b[1]);
        });
        close(a[0]);
        close(b[1]);
        to = a[1];
        from = b[0];
        std::string r;
        if (!take(r)) return;
        size_t at = 0;
        reg = uint32_t(num(r, at));
        sap = num(r, at);
        address = str(r, at);
    }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    // The user cancels its registration and goes.
    ~Remote() {
        if (to >= 0) close(to);
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (from >= 0) close(from);
    }
    bool send(uint16_t ev, const std::string& parm, const Chain& c1 = {}, const Chain& c2 = {}) {
        std::string m = "S";
        put(m, ev);
        put(m, parm);
        put(m, c1);
        put(m, c2);
        std::string r;
        return give(m) && take(r) && r == "1";
    }
    bool next(Prim& p, int ms = 8000) {
        std::string m = "N";
        put(m, ms);
        std::string r;
        if (!give(m) || !take(r) || r.empty()) return false;
        size_t at = 0;
        std::memcpy(&p.h, r.data(), sizeof p.h);
        at = sizeof p.h;
        p.parm = str(r, at);
        p.c1 = chain(r, at);
        p.c2 = chain(r, at);
        return true;
    }
    bool expect(Prim& p, uint16_t ev, int ms = 8000) { return next(p, ms) && p.h.evnt == ev; }
    // Nothing comes within ms.
    bool quiet(int ms = 300) {
        Prim p;
        return !next(p, ms);
    }

  private:
    pid_t pid = -1;
    int to = -1, from = -1;

    static void put(std::string& m, int32_t v) { m.append(reinterpret_cast<const char*>(&v), 4); }
    static void put(std::string& m, const std::string& s) {
        put(m, int32_t(s.size()));
        m += s;
    }
    static void put(std::string& m, const Chain& c) {
        put(m, int32_t(c.size()));
        for (const Buf& b : c) {
            put(m, b.p1);
            put(m, b.p2);
            put(m, b.d);
        }
    }
    static int32_t num(const std::string& r, size_t& at) {
        int32_t v = 0;
        if (at + 4 <= r.size()) std::memcpy(&v, r.data() + at, 4);
        at += 4;
        return v;
    }
    static std::string str(const std::string& r, size_t& at) {
        auto n = size_t(num(r, at));
        std::string s = at + n <= r.size() ? r.substr(at, n) : "";
        at += n;
        return s;
    }
    static Chain chain(const std::string& r, size_t& at) {
        Chain c(size_t(std::max(0, num(r, at))));
        for (Buf& b : c) {
            b.p1 = num(r, at);
            b.p2 = num(r, at);
            b.d = str(r, at);
        }
        return c;
    }
    // One framed message each way: its length, then its octets.
    static bool give(int fd, const std::string& m) {
        std::string f;
        put(f, m);
        return write(fd, f.data(), f.size()) == ssize_t(f.size());
    }
    static bool take(int fd, std::string& m) {
        int32_t n = 0;
        if (!twod::Operator::full(fd, &n, 4) || n < 0) return false;
        m.resize(size_t(n));
        return twod::Operator::full(fd, m.data(), m.size());
    }
    bool give(const std::string& m) const { return give(to, m); }
    bool take(std::string& m) const { return take(from, m); }

    static void serve(const std::string& root, const std::string& sys, const std::string& name,
                      uint32_t w, int32_t onsap, int max, int32_t serv, int in, int out) {
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", sys.c_str(), 1);
        int st = 0;
        key_get();
        if (user_shm(1, 1, &st) < 0) return;
        User u(root, name, w, onsap, max, serv);
        std::string hello;
        put(hello, int32_t(u.reg));
        put(hello, u.sap);
        put(hello, u.address);
        if (!give(out, hello)) return;
        for (std::string m; take(in, m) && !m.empty();) {
            size_t at = 1;
            std::string r;
            if (m[0] == 'S') {
                auto ev = uint16_t(num(m, at));
                std::string parm = str(m, at);
                Chain c1 = chain(m, at), c2 = chain(m, at);
                r = u.send(ev, parm, c1, c2) ? "1" : "0";
            } else if (Prim p; m[0] == 'N' && u.next(p, num(m, at))) {
                r.assign(reinterpret_cast<const char*>(&p.h), sizeof p.h);
                put(r, p.parm);
                put(r, p.c1);
                put(r, p.c2);
            }
            if (!give(out, r)) return;
        }
    }
};

} // namespace assoc
