// The handler table of the receive loop, indexed by primitive slot.
#include "ftr/ftrhdl.h"

namespace {

struct slotof {
    int slot;
    ftrhdl fn;
};
constexpr slotof filled[] = {
    {0, ftr_intid},  {3, ftr_trmid},  {5, ftr_uabid},  {6, ftr_pabid},  {7, ftr_selid},
    {9, ftr_desid},  {11, ftr_creid}, {13, ftr_delid}, {15, ftr_ratid}, {17, ftr_catid},
    {19, ftr_opnid}, {21, ftr_cloid}, {23, ftr_bgrid}, {25, ftr_egrid}, {27, ftr_locid},
    {29, ftr_rasid}, {33, ftr_sndcf}, {34, ftr_reccf}, {35, ftr_endid}, {37, ftr_canid},
    {38, ftr_cancf}, {41, ftr_rcoid}, {43, ftr_rdyid}, {44, ftr_reaid}, {46, ftr_wriid},
};

constexpr std::array<ftrhdl, FTRSLOTS> table() {
    std::array<ftrhdl, FTRSLOTS> t{};
    for (const slotof& s : filled)
        t[size_t(s.slot)] = s.fn;
    return t;
}

} // namespace

const std::array<ftrhdl, FTRSLOTS> ftr_funct = table();
