// The presentation module (normal mode, with the X.410-1984 mode parameters
// carried as SET OF ANY), post-order: components before the type that holds
// them. Rows 1 to 8 are type definitions no coder uses.
#include "pst/psttab.h"

#include "pst/pstrow.h"

namespace {

using asnrows::OPT;
using asnrows::R;
using asnrows::RAW;
using asnrows::U;

constexpr std::uint8_t U_ = ASN_UNIVERSAL, C_ = ASN_CONTEXT, A_ = ASN_APPLICATION;

// Absent components decode as these encodings; one per row.
constexpr std::array<std::uint8_t, PST_PRIBLEN> prib = {
    0x80, 0x02, 0x07, 0x80, // 70 protocol-version (CPR)
    0xa1, 0x00,             // 79 x410-mode-parameters (CPA)
    0x80, 0x02, 0x07, 0x80, // 80 protocol-version (CPA)
    0x83, 0x00,             // 81 responding selector (CPA)
    0x88, 0x01, 0x00,       // 83 presentation-requirements (CPA)
    0xa2, 0x00,             // 86 normal-mode-parameters (CPA)
    0xa1, 0x00,             // 91 x410-mode-parameters (CP)
    0x80, 0x02, 0x07, 0x80, // 92 protocol-version (CP)
    0x81, 0x00,             // 93 calling selector
    0x82, 0x00,             // 94 called selector
    0xa4, 0x00,             // 95 definition list
    0x88, 0x01, 0x00,       // 97 presentation-requirements (CP)
    0xa2, 0x00,             // 100 normal-mode-parameters (CP)
};

constexpr std::uint32_t OIDCAP = 31, SELCAP = 17, BIT1 = 2, BIT2 = 3;
// The User-data components of the PPDUs, each delivered whole.
constexpr asnrows::row USERDATA = U(ASN_CHOICE, {PSN_UD_SIMPLE, PSN_UD_FULL}, OPT | RAW);

constexpr std::array<asnrows::row, PST_ROWS> rows = {{
    /* 0 */ {},
    /* 1 */ R(ASN_INTEGER, U_, 2),
    /* 2 */ R(ASN_INTEGER, U_, 2),
    /* 3 */ R(ASN_INTEGER, U_, 2),
    /* 4 */ R(ASN_INTEGER, U_, 2),
    /* 5 */ R(ASN_INTEGER, U_, 2),
    /* 6 */ R(ASN_BITS, U_, 3, {}, 0, BIT2),
    /* 7 */ R(ASN_BITS, U_, 3, {}, 0, BIT2),
    /* 8 */ R(ASN_BITS, U_, 3, {}, 0, BIT2),
    /* 9 mode-value */ R(ASN_INTEGER, C_, 0),
    /* 10 Mode-selector */ R(ASN_SET, U_, 17, {9}),
    /* 11 */ R(ASN_OID, U_, 6, {}, 0, OIDCAP),
    /* 12 */ R(ASN_OID, U_, 6, {}, 0, OIDCAP),
    /* 13 deletion result */ R(ASN_INTEGER, U_, 2),
    /* 14 */ R(ASN_SEQOF, U_, 16, {13}),
    /* 15 context identifier */ R(ASN_INTEGER, U_, 2),
    /* 16 */ R(ASN_SEQOF, U_, 16, {15}),
    /* 17 abort-reason */ R(ASN_INTEGER, C_, 0, {}, OPT),
    /* 18 event-identifier */ R(ASN_INTEGER, C_, 1, {}, OPT),
    /* 19 ARP-PPDU */ R(ASN_SEQ, U_, 16, {17, 18}),
    /* 20 */ R(ASN_INTEGER, U_, 2),
    /* 21 */ R(ASN_OID, U_, 6, {}, 0, OIDCAP),
    /* 22 */ R(ASN_SEQ, U_, 16, {20, 21}),
    /* 23 */ R(ASN_INTEGER, U_, 2),
    /* 24 */ R(ASN_OID, U_, 6, {}, 0, OIDCAP),
    /* 25 */ R(ASN_OID, U_, 6, {}, 0, OIDCAP),
    /* 26 */ R(ASN_SEQOF, U_, 16, {25}),
    /* 27 */ R(ASN_SEQ, U_, 16, {23, 24, 26}),
    /* 28 */ R(ASN_OID, U_, 6, {}, OPT, OIDCAP),
    /* 29 */ R(ASN_INTEGER, U_, 2),
    /* 30 */ U(ASN_ANY),
    /* 31 single-ASN1-type */ R(ASN_EXPLICIT, C_, 0, {30}),
    /* 32 octet-aligned */ R(ASN_OCTETS_BUF, C_, 1),
    /* 33 arbitrary */ R(ASN_BITS_BUF, C_, 2),
    /* 34 */ U(ASN_CHOICE, {31, 32, 33}),
    /* 35 PDV-list */ R(ASN_SEQ, U_, 16, {28, 29, 34}),
    /* 36 result */ R(ASN_INTEGER, C_, 0),
    /* 37 */ R(ASN_OID, C_, 1, {}, OPT, OIDCAP),
    /* 38 provider-reason */ R(ASN_INTEGER, C_, 2, {}, OPT),
    /* 39 */ R(ASN_SEQ, U_, 16, {36, 37, 38}),
    /* 40 */ R(ASN_OID, C_, 0, {}, 0, OIDCAP),
    /* 41 */ R(ASN_OID, C_, 1, {}, 0, OIDCAP),
    /* 42 Default-context-name */ R(ASN_SEQ, U_, 16, {40, 41}),
    /* 43 */ R(ASN_SEQ, U_, 16, {20, 21}),
    /* 44 */ R(ASN_SEQOF, U_, 16, {43}),
    /* 45 */ R(ASN_SEQ, U_, 16, {23, 24, 26}),
    /* 46 Context-list */ R(ASN_SEQOF, U_, 16, {45}),
    /* 47 simply-encoded-data */ R(ASN_OCTETS_BUF, A_, 0),
    /* 48 */ R(ASN_SEQ, U_, 16, {28, 29, 34}),
    /* 49 fully-encoded-data */ R(ASN_SEQOF, A_, 1, {48}),
    /* 50 User-data */ U(ASN_CHOICE, {47, 49}),
    /* 51 */ R(ASN_SEQ, U_, 16, {36, 37, 38}),
    /* 52 Result-list */ R(ASN_SEQOF, U_, 16, {51}),
    /* 53 */ R(ASN_SEQOF, C_, 0, {43}, OPT),
    /* 54 */ USERDATA,
    /* 55 RSA-PPDU */ R(ASN_SEQ, U_, 16, {53, 54}),
    /* 56 */ R(ASN_SEQOF, C_, 0, {43}, OPT),
    /* 57 */ USERDATA,
    /* 58 RS-PPDU */ R(ASN_SEQ, U_, 16, {56, 57}),
    /* 59 */ R(ASN_SEQOF, C_, 0, {51}, OPT),
    /* 60 */ R(ASN_SEQOF, C_, 1, {13}, OPT),
    /* 61 */ USERDATA,
    /* 62 ACA-PPDU */ R(ASN_SEQ, C_, 1, {59, 60, 61}),
    /* 63 */ R(ASN_SEQOF, C_, 0, {45}, OPT),
    /* 64 */ R(ASN_SEQOF, C_, 1, {15}, OPT),
    /* 65 */ USERDATA,
    /* 66 AC-PPDU */ R(ASN_SEQ, C_, 0, {63, 64, 65}),
    /* 67 */ R(ASN_SEQOF, C_, 0, {43}, OPT),
    /* 68 */ USERDATA,
    /* 69 ARU-PPDU */ R(ASN_SEQ, C_, 0, {67, 68}),
    /* 70 protocol-version */ R(ASN_BITS, C_, 0, {}, OPT, BIT1, 0),
    /* 71 responding selector */ R(ASN_OCTETS, C_, 3, {}, OPT, SELCAP),
    /* 72 */ R(ASN_SEQOF, C_, 5, {51}, OPT),
    /* 73 default-context-result */ R(ASN_INTEGER, C_, 7, {}, OPT),
    /* 74 provider-reason */ R(ASN_INTEGER, C_, 10, {}, OPT),
    /* 75 */ USERDATA,
    /* 76 */ R(ASN_SEQ_PERM, U_, 16, {70, 71, 72, 73, 74, 75}),
    /* 77 mode-selector */ R(ASN_SET, C_, 0, {9}),
    /* 78 */ U(ASN_ANY),
    /* 79 x410-mode-parameters */ R(ASN_SETOF, C_, 1, {78}, OPT, 0, 4),
    /* 80 protocol-version */ R(ASN_BITS, C_, 0, {}, OPT, BIT1, 6),
    /* 81 responding selector */ R(ASN_OCTETS, C_, 3, {}, OPT, SELCAP, 10),
    /* 82 result list */ R(ASN_SEQOF, C_, 5, {51}, OPT),
    /* 83 presentation-requirements */ R(ASN_BITS, C_, 8, {}, OPT, BIT1, 12),
    /* 84 user-session-requirements */ R(ASN_BITS, C_, 9, {}, OPT, BIT2),
    /* 85 */ USERDATA,
    /* 86 normal-mode-parameters */ R(ASN_SEQ, C_, 2, {80, 81, 82, 83, 84, 85}, OPT, 0, 15),
    /* 87 CPA-PPDU */ R(ASN_SET, U_, 17, {77, 79, 86}),
    /* 88 */ U(ASN_CHOICE, {47, 49}),
    /* 89 mode-selector */ R(ASN_SET, C_, 0, {9}),
    /* 90 */ U(ASN_ANY),
    /* 91 x410-mode-parameters */ R(ASN_SETOF, C_, 1, {90}, OPT, 0, 17),
    /* 92 protocol-version */ R(ASN_BITS, C_, 0, {}, OPT, BIT1, 19),
    /* 93 calling selector */ R(ASN_OCTETS, C_, 1, {}, OPT, SELCAP, 23),
    /* 94 called selector */ R(ASN_OCTETS, C_, 2, {}, OPT, SELCAP, 25),
    /* 95 definition list */ R(ASN_SEQOF, C_, 4, {45}, OPT, 0, 27),
    /* 96 default-context-name */ R(ASN_SEQ, C_, 6, {40, 41}, OPT),
    /* 97 presentation-requirements */ R(ASN_BITS, C_, 8, {}, OPT, BIT1, 29),
    /* 98 user-session-requirements */ R(ASN_BITS, C_, 9, {}, OPT, BIT2),
    /* 99 */ USERDATA,
    /* 100 normal-mode-parameters */
    R(ASN_SEQ, C_, 2, {92, 93, 94, 95, 96, 97, 98, 99}, OPT, 0, 32),
    /* 101 CP-type */ R(ASN_SET, U_, 17, {89, 91, 100}),
    /* 102 ARU */ R(ASN_SEQ, C_, 0, {67, 68}),
    /* 103 ARP */ R(ASN_SEQ, U_, 16, {17, 18}),
    /* 104 Abort-type */ U(ASN_CHOICE, {102, 103}),
    /* 105 */ U(ASN_ANY),
    /* 106 x400-mode-parameters */ R(ASN_SETOF, U_, 17, {105}),
    /* 107 normal-mode-parameters */ R(ASN_SEQ_PERM, U_, 16, {70, 71, 72, 73, 74, 75}),
    /* 108 CPR-PPDU */ U(ASN_CHOICE, {106, 107}),
    /* 109 */ R(ASN_END, U_, 0),
    /* 110 spare */ R(ASN_INTEGER, U_, 2),
}};

// Every DEFAULT encoding lies whole inside the area.
constexpr bool defaults_fit() {
    for (const auto& r : rows)
        if (r.dflt >= 0 && r.dflt + asnrows::tlvlen(prib.data() + r.dflt) > PST_PRIBLEN)
            return false;
    return true;
}
static_assert(defaults_fit());

constexpr auto head = asnrows::heads(rows);
constinit std::array<csm, PST_ROWS> ctab = asnrows::encode(rows, ASN_MODE_FLAT);
constinit std::array<dsm, PST_ROWS> dtab =
    asnrows::decode(rows, head.data(), prib.data(), ASN_MODE_POINTER);

} // namespace

csm* const pstcsm = ctab.data();
dsm* const pstdsm = dtab.data();
const std::uint8_t* const pstprib = prib.data();
