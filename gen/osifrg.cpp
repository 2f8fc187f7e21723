// Fragments and kernel data elements: their pools, chains over whole data
// elements, reference-counted release with the hand-off of foreign memory
// by kind, duplicates and splits that share the area.
#include "gen/osibufp.h"

#include <cstring>

namespace {

int32_t destride() {
    return (GCBM.sizede + 7) & ~7;
}

// The growth rule of a chain: grow the pool until it holds c blocks.
bool chaingrow(const int32_t& nb, int32_t c, uint8_t flag, int (*grow)()) {
    if (nb - c > GCBM.lowdethresh) return true;
    do {
        if ((GCBM.warning & flag) == 0) {
            if (grow() < 0) {
                bufshort(flag);
                if (bufalpr()) return false;
            }
        } else if (nb < c && grow() < 0) {
            osiexit(FEDEALLOC);
        }
    } while (nb < c);
    return true;
}

} // namespace

fcb* plcfcb(int32_t count, void* block) {
    fcb* f = static_cast<fcb*>(block);
    for (int32_t i = 0; i < count; ++i) {
        f[i].magic = FCBFREE;
        f[i].bufdnxt = i + 1 < count ? &f[i + 1] : nullptr;
    }
    return &f[count - 1];
}

md* plcde(int32_t count, void* block, void* areas) {
    md* m = static_cast<md*>(block);
    unsigned char* a = static_cast<unsigned char*>(areas);
    for (int32_t i = 0; i < count; ++i) {
        m[i].magic = MDFREE;
        m[i].bufmnxt = i + 1 < count ? &m[i + 1] : nullptr;
        m[i].bufmptr = a + size_t(i) * size_t(destride());
        m[i].bufmown = 0;
        m[i].bufmid = 0;
    }
    return &m[count - 1];
}

int plpfcb() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(fcb) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(fcb) * size_t(n));
    fcb* last = plcfcb(n, block);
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
    md* last = plcde(n, block, areas);
    last->bufmnxt = GCBM.firstdde;
    GCBM.firstdde = static_cast<md*>(block);
    GCBM.totdde += n;
    GCBM.nbdde += n;
    return 0;
}

int ofinit() {
    if (plpfcb() < 0) return -1;
    if (plpmd() < 0) return -1;
    if (plpde() < 0) return -1;
    return 0;
}

fcb* ofgetchainfrag(int32_t n, int front, fcb** last) {
    int32_t size = GCBM.sizede;
    if (n <= 0 || size <= 0) return nullptr;
    int32_t c = (n + size - 1) / size;
    int32_t s = c * size - n;
    if (GCBM.warning != 0 && bufalpr()) return nullptr;
    if (!chaingrow(GCBM.nbde, c, WFCB, plpfcb)) return nullptr;
    if (!chaingrow(GCBM.nbdde, c, WDE, plpde)) return nullptr;

    fcb* first = GCBM.firstde;
    fcb* f = first;
    fcb* l = nullptr;
    md* e = GCBM.firstdde;
    for (int32_t i = 0; i < c; ++i) {
        f->magic |= MAGICUSED;
        e->magic |= MAGICUSED;
        if (f->magic != FCBMAGIC || e->magic != MDMAGIC) osiexit(FEMAGIC);
        f->bufdmptr = e;
        f->bufddptr = e->bufmptr;
        f->bufdrlg = size;
        f->bufdulg = size;
        f->bufdoff = 0;
        e->bufmown = 1;
        l = f;
        f = f->bufdnxt;
        md* en = e->bufmnxt;
        e->bufmnxt = nullptr;
        e = en;
    }
    GCBM.firstde = f;
    GCBM.firstdde = e;
    GCBM.nbde -= c;
    GCBM.nbdde -= c;
    if (front) {
        first->bufdoff = s;
        first->bufdulg = size - s;
    } else {
        l->bufdulg = size - s;
    }
    l->bufdnxt = nullptr;
    *last = l;
    return first;
}

void ofrelchainfrag(fcb* first) {
    if (!first) return;
    fcb* last = nullptr;
    int32_t c = 0;
    for (fcb* f = first; f; f = f->bufdnxt) {
        fcbcheck(f);
        md* m = f->bufdmptr;
        mdcheck(m);
        if (--m->bufmown == 0) {
            if (m->bufmid == 0) {
                m->magic &= ~MAGICUSED;
                m->bufmnxt = GCBM.firstdde;
                GCBM.firstdde = m;
                ++GCBM.nbdde;
            } else if (m->bufmid >= 1 && m->bufmid <= 5 && GCB.gosired) {
                GCB.gosired(m);
                m->magic &= ~MAGICUSED;
                m->bufmnxt = GCBM.firstme;
                GCBM.firstme = m;
                ++GCBM.nbme;
            } else {
                m->bufmnxt = GCBM.firstdu;
                GCBM.firstdu = m;
            }
        }
        f->magic &= ~MAGICUSED;
        f->bufdmptr = nullptr;
        last = f;
        ++c;
    }
    last->bufdnxt = GCBM.firstde;
    GCBM.firstde = first;
    GCBM.nbde += c;
}

fcb* getfrag() {
    if (!bufgrow(GCBM.nbde, GCBM.lowdethresh, WFCB, plpfcb, FEDEALLOC, FEDEALLOC)) return nullptr;
    fcb* f = GCBM.firstde;
    if (!f) osiexit(FEDEALLOC);
    GCBM.firstde = f->bufdnxt;
    --GCBM.nbde;
    f->magic |= MAGICUSED;
    if (f->magic != FCBMAGIC) osiexit(FEMAGIC);
    f->bufdnxt = nullptr;
    return f;
}

fcb* ofdupfrag(fcb* f) {
    fcb* d = getfrag();
    if (!d) return nullptr;
    *d = *f;
    ++f->bufdmptr->bufmown;
    return d;
}

fcb* ofsplfrag(fcb* f, int32_t a) {
    fcb* g = getfrag();
    if (!g) return nullptr;
    ++f->bufdmptr->bufmown;
    int32_t o = f->bufdoff + a;
    g->bufdmptr = f->bufdmptr;
    g->bufddptr = f->bufddptr + o;
    g->bufdoff = 0;
    g->bufdrlg = f->bufdrlg - o;
    g->bufdulg = f->bufdulg - a;
    f->bufdulg = a;
    f->bufdrlg = o;
    f->bufdnxt = nullptr;
    return g;
}

void of_RefillPools() {
    struct step {
        uint8_t flag;
        int32_t* nb;
        int (*grow)();
    };
    const step steps[] = {
        {WFCB, &GCBM.nbde, plpfcb},
        {WDE, &GCBM.nbdde, plpde},
        {WMD, &GCBM.nbme, plpmd},
    };
    for (const step& s : steps) {
        if ((GCBM.warning & s.flag) == 0) continue;
        while (*s.nb < GCBM.highdethresh)
            if (s.grow() < 0) break;
        if (*s.nb >= GCBM.highdethresh)
            GCBM.warning &= uint8_t(~s.flag);
        else if (GCB.gshort)
            GCB.gshort(s.flag);
    }
}
