// Buffer manager: the control block pool, the shortage flags of all four
// pools, and every operation on buffers. Data moves by reference: only
// osiasmb copies, and only when the appended buffer fits behind the data of
// an area nobody else names.
#include "gen/osibufp.h"

#include <cstdint>
#include <cstring>

gcbm GCBM = {
    .firstde = nullptr,
    .firstce = nullptr,
    .firstme = nullptr,
    .firstdde = nullptr,
    .nbde = 0,
    .nbce = 0,
    .nbme = 0,
    .nbdde = 0,
    .alde = 200,
    .alce = 100,
    .totde = 0,
    .totce = 0,
    .totme = 0,
    .totdde = 0,
    .sizede = 128,
    .firstdu = nullptr,
    .allctrl = 0,
    .warning = 0,
    .lowdethresh = 50,
    .lowcethresh = 25,
    .highdethresh = 100,
    .highcethresh = 50,
    .nbsuce = 0,
    .lastce = nullptr,
    .firstsce = nullptr,
    .nbsude = 0,
    .nbsume = 0,
    .nbsudde = 0,
    .lastde = nullptr,
    .lastme = nullptr,
    .lastdde = nullptr,
    .firstsde = nullptr,
    .firstsme = nullptr,
    .firstsdde = nullptr,
};

bcb*& edbbuff = EDB.edbbuff;
bcb*& edbbufl = EDB.edbbufl;

void* (*osibufmem)(size_t n) = Xgetmem;
void (*osibufrel)(void* p) = Xrelmem;

namespace {

void inuseadd(bcb* b) {
    b->bufedb.bglp = GLP;
    b->bufedb.bnxt = nullptr;
    b->bufedb.bprv = edbbufl;
    if (edbbufl)
        edbbufl->bufedb.bnxt = b;
    else
        edbbuff = b;
    edbbufl = b;
}

void inusedel(bcb* b) {
    if (b->bufedb.bprv)
        b->bufedb.bprv->bufedb.bnxt = b->bufedb.bnxt;
    else if (edbbuff == b)
        edbbuff = b->bufedb.bnxt;
    if (b->bufedb.bnxt)
        b->bufedb.bnxt->bufedb.bprv = b->bufedb.bprv;
    else if (edbbufl == b)
        edbbufl = b->bufedb.bprv;
    b->bufedb.bnxt = b->bufedb.bprv = nullptr;
}

// Room behind and in front of a fragment's data; a shared area has none.
int32_t roomback(const fcb* f) {
    if (f->bufdmptr->bufmown > 1) return 0;
    return f->bufdrlg - f->bufdoff - f->bufdulg;
}
int32_t roomfront(const fcb* f) {
    if (f->bufdmptr->bufmown > 1) return 0;
    return f->bufdoff;
}

int32_t chainlen(const fcb* f, int32_t* count, fcb** last) {
    int32_t n = 0, c = 0;
    const fcb* l = nullptr;
    for (; f; f = f->bufdnxt) {
        n += f->bufdulg;
        ++c;
        l = f;
    }
    if (count) *count = c;
    if (last) *last = const_cast<fcb*>(l);
    return n;
}

// Releases the first buffer of the slot alone; the slot takes its successor.
void relfirst(bcb** slot) {
    bcb* b = *slot;
    *slot = b->bufnxt;
    b->bufnxt = nullptr;
    osirelb(&b);
}

int32_t dataend(const fcb* f) {
    return f->bufdoff + f->bufdulg;
}

} // namespace

void bcbuse(bcb* b, fcb* first, fcb* last, int32_t len) {
    b->bufnxt = nullptr;
    b->bufulg = len;
    b->buffirst = first;
    b->buflast = last;
    b->bufcur = first;
    b->bufclg = first ? first->bufdoff : 0;
    b->bufpri1 = 0;
    b->bufpri2 = 0;
    // A recycled block must not carry its last user's mark into a new buffer.
    b->bufprp = nullptr;
    inuseadd(b);
    ++AUDST.bufgot;
}

bcb* plcbcb(int32_t count, void* block, uint16_t tag) {
    bcb* b = static_cast<bcb*>(block);
    for (int32_t i = 0; i < count; ++i) {
        b[i].magic = BCBFREE;
        b[i].bufctrl = tag;
        b[i].bufnxt = i + 1 < count ? &b[i + 1] : nullptr;
    }
    return &b[count - 1];
}

bcb* bfgetbcb() {
    if (!bufgrow(GCBM.nbce, GCBM.lowcethresh, WBCB, bcbgrow, FENOCB, FEBUFCB)) return nullptr;
    if (!GCBM.firstce) osiexit(FENOCB);
    bcb* b = bcbtake();
    b->magic |= MAGICUSED;
    if (b->magic != BCBMAGIC) osiexit(FEMAGIC);
    return b;
}

void bcb_RefillPools() {
    if ((GCBM.warning & WBCB) == 0) return;
    while (GCBM.nbce < GCBM.highcethresh)
        if (bcbgrow() < 0) break;
    if (GCBM.nbce >= GCBM.highcethresh)
        GCBM.warning &= uint8_t(~WBCB);
    else if (GCB.gshort)
        GCB.gshort(WBCB);
}

int RefillPools() {
    bcb_RefillPools();
    of_RefillPools();
    if ((GCBM.warning & ~WREFILLED) != 0) return 0;
    GCBM.warning = WREFILLED;
    return 1;
}

int nosigetb(bcb** slot, int32_t n, int front) {
    *slot = nullptr;
    if (n == 0) return 0;
    if (n < 0) return -1;
    bcb* b = bfgetbcb();
    if (!b) return -1;
    fcb* last = nullptr;
    fcb* f = ofgetchainfrag(n, front, &last);
    if (!f) {
        bcbback(b);
        return -1;
    }
    bcbuse(b, f, last, n);
    AUDST.frggot += uint32_t((int64_t(n) + GCBM.sizede - 1) / GCBM.sizede);
    *slot = b;
    return 0;
}

void osirelb(bcb** slot) {
    bcb* b = *slot;
    *slot = nullptr;
    while (b) {
        bcbcheck(b);
        bcb* next = b->bufnxt;
        if (b->buffirst) ofrelchainfrag(b->buffirst);
        b->buffirst = b->buflast = b->bufcur = nullptr;
        inusedel(b);
        bcbback(b);
        b = next;
    }
}

int osispcb(bcb** slot, int32_t n) {
    if (n == INT32_MIN) return -1;
    int32_t m = n < 0 ? -n : n;
    if (m == 0) return 0;
    bcb* b = *slot;
    if (!b) return nosigetb(slot, m, 1);
    bcbcheck(b);
    if (int64_t(b->bufulg) + m > INT32_MAX) return -1;
    fcb* first = b->buffirst;
    int32_t r = roomfront(first);
    if (m > r) {
        fcb* last = nullptr;
        fcb* chain = ofgetchainfrag(m - r, 1, &last);
        if (!chain) return -1;
        int32_t c = 0;
        chainlen(chain, &c, nullptr);
        last->bufdnxt = first;
        first->bufdoff -= r;
        first->bufdulg += r;
        b->buffirst = chain;
        AUDST.frggot += uint32_t(c);
        if (n < 0) {
            b->bufcur = chain;
            b->bufclg = chain->bufdoff;
        }
    } else {
        first->bufdoff -= m;
        first->bufdulg += m;
        if (n < 0) {
            b->bufcur = first;
            b->bufclg = first->bufdoff;
        }
    }
    b->bufulg += m;
    return 0;
}

int osistlb(bcb** slot, int32_t n) {
    bcb* b = *slot;
    if (n == 0) {
        if (b) relfirst(slot);
        return 0;
    }
    if (n < 0) return -1;
    if (!b) return nosigetb(slot, n, 0);
    bcbcheck(b);
    if (n < b->bufulg) {
        int32_t rest = n;
        fcb* f = b->buffirst;
        bool kept = f == b->bufcur;
        while (rest > f->bufdulg) {
            rest -= f->bufdulg;
            f = f->bufdnxt;
            if (f == b->bufcur) kept = true;
        }
        // The cursor must not name a fragment about to be released.
        bool curgone = !kept;
        f->bufdulg = rest;
        if (f->bufdnxt) ofrelchainfrag(f->bufdnxt);
        f->bufdnxt = nullptr;
        b->buflast = f;
        b->bufulg = n;
        if (curgone || (b->bufcur == f && b->bufclg > dataend(f))) {
            b->bufcur = f;
            b->bufclg = dataend(f);
        }
        return 0;
    }
    int32_t d = n - b->bufulg;
    if (d == 0) return 0;
    fcb* last = b->buflast;
    int32_t r = roomback(last);
    if (d > r) {
        fcb* nl = nullptr;
        fcb* chain = ofgetchainfrag(d - r, 0, &nl);
        if (!chain) return -1;
        int32_t c = 0;
        chainlen(chain, &c, nullptr);
        if (last->bufdmptr->bufmown > 1)
            last->bufdrlg = dataend(last);
        else
            last->bufdulg += r;
        last->bufdnxt = chain;
        b->buflast = nl;
        AUDST.frggot += uint32_t(c);
    } else {
        last->bufdulg += d;
    }
    b->bufulg += d;
    return 0;
}

void osiremb(bcb** slot, int32_t n) {
    bcb* b = *slot;
    if (!b || n <= 0) return;
    bcbcheck(b);
    if (n >= b->bufulg) {
        relfirst(slot);
        return;
    }
    b->bufulg -= n;
    fcb* first = b->buffirst;
    fcb* cutlast = nullptr;
    bool curgone = false;
    while (first->bufdulg <= n) {
        n -= first->bufdulg;
        if (first == b->bufcur) curgone = true;
        cutlast = first;
        first = first->bufdnxt;
    }
    if (cutlast) {
        cutlast->bufdnxt = nullptr;
        ofrelchainfrag(b->buffirst);
        b->buffirst = first;
    }
    first->bufdoff += n;
    first->bufdulg -= n;
    // A cursor left on a released fragment or before the data would read
    // memory that is no longer this buffer's.
    if (curgone || (b->bufcur == first && b->bufclg < first->bufdoff)) {
        b->bufcur = first;
        b->bufclg = first->bufdoff;
    }
}

namespace {

// Appends the single buffer y to x: copied behind x's data when it fits in
// room nobody else names, else its fragments linked behind x's.
void asmone(bcb* x, bcb* y) {
    bcbcheck(y);
    fcbcheck(y->buffirst);
    fcb* last = x->buflast;
    if (y->bufulg <= roomback(last)) {
        unsigned char* p = last->bufddptr + dataend(last);
        for (fcb* f = y->buffirst; f; f = f->bufdnxt) {
            std::memcpy(p, f->bufddptr + f->bufdoff, size_t(f->bufdulg));
            p += f->bufdulg;
        }
        last->bufdulg += y->bufulg;
        x->bufulg += y->bufulg;
        osirelb(&y);
    } else {
        x->bufulg += y->bufulg;
        last->bufdnxt = y->buffirst;
        x->buflast = y->buflast;
        inusedel(y);
        y->buffirst = y->buflast = y->bufcur = nullptr;
        bcbback(y);
    }
}

} // namespace

void osiasmb(bcb** out, bcb** a, bcb** b) {
    bcb* x = *a;
    bcb* y = *b;
    *a = nullptr;
    *b = nullptr;
    if (!x) {
        *out = y;
        return;
    }
    bcbcheck(x);
    fcbcheck(x->buffirst);
    fcbcheck(x->buflast);
    // Every buffer of the appended chain joins x in its order: a successor
    // left behind would be lost to its owner.
    while (y) {
        bcb* next = y->bufnxt;
        y->bufnxt = nullptr;
        asmone(x, y);
        y = next;
    }
    *out = x;
}

int osifrgb(bcb** head, bcb** tail, bcb** src, int32_t n) {
    bcb* s = *src;
    *head = nullptr;
    *tail = nullptr;
    if (!s) return 0;
    if (n <= 0) {
        *tail = s;
        *src = nullptr;
        return 0;
    }
    bcbcheck(s);
    mdcheck(s->buffirst ? s->buffirst->bufdmptr : nullptr);
    if (n >= s->bufulg) {
        *tail = s->bufnxt;
        s->bufnxt = nullptr;
        *head = s;
        *src = nullptr;
        return 0;
    }
    bcb* h = bfgetbcb();
    if (!h) return -1;
    int32_t r = n;
    fcb* f = s->buffirst;
    bool curhead = false; // the cursor lies in a fragment that goes to the head
    // Only the fragments the cut walks are checked: checking the whole chain
    // made every cut off the front of a long chain cost its whole length.
    for (;;) {
        fcbcheck(f);
        if (f == s->bufcur) curhead = true;
        if (r < f->bufdulg) break;
        r -= f->bufdulg;
        if (r == 0) break;
        f = f->bufdnxt;
    }
    fcb* next = f->bufdnxt;
    fcb* tfirst;
    if (r > 0) {
        fcb* g = ofsplfrag(f, r);
        if (!g) {
            f->bufdnxt = next;
            bcbback(h);
            return -1;
        }
        g->bufdnxt = next;
        if (s->buflast == f) s->buflast = g;
        if (s->bufcur == f) {
            s->bufcur = g;
            s->bufclg = g->bufdoff;
            curhead = false;
        }
        ++AUDST.frggot;
        tfirst = g;
    } else {
        f->bufdnxt = nullptr;
        tfirst = next;
    }
    bcbuse(h, s->buffirst, f, n);
    s->bufulg -= n;
    s->buffirst = tfirst;
    if (curhead) {
        // A cursor behind the cut would walk the head's fragments.
        s->bufcur = tfirst;
        s->bufclg = tfirst->bufdoff;
    }
    *head = h;
    *tail = s;
    *src = nullptr;
    return 0;
}

int osigwkb(bcb* b, int32_t n, gwkrtn routine, void* arg) {
    bcbcheck(b);
    fcb* f = b->bufcur;
    fcbcheck(f);
    int32_t a = dataend(f) - b->bufclg;
    if (a < 0) a = 0;
    int32_t p = n < a ? n : a;
    if (p < 0) p = 0;
    if (routine && p > 0) {
        int rc = routine(f->bufddptr + b->bufclg, arg, p);
        if (rc) {
            b->bufclg += p;
            return rc;
        }
    }
    if (n < a) {
        if (n > 0) b->bufclg += n;
        return 0;
    }
    for (;;) {
        fcb* g = f->bufdnxt;
        if (!g) {
            b->bufclg = dataend(f);
            return 0;
        }
        fcbcheck(g);
        n -= p;
        f = g;
        b->bufcur = f;
        b->bufclg = f->bufdoff;
        if (n <= 0) return 0;
        p = n < f->bufdulg ? n : f->bufdulg;
        if (routine && p > 0) {
            int rc = routine(f->bufddptr + f->bufdoff, arg, p);
            if (rc) {
                b->bufclg += p;
                return rc;
            }
        }
        if (n < f->bufdulg) {
            b->bufclg += n;
            return 0;
        }
    }
}

namespace {

int32_t rwb(bcb* b, unsigned char* mem, const unsigned char* from, int32_t n) {
    bcbcheck(b);
    int32_t done = 0;
    fcb* f = b->bufcur;
    mdcheck(f ? f->bufdmptr : nullptr);
    // Each fragment is checked when the cursor reaches it, not the whole rest
    // of the chain on every call: the codec reads a few octets at a time.
    for (;;) {
        fcbcheck(f);
        int32_t a = dataend(f) - b->bufclg;
        if (a < 0) a = 0;
        int32_t p = n < a ? n : a;
        if (p > 0) {
            unsigned char* at = f->bufddptr + b->bufclg;
            if (from) {
                std::memcpy(at, from, size_t(p));
                from += p;
            } else {
                std::memcpy(mem, at, size_t(p));
                mem += p;
            }
            b->bufclg += p;
            n -= p;
            done += p;
        }
        if (b->bufclg < dataend(f) || !f->bufdnxt) return done;
        f = f->bufdnxt;
        b->bufcur = f;
        b->bufclg = f->bufdoff;
        if (n <= 0) return done;
    }
}

} // namespace

int32_t osiwrb(bcb* b, const void* src, int32_t n) {
    return rwb(b, nullptr, static_cast<const unsigned char*>(src), n);
}

int32_t osirdb(bcb* b, void* dst, int32_t n) {
    return rwb(b, static_cast<unsigned char*>(dst), nullptr, n);
}

int32_t osigtxb(bcb* b) {
    if (!b || !b->bufcur) return -1;
    int32_t pos = 0;
    for (fcb* f = b->buffirst; f; f = f->bufdnxt) {
        fcbcheck(f);
        if (f == b->bufcur) {
            if (b->bufclg > dataend(f)) return -1;
            return pos + b->bufclg - f->bufdoff;
        }
        pos += f->bufdulg;
    }
    return -1;
}

bcb* osimkb(fcb* chain) {
    if (!chain) return nullptr;
    bcb* b = bfgetbcb();
    if (!b) return nullptr;
    fcb* last = nullptr;
    int32_t len = chainlen(chain, nullptr, &last);
    bcbuse(b, chain, last, len);
    return b;
}

fcb* osiumkb(bcb** slot) {
    bcb* b = *slot;
    if (!b) return nullptr;
    bcbcheck(b);
    fcbcheck(b->buffirst);
    fcb* chain = b->buffirst;
    inusedel(b);
    *slot = b->bufnxt;
    b->buffirst = b->buflast = b->bufcur = nullptr;
    bcbback(b);
    return chain;
}

bcb* osiapb(bcb** slot, fcb* chain) {
    bcb* b = *slot;
    if (!b) {
        *slot = osimkb(chain);
        return *slot;
    }
    if (!chain) return b;
    fcb* last = nullptr;
    b->bufulg += chainlen(chain, nullptr, &last);
    b->buflast->bufdnxt = chain;
    b->buflast = last;
    return b;
}

namespace {

// Duplicates the fragments of b that hold the n bytes from off; the first
// and last duplicates are cut to them. None when a duplicate cannot be had.
fcb* dupchain(bcb* b, int32_t off, int32_t n, fcb** last, int32_t* count) {
    fcb* first = nullptr;
    fcb* tail = nullptr;
    int32_t c = 0;
    fcb* f = b->buffirst;
    while (f && off >= f->bufdulg) {
        off -= f->bufdulg;
        f = f->bufdnxt;
    }
    for (; f && n > 0; f = f->bufdnxt) {
        fcb* d = ofdupfrag(f);
        if (!d) {
            if (first) ofrelchainfrag(first);
            return nullptr;
        }
        d->bufdnxt = nullptr;
        d->bufdoff += off;
        d->bufdulg -= off;
        off = 0;
        if (d->bufdulg > n) d->bufdulg = n;
        n -= d->bufdulg;
        if (tail)
            tail->bufdnxt = d;
        else
            first = d;
        tail = d;
        ++c;
    }
    *last = tail;
    *count = c;
    return first;
}

} // namespace

int osicpyb(bcb** out, bcb* src) {
    *out = nullptr;
    bcbcheck(src);
    bcb* b = bfgetbcb();
    if (!b) return -1;
    fcb* first = nullptr;
    fcb* last = nullptr;
    fcb* cur = nullptr;
    int32_t c = 0;
    for (fcb* f = src->buffirst; f; f = f->bufdnxt) {
        fcb* d = ofdupfrag(f);
        if (!d) {
            if (first) ofrelchainfrag(first);
            bcbback(b);
            return -1;
        }
        d->bufdnxt = nullptr;
        if (f == src->bufcur) cur = d;
        if (last)
            last->bufdnxt = d;
        else
            first = d;
        last = d;
        ++c;
    }
    bcbuse(b, first, last, src->bufulg);
    if (cur) {
        b->bufcur = cur;
        b->bufclg = src->bufclg;
    }
    AUDST.frggot += uint32_t(c);
    *out = b;
    return 0;
}

int osiscpyb(bcb** out, bcb* src, int32_t off, int32_t n) {
    *out = nullptr;
    bcbcheck(src);
    if (off < 0 || off >= src->bufulg || n <= 0) return 0;
    if (n > src->bufulg - off) n = src->bufulg - off;
    bcb* b = bfgetbcb();
    if (!b) return -1;
    fcb* last = nullptr;
    int32_t c = 0;
    fcb* first = dupchain(src, off, n, &last, &c);
    if (!first) {
        bcbback(b);
        return -1;
    }
    bcbuse(b, first, last, n);
    AUDST.frggot += uint32_t(c);
    *out = b;
    return 0;
}

int ubfinit() {
    return 1;
}

void* ubfclean(void* p) {
    return p;
}
