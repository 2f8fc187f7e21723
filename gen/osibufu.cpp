// The free lists of the user processes' pools: one segment per pool, grown
// by quanta that live as long as the process; blocks are taken from and
// given back to the front.
#include "gen/osibufp.h"

#include <cstring>

bcb* bcbtake() {
    bcb* b = GCBM.firstce;
    GCBM.firstce = b->bufnxt;
    --GCBM.nbce;
    return b;
}

fcb* fcbtake() {
    fcb* f = GCBM.firstde;
    GCBM.firstde = f->bufdnxt;
    --GCBM.nbde;
    return f;
}

md* mdtake() {
    md* m = GCBM.firstme;
    GCBM.firstme = m->bufmnxt;
    --GCBM.nbme;
    return m;
}

md* detake() {
    md* m = GCBM.firstdde;
    GCBM.firstdde = m->bufmnxt;
    --GCBM.nbdde;
    return m;
}

void bcbback(bcb* b) {
    b->magic &= ~MAGICUSED;
    b->bufnxt = GCBM.firstce;
    GCBM.firstce = b;
    ++GCBM.nbce;
}

void fcbput(fcb* f) {
    f->magic &= ~MAGICUSED;
    f->bufdnxt = GCBM.firstde;
    GCBM.firstde = f;
    ++GCBM.nbde;
}

void fcbputchain(fcb* first, fcb* last, int32_t count) {
    for (fcb* f = first; f; f = f->bufdnxt)
        f->magic &= ~MAGICUSED;
    last->bufdnxt = GCBM.firstde;
    GCBM.firstde = first;
    GCBM.nbde += count;
}

void mdput(md* m) {
    m->magic &= ~MAGICUSED;
    m->bufmnxt = GCBM.firstme;
    GCBM.firstme = m;
    ++GCBM.nbme;
}

void deput(md* m) {
    m->magic &= ~MAGICUSED;
    m->bufmnxt = GCBM.firstdde;
    GCBM.firstdde = m;
    ++GCBM.nbdde;
}

int plpbcb() {
    int32_t n = GCBM.alce;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(bcb) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(bcb) * size_t(n));
    bcb* last = plcbcb(n, block, OWNPRIM);
    last->bufnxt = GCBM.firstce;
    GCBM.firstce = static_cast<bcb*>(block);
    GCBM.totce += n;
    GCBM.nbce += n;
    return 0;
}

int plpfcb() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(fcb) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(fcb) * size_t(n));
    fcb* last = plcfcb(n, block, OWNPRIM);
    last->bufdnxt = GCBM.firstde;
    GCBM.firstde = static_cast<fcb*>(block);
    GCBM.totde += n;
    GCBM.nbde += n;
    return 0;
}

int plpde() {
    int32_t n = GCBM.alde;
    if (n <= 0 || GCBM.sizede <= 0) return -1;
    void* block = osibufmem(sizeof(md) * size_t(n));
    if (!block) return -1;
    void* areas = osibufmem(size_t(destride()) * size_t(n));
    if (!areas) {
        osibufrel(block);
        return -1;
    }
    md* last = plcde(n, block, areas, OWNPRIM);
    last->bufmnxt = GCBM.firstdde;
    GCBM.firstdde = static_cast<md*>(block);
    GCBM.totdde += n;
    GCBM.nbdde += n;
    return 0;
}

int plpmd() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(md) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(md) * size_t(n));
    md* last = plcmd(n, block, OWNPRIM);
    last->bufmnxt = GCBM.firstme;
    GCBM.firstme = static_cast<md*>(block);
    GCBM.totme += n;
    GCBM.nbme += n;
    return 0;
}

int ofinit() {
    if (plpfcb() < 0) return -1;
    if (plpmd() < 0) return -1;
    if (plpde() < 0) return -1;
    return 0;
}

int bcbgrow() {
    return plpbcb();
}
int fcbgrow() {
    return plpfcb();
}
int mdgrow() {
    return plpmd();
}
int degrow() {
    return plpde();
}
