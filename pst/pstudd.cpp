// The user-data scanner: headers are read through a window of at most 50
// octets; value octets are only cut out of the segments.
#include "pst/pstudd.h"

#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "gen/osiker.h"
#include "gea/geaasn.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstoutx.h"
#include "pst/pstsyn.h"

#include <algorithm>
#include <cstring>

namespace {

// Assembly flags.
constexpr std::uint32_t F_DECODE = 0x01, F_KIND = 0x03, F_PDV = 0x08, F_BEGIN = 0x10, F_LAST = 0x20,
                        F_ENDED = 0x40, F_EOC = 0x700, F_INVAL = 0x1000;
constexpr int EOCSHIFT = 8;
constexpr std::int32_t INDEF = 0x7fffffff;
constexpr int WINDOW = 50;

// Value forms: the universal tag inner segments carry.
constexpr std::uint8_t V_SINGLE = 0, V_OCTETS = 4, V_BITS = 3;

struct psnest {
    psnest* next;
    std::int32_t limit;
    std::int32_t end;
    std::uint8_t indef, constr, open, rsv;
};
static_assert(sizeof(psnest) <= ((PS_RECSIZE + 7) & ~7u), "a nesting record fits a pool record");

enum {
    C_START = 0,
    C_ID = 1,
    C_EOC2 = 2,
    C_LEN = 3,
    C_LENMORE = 4,
    C_CONT = 5,
    C_COPY = 6,
    C_IDMORE = 7
};

// One call's scratch.
struct scan {
    pscx* cx;
    bcb* b;            // what is left of the segment
    std::int32_t base; // stream offset of b's first octet
    std::int32_t pos;  // consumed offset
    std::uint32_t flags;
    bcb* out = nullptr;
    bcb** tail = &out;
    bcb* chunk = nullptr; // value octets of the current PDV cut so far

    std::int32_t avail() const { return base + (b ? b->bufulg : 0); }
    std::int32_t pdvend() const { return std::int32_t(cx->uddec[1]); }
    std::int32_t udend() const { return std::int32_t(cx->uddec[2]); }
    int pending() const { return int((flags & F_EOC) >> EOCSHIFT); }
    void setpending(int n) { flags = (flags & ~F_EOC) | (std::uint32_t(n) << EOCSHIFT); }

    // The octet at stream offset off (base <= off < avail()).
    std::uint8_t at(std::int32_t off) const {
        std::int32_t k = off - base;
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt) {
            if (k < f->bufdulg) return f->bufddptr[f->bufdoff + k];
            k -= f->bufdulg;
        }
        return 0;
    }
    void drop(std::int32_t n) {
        if (n <= 0) return;
        osiremb(&b, n);
        base += n;
    }
    // Cuts n octets off the front of b onto the chunk.
    bool cut(std::int32_t n) {
        if (n <= 0) return true;
        bcb *head = nullptr, *rest = nullptr;
        if (osifrgb(&head, &rest, &b, n) != 0) return false;
        if (head && head->bufnxt == rest) head->bufnxt = nullptr;
        b = rest;
        base += n;
        if (head) {
            head->bufnxt = nullptr;
            bcb* p = nullptr;
            osiasmb(&p, &chunk, &head);
            // One buffer per chunk: the fragments of a later cut join it.
            if (p && p->bufnxt) {
                bcb* more = p->bufnxt;
                p->bufnxt = nullptr;
                osiapb(&p, osiumkb(&more));
            }
            chunk = p;
        }
        return true;
    }
    // Hands the chunk out with the flags (ended: the PDV ends with it).
    void deliver(bool ended) {
        if (!chunk || chunk->bufulg == 0) {
            osirelb(&chunk);
            return;
        }
        chunk->bufpri1 = std::int32_t((flags | (ended ? F_ENDED : 0)) & 0xFF);
        chunk->bufpri2 = std::int32_t(cx->uddec[3]);
        chunk->bufcur = chunk->buffirst;
        chunk->bufclg = chunk->buffirst ? chunk->buffirst->bufdoff : 0;
        *tail = chunk;
        tail = &chunk->bufnxt;
        chunk = nullptr;
        flags &= ~(F_PDV | F_BEGIN);
    }
};

bool decodes(const pscx* cx) {
    return cx->ndef > 1 || (cx->ndef == 1 && cx->ctxmgmt);
}

void freenest(pscx* cx) {
    while (void* r = cx->declist) {
        cx->declist = *static_cast<void**>(r);
        *static_cast<void**>(r) = psrecpool.pool.free;
        psrecpool.pool.free = r;
    }
}

int depth(const pscx* cx) {
    int n = 0;
    for (auto* r = static_cast<const psnest*>(cx->declist); r; r = r->next)
        ++n;
    return n;
}

psnest* push(pscx* cx, std::int32_t limit) {
    if (depth(cx) >= PS_MAXNEST) return nullptr;
    void* m = ngetprp(&psrecpool.pool, 1);
    if (!m) return nullptr;
    auto* r = static_cast<psnest*>(m);
    *r = psnest{static_cast<psnest*>(cx->declist), limit, limit, 0, 0, 0, 0};
    cx->declist = r;
    return r;
}

void pop(pscx* cx) {
    auto* r = static_cast<psnest*>(cx->declist);
    cx->declist = r->next;
    *reinterpret_cast<void**>(r) = psrecpool.pool.free;
    psrecpool.pool.free = r;
}

int fail(scan& s) {
    osirelb(&s.out);
    osirelb(&s.chunk);
    osirelb(&s.b);
    osirelb(&s.cx->udkept);
    freenest(s.cx);
    s.cx->reasm = F_LAST;
    GBP = nullptr;
    return 1;
}

int save(scan& s) {
    if (!(s.flags & F_KIND) && decodes(s.cx)) s.flags |= F_DECODE;
    s.cx->reasm = s.flags;
    s.cx->uddec[0] = std::uint32_t(s.pos);
    GBP = s.out;
    return 2;
}

// A header parser over the window at the consumed offset.
struct win {
    std::uint8_t o[WINDOW];
    int n = 0, i = 0;
    bool has(std::int64_t k) const { return i + k <= n; }
    // A length: -1 indefinite; -2 incomplete; -3 malformed.
    std::int64_t len() {
        if (!has(1)) return -2;
        std::uint8_t f = o[i++];
        if (f < 0x80) return f;
        if (f == 0x80) return -1;
        int k = f & 0x7F;
        if (k > 4) return -3;
        if (!has(k)) return -2;
        std::int64_t v = 0;
        while (k--)
            v = v << 8 | o[i++];
        return v;
    }
};

enum hres { H_OK, H_WAIT, H_ERR, H_END, H_CTX };

// The headers ahead of the next value, or the end of the user data.
hres headers(scan& s) {
    win w;
    auto fill = [&] {
        w.n = int(std::min<std::int32_t>(s.avail() - s.pos, WINDOW));
        w.i = 0;
        for (int k = 0; k < w.n; ++k)
            w.o[k] = s.at(s.pos + k);
    };
    fill();
    if (s.pos == 0) {
        if (!w.has(1)) return H_WAIT;
        if (w.o[w.i++] != 0x61) return H_ERR;
        std::int64_t l = w.len();
        if (l == -2) return H_WAIT;
        if (l == -3) return H_ERR;
        std::int64_t end = l < 0 ? -1 : s.pos + w.i + l;
        if (end > INDEF) return H_ERR;
        s.cx->uddec[2] = std::uint32_t(std::int32_t(end));
        s.flags |= F_PDV;
    } else {
        if (!(s.flags & (F_PDV | F_ENDED))) {
            // A value has just ended: its end-of-contents octets first.
            int p = s.pending();
            if (p) {
                if (s.pdvend() != INDEF && s.pos != s.pdvend() - p) return H_ERR;
                while (p && w.has(1)) {
                    if (w.o[w.i++] != 0) return H_ERR;
                    --p;
                }
                s.setpending(p);
                s.pos += w.i;
                fill();
                if (p) return H_WAIT;
            }
            if (s.pdvend() != INDEF && s.pos != s.pdvend()) return H_ERR;
            s.flags |= F_ENDED;
        }
        bool end;
        if (s.udend() < 0) {
            if (!w.has(2)) return H_WAIT;
            end = w.o[0] == 0;
            if (end && w.o[1] != 0) return H_ERR;
            if (end) s.pos += 2;
        } else {
            if (s.pos > s.udend()) return H_ERR;
            end = s.pos == s.udend();
        }
        if (end) return H_END;
        s.flags = F_PDV | (s.flags & F_LAST);
    }
    // The PDV-list header, all of it inside the window.
    if (!w.has(1)) return H_WAIT;
    if (w.o[w.i++] != 0x30) return H_ERR;
    std::int64_t l = w.len();
    if (l == -2) return H_WAIT;
    if (l == -3) return H_ERR;
    std::int64_t pdvend = l < 0 ? INDEF : s.pos + w.i + l;
    if (s.udend() >= 0 && l >= 0 && pdvend > s.udend()) return H_ERR;
    if (!w.has(1)) return H_WAIT;
    if (w.o[w.i] == 0x06) {
        ++w.i;
        std::int64_t t = w.len();
        if (t == -2) return H_WAIT;
        if (t < 0) return H_ERR;
        if (!w.has(t)) return H_WAIT;
        w.i += int(t);
    }
    if (!w.has(1)) return H_WAIT;
    if (w.o[w.i++] != 0x02) return H_ERR;
    if (!w.has(1)) return H_WAIT;
    int il = w.o[w.i++];
    if (il != 1 && il != 2) return H_ERR;
    if (!w.has(il)) return H_WAIT;
    std::uint32_t id = 0;
    for (int k = 0; k < il; ++k)
        id = id << 8 | w.o[w.i++];
    // Only the contexts the connection was established with carry data;
    // context management may change the set, which is then not checked.
    if (s.cx->dcsids && !s.cx->ctxmgmt && !psdcsin(s.cx->dcsids, id)) return H_CTX;
    if (!w.has(2)) return H_WAIT;
    int p = s.pending();
    if (l < 0) p += 2;
    std::uint8_t tag = w.o[w.i];
    std::uint32_t kind;
    std::uint8_t form;
    bool indef0 = false;
    if (tag == 0xA0) {
        ++w.i;
        std::int64_t l0 = w.len();
        if (l0 == -2) return H_WAIT;
        if (l0 == -3) return H_ERR;
        std::int64_t end0 = l0 < 0 ? INDEF : s.pos + w.i + l0;
        if (l < 0) {
            if (l0 >= 0) pdvend = end0 + 2;
        } else if (l0 >= 0 && end0 != pdvend) {
            return H_ERR;
        }
        indef0 = l0 < 0;
        kind = 1;
        form = V_SINGLE;
    } else if ((tag & 0xDF) == 0x81 || (tag & 0xDF) == 0x82) {
        kind = (tag & 0x1F) == 1 ? 2 : 3;
        form = kind == 2 ? V_OCTETS : V_BITS;
    } else {
        return H_ERR;
    }
    if (pdvend > INDEF) return H_ERR;
    if (kind == 1 && indef0) p += 2;
    // The headers lie inside the PDV, before its end-of-contents octets: a
    // PDV-list shorter than its own headers would put the value's end
    // behind the octets already read.
    if (pdvend != INDEF && s.pos + w.i > pdvend - p) return H_ERR;
    s.flags = (s.flags & (F_LAST | F_BEGIN | F_PDV)) | kind | F_INVAL;
    s.setpending(p);
    s.cx->uddec[1] = std::uint32_t(pdvend);
    s.cx->uddec[3] = id;
    s.cx->decoct[0] = C_START;
    s.cx->decoct[3] = form;
    s.cx->decoct[2] = 0;
    s.pos += w.i;
    s.drop(s.pos - s.base);
    return H_OK;
}

enum vres { V_DONE, V_OUT, V_ERR };

// The value states, from the connection's state on.
vres value(scan& s) {
    pscx* cx = s.cx;
    std::uint8_t form = cx->decoct[3];
    std::int32_t scanend = s.avail();
    if (s.pdvend() != INDEF) scanend = std::min(scanend, s.pdvend() - s.pending());
    auto top = [&] { return static_cast<psnest*>(cx->declist); };
    // Closes elements from the top: true when the value is complete.
    auto close = [&](bool& done) {
        for (;;) {
            psnest* r = top();
            if (s.pos > r->limit) return false;
            pop(cx);
            psnest* up = top();
            if (!up) {
                done = true;
                return true;
            }
            if (s.pos < up->end) break;
            if (up->indef) return false;
        }
        cx->decoct[0] = C_ID;
        return true;
    };
    for (;;) {
        std::uint8_t& st = cx->decoct[0];
        psnest* r = top();
        switch (st) {
        case C_START: {
            std::int32_t lim = s.pdvend() == INDEF ? INDEF : s.pdvend() - s.pending();
            r = push(cx, lim);
            if (!r) return V_ERR;
            if (form == V_SINGLE && s.pdvend() != INDEF) {
                r->open = 1;
                st = C_COPY;
            } else {
                st = C_ID;
            }
            break;
        }
        case C_ID: {
            if (s.pos >= scanend) return V_OUT;
            std::uint8_t o = s.at(s.pos);
            if (r->open) {
                if (o == 0) {
                    if (!r->indef) return V_ERR;
                    ++s.pos;
                    st = C_EOC2;
                    break;
                }
                if (form != V_SINGLE && (o & 0xDF) != form) return V_ERR;
                r = push(cx, r->end);
                if (!r) return V_ERR;
            } else if (o == 0) {
                return V_ERR;
            }
            ++s.pos;
            r->constr = (o & 0x20) != 0;
            st = (o & 0x1F) == 0x1F ? C_IDMORE : C_LEN;
            break;
        }
        case C_IDMORE: {
            if (s.pos >= scanend) return V_OUT;
            if (!(s.at(s.pos++) & 0x80)) st = C_LEN;
            break;
        }
        case C_LEN:
        case C_LENMORE: {
            if (s.pos >= scanend) return V_OUT;
            std::int64_t len;
            if (st == C_LEN) {
                std::uint8_t f = s.at(s.pos++);
                if (f == 0x80) {
                    if (!r->constr) return V_ERR;
                    r->indef = 1;
                    r->end = r->limit;
                    r->open = 1;
                    st = C_ID;
                    break;
                }
                if (f > 0x80) {
                    if ((f & 0x7F) > 4) return V_ERR;
                    cx->decoct[1] = std::uint8_t(f & 0x7F);
                    r->end = 0;
                    st = C_LENMORE;
                    break;
                }
                len = f;
            } else {
                std::uint32_t acc = std::uint32_t(r->end);
                while (cx->decoct[1] && s.pos < scanend) {
                    acc = acc << 8 | s.at(s.pos++);
                    --cx->decoct[1];
                }
                r->end = std::int32_t(acc);
                if (cx->decoct[1]) return V_OUT;
                len = acc;
            }
            std::int64_t end = s.pos + len;
            if (len < 0 || end > r->limit) return V_ERR;
            r->end = std::int32_t(end);
            r->open = 1;
            bool descend = form == V_SINGLE ? false : r->constr;
            st = descend ? C_ID : C_COPY;
            if (descend && s.pos == r->end) {
                bool done = false;
                if (!close(done)) return V_ERR;
                if (done) return V_DONE;
            }
            break;
        }
        case C_CONT:
        case C_COPY: {
            std::int32_t stop = std::min(r->end, scanend);
            // An end behind what was read already is malformed, never a
            // step back.
            if (stop < s.pos) return V_ERR;
            if (form != V_SINGLE) {
                // Only the contents join the chunk: the headers before them go.
                s.drop(s.pos - s.base);
                if (!s.cut(stop - s.base)) return V_ERR;
            }
            s.pos = stop;
            if (stop < r->end) return V_OUT;
            bool done = false;
            if (!close(done)) return V_ERR;
            if (done) return V_DONE;
            break;
        }
        case C_EOC2: {
            if (s.pos >= scanend) return V_OUT;
            if (s.at(s.pos++) != 0) return V_ERR;
            bool done = false;
            if (!close(done)) return V_ERR;
            if (done) return V_DONE;
            break;
        }
        default:
            return V_ERR;
        }
    }
}

// What a value leaves behind once it is complete or the segment is used up.
void settle(scan& s) {
    if (s.cx->decoct[3] == V_SINGLE)
        s.cut(s.pos - s.base);
    else
        s.drop(s.pos - s.base);
}

} // namespace

int ini_frgdecpst(int x) {
    if (auto* cx = static_cast<pscx*>(GCCP); cx && GCCP != static_cast<void*>(GDCP)) {
        cx->reasm = F_LAST;
        osirelb(&cx->udkept);
        cx->decoct[2] = 0;
    }
    return x;
}

int psddta() {
    auto* cx = static_cast<pscx*>(GCCP);
    if (!cx || GCCP == static_cast<void*>(GDCP)) {
        osirelb(&GBP);
        return 1;
    }
    scan s{cx, GBP, 0, 0, cx->reasm};
    GBP = nullptr;
    // A segment in several buffers is scanned as one.
    if (s.b)
        while (bcb* more = s.b->bufnxt) {
            s.b->bufnxt = more->bufnxt;
            more->bufnxt = nullptr;
            osiapb(&s.b, osiumkb(&more));
        }
    std::uint32_t last = s.b && s.b->bufpri1 ? F_LAST : 0;
    if (s.flags & F_LAST) {
        s.flags = F_BEGIN;
        cx->uddec[0] = cx->uddec[1] = cx->uddec[2] = 0;
        osirelb(&cx->udkept);
        freenest(cx);
        if (decodes(cx)) s.flags |= F_DECODE;
    }
    s.flags |= last;
    if (!(s.flags & F_KIND)) {
        if (s.b) s.b->bufpri1 = std::int32_t(s.flags);
        cx->reasm = s.flags & ~F_BEGIN;
        GBP = s.b;
        return (s.flags & F_LAST) ? 0 : 2;
    }
    s.pos = s.base = std::int32_t(cx->uddec[0]);
    if (cx->udkept) {
        bcb* k = cx->udkept;
        cx->udkept = nullptr;
        if (s.b) osiapb(&k, osiumkb(&s.b));
        s.b = k;
    }
    if (s.b) {
        s.b->bufcur = s.b->buffirst;
        s.b->bufclg = s.b->buffirst ? s.b->buffirst->bufdoff : 0;
    }
    for (;;) {
        if (s.flags & F_INVAL) {
            vres v = value(s);
            if (v == V_ERR) return fail(s);
            if (v == V_OUT) {
                psnest* r = static_cast<psnest*>(cx->declist);
                if (s.pos < s.avail() || (r && s.pos > r->limit)) return fail(s);
                settle(s);
                osirelb(&s.b);
                if (s.flags & F_LAST) return fail(s);
                s.deliver(false);
                return save(s);
            }
            settle(s);
            s.flags &= ~F_INVAL;
            s.deliver(true);
            s.flags &= ~F_PDV;
            continue;
        }
        std::uint32_t hflags = s.flags;
        std::int32_t hpos = s.pos;
        std::uint32_t hud = cx->uddec[2];
        hres h = headers(s);
        if (h == H_ERR) return fail(s);
        if (h == H_CTX) return fail(s) + 2;
        if (h == H_END) {
            if (!(s.flags & F_LAST) || s.pos != s.avail()) return fail(s);
            osirelb(&s.b);
            cx->reasm = F_LAST;
            GBP = s.out;
            return 0;
        }
        if (h == H_WAIT) {
            if (s.flags & F_LAST) return fail(s);
            // The EOC octets read are kept; the header is parsed again
            // with the next segment in front of it.
            if (s.pos == hpos) {
                s.flags = (hflags & ~F_EOC) | (s.flags & F_EOC);
                cx->uddec[2] = hud;
            }
            s.drop(s.pos - s.base);
            cx->udkept = s.b;
            s.b = nullptr;
            return save(s);
        }
        if (s.pos == s.avail()) {
            if (s.flags & F_LAST) return fail(s);
            osirelb(&s.b);
            return save(s);
        }
    }
}

namespace {

// Writes the octets in front of the buffer's data.
bool infront(bcb** b, const std::uint8_t* p, std::int32_t n) {
    if (osispcb(b, -n) != 0) return false;
    osiwrb(*b, p, n);
    (*b)->bufcur = (*b)->buffirst;
    (*b)->bufclg = (*b)->buffirst->bufdoff;
    return true;
}

// One PDV-list element of a connection-phase User-data to the buffer of its
// value, marked with kind, context and transfer syntax; *v null for an
// empty value. false: malformed, an unknown context or transfer syntax.
bool pdvout(bcb** elems, bcb** v) {
    std::int32_t tsp = 0, tslen = 0, pcid = 0, form = 0;
    std::uint8_t ts[PSSYN_ROWLEN + 8]{};
    bcb *single = nullptr, *oct = nullptr, *arb = nullptr;
    void* const o[DPDVL_N] = {&tsp, &tslen, ts, &pcid, &form, &single, &oct, &arb};
    int r = DPDVL(elems, o);
    *v = form == 1 ? single : form == 2 ? oct : arb;
    if (form == 1) osirelb(&oct), osirelb(&arb);
    if (form == 2) osirelb(&single), osirelb(&arb);
    if (form == 3) osirelb(&single), osirelb(&oct);
    if (r != 0 || form < 1 || form > 3) {
        osirelb(&single), osirelb(&oct), osirelb(&arb);
        *v = nullptr;
        return false;
    }
    if (!*v) return true;
    if (form == 3) {
        std::uint8_t unused = std::uint8_t(privbm(*v, 0xFF));
        if (!infront(v, &unused, 1)) return false;
    }
    std::int32_t pri1 = 0;
    if (pscdlt) {
        int inl = 0;
        if (seamod(pcid, pscdlt, &inl) != 0) return false;
        if (tsp) {
            if (tslen < 1 || tslen >= PSSYN_ROWLEN) return false;
            std::uint8_t counted[PSSYN_ROWLEN];
            counted[0] = std::uint8_t(tslen);
            std::memcpy(counted + 1, ts, std::size_t(tslen));
            if (inl) {
                if (!infront(v, counted, tslen + 1)) return false;
                pri1 = 0x80;
            } else {
                std::uint8_t reason = 0;
                int row = psins(1, counted, 0, &reason);
                if (row == 0) return false;
                pri1 = row << 8;
            }
        }
    }
    (*v)->bufpri1 = pri1 | form;
    (*v)->bufpri2 = pcid;
    return true;
}

} // namespace

int psdusd(std::int32_t count) {
    bcb* in = GBP;
    GBP = nullptr;
    std::int32_t form = 0;
    bcb* ud = nullptr;
    void* const o[DUSD_N] = {&form, &ud, &ud};
    if (DUsD(&in, o) != 0 || in) {
        osirelb(&in);
        osirelb(&ud);
        return 1;
    }
    std::uint16_t code = GIP ? GIP->intevnt : 0;
    pscx* cx = pscur();
    bool cm = cx && cx->ctxmgmt;
    if (form == 1) {
        if (code == SEXPID || count == 0 || (count == 1 && !cm && code != SCONID)) {
            if (ud) ud->bufpri1 = ud->bufpri2 = 0;
            GBP = ud;
            return 0;
        }
        osirelb(&ud);
        return 1;
    }
    if (form != 2 || code == SEXPID || count == 0 || (count == 1 && !cm && code != SCONID)) {
        osirelb(&ud);
        return 1;
    }
    bcb* out = nullptr;
    bcb** tail = &out;
    while (ud) {
        bcb* v = nullptr;
        if (!pdvout(&ud, &v)) {
            osirelb(&v);
            osirelb(&ud);
            osirelb(&out);
            return 1;
        }
        if (v) {
            *tail = v;
            tail = &v->bufnxt;
        }
    }
    GBP = out;
    return 0;
}
