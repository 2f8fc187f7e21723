// Fragments and kernel data elements: their pools, chains over whole data
// elements, reference-counted release with the hand-off of foreign memory
// by kind, duplicates and splits that share the area.
#include "gen/osibufp.h"

#include <cstdint>
#include <cstring>

namespace {

// The growth rule of a chain: grow the pool until it holds c blocks.
bool chaingrow(const int32_t& nb, int32_t c, uint8_t flag, int (*grow)()) {
    if (nb - c > GCBM.lowdethresh) return true;
    // A refill told of the shortage may clear the flag at once when the pool
    // is above its target yet short of this chain: after one failed growth
    // the next failure is final, however the flag stands.
    bool failed = false;
    do {
        if ((GCBM.warning & flag) == 0 && !failed) {
            if (grow() < 0) {
                failed = true;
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

fcb* plcfcb(int32_t count, void* block, uint16_t tag) {
    fcb* f = static_cast<fcb*>(block);
    for (int32_t i = 0; i < count; ++i) {
        f[i].magic = FCBFREE;
        f[i].bufdctrl = tag;
        f[i].bufdnxt = i + 1 < count ? &f[i + 1] : nullptr;
    }
    return &f[count - 1];
}

md* plcde(int32_t count, void* block, void* areas, uint16_t tag) {
    md* m = static_cast<md*>(block);
    unsigned char* a = static_cast<unsigned char*>(areas);
    for (int32_t i = 0; i < count; ++i) {
        m[i].magic = MDFREE;
        m[i].bufmnxt = i + 1 < count ? &m[i + 1] : nullptr;
        m[i].bufmptr = a + size_t(i) * size_t(destride());
        m[i].bufmown = 0;
        m[i].bufmid = 0;
        m[i].bufmctrl = tag;
    }
    return &m[count - 1];
}

fcb* ofgetchainfrag(int32_t n, int front, fcb** last) {
    int32_t size = GCBM.sizede;
    if (n <= 0 || size <= 0) return nullptr;
    // The whole data elements of a chain must not span more than a length
    // can count.
    int64_t whole = (int64_t(n) + size - 1) / size * size;
    if (whole > INT32_MAX) return nullptr;
    int32_t c = int32_t(whole / size);
    int32_t s = int32_t(whole - n);
    if (GCBM.warning != 0 && bufalpr()) return nullptr;
    if (!chaingrow(GCBM.nbde, c, WFCB, fcbgrow)) return nullptr;
    if (!chaingrow(GCBM.nbdde, c, WDE, degrow)) return nullptr;

    fcb* first = nullptr;
    fcb* l = nullptr;
    for (int32_t i = 0; i < c; ++i) {
        fcb* f = fcbtake();
        md* e = detake();
        if (l)
            l->bufdnxt = f;
        else
            first = f;
        f->magic |= MAGICUSED;
        e->magic |= MAGICUSED;
        if (f->magic != FCBMAGIC || e->magic != MDMAGIC) osiexit(FEMAGIC);
        f->bufdmptr = e;
        f->bufddptr = e->bufmptr;
        f->bufdrlg = size;
        f->bufdulg = size;
        f->bufdoff = 0;
        e->bufmown = 1;
        e->bufmnxt = nullptr;
        l = f;
    }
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
                deput(m);
            } else if (m->bufmid == MDKHEAP) {
                osibufrel(m->bufmptr);
                mdput(m);
            } else if (m->bufmid >= 1 && m->bufmid <= 5 && GCB.gosired) {
                GCB.gosired(m);
                mdput(m);
            } else {
                m->bufmnxt = GCBM.firstdu;
                GCBM.firstdu = m;
            }
        }
        f->bufdmptr = nullptr;
        last = f;
        ++c;
    }
    fcbputchain(first, last, c);
}

fcb* getfrag() {
    if (!bufgrow(GCBM.nbde, GCBM.lowdethresh, WFCB, fcbgrow, FEDEALLOC, FEDEALLOC)) return nullptr;
    if (!GCBM.firstde) osiexit(FEDEALLOC);
    fcb* f = fcbtake();
    f->magic |= MAGICUSED;
    if (f->magic != FCBMAGIC) osiexit(FEMAGIC);
    f->bufdnxt = nullptr;
    return f;
}

fcb* ofdupfrag(fcb* f) {
    fcb* d = getfrag();
    if (!d) return nullptr;
    // The duplicate stays in the segment it was taken from.
    uint16_t tag = d->bufdctrl;
    *d = *f;
    d->bufdctrl = tag;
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
        {WFCB, &GCBM.nbde, fcbgrow},
        {WDE, &GCBM.nbdde, degrow},
        {WMD, &GCBM.nbme, mdgrow},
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
