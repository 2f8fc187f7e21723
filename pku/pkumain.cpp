/*
 * Runs the daemon's turns in an endless loop: after each turn of the core come the traces and the
 * return of foreign memory, and a negative turn result leads to pkt_stop.
 */
#include "gen/osiker.h"
#include "gen/osirep.h"
#include "pku/pkumbx.h"
#include "pku/pkustart.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The daemon trace byte: the first flag octet of the high entity.
int tracebyte() {
    lecb* h = GCB.clecbih;
    // The first octet of dumflag is a count, so an empty one gives 0.
    if (!h || !h->lecbcdp || !h->lecbcdp->dumflag || h->lecbcdp->dumflag[0] < 1) return 0;
    return h->lecbcdp->dumflag[1];
}

void turntext() {
    time_t now = time(nullptr);
    char date[32] = "";
    if (ctime_r(&now, date)) date[strcspn(date, "\n")] = '\0';
    char t[80];
    snprintf(t, sizeof t, "%s - current turn: %d", date, *pku_core.turn);
    mcputs(t);
}

} // namespace

void pkt_run() {
    pktartv(3, pkt_relprp, nullptr);
    for (;;) {
        pkt_sigact();
        if (pku_core.main() < 0) pkt_stop(0);
        if (tracebyte() & 0x02) turntext();
        pku_core.trcturn(*pku_core.turn);
        pkt_sigact();
        pkt_mem();
    }
}
