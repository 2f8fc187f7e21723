// Node tables of the file-selection group (one module, rows 1..120, end row
// 121): ft5_csm and ft5dsm derived from the one row list below, the DEFAULT
// values, and what entity start writes into ft5dsm. The four attribute sets
// are strings under their application tags here: they are built and taken
// apart with the shared-type group and travel through this one as ready
// elements.
#include "ftm/ftmsel.h"
#include "ftm/ftmtab.h"

#include <algorithm>

using namespace fttab;

namespace {

// Describes the PDUs as data for a table-driven encoder and decoder. The constexpr row list is
// turned into ft5_csm for encoding and ft5dsm for decoding, so a row has the same number in both.
// ft5dsc then writes into ft5dsm where the decoded values land in their records, and fteft5 writes
// which exits run; both have to be called before ft5dsm is used to decode. ftlft5 gives the size
// of an area for the largest record together with what is decoded behind it.
constexpr std::uint8_t U = ASN_UNIVERSAL, A = ASN_APPLICATION, C = ASN_CONTEXT;

// Offsets into ft5_def, where each default takes three octets, so the nine of them fill octets 0
// to 26. A default added in the middle moves the offsets after it.
enum : int {
    D_SLS_SR = 0,
    D_SLS_AR = 3,
    D_DSS_AR = 6,
    D_CRQ_OV = 9,
    D_CRS_SR = 12,
    D_CRS_AR = 15,
    D_DLS_AR = 18,
    D_RAS_AR = 21,
    D_CAS_AR = 24,
};

} // namespace

constexpr std::uint8_t ft5_def[FT5_DEFSIZE] = {
    0x55, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00, 0x80, 0x01, 0x00, 0x55, 0x01,
    0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00};

namespace {

// Each PDU gets its own row for a shared type because the value lands in a different record: row
// 58 in ftslqrec, row 64 in ftslsrec. The child rows can be reused, as their places are relative
// to the nested record.
constexpr row sai() {
    return opt(r(ASN_SEQ, A, 20, {37, 38, 40, 45}));
}
// Row 35 is the element of the list; the encoders pass its number to ftbelm beside that of the
// list row.
constexpr row diagnostic() {
    return bound(opt(r(ASN_SEQOF, A, 13, {35})), 2);
}
constexpr row charging() {
    return bound(opt(r(ASN_SEQOF, A, 9, {21})), 2);
}
// d is the offset of the row's own default in ft5_def, so each PDU passes a different one although
// the type is the same.
constexpr row actres(int d) {
    return dflt(r(ASN_INTEGER, A, 5), d);
}
constexpr row stateres(int d) {
    return dflt(r(ASN_INTEGER, A, 21), d);
}
constexpr row conc() {
    return opt(r(ASN_SEQ, A, 10, {24, 25, 26, 27, 28, 29, 30, 31}));
}
// Children 7 to 14 carry the context tags 0 to 7, which the place table maps to consecutive ftalt
// entries.
constexpr row pwds() {
    return opt(r(ASN_SEQ, A, 2, {7, 8, 9, 10, 11, 12, 13, 14}));
}
constexpr row access() {
    return bound(r(ASN_BITS, A, 3), 2);
}
constexpr row account() {
    return opt(r(ASN_OCTETS_BUF, A, 4));
}
// The encoders turn such a row to ASN_ANY before filling it. A PDU that may lack the set wraps the
// row in opt, as rows 99 and 105 do.
constexpr row attrs(int tag) {
    return r(ASN_OCTETS_BUF, A, tag);
}

// The position in the array is the row number; the numbers in the comments are only labels. Child
// lists, the place and exit tables and the literals in ftm5enc.cpp name rows this way, so a row
// inserted in the middle shifts the later ones. Rows 5 and 6 refer to each other: a password is a
// string, or [APPLICATION 17] around another row 5. Rows 108 to 119 repeat the tags and child
// lists of the PDU rows from 60 to 107, so a change to a PDU has to be made in both.
constexpr std::array<row, FT5_ROWS> rows = {
    row{},
    /* 1 Abstract-Syntax-Name */ r(ASN_OID_BUF, A, 0),
    /* 2 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 3 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 4 OCTET STRING */ r(ASN_OCTETS_BUF, U, 4),
    // The later module text wraps each access password in its own
    // [APPLICATION 17]: both forms decode into the same record.
    /* 5 */ choice({3, 4, 6}),
    /* 6 Password */ r(ASN_EXPLICIT, A, 17, {5}),
    /* 7 */ r(ASN_EXPLICIT, C, 0, {5}),
    /* 8 */ r(ASN_EXPLICIT, C, 1, {5}),
    /* 9 */ r(ASN_EXPLICIT, C, 2, {5}),
    /* 10 */ r(ASN_EXPLICIT, C, 3, {5}),
    /* 11 */ r(ASN_EXPLICIT, C, 4, {5}),
    /* 12 */ r(ASN_EXPLICIT, C, 5, {5}),
    /* 13 */ r(ASN_EXPLICIT, C, 6, {5}),
    /* 14 */ r(ASN_EXPLICIT, C, 7, {5}),
    /* 15 Access-Passwords */ r(ASN_SEQ, A, 2, {7, 8, 9, 10, 11, 12, 13, 14}),
    /* 16 Access-Request */ access(),
    /* 17 Account */ r(ASN_OCTETS_BUF, A, 4),
    /* 18 Action-Result */ r(ASN_INTEGER, A, 5),
    /* 19 */ any(),
    /* 20 */ r(ASN_SEQ, U, 16, {19}),
    /* 21 Charging element */ r(ASN_SEQ, U, 16, {19}),
    /* 22 Charging */ bound(r(ASN_SEQOF, A, 9, {21}), 2),
    /* 23 Lock */ r(ASN_INTEGER, U, 2),
    /* 24 */ r(ASN_INTEGER, C, 0),
    /* 25 */ r(ASN_INTEGER, C, 1),
    /* 26 */ r(ASN_INTEGER, C, 2),
    /* 27 */ r(ASN_INTEGER, C, 3),
    /* 28 */ r(ASN_INTEGER, C, 4),
    /* 29 */ r(ASN_INTEGER, C, 5),
    /* 30 */ r(ASN_INTEGER, C, 6),
    /* 31 */ r(ASN_INTEGER, C, 7),
    /* 32 Concurrency-Control */ r(ASN_SEQ, A, 10, {24, 25, 26, 27, 28, 29, 30, 31}),
    /* 33 */ any(),
    /* 34 */ r(ASN_SEQ, U, 16, {33}),
    /* 35 Diagnostic element */ r(ASN_SEQ, U, 16, {33}),
    /* 36 Diagnostic */ bound(r(ASN_SEQOF, A, 13, {35}), 2),
    /* 37 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 38 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 39 ObjectDescriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 40 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 41 */ any(),
    /* 42 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {41}),
    /* 43 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 44 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 45 encoding */ choice({42, 43, 44}),
    /* 46 EXTERNAL */ r(ASN_SEQ, U, 8, {37, 38, 40, 45}),
    /* 47 Shared-ASE-Information */ r(ASN_SEQ, A, 20, {37, 38, 40, 45}),
    /* 48 State-Result */ r(ASN_INTEGER, A, 21),
    /* 49 Select-Attributes */ attrs(19),
    /* 50 Create-Attributes */ attrs(12),
    /* 51 Change-Attributes */ attrs(8),
    /* 52 Read-Attributes */ attrs(18),
    /* 53 Attribute-Names */ bound(r(ASN_BITS, C, 0), 4),
    // F-SELECT-request, F-SELECT-response
    /* 54 */ attrs(19),
    /* 55 */ access(),
    /* 56 */ pwds(),
    /* 57 */ conc(),
    /* 58 */ sai(),
    /* 59 */ account(),
    /* 60 */ r(ASN_SEQ, C, 6, {54, 55, 56, 57, 58, 59}),
    /* 61 */ stateres(D_SLS_SR),
    /* 62 */ actres(D_SLS_AR),
    /* 63 */ attrs(19),
    /* 64 */ sai(),
    /* 65 */ diagnostic(),
    /* 66 */ r(ASN_SEQ, C, 7, {61, 62, 63, 64, 65}),
    // F-DESELECT-request, F-DESELECT-response
    /* 67 */ sai(),
    /* 68 */ r(ASN_SEQ, C, 8, {67}),
    /* 69 */ actres(D_DSS_AR),
    /* 70 */ charging(),
    /* 71 */ sai(),
    /* 72 */ diagnostic(),
    /* 73 */ r(ASN_SEQ, C, 9, {69, 70, 71, 72}),
    // F-CREATE-request, F-CREATE-response
    /* 74 override */ dflt(r(ASN_INTEGER, C, 0), D_CRQ_OV),
    /* 75 */ attrs(12),
    /* 76 create-password */ opt(r(ASN_EXPLICIT, A, 17, {5})),
    /* 77 */ access(),
    /* 78 */ pwds(),
    /* 79 */ conc(),
    /* 80 */ sai(),
    /* 81 */ account(),
    /* 82 */ r(ASN_SEQ, C, 10, {74, 75, 76, 77, 78, 79, 80, 81}),
    /* 83 */ stateres(D_CRS_SR),
    /* 84 */ actres(D_CRS_AR),
    /* 85 */ attrs(12),
    /* 86 */ sai(),
    /* 87 */ diagnostic(),
    /* 88 */ r(ASN_SEQ, C, 11, {83, 84, 85, 86, 87}),
    // F-DELETE-request, F-DELETE-response
    /* 89 */ sai(),
    /* 90 */ r(ASN_SEQ, C, 12, {89}),
    /* 91 */ actres(D_DLS_AR),
    /* 92 */ sai(),
    /* 93 */ charging(),
    /* 94 */ diagnostic(),
    /* 95 */ r(ASN_SEQ, C, 13, {91, 92, 93, 94}),
    // F-READ-ATTRIBUTE-request, F-READ-ATTRIBUTE-response
    /* 96 attribute-names */ bound(r(ASN_BITS, C, 0), 4),
    /* 97 */ r(ASN_SEQ, C, 14, {96}),
    /* 98 */ actres(D_RAS_AR),
    /* 99 */ opt(attrs(18)),
    /* 100 */ diagnostic(),
    /* 101 */ r(ASN_SEQ, C, 15, {98, 99, 100}),
    // F-CHANGE-ATTRIBUTE-request, F-CHANGE-ATTRIBUTE-response
    /* 102 */ attrs(8),
    /* 103 */ r(ASN_SEQ, C, 16, {102}),
    /* 104 */ actres(D_CAS_AR),
    /* 105 */ opt(attrs(8)),
    /* 106 */ diagnostic(),
    /* 107 */ r(ASN_SEQ, C, 17, {104, 105, 106}),
    // The PDU copies as alternatives of the group's PDU CHOICE.
    /* 108 */ r(ASN_SEQ, C, 6, {54, 55, 56, 57, 58, 59}),
    /* 109 */ r(ASN_SEQ, C, 7, {61, 62, 63, 64, 65}),
    /* 110 */ r(ASN_SEQ, C, 8, {67}),
    /* 111 */ r(ASN_SEQ, C, 9, {69, 70, 71, 72}),
    /* 112 */ r(ASN_SEQ, C, 10, {74, 75, 76, 77, 78, 79, 80, 81}),
    /* 113 */ r(ASN_SEQ, C, 11, {83, 84, 85, 86, 87}),
    /* 114 */ r(ASN_SEQ, C, 12, {89}),
    /* 115 */ r(ASN_SEQ, C, 13, {91, 92, 93, 94}),
    /* 116 */ r(ASN_SEQ, C, 14, {96}),
    /* 117 */ r(ASN_SEQ, C, 15, {98, 99, 100}),
    /* 118 */ r(ASN_SEQ, C, 16, {102}),
    /* 119 */ r(ASN_SEQ, C, 17, {104, 105, 106}),
    /* 120 */ choice({108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119}),
    /* 121 */ end(),
};
static_assert(siblingsagree(rows));

constexpr std::array<ident, FT5_ROWS> idents = identsof(rows);

// AT gives the place of a value in its record. SUB gives the start of a nested record, to which
// the shared child rows add their own offsets.
#define AT(rec, m) off(offsetof(rec, m))
#define SUB(rec, m) std::uint32_t(offsetof(rec, m))

// Offsets add up on the way down. The third access password of a create request lands at the
// offset of access_passwords.value from row 78, plus 2 * sizeof(ftalt) from row 9, plus that of
// buf from row 3 or 4, while row 5 stores which alternative came. A delete request has no record
// of its own and is decoded into ftdsqrec like a deselect request; a change response likewise uses
// ftrasrec, the record of the read response.
const place places[] = {
    // passwords: each explicit row moves to its CHOICE
    {7, 0, 0 * sizeof(ftalt), 0},
    {8, 0, 1 * sizeof(ftalt), 0},
    {9, 0, 2 * sizeof(ftalt), 0},
    {10, 0, 3 * sizeof(ftalt), 0},
    {11, 0, 4 * sizeof(ftalt), 0},
    {12, 0, 5 * sizeof(ftalt), 0},
    {13, 0, 6 * sizeof(ftalt), 0},
    {14, 0, 7 * sizeof(ftalt), 0},
    {5, AT(ftalt, alt), 0, 0},
    {3, AT(ftalt, buf), 0, 0},
    {4, AT(ftalt, buf), 0, 0},
    // locks
    {24, AT(ftconc, lock[0]), 0, 0},
    {25, AT(ftconc, lock[1]), 0, 0},
    {26, AT(ftconc, lock[2]), 0, 0},
    {27, AT(ftconc, lock[3]), 0, 0},
    {28, AT(ftconc, lock[4]), 0, 0},
    {29, AT(ftconc, lock[5]), 0, 0},
    {30, AT(ftconc, lock[6]), 0, 0},
    {31, AT(ftconc, lock[7]), 0, 0},
    // list elements
    {21, 0, 0, 8},
    {35, 0, 0, 8},
    // EXTERNAL
    {37, AT(ftext, direct.value), 0, 0},
    {38, AT(ftext, indirect.value), 0, 0},
    {40, AT(ftext, descriptor.value), 0, 0},
    {45, AT(ftext, encoding), 0, 0},
    {41, AT(ftext, value), 0, 0},
    {42, AT(ftext, value), 0, 0},
    {43, AT(ftext, value), 0, 0},
    {44, AT(ftext, value), 0, 0},
    // F-SELECT
    {54, AT(ftslqrec, attributes), 0, 0},
    {55, AT(ftslqrec, requested_access), 0, 0},
    {56, 0, SUB(ftslqrec, access_passwords.value), 0},
    {57, 0, SUB(ftslqrec, concurrency_control.value), 0},
    {58, 0, SUB(ftslqrec, shared_ase_information.value), 0},
    {59, AT(ftslqrec, account.value), 0, 0},
    {61, AT(ftslsrec, state_result), 0, 0},
    {62, AT(ftslsrec, action_result), 0, 0},
    {63, AT(ftslsrec, attributes), 0, 0},
    {64, 0, SUB(ftslsrec, shared_ase_information.value), 0},
    {65, AT(ftslsrec, diagnostic.value), 0, 0},
    // F-DESELECT
    {67, 0, SUB(ftdsqrec, shared_ase_information.value), 0},
    {69, AT(ftdssrec, action_result), 0, 0},
    {70, AT(ftdssrec, charging.value), 0, 0},
    {71, 0, SUB(ftdssrec, shared_ase_information.value), 0},
    {72, AT(ftdssrec, diagnostic.value), 0, 0},
    // F-CREATE
    {74, AT(ftcrqrec, override_), 0, 0},
    {75, AT(ftcrqrec, attributes), 0, 0},
    {76, 0, SUB(ftcrqrec, create_password.value), 0},
    {77, AT(ftcrqrec, requested_access), 0, 0},
    {78, 0, SUB(ftcrqrec, access_passwords.value), 0},
    {79, 0, SUB(ftcrqrec, concurrency_control.value), 0},
    {80, 0, SUB(ftcrqrec, shared_ase_information.value), 0},
    {81, AT(ftcrqrec, account.value), 0, 0},
    {83, AT(ftcrsrec, state_result), 0, 0},
    {84, AT(ftcrsrec, action_result), 0, 0},
    {85, AT(ftcrsrec, attributes), 0, 0},
    {86, 0, SUB(ftcrsrec, shared_ase_information.value), 0},
    {87, AT(ftcrsrec, diagnostic.value), 0, 0},
    // F-DELETE
    {89, 0, SUB(ftdsqrec, shared_ase_information.value), 0},
    {91, AT(ftdlsrec, action_result), 0, 0},
    {92, 0, SUB(ftdlsrec, shared_ase_information.value), 0},
    {93, AT(ftdlsrec, charging.value), 0, 0},
    {94, AT(ftdlsrec, diagnostic.value), 0, 0},
    // F-READ-ATTRIBUTE, F-CHANGE-ATTRIBUTE
    {96, AT(ftraqrec, attribute_names), 0, 0},
    {98, AT(ftrasrec, action_result), 0, 0},
    {99, AT(ftrasrec, attributes.value), 0, 0},
    {100, AT(ftrasrec, diagnostic.value), 0, 0},
    {102, AT(ftcaqrec, attributes), 0, 0},
    {104, AT(ftrasrec, action_result), 0, 0},
    {105, AT(ftrasrec, attributes.value), 0, 0},
    {106, AT(ftrasrec, diagnostic.value), 0, 0},
};

#undef AT
#undef SUB

// The password sequences 15, 56 and 78 share exit 509, and the attribute sets inside the PDUs,
// from row 54 to row 105, carry number 0. The row list holds no exits, so a new row of these kinds
// needs its entry here as well.
const exitat exits[] = {
    {15, 509, false}, {56, 509, false}, {78, 509, false}, {20, 102, false}, {21, 102, true},
    {34, 103, false}, {35, 103, true},  {54, 0, true},    {63, 0, true},    {75, 0, true},
    {85, 0, true},    {99, 0, true},    {102, 0, true},   {105, 0, true},
};

} // namespace

// Not const, because the encoders change the type of single rows at run time.
constinit std::array<csm, FT5_ROWS> ft5_csm = csmof(rows, ASN_MODE_COUNTED);
// Only the decoding table takes ft5_def. It starts without places and exits, which are not among
// the arguments of dsmof.
constinit std::array<dsm, FT5_ROWS> ft5dsm = dsmof(rows, idents, ft5_def, ASN_MODE_COUNTED, 8);

// p is handed back untouched; the work is the side effect on ft5dsm, as in fteft5.
void* ft5dsc(void* p) {
    placeall(ft5dsm.data(), places, std::size(places));
    return p;
}

void* fteft5(void* p) {
    exitall(ft5dsm.data(), exits, std::size(exits));
    return p;
}

std::int32_t ftlft5() {
    // Rounds the record up to a multiple of 8 before adding the tail, so that what follows starts
    // aligned. A record of 52 octets with a tail of 16 needs 56 + 16 = 72.
    auto need = [](std::size_t rec, std::int32_t tail) {
        return static_cast<std::int32_t>((rec + 7) / 8 * 8) + tail;
    };
    // Diagnostics, charging and the set take turns in the same room behind the record, so the
    // larger size counts and not the sum.
    std::int32_t d = ftldis(), c = ftlchs();
    // A set is decoded behind its PDU's record, where a response's
    // diagnostics are converted first.
    return std::max(
        {need(sizeof(ftslqrec), ftlsla()), need(sizeof(ftslsrec), std::max(ftlsla(), d)),
         need(sizeof(ftdssrec), std::max(d, c)), need(sizeof(ftcrqrec), ftlcra()),
         need(sizeof(ftcrsrec), std::max(ftlcra(), d)), need(sizeof(ftdlsrec), std::max(d, c)),
         need(sizeof(ftrasrec), std::max(ftlraa(), d)), need(sizeof(ftcaqrec), ftlcaa()),
         need(sizeof(ftrasrec), std::max(ftlcaa(), d))});
}
