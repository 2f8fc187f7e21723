// The handler table of the receive loop, indexed by primitive slot.
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"

namespace {

// Every handler but the data's own finds the octets the file held back
// written; a transfer end that finds their write failed cancels instead of
// answering, any other event ends the transfer its own way.
template <ftrhdl H, bool Ends = false> int owed(scrd* ctx) {
    ftr_rcvowed(ctx);
    if (Ends && ftr_owedcancel(ctx)) return 1;
    CRDX->owedrc = 0;
    return H(ctx);
}

struct slotof {
    int slot;
    ftrhdl fn;
};
constexpr slotof filled[] = {
    {0, owed<ftr_intid>},        {3, owed<ftr_trmid>},  {5, owed<ftr_uabid>},
    {6, owed<ftr_pabid>},        {7, owed<ftr_selid>},  {9, owed<ftr_desid>},
    {11, owed<ftr_creid>},       {13, owed<ftr_delid>}, {15, owed<ftr_ratid>},
    {17, owed<ftr_catid>},       {19, owed<ftr_opnid>}, {21, owed<ftr_cloid>},
    {23, owed<ftr_bgrid>},       {25, owed<ftr_egrid>}, {27, owed<ftr_locid>},
    {29, owed<ftr_rasid>},       {33, owed<ftr_sndcf>}, {34, ftr_reccf},
    {35, owed<ftr_endid, true>}, {37, owed<ftr_canid>}, {38, owed<ftr_cancf>},
    {41, owed<ftr_rcoid>},       {43, owed<ftr_rdyid>}, {44, owed<ftr_reaid>},
    {46, owed<ftr_wriid>},
};

constexpr std::array<ftrhdl, FTRSLOTS> table() {
    std::array<ftrhdl, FTRSLOTS> t{};
    for (const slotof& s : filled)
        t[size_t(s.slot)] = s.fn;
    return t;
}

} // namespace

const std::array<ftrhdl, FTRSLOTS> ftr_funct = table();
