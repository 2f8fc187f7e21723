// The presentation entity's start, codec exit, purge and small helpers.
#include "pst/pstent.h"

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "pst/pstsyn.h"

#include <cstring>

psrecs psrecpool;
const std::uint8_t* psoptions;

namespace {

// Start: the record pool gets its owner and a first record, the start is
// reported, and the syntax name table is filled from tpsoid.
int start() {
    if (psrecpool.owner) return 0;
    psrecpool.owner = GLP;
    psrecpool.pool.size = PS_RECSIZE;
    if (void* r = ngetprp(&psrecpool.pool, 1)) {
        *static_cast<void**>(r) = psrecpool.pool.free;
        psrecpool.pool.free = r;
    }
    if (GLP) {
        osibhdr(GLP->lecbname, GLP->lecblid, 197, 2);
        osibflush(0);
    }
    pssynini();
    return 0;
}

// Exit 11: a decoded integer above 254 is refused.
int exit11(void* arg) {
    auto* r = static_cast<asnreq*>(arg);
    std::int32_t v = 0;
    std::memcpy(&v, r->ref, sizeof v);
    if (v > 254) r->op = 1;
    return 0;
}

} // namespace

int psspec(int event, void* arg) {
    if (event == SPINIT) return start();
    if (event == PS_EXIT11) return exit11(arg);
    return event;
}

void pspurge() {
    if (GCCP == static_cast<void*>(GDCP) || !GCCP) return;
    auto* cx = static_cast<pscx*>(GCCP);
    for (bcb** c :
         {&cx->keptdef, &cx->keptadd, &cx->keptdel, &cx->alterud, &cx->tdchain, &cx->rose})
        osirelb(c);
    while (void* r = cx->declist) {
        cx->declist = *static_cast<void**>(r);
        *static_cast<void**>(r) = psrecpool.pool.free;
        psrecpool.pool.free = r;
    }
    osirxcb(&cx->hdr);
}

std::int32_t complen(const bcb* chain) {
    std::int32_t n = 0;
    for (const bcb* b = chain; b; b = b->bufnxt)
        n += b->bufulg;
    return n;
}

std::uint8_t psswab(std::uint8_t in, std::uint8_t* out) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (in & (1u << i)) r = std::uint8_t(r | (0x80u >> i));
    *out = r;
    return in;
}
