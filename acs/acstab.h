// The ACSE node tables: acscsm (encode) and acsdsm (decode), one numbering,
// pointer-table mode, with their DEFAULT area.
#pragma once

#include "gea/geadec.h"

#include <cstdint>

constexpr int ACS_ROWS = 93;
constexpr int ACS_DEFLEN = 8;

// Nodes the coders name.
enum acsnode : int {
    ACN_EXTERNAL = 25, // EXTERNAL as a user-information element
    ACN_ABRT = 30,
    ACN_RLRE = 33,
    ACN_RLRQ = 36,
    ACN_AARE = 58,
    ACN_AARQ = 84,
    ACN_APDU = 90,
    ACN_END = 91,
    ACN_SPARE = 92,
};

extern csm* const acscsm;
extern dsm* const acsdsm;
extern const std::uint8_t* const acsdef; // ACS_DEFLEN octets
