// An ACSE user of a real stack daemon: a mailbox partner registered on a
// user SAP (service 28) that sends and receives association primitives
// with their parameter blocks (gen/osiprm.h) and buffer chains whose
// buffers keep their boundaries and tag words (bufpri1, bufpri2), as the
// user-side package carries them: a lone short buffer inline behind its
// two tag words, any other chain one shared block per buffer.
#pragma once

#include "gen/osiprm.h"
#include "tests/system/partners.h"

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

    // Registers on the SAP (max: incoming associations it takes).
    User(const std::string& root, const std::string& name, uint32_t w, int32_t onsap, int max)
        : box(root, name), word(w) {
        int32_t q[5] = {0x31, max, onsap, 0, 28};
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
            shmbhdr* sb = shm_block(idx);
            if (!sb || !sb->inuse || sb->taken || sb->dest != box.holder) break;
            char* blk = shm_data(idx + 1);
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
            if ((p.h.evnt & 0x0100) && p.h.id2) cx = p.h.id2;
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
inline const std::string ACN = bytes({0x28, 0xC2, 0x7B, 0x03, 0x01});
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
