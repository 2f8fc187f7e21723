// Parameter checks the file-regime actions share: requested access against
// the agreed functional units, concurrency control, attribute names. Each
// returns 1, or 0 after the "Error identifier: " report with ftride set.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmsel.h"

#include <cstdint>

namespace {

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

// The first-octet functional unit each requested-access bit needs, from
// read (0x80) down to delete file (0x01).
constexpr std::uint8_t reqfu[8] = {0x20, 0x10, 0x10, 0x10, 0x08, 0x04, 0x02, 0x04};

} // namespace

int ftvrxp(std::uint8_t access, std::uint8_t* out) {
    std::uint8_t units = ftselcur().fu[0];
    for (int k = 0; k < 8; ++k)
        if ((access & (0x80 >> k)) && !(units & reqfu[k])) return refuse(3039);
    *out = access;
    return 1;
}

int ftvccp(std::uint8_t access, const std::uint8_t* given, std::uint8_t* stored, int mode) {
    std::int32_t id = mode == 0 ? 3008 : 5020;
    if (!given || given[0] == 0) {
        if (mode == 0) {
            stored[0] = 8;
            for (int k = 0; k < 8; ++k)
                stored[k + 1] = (access & (0x80 >> k)) ? 1 : 0;
        } else if (mode == 1) {
            for (int k = 1; k < 9; ++k)
                stored[k] = std::uint8_t((stored[k] & 0x0f) | (stored[k] << 4));
        }
        return 1;
    }
    // Every value is checked before any is stored: a refusal leaves the
    // stored control as it was.
    for (int k = 0; k < 8; ++k) {
        std::uint8_t v = given[k + 1];
        bool asked = access & (0x80 >> k);
        if (v > 3 || (!asked && (v == 1 || v == 2)) || (asked && (v == 0 || v == 3)))
            return refuse(id);
        if (mode == 1 && v < (stored[k + 1] & 0x0f)) return refuse(id);
        if (mode == 2 && v < (stored[k + 1] >> 4)) return refuse(id);
    }
    for (int k = 0; k < 8; ++k) {
        std::uint8_t v = given[k + 1];
        stored[k + 1] = mode == 0 ? v : std::uint8_t((v << 4) | (stored[k + 1] & 0x0f));
    }
    stored[0] = mode == 0 ? 8 : std::uint8_t(stored[0] | 0x80);
    return 1;
}

int ftvanp(const std::uint8_t* names) {
    if (names[2] & 0x3f) return refuse(1001);
    std::uint8_t g = ftselcur().atg;
    bool storage = (names[0] & 0x1f) || (names[1] & 0xfe);
    bool security = (names[1] & 0x01) || (names[2] & 0x80);
    bool priv = names[2] & 0x40;
    if ((storage && !(g & FTAG_STORAGE)) || (security && !(g & FTAG_SECURITY)) ||
        (priv && !(g & FTAG_PRIVATE)))
        return refuse(3003);
    return 1;
}
