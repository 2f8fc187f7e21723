// Node tables of the FTAM-regime group (one module, rows 1..87, end row 88):
// the encode table ft1_csm and the decode table ft1dsm, both derived from
// the one row list below, the DEFAULT values, and what entity start writes
// into the decode table.
#include "ftm/ftm.h"
#include "ftm/ftmtab.h"

#include <algorithm>
#include <cstring>

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, A = ASN_APPLICATION, C = ASN_CONTEXT;

// DEFAULT values, concatenated in node order.
enum : int {
    D_INQ_PV = 0,
    D_INQ_PCM = 4,
    D_INQ_SC = 7,
    D_INQ_AG = 11,
    D_INQ_CW = 14,
    D_INS_SR = 17,
    D_INS_AR = 20,
    D_INS_PV = 23,
    D_INS_PCM = 27,
    D_INS_SC = 30,
    D_INS_AG = 34,
    D_INS_CW = 37,
    D_UAQ_AR = 40,
    D_PAQ_AR = 43,
};

} // namespace

constexpr std::uint8_t ft1_def[FT1_DEFSIZE] = {
    0x80, 0x02, 0x07, 0x80, 0x82, 0x01, 0x00, 0x83, 0x02, 0x05, 0x20, 0x85, //
    0x01, 0x00, 0x88, 0x01, 0x01, 0x55, 0x01, 0x00, 0x45, 0x01, 0x00, 0x80, //
    0x02, 0x07, 0x80, 0x82, 0x01, 0x00, 0x83, 0x02, 0x05, 0x20, 0x85, 0x01, //
    0x00, 0x88, 0x01, 0x01, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00};

namespace {

// The standard's components of the two F-INITIALIZE PDUs that are written
// the same way in both.
constexpr row pv(int d) {
    return bound(dflt(r(ASN_BITS, C, 0), d), 2);
}
constexpr row impl() {
    return opt(r(ASN_OCTETS_BUF, C, 1));
}
constexpr row pcm(int d) {
    return dflt(r(ASN_BOOLEAN, C, 2), d);
}
constexpr row sclass(int d) {
    return bound(dflt(r(ASN_BITS, C, 3), d), 2);
}
constexpr row funits() {
    return bound(r(ASN_BITS, C, 4), 3);
}
constexpr row agroups(int d) {
    return bound(dflt(r(ASN_BITS, C, 5), d), 2);
}
// Shared-ASE-Information: [APPLICATION 20] IMPLICIT EXTERNAL.
constexpr row sai() {
    return opt(r(ASN_SEQ, A, 20, {18, 19, 21, 26}));
}
constexpr row qos() {
    return r(ASN_INTEGER, C, 6);
}
constexpr row ctlist() {
    return bound(opt(r(ASN_SEQOF, C, 7, {40})), 2);
}
constexpr row window(int d) {
    return dflt(r(ASN_INTEGER, C, 8), d);
}
constexpr row diagnostic() {
    return bound(opt(r(ASN_SEQOF, A, 13, {11})), 2);
}
constexpr row charging() {
    return bound(opt(r(ASN_SEQOF, A, 9, {7})), 2);
}
constexpr row actres(int d) {
    return dflt(r(ASN_INTEGER, A, 5), d);
}

constexpr std::array<row, FT1_ROWS> rows = {
    row{},
    /* 1 Abstract-Syntax-Name */ r(ASN_OID_BUF, A, 0),
    /* 2 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 3 Account */ r(ASN_OCTETS_BUF, A, 4),
    /* 4 Action-Result */ r(ASN_INTEGER, A, 5),
    /* 5 the element's contents */ any(),
    /* 6 */ r(ASN_SEQ, U, 16, {5}),
    /* 7 Charging element */ r(ASN_SEQ, U, 16, {5}),
    /* 8 Charging */ bound(r(ASN_SEQOF, A, 9, {7}), 2),
    /* 9 the element's contents */ any(),
    /* 10 */ r(ASN_SEQ, U, 16, {9}),
    /* 11 Diagnostic element */ r(ASN_SEQ, U, 16, {9}),
    /* 12 Diagnostic */ bound(r(ASN_SEQOF, A, 13, {11}), 2),
    /* 13 Document-Type-Name */ r(ASN_OID_BUF, A, 14),
    /* 14 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 15 OCTET STRING */ r(ASN_OCTETS_BUF, U, 4),
    /* 16 */ choice({14, 15}),
    /* 17 Password */ r(ASN_EXPLICIT, A, 17, {16}),
    /* 18 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 19 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 20 ObjectDescriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 21 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 22 */ any(),
    /* 23 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {22}),
    /* 24 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 25 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 26 encoding */ choice({23, 24, 25}),
    /* 27 EXTERNAL */ r(ASN_SEQ, U, 8, {18, 19, 21, 26}),
    /* 28 Shared-ASE-Information */ r(ASN_SEQ, A, 20, {18, 19, 21, 26}),
    /* 29 State-Result */ r(ASN_INTEGER, A, 21),
    /* 30 User-Identity */ r(ASN_OCTETS_BUF, A, 22),
    /* 31 Protocol-Version */ r(ASN_BITS, C, 0),
    /* 32 Implementation-Information */ r(ASN_OCTETS_BUF, C, 1),
    /* 33 Service-Class */ r(ASN_BITS, C, 3),
    /* 34 Functional-Units */ r(ASN_BITS, C, 4),
    /* 35 Attribute-Groups */ r(ASN_BITS, C, 5),
    /* 36 FTAM-Quality-of-Service */ r(ASN_INTEGER, C, 6),
    /* 37 Document-Type-Name */ r(ASN_OID_BUF, A, 14),
    /* 38 Abstract-Syntax-Name */ r(ASN_OID_BUF, A, 0),
    /* 39 */ choice({37, 38}),
    /* 40 */ choice({37, 38}),
    /* 41 Contents-Type-List */ bound(r(ASN_SEQOF, C, 7, {40}), 2),
    // F-INITIALIZE-request
    /* 42 */ pv(D_INQ_PV),
    /* 43 */ impl(),
    /* 44 */ pcm(D_INQ_PCM),
    /* 45 */ sclass(D_INQ_SC),
    /* 46 */ funits(),
    /* 47 */ agroups(D_INQ_AG),
    /* 48 */ sai(),
    /* 49 */ qos(),
    /* 50 */ ctlist(),
    /* 51 initiator-identity */ opt(r(ASN_OCTETS_BUF, A, 22)),
    /* 52 account */ opt(r(ASN_OCTETS_BUF, A, 4)),
    /* 53 filestore-password */ opt(r(ASN_EXPLICIT, A, 17, {16})),
    /* 54 */ window(D_INQ_CW),
    /* 55 */
    dec(r(ASN_SEQ, C, 0, {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}), ASN_SEQ_PERM),
    // F-INITIALIZE-response
    /* 56 state-result */ dflt(r(ASN_INTEGER, A, 21), D_INS_SR),
    /* 57 */ actres(D_INS_AR),
    /* 58 */ pv(D_INS_PV),
    /* 59 */ impl(),
    /* 60 */ pcm(D_INS_PCM),
    /* 61 */ sclass(D_INS_SC),
    /* 62 */ funits(),
    /* 63 */ agroups(D_INS_AG),
    /* 64 */ sai(),
    /* 65 */ qos(),
    /* 66 */ ctlist(),
    /* 67 */ diagnostic(),
    /* 68 */ window(D_INS_CW),
    /* 69 */ r(ASN_SEQ, C, 1, {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}),
    // F-TERMINATE-request, F-TERMINATE-response
    /* 70 */ sai(),
    /* 71 */ r(ASN_SEQ, C, 2, {70}),
    /* 72 */ sai(),
    /* 73 */ charging(),
    /* 74 */ r(ASN_SEQ, C, 3, {72, 73}),
    // F-U-ABORT-request, F-P-ABORT-request
    /* 75 */ actres(D_UAQ_AR),
    /* 76 */ diagnostic(),
    /* 77 */ r(ASN_SEQ, C, 4, {75, 76}),
    /* 78 */ actres(D_PAQ_AR),
    /* 79 */ diagnostic(),
    /* 80 */ r(ASN_SEQ, C, 5, {78, 79}),
    // The PDU copies as alternatives of the group's PDU CHOICE.
    /* 81 */
    dec(r(ASN_SEQ, C, 0, {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}), ASN_SEQ_PERM),
    /* 82 */ r(ASN_SEQ, C, 1, {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68}),
    /* 83 */ r(ASN_SEQ, C, 2, {70}),
    /* 84 */ r(ASN_SEQ, C, 3, {72, 73}),
    /* 85 */ r(ASN_SEQ, C, 4, {75, 76}),
    /* 86 */ r(ASN_SEQ, C, 5, {78, 79}),
    /* 87 */ choice({81, 82, 83, 84, 85, 86}),
    /* 88 */ end(),
};
static_assert(siblingsagree(rows));

constexpr std::array<ident, FT1_ROWS> idents = identsof(rows);

#define AT(rec, m) off(offsetof(rec, m))

const place places[] = {
    // EXTERNAL components, within the sub-record
    {18, AT(ftext, direct.value), 0, 0},
    {19, AT(ftext, indirect.value), 0, 0},
    {21, AT(ftext, descriptor.value), 0, 0},
    {26, AT(ftext, encoding), 0, 0},
    {23, AT(ftext, value), 0, 0},
    {22, AT(ftext, value), 0, 0},
    {24, AT(ftext, value), 0, 0},
    {25, AT(ftext, value), 0, 0},
    // list elements, within their slot
    {7, 0, 0, 8},
    {11, 0, 0, 8},
    {40, AT(ftalt, alt), 0, 16},
    {37, AT(ftalt, buf), 0, 0},
    {38, AT(ftalt, buf), 0, 0},
    // the password CHOICE, within its place
    {16, AT(ftalt, alt), 0, 0},
    {14, AT(ftalt, buf), 0, 0},
    {15, AT(ftalt, buf), 0, 0},
    // F-INITIALIZE-request
    {42, AT(ftinqrec, protocol_version), 0, 0},
    {43, AT(ftinqrec, implementation_information.value), 0, 0},
    {44, AT(ftinqrec, presentation_context_management), 0, 0},
    {45, AT(ftinqrec, service_class), 0, 0},
    {46, AT(ftinqrec, functional_units), 0, 0},
    {47, AT(ftinqrec, attribute_groups), 0, 0},
    {48, 0, std::uint32_t(offsetof(ftinqrec, shared_ase_information.value)), 0},
    {49, AT(ftinqrec, ftam_quality_of_service), 0, 0},
    {50, AT(ftinqrec, contents_type_list.value), 0, 0},
    {51, AT(ftinqrec, initiator_identity.value), 0, 0},
    {52, AT(ftinqrec, account.value), 0, 0},
    {53, 0, std::uint32_t(offsetof(ftinqrec, filestore_password.value)), 0},
    {54, AT(ftinqrec, checkpoint_window), 0, 0},
    // F-INITIALIZE-response
    {56, AT(ftinsrec, state_result), 0, 0},
    {57, AT(ftinsrec, action_result), 0, 0},
    {58, AT(ftinsrec, protocol_version), 0, 0},
    {59, AT(ftinsrec, implementation_information.value), 0, 0},
    {60, AT(ftinsrec, presentation_context_management), 0, 0},
    {61, AT(ftinsrec, service_class), 0, 0},
    {62, AT(ftinsrec, functional_units), 0, 0},
    {63, AT(ftinsrec, attribute_groups), 0, 0},
    {64, 0, std::uint32_t(offsetof(ftinsrec, shared_ase_information.value)), 0},
    {65, AT(ftinsrec, ftam_quality_of_service), 0, 0},
    {66, AT(ftinsrec, contents_type_list.value), 0, 0},
    {67, AT(ftinsrec, diagnostic.value), 0, 0},
    {68, AT(ftinsrec, checkpoint_window), 0, 0},
    // F-TERMINATE-request, F-TERMINATE-response
    {70, 0, std::uint32_t(offsetof(fttrqrec, shared_ase_information.value)), 0},
    {72, 0, std::uint32_t(offsetof(fttrsrec, shared_ase_information.value)), 0},
    {73, AT(fttrsrec, charging.value), 0, 0},
    // F-U-ABORT-request, F-P-ABORT-request
    {75, AT(ftuaqrec, action_result), 0, 0},
    {76, AT(ftuaqrec, diagnostic.value), 0, 0},
    {78, AT(ftuaqrec, action_result), 0, 0},
    {79, AT(ftuaqrec, diagnostic.value), 0, 0},
};

#undef AT

const exitat exits[] = {
    {6, 102, false}, {7, 102, true},   {10, 103, false},
    {11, 103, true}, {39, 101, false}, {40, 101, false},
};

} // namespace

// The tables are data patched at run time; they start as the derived rows.
constinit std::array<csm, FT1_ROWS> ft1_csm = csmof(rows, ASN_MODE_COUNTED);
constinit std::array<dsm, FT1_ROWS> ft1dsm = dsmof(rows, idents, ft1_def, ASN_MODE_COUNTED, 8);

void* ft1dsc(void* p) {
    placeall(ft1dsm.data(), places, std::size(places));
    return p;
}

void* fteft1(void* p) {
    exitall(ft1dsm.data(), exits, std::size(exits));
    return p;
}

std::int32_t ftlft1() {
    auto need = [](std::size_t rec, std::int32_t tail) {
        return static_cast<std::int32_t>((rec + 7) / 8 * 8) + tail;
    };
    return std::max({need(sizeof(ftinqrec), 0), need(sizeof(ftinsrec), ftldis()),
                     need(sizeof(fttrsrec), ftlchs()), need(sizeof(ftuaqrec), ftldis())});
}
