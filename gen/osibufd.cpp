// The stack daemon's pools: each of the four has a primary segment made
// once at start and supplementary segments grown in smaller quanta under
// load. Every block carries its owner tag; primary blocks are taken first
// and go back to the front, supplementary ones go back behind the primary
// ones, so that once the load falls the supplementary segments empty out and
// their memory goes back to the system in whole chunks.
#include "gen/osibufp.h"

#include <cstring>
#include <initializer_list>

namespace {

// A supplementary quantum: a link word, then the blocks.
struct chunk {
    chunk* next;
    alignas(8) unsigned char blocks[1]; // the pools' memory is 8-aligned
};
constexpr size_t CHUNKHEAD = offsetof(chunk, blocks);

// Chunk lists: control blocks, fragments, descriptors, data element
// descriptors, data element areas.
enum { CKCE, CKDE, CKME, CKDDE, CKAREA, NCHUNK };
chunk* chunks[NCHUNK];

// The bookkeeping of one pool in GCBM.
template <class T> struct pool {
    T*& head;
    T*& last;  // last free primary block
    T*& shead; // first free supplementary block
    int32_t& nbsu;
    int32_t& tot;
    int32_t& nb;
    T* T::*link;
    uint16_t T::*tag;
    int16_t bit;
};

pool<bcb> pce() {
    return {GCBM.firstce, GCBM.lastce,  GCBM.firstsce, GCBM.nbsuce, GCBM.totce,
            GCBM.nbce,    &bcb::bufnxt, &bcb::bufctrl, ALSCE};
}
pool<fcb> pde() {
    return {GCBM.firstde, GCBM.lastde,   GCBM.firstsde,  GCBM.nbsude, GCBM.totde,
            GCBM.nbde,    &fcb::bufdnxt, &fcb::bufdctrl, ALSDE};
}
pool<md> pme() {
    return {GCBM.firstme, GCBM.lastme,  GCBM.firstsme, GCBM.nbsume, GCBM.totme,
            GCBM.nbme,    &md::bufmnxt, &md::bufmctrl, ALSME};
}
pool<md> pdde() {
    return {GCBM.firstdde, GCBM.lastdde, GCBM.firstsdde, GCBM.nbsudde, GCBM.totdde,
            GCBM.nbdde,    &md::bufmnxt, &md::bufmctrl,  ALSDDE};
}

template <class T> T* take(pool<T> p) {
    T* b = p.head;
    if (b == p.last) {
        p.last = nullptr;
    } else if (b->*p.tag == OWNSUPP) {
        ++p.nbsu;
        p.shead = b->*p.link;
    }
    p.head = b->*p.link;
    --p.nb;
    return b;
}

template <class T> void put(pool<T> p, T* b) {
    b->magic &= ~MAGICUSED;
    if (b->*p.tag == OWNSUPP) {
        --p.nbsu;
        b->*p.link = p.shead;
        p.shead = b;
        if (p.last)
            p.last->*p.link = b;
        else
            p.head = b;
    } else {
        b->*p.link = p.head;
        p.head = b;
        if (!p.last) p.last = b;
    }
    ++p.nb;
}

// A primary chain first..lastb goes in front of the free list.
template <class T> void addprimary(pool<T> p, T* first, T* lastb, int32_t n) {
    lastb->*p.link = p.head;
    p.head = first;
    if (!p.last) p.last = lastb;
    p.nb += n;
}

// A supplementary chain first..lastb goes in front of the supplementary
// segment, behind the free primary blocks.
template <class T> void addsupp(pool<T> p, T* first, T* lastb, int32_t n) {
    GCBM.allctrl = int16_t(GCBM.allctrl | p.bit);
    lastb->*p.link = p.shead;
    p.shead = first;
    p.tot += n;
    p.nb += n;
    if (p.last)
        p.last->*p.link = first;
    else
        p.head = first;
}

void* newchunk(int list, size_t n) {
    auto* c = static_cast<chunk*>(osibufmem(CHUNKHEAD + n));
    if (!c) return nullptr;
    c->next = chunks[list];
    chunks[list] = c;
    std::memset(c->blocks, 0, n);
    return c->blocks;
}

void dropchunks(int list) {
    while (chunks[list]) {
        chunk* c = chunks[list];
        chunks[list] = c->next;
        osibufrel(c);
    }
}

// Gives a pool's supplementary memory back when none of it is in use and
// at least a quantum of primary blocks is free besides.
template <class T> bool clean(pool<T> p, int32_t quantum, std::initializer_list<int> lists) {
    if (!(GCBM.allctrl & p.bit) || p.nbsu != 0 || p.nb < p.tot + quantum) return false;
    for (int l : lists)
        dropchunks(l);
    GCBM.allctrl = int16_t(GCBM.allctrl & ~p.bit);
    p.shead = nullptr;
    if (p.last)
        p.last->*p.link = nullptr;
    else
        p.head = nullptr;
    p.nb -= p.tot;
    p.tot = 0;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Free lists

bcb* bcbtake() {
    return take(pce());
}
fcb* fcbtake() {
    return take(pde());
}
md* mdtake() {
    return take(pme());
}
md* detake() {
    return take(pdde());
}

void bcbback(bcb* b) {
    put(pce(), b);
}
void fcbput(fcb* f) {
    put(pde(), f);
}
void mdput(md* m) {
    put(pme(), m);
}
void deput(md* m) {
    put(pdde(), m);
}

void fcbputchain(fcb* first, fcb* last, int32_t count) {
    if (GCBM.allctrl & ALSDE) {
        for (fcb* f = first; f;) {
            fcb* n = f->bufdnxt;
            fcbput(f);
            f = n;
        }
        return;
    }
    // Without a supplementary segment every fragment is primary: the whole
    // chain goes in front at once.
    for (fcb* f = first; f; f = f->bufdnxt)
        f->magic &= ~MAGICUSED;
    addprimary(pde(), first, last, count);
}

// ---------------------------------------------------------------------------
// Primary segments, made once at start

// The primary segments are made at start, before any supplementary one.
int plpbcb() {
    chunks[CKCE] = nullptr;
    int32_t n = GCBM.alce;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(bcb) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(bcb) * size_t(n));
    bcb* last = plcbcb(n, block, OWNPRIM);
    addprimary(pce(), static_cast<bcb*>(block), last, n);
    return 0;
}

int plpfcb() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(fcb) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(fcb) * size_t(n));
    fcb* last = plcfcb(n, block, OWNPRIM);
    addprimary(pde(), static_cast<fcb*>(block), last, n);
    return 0;
}

int plpmd() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = osibufmem(sizeof(md) * size_t(n));
    if (!block) return -1;
    std::memset(block, 0, sizeof(md) * size_t(n));
    md* last = plcmd(n, block, OWNPRIM);
    addprimary(pme(), static_cast<md*>(block), last, n);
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
    std::memset(block, 0, sizeof(md) * size_t(n));
    md* last = plcde(n, block, areas, OWNPRIM);
    addprimary(pdde(), static_cast<md*>(block), last, n);
    return 0;
}

int ofinit() {
    for (int l : {CKDE, CKME, CKDDE, CKAREA})
        chunks[l] = nullptr;
    if (plpfcb() < 0 || plpmd() < 0 || plpde() < 0) return -1;
    GCBM.alde /= 2;
    return 0;
}

// ---------------------------------------------------------------------------
// Supplementary segments

int plsbcb() {
    int32_t n = GCBM.alce;
    if (n <= 0) return -1;
    void* block = newchunk(CKCE, sizeof(bcb) * size_t(n));
    if (!block) return -1;
    bcb* last = plcbcb(n, block, OWNSUPP);
    addsupp(pce(), static_cast<bcb*>(block), last, n);
    return 0;
}

int plsfcb() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = newchunk(CKDE, sizeof(fcb) * size_t(n));
    if (!block) return -1;
    fcb* last = plcfcb(n, block, OWNSUPP);
    addsupp(pde(), static_cast<fcb*>(block), last, n);
    return 0;
}

int plsmd() {
    int32_t n = GCBM.alde;
    if (n <= 0) return -1;
    void* block = newchunk(CKME, sizeof(md) * size_t(n));
    if (!block) return -1;
    md* last = plcmd(n, block, OWNSUPP);
    addsupp(pme(), static_cast<md*>(block), last, n);
    return 0;
}

int plsde() {
    int32_t n = GCBM.alde;
    if (n <= 0 || GCBM.sizede <= 0) return -1;
    void* block = newchunk(CKDDE, sizeof(md) * size_t(n));
    if (!block) return -1;
    // Areas are 8-aligned so that entities may lay out pointers in them.
    void* areas = newchunk(CKAREA, size_t(destride()) * size_t(n));
    if (!areas) {
        chunk* c = chunks[CKDDE];
        chunks[CKDDE] = c->next;
        osibufrel(c);
        return -1;
    }
    md* last = plcde(n, block, areas, OWNSUPP);
    addsupp(pdde(), static_cast<md*>(block), last, n);
    return 0;
}

int bcbgrow() {
    return plsbcb();
}
int fcbgrow() {
    return plsfcb();
}
int mdgrow() {
    return plsmd();
}
int degrow() {
    return plsde();
}

// ---------------------------------------------------------------------------
// Giving idle memory back

void plclean() {
    clean(pce(), GCBM.alce, {CKCE});
}

void plsrmd() {
    clean(pme(), GCBM.alde, {CKME});
}

void ofpclean() {
    clean(pde(), GCBM.alde, {CKDE});
    plsrmd();
    clean(pdde(), GCBM.alde, {CKDDE, CKAREA});
}
