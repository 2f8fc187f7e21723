// The checks of the FTAM service parameters, and the negotiation of service
// class, functional units, protocol version, attribute groups, quality of
// service and recovery mode. Bit strings are taken octet by octet, the first
// named bit in 0x80 of the first octet.
#include "ftm/ftm.h"
#include "ftm/ftmsel.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"

namespace {

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

// A single bit set (or none).
bool onebit(unsigned v) {
    return v && !(v & (v - 1));
}

// Functional-unit rules by service class bit: unconstrained, management,
// transfer, transfer and management, access.
constexpr std::uint8_t classbit[5] = {0x80, 0x40, 0x20, 0x10, 0x08};
constexpr std::uint8_t fumandatory[5] = {0x00, 0x05, 0x01, 0x05, 0x38};
constexpr std::uint8_t fuatleast[5] = {0x00, 0x00, 0x30, 0x30, 0x00};
constexpr std::uint8_t fuforbi0[5] = {0x00, 0x38, 0x08, 0x08, 0x00};
constexpr std::uint8_t fuforbi1[5] = {0x00, 0xe0, 0x80, 0x80, 0x00};

// The unit each requested-access bit needs, in bit order: read, insert,
// replace, extend, erase, read attribute, change attribute, delete file.
constexpr std::uint8_t reqfu[8] = {0x20, 0x10, 0x10, 0x10, 0x08, 0x04, 0x02, 0x04};

std::uint8_t agreedfu(int n) {
    ftctx* c = ftcx();
    return c ? c->fu[n] : 0;
}

} // namespace

int ftvsc2(std::uint8_t c) {
    bool tm = c & 0x10, tr = c & 0x20, mg = c & 0x40, ac = c & 0x08;
    if (!c || (tm && !(tr && mg)) || (tr && mg && !tm) || (ac && mg && !tr)) return refuse(2021);
    return 1;
}

int ftvscp(std::uint8_t c, std::uint8_t* s, bool resp) {
    if (c & 0x07) return refuse(1001);
    if (!resp) {
        if (!c) return refuse(2021);
        *s = c;
        return ftvsc2(c);
    }
    if (!onebit(c) || (c & ~*s)) return refuse(2021);
    *s = c;
    if (c == 0x08)
        if (ftctx* x = ftcx()) x->cond |= FCACLASS;
    return 1;
}

int ftvfu2(std::uint8_t q, std::uint8_t u0, std::uint8_t masks[2]) {
    masks[0] = masks[1] = 0;
    for (int i = 0; i < 5; ++i) {
        if (!(q & classbit[i])) continue;
        if ((u0 & fumandatory[i]) != fumandatory[i]) return refuse(2003);
        if (fuatleast[i] && !(u0 & fuatleast[i])) return refuse(2003);
        masks[0] |= std::uint8_t(~fuforbi0[i]);
        masks[1] |= std::uint8_t(~fuforbi1[i]);
    }
    if (u0 & ~masks[0]) return refuse(2003);
    return 1;
}

int ftvfup(const std::uint8_t p[2], std::uint8_t* q, std::uint8_t r[2], bool resp) {
    if (p[0] > 0x3f) return refuse(1001);
    std::uint8_t p0 = p[0], p1 = std::uint8_t(p[1] & 0xe0);
    if (resp && ((p0 & ~r[0]) || (p1 & ~r[1]))) return refuse(2003);
    r[0] = p0;
    r[1] = p1;
    if (((r[0] & 0x02) && !(r[0] & 0x04)) || ((r[0] & 0x08) && !(r[0] & 0x30)) ||
        ((r[1] & 0x80) && !(r[0] & 0x08)))
        return refuse(2003);
    std::uint8_t masks[2];
    if (!ftvfu2(*q, r[0], masks)) return 0;
    if (!resp) {
        *q = std::uint8_t(*q & ftprm(FPSCLASS) & 0x78);
        if (!ftvsc2(*q)) return 0;
        r[0] &= std::uint8_t(ftfusup()[1] & 0x3f);
        r[1] &= std::uint8_t(ftfusup()[2] & 0x40);
        if (!ftvfu2(*q, r[0], masks)) return 0;
    }
    r[0] &= masks[0];
    r[1] &= masks[1];
    return 1;
}

int ftvpvp(std::uint8_t v, std::uint8_t* s, bool resp) {
    if (v & 0x7f) return refuse(1001);
    if (resp && (!onebit(v) || (v & ~*s))) return refuse(1001);
    *s = v;
    return 1;
}

int ftvagp(std::uint8_t g, std::uint8_t* s, bool resp) {
    if (g & 0x1f) return refuse(1001);
    if (!resp) {
        *s = std::uint8_t(g & 0xc0);
        return 1;
    }
    if (g & ~*s) return refuse(2004);
    *s = g;
    return 1;
}

int ftvfqp(std::uint8_t* s, std::int32_t g, std::uint8_t fu1) {
    if (g < 0 || g > 3) return refuse(1001);
    if (*s && g > *s - 3) return refuse(2014);
    if ((g >= 2 && !(fu1 & 0x40)) || (g == 1 && !(fu1 & 0x20))) return refuse(2014);
    *s = std::uint8_t(g);
    return 1;
}

int ftvrxp(std::uint8_t a, std::uint8_t* out) {
    std::uint8_t fu = agreedfu(0);
    for (int i = 0; i < 8; ++i)
        if ((a & (0x80 >> i)) && !(fu & reqfu[i])) return refuse(3039);
    *out = a;
    return 1;
}

int ftvanp(const std::uint8_t names[3]) {
    if (names[2] & 0x3f) return refuse(1001);
    std::uint8_t kept[3] = {names[0], names[1], names[2]};
    ftuanp(kept);
    for (int i = 0; i < 3; ++i)
        if (kept[i] != names[i]) return refuse(3003);
    return 1;
}

int ftvovp(std::uint8_t o) {
    return o <= 3 ? 1 : refuse(3023);
}

int ftvfap(std::uint8_t f, std::uint8_t* out) {
    if (f > 1) return refuse(1001);
    *out = f;
    return 1;
}

int ftvelp(std::uint8_t e, std::uint8_t* out) {
    if (e > 1 || (e == 1 && !(agreedfu(1) & 0x80))) return refuse(1001);
    *out = e;
    return 1;
}

int ftvflp(std::uint8_t lock, std::uint8_t enable) {
    if (lock > 1) return refuse(1001);
    if (lock == 1 && !enable) return refuse(1000);
    return 1;
}

int ftvpap(const std::uint8_t pa[2], std::uint8_t out[2]) {
    if (pa[1] & 0x1f) return refuse(1001);
    out[0] = pa[0];
    out[1] = pa[1];
    return 1;
}

int ftvrmp(std::uint8_t m, std::uint8_t* s) {
    bool rec = agreedfu(1) & 0x60;
    if (m > (rec ? 2 : 0)) return refuse(6010);
    if (*s && m > *s - 2) return refuse(6011);
    *s = m;
    return 1;
}

int ftvccp(std::uint8_t a, const std::uint8_t g[9], std::uint8_t d[9], int m) {
    std::int32_t bad = m == 0 ? 3008 : 5020;
    if (!g || !g[0]) {
        if (m == 0) {
            d[0] = 8;
            for (int i = 0; i < 8; ++i)
                d[1 + i] = (a & (0x80 >> i)) ? 1 : 0;
        } else if (m == 1) {
            for (int i = 1; i < 9; ++i)
                d[i] = std::uint8_t(((d[i] & 0x0f) << 4) | (d[i] & 0x0f));
        }
        return 1;
    }
    for (int i = 0; i < 8; ++i) {
        std::uint8_t v = g[1 + i];
        bool asked = a & (0x80 >> i);
        if (v > 3 || (asked ? (v == 0 || v == 3) : (v == 1 || v == 2))) return refuse(bad);
        if (m == 1 && v < (d[1 + i] & 0x0f)) return refuse(bad);
        if (m == 2 && v < (d[1 + i] >> 4)) return refuse(bad);
    }
    for (int i = 0; i < 8; ++i) {
        std::uint8_t v = g[1 + i];
        d[1 + i] = m == 0 ? v : std::uint8_t((v << 4) | (d[1 + i] & 0x0f));
    }
    d[0] = m == 0 ? 8 : std::uint8_t(d[0] | 0x80);
    return 1;
}

// ---------------------------------------------------------------------------
// Contents types and presentation contexts. Lists travel as buffers of
// records (the layouts are in ftmactx.h); they are read whole and written
// whole.

namespace {

// Abstract syntaxes that may name a contents type: presentation syntax table
// entries by position.
constexpr std::uint8_t ftVasl[8] = {0, 6, 20, 21, 22, 23, 34, 35};
constexpr std::uint8_t ASFADU = 5, TSBASIC = 1;
constexpr std::uint8_t RSNOCTX = 16, RSNOFADU = 17, RSREJECT = 1;

// Transfer syntax lists by index (table entries).
struct tslist {
    int n;
    std::uint8_t ts[2];
};
constexpr tslist ftVttl[4] = {{0, {0, 0}}, {1, {1, 0}}, {2, {2, 1}}, {2, {32, 1}}};

} // namespace

std::vector<std::uint8_t> ftoctets(bcb* b) {
    std::vector<std::uint8_t> v;
    if (!b) return v;
    v.resize(std::size_t(b->bufulg > 0 ? b->bufulg : 0));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    std::int32_t n = v.empty() ? 0 : osirdb(b, v.data(), std::int32_t(v.size()));
    v.resize(std::size_t(n > 0 ? n : 0));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    return v;
}

bcb* ftbufof(const std::vector<std::uint8_t>& v) {
    bcb* b = nullptr;
    if (v.empty() || nosigetb(&b, std::int32_t(v.size()), 0)) return nullptr;
    osiwrb(b, v.data(), std::int32_t(v.size()));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    return b;
}

namespace {

// A document type whose data carries FADU structure elements.
bool structured(int code) {
    const std::uint8_t* name = nullptr;
    if (!ftgdtn(&name, code)) return false;
    int pos = 0;
    ftgdti(&pos, name);
    return pos >= 5 && pos <= 12;
}

// Each record of a definition or result list: abstract syntax, identifier,
// result and transfer syntaxes; false when the list is malformed.
template <class F> bool records(const std::vector<std::uint8_t>& v, F f) {
    for (std::size_t p = 0; p < v.size(); p += std::size_t(v[p]) + 1) {
        std::size_t n = v[p];
        if (n < 4 || p + 1 + n > v.size()) return false;
        f(v[p + 1], std::int32_t(v[p + 2] << 8 | v[p + 3]), v[p + 4], &v[p + 5], int(n - 4));
    }
    return true;
}

} // namespace

std::uint8_t ftdtas(int code) {
    for (int p = 1; p < 8; ++p) {
        int c = 0;
        for (int s = 1; ftgcti(s, p, &c); s = c + 1)
            if (c == code) return ftVasl[p];
    }
    return 0;
}

void ftapce(bcb** chain, const std::uint8_t* ct, std::uint8_t as, std::int32_t id,
            std::uint8_t result, const std::uint8_t* ts, int n) {
    std::vector<std::uint8_t> r;
    if (ct) {
        r = {ct[0],
             ct[1],
             ct[2],
             as,
             std::uint8_t(id >> 8),
             std::uint8_t(id),
             result,
             std::uint8_t(n > 0 ? ts[0] : 0)};
    } else {
        r = {std::uint8_t(4 + n), as, std::uint8_t(id >> 8), std::uint8_t(id), result};
        r.insert(r.end(), ts, ts + n);
    }
    ftaelt(chain, r.data(), std::int32_t(r.size()));
}

void ftbpcl(bcb** ctlist, bcb** def, bcb** assoc, std::int32_t* last) {
    std::vector<std::uint8_t> in = ftoctets(*ctlist);
    osirelb(ctlist);
    std::vector<int> codes;
    auto add = [&](int code) {
        for (int c : codes)
            if (c == code) return;
        codes.push_back(code);
    };
    for (std::size_t p = 0; p + 3 <= in.size(); p += 3) {
        if (in[p] == 1) {
            int c = 0;
            for (int s = 1; ftgcti(s, in[p + 1], &c); s = c + 1)
                if (ftgtsn(c)) add(c);
        } else if (in[p] == 0 && in[p + 2] < 15 && ftgtsn(in[p + 2])) {
            add(in[p + 2]);
        }
    }
    std::int32_t ids[64] = {};
    bool fadu = false;
    for (int code : codes) {
        std::uint8_t a = ftdtas(code);
        const std::uint8_t ct[3] = {0, 0, std::uint8_t(code)};
        if (!ids[a]) {
            *last += 2;
            ids[a] = *last;
            const tslist& t = ftVttl[ftgtsn(code)];
            ftapce(def, nullptr, a, ids[a], 0, t.ts, t.n);
        }
        ftapce(assoc, ct, a, ids[a], 0, nullptr, 0);
        fadu = fadu || structured(code);
    }
    if (fadu) {
        *last += 2;
        ftapce(def, nullptr, ASFADU, *last, 0, &TSBASIC, 1);
    }
}

std::int32_t ftgpci(bcb* list, std::uint8_t as, std::uint8_t ts) {
    std::int32_t found = 0;
    records(ftoctets(list),
            [&](std::uint8_t a, std::int32_t id, std::uint8_t res, const std::uint8_t* t, int n) {
                if (found || a != as || res >= RSNOCTX || res == RSREJECT) return;
                for (int i = 0; i < n; ++i)
                    if (t[i] == ts) found = id;
            });
    return found;
}

std::uint8_t ftgpce(bcb* assoc, std::int32_t id) {
    if (!assoc) return RSNOCTX;
    std::vector<std::uint8_t> v = ftoctets(assoc);
    for (std::size_t p = 0; p + 8 <= v.size(); p += 8)
        if ((v[p + 4] << 8 | v[p + 5]) == id && v[p + 7]) return v[p + 7];
    return 0;
}

bcb* ftupcl(bcb** def, bcb* assoc) {
    ftctx* c = ftcx();
    std::vector<std::uint8_t> out;
    records(ftoctets(*def),
            [&](std::uint8_t a, std::int32_t id, std::uint8_t res, const std::uint8_t*, int) {
                std::uint8_t ts = 0;
                if (res < RSNOCTX) {
                    if (a == 3 || a == 4) {
                        ts = !c || (a == 3 ? c->cpci : c->fpci) ? TSBASIC : 0;
                        res = ts ? 0 : RSNOCTX;
                    } else if (!c) {
                        res = RSNOCTX;
                    } else if (a == ASFADU) {
                        ts = c->fadu ? TSBASIC : 0;
                        res = ts ? 0 : RSNOFADU;
                    } else {
                        ts = assoc ? ftgpce(assoc, id) : 0;
                        res = ts ? 0 : (assoc ? RSREJECT : RSNOCTX);
                    }
                }
                out.push_back(ts ? 5 : 4);
                out.insert(out.end(), {a, std::uint8_t(id >> 8), std::uint8_t(id), res});
                if (ts) out.push_back(ts);
            });
    osirelb(def);
    *def = ftbufof(out);
    return *def;
}

void ftuctl(bcb** ctlist, bcb* list, bcb** assoc) {
    ftctx* c = ftcx();
    std::int32_t fadu = ftgpci(list, ASFADU, TSBASIC);
    if (c) c->fadu = fadu;
    std::vector<std::uint8_t> in = ftoctets(*ctlist), kept;
    for (std::size_t p = 0; p + 3 <= in.size(); p += 3) {
        int code = in[p + 2];
        if (in[p] != 0 || code >= 15 || !ftgtsn(code) || (structured(code) && !fadu)) continue;
        std::uint8_t a = ftdtas(code);
        const tslist& t = ftVttl[ftgtsn(code)];
        for (int i = 0; i < t.n; ++i) {
            std::int32_t id = ftgpci(list, a, t.ts[i]);
            if (!id) continue;
            kept.insert(kept.end(), in.begin() + std::ptrdiff_t(p),
                        in.begin() + std::ptrdiff_t(p + 3));
            ftapce(assoc, &in[p], a, id, 0, &t.ts[i], 1);
            break;
        }
    }
    osirelb(ctlist);
    *ctlist = ftbufof(kept);
}

int ftvctp(const std::uint8_t ct[3]) {
    if (ct[0] == 0 && ct[2] < 15 && ftdtas(ct[2])) return 1;
    return refuse(5036);
}

int ftvctl(bcb** assoc, bcb* ctlist, bcb* rl) {
    ftctx* c = ftcx();
    std::vector<std::uint8_t> st = ftoctets(*assoc), in = ftoctets(ctlist), out;
    std::int32_t fadu = ftgpci(rl, ASFADU, TSBASIC);
    bool anystructured = false;
    auto fail = [] { return refuse(2019); };
    for (std::size_t p = 0; p + 3 <= in.size(); p += 3) {
        int code = in[p + 2];
        if (in[p] != 0 || code >= 15) return fail();
        bool dup = false;
        for (std::size_t q = 0; q + 8 <= out.size(); q += 8)
            dup = dup || out[q + 2] == code;
        if (dup) continue;
        std::uint8_t a = ftdtas(code);
        std::size_t hit = st.size();
        for (std::size_t q = 0; q + 8 <= st.size() && hit == st.size(); q += 8)
            if ((st[q] == 0 && st[q + 2] == code) || (st[q] == 1 && ftVasl[st[q + 1] & 7] == a))
                hit = q;
        if (hit == st.size()) return fail();
        std::uint8_t rec[8];
        std::copy_n(st.begin() + std::ptrdiff_t(hit), 8, rec);
        rec[0] = 0;
        rec[1] = 0;
        rec[2] = std::uint8_t(code);
        if (!rec[7] && !ftgtsi(rec, rl)) return fail();
        out.insert(out.end(), rec, rec + 8);
        anystructured = anystructured || structured(code);
    }
    if (anystructured && !fadu) return fail();
    if (c) c->fadu = anystructured ? fadu : 0;
    osirelb(assoc);
    *assoc = ftbufof(out);
    return 1;
}

bcb* ftctof(bcb* assoc) {
    std::vector<std::uint8_t> v = ftoctets(assoc), out;
    for (std::size_t p = 0; p + 8 <= v.size(); p += 8)
        out.insert(out.end(), v.begin() + std::ptrdiff_t(p), v.begin() + std::ptrdiff_t(p + 3));
    return ftbufof(out);
}

void ftmirror(ftctx* c) {
    constexpr std::uint64_t bits0[6] = {FCREAD, FCWRITE, FCACCESS, FCLIMMGT, FCENHMGT, FCGROUP};
    c->cond &= ~(FCREAD | FCWRITE | FCACCESS | FCLIMMGT | FCENHMGT | FCGROUP | FCFLOCK | FCRECOV |
                 FCRESTART);
    for (int i = 0; i < 6; ++i)
        if (c->fu[0] & (0x20 >> i)) c->cond |= bits0[i];
    if (c->fu[1] & 0x80) c->cond |= FCFLOCK;
    if (c->fu[1] & 0x40) c->cond |= FCRECOV;
    if (c->fu[1] & 0x20) c->cond |= FCRESTART;
}

bool ftckpt(const ftctx* c) {
    bool up = ftprm(FPUPCOMP) != 0;
    return ((c->fu[1] & 0x60) && up) || ((c->sfu[1] & 0x08) && !up);
}

int ftfcsinit(ftctx* c) {
    void* r = fstackbloc.free;
    if (!r) return refuse(FDNOCTX);
    fstackbloc.free = *static_cast<void**>(r);
    c->fstack = r;
    static_assert(sizeof(ftfcst) <= FTSTACKREC);
    // The element holds the free list's link: cleared before the decoder's
    // state is set up in it.
    std::memset(r, 0, sizeof(ftfcst));
    ftdfci(static_cast<ftfcst*>(r));
    return 1;
}
