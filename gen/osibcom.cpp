// The binary command interpreter: parameter readers over the record being
// run, the command tables and the kernel's table of 26 slots.
//
// A record comes from an administration partner, so every parameter is
// checked before a routine sees it: a length runs past the record's end, a
// value outside the range its statement takes in text form, or a string
// longer than its field makes the command fail with "Invalid TLV sequence",
// and nothing changes.
#include "gen/osibcom.h"

#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstring>

namespace {

constexpr int M_INVCMD = 18;
constexpr int I_TLV = 0x0200 + 1;
constexpr int I_BCR = 0x0200 + 3;

// The record being run: cursor and end.
const uint8_t* cur;
const uint8_t* end;

const bcomtab* tables[BCNTAB];
int ntables;

// Scalars and strings of the handlers, by the rules of the kernel's table.
bool scal(int32_t* v, int32_t lo, int32_t hi) {
    return TLVscalar(v) == 0 && *v >= lo && *v <= hi;
}
// An optional scalar: -1 when another parameter stands there.
bool oscal(int32_t* v, int32_t lo, int32_t hi) {
    if (TLVscalar(v) != 0) {
        *v = -1;
        return true;
    }
    return *v >= lo && *v <= hi;
}
// A string that must be there, of at most max octets; absent: whether it
// may be given as not given, which yields null.
bool str(const uint8_t** s, int max, bool absent = false) {
    if (TLVstring(s, absent) != 0) return false;
    if (**s == 0xFF) {
        *s = nullptr;
        return absent;
    }
    return **s <= max;
}
// A string that may be missing altogether: null then.
bool ostr(const uint8_t** s, int max) {
    if (TLVstring(s, true) != 0) {
        *s = nullptr;
        return true;
    }
    if (**s == 0xFF) {
        *s = nullptr;
        return true;
    }
    return **s <= max;
}

constexpr int SAPMAX = 1023;

int b_start() {
    osiinit(nullptr);
    return 0;
}

int b_debug() {
    int32_t l;
    if (TLVscalar(&l) != 0) return 1;
    if (l == 'm') {
        int32_t sub, len;
        if (!scal(&sub, 0, 255) || !scal(&len, 0, 128)) return 1;
        osiadm(99, 'm', sub, len);
        return 0;
    }
    if (l != 'y' && l != 'n') return 1;
    osiadm(99, 'd', l, 0);
    return 0;
}

int b_fsap() {
    int32_t show, off, want, hent, lent, serv, map, build;
    const uint8_t* suf;
    if (TLVscalar(&show) != 0 || !scal(&off, 0, 999) || !scal(&want, 0, 999) ||
        !str(&suf, 32, true) || !scal(&hent, -1, 80) || !scal(&lent, -1, 80) ||
        !scal(&serv, -1, 255) || !scal(&map, -1, SAPMAX) || !scal(&build, -1, SAPMAX))
        return 1;
    osfsap(show & 0xff, off, want, suf, hent, lent, serv, map, build);
    return 0;
}

int b_fctx() {
    int32_t ent, show, off, want, lsap, hichn, lochn, qos;
    const uint8_t *rem, *o1, *o2;
    if (!scal(&ent, 0, 99) || TLVscalar(&show) != 0 || !scal(&off, 0, 999) ||
        !scal(&want, 0, 999) || !str(&rem, ostsufmax, true) || !scal(&lsap, -1, SAPMAX) ||
        !scal(&hichn, 0, 99) || !scal(&lochn, 0, 99) || !scal(&qos, -1, 32767) ||
        !str(&o1, 50, true) || !str(&o2, 50, true))
        return 1;
    osfctx(ent, show & 0xff, off, want, rem, lsap, hichn, lochn, qos, o1, o2);
    return 0;
}

int b_adm() {
    int32_t ent, op, sub, n;
    if (!scal(&ent, 0, 99) || TLVscalar(&op) != 0 || TLVscalar(&sub) != 0 || TLVscalar(&n) != 0)
        return 1;
    osiadm(ent, op & 0xff, sub & 0xff, n);
    return 0;
}

int b_addr() {
    int32_t sap;
    if (!scal(&sap, 0, SAPMAX)) return 1;
    osiprad(sap);
    return 0;
}

int b_dsap() {
    int32_t sap, map, hent, lent, serv, hiam, liam;
    const uint8_t *suf, *nat, *priv, *feat;
    if (!scal(&sap, 0, SAPMAX) || !scal(&map, -1, SAPMAX) || !str(&suf, ostsufmax) ||
        !scal(&hent, 0, 98) || !scal(&lent, 0, 98) || !scal(&serv, 0, 255) || !ostr(&nat, 5) ||
        !ostr(&priv, 4) || !oscal(&hiam, 0, 255) || !oscal(&liam, 0, 255) || !ostr(&feat, 4))
        return 1;
    ostsap(sap, map, suf, hent, lent, serv, nat, priv, hiam, liam, feat);
    return 0;
}

int b_dent() {
    int32_t ent, ctx, cnx, cntr;
    if (!scal(&ent, 0, 99) || !scal(&ctx, 0, 4096) || !scal(&cnx, 0, 4096) ||
        !oscal(&cntr, 0, 1024))
        return 1;
    ostent(ent, ctx, cnx, cntr);
    return 0;
}

int b_dpool() {
    int32_t bq, des, deq;
    if (!scal(&bq, 4, 4096) || !scal(&des, 8, 4096) || !scal(&deq, 4, 4096)) return 1;
    ostpol(bq, des, deq);
    return 0;
}

int b_dint() {
    int32_t n;
    if (!scal(&n, 1, 4096)) return 1;
    ostint(n);
    return 0;
}

int b_dpref() {
    const uint8_t* p;
    if (!str(&p, 50) || p[0] == 0) return 1;
    ostpre(p);
    return 0;
}

int b_dsfpr() {
    int32_t sap;
    const uint8_t *suf, *priv;
    if (!scal(&sap, 0, SAPMAX) || !ostr(&suf, ostsufmax) || !ostr(&priv, 4)) return 1;
    if (priv && priv[0] != 4) return 1;
    ostsfpr(sap, suf, priv ? priv + 1 : nullptr);
    return 0;
}

int b_dfeat() {
    int32_t sap;
    const uint8_t* m;
    if (!scal(&sap, 0, SAPMAX) || !str(&m, 4) || m[0] != 4) return 1;
    ostxsf(sap, m + 1);
    return 0;
}

int b_dalias() {
    int32_t sap, pos;
    const uint8_t* suf;
    if (!scal(&sap, 0, SAPMAX) || !str(&suf, ostsufmax) || !scal(&pos, 1, 256)) return 1;
    ostali(sap, suf, pos);
    return 0;
}

int b_dtitle() {
    int32_t ent;
    const uint8_t* t;
    if (!scal(&ent, 0, 99) || !str(&t, 40)) return 1;
    ostltit(ent, t);
    return 0;
}

int b_mount() {
    int32_t sap, mode;
    const uint8_t* a;
    if (!scal(&sap, 0, SAPMAX) || !scal(&mode, 0, 2) || !str(&a, 255)) return 1;
    osdsmt(sap, mode, a);
    return 0;
}

int b_kmon() {
    ostkmon();
    return 0;
}
int b_kmof() {
    ostkmof();
    return 0;
}

constexpr bcomfn kslots[BCKSLOTS] = {
    b_start, b_debug, nullptr, b_fsap,  b_fctx,  b_adm,   b_addr,   nullptr,  b_dsap,
    b_dent,  b_dpool, b_dint,  b_dpref, b_dsfpr, b_dfeat, b_dalias, b_dtitle, nullptr,
    nullptr, nullptr, nullptr, nullptr, b_mount, nullptr, b_kmon,   b_kmof,
};
constexpr bcomtab ktable = {BCKERNEL, BCKSLOTS, kslots};

void invalid(int item) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, M_INVCMD);
    osibcstr(item, "");
    osibflush(0);
}

} // namespace

int TLVscalar(int32_t* v) {
    const uint8_t* p = cur;
    if (end - p < 2 || p[0] != BCTAGINT) return 1;
    int n = p[1];
    // Beyond four octets only the sign may be carried: the values are
    // 32-bit in every routine.
    if (n < 1 || n > 8 || end - (p + 2) <= n) return 1;
    p += 2;
    uint32_t x = (p[0] & 0x80) ? 0xffffffffu : 0;
    for (int i = 0; i < n; ++i)
        x = (x << 8) | p[i];
    if (n > 4) {
        for (int i = 0; i < n - 4; ++i)
            if (p[i] != ((p[n - 4] & 0x80) ? 0xff : 0)) return 1;
    }
    *v = int32_t(x);
    cur = p + n;
    return 0;
}

int TLVstring(const uint8_t** s, bool absent) {
    const uint8_t* p = cur;
    if (end - p < 2) return 1;
    uint8_t tag = p[0];
    if (tag == 0 || !(tag & 0x02)) return 1;
    if ((tag & 0x04) && !absent) return 1;
    const uint8_t* after;
    if (tag == BCTAGSTR) {
        if (end - (p + 2) <= p[1]) return 1;
        after = p + 2 + p[1];
    } else {
        // Any other string tag carries one octet, which is read as the
        // length of a counted string: only the not-given mark may stand
        // there, or the string's octets would lie outside the record.
        if (p[1] != 0xFF) return 1;
        after = p + 2;
    }
    if (after >= end) return 1;
    *s = p + 1;
    cur = after;
    return 0;
}

void osiadbcom(const bcomtab* t) {
    if (ntables == BCNTAB - 1) osiexit(1);
    tables[ntables++] = t;
}

void osibcomreset() {
    ntables = 0;
}

void osibcom(const uint8_t* rec, int len) {
    if (!rec || len < 4) {
        invalid(I_BCR);
        return;
    }
    int mask = bmrmsk;
    bmrmsk = BMRMSKBIN + (rec[3] & 0x3f);
    auto key = int16_t(rec[0] | rec[2] << 8);
    const bcomtab* t = key == ktable.key ? &ktable : nullptr;
    for (int i = 0; !t && i < ntables; ++i)
        if (tables[i]->key == key) t = tables[i];
    bcomfn f = t && rec[1] < t->count ? t->slots[rec[1]] : nullptr;
    if (!f) {
        invalid(I_BCR);
    } else {
        cur = rec + 4;
        end = rec + len;
        if (f() != 0) invalid(I_TLV);
    }
    cur = end = nullptr;
    bmrmsk = mask;
}
