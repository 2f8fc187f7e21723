// What the presentation and ACSE fuzz targets share: the buffer pools, one
// buffer of the input, and output variables for any decoder's slots.
#pragma once

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstsyn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pstfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// The buffer pools and the presentation's syntax tables, set up once for
// the whole run.
inline void boot() {
    static const bool ready = [] {
        check(plpbcb() == 0 && ofinit() == 0);
        pssynini();
        return true;
    }();
    (void)ready;
}

// Output variables, one per slot, each large enough for any value.
struct Outs {
    alignas(8) std::uint8_t area[32][48];
    void* p[32];
    Outs() {
        for (int i = 0; i < 32; ++i)
            p[i] = area[i];
    }
    void clear() { std::memset(area, 0, sizeof area); }
    // Releases the buffers of the slots of kind b.
    void release(const char* kinds) {
        for (int i = 0; kinds[i]; ++i)
            if (kinds[i] == 'b') osirelb(reinterpret_cast<bcb**>(area[i]));
    }
    bool empty(const char* kinds) const {
        for (int i = 0; kinds[i]; ++i) {
            bcb* b;
            std::memcpy(&b, area[i], sizeof b);
            if (kinds[i] == 'b' && b) return false;
        }
        return true;
    }
};

template <int N> int call(int (*f)(bcb**, void* const (&)[N]), bcb** in, Outs& o) {
    return f(in, *reinterpret_cast<void* const(*)[N]>(o.p));
}

// The octets in one buffer, read from its first; null for none.
inline bcb* input(const std::uint8_t* data, std::int32_t n) {
    bcb* in = nullptr;
    if (n > 0) {
        check(nosigetb(&in, n, 0) == 0);
        osiwrb(in, data, n);
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst->bufdoff;
    }
    return in;
}

// Blocks in use in the pools; the same after an input as before it.
struct inuse {
    std::int32_t ce, de, dde;
    inuse()
        : ce(GCBM.totce - GCBM.nbce), de(GCBM.totde - GCBM.nbde), dde(GCBM.totdde - GCBM.nbdde) {}
    bool operator==(const inuse&) const = default;
};

} // namespace pstfuzz
