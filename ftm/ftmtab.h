// Node tables of the FTAM codec written once, as row lists: every row gives
// its node type, tag, components in ASN.1 order and what the decoder needs of
// it (OPTIONAL or DEFAULT, bound). The encode rows (son = last component,
// link = previous sibling) and the decode rows (first component, next
// sibling, identifier octets, DEFAULT pointers) are both derived from the
// same list at compile time, so the two directions cannot drift apart.
// Output displacements, element sizes and exits are written at entity start.
#pragma once

#include "gea/geaasn.h"
#include "gea/geadec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace fttab {

constexpr int MAXKIDS = 18; // Read-Attributes has 18 components

struct row {
    std::uint8_t type = 0;  // node type, both directions
    std::uint8_t dtype = 0; // decode type when it differs (0: the same)
    std::uint8_t cls = 0;   // class bits, ASN_UNTAGGED for CHOICE and ANY
    std::int32_t tag = 0;
    std::array<std::int16_t, MAXKIDS> kid{};
    std::uint8_t nkid = 0;
    std::uint8_t opt = 0;   // OPTIONAL or DEFAULT
    std::int16_t dflt = -1; // offset of the DEFAULT value's encoding
    std::uint32_t bound = 0;
};

constexpr row r(std::uint8_t type, std::uint8_t cls, std::int32_t tag,
                std::initializer_list<int> kids = {}) {
    row x;
    x.type = type;
    x.cls = cls;
    x.tag = tag;
    for (int k : kids)
        x.kid[x.nkid++] = static_cast<std::int16_t>(k);
    return x;
}
// Untagged CHOICE of the given alternatives.
constexpr row choice(std::initializer_list<int> alts) {
    return r(ASN_CHOICE, ASN_UNTAGGED, 0, alts);
}
constexpr row any() {
    return r(ASN_ANY, ASN_UNTAGGED, 0);
}
constexpr row end() {
    return r(ASN_END, 0, 0);
}
constexpr row opt(row x) {
    x.opt = 1;
    return x;
}
constexpr row dflt(row x, int at) {
    x.opt = 1;
    x.dflt = static_cast<std::int16_t>(at);
    return x;
}
constexpr row bound(row x, std::uint32_t b) {
    x.bound = b;
    return x;
}
constexpr row dec(row x, std::uint8_t type) {
    x.dtype = type;
    return x;
}

// Identifier octets of a row, constructed bit clear; 0 octets when untagged.
struct ident {
    std::array<std::uint8_t, 8> o{};
    std::int32_t n = 0;
};

constexpr ident identof(const row& x) {
    ident id;
    if (x.cls == ASN_UNTAGGED || x.type == ASN_END || x.type == ASN_ANY || x.type == ASN_CHOICE)
        return id;
    if (x.tag < 31) {
        id.o[0] = static_cast<std::uint8_t>(x.cls | x.tag);
        id.n = 1;
        return id;
    }
    id.o[0] = static_cast<std::uint8_t>(x.cls | 0x1F);
    std::uint8_t g[5]{};
    int k = 0;
    for (std::uint32_t t = static_cast<std::uint32_t>(x.tag); t; t >>= 7)
        g[k++] = static_cast<std::uint8_t>(t & 0x7F);
    id.n = 1;
    while (k > 0) {
        --k;
        id.o[static_cast<std::size_t>(id.n++)] = static_cast<std::uint8_t>(g[k] | (k ? 0x80 : 0));
    }
    return id;
}

template <std::size_t N> constexpr std::array<ident, N> identsof(const std::array<row, N>& t) {
    std::array<ident, N> a{};
    for (std::size_t i = 1; i < N; ++i)
        a[i] = identof(t[i]);
    return a;
}

// A row shared by several parents must stand between the same siblings in
// each of them: its one link and one next field serve all.
template <std::size_t N> constexpr bool siblingsagree(const std::array<row, N>& t) {
    std::array<int, N> prev{}, next{};
    for (auto& p : prev)
        p = -1;
    for (auto& n : next)
        n = -1;
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        for (int k = 0; k < x.nkid; ++k) {
            int c = x.kid[static_cast<std::size_t>(k)];
            if (c <= 0 || static_cast<std::size_t>(c) >= N) return false;
            int p = k ? x.kid[static_cast<std::size_t>(k - 1)] : 0;
            int n = k + 1 < x.nkid ? x.kid[static_cast<std::size_t>(k + 1)] : 0;
            if (x.type == ASN_SEQOF || x.type == ASN_SETOF || x.type == ASN_EXPLICIT) p = n = 0;
            auto& sp = prev[static_cast<std::size_t>(c)];
            auto& sn = next[static_cast<std::size_t>(c)];
            if ((sp >= 0 && sp != p) || (sn >= 0 && sn != n)) return false;
            sp = p;
            sn = n;
        }
    }
    return true;
}

template <std::size_t N>
constexpr std::array<csm, N> csmof(const std::array<row, N>& t, std::int32_t mode) {
    std::array<csm, N> c{};
    c[0] = csm{0, 0, 0, mode, 0};
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        c[i].csmtype = x.type;
        c[i].csmclass = x.cls;
        c[i].csmtag = x.tag;
        c[i].csmson = x.nkid ? x.kid[static_cast<std::size_t>(x.nkid - 1)] : 0;
    }
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        for (int k = 1; k < x.nkid; ++k)
            c[static_cast<std::size_t>(x.kid[static_cast<std::size_t>(k)])].csmlink =
                x.kid[static_cast<std::size_t>(k - 1)];
    }
    return c;
}

template <std::size_t N>
constexpr std::array<dsm, N> dsmof(const std::array<row, N>& t, const std::array<ident, N>& id,
                                   const std::uint8_t* def, std::int32_t mode,
                                   std::int32_t presence) {
    std::array<dsm, N> d{};
    d[0] = dsm{0,       0,        0, 0, nullptr, static_cast<std::uint32_t>(mode), 0, 0, 0,
               nullptr, presence, 0, 0, 0};
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        d[i].dsmtype = x.dtype ? x.dtype : x.type;
        d[i].dsmhlen = id[i].n;
        d[i].dsmopt = x.opt;
        d[i].dsmhead = id[i].n ? id[i].o.data() : nullptr;
        d[i].dsmson = x.nkid ? static_cast<std::uint32_t>(x.kid[0]) : 0;
        d[i].dsmbound = x.bound;
        d[i].dsmdflt = x.dflt >= 0 ? def + x.dflt : nullptr;
    }
    for (std::size_t i = 1; i < N; ++i) {
        const row& x = t[i];
        if (x.type == ASN_SEQOF || x.type == ASN_SETOF || x.type == ASN_EXPLICIT) continue;
        for (int k = 0; k + 1 < x.nkid; ++k)
            d[static_cast<std::size_t>(x.kid[static_cast<std::size_t>(k)])].dsmnext =
                static_cast<std::uint32_t>(x.kid[static_cast<std::size_t>(k + 1)]);
    }
    return d;
}

// What entity start writes into a decode row: the value's offset from the
// current output base, the displacement of a sub-record, an element size.
struct place {
    std::int16_t row;
    std::int32_t off;
    std::uint32_t coff;
    std::uint32_t size;
};

inline void placeall(dsm* t, const place* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        dsm& d = t[p[i].row];
        d.dsmoff = p[i].off;
        d.dsmcoff = p[i].coff;
        d.dsmsize = p[i].size;
    }
}

// A decode exit on a row, and whether the row is delivered raw.
struct exitat {
    std::int16_t row;
    std::int16_t exit;
    bool raw;
};

inline void exitall(dsm* t, const exitat* e, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        t[e[i].row].dsmexit = e[i].exit;
        if (e[i].raw) t[e[i].row].dsmtype = ASN_ANY;
    }
}

constexpr std::int32_t off(std::size_t o) {
    return static_cast<std::int32_t>(o);
}

} // namespace fttab
