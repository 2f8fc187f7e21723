// The EXTERNAL encoder: one EXTERNAL from its parts, and SEQUENCE OF
// EXTERNAL around EXTERNALs already encoded. It has its own table, vector
// and scratch area, so node names can be wrapped while a PDU encoder is
// filling the codec's vector.
#include "ftm/ftm.h"
#include "ftm/ftmtab.h"
#include "gen/osibuf.h"

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, C = ASN_CONTEXT;
enum : int {
    E_DREF = 1,
    E_IREF = 2,
    E_DVD = 5,
    E_ANY = 6,
    E_SINGLE = 7,
    E_OCTETS = 8,
    E_ARB = 9,
    E_ENC = 10,
    E_EXT = 12,
    E_SEQOF = 13
};

constexpr std::array<row, FTE_ROWS> rows = {
    row{},
    /* 1 direct-reference */ r(ASN_OID_BUF, U, 6),
    /* 2 indirect-reference */ r(ASN_INTEGER, U, 2),
    /* 3 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 4 ObjectDescriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 5 data-value-descriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 6 */ any(),
    /* 7 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {6}),
    /* 8 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 9 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 10 encoding */ choice({7, 8, 9}),
    /* 11 EXTERNAL */ r(ASN_SEQ, U, 8, {1, 2, 5, 10}),
    /* 12 EXTERNAL */ r(ASN_SEQ, U, 8, {1, 2, 5, 10}),
    /* 13 SEQUENCE OF EXTERNAL */ r(ASN_SEQOF, U, 16, {12}),
    /* 14 */ end(),
};
static_assert(siblingsagree(rows));

asnval cod_rubbon[FTE_ROWS][4];
asnval* cim[FTE_ROWS];
std::uint8_t temp_ftecoda[10];

void reset() {
    for (int i = 0; i < FTE_ROWS; ++i) {
        cim[i] = cod_rubbon[i];
        cod_rubbon[i][0].num = 0;
    }
}

// Encodes from the private vector; what the engine left is released.
int run(int top, bcb** out) {
    bcb* res = *out;
    int rc = asncod(top, ftecsm.data(), cim, &res, temp_ftecoda, sizeof temp_ftecoda, 3);
    for (int i = 1; i < FTE_ROWS; ++i)
        ftvclear(cod_rubbon[i], ftecsm[static_cast<std::size_t>(i)].csmtype);
    if (rc != 0 || !res) return 1;
    srdvbm(res, nullptr, 0);
    *out = res;
    return 0;
}

} // namespace

constinit std::array<csm, FTE_ROWS> ftecsm = csmof(rows, ASN_MODE_FLAT);

int CExt(int direct, bcb* dref, int indirect, std::int32_t iref, int descr, bcb* dvd, int kind,
         bcb* single, bcb* octets, bcb* arbitrary, bcb** out) {
    reset();
    asnpushn(cod_rubbon[E_EXT], ASN_PRESENT);
    asnpush(cod_rubbon[E_DREF], direct && dref ? &dref : nullptr);
    asnpush(cod_rubbon[E_IREF], indirect ? &iref : nullptr);
    asnpush(cod_rubbon[E_DVD], descr && dvd ? &dvd : nullptr);
    switch (kind) {
    case 1:
        asnpushn(cod_rubbon[E_ENC], E_SINGLE);
        asnpushn(cod_rubbon[E_SINGLE], ASN_PRESENT);
        asnpush(cod_rubbon[E_ANY], single);
        single = nullptr;
        break;
    case 2:
        asnpushn(cod_rubbon[E_ENC], E_OCTETS);
        asnpush(cod_rubbon[E_OCTETS], &octets);
        break;
    case 3:
        asnpushn(cod_rubbon[E_ENC], E_ARB);
        asnpush(cod_rubbon[E_ARB], &arbitrary);
        break;
    default:
        // No encoding: nothing to send that a peer could take as EXTERNAL.
        osirelb(&dref);
        osirelb(&dvd);
        osirelb(&single);
        osirelb(&octets);
        osirelb(&arbitrary);
        reset();
        return 1;
    }
    int rc = run(E_EXT, out);
    osirelb(&dref);
    osirelb(&dvd);
    osirelb(&single);
    osirelb(&octets);
    osirelb(&arbitrary);
    return rc;
}

int CSeq_Ext(bcb* exts, bcb** out) {
    reset();
    std::uint8_t saved = 0;
    asnytTLV(ftecsm.data(), E_EXT, &saved);
    asnpushn(cod_rubbon[E_SEQOF], ASN_PRESENT);
    asnpush(cod_rubbon[E_EXT], exts);
    int rc = run(E_SEQOF, out);
    asnrestore(ftecsm.data(), E_EXT, &saved);
    return rc;
}
