// SPDU encoding: one template walker and a small builder per SPDU, the
// serial-number text, and the check of connection-identifier lists.
#include "ses/sesspdu.h"

#include <cstring>

namespace {

// A template item: code, the defaults that omit it, and its kind: 0 a
// chain, 1 one octet, 2 two octets, 3 a counted string.
struct titem {
    uint8_t code, d1, d2, kind;
};

constexpr titem TCONNECT[] = {{PGCID, 0, 0, 0},   {PGCAI, 0, 0, 3},    {PISRV, 0, 0, 1},
                              {PITOKEN, 0, 0, 1}, {PISUR, 3, 0x49, 2}, {PICLG, 0, 0, 3},
                              {PICLD, 0, 0, 3},   {PGCAPA, 0, 0, 3},   {PGUD, 0, 0, 0}};
constexpr titem TREFUSE[] = {
    {PGCID, 0, 0, 0}, {PISRV, 0, 0, 1}, {PITDISC, 1, 0, 1}, {PIREASON, 0, 0, 0}, {PGCAPA, 0, 0, 3}};
constexpr titem TRELEASE[] = {{PITDISC, 1, 0, 1}, {PGUD, 0, 0, 0}};
constexpr titem TUDATA[] = {{PGUD, 0, 0, 0}};
constexpr titem TABORT[] = {{PITDISC, 0, 0, 1}, {PGUD, 0, 0, 0}};
constexpr titem TSABORT[] = {{PITDISC, 0, 0, 1}, {PGUD, 0, 0, 3}};
constexpr titem TTOKEN[] = {{PITOKEN, 0, 0, 1}, {PGUD, 0, 0, 0}};
constexpr titem TMINOR[] = {{PISYNC, 0, 0, 1}, {PISERIAL, 0, 0, 3}, {PGUD, 0, 0, 0}};
constexpr titem TMAJACK[] = {{PISERIAL, 0, 0, 3}, {PGUD, 0, 0, 0}};
constexpr titem TMINACK[] = {{PISERIAL, 0, 0, 3}, {PIMIAUD, 0, 0, 0}};
constexpr titem TCAPACK[] = {
    {PIACCEPT, 0, 0, 1}, {PIMEMCAP, 0, 0, 2}, {PGCAPA, 0, 0, 3}, {PGUD, 0, 0, 0}};
constexpr titem TCAPA[] = {{PIMEMCAP, 0, 0, 2}, {PGCAPA, 0, 0, 3}, {PGUD, 0, 0, 0}};
// The reason of an ED is always sent: it goes as a one-octet counted string.
constexpr titem TREASON[] = {{PIREASON, 0xff, 0, 1}, {PGUD, 0, 0, 0}};
constexpr titem TEDREASON[] = {{PIREASON, 0, 0, 3}, {PGUD, 0, 0, 0}};
constexpr titem TACTIVITY[] = {{PGLINK, 0, 0, 0}, {PISRVIW, 0, 0, 1}, {PIACTID, 0, 0, 3},
                               {PIDOCT, 0, 0, 1}, {PGCAPA, 0, 0, 3},  {PGUD, 0, 0, 0}};
constexpr titem TRESYNC[] = {
    {PITKSET, 0xff, 0, 1}, {PIRSTYPE, 3, 0, 1}, {PISERIAL, 0, 0, 3}, {PGUD, 0, 0, 0}};

int putli(uint8_t* p, int32_t n) {
    if (n < 255) {
        p[0] = uint8_t(n);
        return 1;
    }
    p[0] = 0xff;
    p[1] = uint8_t(n >> 8);
    p[2] = uint8_t(n);
    return 3;
}

void prepend(bcb** s, const uint8_t* p, int n) {
    if (n <= 0) return;
    if (osispcb(s, -n) < 0) return;
    osiwrb(*s, p, n);
}

// The walker: SI, LI and the parameter units in template order in front of
// what *t holds.
template <size_t N>
void scod(bcb** t, uint8_t si, const titem (&tp)[N], const void* const (&v)[N]) {
    uint8_t sc[1024];
    int sl = 0;
    bcb* out = nullptr;
    int32_t total = 0;
    for (size_t k = 0; k < N; ++k) {
        const void* r = v[k];
        if (!r) continue;
        const titem& it = tp[k];
        const auto* o = static_cast<const uint8_t*>(r);
        switch (it.kind) {
        case 0: {
            auto** c = const_cast<bcb**>(static_cast<bcb* const*>(r));
            int32_t len = schlen(*c);
            if (len <= 0) {
                osirelb(c);
                break;
            }
            sc[sl++] = it.code;
            sl += putli(sc + sl, len);
            prepend(c, sc, sl);
            total += sl + len;
            bcb* prev = out;
            osiasmb(&out, &prev, c);
            sl = 0;
            break;
        }
        case 1:
            if (o[0] == it.d1) break;
            sc[sl++] = it.code;
            sc[sl++] = 1;
            sc[sl++] = o[0];
            break;
        case 2:
            if (o[0] == it.d1 && o[1] == it.d2) break;
            sc[sl++] = it.code;
            sc[sl++] = 2;
            sc[sl++] = o[0];
            sc[sl++] = o[1];
            break;
        default:
            if (o[0] == 0) break;
            sc[sl++] = it.code;
            sl += putli(sc + sl, o[0]);
            std::memcpy(sc + sl, o + 1, o[0]);
            sl += o[0];
            break;
        }
    }
    prepend(t, sc, sl);
    int32_t li = sl + total;
    bcb* tail = *t;
    *t = nullptr;
    osiasmb(t, &out, &tail);
    uint8_t hdr[4] = {si};
    int hl = 1 + putli(hdr + 1, li);
    prepend(t, hdr, hl);
}

// The SPDU without parameters in front of *t.
void scod0(bcb** t, uint8_t si) {
    uint8_t hdr[2] = {si, 0};
    prepend(t, hdr, 2);
}

const void* chain(bcb*& b) {
    return &b;
}

// The GT or PT in front of a category-2 SPDU.
void token(bcb** t, uint8_t si, bcb* ud, uint8_t tk) {
    scod(t, si, TTOKEN, {&tk, chain(ud)});
}

const uint8_t* serialtext(int32_t serial) {
    return scvsn(serial, false);
}

} // namespace

const uint8_t* scvsn(int32_t value, bool fixed) {
    static uint8_t field[1 + 6];
    // Seven digits do not fit the field: no text rather than a wrong one.
    if (value < 0 || value > SERMAX) return nullptr;
    uint8_t digits[6];
    std::memset(digits, '0', sizeof digits);
    int n = 0;
    auto v = uint32_t(value);
    for (int k = 5; k >= 0 && (v || n == 0); --k) {
        digits[k] = uint8_t('0' + v % 10);
        v /= 10;
        ++n;
    }
    int len = fixed ? 6 : n;
    field[0] = uint8_t(len);
    std::memcpy(field + 1, digits + 6 - len, size_t(len));
    return field;
}

void sbldcnac(bcb** t, bcb* cid, bcb* ud, int32_t isn, uint8_t tkset, uint8_t flags, uint8_t tkitem,
              const uint8_t sur[2], const uint8_t* calling, const uint8_t* called,
              const uint8_t* capa, uint8_t si) {
    osirelb(t);
    uint8_t po = (flags & 0x20) ? 1 : 0;
    uint8_t vers = uint8_t((flags >> 6) & 3);
    uint8_t cai[1 + 17];
    int n = 0;
    cai[++n] = PIPOPT, cai[++n] = 1, cai[++n] = po;
    cai[++n] = PIVERS, cai[++n] = 1, cai[++n] = vers;
    const uint8_t* isntext = scvsn(isn, true);
    if (isntext) {
        const uint8_t* d = isntext;
        cai[++n] = PIISN, cai[++n] = 6;
        std::memcpy(cai + n + 1, d + 1, 6);
        n += 6;
    }
    if (isntext || tkset != 0) cai[++n] = PITKSET, cai[++n] = 1, cai[++n] = tkset;
    cai[0] = uint8_t(n);
    uint8_t srv = flags & 1;
    bool nocai = !isntext && tkset == 0 && srv == 1 && !(vers & 2);
    titem tp[9];
    std::memcpy(tp, TCONNECT, sizeof tp);
    if (si == SICN && schlen(ud) > UDV1) tp[8].code = PGXUD;
    const uint8_t* s = sur ? sur : reinterpret_cast<const uint8_t*>("\x03\x49");
    scod(t, si, tp,
         {chain(cid), nocai ? nullptr : cai, &srv, &tkitem, s, calling, called, capa, chain(ud)});
}

void sbldrf2(bcb** t, bcb* cid, bcb* ud, uint8_t srv, uint8_t reason, const uint8_t* capa,
             uint8_t tdisc) {
    osirelb(t);
    prepend(&ud, &reason, 1);
    scod(t, SIRF, TREFUSE, {chain(cid), &srv, &tdisc, chain(ud), capa});
}

void sbldfn2(bcb** t, bcb* ud, uint8_t tdisc) {
    osirelb(t);
    scod(t, SIFN, TRELEASE, {&tdisc, chain(ud)});
}

void sbldnf(bcb** t, bcb* ud) {
    osirelb(t);
    scod(t, SINF, TUDATA, {chain(ud)});
}

void sblddn(bcb** t, bcb* ud) {
    osirelb(t);
    scod(t, SIDN, TUDATA, {chain(ud)});
}

void sbllab(bcb** t, uint8_t tdisc, bcb* ud) {
    osirelb(t);
    scod(t, SIAB, TABORT, {&tdisc, chain(ud)});
}

void sbldab(bcb** t, uint8_t tdisc, const uint8_t* data) {
    osirelb(t);
    scod(t, SIAB, TSABORT, {&tdisc, data});
}

void sbldaa(bcb** t) {
    osirelb(t);
    scod0(t, SIAA);
}

void sbl2gt(bcb** t, bcb* ud, uint8_t tk) {
    osirelb(t);
    token(t, SIGT, ud, tk);
}

void sbldpt(bcb** t, bcb* ud, uint8_t tk) {
    osirelb(t);
    token(t, SIPT, ud, tk);
}

void sbl2gc(bcb** t, bcb* ud) {
    osirelb(t);
    scod(t, SIGTC, TUDATA, {chain(ud)});
}

void sblgta(bcb** t) {
    osirelb(t);
    scod0(t, SIGTA);
}

void sbldta(bcb** t, uint8_t tk) {
    if (tk) {
        const uint8_t h[7] = {SIGT, 3, PITOKEN, 1, tk, SIGT, 0};
        prepend(t, h, 7);
    } else {
        const uint8_t h[4] = {SIGT, 0, SIGT, 0};
        prepend(t, h, 4);
    }
}

void sbldex(bcb** t) {
    scod0(t, SIEX);
}

void sbltdt(bcb** t) {
    scod0(t, SITD);
}

void sblmip(bcb** t, bcb* ud, uint8_t octet, int32_t serial, bcb* cdata) {
    osirelb(t);
    if (cdata) {
        *t = cdata;
        scod0(t, SIGT);
    }
    uint8_t sync = (octet & 0x80) ? 1 : 0;
    scod(t, SIMIP, TMINOR, {&sync, serialtext(serial), chain(ud)});
    token(t, SIGT, nullptr, uint8_t(octet & 0x7f));
}

void sblmap(bcb** t, bcb* ud, uint8_t tk, int32_t serial) {
    osirelb(t);
    uint8_t one = 1;
    scod(t, SIMAP, TMINOR, {&one, serialtext(serial), chain(ud)});
    token(t, SIGT, nullptr, tk);
}

void sbldae(bcb** t, bcb* ud, uint8_t tk, int32_t serial) {
    osirelb(t);
    scod(t, SIMAP, TMAJACK, {serialtext(serial), chain(ud)});
    token(t, SIGT, nullptr, tk);
}

void sblmia(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, int32_t serial) {
    osirelb(t);
    scod(t, SIMIA, TMINACK, {serialtext(serial), chain(ud)});
    token(t, SIPT, ptud, tk);
}

void sblmic(bcb** t, bcb* cdata, bcb* ud, uint8_t tk, int32_t serial) {
    osirelb(t);
    *t = cdata;
    scod0(t, SIGT);
    scod(t, SIMIA, TMINACK, {serialtext(serial), chain(ud)});
    token(t, SIGT, nullptr, tk);
}

void sblaea(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, int32_t serial) {
    osirelb(t);
    scod(t, SIMAA, TMAJACK, {serialtext(serial), chain(ud)});
    token(t, SIPT, ptud, tk);
}

void sbldcd(bcb** t, bcb* ud, const uint8_t memcap[2], const uint8_t* capa) {
    osirelb(t);
    scod(t, SICD, TCAPA, {memcap, capa, chain(ud)});
    scod0(t, SIGT);
}

void sblcda(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t accept, const uint8_t memcap[2],
            const uint8_t* capa) {
    osirelb(t);
    scod(t, SICDA, TCAPACK, {&accept, memcap, capa, chain(ud)});
    token(t, SIPT, ptud, tk);
}

void sbl2aa(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t reason, uint8_t presi, uint8_t si) {
    osirelb(t);
    scod(t, si, TREASON, {&reason, chain(ud)});
    token(t, presi, ptud, tk);
}

void sblded(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t reason) {
    osirelb(t);
    const uint8_t r[2] = {1, reason};
    scod(t, SIED, TEDREASON, {r, chain(ud)});
    token(t, SIPT, ptud, tk);
}

void sbldas(bcb** t, bcb* ud, uint8_t tk, uint8_t srviw, uint8_t doct, const uint8_t* actid,
            const uint8_t* capa) {
    osirelb(t);
    scod(t, SIAS, TACTIVITY, {nullptr, &srviw, actid, &doct, capa, chain(ud)});
    token(t, SIGT, nullptr, tk);
}

void sbldar(bcb** t, bcb* link, bcb* ud, uint8_t tk, uint8_t srviw, uint8_t doct,
            const uint8_t* actid, const uint8_t* capa, int32_t serial) {
    osirelb(t);
    // The serial number closes the linking information.
    const uint8_t* d = scvsn(serial, false);
    if (!d) d = scvsn(0, false);
    uint8_t tail[2 + 6] = {PISERIAL, d[0]};
    std::memcpy(tail + 2, d + 1, d[0]);
    bcb* sn = nullptr;
    if (nosigetb(&sn, 2 + d[0], 0) == 0) {
        osiwrb(sn, tail, 2 + d[0]);
        bcb* l = link;
        osiasmb(&link, &l, &sn);
    }
    scod(t, SIAR, TACTIVITY, {chain(link), &srviw, actid, &doct, capa, chain(ud)});
    token(t, SIGT, nullptr, tk);
}

void sbldrs(bcb** t, bcb* ud, uint8_t tkset, uint8_t rstype, int32_t serial) {
    osirelb(t);
    scod(t, SIRS, TRESYNC, {&tkset, &rstype, serialtext(serial), chain(ud)});
    scod0(t, SIGT);
}

void sbldra(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t tkset, int32_t serial) {
    osirelb(t);
    uint8_t three = 3;
    scod(t, SIRA, TRESYNC, {&tkset, &three, serialtext(serial), chain(ud)});
    token(t, SIPT, ptud, tk);
}

void sbldpr(bcb** t, uint8_t ptype) {
    osirelb(t);
    const uint8_t h[5] = {SIPR, 3, PIPREP, 1, ptype};
    prepend(t, h, 5);
}

// ---------------------------------------------------------------------------
// Connection-identifier lists

namespace {

struct cident {
    uint8_t code;
    uint8_t max; // 0x80: mandatory
};

struct cidlayout {
    int n;
    cident e[6];
};

constexpr cidlayout CIDL_CN = {3, {{PICGREF, 64}, {PICOMREF, 64}, {PIADDREF, 4}}};
constexpr cidlayout CIDL_AC = {3, {{PICREF, 64}, {PICOMREF, 64}, {PIADDREF, 4}}};
constexpr cidlayout CIDL_AR = {6,
                               {{PICREF, 64},
                                {PICGREF, 64},
                                {PICOMREF, 64},
                                {PIADDREF, 4},
                                {PIACTID, 0x80 | 6},
                                {PISERIAL, 0x80 | 6}}};
constexpr cidlayout CIDL_RESUME = {
    5, {{PICREF, 64}, {PICGREF, 64}, {PICOMREF, 64}, {PIADDREF, 4}, {PIACTID, 0x80 | 6}}};

const cidlayout& layout(int type) {
    switch (type) {
    case CIDCN:
        return CIDL_CN;
    case CIDAR:
        return CIDL_AR;
    case CIDRESUME:
        return CIDL_RESUME;
    default:
        return CIDL_AC;
    }
}

void rewind(bcb* b) {
    if (!b || !b->buffirst) return;
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
}

} // namespace

int cidok(const uint8_t* p, int32_t len, int type) {
    const cidlayout& l = layout(type);
    int32_t i = 0;
    bool have = false;
    uint8_t code = 0, plen = 0;
    auto next = [&]() {
        code = p[i];
        plen = p[i + 1];
        i += 2;
        have = true;
    };
    if (len != 0) {
        if (len < 2) return 0;
        next();
    }
    for (int k = 0; k < l.n; ++k) {
        const cident& e = l.e[k];
        if (!have || code != e.code) {
            if (e.max & 0x80) return 0;
            continue;
        }
        if (plen > (e.max & 0x7f) || plen > len - i) return 0;
        i += plen;
        have = false;
        if (i < len) {
            if (len - i < 2) return 0;
            next();
        }
    }
    return !have && i == len ? 1 : 0;
}

int chkcid(bcb* b, int32_t len, int type) {
    uint8_t v[256];
    if (len < 0 || len > int32_t(sizeof v)) return 0;
    if (len != 0) {
        if (!b || schlen(b) < len) return 0;
        rewind(b);
        osirdb(b, v, len);
        rewind(b);
    }
    return cidok(v, len, type);
}

// ---------------------------------------------------------------------------
// Relabelling of a received CN's connection identifier

int switchid(int arg) {
    sdrec* r = sdr();
    bcb* b = r->buf1;
    if (!b || !b->buffirst) return arg;
    rewind(b);
    if (r->srv == 1) {
        if (b->bufulg < 28) return arg;
        uint8_t h[4];
        osirdb(b, h, 4);
        int hl;
        if (h[0] != PICGREF) return arg;
        if (h[1] == 24)
            hl = 2;
        else if (h[1] == 0xff && h[2] == 0 && h[3] == 24)
            hl = 4;
        else
            return arg;
        // The peer's calling reference becomes the fixed one this stack's
        // partners expect back.
        uint8_t ref[24] = {0x49, 0x44};
        rewind(b);
        osigwkb(b, hl, nullptr, nullptr);
        osiwrb(b, ref, sizeof ref);
        rewind(b);
    }
    const uint8_t nine = PICREF;
    osiwrb(b, &nine, 1);
    rewind(b);
    return arg;
}
