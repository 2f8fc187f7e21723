// The checks of the FTAM service parameters, and the negotiation of service
// class, functional units, protocol version, attribute groups, quality of
// service and recovery mode. Bit strings are taken octet by octet, the first
// named bit in 0x80 of the first octet.
#include "ftm/ftm.h"
#include "ftm/ftmsel.h"
#include "ftm/ftmactx.h"

namespace {

int refuse(std::int32_t id) {
    ftride = id;
    ftrshw(3, 0, id);
    return 0;
}

// A single bit set (or none).
bool onebit(unsigned v) {
    return v && !(v & (v - 1));
}

// Functional-unit rules by service class bit: unconstrained, management,
// transfer, transfer and management, access.
constexpr std::uint8_t classbit[5] = {0x80, 0x40, 0x20, 0x10, 0x08};
constexpr std::uint8_t fumandatory[5] = {0x00, 0x05, 0x01, 0x05, 0x38};
constexpr std::uint8_t fuatleast[5] = {0x00, 0x00, 0x30, 0x30, 0x00};
constexpr std::uint8_t fuforbi0[5] = {0x00, 0x38, 0x08, 0x08, 0x00};
constexpr std::uint8_t fuforbi1[5] = {0x00, 0xe0, 0x80, 0x80, 0x00};

// The unit each requested-access bit needs, in bit order: read, insert,
// replace, extend, erase, read attribute, change attribute, delete file.
constexpr std::uint8_t reqfu[8] = {0x20, 0x10, 0x10, 0x10, 0x08, 0x04, 0x02, 0x04};

std::uint8_t agreedfu(int n) {
    ftctx* c = ftcx();
    return c ? c->fu[n] : 0;
}

} // namespace

int ftvsc2(std::uint8_t c) {
    bool tm = c & 0x10, tr = c & 0x20, mg = c & 0x40, ac = c & 0x08;
    if (!c || (tm && !(tr && mg)) || (tr && mg && !tm) || (ac && mg && !tr)) return refuse(2021);
    return 1;
}

int ftvscp(std::uint8_t c, std::uint8_t* s, bool resp) {
    if (c & 0x07) return refuse(1001);
    if (!resp) {
        if (!c) return refuse(2021);
        *s = c;
        return ftvsc2(c);
    }
    if (!onebit(c) || (c & ~*s)) return refuse(2021);
    *s = c;
    if (c == 0x08)
        if (ftctx* x = ftcx()) x->cond |= FCACLASS;
    return 1;
}

int ftvfu2(std::uint8_t q, std::uint8_t u0, std::uint8_t masks[2]) {
    masks[0] = masks[1] = 0;
    for (int i = 0; i < 5; ++i) {
        if (!(q & classbit[i])) continue;
        if ((u0 & fumandatory[i]) != fumandatory[i]) return refuse(2003);
        if (fuatleast[i] && !(u0 & fuatleast[i])) return refuse(2003);
        masks[0] |= std::uint8_t(~fuforbi0[i]);
        masks[1] |= std::uint8_t(~fuforbi1[i]);
    }
    if (u0 & ~masks[0]) return refuse(2003);
    return 1;
}

int ftvfup(const std::uint8_t p[2], std::uint8_t* q, std::uint8_t r[2], bool resp) {
    if (p[0] > 0x3f) return refuse(1001);
    std::uint8_t p0 = p[0], p1 = std::uint8_t(p[1] & 0xe0);
    if (resp && ((p0 & ~r[0]) || (p1 & ~r[1]))) return refuse(2003);
    r[0] = p0;
    r[1] = p1;
    if (((r[0] & 0x02) && !(r[0] & 0x04)) || ((r[0] & 0x08) && !(r[0] & 0x30)) ||
        ((r[1] & 0x80) && !(r[0] & 0x08)))
        return refuse(2003);
    std::uint8_t masks[2];
    if (!ftvfu2(*q, r[0], masks)) return 0;
    if (!resp) {
        *q = std::uint8_t(*q & ftprm(FPSCLASS) & 0x78);
        if (!ftvsc2(*q)) return 0;
        r[0] &= std::uint8_t(ftfusup[1] & 0x3f);
        r[1] &= std::uint8_t(ftfusup[2] & 0x40);
        if (!ftvfu2(*q, r[0], masks)) return 0;
    }
    r[0] &= masks[0];
    r[1] &= masks[1];
    return 1;
}

int ftvpvp(std::uint8_t v, std::uint8_t* s, bool resp) {
    if (v & 0x7f) return refuse(1001);
    if (resp && (!onebit(v) || (v & ~*s))) return refuse(1001);
    *s = v;
    return 1;
}

int ftvagp(std::uint8_t g, std::uint8_t* s, bool resp) {
    if (g & 0x1f) return refuse(1001);
    if (!resp) {
        *s = std::uint8_t(g & 0xc0);
        return 1;
    }
    if (g & ~*s) return refuse(2004);
    *s = g;
    return 1;
}

int ftvfqp(std::uint8_t* s, std::int32_t g, std::uint8_t fu1) {
    if (g < 0 || g > 3) return refuse(1001);
    if (*s && g > *s - 3) return refuse(2014);
    if ((g >= 2 && !(fu1 & 0x40)) || (g == 1 && !(fu1 & 0x20))) return refuse(2014);
    *s = std::uint8_t(g);
    return 1;
}

int ftvrxp(std::uint8_t a, std::uint8_t* out) {
    std::uint8_t fu = agreedfu(0);
    for (int i = 0; i < 8; ++i)
        if ((a & (0x80 >> i)) && !(fu & reqfu[i])) return refuse(3039);
    *out = a;
    return 1;
}

int ftvanp(const std::uint8_t names[3]) {
    if (names[2] & 0x3f) return refuse(1001);
    std::uint8_t kept[3] = {names[0], names[1], names[2]};
    ftuanp(kept);
    for (int i = 0; i < 3; ++i)
        if (kept[i] != names[i]) return refuse(3003);
    return 1;
}

int ftvovp(std::uint8_t o) {
    return o <= 3 ? 1 : refuse(3023);
}

int ftvfap(std::uint8_t f, std::uint8_t* out) {
    if (f > 1) return refuse(1001);
    *out = f;
    return 1;
}

int ftvelp(std::uint8_t e, std::uint8_t* out) {
    if (e > 1 || (e == 1 && !(agreedfu(1) & 0x80))) return refuse(1001);
    *out = e;
    return 1;
}

int ftvflp(std::uint8_t lock, std::uint8_t enable) {
    if (lock > 1) return refuse(1001);
    if (lock == 1 && !enable) return refuse(1000);
    return 1;
}

int ftvpap(const std::uint8_t pa[2], std::uint8_t out[2]) {
    if (pa[1] & 0x1f) return refuse(1001);
    out[0] = pa[0];
    out[1] = pa[1];
    return 1;
}

int ftvrmp(std::uint8_t m, std::uint8_t* s) {
    bool rec = agreedfu(1) & 0x60;
    if (m > (rec ? 2 : 0)) return refuse(6010);
    if (*s && m > *s - 2) return refuse(6011);
    *s = m;
    return 1;
}

int ftvccp(std::uint8_t a, const std::uint8_t g[9], std::uint8_t d[9], int m) {
    std::int32_t bad = m == 0 ? 3008 : 5020;
    if (!g || !g[0]) {
        if (m == 0) {
            d[0] = 8;
            for (int i = 0; i < 8; ++i)
                d[1 + i] = (a & (0x80 >> i)) ? 1 : 0;
        } else if (m == 1) {
            for (int i = 1; i < 9; ++i)
                d[i] = std::uint8_t(((d[i] & 0x0f) << 4) | (d[i] & 0x0f));
        }
        return 1;
    }
    for (int i = 0; i < 8; ++i) {
        std::uint8_t v = g[1 + i];
        bool asked = a & (0x80 >> i);
        if (v > 3 || (asked ? (v == 0 || v == 3) : (v == 1 || v == 2))) return refuse(bad);
        if (m == 1 && v < (d[1 + i] & 0x0f)) return refuse(bad);
        if (m == 2 && v < (d[1 + i] >> 4)) return refuse(bad);
    }
    for (int i = 0; i < 8; ++i) {
        std::uint8_t v = g[1 + i];
        d[1 + i] = m == 0 ? v : std::uint8_t((v << 4) | (d[1 + i] & 0x0f));
    }
    d[0] = m == 0 ? 8 : std::uint8_t(d[0] | 0x80);
    return 1;
}
