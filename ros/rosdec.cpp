// The ROSE decoders over ros_dsm.
#include "pst/pstcodx.h"
#include "ros/roscod.h"
#include "ros/rostab.h"

using pstcodx::Z32;
using pstcodx::ZBUF;

namespace {
template <int N>
int dec(int row, bcb** in, void* const (&out)[N], std::initializer_list<pstcodx::zero> z) {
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
