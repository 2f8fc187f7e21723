// The presentation node tables: pstcsm (encode) and pstdsm (decode), one
// numbering, pointer-table mode, with the DEFAULT area pstprib.
#pragma once

#include "gea/geadec.h"

#include <cstdint>

constexpr int PST_ROWS = 111;
constexpr int PST_PRIBLEN = 34;

// Nodes the coders name.
enum pstnode : int {
    PSN_MODEVAL = 9,
    PSN_DELRES = 13,
    PSN_CTXID = 15,
    PSN_ARP = 19,
    PSN_CILE = 43, // presentation-context-identifier-list element
    PSN_CXLE = 45, // context-list element
    PSN_TRSN = 25, // transfer-syntax-name of a context-list element
    PSN_UD_SIMPLE = 47,
    PSN_PDVL = 48,
    PSN_UD_FULL = 49,
    PSN_UD = 50,
    PSN_RELE = 51, // result-list element
    PSN_RSA = 55,
    PSN_RS = 58,
    PSN_ACA = 62,
    PSN_AC = 66,
    PSN_ARU = 69,
    PSN_CPR_NORMAL = 76,
    PSN_CPA = 87,
    PSN_CP = 101,
    PSN_ABORT = 104,
    PSN_CPR_X410 = 106,
    PSN_CPR_SEQ = 107,
    PSN_CPR = 108,
    PSN_END = 109,
    PSN_SPARE = 110,
};

extern csm* const pstcsm;
extern dsm* const pstdsm;
extern const std::uint8_t* const pstprib; // the DEFAULT encodings, PST_PRIBLEN octets
