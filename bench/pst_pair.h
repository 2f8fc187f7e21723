// The two stack daemons of the P-DATA benches over loopback, an ACSE user
// registered on the called one that answers every `answer` octets with one
// octet, and an association to it from a user on the calling daemon's pool.
// A bench process keeps one (it attaches one pool only).
#pragma once

#include "tests/system/assoc_flow.h"

#include <memory>

namespace pstpair {

using namespace assocflow;

struct Run {
    Daemon a, b;
    Responder r;
    std::unique_ptr<Initiator> i;
    const char* why = nullptr;
    uint64_t at = 0; // octets sent so far
    int reps = 0;
    explicit Run(uint64_t answer) {
        // A shared pool that holds a window of 64 KiB units in flight.
        a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 4096\n";
        a.start("a", "SesA");
        b.start("b", "SesB");
        if (a.pid < 0 || b.pid < 0 || !a.listening() || !b.listening()) {
            why = "daemons do not start";
            return;
        }
        if (!r.start(b, 4, answer)) {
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
    // Releases the association; nullptr when the responder saw every octet
    // sent, whole and in order, and the release, else what went wrong.
    const char* release(Seen* seen = nullptr) {
        Prim p;
        if (!i->send(1, 0x2205, std::string(1, char(255))) || !i->u.expect(p, 0x1806))
            return "no release";
        Seen s = r.stop();
        if (seen) *seen = s;
        if (s.bad || s.octets != at || s.released != 1) return "octets lost or wrong";
        return nullptr;
    }
};

} // namespace pstpair
