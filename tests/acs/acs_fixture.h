// The ACSE decoders over the presentation tests' slots, and sample APDUs.
#pragma once

#include "acs/acscod.h"
#include "tests/pst/pst_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <cctype>

namespace acstest {

using namespace psttest;

// Gives the ACSE tests a uniform way to drive the decoders and an independent reading of what was
// encoded. The acsdec entries bind a decoder to its count and key string behind one call
// signature, so shared test code can run them by name. The decoded helper hands hexadecimal text
// to pyasn1 and returns its answer for exact comparison.
inline constexpr const char *K_AARQ = "iuabibibiiiiibibiiiiiiuaibibibib",
                            *K_AARE = "iuabiiiiibibiiiiiiuaibibibib", *K_RL = "iiib",
                            *K_ABRT = "iiiib", *K_EXT = "ibiiibibbb";

// DRLRE runs with DRLRQ's count and key string, so a change to either decoder's parameters means
// splitting the two entries.
inline const Decoder acsdec[] = {
    {"DAARQ", [](bcb** in, Slots& s) { return call<DAARQ_N>(DAARQ, K_AARQ, in, s); }},
    {"DAARE", [](bcb** in, Slots& s) { return call<DAARE_N>(DAARE, K_AARE, in, s); }},
    {"DRLRQ", [](bcb** in, Slots& s) { return call<DRLRQ_N>(DRLRQ, K_RL, in, s); }},
    {"DRLRE", [](bcb** in, Slots& s) { return call<DRLRQ_N>(DRLRE, K_RL, in, s); }},
    {"DABRT", [](bcb** in, Slots& s) { return call<DABRT_N>(DABRT, K_ABRT, in, s); }},
    {"DEXTERNAL", [](bcb** in, Slots& s) { return call<DEXTERNAL_N>(DEXTERNAL, K_EXT, in, s); }},
};

inline constexpr acsbuf NOBUF{0, nullptr};
inline constexpr acsint NOINT{0, 0};

// What python3-pyasn1 finds in one APDU given as spaced hexadecimal text.
inline std::string decoded(const char* name, const std::string& hex) {
    std::string h;
    for (char c : hex)
        if (c != ' ') h += char(std::tolower(static_cast<unsigned char>(c)));
    std::string got = pstoracle::pyasn1(name, h);
    // Trailing newlines would break the tests' exact string comparisons; an empty answer stays
    // empty.
    while (!got.empty() && got.back() == '\n')
        got.pop_back();
    return got;
}

} // namespace acstest
