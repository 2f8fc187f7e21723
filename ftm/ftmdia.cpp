// Diagnostic and Charging elements: the entity's internal forms turned into
// BER elements before a PDU is encoded, and received elements turned back
// into the internal forms, over a node table of their own (one Diagnostic
// element at node 9, one Charging element at node 13).
#include "ftm/ftm.h"
#include "ftm/ftmtab.h"
#include "gen/osibuf.h"

#include <cstring>
#include <vector>

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, C = ASN_CONTEXT;
constexpr int FTU_ROWS = 15;
enum : int { U_DIAG = 9, U_CHG = 13 };

constexpr std::array<row, FTU_ROWS> rows = {
    row{},
    /* 1 */ r(ASN_INTEGER, U, 2),
    /* 2 diagnostic-type */ r(ASN_INTEGER, C, 0),
    /* 3 error-identifier */ r(ASN_INTEGER, C, 1),
    /* 4 error-observer */ r(ASN_INTEGER, C, 2),
    /* 5 error-source */ r(ASN_INTEGER, C, 3),
    /* 6 suggested-delay */ opt(r(ASN_INTEGER, C, 4)),
    /* 7 */ r(ASN_OCTETS_BUF, U, 25),
    /* 8 further-details */ opt(r(ASN_OCTETS_BUF, C, 5)),
    /* 9 Diagnostic element */ r(ASN_SEQ, U, 16, {2, 3, 4, 5, 6, 8}),
    /* 10 resource-identifier */ r(ASN_OCTETS_BUF, C, 0),
    /* 11 charging-unit */ r(ASN_OCTETS_BUF, C, 1),
    /* 12 charging-value */ r(ASN_INTEGER, C, 2),
    /* 13 Charging element */ r(ASN_SEQ, U, 16, {10, 11, 12}),
    /* 14 */ end(),
};
static_assert(siblingsagree(rows));
constexpr std::array<ident, FTU_ROWS> idents = identsof(rows);

constinit std::array<csm, FTU_ROWS> ftu_csm = csmof(rows, ASN_MODE_COUNTED);
constinit std::array<dsm, FTU_ROWS> ftudsm = dsmof(rows, idents, nullptr, ASN_MODE_COUNTED, 8);

#define AT(rec, m) off(offsetof(rec, m))
const place places[] = {
    {2, AT(ftdiarec, type), 0, 0},        {3, AT(ftdiarec, identifier), 0, 0},
    {4, AT(ftdiarec, observer), 0, 0},    {5, AT(ftdiarec, source), 0, 0},
    {6, AT(ftdiarec, delay.value), 0, 0}, {8, AT(ftdiarec, details.value), 0, 0},
    {10, AT(ftchgrec, resource), 0, 0},   {11, AT(ftchgrec, unit), 0, 0},
    {12, AT(ftchgrec, value), 0, 0},
};
#undef AT

// The element encoder's own vector and scratch, so that it may run while a
// PDU encoder fills the codec's vector.
asnval ulist[FTU_ROWS][4];
asnval* uvec[FTU_ROWS];
std::uint8_t uscratch[64];

void ubegin() {
    for (int i = 0; i < FTU_ROWS; ++i) {
        uvec[i] = ulist[i];
        ulist[i][0].num = 0;
    }
}

int uend(int top, bcb** out) {
    bcb* res = nullptr;
    int rc = asncod(top, ftu_csm.data(), uvec, &res, uscratch, sizeof uscratch, 10);
    for (int i = 1; i < FTU_ROWS; ++i)
        ftvclear(ulist[i], ftu_csm[static_cast<std::size_t>(i)].csmtype);
    if (rc != 0 || !res) {
        osirelb(&res);
        return 1;
    }
    srdvbm(res, nullptr, 0);
    *out = res;
    return 0;
}

void mark(int node, std::int32_t m) {
    asnpushn(ulist[node], m);
}
void val(int node, const void* p) {
    asnpush(ulist[node], p);
}

std::vector<std::uint8_t> octetsof(bcb* chain) {
    std::vector<std::uint8_t> v;
    for (bcb* b = chain; b; b = b->bufnxt) {
        std::int32_t n = 0;
        srdvbm(b, nullptr, 0);
        lngvbm(b, &n);
        std::size_t at = v.size();
        v.resize(at + static_cast<std::size_t>(n));
        if (n) osirdb(b, v.data() + at, n);
        srdvbm(b, nullptr, 0);
    }
    return v;
}

bcb* bufof(const std::uint8_t* o, std::size_t n) {
    bcb* b = nullptr;
    if (n == 0 || nosigetb(&b, static_cast<std::int32_t>(n), 0) != 0 || !b) return nullptr;
    osiwrb(b, o, static_cast<std::int32_t>(n));
    srdvbm(b, nullptr, 0);
    return b;
}

void append(bcb** chain, bcb* b) {
    while (*chain)
        chain = &(*chain)->bufnxt;
    *chain = b;
}

// A reader of the internal forms that refuses to run past their end.
struct reader {
    const std::vector<std::uint8_t>& v;
    std::size_t p = 0;
    bool bad = false;
    std::uint8_t octet() {
        if (p >= v.size()) {
            bad = true;
            return 0;
        }
        return v[p++];
    }
    std::int32_t number(int n) {
        std::uint32_t x = 0;
        for (int i = 0; i < n; ++i)
            x = x << 8 | octet();
        if (n > 4) bad = true;
        return static_cast<std::int32_t>(x);
    }
    const std::uint8_t* take(std::size_t n) {
        if (v.size() - p < n || p > v.size()) {
            bad = true;
            return nullptr;
        }
        const std::uint8_t* s = v.data() + p;
        p += n;
        return s;
    }
};

} // namespace

std::int32_t ftldis() {
    return sizeof(ftdiarec);
}
std::int32_t ftlchs() {
    return sizeof(ftchgrec);
}

void ftudsc() {
    placeall(ftudsm.data(), places, std::size(places));
}

int ftbdia(bcb** out, std::int32_t type, std::int32_t id, std::int32_t observer,
           std::int32_t source, int delaygiven, std::int32_t delay, bcb* details) {
    std::int32_t v[5] = {type, id, observer, source, delay};
    ubegin();
    mark(U_DIAG, ASN_PRESENT);
    for (int i = 0; i < 4; ++i)
        val(2 + i, &v[i]);
    val(6, delaygiven ? &v[4] : nullptr);
    val(8, details ? &details : nullptr);
    int rc = uend(U_DIAG, out);
    osirelb(&details);
    return rc;
}

int ftbchg(bcb** out, bcb* resource, bcb* unit, std::int32_t value) {
    ubegin();
    mark(U_CHG, ASN_PRESENT);
    val(10, &resource);
    val(11, &unit);
    val(12, &value);
    int rc = uend(U_CHG, out);
    osirelb(&resource);
    osirelb(&unit);
    return rc;
}

int ftbdis(bcb** chain) {
    std::vector<std::uint8_t> v = octetsof(*chain);
    if (v.empty() || v[0] != 0) return 0;
    reader in{v, 1};
    int n = in.octet();
    bcb* res = nullptr;
    for (int i = 0; i < n && !in.bad; ++i) {
        std::int32_t type = in.octet();
        std::int32_t id = in.number(in.octet());
        std::int32_t obs = in.octet(), src = in.octet();
        int dl = in.octet();
        std::int32_t delay = in.number(dl);
        std::size_t tl = in.octet();
        const std::uint8_t* text = in.take(tl);
        if (in.bad) break;
        bcb* el = nullptr;
        if (ftbdia(&el, type, id, obs, src, dl != 0, delay, text ? bufof(text, tl) : nullptr)) {
            in.bad = true;
            break;
        }
        append(&res, el);
    }
    if (in.bad) {
        osirelb(&res);
        return 1;
    }
    osirelb(chain);
    *chain = res;
    return 0;
}

int ftbchs(bcb** chain) {
    std::vector<std::uint8_t> v = octetsof(*chain);
    if (v.empty() || v[0] != 0) return 0;
    reader in{v, 1};
    int n = in.octet();
    bcb* res = nullptr;
    for (int i = 0; i < n && !in.bad; ++i) {
        std::size_t rl = in.octet();
        const std::uint8_t* rs = in.take(rl);
        std::size_t ul = in.octet();
        const std::uint8_t* us = in.take(ul);
        std::int32_t value = in.number(in.octet());
        if (in.bad) break;
        bcb* el = nullptr;
        if (ftbchg(&el, bufof(rs, rl), bufof(us, ul), value)) {
            in.bad = true;
            break;
        }
        append(&res, el);
    }
    if (in.bad) {
        osirelb(&res);
        return 1;
    }
    osirelb(chain);
    *chain = res;
    return 0;
}

namespace {

// Decodes the head element of the chain under `node` into the area and
// leaves the rest of the chain in its place. 1, or 0 after the report,
// the head and what was decoded of it released.
int decodehead(bcb** chain, std::uint8_t* area, int node) {
    std::memset(area, 0, node == U_DIAG ? sizeof(ftdiarec) : sizeof(ftchgrec));
    bcb* el = *chain;
    if (!el) {
        asnerror = asneOVRBOUND;
        asnindex = 0;
        ftrdec_u(0, node);
        return 0;
    }
    *chain = el->bufnxt;
    el->bufnxt = nullptr;
    std::int32_t len = 0;
    srdvbm(el, nullptr, 0);
    lngvbm(el, &len);
    int rc = asndec(ftudsm.data(), node, area, &el, len);
    osirelb(&el);
    if (rc == 0) return 1;
    ftrdec_u(0, node);
    asnabort(ftudsm.data(), node, area);
    return 0;
}

// Decodes every element of the chain under `node` into the area and builds
// the internal form from each; the chain is consumed. 1, or 0 after a
// report when an element does not decode or does not fit the form.
template <class Entry> int todecoded(bcb** chain, std::uint8_t* area, int node, Entry entry) {
    std::vector<std::uint8_t> out{0, 0};
    int count = 0;
    bool ok = true;
    while (*chain && ok) {
        if (!decodehead(chain, area, node)) {
            ok = false;
        } else {
            if (++count > 255 || !entry(out)) {
                asnerror = asneMAX_IMPL;
                ftrdec_u(0, node);
                ok = false;
            }
            asnabort(ftudsm.data(), node, area);
        }
    }
    osirelb(chain);
    if (!ok) return 0;
    out[1] = static_cast<std::uint8_t>(count);
    *chain = bufof(out.data(), out.size());
    return 1;
}

void put4(std::vector<std::uint8_t>& out, std::int32_t v) {
    std::uint8_t o[4];
    ftINTtoA(v, o, 4);
    out.insert(out.end(), o, o + 4);
}

// A buffer's octets behind a length octet; false when they do not fit it.
bool counted(std::vector<std::uint8_t>& out, bcb* b) {
    std::vector<std::uint8_t> v = octetsof(b);
    if (v.size() > 255) return false;
    out.push_back(static_cast<std::uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
    return true;
}

} // namespace

int ftddis(bcb** chain, std::uint8_t* area) {
    auto* d = reinterpret_cast<ftdiarec*>(area);
    return todecoded(chain, area, U_DIAG, [d](std::vector<std::uint8_t>& out) {
        out.push_back(static_cast<std::uint8_t>(d->type));
        out.push_back(4);
        put4(out, d->identifier);
        out.push_back(static_cast<std::uint8_t>(d->observer));
        out.push_back(static_cast<std::uint8_t>(d->source));
        if (d->delay.present) {
            out.push_back(4);
            put4(out, d->delay.value);
        } else {
            out.push_back(0);
        }
        return counted(out, d->details.present ? d->details.value : nullptr);
    });
}

int ftdchs(bcb** chain, std::uint8_t* area) {
    auto* c = reinterpret_cast<ftchgrec*>(area);
    return todecoded(chain, area, U_CHG, [c](std::vector<std::uint8_t>& out) {
        if (!counted(out, c->resource) || !counted(out, c->unit)) return false;
        out.push_back(4);
        put4(out, c->value);
        return true;
    });
}

int ftidia(bcb** chain, std::int32_t* type, std::int32_t* id, std::int32_t* observer,
           std::int32_t* source, std::int32_t* delaygiven, std::int32_t* delay, bcb** details) {
    ftdiarec d{};
    *details = nullptr;
    if (!decodehead(chain, reinterpret_cast<std::uint8_t*>(&d), U_DIAG)) return 0;
    *type = d.type;
    *id = d.identifier;
    *observer = d.observer;
    *source = d.source;
    *delaygiven = d.delay.present;
    *delay = d.delay.present ? d.delay.value : 0;
    *details = d.details.present ? d.details.value : nullptr;
    return 1;
}

int ftichg(bcb** chain, bcb** resource, bcb** unit, std::int32_t* value) {
    ftchgrec c{};
    *resource = *unit = nullptr;
    if (!decodehead(chain, reinterpret_cast<std::uint8_t*>(&c), U_CHG)) return 0;
    *resource = c.resource;
    *unit = c.unit;
    *value = c.value;
    return 1;
}

namespace {

// Reads the first entry of an internal buffer with `entry` and leaves the
// chain as the buffer of the entries after it (none: empty). 1, or 0 when
// the buffer ends inside its entry.
template <class Entry> int firstentry(bcb** chain, Entry entry) {
    std::vector<std::uint8_t> v = octetsof(*chain);
    reader in{v, 1};
    int n = in.octet();
    bool ok = n > 0 && entry(in) && !in.bad;
    osirelb(chain);
    if (!ok) return 0;
    if (n > 1) {
        std::vector<std::uint8_t> rest{0, static_cast<std::uint8_t>(n - 1)};
        rest.insert(rest.end(), v.begin() + static_cast<std::ptrdiff_t>(in.p), v.end());
        *chain = bufof(rest.data(), rest.size());
    }
    return 1;
}

bool internal(bcb* chain) {
    std::uint8_t first = 1;
    if (!chain) return false;
    srdvbm(chain, nullptr, 0);
    std::int32_t n = 0;
    lngvbm(chain, &n);
    if (n > 0) osirdb(chain, &first, 1);
    srdvbm(chain, nullptr, 0);
    return first == 0;
}

} // namespace

int ftddia(bcb** chain, std::int32_t* type, std::int32_t* id, std::int32_t* observer,
           std::int32_t* source, std::int32_t* delaylen, std::int32_t* delay, bcb** details) {
    if (!internal(*chain))
        return ftidia(chain, type, id, observer, source, delaylen, delay, details);
    *details = nullptr;
    return firstentry(chain, [&](reader& in) {
        *type = in.octet();
        *id = in.number(in.octet());
        *observer = in.octet();
        *source = in.octet();
        *delaylen = in.octet();
        *delay = in.number(*delaylen);
        std::size_t tl = in.octet();
        const std::uint8_t* text = in.take(tl);
        if (in.bad) return false;
        *details = text ? bufof(text, tl) : nullptr;
        return true;
    });
}

int ftdchg(bcb** chain, bcb** resource, bcb** unit, std::int32_t* value) {
    if (!internal(*chain)) return ftichg(chain, resource, unit, value);
    *resource = *unit = nullptr;
    return firstentry(chain, [&](reader& in) {
        std::size_t rl = in.octet();
        const std::uint8_t* rs = in.take(rl);
        std::size_t ul = in.octet();
        const std::uint8_t* us = in.take(ul);
        *value = in.number(in.octet());
        if (in.bad) return false;
        *resource = bufof(rs, rl);
        *unit = bufof(us, ul);
        return true;
    });
}

void* fteftu(void* p) {
    return p;
}
