// Node tables of the shared-type group (two modules: the title types in
// rows 1..13, end row 14; attribute sets and their types in rows 15..180,
// end row 181): ft6_csm and ft6dsm derived from the one row list below, and
// what entity start writes into ft6dsm.
#include "ftm/ftmsel.h"
#include "ftm/ftmtab.h"

using namespace fttab;

namespace {

constexpr std::uint8_t U = ASN_UNIVERSAL, A = ASN_APPLICATION, C = ASN_CONTEXT;

constexpr row null(int tag) {
    return r(ASN_NULL, C, tag);
}
// An attribute: the explicit tag around its CHOICE, which is the row
// before it.
constexpr row attr(int tag, int choice) {
    return opt(r(ASN_EXPLICIT, C, tag, {choice}));
}
constexpr row filename() {
    return bound(r(ASN_SEQOF, C, 0, {17}), 2);
}
constexpr row element() {
    return r(ASN_SEQ, U, 16, {60, 61, 62, 63, 64});
}

constexpr std::array<row, FT6_ROWS> rows = {
    row{},
    /* 1 */ r(ASN_OID_BUF, U, 6),
    /* 2 */ r(ASN_OID_BUF, U, 6),
    /* 3 AP-title */ choice({2}),
    /* 4 */ r(ASN_INTEGER, U, 2),
    /* 5 */ r(ASN_INTEGER, U, 2),
    /* 6 AE-qualifier */ choice({5}),
    /* 7 */ r(ASN_OID_BUF, U, 6),
    /* 8 */ r(ASN_INTEGER, U, 2),
    /* 9 */ r(ASN_SEQ, U, 16, {7, 8}),
    /* 10 */ r(ASN_OID_BUF, U, 6),
    /* 11 */ r(ASN_SEQ, U, 16, {7, 8}),
    /* 12 */ r(ASN_OID_BUF, U, 6),
    /* 13 AE-title */ choice({11, 12}),
    /* 14 */ end(),
    /* 15 Access-Request */ bound(r(ASN_BITS, A, 3), 2),
    /* 16 */ r(ASN_OCTETS_BUF, U, 25),
    /* 17 */ r(ASN_OCTETS_BUF, U, 25),
    /* 18 Filename-Attribute */ bound(r(ASN_SEQOF, U, 16, {17}), 2),
    /* 19 Abstract-Syntax-Name */ r(ASN_OID_BUF, A, 0),
    /* 20 */ r(ASN_OCTETS_BUF, U, 25),
    /* 21 */ r(ASN_OCTETS_BUF, U, 25),
    /* 22 */ r(ASN_OCTETS_BUF, U, 4),
    /* 23 Password */ choice({21, 22}),
    /* 24 Password */ r(ASN_EXPLICIT, A, 17, {23}),
    /* 25 */ r(ASN_EXPLICIT, C, 0, {23}),
    /* 26 */ r(ASN_EXPLICIT, C, 1, {23}),
    /* 27 */ r(ASN_EXPLICIT, C, 2, {23}),
    /* 28 */ r(ASN_EXPLICIT, C, 3, {23}),
    /* 29 */ r(ASN_EXPLICIT, C, 4, {23}),
    /* 30 */ r(ASN_EXPLICIT, C, 5, {23}),
    /* 31 */ r(ASN_EXPLICIT, C, 6, {23}),
    /* 32 */ r(ASN_EXPLICIT, C, 7, {23}),
    /* 33 Access-Passwords */ r(ASN_SEQ, A, 2, {25, 26, 27, 28, 29, 30, 31, 32}),
    /* 34 Account */ r(ASN_OCTETS_BUF, A, 4),
    /* 35 AE-title */ choice({11, 12}),
    /* 36 Application-Entity-Title */ r(ASN_EXPLICIT, A, 7, {35}),
    /* 37 */ null(0),
    /* 38 */ r(ASN_OCTETS_BUF, A, 4),
    /* 39 Account-Attribute */ choice({37, 38}),
    /* 40 */ null(0),
    /* 41 */ r(ASN_INTEGER, C, 1),
    /* 42 File-Availability-Attribute */ choice({40, 41}),
    /* 43 */ null(0),
    /* 44 */ r(ASN_INTEGER, C, 1),
    /* 45 Filesize-Attribute */ choice({43, 44}),
    /* 46 User-Identity */ r(ASN_OCTETS_BUF, A, 22),
    /* 47 */ null(0),
    /* 48 */ r(ASN_OCTETS_BUF, A, 22),
    /* 49 User-Identity-Attribute */ choice({47, 48}),
    /* 50 Concurrency-Key */ bound(r(ASN_BITS, U, 3), 2),
    /* 51 */ bound(r(ASN_BITS, C, 0), 2),
    /* 52 */ bound(r(ASN_BITS, C, 1), 2),
    /* 53 */ bound(r(ASN_BITS, C, 2), 2),
    /* 54 */ bound(r(ASN_BITS, C, 3), 2),
    /* 55 */ bound(r(ASN_BITS, C, 4), 2),
    /* 56 */ bound(r(ASN_BITS, C, 5), 2),
    /* 57 */ bound(r(ASN_BITS, C, 6), 2),
    /* 58 */ bound(r(ASN_BITS, C, 7), 2),
    /* 59 Concurrency-Access */ r(ASN_SEQ, U, 16, {51, 52, 53, 54, 55, 56, 57, 58}),
    /* 60 action-list */ bound(r(ASN_BITS, C, 0), 2),
    /* 61 concurrency-access */ opt(r(ASN_SEQ, C, 1, {51, 52, 53, 54, 55, 56, 57, 58})),
    /* 62 identity */ opt(r(ASN_OCTETS_BUF, C, 2)),
    /* 63 passwords */ opt(r(ASN_SEQ, C, 3, {25, 26, 27, 28, 29, 30, 31, 32})),
    /* 64 location */ opt(r(ASN_EXPLICIT, C, 4, {35})),
    /* 65 */ element(),
    /* 66 Access-Control-Element */ element(),
    /* 67 */ bound(r(ASN_SETOF, U, 17, {66}), 2),
    /* 68 */ null(0),
    /* 69 */ bound(r(ASN_SETOF, C, 1, {66}), 2),
    /* 70 Access-Control-Attribute */ choice({68, 69}),
    /* 71 */ null(0),
    /* 72 */ r(ASN_OCTETS_BUF, C, 1),
    /* 73 Legal-Qualification-Attribute */ choice({71, 72}),
    /* 74 no-value-available */ null(0),
    /* 75 abstract-syntax-not-supported */ null(1),
    /* 76 direct-reference */ opt(r(ASN_OID_BUF, U, 6)),
    /* 77 indirect-reference */ opt(r(ASN_INTEGER, U, 2)),
    /* 78 ObjectDescriptor */ r(ASN_OCTETS_BUF, U, 7),
    /* 79 data-value-descriptor */ opt(r(ASN_OCTETS_BUF, U, 7)),
    /* 80 */ any(),
    /* 81 single-ASN1-type */ r(ASN_EXPLICIT, C, 0, {80}),
    /* 82 octet-aligned */ r(ASN_OCTETS_BUF, C, 1),
    /* 83 arbitrary */ r(ASN_BITS_BUF, C, 2),
    /* 84 encoding */ choice({81, 82, 83}),
    /* 85 EXTERNAL */ r(ASN_SEQ, U, 8, {76, 77, 79, 84}),
    /* 86 actual-values */ r(ASN_SEQ, C, 2, {76, 77, 79, 84}),
    /* 87 Private-Use-Attribute */ choice({74, 75, 86}),
    /* 88 Permitted-Actions-Attribute */ bound(r(ASN_BITS, U, 3), 3),
    /* 89 Document-Type-Name */ r(ASN_OID_BUF, A, 14),
    /* 90 Constraint-Set-Name */ r(ASN_OID_BUF, A, 11),
    /* 91 document-type-name */ r(ASN_OID_BUF, A, 14),
    /* 92 */ any(),
    /* 93 parameter */ opt(r(ASN_EXPLICIT, C, 0, {92})),
    /* 94 document-type */ r(ASN_SEQ, C, 0, {91, 93}),
    /* 95 constraint-set-name */ r(ASN_OID_BUF, A, 11),
    /* 96 abstract-syntax-name */ r(ASN_OID_BUF, A, 0),
    /* 97 constraint-set-and-abstract-syntax */ r(ASN_SEQ, C, 1, {95, 96}),
    /* 98 Contents-Type-Attribute */ choice({94, 97}),
    // Create-Attributes
    /* 99 filename */ filename(),
    /* 100 permitted-actions */ bound(r(ASN_BITS, C, 1), 3),
    /* 101 */ choice({94, 97}),
    /* 102 contents-type */ r(ASN_EXPLICIT, C, 2, {101}),
    /* 103 */ choice({37, 38}),
    /* 104 storage-account */ attr(3, 103),
    /* 105 */ choice({40, 41}),
    /* 106 file-availability */ attr(12, 105),
    /* 107 */ choice({43, 44}),
    /* 108 future-filesize */ attr(14, 107),
    /* 109 */ choice({68, 69}),
    /* 110 access-control */ attr(15, 109),
    /* 111 */ choice({71, 72}),
    /* 112 legal-qualification */ attr(16, 111),
    /* 113 */ choice({74, 75, 86}),
    /* 114 private-use */ attr(17, 113),
    /* 115 Create-Attributes */
    r(ASN_SEQ, A, 12, {99, 100, 102, 104, 106, 108, 110, 112, 114}),
    /* 116 */ null(0),
    /* 117 IA5String */ r(ASN_OCTETS_BUF, U, 22),
    /* 118 GeneralizedTime */ r(ASN_OCTETS_BUF, U, 24),
    /* 119 */ r(ASN_OCTETS_BUF, C, 1),
    /* 120 Date-and-Time-Attribute */ choice({116, 119}),
    // Read-Attributes
    /* 121 filename */ opt(filename()),
    /* 122 permitted-actions */ opt(bound(r(ASN_BITS, C, 1), 3)),
    /* 123 */ choice({94, 97}),
    /* 124 contents-type */ opt(r(ASN_EXPLICIT, C, 2, {123})),
    /* 125 */ choice({37, 38}),
    /* 126 */ attr(3, 125),
    /* 127 */ choice({116, 119}),
    /* 128 */ attr(4, 127),
    /* 129 */ choice({116, 119}),
    /* 130 */ attr(5, 129),
    /* 131 */ choice({116, 119}),
    /* 132 */ attr(6, 131),
    /* 133 */ choice({116, 119}),
    /* 134 */ attr(7, 133),
    /* 135 */ choice({47, 48}),
    /* 136 */ attr(8, 135),
    /* 137 */ choice({47, 48}),
    /* 138 */ attr(9, 137),
    /* 139 */ choice({47, 48}),
    /* 140 */ attr(10, 139),
    /* 141 */ choice({47, 48}),
    /* 142 */ attr(11, 141),
    /* 143 */ choice({40, 41}),
    /* 144 */ attr(12, 143),
    /* 145 */ choice({43, 44}),
    /* 146 */ attr(13, 145),
    /* 147 */ choice({43, 44}),
    /* 148 */ attr(14, 147),
    /* 149 */ choice({68, 69}),
    /* 150 */ attr(15, 149),
    /* 151 */ choice({71, 72}),
    /* 152 */ attr(16, 151),
    /* 153 */ choice({74, 75, 86}),
    /* 154 */ attr(17, 153),
    /* 155 Read-Attributes */
    r(ASN_SEQ, A, 18,
      {121, 122, 124, 126, 128, 130, 132, 134, 136, 138, 140, 142, 144, 146, 148, 150, 152, 154}),
    // Access-Control-Change-Attribute
    /* 156 */ element(),
    /* 157 */ bound(r(ASN_SETOF, U, 17, {156}), 2),
    /* 158 */ element(),
    /* 159 */ bound(r(ASN_SETOF, U, 17, {158}), 2),
    /* 160 */ null(0),
    /* 161 insert-values */ bound(opt(r(ASN_SETOF, C, 0, {156})), 2),
    /* 162 delete-values */ bound(opt(r(ASN_SETOF, C, 1, {158})), 2),
    /* 163 actual-values */ r(ASN_SEQ, C, 1, {161, 162}),
    /* 164 */ choice({160, 163}),
    // Change-Attributes
    /* 165 filename */ opt(filename()),
    /* 166 */ choice({37, 38}),
    /* 167 */ attr(3, 166),
    /* 168 */ choice({40, 41}),
    /* 169 */ attr(12, 168),
    /* 170 */ choice({43, 44}),
    /* 171 */ attr(14, 170),
    /* 172 */ choice({160, 163}),
    /* 173 */ attr(15, 172),
    /* 174 */ choice({71, 72}),
    /* 175 */ attr(16, 174),
    /* 176 */ choice({74, 75, 86}),
    /* 177 */ attr(17, 176),
    /* 178 Change-Attributes */ r(ASN_SEQ, A, 8, {165, 167, 169, 171, 173, 175, 177}),
    // Select-Attributes
    /* 179 filename */ filename(),
    /* 180 Select-Attributes */ r(ASN_SEQ, A, 19, {179}),
    /* 181 */ end(),
};
static_assert(siblingsagree(rows));

constexpr std::array<ident, FT6_ROWS> idents = identsof(rows);

#define AT(rec, m) off(offsetof(rec, m))
#define SUB(rec, m) std::uint32_t(offsetof(rec, m))

const place places[] = {
    // the name list
    {17, 0, 0, 8},
    // the attribute CHOICEs, within their attribute's place
    {37, AT(ftattrs, value), 0, 0},
    {38, AT(ftattrs, value), 0, 0},
    {40, AT(ftattri, value), 0, 0},
    {41, AT(ftattri, value), 0, 0},
    {43, AT(ftattri, value), 0, 0},
    {44, AT(ftattri, value), 0, 0},
    {71, AT(ftattrs, value), 0, 0},
    {72, AT(ftattrs, value), 0, 0},
    {74, AT(ftattrp, value), 0, 0},
    {75, AT(ftattrp, value), 0, 0},
    {86, 0, SUB(ftattrp, value), 0},
    {76, AT(ftext, direct.value), 0, 0},
    {77, AT(ftext, indirect.value), 0, 0},
    {79, AT(ftext, descriptor.value), 0, 0},
    {84, AT(ftext, encoding), 0, 0},
    {80, AT(ftext, value), 0, 0},
    {81, AT(ftext, value), 0, 0},
    {82, AT(ftext, value), 0, 0},
    {83, AT(ftext, value), 0, 0},
    // Contents-Type-Attribute
    {94, 0, 0, 0},
    {91, AT(ftctattr, name), 0, 0},
    {93, AT(ftctattr, parameter.value), 0, 0},
    {92, AT(ftctattr, parameter.value), 0, 0},
    {95, AT(ftctattr, name), 0, 0},
    {96, AT(ftctattr, abstract), 0, 0},
    // the titles: CHOICE alternative, then the OID or INTEGER
    {3, 0, 0, 0},
    {2, 8, 0, 0},
    {6, 0, 0, 0},
    {5, 8, 0, 0},
    // Access-Control-Element
    {60, AT(ftace, action_list), 0, 0},
    {61, 0, SUB(ftace, concurrency_access.value), 0},
    {51, AT(ftckeys, key[0]), 0, 0},
    {52, AT(ftckeys, key[1]), 0, 0},
    {53, AT(ftckeys, key[2]), 0, 0},
    {54, AT(ftckeys, key[3]), 0, 0},
    {55, AT(ftckeys, key[4]), 0, 0},
    {56, AT(ftckeys, key[5]), 0, 0},
    {57, AT(ftckeys, key[6]), 0, 0},
    {58, AT(ftckeys, key[7]), 0, 0},
    {62, AT(ftace, identity.value), 0, 0},
    {63, 0, SUB(ftace, passwords.value), 0},
    {25, 0, 0 * sizeof(ftalt), 0},
    {26, 0, 1 * sizeof(ftalt), 0},
    {27, 0, 2 * sizeof(ftalt), 0},
    {28, 0, 3 * sizeof(ftalt), 0},
    {29, 0, 4 * sizeof(ftalt), 0},
    {30, 0, 5 * sizeof(ftalt), 0},
    {31, 0, 6 * sizeof(ftalt), 0},
    {32, 0, 7 * sizeof(ftalt), 0},
    {23, AT(ftalt, alt), 0, 0},
    {21, AT(ftalt, buf), 0, 0},
    {22, AT(ftalt, buf), 0, 0},
    {64, 0, SUB(ftace, location.value), 0},
    {35, AT(ftloc, alt), 0, 0},
    {11, 0, SUB(ftloc, title), 0},
    {8, AT(ftloc, qualifier) - AT(ftloc, title), 0, 0},
    {12, AT(ftloc, title), 0, 0},
    {65, 0, 0, sizeof(ftace)},
    {66, 0, 0, sizeof(ftace)},
    {156, 0, 0, sizeof(ftace)},
    {158, 0, 0, sizeof(ftace)},
    {68, 0, 0, 0},
    {69, AT(ftattra, elements), 0, 0},
    // Select-Attributes
    {179, AT(ftslarec, filename), 0, 0},
    // Create-Attributes
    {99, AT(ftcrarec, filename), 0, 0},
    {100, AT(ftcrarec, permitted_actions), 0, 0},
    {102, 0, SUB(ftcrarec, contents_type), 0},
    {101, AT(ftctattr, alt), 0, 0},
    {104, 0, SUB(ftcrarec, storage_account.value), 0},
    {103, AT(ftattrs, alt), 0, 0},
    {106, 0, SUB(ftcrarec, object_availability.value), 0},
    {105, AT(ftattri, alt), 0, 0},
    {108, 0, SUB(ftcrarec, future_object_size.value), 0},
    {107, AT(ftattri, alt), 0, 0},
    {112, 0, SUB(ftcrarec, legal_qualification.value), 0},
    {111, AT(ftattrs, alt), 0, 0},
    {114, 0, SUB(ftcrarec, private_use.value), 0},
    {113, AT(ftattrp, alt), 0, 0},
    {110, 0, SUB(ftcrarec, access_control.value), 0},
    {109, AT(ftattra, alt), 0, 0},
};

#undef AT
#undef SUB

const exitat exits[] = {
    {16, 504, false},  {17, 504, false},  {33, 509, false},  {63, 509, false},  {65, 505, false},
    {66, 505, false},  {156, 505, false}, {158, 505, false}, {67, 506, false},  {69, 506, false},
    {157, 507, false}, {161, 507, false}, {159, 508, false}, {162, 508, false}, {89, 401, false},
    {91, 401, false},  {93, 402, false},
};

} // namespace

constinit std::array<csm, FT6_ROWS> ft6_csm = csmof(rows, ASN_MODE_COUNTED);
constinit std::array<dsm, FT6_ROWS> ft6dsm = dsmof(rows, idents, nullptr, ASN_MODE_COUNTED, 8);

void* ft6dsc(void* p) {
    placeall(ft6dsm.data(), places, std::size(places));
    return p;
}

void* fteft6(void* p) {
    exitall(ft6dsm.data(), exits, std::size(exits));
    return p;
}
