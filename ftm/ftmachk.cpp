// Parameter checks of the open regime: the contents type and its document
// type's parameters, the processing mode, FADU identities and locking. Each
// returns 1, or 0 after the "Error identifier: " report with ftride set (the
// association's checks are in ftmaneg.cpp).
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Document types as the open regime checks them: which codes have a
// descriptor, the processing modes their constraint set permits, the
// parameter rule of their kind, and which may be read as which.

namespace {

// Constraint sets: the actions each FADU identity permits (first, last,
// previous, current, next, begin, end, single name, name list, FADU
// number), the access contexts, the processing modes.
using cset = std::uint8_t[12];
constexpr cset funstruct = {0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xb8};
constexpr cset dunstruct = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x80};
constexpr cset fseqflat = {0x84, 0x84, 0x84, 0x84, 0x84, 0x8c, 0x44, 0, 0, 0x84, 0x24, 0xcc};
constexpr cset nordflat = {0xa4, 0xa4, 0xa4, 0xa4, 0xa4, 0xac, 0x44, 0, 0, 0xe4, 0x25, 0xec};
constexpr cset fordflat = {0x84, 0x84, 0xb4, 0xb4, 0xb4, 0xe4, 0x04, 0, 0xb4, 0x84, 0x25, 0xfc};
constexpr cset hie2lvl = {0, 0, 0xfc, 0xfc, 0xfc, 0x04, 0x04, 0xfc, 0xfc, 0, 0x7f, 0xfc};

struct doctype {
    const std::uint8_t* cs;
    std::uint8_t kind; // parameter rule
};
constexpr doctype dtnone = {nullptr, 0xff};
constexpr doctype dts[15] = {
    dtnone,         {funstruct, 1}, {fseqflat, 1}, {funstruct, 2}, {fseqflat, 2},
    dtnone,         {fseqflat, 3},  {nordflat, 3}, {fordflat, 3},  {dunstruct, 0},
    {funstruct, 0}, {hie2lvl, 4},   {hie2lvl, 4},  {dunstruct, 0}, {funstruct, 0},
};

bool described(const std::uint8_t* ct) {
    return ct[0] == 0 && ct[2] < 15 && dts[ct[2]].kind != 0xff;
}

// The values the second field of a parameter record may take, by kind.
bool paramok(int kind, int v) {
    static constexpr int k1[] = {19, 20, 21, 22, 25, 26, 27};
    static constexpr int k3[] = {2, 3, 1, 22, 25, 27, 4, 23, 24, 5, 192};
    auto in = [v](const auto& set) {
        for (int x : set)
            if (x == v) return true;
        return false;
    };
    switch (kind) {
    case 0:
        return true;
    case 1:
        return in(k1);
    case 2:
        return v == 4;
    case 3:
        return in(k3);
    default:
        return v == 0 || v == 1;
    }
}

// Document types read as their simpler form: 2 as 1, 4 as 3, 6 as 3, 7 and
// 8 as 6, 11 as 3.
int simpler(int code) {
    switch (code) {
    case 2:
        return 1;
    case 4:
    case 6:
    case 11:
        return 3;
    case 7:
    case 8:
        return 6;
    default:
        return 0;
    }
}

} // namespace

const std::uint8_t* ftdtcs(int code) {
    return code >= 0 && code < 15 ? dts[code].cs : nullptr;
}

int ftvctq(const std::uint8_t* ct) {
    return ct[0] == 2 || described(ct) ? 1 : refuse(5036);
}

int ftvct2(bcb* ctn, const std::uint8_t* ct) {
    std::vector<std::uint8_t> v = ftseloct(ctn);
    if (ctn) srdvbm(ctn, nullptr, 0);
    for (std::size_t k = 0; k + 8 <= v.size(); k += 8)
        if (std::memcmp(v.data() + k, ct, 3) == 0) return 1;
    return refuse(5036);
}

int ftvcts(std::uint8_t* stored, const std::uint8_t* requested) {
    if (!ftvctp(requested)) return 0;
    switch (stored[0]) {
    case 1:
        if (std::memcmp(stored, requested, 3) == 0) return 1;
        break;
    case 2:
        if (requested[0] != 2) {
            std::memcpy(stored, requested, 3);
            return 1;
        }
        break;
    case 0:
        if (stored[2] == requested[2]) return 1;
        if (ftselcur().mode == 0x80)
            for (int s = simpler(stored[2]); s; s = simpler(s))
                if (s == requested[2]) {
                    stored[2] = std::uint8_t(s);
                    return 1;
                }
        break;
    default:
        break;
    }
    return refuse(5036);
}

int ftvdtp(bcb** param, const std::uint8_t* ct) {
    if (!*param) return 1;
    if (ct[0] != 0) {
        osirelb(param);
        return 1;
    }
    if (!described(ct)) return refuse(5036);
    std::vector<std::uint8_t> v = ftseloct(*param);
    srdvbm(*param, nullptr, 0);
    if (dts[ct[2]].kind == 0) return 1;
    // The first record behind the 4-octet header.
    if (v.size() < 28 || !paramok(dts[ct[2]].kind, v[6] << 8 | v[7])) return refuse(5036);
    return 1;
}

int ftvpmp(const std::uint8_t* ct, std::uint8_t pmode, std::uint8_t* out) {
    if (!pmode) return refuse(5023);
    if (pmode & 0x07) return refuse(5022);
    if (ct[0] == 0 && (!described(ct) || (pmode & ~dts[ct[2]].cs[11]))) return refuse(5022);
    *out = pmode;
    return 1;
}

int ftvfip(int code, std::uint8_t ident, std::uint8_t actions) {
    static constexpr std::uint8_t idents[10] = {0x00, 0x01, 0x10, 0x11, 0x12,
                                                0x20, 0x21, 0x30, 0x40, 0x50};
    if (code > 0 && code < 15 && dts[code].cs)
        for (int k = 0; k < 10; ++k)
            if (idents[k] == ident)
                return (dts[code].cs[k] & actions) == actions ? 1 : refuse(5004);
    return refuse(5004);
}
