// Node tables of the file-open-regime and grouping group (two modules: node
// names in rows 1..13, end row 14; the PDUs and their types in rows
// 15..177, end row 178): ft4_csm and ft4dsm derived from the one row list
// below, the DEFAULT values, and what entity start writes into ft4dsm.
#include "ftm/ftmsel.h"
#include "ftm/ftmtab.h"

#include <algorithm>

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, A = ASN_APPLICATION, C = ASN_CONTEXT;

// DEFAULT values, concatenated in node order.
enum : int {
    D_OPQ_PM = 0,
    D_OPQ_FL = 4,
    D_OPQ_RM = 7,
    D_OPS_SR = 10,
    D_OPS_AR = 13,
    D_OPS_RM = 16,
    D_OPS_PA = 19,
    D_CLQ_AR = 22,
    D_CLS_AR = 25,
    D_RCQ_RP = 28,
    D_RCS_SR = 31,
    D_RCS_AR = 34,
    D_RCS_RP = 37,
    D_RCS_PA = 40,
    D_LCS_AR = 43,
    D_RSS_AR = 46,
};

} // namespace

constexpr std::uint8_t ft4_def[FT4_DEFSIZE] = {
    0x80, 0x02, 0x03, 0x80, 0x82, 0x01, 0x00, 0x83, 0x01, 0x00, 0x55, 0x01, 0x00, //
    0x45, 0x01, 0x00, 0x83, 0x01, 0x00, 0x86, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, //
    0x01, 0x00, 0x82, 0x01, 0x00, 0x55, 0x01, 0x00, 0x45, 0x01, 0x00, 0x82, 0x01, //
    0x00, 0x86, 0x01, 0x00, 0x45, 0x01, 0x00, 0x45, 0x01, 0x00};

namespace {

constexpr row sai() {
    return opt(r(ASN_SEQ, A, 20, {72, 73, 74, 79}));
}
constexpr row diagnostic() {
    return bound(opt(r(ASN_SEQOF, A, 13, {49})), 2);
}
constexpr row actres(int d) {
    return dflt(r(ASN_INTEGER, A, 5), d);
}
constexpr row stateres(int d) {
    return dflt(r(ASN_INTEGER, A, 21), d);
}
constexpr row conc() {
    return opt(r(ASN_SEQ, A, 10, {37, 38, 39, 40, 41, 42, 43, 44}));
}
constexpr row fadu() {
    return r(ASN_EXPLICIT, A, 15, {69});
}
// Contents-Type-Attribute as a component: [1] around a copy of its CHOICE.
constexpr row ctype() {
    return choice({86, 89});
}
// remove-contexts and define-contexts: SET OF Abstract-Syntax-Name, whose
// elements would take memory from the entity.
constexpr row contexts(int tag, int elem) {
    return dec(bound(opt(r(ASN_SETOF, C, tag, {elem})), 2), ASN_SETOF_CHAIN);
}

constexpr std::array<row, FT4_ROWS> rows = {
    row{},
    /* 1 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 2 [0] string */ r(ASN_OCTETS_BUF, C, 0),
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
    /* 14 */ end(),
    /* 15 Abstract-Syntax-Name */ r(ASN_OID_BUF, A, 0),
    /* 16 GraphicString */ r(ASN_OCTETS_BUF, U, 25),
    /* 17 OCTET STRING */ r(ASN_OCTETS_BUF, U, 4),
    // Both forms of the access passwords, as in group 5.
    /* 18 */ choice({16, 17, 19}),
    /* 19 Password */ r(ASN_EXPLICIT, A, 17, {18}),
    /* 20 */ r(ASN_EXPLICIT, C, 0, {18}),
    /* 21 */ r(ASN_EXPLICIT, C, 1, {18}),
    /* 22 */ r(ASN_EXPLICIT, C, 2, {18}),
    /* 23 */ r(ASN_EXPLICIT, C, 3, {18}),
    /* 24 */ r(ASN_EXPLICIT, C, 4, {18}),
    /* 25 */ r(ASN_EXPLICIT, C, 5, {18}),
    /* 26 */ r(ASN_EXPLICIT, C, 6, {18}),
    /* 27 */ r(ASN_EXPLICIT, C, 7, {18}),
    /* 28 Access-Passwords */ r(ASN_SEQ, A, 2, {20, 21, 22, 23, 24, 25, 26, 27}),
    /* 29 Access-Request */ bound(r(ASN_BITS, A, 3), 2),
    /* 30 Action-Result */ r(ASN_INTEGER, A, 5),
    /* 31 Activity-Identifier */ r(ASN_INTEGER, A, 6),
    /* 32 */ any(),
    /* 33 */ r(ASN_SEQ, U, 16, {32}),
    /* 34 Charging element */ r(ASN_SEQ, U, 16, {32}),
    /* 35 Charging */ bound(r(ASN_SEQOF, A, 9, {34}), 2),
    /* 36 Lock */ r(ASN_INTEGER, U, 2),
    /* 37 */ r(ASN_INTEGER, C, 0),
    /* 38 */ r(ASN_INTEGER, C, 1),
    /* 39 */ r(ASN_INTEGER, C, 2),
    /* 40 */ r(ASN_INTEGER, C, 3),
    /* 41 */ r(ASN_INTEGER, C, 4),
    /* 42 */ r(ASN_INTEGER, C, 5),
    /* 43 */ r(ASN_INTEGER, C, 6),
    /* 44 */ r(ASN_INTEGER, C, 7),
    /* 45 Concurrency-Control */ r(ASN_SEQ, A, 10, {37, 38, 39, 40, 41, 42, 43, 44}),
    /* 46 Constraint-Set-Name */ r(ASN_OID_BUF, A, 11),
    /* 47 */ any(),
    /* 48 */ r(ASN_SEQ, U, 16, {47}),
    /* 49 Diagnostic element */ r(ASN_SEQ, U, 16, {47}),
    /* 50 Diagnostic */ bound(r(ASN_SEQOF, A, 13, {49}), 2),
    /* 51 Document-Type-Name */ r(ASN_OID_BUF, A, 14),
    /* 52 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 53 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 54 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 55 */ any(),
    /* 56 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {55}),
    /* 57 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 58 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 59 encoding */ choice({56, 57, 58}),
    /* 60 EXTERNAL */ r(ASN_SEQ, U, 8, {52, 53, 54, 59}),
    /* 61 EXTERNAL */ r(ASN_SEQ, U, 8, {52, 53, 54, 59}),
    /* 62 */ bound(r(ASN_SEQOF, U, 16, {61}), 2),
    /* 63 first-last */ r(ASN_INTEGER, C, 0),
    /* 64 relative */ r(ASN_INTEGER, C, 1),
    /* 65 begin-end */ r(ASN_INTEGER, C, 2),
    /* 66 single-name */ r(ASN_SEQ, C, 3, {52, 53, 54, 59}),
    /* 67 name-list */ bound(r(ASN_SEQOF, C, 4, {61}), 2),
    /* 68 fadu-number */ r(ASN_INTEGER, C, 5),
    /* 69 */ choice({63, 64, 65, 66, 67, 68}),
    /* 70 FADU-Identity */ r(ASN_EXPLICIT, A, 15, {69}),
    /* 71 FADU-Lock */ r(ASN_INTEGER, A, 16),
    /* 72 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 73 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 74 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 75 */ any(),
    /* 76 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {75}),
    /* 77 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 78 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 79 encoding */ choice({76, 77, 78}),
    /* 80 EXTERNAL */ r(ASN_SEQ, U, 8, {72, 73, 74, 79}),
    /* 81 Shared-ASE-Information */ r(ASN_SEQ, A, 20, {72, 73, 74, 79}),
    /* 82 State-Result */ r(ASN_INTEGER, A, 21),
    /* 83 document-type-name */ r(ASN_OID_BUF, A, 14),
    /* 84 */ any(),
    /* 85 parameter */ opt(r(ASN_EXPLICIT, C, 0, {84})),
    /* 86 document-type */ r(ASN_SEQ, C, 0, {83, 85}),
    /* 87 constraint-set-name */ r(ASN_OID_BUF, A, 11),
    /* 88 abstract-syntax-name */ r(ASN_OID_BUF, A, 0),
    /* 89 constraint-set-and-abstract-syntax */ r(ASN_SEQ, C, 1, {87, 88}),
    /* 90 Contents-Type-Attribute */ ctype(),
    // F-OPEN-request
    /* 91 processing-mode */ bound(dflt(r(ASN_BITS, C, 0), D_OPQ_PM), 2),
    /* 92 unknown */ r(ASN_NULL, C, 0),
    /* 93 */ ctype(),
    /* 94 proposed */ r(ASN_EXPLICIT, C, 1, {93}),
    /* 95 */ choice({92, 94}),
    /* 96 contents-type */ r(ASN_EXPLICIT, C, 1, {95}),
    /* 97 */ conc(),
    /* 98 */ sai(),
    /* 99 enable-fadu-locking */ dflt(r(ASN_BOOLEAN, C, 2), D_OPQ_FL),
    /* 100 activity-identifier */ opt(r(ASN_INTEGER, A, 6)),
    /* 101 recovery-mode */ dflt(r(ASN_INTEGER, C, 3), D_OPQ_RM),
    /* 102 */ r(ASN_OID_BUF, A, 0),
    /* 103 remove-contexts */ contexts(4, 102),
    /* 104 */ r(ASN_OID_BUF, A, 0),
    /* 105 define-contexts */ contexts(5, 104),
    /* 106 */ r(ASN_SEQ, C, 18, {91, 96, 97, 98, 99, 100, 101, 103, 105}),
    // F-OPEN-response
    /* 107 */ stateres(D_OPS_SR),
    /* 108 */ actres(D_OPS_AR),
    /* 109 */ ctype(),
    /* 110 contents-type */ r(ASN_EXPLICIT, C, 1, {109}),
    /* 111 */ conc(),
    /* 112 */ sai(),
    /* 113 */ diagnostic(),
    /* 114 recovery-mode */ dflt(r(ASN_INTEGER, C, 3), D_OPS_RM),
    /* 115 presentation-action */ dflt(r(ASN_BOOLEAN, C, 6), D_OPS_PA),
    /* 116 */ r(ASN_SEQ, C, 19, {107, 108, 110, 111, 112, 113, 114, 115}),
    // F-CLOSE-request, F-CLOSE-response
    /* 117 */ actres(D_CLQ_AR),
    /* 118 */ sai(),
    /* 119 */ diagnostic(),
    /* 120 */ r(ASN_SEQ, C, 20, {117, 118, 119}),
    /* 121 */ actres(D_CLS_AR),
    /* 122 */ sai(),
    /* 123 */ diagnostic(),
    /* 124 */ r(ASN_SEQ, C, 21, {121, 122, 123}),
    // The grouping PDUs
    /* 125 threshold */ r(ASN_INTEGER, C, 0),
    /* 126 */ r(ASN_SEQ, C, 22, {125}),
    /* 127 */ opt(r(ASN_NULL, U, 5)),
    /* 128 */ r(ASN_SEQ, C, 23, {127}),
    /* 129 */ opt(r(ASN_NULL, U, 5)),
    /* 130 */ r(ASN_SEQ, C, 24, {129}),
    /* 131 */ opt(r(ASN_NULL, U, 5)),
    /* 132 */ r(ASN_SEQ, C, 25, {131}),
    // F-RECOVER-request
    /* 133 activity-identifier */ r(ASN_INTEGER, A, 6),
    /* 134 bulk-transfer-number */ r(ASN_INTEGER, C, 0),
    /* 135 requested-access */ bound(r(ASN_BITS, A, 3), 2),
    /* 136 access-passwords */ opt(r(ASN_SEQ, A, 2, {20, 21, 22, 23, 24, 25, 26, 27})),
    /* 137 recovery-point */ dflt(r(ASN_INTEGER, C, 2), D_RCQ_RP),
    /* 138 */ r(ASN_OID_BUF, A, 0),
    /* 139 remove-contexts */ contexts(3, 138),
    /* 140 */ r(ASN_OID_BUF, A, 0),
    /* 141 define-contexts */ contexts(4, 140),
    /* 142 */ r(ASN_SEQ, C, 26, {133, 134, 135, 136, 137, 139, 141}),
    // F-RECOVER-response
    /* 143 */ stateres(D_RCS_SR),
    /* 144 */ actres(D_RCS_AR),
    /* 145 */ ctype(),
    /* 146 contents-type */ r(ASN_EXPLICIT, C, 1, {145}),
    /* 147 recovery-point */ dflt(r(ASN_INTEGER, C, 2), D_RCS_RP),
    /* 148 */ diagnostic(),
    /* 149 presentation-action */ dflt(r(ASN_BOOLEAN, C, 6), D_RCS_PA),
    /* 150 */ r(ASN_SEQ, C, 27, {143, 144, 146, 147, 148, 149}),
    // F-LOCATE-request, F-LOCATE-response
    /* 151 */ fadu(),
    /* 152 fadu-lock */ opt(r(ASN_INTEGER, A, 16)),
    /* 153 */ r(ASN_SEQ, C, 28, {151, 152}),
    /* 154 */ actres(D_LCS_AR),
    /* 155 */ opt(fadu()),
    /* 156 */ diagnostic(),
    /* 157 */ r(ASN_SEQ, C, 29, {154, 155, 156}),
    // F-ERASE-request, F-ERASE-response
    /* 158 */ fadu(),
    /* 159 */ r(ASN_SEQ, C, 30, {158}),
    /* 160 */ actres(D_RSS_AR),
    /* 161 */ diagnostic(),
    /* 162 */ r(ASN_SEQ, C, 31, {160, 161}),
    // The PDU copies as alternatives of the group's PDU CHOICE.
    /* 163 */ r(ASN_SEQ, C, 18, {91, 96, 97, 98, 99, 100, 101, 103, 105}),
    /* 164 */ r(ASN_SEQ, C, 19, {107, 108, 110, 111, 112, 113, 114, 115}),
    /* 165 */ r(ASN_SEQ, C, 20, {117, 118, 119}),
    /* 166 */ r(ASN_SEQ, C, 21, {121, 122, 123}),
    /* 167 */ r(ASN_SEQ, C, 22, {125}),
    /* 168 */ r(ASN_SEQ, C, 23, {127}),
    /* 169 */ r(ASN_SEQ, C, 24, {129}),
    /* 170 */ r(ASN_SEQ, C, 25, {131}),
    /* 171 */ r(ASN_SEQ, C, 26, {133, 134, 135, 136, 137, 139, 141}),
    /* 172 */ r(ASN_SEQ, C, 27, {143, 144, 146, 147, 148, 149}),
    /* 173 */ r(ASN_SEQ, C, 28, {151, 152}),
    /* 174 */ r(ASN_SEQ, C, 29, {154, 155, 156}),
    /* 175 */ r(ASN_SEQ, C, 30, {158}),
    /* 176 */ r(ASN_SEQ, C, 31, {160, 161}),
    /* 177 */ choice({163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176}),
    /* 178 */ end(),
};
static_assert(siblingsagree(rows));

constexpr std::array<ident, FT4_ROWS> idents = identsof(rows);

#define AT(rec, m) off(offsetof(rec, m))
#define SUB(rec, m) std::uint32_t(offsetof(rec, m))

// Offsets within the shared sub-records: EXTERNAL, FADU-Identity,
// Contents-Type-Attribute, Access-Passwords, Concurrency-Control.
constexpr std::uint32_t PLACE = offsetof(ftfaduid, number);

const place places[] = {
    // Node-Name
    {13, AT(ftalt, alt), 0, 0},
    {2, AT(ftalt, buf), 0, 0},
    {12, 0, PLACE, 0},
    {3, AT(ftext, direct.value), 0, 0},
    {4, AT(ftext, indirect.value), 0, 0},
    {6, AT(ftext, descriptor.value), 0, 0},
    {11, AT(ftext, encoding), 0, 0},
    {7, AT(ftext, value), 0, 0},
    {8, AT(ftext, value), 0, 0},
    {9, AT(ftext, value), 0, 0},
    {10, AT(ftext, value), 0, 0},
    // passwords: each explicit row moves to its CHOICE
    {20, 0, 0 * sizeof(ftalt), 0},
    {21, 0, 1 * sizeof(ftalt), 0},
    {22, 0, 2 * sizeof(ftalt), 0},
    {23, 0, 3 * sizeof(ftalt), 0},
    {24, 0, 4 * sizeof(ftalt), 0},
    {25, 0, 5 * sizeof(ftalt), 0},
    {26, 0, 6 * sizeof(ftalt), 0},
    {27, 0, 7 * sizeof(ftalt), 0},
    {18, AT(ftalt, alt), 0, 0},
    {16, AT(ftalt, buf), 0, 0},
    {17, AT(ftalt, buf), 0, 0},
    // locks
    {37, AT(ftconc, lock[0]), 0, 0},
    {38, AT(ftconc, lock[1]), 0, 0},
    {39, AT(ftconc, lock[2]), 0, 0},
    {40, AT(ftconc, lock[3]), 0, 0},
    {41, AT(ftconc, lock[4]), 0, 0},
    {42, AT(ftconc, lock[5]), 0, 0},
    {43, AT(ftconc, lock[6]), 0, 0},
    {44, AT(ftconc, lock[7]), 0, 0},
    // list elements
    {34, 0, 0, 8},
    {49, 0, 0, 8},
    {102, 0, 0, 16},
    {104, 0, 0, 16},
    {138, 0, 0, 16},
    {140, 0, 0, 16},
    // EXTERNAL of the FADU identity and of shared ASE information
    {52, AT(ftext, direct.value), 0, 0},
    {53, AT(ftext, indirect.value), 0, 0},
    {54, AT(ftext, descriptor.value), 0, 0},
    {59, AT(ftext, encoding), 0, 0},
    {55, AT(ftext, value), 0, 0},
    {56, AT(ftext, value), 0, 0},
    {57, AT(ftext, value), 0, 0},
    {58, AT(ftext, value), 0, 0},
    {61, 0, 0, sizeof(ftext)},
    {72, AT(ftext, direct.value), 0, 0},
    {73, AT(ftext, indirect.value), 0, 0},
    {74, AT(ftext, descriptor.value), 0, 0},
    {79, AT(ftext, encoding), 0, 0},
    {75, AT(ftext, value), 0, 0},
    {76, AT(ftext, value), 0, 0},
    {77, AT(ftext, value), 0, 0},
    {78, AT(ftext, value), 0, 0},
    // FADU-Identity
    {69, AT(ftfaduid, alt), 0, 0},
    {63, AT(ftfaduid, number), 0, 0},
    {64, AT(ftfaduid, number), 0, 0},
    {65, AT(ftfaduid, number), 0, 0},
    {68, AT(ftfaduid, number), 0, 0},
    {66, 0, PLACE, 0},
    {67, AT(ftfaduid, names), 0, 0},
    // Contents-Type-Attribute
    {90, AT(ftctattr, alt), 0, 0},
    {86, 0, 0, 0},
    {83, AT(ftctattr, name), 0, 0},
    {85, AT(ftctattr, parameter.value), 0, 0},
    {84, AT(ftctattr, parameter.value), 0, 0},
    {89, 0, 0, 0},
    {87, AT(ftctattr, name), 0, 0},
    {88, AT(ftctattr, abstract), 0, 0},
    // F-OPEN-request
    {91, AT(ftopqrec, processing_mode), 0, 0},
    {96, 0, SUB(ftopqrec, contents_type), 0},
    {95, AT(ftctopen, alt), 0, 0},
    {94, 0, SUB(ftctopen, proposed), 0},
    {93, AT(ftctattr, alt), 0, 0},
    {97, 0, SUB(ftopqrec, concurrency_control.value), 0},
    {98, 0, SUB(ftopqrec, shared_ase_information.value), 0},
    {99, AT(ftopqrec, enable_fadu_locking), 0, 0},
    {100, AT(ftopqrec, activity_identifier.value), 0, 0},
    {101, AT(ftopqrec, recovery_mode), 0, 0},
    {103, AT(ftopqrec, remove_contexts.value), 0, 0},
    {105, AT(ftopqrec, define_contexts.value), 0, 0},
    // F-OPEN-response
    {107, AT(ftopsrec, state_result), 0, 0},
    {108, AT(ftopsrec, action_result), 0, 0},
    {110, 0, SUB(ftopsrec, contents_type), 0},
    {109, AT(ftctattr, alt), 0, 0},
    {111, 0, SUB(ftopsrec, concurrency_control.value), 0},
    {112, 0, SUB(ftopsrec, shared_ase_information.value), 0},
    {113, AT(ftopsrec, diagnostic.value), 0, 0},
    {114, AT(ftopsrec, recovery_mode), 0, 0},
    {115, AT(ftopsrec, presentation_action), 0, 0},
    // F-CLOSE-request, F-CLOSE-response
    {117, AT(ftclqrec, action_result), 0, 0},
    {118, 0, SUB(ftclqrec, shared_ase_information.value), 0},
    {119, AT(ftclqrec, diagnostic.value), 0, 0},
    {121, AT(ftclqrec, action_result), 0, 0},
    {122, 0, SUB(ftclqrec, shared_ase_information.value), 0},
    {123, AT(ftclqrec, diagnostic.value), 0, 0},
    // grouping
    {125, AT(ftbgqrec, threshold), 0, 0},
    {127, AT(ftgrprec, none), 0, 0},
    {129, AT(ftgrprec, none), 0, 0},
    {131, AT(ftgrprec, none), 0, 0},
    // F-RECOVER-request
    {133, AT(ftrcqrec, activity_identifier), 0, 0},
    {134, AT(ftrcqrec, bulk_transfer_number), 0, 0},
    {135, AT(ftrcqrec, requested_access), 0, 0},
    {136, 0, SUB(ftrcqrec, access_passwords.value), 0},
    {137, AT(ftrcqrec, recovery_point), 0, 0},
    {139, AT(ftrcqrec, remove_contexts.value), 0, 0},
    {141, AT(ftrcqrec, define_contexts.value), 0, 0},
    // F-RECOVER-response
    {143, AT(ftrcsrec, state_result), 0, 0},
    {144, AT(ftrcsrec, action_result), 0, 0},
    {146, 0, SUB(ftrcsrec, contents_type), 0},
    {145, AT(ftctattr, alt), 0, 0},
    {147, AT(ftrcsrec, recovery_point), 0, 0},
    {148, AT(ftrcsrec, diagnostic.value), 0, 0},
    {149, AT(ftrcsrec, presentation_action), 0, 0},
    // F-LOCATE, F-ERASE
    {151, 0, SUB(ftlcqrec, fadu), 0},
    {152, AT(ftlcqrec, fadu_lock.value), 0, 0},
    {154, AT(ftlcsrec, action_result), 0, 0},
    {155, 0, SUB(ftlcsrec, fadu.value), 0},
    {156, AT(ftlcsrec, diagnostic.value), 0, 0},
    {158, 0, SUB(ftrsqrec, fadu), 0},
    {160, AT(ftrssrec, action_result), 0, 0},
    {161, AT(ftrssrec, diagnostic.value), 0, 0},
};

#undef AT
#undef SUB

const exitat exits[] = {
    {12, 302, false}, {33, 102, false}, {34, 102, false},  {48, 103, false}, {49, 103, true},
    {51, 401, false}, {83, 401, false}, {85, 402, false},  {60, 301, false}, {61, 301, false},
    {66, 301, false}, {28, 509, false}, {136, 509, false},
};

} // namespace

constinit std::array<csm, FT4_ROWS> ft4_csm = csmof(rows, ASN_MODE_COUNTED);
constinit std::array<dsm, FT4_ROWS> ft4dsm = dsmof(rows, idents, ft4_def, ASN_MODE_COUNTED, 8);

void* ft4dsc(void* p) {
    placeall(ft4dsm.data(), places, std::size(places));
    return p;
}

void* fteft4(void* p) {
    exitall(ft4dsm.data(), exits, std::size(exits));
    return p;
}

std::int32_t ftlft4() {
    auto need = [](std::size_t rec, std::int32_t tail) {
        return static_cast<std::int32_t>((rec + 7) / 8 * 8) + tail;
    };
    std::int32_t d = ftldis();
    return std::max({need(sizeof(ftopqrec), 0), need(sizeof(ftopsrec), d),
                     need(sizeof(ftclqrec), d), need(sizeof(ftrcsrec), d),
                     need(sizeof(ftlcsrec), d), need(sizeof(ftrssrec), d),
                     need(sizeof(ftrcqrec), 0), need(sizeof(ftlcqrec), 0)});
}
