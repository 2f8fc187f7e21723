// Memory descriptors over foreign memory: memory that is not the kernel's
// travels through the layers wrapped as a buffer and goes back to its owner
// when the last fragment naming it is released.
#include "gen/osibufp.h"

#include <cstring>

md* plcmd(int32_t count, void* block, uint16_t tag) {
    md* m = static_cast<md*>(block);
    for (int32_t i = 0; i < count; ++i) {
        m[i].magic = MDFREE;
        m[i].bufmctrl = tag;
        m[i].bufmnxt = i + 1 < count ? &m[i + 1] : nullptr;
    }
    return &m[count - 1];
}

fcb* ofcrefrag(void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind) {
    if (!bufgrow(GCBM.nbme, GCBM.lowdethresh, WMD, mdgrow, FEMAGIC, FEMAGIC)) return nullptr;
    fcb* f = getfrag();
    if (!f) return nullptr;
    if (!GCBM.firstme) osiexit(FEMAGIC);
    md* m = mdtake();
    m->magic |= MAGICUSED;
    if (m->magic != MDMAGIC) osiexit(FEMAGIC);
    m->bufmnxt = nullptr;
    m->bufmptr = static_cast<unsigned char*>(addr);
    m->bufmown = 1;
    m->bufmid = kind;
    f->bufddptr = static_cast<unsigned char*>(addr);
    f->bufdulg = ulg;
    f->bufdrlg = rlg;
    f->bufdoff = off;
    f->bufdmptr = m;
    f->bufdnxt = nullptr;
    return f;
}

md* osibcre(bcb** slot, void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind) {
    *slot = nullptr;
    bcb* b = bfgetbcb();
    if (!b) return nullptr;
    fcb* f = ofcrefrag(addr, ulg, rlg, off, kind);
    if (!f) {
        bcbback(b);
        return nullptr;
    }
    bcbuse(b, f, f, ulg);
    ++AUDST.frggot;
    *slot = b;
    return f->bufdmptr;
}

md* osiexpb(bcb** slot, void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind) {
    bcb* b = *slot;
    if (!b) return osibcre(slot, addr, ulg, rlg, off, kind);
    bcbcheck(b);
    fcb* f = ofcrefrag(addr, ulg, rlg, off, kind);
    if (!f) return nullptr;
    b->buflast->bufdnxt = f;
    b->buflast = f;
    b->bufulg += ulg;
    ++AUDST.frggot;
    return f->bufdmptr;
}

int osibcpy(bcb** slot, const void* src, int32_t n) {
    *slot = nullptr;
    if (n <= 0) return -1;
    void* area = osibufmem(size_t(n));
    if (!area) return -1;
    if (!osibcre(slot, area, n, n, 0, MDKHEAP)) {
        osibufrel(area);
        return -1;
    }
    std::memcpy(area, src, size_t(n));
    return 0;
}

void osirtvb(void** mem, int32_t* kind) {
    md* m = GCBM.firstdu;
    if (!m) {
        *mem = nullptr;
        return;
    }
    mdcheck(m);
    GCBM.firstdu = m->bufmnxt;
    *mem = m->bufmptr;
    *kind = m->bufmid;
    mdput(m);
}
