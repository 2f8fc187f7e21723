// What the presentation and ACSE coders share: pushing values into a value
// vector of pointer-table mode, patching rows for one call, and one decode
// call over a slot vector with its zeroing, raw delivery and undoing.
#pragma once

#include "gea/geadec.h"
#include "pst/pstcod.h"

#include <cstdint>
#include <initializer_list>

namespace pstcodx {

constexpr int VALS = 6; // entries per row: at most the three of a BIT STRING, and its count

// The value vector of one table, its lists in one static area.
template <int N> struct vector {
    asnval vals[N][VALS];
    asnval* vv[N];
    std::int32_t ints[N]; // the coders' copies of integer fields, one per row
    void reset() {
        for (int i = 0; i < N; ++i) {
            vv[i] = vals[i];
            vals[i][0].num = 0;
        }
    }
    void mark(int r, bool present) { asnpushn(vv[r], present ? ASN_PRESENT : ASN_ABSENT); }
    void pick(int r, int alt) { asnpushn(vv[r], alt); }
    void ref(int r, const void* p) { asnpush(vv[r], p); }
    void integer(int r, bool present, std::int32_t v) {
        ints[r] = v;
        asnpush(vv[r], present ? &ints[r] : nullptr);
    }
    void str(int r, bool present, std::int32_t len, const std::uint8_t* p) {
        if (!present) {
            asnpush(vv[r], nullptr);
            return;
        }
        asnpushn(vv[r], len);
        asnpush(vv[r], p ? p : reinterpret_cast<const std::uint8_t*>(""));
    }
    void bits(int r, const pstbits& b) {
        if (!b.present) {
            asnpush(vv[r], nullptr);
            return;
        }
        asnpushn(vv[r], b.unused);
        asnpushn(vv[r], b.len);
        asnpush(vv[r], b.oct ? b.oct : reinterpret_cast<const std::uint8_t*>(""));
    }
};

// Rows turned into ready-element rows for one call, put back on return.
struct patch {
    csm* t;
    int rows[4];
    std::uint8_t saved[4];
    int n = 0;
    patch(csm* table, std::initializer_list<int> r) : t(table) {
        for (int x : r) {
            rows[n] = x;
            asnytTLV(t, x, &saved[n]);
            ++n;
        }
    }
    ~patch() {
        for (int i = 0; i < n; ++i)
            asnrestore(t, rows[i], &saved[i]);
    }
    patch(const patch&) = delete;
    patch& operator=(const patch&) = delete;
};

int encode(int row, csm* table, asnval** vv, bcb** out);

// The kinds of output a decoder empties before it decodes.
enum zkind : std::uint8_t { Z32, Z8, ZBUF };
struct zero {
    int slot;
    zkind kind;
};

// One decode over the caller's output addresses; raw: the row delivered
// whole (0 none). On failure the outputs are undone.
int decode(dsm* table, int row, int raw, bcb** in, void* const* out, int n,
           std::initializer_list<zero> z);

} // namespace pstcodx
