// Fixture of the presentation coder tests: the decoder fixture's pools and
// hooks, and helpers that build buffers from hexadecimal text and read
// encodings back as text.
#pragma once

#include "pst/pstcod.h"
#include "tests/gea/dec_fixture.h"

#include <string>

namespace psttest {

using dectest::bufof;
using dectest::hexof;
using dectest::octets;

// The octets of the chain in *b as hexadecimal text, the chain released.
inline std::string take(bcb** b) {
    std::string h = hexof(octets(*b));
    osirelb(b);
    return h;
}

inline pststr str(const std::string& s) {
    return pststr{1, std::int32_t(s.size()), reinterpret_cast<const std::uint8_t*>(s.data())};
}
inline pstbits bits(std::int32_t len, int unused, const std::uint8_t* oct) {
    return pstbits{1, len, unused, oct};
}
constexpr pststr NOSTR{0, 0, nullptr};
constexpr pstbits NOBITS{0, 0, 0, nullptr};

// Output slots of one decoder call: 32-bit integers, octet areas and
// buffers, all empty, addressed in the decoder's slot order.
struct Slots {
    std::int32_t i[32]{};
    std::uint8_t u[32]{};
    std::uint8_t area[32][40]{};
    bcb* b[32]{};
    void* p[32]{};
    void release() {
        for (bcb*& x : b)
            osirelb(&x);
    }
    std::string s(int k, int len) const {
        return hexof(std::string(reinterpret_cast<const char*>(area[k]), std::size_t(len)));
    }
};

} // namespace psttest

namespace psttest {

// Points the decoder's slots at the fixture's variables by kind: i a 32-bit
// integer, u an octet, a an octet area, b a buffer.
template <int N> struct Outs {
    void* p[N];
    Outs(Slots& s, const char* kinds) {
        for (int k = 0; k < N; ++k) {
            switch (kinds[k]) {
            case 'i':
                p[k] = &s.i[k];
                break;
            case 'u':
                p[k] = &s.u[k];
                break;
            case 'a':
                p[k] = s.area[k];
                break;
            default:
                p[k] = &s.b[k];
            }
        }
    }
};

// One decoder of the coder family, callable over Slots.
struct Decoder {
    const char* name;
    int (*run)(bcb** in, Slots& s);
};

template <int N>
int call(int (*f)(bcb**, void* const (&)[N]), const char* kinds, bcb** in, Slots& s) {
    Outs<N> o(s, kinds);
    return f(in, o.p);
}

inline constexpr const char *K_CP = "ibiuaiaiabiiaiaiuaiiuaib", *K_CPA = "ibiuaiaibiuaiiuaib",
                            *K_CPR = "ibiuaiiaibiiiiib", *K_LIST_UD = "ibib", *K_ARP = "iiii",
                            *K_AC = "ibibib", *K_UD = "ibb", *K_PDVL = "iiaiibbb", *K_CILE = "iia",
                            *K_CXLE = "iiab", *K_RELE = "iiiaii", *K_TRSN = "ia", *K_INT = "i";

// Every presentation decoder.
inline const Decoder decoders[] = {
    {"DCP", [](bcb** in, Slots& s) { return call<DCP_N>(DCP, K_CP, in, s); }},
    {"DCPA", [](bcb** in, Slots& s) { return call<DCPA_N>(DCPA, K_CPA, in, s); }},
    {"DCPR", [](bcb** in, Slots& s) { return call<DCPR_N>(DCPR, K_CPR, in, s); }},
    {"DARU", [](bcb** in, Slots& s) { return call<DARU_N>(DARU, K_LIST_UD, in, s); }},
    {"DARP", [](bcb** in, Slots& s) { return call<DARP_N>(DARP, K_ARP, in, s); }},
    {"DTAC", [](bcb** in, Slots& s) { return call<DTAC_N>(DTAC, K_AC, in, s); }},
    {"DTACA", [](bcb** in, Slots& s) { return call<DTACA_N>(DTACA, K_AC, in, s); }},
    {"DRS", [](bcb** in, Slots& s) { return call<DRS_N>(DRS, K_LIST_UD, in, s); }},
    {"DRSA", [](bcb** in, Slots& s) { return call<DRS_N>(DRSA, K_LIST_UD, in, s); }},
    {"DUsD", [](bcb** in, Slots& s) { return call<DUSD_N>(DUsD, K_UD, in, s); }},
    {"DPDVL", [](bcb** in, Slots& s) { return call<DPDVL_N>(DPDVL, K_PDVL, in, s); }},
    {"DPsCILe", [](bcb** in, Slots& s) { return call<DPSCILE_N>(DPsCILe, K_CILE, in, s); }},
    {"DCxLe", [](bcb** in, Slots& s) { return call<DCXLE_N>(DCxLe, K_CXLE, in, s); }},
    {"DReLe", [](bcb** in, Slots& s) { return call<DRELE_N>(DReLe, K_RELE, in, s); }},
    {"DTrSN", [](bcb** in, Slots& s) { return call<DTRSN_N>(DTrSN, K_TRSN, in, s); }},
    {"DPsCI", [](bcb** in, Slots& s) { return call<DINT_N>(DPsCI, K_INT, in, s); }},
    {"DRe", [](bcb** in, Slots& s) { return call<DINT_N>(DRe, K_INT, in, s); }},
};

// Every decoder on every prefix and on every octet of each sample changed
// in four ways: a failure leaves no output behind, and every buffer goes
// back to the pools.
template <std::size_t N>
void hostile(const Decoder (&decs)[N], const std::vector<std::string>& samples) {
    auto walk = [&](const std::vector<std::uint8_t>& v) {
        for (const Decoder& d : decs) {
            bcb* in = bufof(v);
            Slots s;
            if (d.run(&in, s) != 0) {
                for (bcb* b : s.b)
                    ASSERT_EQ(b, nullptr) << d.name << " kept a buffer after a failure";
            }
            s.release();
            osirelb(&in);
            ASSERT_EQ(GCBM.nbce, GCBM.totce) << d.name;
            ASSERT_EQ(GCBM.nbde, GCBM.totde) << d.name;
        }
    };
    for (const std::string& h : samples) {
        std::vector<std::uint8_t> v = dectest::unhex(h);
        for (std::size_t n = 1; n < v.size(); ++n)
            walk(std::vector<std::uint8_t>(v.begin(), v.begin() + std::ptrdiff_t(n)));
        for (std::size_t i = 0; i < v.size(); ++i)
            for (std::uint8_t x : {0x01, 0x20, 0x80, 0xFF}) {
                std::vector<std::uint8_t> c = v;
                c[i] ^= x;
                walk(c);
            }
    }
}

} // namespace psttest
