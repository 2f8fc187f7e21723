// What the presentation connection targets share: the kernel with the
// session and presentation entities started, ACSE users on "ftam" with
// the ACSE machine linked, the output drain and the free-context count.
#pragma once

#include "acs/acsmch.h"
#include "fuzz/seskern.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pstkern {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline lecb* entity(int id) {
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == id) return e;
    return nullptr;
}

// Discards the buffers of the interaction at hand.
inline void sink() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// Releases every interaction the kernel sends out until it has no more.
inline void drain() {
    for (;;) {
        intcb* out = nullptr;
        int more = osiact(&out, nullptr);
        if (out) {
            relinter(out);
            continue;
        }
        if (!more) return;
    }
}

inline int freecx(lecb* e) {
    int n = 0;
    for (conteXt* c = e->lecbcxf; c; c = c->dumnxt)
        ++n;
    return n;
}

inline void at(lecb* e, void* cx) {
    GLP = e;
    GDCP = e->lecbcdp;
    GCCP = cx ? cx : static_cast<void*>(GDCP);
}

// Starts the kernel with ev as the presentation's event function and
// returns the presentation entity. SAP 64 is a plain presentation
// user on "ftr", the ACSE users on "ftam" go through the ACSE machine.
inline lecb* start(void (*ev)()) {
    check(sesfuzz::start({ev, psshow, pserror, psspec}));
    lecb* pst = entity(60);
    check(pst != nullptr && pst->lecbsize >= sizeof(pscx));
    saptable[64]->sapserv = 6;
    psacse = {aasrq, aasrs, arfrs, [] { aabrq(); }};
    psacsein = {aasid, aascf, arfcf, arlid, arlcf, aabid, acssdab, arlrq, arlrs};
    acsusaptest = pfusap;
    return pst;
}

// Runs proc on the interaction the dispatcher delivers: what it hands back
// must hold no buffers.
inline void entered(void (*proc)()) {
    proc();
    check(!GIP || (!GIP->intbf1p && !GIP->intbf2p));
    osirelb(&GBP);
}

// Passes i over channel k from entity from's side, as that entity would,
// and runs the kernel until nothing is left to deliver: the channel opens
// and closes as in the daemon.
inline void deliver(lecb* from, Channel* k, intcb* i) {
    GLP = from;
    GCCP = from->lecbcdp;
    osixfer(i, k);
    drain();
}

// The peer goes away: its transport connection ends, and the session
// gives an S-P-ABORT indication on each connection left.
inline void hangup(lecb* pst) {
    lecb* ses = saptable[61]->saplow;
    // An abort may end other connections too: the list is walked afresh
    // after each one.
    std::vector<conteXt*> done;
    for (bool again = true; again;) {
        again = false;
        for (conteXt* c = pst->lecbcx1; c && !again; c = c->dumnxa) {
            Channel* k = reinterpret_cast<pscx*>(c)->sesch;
            if (!k || std::find(done.begin(), done.end(), c) != done.end()) continue;
            done.push_back(c);
            intcb* i = osigetint();
            i->intevnt = SPABID;
            std::memset(i->intparm, 0, INTPARMLG);
            i->intparm[0] = SPABTDISC;
            i->intlength = 1;
            i->intbf1p = i->intbf2p = nullptr;
            deliver(ses, k, i);
            again = true;
        }
    }
}

// The free channels of the entities below and above the presentation.
inline int freech(lecb* pst) {
    return saptable[61]->saplow->lecbchn + pst->lecbchn;
}

// Cancels every connection left as the operator would: both sides hear
// of it, so the channels close. After a hangup only connections that never
// reached the session are left.
inline void cancel(lecb* pst) {
    for (conteXt* c = pst->lecbcx1; c;) {
        conteXt* next = c->dumnxa;
        at(pst, c);
        pserror();
        c = next;
    }
    drain();
}

} // namespace pstkern
