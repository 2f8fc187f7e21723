// The two stack daemons of the P-DATA benches over loopback, an ACSE user
// registered on the called one that answers every `answer` octets with one
// octet, and an association to it from a user on the calling daemon's pool
// (word 1), with more associations on demand (words 2 on). A bench process
// keeps one (it attaches one pool only).
#pragma once

#include "tests/system/assoc_flow.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace pstpair {

using namespace assocflow;

struct Run {
    Daemon a, b;
    Responder r;
    std::unique_ptr<Initiator> i;
    const char* why = nullptr;
    uint64_t at = 0;            // octets sent so far on association 1
    std::vector<uint64_t> more; // octets sent so far on association 2 + k
    int reps = 0;
    // answer: octets per answer; assocs: associations the responder takes;
    // pool: the daemons' shared pools, large enough for a window of 64 KiB
    // units in flight and what each association holds.
    explicit Run(uint64_t answer, int assocs = 4, const char* pool = "4096") {
        a.conf = b.conf = std::string("SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE ") + pool + "\n";
        a.start("a", "SesA");
        b.start("b", "SesB");
        if (a.pid < 0 || b.pid < 0 || !a.listening() || !b.listening()) {
            why = "daemons do not start";
            return;
        }
        if (!r.start(b, assocs, answer)) {
            why = "the responding user does not register";
            return;
        }
        if (!attach(a)) {
            why = "no pool";
            return;
        }
        i = std::make_unique<Initiator>(a, 0);
        Prim p;
        if (!i->u.reg || !i->request(b, 1) || !i->u.expect(p, 0x1201)) {
            why = "no association";
            return;
        }
        i->cxof[1] = p.h.id2;
    }
    // Opens associations 2 to n + 1, no more than 16 asked at a time; false
    // when one is refused.
    bool open(uint32_t n) {
        Prim p;
        uint32_t asked = 0, up = 0;
        while (up < n) {
            while (asked < n && asked - up < 16)
                if (!i->request(b, 2 + asked++)) return false;
            if (!i->u.next(p, 20000) || p.h.evnt != 0x1201 || p.h.id1 < 2 || p.h.id1 > n + 1 ||
                i->cxof.count(p.h.id1))
                return false;
            i->cxof[p.h.id1] = p.h.id2;
            ++up;
        }
        more.assign(n, 0);
        // Each association's pattern is made now, not while it is timed.
        for (uint32_t w = 2; w <= n + 1; ++w)
            (void)pattern(w);
        return true;
    }
    // Releases the association; nullptr when the responder saw every octet
    // sent, whole and in order, and the release, else what went wrong.
    const char* release(Seen* seen = nullptr) {
        static char why[96];
        Prim p;
        uint64_t all = at;
        for (uint32_t w = 1; w <= 1 + more.size(); ++w) {
            if (w > 1) all += more[w - 2];
            if (!i->send(w, 0x2205, std::string(1, char(255)))) {
                snprintf(why, sizeof why, "release of word %u not taken (errno %d)", w, errno);
                return why;
            }
            // A late answer of another association may come first.
            do
                if (!i->u.next(p)) {
                    snprintf(why, sizeof why, "no release confirmation for word %u", w);
                    return why;
                }
            while (p.h.evnt == 0x1202 && p.h.id1 != w && i->send(p.h.id1, 0x2218, NOPARM));
            if (p.h.evnt != 0x1806 || p.h.id1 != w) {
                snprintf(why, sizeof why, "0x%04x on word %u instead of the release of word %u",
                         unsigned(p.h.evnt), unsigned(p.h.id1), w);
                return why;
            }
        }
        Seen s = r.stop();
        if (seen) *seen = s;
        if (s.bad || s.octets != all || s.released != 1 + more.size())
            return "octets lost or wrong";
        return nullptr;
    }
};

} // namespace pstpair
