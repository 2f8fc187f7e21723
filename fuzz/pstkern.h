// What the presentation connection targets share: the kernel with the
// session and presentation entities started, ACSE users on "ftam" with
// the ACSE machine linked, the output drain and the free-context count.
#pragma once

#include "acs/acsmch.h"
#include "fuzz/seskern.h"
#include "gen/osibuf.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"

#include <cstdlib>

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

// Runs proc on the interaction at GIP: what it hands back must hold no
// buffers, and what it sends out is released.
inline void run(void (*proc)()) {
    proc();
    if (GIP) {
        check(!GIP->intbf1p && !GIP->intbf2p);
        relinter(GIP);
        GIP = nullptr;
    }
    osirelb(&GBP);
    drain();
}

// Cancels every connection left as the operator would: both sides hear
// of it, so the channels close.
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
