// Fixture of the decoder tests: fresh buffer pools, a current entity that
// answers the codec's allocation and exit hooks (and counts what it lends),
// buffers made from hexadecimal text, and small decode tables built in place.
#pragma once

#include "gea/geadec.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "tests/gen/buf_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace dectest {

inline std::vector<std::uint8_t> unhex(const std::string& h) {
    std::vector<std::uint8_t> v;
    unsigned x = 0;
    int n = 0;
    for (char c : h) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) continue;
        x = x << 4 | unsigned(d);
        if (++n == 2) {
            v.push_back(std::uint8_t(x));
            x = 0;
            n = 0;
        }
    }
    return v;
}

inline std::string hexof(const std::string& s) {
    std::string h;
    char t[4];
    for (unsigned char c : s) {
        std::snprintf(t, sizeof t, h.empty() ? "%02X" : " %02X", c);
        h += t;
    }
    return h;
}

inline std::string octets(const bcb* b) {
    return b ? buftest::content(b) : std::string();
}

// A buffer holding the octets, its cursor on the first; null for none.
inline bcb* bufof(const std::vector<std::uint8_t>& v) {
    if (v.empty()) return nullptr;
    bcb* b = nullptr;
    EXPECT_EQ(nosigetb(&b, std::int32_t(v.size()), 0), 0);
    osiwrb(b, v.data(), std::int32_t(v.size()));
    buftest::rewind(b);
    return b;
}
inline bcb* bufof(const std::string& hex) {
    return bufof(unhex(hex));
}

// What the current entity sees of the codec hooks.
struct Hooks {
    int allocs = 0, frees = 0, failat = -1; // failat: allocation number that fails
    std::vector<std::pair<int, int>> exits; // (exit number, row)
    int exitrc = 0;
    std::int32_t lastint = 0;
};
inline Hooks hooks;

inline int spec(int code, void* p) {
    auto* r = static_cast<asnreq*>(p);
    if (code == SPCODEC) {
        if (r->op == 0) {
            if (hooks.failat == hooks.allocs) {
                r->op = 1;
                return 0;
            }
            ++hooks.allocs;
            *static_cast<void**>(r->ref) = ::operator new(std::size_t(r->arg));
            r->op = 0;
        } else {
            ++hooks.frees;
            ::operator delete(r->ref);
        }
        return 0;
    }
    if (code > SPCODEC) {
        hooks.exits.push_back({code - SPCODEC, r->arg});
        std::memcpy(&hooks.lastint, r->ref, sizeof hooks.lastint);
        r->op = hooks.exitrc;
    }
    return 0;
}

class Dec : public buftest::BufPools {
  protected:
    lecb ent{};

    void SetUp() override {
        BufPools::SetUp();
        hooks = Hooks{};
        ent.lecbspec = spec;
        GLP = &ent;
    }
    void TearDown() override {
        EXPECT_EQ(hooks.allocs, hooks.frees) << "element records lent and not given back";
        EXPECT_EQ(memProv, &vbmvbf);
        BufPools::TearDown();
    }

    // Decodes the octets (end: the octets said to be available, all of them
    // when negative); on failure undoes the decode as callers do. The rest of
    // the input is returned through `rest` or released.
    int dec(dsm* t, int row, void* out, const std::string& hex, std::string* rest = nullptr,
            std::int32_t end = -1) {
        std::vector<std::uint8_t> v = unhex(hex);
        bcb* in = bufof(v);
        int rc = asndec(t, row, out, &in, end < 0 ? std::int32_t(v.size()) : end);
        if (rest) *rest = hexof(octets(in));
        osirelb(&in);
        if (rc != 0 && t[0].dsmson != ASN_MODE_EXIT) {
            EXPECT_EQ(asnabort(t, row, out), 0);
        }
        return rc;
    }
};

// A decode table built in place. Rows are added in order after the header;
// the end row is added by done().
struct Tab {
    std::vector<dsm> r;
    std::deque<std::vector<std::uint8_t>> heads;
    explicit Tab(std::int32_t mode, std::int32_t dist = 8) {
        r.push_back(dsm{0, 0, 0, 0, nullptr, std::uint32_t(mode), 0, 0, 0, nullptr, dist, 0, 0, 0});
    }
    // A row with the identifier given as hexadecimal octets (constructed bit
    // cleared), its value at `off`.
    int add(std::uint8_t type, const std::string& head, std::int32_t off = 0) {
        heads.push_back(unhex(head));
        const std::vector<std::uint8_t>& h = heads.back();
        r.push_back(dsm{type, std::int32_t(h.size()), 0, 0, h.empty() ? nullptr : h.data(), 0, 0, 0,
                        0, nullptr, off, 0, 0, 0});
        return int(r.size()) - 1;
    }
    // Makes `kids` the components (or alternatives) of `parent`.
    void kids(int parent, std::initializer_list<int> k) {
        int prev = 0;
        for (int c : k) {
            if (prev)
                r[prev].dsmnext = std::uint32_t(c);
            else
                r[parent].dsmson = std::uint32_t(c);
            prev = c;
        }
    }
    dsm& operator[](int i) { return r[std::size_t(i)]; }
    dsm* done() {
        r.push_back(dsm{ASN_END, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0});
        return r.data();
    }
};

inline std::int32_t i32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline bcb* bufat(const std::uint8_t* p) {
    bcb* b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

} // namespace dectest
