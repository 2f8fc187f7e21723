// Node tables written once: a row list (type, tag, components, OPTIONAL,
// DEFAULT, capacity) from which the encode rows and the decode rows of a
// table in pointer-table mode are both derived at compile time, so that the
// two directions always describe the same nodes.
//
// Output slots are numbered by the rows themselves: a component's slots
// follow its parent's in depth-first order, an OPTIONAL component without a
// DEFAULT is preceded by its presence slot, and a row shared by several
// parents must land at the same place in each (checked here).
#pragma once

#include "gea/geadec.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace asnrows {

enum : std::uint8_t {
    OPT = 1, // OPTIONAL (or DEFAULT)
    RAW = 2, // decoded whole into one buffer slot (the coder sets the raw flag)
};

constexpr std::size_t MAXKIDS = 16;

struct row {
    std::uint8_t type = 0;
    std::uint8_t cls = ASN_UNTAGGED;
    std::uint8_t tag = 0;
    std::uint8_t flags = 0;
    std::uint32_t bound = 0;                  // strings in memory: longest value + 1
    std::int32_t dflt = -1;                   // offset of the DEFAULT encoding in the table's area
    std::array<std::uint8_t, MAXKIDS> kids{}; // components in order; 0 ends
};

// One row. Tags above 30 would need more identifier octets than the tables use.
constexpr row R(std::uint8_t type, std::uint8_t cls, int tag, std::initializer_list<int> kids = {},
                std::uint8_t flags = 0, std::uint32_t bound = 0, std::int32_t dflt = -1) {
    row r;
    r.type = type;
    r.cls = cls;
    if (tag < 0 || tag > 30) throw "tag out of range";
    r.tag = static_cast<std::uint8_t>(tag);
    r.flags = flags;
    r.bound = bound;
    r.dflt = dflt;
    if (kids.size() >= MAXKIDS) throw "too many components";
    std::size_t i = 0;
    for (int k : kids) {
        if (k <= 0 || k > 255) throw "bad component row";
        r.kids[i++] = static_cast<std::uint8_t>(k);
    }
    return r;
}
// An untagged row (CHOICE, ANY).
constexpr row U(std::uint8_t type, std::initializer_list<int> kids = {}, std::uint8_t flags = 0) {
    row r = R(type, ASN_UNIVERSAL, 0, kids, flags);
    r.cls = ASN_UNTAGGED;
    return r;
}

constexpr std::size_t nkids(const row& r) {
    std::size_t n = 0;
    while (n < MAXKIDS && r.kids[n])
        ++n;
    return n;
}

constexpr bool hasslotkids(std::uint8_t t) {
    return t == ASN_SEQ || t == ASN_SET || t == ASN_SEQ_PERM || t == ASN_SET_PERM ||
           t == ASN_EXPLICIT || t == ASN_CHOICE;
}

// Number of output slots a row takes in its parent.
template <std::size_t N>
constexpr std::int32_t width(const std::array<row, N>& t, std::size_t r, int depth = 0) {
    if (depth > 64) throw "rows nest in a loop";
    const row& x = t[r];
    if (x.flags & RAW) return 1;
    switch (x.type) {
    case ASN_OCTETS:
    case ASN_OID:
        return 2;
    case ASN_BITS:
        return 3;
    case ASN_NULL:
    case ASN_END:
        return 0;
    default:
        break;
    }
    if (!hasslotkids(x.type)) return 1;
    std::int32_t w = x.type == ASN_CHOICE ? 1 : 0;
    for (std::size_t i = 0; i < nkids(x); ++i) {
        const row& k = t[x.kids[i]];
        if ((k.flags & OPT) && k.dflt < 0) ++w;
        w += width(t, x.kids[i], depth + 1);
    }
    return w;
}

template <std::size_t N> struct links {
    std::array<std::int32_t, N> prev{}, next{}, pos{};
    std::array<bool, N> placed{};
};

template <std::size_t N> constexpr links<N> derive(const std::array<row, N>& t) {
    links<N> l;
    for (std::size_t p = 1; p < N; ++p) {
        const row& x = t[p];
        std::size_t n = nkids(x);
        std::int32_t pos = x.type == ASN_CHOICE ? 1 : 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t k = x.kids[i];
            if (k >= N) throw "component beyond the table";
            std::int32_t pv = i ? x.kids[i - 1] : 0, nx = i + 1 < n ? x.kids[i + 1] : 0;
            if ((t[k].flags & OPT) && t[k].dflt < 0) ++pos;
            bool slots = hasslotkids(x.type);
            std::int32_t at = slots ? pos : 0;
            if (l.placed[k]) {
                if (l.prev[k] != pv || l.next[k] != nx || l.pos[k] != at)
                    throw "a shared row differs between its parents";
            }
            l.placed[k] = true;
            l.prev[k] = pv;
            l.next[k] = nx;
            l.pos[k] = at;
            if (slots) pos += width(t, k);
        }
    }
    return l;
}

template <std::size_t N> constexpr std::array<std::uint8_t, N> heads(const std::array<row, N>& t) {
    std::array<std::uint8_t, N> h{};
    for (std::size_t i = 0; i < N; ++i)
        h[i] = t[i].cls == ASN_UNTAGGED ? 0 : static_cast<std::uint8_t>(t[i].cls | t[i].tag);
    return h;
}

template <std::size_t N>
constexpr std::array<csm, N> encode(const std::array<row, N>& t, std::int32_t mode) {
    links<N> l = derive(t);
    std::array<csm, N> c{};
    c[0] = csm{0, 0, 0, mode, 0};
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        std::size_t n = nkids(x);
        c[i] = csm{x.type, x.cls, x.tag, n ? x.kids[n - 1] : 0, l.prev[i]};
    }
    return c;
}

template <std::size_t N>
constexpr std::array<dsm, N> decode(const std::array<row, N>& t, const std::uint8_t* head,
                                    const std::uint8_t* area, std::int32_t mode) {
    links<N> l = derive(t);
    std::array<dsm, N> d{};
    d[0] = dsm{0, 0, 0, 0, nullptr, static_cast<std::uint32_t>(mode), 0, 0, 0, area, 8, 0, 0, 0};
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        bool tagged = x.cls != ASN_UNTAGGED;
        bool leaf = !hasslotkids(x.type) || (x.flags & RAW);
        std::int32_t off = leaf ? l.pos[i] : 0;
        std::uint32_t coff = leaf ? 0 : static_cast<std::uint32_t>(l.pos[i]);
        d[i] = dsm{x.type,
                   tagged ? 1 : 0,
                   static_cast<std::uint8_t>(x.flags & OPT),
                   0,
                   tagged ? head + i : nullptr,
                   x.kids[0],
                   static_cast<std::uint32_t>(l.next[i]),
                   x.bound,
                   0,
                   x.dflt >= 0 ? area + x.dflt : nullptr,
                   off,
                   0,
                   coff,
                   ASN_DECODE};
    }
    return d;
}

// Length of the complete element at p (definite, short or long form).
constexpr std::int32_t tlvlen(const std::uint8_t* p) {
    std::int32_t n = p[1];
    if (n < 0x80) return 2 + n;
    std::int32_t k = n & 0x7F, v = 0;
    for (std::int32_t i = 0; i < k; ++i)
        v = v << 8 | p[2 + i];
    return 2 + k + v;
}

} // namespace asnrows
