// The ROSE decoders over ros_dsm.
#include "pst/pstcodx.h"
#include "ros/roscod.h"
#include "ros/rostab.h"

using pstcodx::Z32;
using pstcodx::ZBUF;

#include "gen/osibuf.h"

#include <cstring>

int rohalt = 0;

namespace {

void* slots[8];

// A piece that is not the last: no end bound, and a stop by an exit keeps
// what the head gave.
int piece(int row, bcb** in, void* const* out, int n, std::initializer_list<pstcodx::zero> z) {
    if (!in || !*in) {
        asnerror = asneOVRBOUND;
        return 4;
    }
    for (int i = 0; i < n; ++i)
        slots[i] = out[i];
    for (const pstcodx::zero& e : z) {
        if (e.kind == pstcodx::ZBUF)
            *static_cast<bcb**>(slots[e.slot]) = nullptr;
        else
            std::memset(slots[e.slot], 0, sizeof(std::int32_t));
    }
    memProv->read(*in, nullptr, 0);
    if (asndec(ros_dsm, row, slots, in, 0x7fffffff) == 0) return 0;
    if (asnerror != asneEXIT) {
        std::int32_t err = asnerror, index = asnindex;
        asnabort(ros_dsm, row, slots);
        asnerror = err;
        asnindex = index;
    }
    return 1;
}

template <int N>
int dec(int row, bcb** in, void* const (&out)[N], std::initializer_list<pstcodx::zero> z) {
    if (rohalt && row != RON_RORJ) return piece(row, in, out, N, z);
    return pstcodx::decode(ros_dsm, row, 0, in, out, N, z);
}
} // namespace

int DROIV(bcb** in, void* const (&out)[DROIV_N]) {
    return dec(RON_ROIV, in, out, {{3, Z32}, {5, ZBUF}, {7, ZBUF}});
}

int DRORS(bcb** in, void* const (&out)[DRORS_N]) {
    return dec(RON_RORS, in, out, {{2, Z32}, {4, ZBUF}, {5, ZBUF}});
}

int DROER(bcb** in, void* const (&out)[DROER_N]) {
    return dec(RON_ROER, in, out, {{1, Z32}, {3, ZBUF}, {5, ZBUF}});
}

int DRORJ(bcb** in, void* const (&out)[DRORJ_N]) {
    return dec(RON_RORJ, in, out, {{0, Z32}, {2, Z32}});
}
