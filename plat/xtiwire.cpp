#include "plat/xtiwire.h"

#include <cstring>

namespace plat::xw {

namespace {

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(uint8_t* p, size_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The TPDU size parameter's code: the power of two.
uint8_t size_code(unsigned size) {
    uint8_t c = 7;
    while (c < 13 && (1u << (c + 1)) <= size)
        c++;
    return c;
}

size_t put_tsel(uint8_t* out, uint8_t code, const Tsel& t) {
    if (t.n == 0) return 0;
    out[0] = code;
    out[1] = t.n;
    memcpy(out + 2, t.b, t.n);
    return 2u + t.n;
}

// Finishes a TPKT: header and length indicator over the len octets written.
size_t seal(uint8_t* out, size_t len) {
    out[0] = 3;
    out[1] = 0;
    put16(out + 2, len);
    out[4] = uint8_t(len - TPKT_HDR - 1);
    return len;
}

// Walks the variable part of a CR, CC, DR or ER header, p[i] .. p[end - 1].
Bad params(const uint8_t* p, size_t i, size_t end, Tpdu& t, bool connect) {
    while (i < end) {
        if (end - i < 2 || end - i - 2 < p[i + 1]) return Bad::param;
        uint8_t code = p[i], len = p[i + 1];
        const uint8_t* v = p + i + 2;
        if (connect && code == 0xC0) {
            if (len != 1 || v[0] < 7 || v[0] > 13) return Bad::param;
            t.tpdu_size = 1u << v[0];
        } else if (connect && (code == 0xC1 || code == 0xC2)) {
            if (len > TSEL_MAX) return Bad::param;
            Tsel& s = code == 0xC1 ? t.calling : t.called;
            s.n = len;
            memcpy(s.b, v, len);
        } else if (connect && code == OPT_SEL) {
            if (len != 1) return Bad::param;
            t.expedited = v[0] & OPT_EXPEDITED;
        } else if (connect && code == 0xC7) {
            // Each octet a class (high half) and its options.
            for (size_t k = 0; k < len; ++k)
                t.alt0 |= (v[k] >> 4) == 0;
        }
        // Other parameters (checksum) do not apply to class 0 and are
        // ignored, as the protocol asks; of the additional options only
        // expedited data does.
        i += 2u + len;
    }
    return Bad::none;
}

} // namespace

bool Tsel::operator==(const Tsel& o) const {
    return n == o.n && memcmp(b, o.b, n) == 0;
}

size_t tpkt_len(const uint8_t* h) {
    if (h[0] != 3 || h[1] != 0) return 0;
    size_t len = get16(h + 2);
    return len < TPKT_MIN ? 0 : len;
}

size_t scan(const uint8_t* p, size_t n) {
    size_t off = 0;
    while (n - off >= TPKT_HDR) {
        size_t len = tpkt_len(p + off);
        if (len == 0) return off ? off : TPKT_HDR;
        if (n - off < len) return off ? off : n;
        bool end = p[off + 5] != DT || (p[off + 6] & EOT);
        off += len;
        if (end) return off;
    }
    return off ? off : n;
}

Bad decode(const uint8_t* tpkt, size_t len, Tpdu& t) {
    t = Tpdu{};
    if (len < TPKT_MIN || tpkt_len(tpkt) != len) return Bad::header;
    const uint8_t* p = tpkt + TPKT_HDR;
    size_t n = len - TPKT_HDR, li = p[0];
    if (li == 0 || li == 255 || li + 1 > n) return Bad::header;
    uint8_t code = p[1];
    switch (code & 0xF0) {
    case DT:
        if (code != DT) return Bad::type;
        if (li != 2) return Bad::param;
        t.code = DT;
        t.eot = p[2] & EOT;
        t.data = p + 3;
        t.ndata = n - 3;
        return Bad::none;
    case ED:
        if (code != ED) return Bad::type;
        // One whole expedited TSDU: the header of a DT, EOT set, 1..16 octets.
        if (li != 2 || !(p[2] & EOT) || n - 3 < 1 || n - 3 > ETSDU_MAX) return Bad::param;
        t.code = ED;
        t.eot = true;
        t.data = p + 3;
        t.ndata = n - 3;
        return Bad::none;
    case CR:
    case CC: {
        if (li < 6) return Bad::header;
        t.code = code & 0xF0;
        t.dst = get16(p + 2);
        t.src = get16(p + 4);
        t.cls = p[6];
        if (t.code == CR && t.dst != 0) return Bad::param;
        // Class 0 carries no connect user data.
        if (li + 1 != n) return Bad::param;
        return params(p, 7, li + 1, t, true);
    }
    case DR:
        if (code != DR) return Bad::type;
        if (li < 6) return Bad::header;
        t.code = DR;
        t.dst = get16(p + 2);
        t.src = get16(p + 4);
        t.reason = p[6];
        return params(p, 7, li + 1, t, false);
    case ER:
        if (code != ER) return Bad::type;
        if (li < 4) return Bad::header;
        t.code = ER;
        t.dst = get16(p + 2);
        t.reason = p[4];
        return params(p, 5, li + 1, t, false);
    default:
        return Bad::type;
    }
}

namespace {

// The additional option selection of a CR or CC, written only to select
// expedited data: absent, it means not used.
size_t put_opt_sel(uint8_t* p, bool expedited) {
    if (!expedited) return 0;
    p[0] = OPT_SEL;
    p[1] = 1;
    p[2] = OPT_EXPEDITED;
    return 3;
}

} // namespace

size_t put_cr(uint8_t* out, uint16_t src, const Tsel& calling, const Tsel& called, bool expedited) {
    uint8_t* p = out + TPKT_HDR;
    p[1] = CR;
    put16(p + 2, 0);
    put16(p + 4, src);
    p[6] = 0x00; // class 0, no options
    size_t i = 7;
    p[i++] = 0xC0;
    p[i++] = 1;
    p[i++] = size_code(TPDU_OURS);
    i += put_tsel(p + i, 0xC1, calling);
    i += put_tsel(p + i, 0xC2, called);
    i += put_opt_sel(p + i, expedited);
    return seal(out, TPKT_HDR + i);
}

size_t put_cc(uint8_t* out, uint16_t dst, uint16_t src, unsigned tpdu_size, bool expedited) {
    uint8_t* p = out + TPKT_HDR;
    p[1] = CC;
    put16(p + 2, dst);
    put16(p + 4, src);
    p[6] = 0x00;
    p[7] = 0xC0;
    p[8] = 1;
    p[9] = size_code(tpdu_size);
    return seal(out, TPKT_HDR + 10 + put_opt_sel(p + 10, expedited));
}

size_t put_dr(uint8_t* out, uint16_t dst, uint8_t reason) {
    uint8_t* p = out + TPKT_HDR;
    p[1] = DR;
    put16(p + 2, dst);
    put16(p + 4, 0);
    p[6] = reason;
    return seal(out, TPKT_HDR + 7);
}

size_t put_er(uint8_t* out, uint16_t dst, uint8_t cause) {
    uint8_t* p = out + TPKT_HDR;
    p[1] = ER;
    put16(p + 2, dst);
    p[4] = cause;
    return seal(out, TPKT_HDR + 5);
}

void put_dt_header(uint8_t* out, size_t ndata, bool eot) {
    seal(out, DT_HDR + ndata);
    out[4] = 2;
    out[5] = DT;
    out[6] = eot ? EOT : 0;
}

size_t put_ed(uint8_t* out, const uint8_t* data, size_t n) {
    seal(out, ED_HDR + n);
    out[4] = 2;
    out[5] = ED;
    out[6] = EOT; // TPDU number 0
    memcpy(out + ED_HDR, data, n);
    return ED_HDR + n;
}

bool read_nsap(std::span<const uint8_t> n, Inet& a) {
    if (n.size() == 4 || n.size() == 6) {
        a.ip = uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | n[3];
        a.port = n.size() == 6 ? get16(&n[4]) : RFC1006_PORT;
        return true;
    }
    static constexpr uint8_t idp[] = {0x54, 0x00, 0x72, 0x87, 0x22};
    if (n.size() < sizeof idp || memcmp(n.data(), idp, sizeof idp) != 0) return false;
    // The decimal digits of the domain-specific part, padded with 0xF.
    uint8_t d[24];
    size_t nd = 0;
    for (size_t i = sizeof idp; i < n.size(); i++) {
        uint8_t hi = n[i] >> 4, lo = n[i] & 0x0F;
        if (hi > 9 || nd + 2 > sizeof d) return false;
        d[nd++] = hi;
        if (lo == 0x0F && i + 1 == n.size()) break;
        if (lo > 9) return false;
        d[nd++] = lo;
    }
    if ((nd != 14 && nd != 19) || d[0] != 0 || d[1] != 3) return false;
    auto num = [&](size_t at, size_t cnt) {
        uint32_t v = 0;
        for (size_t i = 0; i < cnt; i++)
            v = v * 10 + d[at + i];
        return v;
    };
    uint32_t ip = 0;
    for (size_t q = 0; q < 4; q++) {
        uint32_t o = num(2 + 3 * q, 3);
        if (o > 255) return false;
        ip = ip << 8 | o;
    }
    uint32_t port = nd == 19 ? num(14, 5) : RFC1006_PORT;
    if (port > 65535) return false;
    a.ip = ip;
    a.port = uint16_t(port);
    return true;
}

void put_nsap6(const Inet& a, uint8_t out[6]) {
    out[0] = uint8_t(a.ip >> 24);
    out[1] = uint8_t(a.ip >> 16);
    out[2] = uint8_t(a.ip >> 8);
    out[3] = uint8_t(a.ip);
    put16(out + 4, a.port);
}

} // namespace plat::xw
