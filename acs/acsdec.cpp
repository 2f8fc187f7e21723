// The ACSE decoders over acsdsm.
#include "acs/acscod.h"
#include "acs/acstab.h"
#include "pst/pstcodx.h"

using pstcodx::Z32;
using pstcodx::Z8;
using pstcodx::ZBUF;

namespace {
template <int N>
int dec(int row, bcb** in, void* const (&out)[N], std::initializer_list<pstcodx::zero> z = {}) {
    return pstcodx::decode(acsdsm, row, 0, in, out, N, z);
}
} // namespace

int DAARQ(bcb** in, void* const (&out)[DAARQ_N]) {
    return dec(ACN_AARQ, in, out,
               {{0, Z32}, {1, Z8}, {3, ZBUF}, {21, Z32}, {22, Z8}, {25, ZBUF}, {29, ZBUF}});
}

int DAARE(bcb** in, void* const (&out)[DAARE_N]) {
    return dec(
        ACN_AARE, in, out,
        {{0, Z32}, {1, Z8}, {3, ZBUF}, {5, Z32}, {17, Z32}, {18, Z8}, {21, ZBUF}, {25, ZBUF}});
}

int DRLRQ(bcb** in, void* const (&out)[DRLRQ_N]) {
    return dec(ACN_RLRQ, in, out);
}

int DRLRE(bcb** in, void* const (&out)[DRLRQ_N]) {
    return dec(ACN_RLRE, in, out);
}

int DABRT(bcb** in, void* const (&out)[DABRT_N]) {
    return dec(ACN_ABRT, in, out);
}

int DEXTERNAL(bcb** in, void* const (&out)[DEXTERNAL_N]) {
    return dec(ACN_EXTERNAL, in, out, {{1, ZBUF}, {5, ZBUF}, {6, Z32}, {8, ZBUF}, {9, ZBUF}});
}
