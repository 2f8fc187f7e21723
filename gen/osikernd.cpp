// Kernel start-up and context release of the stack daemon's build: the
// start-up tells the operator whether the process started, makes the
// primary buffer pools with halved quanta for the supplementary ones, and
// gives entities and contexts their counter blocks.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

#include <cstdio>
#include <cstring>

int* osiverbose = nullptr;

namespace {

[[noreturn]] void notstarted(int code) {
    std::printf("Process xstackd not started\n");
    std::fflush(stdout);
    osiexit(code);
}

cnthdr* cntat(uint8_t* base, size_t size, int i) {
    return reinterpret_cast<cnthdr*>(base + size * size_t(i));
}

void cntinit(cnthdr* c, int n16, int n32) {
    c->link = 0;
    c->n16 = uint8_t(n16);
    c->n32 = uint8_t(n32);
    c->unused = 0;
    c->off16 = uint32_t(sizeof(cnthdr) + 4 * size_t(n32));
}

cnthdr* cntnext(cnthdr* c) {
    if (!c->link) return nullptr;
    return reinterpret_cast<cnthdr*>(reinterpret_cast<uint8_t*>(c) + c->link);
}

void cntlink(cnthdr* c, cnthdr* next) {
    c->link = next ? int32_t(reinterpret_cast<uint8_t*>(next) - reinterpret_cast<uint8_t*>(c)) : 0;
}

// The entity's own counter block and its pool of context counter blocks;
// memory that cannot be had leaves them absent.
void mkcounters(lecb* e) {
    e->lecbcntr = nullptr;
    e->lecbcfree = nullptr;
    if (e->lecbn16 || e->lecbn32) {
        if (auto* c = static_cast<cnthdr*>(osikalloc(cntsize(e->lecbn16, e->lecbn32)))) {
            cntinit(c, e->lecbn16, e->lecbn32);
            e->lecbcntr = c;
        }
    }
    if (!e->lecbncb || !(e->lecbcn16 || e->lecbcn32)) return;
    size_t size = cntsize(e->lecbcn16, e->lecbcn32);
    auto* base = static_cast<uint8_t*>(osikalloc(size * e->lecbncb));
    if (!base) return;
    for (int i = 0; i < e->lecbncb; ++i) {
        cnthdr* c = cntat(base, size, i);
        cntinit(c, e->lecbcn16, e->lecbcn32);
        cntlink(c, i + 1 < e->lecbncb ? cntat(base, size, i + 1) : nullptr);
    }
    e->lecbcfree = cntat(base, size, 0);
}

} // namespace

void osiinit(void* p) {
    (void)p;
    if (LPDUP || !GCB.memp) {
        refused();
        return;
    }
    sapdreset();
    if (GCB.memf) {
        GCB.gshort = NotifyShortage;
        if (plpbcb() < 0) notstarted(FEMAGIC);
        GCBM.alce /= 2;
        if (ofinit() < 0) notstarted(FEMAGIC);
    } else {
        GCB.gshort = dumNShortage;
    }

    int first = GCB.poolina;
    if (plcint(first, ICPOOLED, &GCB.poolinf) < 0) notstarted(FEINIT);
    GCB.poolina = int16_t(GCB.poolina / 2);

    GTIME = 0;

    // Context blocks keep the 8-octet stride of the user build: the daemon's
    // sizes are 4-octet multiples, which would misalign pointers in them.
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (e->lecbchn && !mkchannels(e)) notstarted(FEINIT);
        if (e->lecbdecz > pdusize) pdusize = e->lecbdecz;
        if (e->lecbcxn && !mkcontexts(e)) notstarted(FEINIT);
        mkcounters(e);
    }
    osichksap();

    if (osipdufit() < 0) notstarted(FEINIT);

    osistarted(first);

    std::printf("Process xstackd started\n");
    std::fflush(stdout);
    if (osiverbose) *osiverbose = 0;
}

void osirxcb(conteXt* cx) {
    lecb* e = GLP;
    cxunlink(e, cx);
    osirxxcb(cx);
    tstfin(e);
}

void osigxxcb(conteXt* cx) {
    lecb* e = GLP;
    cnthdr* c = e->lecbcfree;
    if (!c) return;
    e->lecbcfree = cntnext(c);
    c->link = 0;
    std::memset(reinterpret_cast<uint8_t*>(c) + sizeof(cnthdr), 0,
                cntsize(c->n16, c->n32) - sizeof(cnthdr));
    cx->dumcntr = c;
}

void osirxxcb(conteXt* cx) {
    cnthdr* c = cx->dumcntr;
    cx->dumcntr = nullptr;
    lecb* e = GLP;
    if (!c || !e->lecbncb) return;
    cntlink(c, e->lecbcfree);
    e->lecbcfree = c;
}
