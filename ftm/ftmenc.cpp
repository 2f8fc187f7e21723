// The encoding frame shared by every FTAM encoder: the value vector, the
// checked stores into it, the call of the engine and the wipe after it, the
// parameter builders and the builders of list values.
#include "ftm/ftm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstring>

asnval* ftVsin[FTVSLOTS];
asnval ftVdou[FTVSLOTS][FTVLIST + 1];

namespace {

// Set by a store the vector had no room for: the encode then sends nothing.
bool ftvfull = false;

[[maybe_unused]] const bool pointed = [] {
    for (int i = 1; i < FTVSLOTS; ++i)
        ftVsin[i] = ftVdou[i];
    return true;
}();

// Stores one entry; false when refused (wrong kind, or the list is full).
bool put(int node, int kind, asnval v) {
    if (node < 1 || node >= FTVSLOTS) {
        ftrcod(0, node);
        ftvfull = true;
        return false;
    }
    if (!ftvcod(node, kind)) return false;
    asnval* rec = ftVsin[node];
    if (rec[0].num >= FTVLIST) {
        // More elements than a list holds: refused whole rather than sent
        // with some left out.
        csm* t = reinterpret_cast<csm*>(ftVsin[0]);
        osibhdr(GLP ? GLP->lecbname : 0, GLP ? GLP->lecblid : 0, 0, 6);
        osibint(266, node);
        osibcstr(513, "list full");
        osibint(258, t ? t[node].csmtype : 0);
        osibflush(0);
        ftvfull = true;
        return false;
    }
    rec[++rec[0].num] = v;
    return true;
}

asnval ref(const void* p) {
    asnval v;
    v.ref = const_cast<void*>(p);
    return v;
}

} // namespace

void ftvmark(int node, std::int32_t marker) {
    asnval v;
    v.ref = nullptr;
    v.num = marker;
    put(node, 0, v);
}

void ftvval(int node, const void* value) {
    put(node, 1, ref(value));
}

void ftvbuf(int node, bcb** var) {
    if (!put(node, 1, ref(*var ? var : nullptr))) osirelb(var);
}

void ftvtlv(int node, bcb* tlv) {
    if (!put(node, 1, ref(tlv))) osirelb(&tlv);
}

void ftvfail() {
    ftvfull = true;
}

void ftvsai(int node, int sai) {
    ftvmark(node, ASN_ABSENT);
    if (!sai) return;
    // No caller has a value to carry: an EXTERNAL without its encoding
    // would not decode anywhere.
    ftrcod(0, node);
    ftvfail();
}

void ftvbegin(csm* table) {
    ftVsin[0] = reinterpret_cast<asnval*>(table);
    ftvfull = false;
}

int ftvend(int group, int top, bcb** out) {
    csm* table = reinterpret_cast<csm*>(ftVsin[0]);
    if (ftvfull) {
        ftrwip();
        ftrcod(group, top);
        return 1;
    }
    bcb* res = nullptr;
    int rc =
        asncod(top, table, ftVsin, &res, reinterpret_cast<std::uint8_t*>(temp), sizeof temp, 10);
    if (ftrwip()) ftrcod(group, top);
    if (rc != 0 || !res) {
        osirelb(&res);
        ftrcod(group, top);
        return 1;
    }
    srdvbm(res, nullptr, 0);
    *out = res;
    return 0;
}

namespace {
template <int N> void bits(ftbits<N>* rec, const std::uint8_t* o, std::uint8_t unused) {
    rec->len = N;
    rec->unused = unused;
    std::memcpy(rec->data, o, N);
}
} // namespace

void ftbpvp(std::uint8_t b, ftbits<1>* rec) {
    bits<1>(rec, &b, 7);
}
void ftbscp(std::uint8_t b, ftbits<1>* rec) {
    bits<1>(rec, &b, 3);
}
void ftbagp(std::uint8_t b, ftbits<1>* rec) {
    bits<1>(rec, &b, 5);
}
void ftbfup(const std::uint8_t* two, ftbits<2>* rec) {
    bits<2>(rec, two, 5);
}
void ftbrxp(std::uint8_t b, ftbits<1>* rec) {
    bits<1>(rec, &b, 0);
}

void ftbsqf(bcb* chain, int node) {
    ftvtlv(node, nullptr);
    while (chain) {
        bcb* b = chain;
        chain = b->bufnxt;
        b->bufnxt = nullptr;
        ftvtlv(node, b);
    }
}

namespace {
// The OID buffers of one contents-type list, alive until the engine has
// linked them into the PDU.
bcb* ctloids[FTVLIST];

// A new buffer with the n octets.
bcb* newbuf(const std::uint8_t* o, int n) {
    bcb* b = nullptr;
    if (n <= 0 || nosigetb(&b, n, 0) != 0 || !b) return nullptr;
    osiwrb(b, o, n);
    srdvbm(b, nullptr, 0);
    return b;
}
} // namespace

void ftbctl(bcb* list) {
    ftvmark(FT1_CT_ELEM, 0);
    // Each document type and abstract syntax once, so that repeats take no
    // room of the list.
    bool taken[8] = {}, named[256] = {};
    int k = 0;
    srdvbm(list, nullptr, 0);
    std::int32_t left = 0;
    lngvbm(list, &left);
    for (; left >= 8; left -= 8) {
        std::uint8_t e[8];
        osirdb(list, e, 8);
        if (e[6]) continue;
        const std::uint8_t* oid = nullptr;
        int node = 0, n = 0;
        if (e[0] == 0 && e[1] == 0) {
            if (named[e[2]] || !ftgdtn(&oid, e[2])) continue;
            named[e[2]] = true;
            node = FT1_CT_DOCTYPE;
            n = oid[0];
        } else if (e[0] == 1 || e[0] == 0) {
            // Positions index the association's eight abstract syntaxes.
            if (e[1] >= 8 || taken[e[1]] || !ftgasn(&oid, e[1])) continue;
            taken[e[1]] = true;
            node = FT1_CT_ABSTRACT;
            n = oid[0] & 0x7F;
        } else {
            continue;
        }
        if (k >= FTVLIST) {
            ftvmark(FT1_CT_ELEM, node); // refused: the list is full
            continue;
        }
        ctloids[k] = newbuf(oid + 1, n);
        ftvmark(FT1_CT_ELEM, node);
        ftvbuf(node, &ctloids[k]);
        ++k;
    }
    osirelb(&list);
}
