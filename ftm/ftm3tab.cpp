// Node tables of the bulk-data group (four modules: FADU structure 1..24,
// bulk-data PDUs 26..104, document-type parameters 106..162 and a last
// module 164..175; end rows 25, 105, 163, 176): the encode table ft3_csm and
// the decode table ft3dsm from the one row list below, the DEFAULT values,
// and what entity start writes into the decode table.
#include "ftm/ftm3rec.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmtab.h"

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, A = ASN_APPLICATION, C = ASN_CONTEXT, P = ASN_PRIVATE;

// DEFAULT values, concatenated in node order.
enum : int {
    D_ARC = 0,
    D_EXISTS = 3,
    D_DEQ_AR = 6,
    D_TES_AR = 9,
    D_CNQ_AR = 12,
    D_CNS_AR = 15,
    D_T1_UCN = 18,
    D_T1_MAX = 21,
    D_T1_SIG = 24,
    D_T3_MAX = 27,
    D_T3_SIG = 30,
    D_T11_0 = 33,
    D_T11_1 = 36,
    D_T11_2 = 39,
    D_I1_1 = 42,
    D_I1_2 = 45,
};

} // namespace

constexpr std::uint8_t ft3_def[FT3_DEFSIZE] = {
    0x81, 0x01, 0x01, 0x82, 0x01, 0x01,                   // arc-length, data-exists
    0x45, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00, // action-results
    0x45, 0x01, 0x00,                                     //
    0x80, 0x01, 0x19, 0x81, 0x01, 0x00, 0x82, 0x01, 0x00, // FTAM-1, FTAM-2
    0x81, 0x01, 0x00, 0x82, 0x01, 0x02,                   // FTAM-3, FTAM-4
    0x80, 0x01, 0x00, 0x81, 0x01, 0x02, 0x82, 0x01, 0x00, // codes 11, 12
    0x81, 0x01, 0x00, 0x82, 0x01, 0x00,                   // INTAP-1
};

namespace {

constexpr row integer() {
    return r(ASN_INTEGER, U, 2);
}
constexpr row graphic() {
    return r(ASN_OCTETS_BUF, U, 25);
}
constexpr row actres(int d) {
    return dflt(r(ASN_INTEGER, A, 5), d);
}
// Shared-ASE-Information over the third EXTERNAL's components.
constexpr row sai() {
    return opt(r(ASN_SEQ, A, 20, {49, 50, 51, 56}));
}
constexpr row diagnostic() {
    return bound(opt(r(ASN_SEQOF, A, 13, {63})), 2);
}
constexpr row lock() {
    return opt(r(ASN_INTEGER, A, 16));
}
constexpr row fadu() {
    return r(ASN_EXPLICIT, A, 15, {43});
}
constexpr row pdu(int tag, std::initializer_list<int> kids) {
    return r(ASN_SEQ, C, tag, kids);
}

constexpr std::array<row, FT3_ROWS> rows = {
    row{},
    // FADU structure
    /* 1 GraphicString */ graphic(),
    /* 2 name as a [0] string */ r(ASN_OCTETS_BUF, C, 0),
    /* 3 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 4 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 5 ObjectDescriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 6 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 7 */ any(),
    /* 8 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {7}),
    /* 9 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 10 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 11 encoding */ choice({8, 9, 10}),
    /* 12 EXTERNAL */ r(ASN_SEQ, U, 8, {3, 4, 6, 11}),
    /* 13 Node-Name */ choice({2, 12}),
    /* 14 name */ opt(choice({2, 12})),
    /* 15 arc-length */ dflt(r(ASN_INTEGER, C, 1), D_ARC),
    /* 16 data-exists */ dflt(r(ASN_BOOLEAN, C, 2), D_EXISTS),
    /* 17 Node-Descriptor-Data-Element */ r(ASN_SEQ, A, 0, {14, 15, 16}),
    /* 18 Enter-Subtree-Data-Element */ r(ASN_NULL, A, 1),
    /* 19 Exit-Subtree-Data-Element */ r(ASN_NULL, A, 2),
    /* 20 */ any(),
    /* 21 */ r(ASN_SEQ, A, 0, {14, 15, 16}),
    /* 22 */ r(ASN_NULL, A, 1),
    /* 23 */ r(ASN_NULL, A, 2),
    /* 24 */ choice({21, 22, 23}),
    /* 25 */ end(),
    // Bulk data
    /* 26 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 27 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 28 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 29 */ any(),
    /* 30 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {29}),
    /* 31 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 32 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 33 encoding */ choice({30, 31, 32}),
    /* 34 EXTERNAL */ r(ASN_SEQ, U, 8, {26, 27, 28, 33}),
    /* 35 EXTERNAL */ r(ASN_SEQ, U, 8, {26, 27, 28, 33}),
    /* 36 */ bound(r(ASN_SEQOF, U, 16, {35}), 2),
    /* 37 first-last */ r(ASN_INTEGER, C, 0),
    /* 38 relative */ r(ASN_INTEGER, C, 1),
    /* 39 begin-end */ r(ASN_INTEGER, C, 2),
    /* 40 single-name */ r(ASN_SEQ, C, 3, {26, 27, 28, 33}),
    /* 41 name-list */ bound(r(ASN_SEQOF, C, 4, {35}), 2),
    /* 42 fadu-number */ r(ASN_INTEGER, C, 5),
    /* 43 */ choice({37, 38, 39, 40, 41, 42}),
    /* 44 FADU-Identity */ fadu(),
    /* 45 FADU-Lock */ r(ASN_INTEGER, A, 16),
    /* 46 access-context */ r(ASN_INTEGER, C, 0),
    /* 47 level-number */ opt(r(ASN_INTEGER, C, 1)),
    /* 48 Access-Context */ r(ASN_SEQ, A, 1, {46, 47}),
    /* 49 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 50 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 51 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 52 */ any(),
    /* 53 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {52}),
    /* 54 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 55 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 56 encoding */ choice({53, 54, 55}),
    /* 57 EXTERNAL */ r(ASN_SEQ, U, 8, {49, 50, 51, 56}),
    /* 58 Shared-ASE-Information */ r(ASN_SEQ, A, 20, {49, 50, 51, 56}),
    /* 59 State-Result */ r(ASN_INTEGER, A, 21),
    /* 60 Action-Result */ r(ASN_INTEGER, A, 5),
    /* 61 the element's contents */ any(),
    /* 62 */ r(ASN_SEQ, U, 16, {61}),
    /* 63 Diagnostic element */ r(ASN_SEQ, U, 16, {61}),
    /* 64 Diagnostic */ bound(r(ASN_SEQOF, A, 13, {63}), 2),
    /* 65 User-Identity */ r(ASN_OCTETS_BUF, A, 22),
    // F-READ-request
    /* 66 */ fadu(),
    /* 67 access-context */ r(ASN_SEQ, A, 1, {46, 47}),
    /* 68 */ lock(),
    /* 69 */ pdu(32, {66, 67, 68}),
    // F-WRITE-request
    /* 70 file-access-data-unit-operation */ r(ASN_INTEGER, C, 0),
    /* 71 */ fadu(),
    /* 72 */ lock(),
    /* 73 */ pdu(33, {70, 71, 72}),
    // F-DATA-END-request
    /* 74 */ actres(D_DEQ_AR),
    /* 75 */ diagnostic(),
    /* 76 */ pdu(34, {74, 75}),
    // F-TRANSFER-END-request, -response
    /* 77 */ sai(),
    /* 78 */ pdu(35, {77}),
    /* 79 */ actres(D_TES_AR),
    /* 80 */ sai(),
    /* 81 */ diagnostic(),
    /* 82 */ pdu(36, {79, 80, 81}),
    // F-CANCEL-request, -response
    /* 83 */ actres(D_CNQ_AR),
    /* 84 */ sai(),
    /* 85 */ diagnostic(),
    /* 86 */ pdu(37, {83, 84, 85}),
    /* 87 */ actres(D_CNS_AR),
    /* 88 */ sai(),
    /* 89 */ diagnostic(),
    /* 90 */ pdu(38, {87, 88, 89}),
    // F-RESTART-request, -response
    /* 91 checkpoint-identifier */ r(ASN_INTEGER, C, 0),
    /* 92 */ pdu(39, {91}),
    /* 93 checkpoint-identifier */ r(ASN_INTEGER, C, 0),
    /* 94 */ pdu(40, {93}),
    // The PDU copies as alternatives of the group's PDU CHOICE.
    /* 95 */ pdu(32, {66, 67, 68}),
    /* 96 */ pdu(33, {70, 71, 72}),
    /* 97 */ pdu(34, {74, 75}),
    /* 98 */ pdu(35, {77}),
    /* 99 */ pdu(36, {79, 80, 81}),
    /* 100 */ pdu(37, {83, 84, 85}),
    /* 101 */ pdu(38, {87, 88, 89}),
    /* 102 */ pdu(39, {91}),
    /* 103 */ pdu(40, {93}),
    /* 104 */ choice({95, 96, 97, 98, 99, 100, 101, 102, 103}),
    /* 105 */ end(),
    // Document-type parameters
    /* 106 */ integer(),
    /* 107 */ integer(),
    /* 108 */ integer(),
    /* 109 */ integer(),
    /* 110 */ integer(),
    /* 111 */ integer(),
    /* 112 universal-class-number */ dflt(r(ASN_INTEGER, C, 0), D_T1_UCN),
    /* 113 maximum-string-length */ dflt(r(ASN_INTEGER, C, 1), D_T1_MAX),
    /* 114 string-significance */ dflt(r(ASN_INTEGER, C, 2), D_T1_SIG),
    /* 115 FTAM-1, FTAM-2 */ r(ASN_SEQ, U, 16, {112, 113, 114}),
    /* 116 */ r(ASN_SEQ, U, 16, {112, 113, 114}),
    /* 117 maximum-string-length */ dflt(r(ASN_INTEGER, C, 1), D_T3_MAX),
    /* 118 string-significance */ dflt(r(ASN_INTEGER, C, 2), D_T3_SIG),
    /* 119 FTAM-3, FTAM-4 */ r(ASN_SEQ, U, 16, {117, 118}),
    /* 120 */ r(ASN_SEQ, U, 16, {117, 118}),
    /* 121 */ dflt(r(ASN_INTEGER, C, 0), D_T11_0),
    /* 122 */ dflt(r(ASN_INTEGER, C, 1), D_T11_1),
    /* 123 */ dflt(r(ASN_INTEGER, C, 2), D_T11_2),
    /* 124 codes 11, 12 */ r(ASN_SEQ, U, 16, {121, 122, 123}),
    /* 125 */ integer(),
    /* 126 */ r(ASN_EXPLICIT, C, 0, {125}),
    /* 127 */ integer(),
    /* 128 */ integer(),
    /* 129 */ r(ASN_SEQ, U, 16, {127, 128}),
    /* 130 */ r(ASN_EXPLICIT, C, 1, {129}),
    /* 131 */ integer(),
    /* 132 */ integer(),
    /* 133 */ integer(),
    /* 134 */ r(ASN_SEQ, U, 16, {131, 132, 133}),
    /* 135 */ r(ASN_EXPLICIT, C, 2, {134}),
    /* 136 */ r(ASN_EXPLICIT, C, 0, {125}),
    /* 137 */ r(ASN_EXPLICIT, C, 1, {129}),
    /* 138 */ r(ASN_EXPLICIT, C, 2, {134}),
    /* 139 */ choice({136, 137, 138}),
    /* 140 */ choice({136, 137, 138}),
    /* 141 NBS-6, NBS-7 */ bound(r(ASN_SEQOF, U, 16, {140}), 2),
    /* 142 */ integer(),
    /* 143 */ r(ASN_INTEGER, C, 0),
    /* 144 */ r(ASN_INTEGER, C, 1),
    /* 145 */ graphic(),
    /* 146 */ r(ASN_SEQ, U, 16, {143, 144}),
    /* 147 */ r(ASN_SEQ, U, 16, {143, 144}),
    /* 148 */ dec(bound(r(ASN_SEQOF, U, 16, {147}), 2), ASN_SEQOF_CHAIN),
    /* 149 */ r(ASN_INTEGER, C, 0),
    /* 150 */ r(ASN_INTEGER, C, 1),
    /* 151 */ r(ASN_SEQ, U, 16, {149, 150}),
    /* 152 */ r(ASN_SEQ, U, 16, {149, 150}),
    /* 153 */ graphic(),
    /* 154 */ dec(bound(r(ASN_SEQOF, U, 16, {152}), 2), ASN_SEQOF_CHAIN),
    /* 155 */ r(ASN_EXPLICIT, C, 0, {148}),
    /* 156 */ r(ASN_EXPLICIT, C, 1, {154}),
    /* 157 */ r(ASN_SEQ, U, 16, {155, 156}),
    /* 158 */ dflt(r(ASN_INTEGER, C, 1), D_I1_1),
    /* 159 */ dflt(r(ASN_INTEGER, C, 2), D_I1_2),
    /* 160 INTAP-1 */ r(ASN_SEQ, U, 16, {158, 159}),
    /* 161 */ graphic(),
    /* 162 */ graphic(),
    /* 163 */ end(),
    // The last module: [PRIVATE 0] CHOICE
    /* 164 */ integer(),
    /* 165 */ r(ASN_BITS_BUF, U, 3),
    /* 166 */ integer(),
    /* 167 */ r(ASN_SEQ, C, 0, {164, 165, 166}),
    /* 168 */ r(ASN_INTEGER, C, 1),
    /* 169 */ r(ASN_INTEGER, C, 2),
    /* 170 */ r(ASN_INTEGER, C, 3),
    /* 171 */ r(ASN_NULL, C, 4),
    /* 172 */ choice({167, 168, 169, 170, 171}),
    /* 173 */ r(ASN_EXPLICIT, P, 0, {172}),
    /* 174 */ choice({167, 168, 169, 170, 171}),
    /* 175 */ r(ASN_EXPLICIT, P, 0, {174}),
    /* 176 */ end(),
};
static_assert(siblingsagree(rows));

constexpr std::array<ident, FT3_ROWS> idents = identsof(rows);

#define AT(rec, m) off(offsetof(rec, m))
#define SUB(rec, m) std::uint32_t(offsetof(rec, m))

const place places[] = {
    // The three EXTERNALs' components, within their sub-record.
    {3, AT(ftext, direct.value), 0, 0},
    {4, AT(ftext, indirect.value), 0, 0},
    {6, AT(ftext, descriptor.value), 0, 0},
    {11, AT(ftext, encoding), 0, 0},
    {7, AT(ftext, value), 0, 0},
    {8, AT(ftext, value), 0, 0},
    {9, AT(ftext, value), 0, 0},
    {10, AT(ftext, value), 0, 0},
    {26, AT(ftext, direct.value), 0, 0},
    {27, AT(ftext, indirect.value), 0, 0},
    {28, AT(ftext, descriptor.value), 0, 0},
    {33, AT(ftext, encoding), 0, 0},
    {29, AT(ftext, value), 0, 0},
    {30, AT(ftext, value), 0, 0},
    {31, AT(ftext, value), 0, 0},
    {32, AT(ftext, value), 0, 0},
    {49, AT(ftext, direct.value), 0, 0},
    {50, AT(ftext, indirect.value), 0, 0},
    {51, AT(ftext, descriptor.value), 0, 0},
    {56, AT(ftext, encoding), 0, 0},
    {52, AT(ftext, value), 0, 0},
    {53, AT(ftext, value), 0, 0},
    {54, AT(ftext, value), 0, 0},
    {55, AT(ftext, value), 0, 0},
    // Node-Name, within its place
    {13, AT(ftnname, alt), 0, 0},
    {2, AT(ftnname, u.str), 0, 0},
    {12, 0, SUB(ftnname, u.ext), 0},
    // Node-Descriptor-Data-Element
    {14, AT(ftnname, alt), SUB(ftndqrec, name.value), 0},
    {15, AT(ftndqrec, arc_length), 0, 0},
    {16, AT(ftndqrec, data_exists), 0, 0},
    // FADU-Identity, within its place
    {43, AT(ftfadu, alt), 0, 0},
    {37, AT(ftfadu, u.num), 0, 0},
    {38, AT(ftfadu, u.num), 0, 0},
    {39, AT(ftfadu, u.num), 0, 0},
    {42, AT(ftfadu, u.num), 0, 0},
    {40, 0, SUB(ftfadu, u.ext), 0},
    {41, AT(ftfadu, u.list), 0, 0},
    {35, 0, 0, sizeof(ftext)},
    // Access-Context, within its place
    {46, AT(ftaccrec, context), 0, 0},
    {47, AT(ftaccrec, level.value), 0, 0},
    // Diagnostic elements, within their slot
    {63, 0, 0, 8},
    // F-READ-request
    {66, 0, SUB(ftrdqrec, identity), 0},
    {67, 0, SUB(ftrdqrec, access), 0},
    {68, AT(ftrdqrec, lock.value), 0, 0},
    // F-WRITE-request
    {70, AT(ftwrqrec, operation), 0, 0},
    {71, 0, SUB(ftwrqrec, identity), 0},
    {72, AT(ftwrqrec, lock.value), 0, 0},
    // F-DATA-END-request
    {74, AT(ftdeqrec, action_result), 0, 0},
    {75, AT(ftdeqrec, diagnostic.value), 0, 0},
    // F-TRANSFER-END-request, -response, F-CANCEL-request, -response
    {77, 0, SUB(ftteqrec, shared_ase_information.value), 0},
    {79, AT(fttesrec, action_result), 0, 0},
    {80, 0, SUB(fttesrec, shared_ase_information.value), 0},
    {81, AT(fttesrec, diagnostic.value), 0, 0},
    {83, AT(fttesrec, action_result), 0, 0},
    {84, 0, SUB(fttesrec, shared_ase_information.value), 0},
    {85, AT(fttesrec, diagnostic.value), 0, 0},
    {87, AT(fttesrec, action_result), 0, 0},
    {88, 0, SUB(fttesrec, shared_ase_information.value), 0},
    {89, AT(fttesrec, diagnostic.value), 0, 0},
    // Document-type parameters
    {112, AT(ftdtprec, v[0]), 0, 0},
    {113, AT(ftdtprec, v[1]), 0, 0},
    {114, AT(ftdtprec, v[2]), 0, 0},
    {117, AT(ftdtprec, v[0]), 0, 0},
    {118, AT(ftdtprec, v[1]), 0, 0},
    {121, AT(ftdtprec, v[0]), 0, 0},
    {122, AT(ftdtprec, v[1]), 0, 0},
    {123, AT(ftdtprec, v[2]), 0, 0},
    {158, AT(ftdtprec, v[0]), 0, 0},
    {159, AT(ftdtprec, v[1]), 0, 0},
    {141, AT(ftdtplist, list), 0, 0},
    {140, AT(ftdtpelem, alt), 0, sizeof(ftdtpelem)},
    {125, AT(ftdtpelem, v[0]), 0, 0},
    {127, AT(ftdtpelem, v[0]), 0, 0},
    {128, AT(ftdtpelem, v[1]), 0, 0},
    {131, AT(ftdtpelem, v[0]), 0, 0},
    {132, AT(ftdtpelem, v[1]), 0, 0},
    {133, AT(ftdtpelem, v[2]), 0, 0},
    {147, 0, 8, 32},
};

#undef AT
#undef SUB

const exitat exits[] = {
    {12, 302, false}, {34, 301, false},  {35, 301, false},  {40, 301, false},  {62, 103, false},
    {63, 103, true},  {139, 306, false}, {140, 306, false}, {146, 308, false}, {147, 308, false},
};

} // namespace

constinit std::array<csm, FT3_ROWS> ft3_csm = csmof(rows, ASN_MODE_COUNTED);
constinit std::array<dsm, FT3_ROWS> ft3dsm = dsmof(rows, idents, ft3_def, ASN_MODE_COUNTED, 8);

void* ft3dsc(void* p) {
    placeall(ft3dsm.data(), places, std::size(places));
    return p;
}

void* fteft3(void* p) {
    exitall(ft3dsm.data(), exits, std::size(exits));
    return p;
}

std::int32_t ftlft3() {
    return 0;
}
