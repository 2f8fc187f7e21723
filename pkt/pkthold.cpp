#include "pkt/pkthold.h"

#include "pkt/pktrte.h"
#include "plat/platclock.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

int pkt_holdms = 30000;

namespace {

struct held {
    pktcx* c;
    uint32_t id1;
    uint8_t how;
    uint8_t parmlg;
    uint16_t evnt;
    uint64_t since; // ms
    bcb* p1;
    bcb* p2;
    uint8_t parm[INTPARMLG];
};

// Oldest first, all contexts together: an association's own indications
// keep their order in it.
std::list<held> heldq;

int writeheld(held& h) {
    intcb i{};
    i.intevnt = h.evnt;
    i.intlength = h.parmlg;
    std::memcpy(i.intparm, h.parm, h.parmlg);
    i.intbf1p = h.p1;
    i.intbf2p = h.p2;
    pktcx* c = h.c;
    int rc = ptmbiwk(c->uam, osilog.name, &c->hdl, &c->name, h.id1, c->id, h.parmlg, &i);
    // Kept when there is no room yet; consumed otherwise.
    h.p1 = i.intbf1p;
    h.p2 = i.intbf2p;
    return rc;
}

void release(held& h) {
    osirelb(&h.p1);
    osirelb(&h.p2);
}

// The association of an indication that could not be handed over ends as
// the routing ends it after a failed write.
void failed(pktcx* c, uint8_t how) {
    static const int flags[] = {CFNET, 0x91, 0x81};
    ptxcan(flags[how], c, pkt_itf(c->serv));
}

} // namespace

int pkt_tell(pktcx* c, uint32_t id1, intcb* ip, uint8_t how) {
    if (!c->held) {
        int rc = ptmbiwk(c->uam, osilog.name, &c->hdl, &c->name, id1, c->id, ip->intlength, ip);
        if (rc != PKUNOPOOL && rc != PKUFULL) return rc;
    }
    held& h = heldq.emplace_back();
    h.c = c;
    h.id1 = id1;
    h.how = how;
    h.evnt = ip->intevnt;
    h.parmlg = ip->intlength > INTPARMLG ? uint8_t(INTPARMLG) : ip->intlength;
    std::memcpy(h.parm, ip->intparm, h.parmlg);
    h.since = plat::mono_ms();
    h.p1 = ip->intbf1p;
    h.p2 = ip->intbf2p;
    ip->intbf1p = ip->intbf2p = nullptr;
    ++c->held;
    return 2;
}

void pkt_heldgo() {
    if (heldq.empty()) return;
    const uint64_t now = plat::mono_ms();
    // Written as the routing writes them, by access method 1.
    const int am = GAM;
    GAM = 1;
    // FIFOs found full in this pass: the rest of theirs waits too.
    std::vector<int> full;
    auto it = heldq.begin();
    while (it != heldq.end()) {
        held& h = *it;
        pktcx* c = h.c;
        bool late = now - h.since >= uint64_t(pkt_holdms);
        if (!late && std::find(full.begin(), full.end(), c->hdl.fd) != full.end()) {
            ++it;
            continue;
        }
        int rc = 1;
        if (late)
            release(h);
        else
            rc = writeheld(h);
        if (rc == PKUNOPOOL) break; // no room for anybody: the oldest goes first
        if (rc == PKUFULL) {
            full.push_back(c->hdl.fd);
            ++it;
            continue;
        }
        uint8_t how = h.how;
        it = heldq.erase(it);
        --c->held;
        if (rc == 0) {
            if (how == HOLDEND) ptxcan(CFEND, c, pkt_itf(c->serv));
            continue;
        }
        // The cancel may end more than this context (its registration when
        // the user cannot be told): look again from the start.
        failed(c, how);
        it = heldq.begin();
    }
    GAM = am;
}

void pkt_heldfree(pktcx* c) {
    for (auto it = heldq.begin(); c->held && it != heldq.end();) {
        if (it->c != c) {
            ++it;
            continue;
        }
        release(*it);
        it = heldq.erase(it);
        --c->held;
    }
}

size_t pkt_heldcount() {
    return heldq.size();
}
