// Kernel start-up and context release of the user processes' build.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

void osiinit(void* p) {
    (void)p;
    if (LPDUP || !GCB.memp) {
        refused();
        return;
    }
    if (GCB.memf) {
        GCB.gshort = NotifyShortage;
        if (plpbcb() < 0) osiexit(FEMAGIC);
        if (plpfcb() < 0 || plpmd() < 0 || plpde() < 0) osiexit(FEMAGIC);
    } else {
        GCB.gshort = dumNShortage;
    }

    int first = GCB.poolina;
    if (plcint(first, ICPOOLED, &GCB.poolinf) < 0) osiexit(FEINIT);
    GCB.poolina = int16_t(GCB.poolina / 2);

    GTIME = 0;

    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (e->lecbchn && !mkchannels(e)) osiexit(FEINIT);
        if (e->lecbdecz > pdusize) pdusize = e->lecbdecz;
        if (e->lecbcxn && !mkcontexts(e)) osiexit(FEINIT);
    }
    osichksap();

    if (osipdufit() < 0) osiexit(FEINIT);

    osistarted(first);
}

void osirxcb(conteXt* cx) {
    lecb* e = GLP;
    cxunlink(e, cx);
    tstfin(e);
}
