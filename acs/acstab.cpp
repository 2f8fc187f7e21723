// The ACSE module with the authentication fields and the abort diagnostic,
// post-order. AP titles, AE qualifiers and authentication values are ANY;
// object identifiers, descriptors and implementation information travel in
// buffers. The AARQ is decoded permissively, so that later additions to it
// are stepped over.
#include "acs/acstab.h"

#include "pst/pstrow.h"

namespace {

using asnrows::OPT;
using asnrows::R;
using asnrows::U;

constexpr std::uint8_t U_ = ASN_UNIVERSAL, C_ = ASN_CONTEXT, A_ = ASN_APPLICATION;

constexpr std::array<std::uint8_t, ACS_DEFLEN> def = {
    0x80, 0x02, 0x07, 0x80, // 37 protocol-version (AARE)
    0x80, 0x02, 0x07, 0x80, // 59 protocol-version (AARQ)
};

constexpr std::uint32_t BIT1 = 2;

constexpr std::array<asnrows::row, ACS_ROWS> rows = {{
    /* 0 */ {},
    /* 1 */ R(ASN_INTEGER, U_, 10),
    /* 2 */ R(ASN_INTEGER, U_, 2),
    /* 3 */ R(ASN_INTEGER, U_, 2),
    /* 4 */ R(ASN_INTEGER, U_, 2),
    /* 5 */ R(ASN_INTEGER, U_, 2),
    /* 6 acse-service-user */ R(ASN_EXPLICIT, C_, 1, {5}),
    /* 7 */ R(ASN_INTEGER, U_, 2),
    /* 8 acse-service-provider */ R(ASN_EXPLICIT, C_, 2, {7}),
    /* 9 Associate-source-diagnostic */ U(ASN_CHOICE, {6, 8}),
    /* 10 */ R(ASN_INTEGER, U_, 2),
    /* 11 */ R(ASN_BITS, U_, 3, {}, 0, BIT1),
    /* 12 */ R(ASN_BITS, U_, 3, {}, 0, BIT1),
    /* 13 direct-reference */ R(ASN_OID_BUF, U_, 6, {}, OPT),
    /* 14 indirect-reference */ R(ASN_INTEGER, U_, 2, {}, OPT),
    /* 15 GraphicString */ R(ASN_OCTETS_BUF, U_, 25),
    /* 16 ObjectDescriptor */ R(ASN_OCTETS_BUF, U_, 7),
    /* 17 data-value-descriptor */ R(ASN_OCTETS_BUF, U_, 7, {}, OPT),
    /* 18 */ U(ASN_ANY),
    /* 19 single-ASN1-type */ R(ASN_EXPLICIT, C_, 0, {18}),
    /* 20 octet-aligned */ R(ASN_OCTETS_BUF, C_, 1),
    /* 21 arbitrary */ R(ASN_BITS_BUF, C_, 2),
    /* 22 encoding */ U(ASN_CHOICE, {19, 20, 21}),
    /* 23 EXTERNAL */ R(ASN_SEQ, U_, 8, {13, 14, 17, 22}),
    /* 24 */ R(ASN_SEQ, U_, 8, {13, 14, 17, 22}),
    /* 25 */ R(ASN_SEQ, U_, 8, {13, 14, 17, 22}),
    /* 26 Association-information */ R(ASN_SEQOF, U_, 16, {25}),
    /* 27 abort-source */ R(ASN_INTEGER, C_, 0),
    /* 28 abort-diagnostic */ R(ASN_INTEGER, C_, 1, {}, OPT),
    /* 29 user-information */ R(ASN_SEQOF, C_, 30, {25}, OPT),
    /* 30 ABRT-apdu */ R(ASN_SEQ, A_, 4, {27, 28, 29}),
    /* 31 reason */ R(ASN_INTEGER, C_, 0, {}, OPT),
    /* 32 */ R(ASN_SEQOF, C_, 30, {25}, OPT),
    /* 33 RLRE-apdu */ R(ASN_SEQ, A_, 3, {31, 32}),
    /* 34 reason */ R(ASN_INTEGER, C_, 0, {}, OPT),
    /* 35 */ R(ASN_SEQOF, C_, 30, {25}, OPT),
    /* 36 RLRQ-apdu */ R(ASN_SEQ, A_, 2, {34, 35}),
    /* 37 protocol-version */ R(ASN_BITS, C_, 0, {}, OPT, BIT1, 0),
    /* 38 */ R(ASN_OID_BUF, U_, 6),
    /* 39 application-context-name */ R(ASN_EXPLICIT, C_, 1, {38}),
    /* 40 */ R(ASN_INTEGER, U_, 2),
    /* 41 result */ R(ASN_EXPLICIT, C_, 2, {40}),
    /* 42 */ U(ASN_CHOICE, {6, 8}),
    /* 43 result-source-diagnostic */ R(ASN_EXPLICIT, C_, 3, {42}),
    /* 44 */ U(ASN_ANY),
    /* 45 responding-AP-title */ R(ASN_EXPLICIT, C_, 4, {44}, OPT),
    /* 46 */ U(ASN_ANY),
    /* 47 responding-AE-qualifier */ R(ASN_EXPLICIT, C_, 5, {46}, OPT),
    /* 48 */ R(ASN_INTEGER, U_, 2),
    /* 49 responding-AP-invocation-identifier */ R(ASN_EXPLICIT, C_, 6, {48}, OPT),
    /* 50 */ R(ASN_INTEGER, U_, 2),
    /* 51 responding-AE-invocation-identifier */ R(ASN_EXPLICIT, C_, 7, {50}, OPT),
    /* 52 responder-acse-requirements */ R(ASN_BITS, C_, 8, {}, OPT, BIT1),
    /* 53 mechanism-name */ R(ASN_OID_BUF, C_, 9, {}, OPT),
    /* 54 */ U(ASN_ANY),
    /* 55 responding-authentication-value */ R(ASN_EXPLICIT, C_, 10, {54}, OPT),
    /* 56 implementation-information */ R(ASN_OCTETS_BUF, C_, 29, {}, OPT),
    /* 57 user-information */ R(ASN_SEQOF, C_, 30, {25}, OPT),
    /* 58 AARE-apdu */
    R(ASN_SEQ, A_, 1, {37, 39, 41, 43, 45, 47, 49, 51, 52, 53, 55, 56, 57}),
    /* 59 protocol-version */ R(ASN_BITS, C_, 0, {}, OPT, BIT1, 4),
    /* 60 */ R(ASN_OID_BUF, U_, 6),
    /* 61 application-context-name */ R(ASN_EXPLICIT, C_, 1, {60}),
    /* 62 */ U(ASN_ANY),
    /* 63 called-AP-title */ R(ASN_EXPLICIT, C_, 2, {62}, OPT),
    /* 64 */ U(ASN_ANY),
    /* 65 called-AE-qualifier */ R(ASN_EXPLICIT, C_, 3, {64}, OPT),
    /* 66 */ R(ASN_INTEGER, U_, 2),
    /* 67 called-AP-invocation-identifier */ R(ASN_EXPLICIT, C_, 4, {66}, OPT),
    /* 68 */ R(ASN_INTEGER, U_, 2),
    /* 69 called-AE-invocation-identifier */ R(ASN_EXPLICIT, C_, 5, {68}, OPT),
    /* 70 */ U(ASN_ANY),
    /* 71 calling-AP-title */ R(ASN_EXPLICIT, C_, 6, {70}, OPT),
    /* 72 */ U(ASN_ANY),
    /* 73 calling-AE-qualifier */ R(ASN_EXPLICIT, C_, 7, {72}, OPT),
    /* 74 */ R(ASN_INTEGER, U_, 2),
    /* 75 calling-AP-invocation-identifier */ R(ASN_EXPLICIT, C_, 8, {74}, OPT),
    /* 76 */ R(ASN_INTEGER, U_, 2),
    /* 77 calling-AE-invocation-identifier */ R(ASN_EXPLICIT, C_, 9, {76}, OPT),
    /* 78 sender-acse-requirements */ R(ASN_BITS, C_, 10, {}, OPT, BIT1),
    /* 79 mechanism-name */ R(ASN_OID_BUF, C_, 11, {}, OPT),
    /* 80 */ U(ASN_ANY),
    /* 81 calling-authentication-value */ R(ASN_EXPLICIT, C_, 12, {80}, OPT),
    /* 82 implementation-information */ R(ASN_OCTETS_BUF, C_, 29, {}, OPT),
    /* 83 user-information */ R(ASN_SEQOF, C_, 30, {25}, OPT),
    /* 84 AARQ-apdu */
    R(ASN_SEQ_PERM, A_, 0, {59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 78, 79, 81, 82, 83}),
    /* 85 */ R(ASN_SEQ_PERM, A_, 0, {59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 78, 79, 81, 82, 83}),
    /* 86 */ R(ASN_SEQ, A_, 1, {37, 39, 41, 43, 45, 47, 49, 51, 52, 53, 55, 56, 57}),
    /* 87 */ R(ASN_SEQ, A_, 2, {34, 35}),
    /* 88 */ R(ASN_SEQ, A_, 3, {31, 32}),
    /* 89 */ R(ASN_SEQ, A_, 4, {27, 28, 29}),
    /* 90 ACSE-apdu */ U(ASN_CHOICE, {85, 86, 87, 88, 89}),
    /* 91 */ R(ASN_END, U_, 0),
    /* 92 spare */ R(ASN_INTEGER, U_, 2),
}};

constexpr auto head = asnrows::heads(rows);
constinit std::array<csm, ACS_ROWS> ctab = asnrows::encode(rows, ASN_MODE_FLAT);
constinit std::array<dsm, ACS_ROWS> dtab =
    asnrows::decode(rows, head.data(), def.data(), ASN_MODE_POINTER);

} // namespace

csm* const acscsm = ctab.data();
dsm* const acsdsm = dtab.data();
const std::uint8_t* const acsdef = def.data();
