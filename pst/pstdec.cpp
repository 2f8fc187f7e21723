// The PPDU decoders over pstdsm.
#include "pst/pstcod.h"
#include "pst/pstcodx.h"
#include "pst/psttab.h"

using pstcodx::Z32;
using pstcodx::Z8;
using pstcodx::ZBUF;

namespace {
template <int N>
int dec(int row, int raw, bcb** in, void* const (&out)[N],
        std::initializer_list<pstcodx::zero> z = {}) {
    return pstcodx::decode(pstdsm, row, raw, in, out, N, z);
}
} // namespace

int DCP(bcb** in, void* const (&out)[DCP_N]) {
    return dec(PSN_CP, 99, in, out,
               {{2, Z32},
                {3, Z8},
                {5, Z32},
                {7, Z32},
                {11, Z32},
                {13, Z32},
                {15, Z32},
                {16, Z8},
                {19, Z32},
                {20, Z8}});
}

int DCPA(bcb** in, void* const (&out)[DCPA_N]) {
    return dec(PSN_CPA, 85, in, out,
               {{2, Z32}, {3, Z8}, {5, Z32}, {9, Z32}, {10, Z8}, {13, Z32}, {14, Z8}});
}

int DCPR(bcb** in, void* const (&out)[DCPR_N]) {
    return dec(PSN_CPR, 75, in, out, {{0, Z32}, {2, Z32}, {3, Z8}, {6, Z32}});
}

int DARU(bcb** in, void* const (&out)[DARU_N]) {
    return dec(PSN_ARU, 68, in, out);
}

int DARP(bcb** in, void* const (&out)[DARP_N]) {
    return dec(PSN_ARP, 0, in, out);
}

int DTAC(bcb** in, void* const (&out)[DTAC_N]) {
    return dec(PSN_AC, 65, in, out);
}

int DTACA(bcb** in, void* const (&out)[DTACA_N]) {
    return dec(PSN_ACA, 61, in, out);
}

int DRS(bcb** in, void* const (&out)[DRS_N]) {
    return dec(PSN_RS, 57, in, out);
}

int DRSA(bcb** in, void* const (&out)[DRS_N]) {
    return dec(PSN_RSA, 54, in, out);
}

int DUsD(bcb** in, void* const (&out)[DUSD_N]) {
    return dec(PSN_UD, 0, in, out, {{0, Z32}, {1, ZBUF}});
}

int DPDVL(bcb** in, void* const (&out)[DPDVL_N]) {
    return dec(PSN_PDVL, 0, in, out, {{1, Z32}, {4, Z32}, {6, ZBUF}, {7, ZBUF}});
}

int DPsCILe(bcb** in, void* const (&out)[DPSCILE_N]) {
    return dec(PSN_CILE, 0, in, out, {{1, Z32}});
}

int DCxLe(bcb** in, void* const (&out)[DCXLE_N]) {
    return dec(PSN_CXLE, 0, in, out, {{1, Z32}});
}

int DReLe(bcb** in, void* const (&out)[DRELE_N]) {
    return dec(PSN_RELE, 0, in, out, {{2, Z32}});
}

int DTrSN(bcb** in, void* const (&out)[DTRSN_N]) {
    return dec(PSN_TRSN, 0, in, out, {{0, Z32}});
}

int DPsCI(bcb** in, void* const (&out)[DINT_N]) {
    return dec(PSN_CTXID, 0, in, out);
}

int DRe(bcb** in, void* const (&out)[DINT_N]) {
    return dec(PSN_DELRES, 0, in, out);
}
