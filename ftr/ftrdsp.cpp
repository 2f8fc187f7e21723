// The handler table of the receive loop, indexed by primitive slot. The
// selection, open, grouping, recovery, bulk and cancel slots (7 to 46) get
// their handlers as those are built; until then they are empty and their
// indications are not answered by the responder.
#include "ftr/ftrhdl.h"

namespace {

struct slotof {
    int slot;
    ftrhdl fn;
};
constexpr slotof filled[] = {
    {0, ftr_intid},
    {3, ftr_trmid},
    {5, ftr_uabid},
    {6, ftr_pabid},
};

constexpr std::array<ftrhdl, FTRSLOTS> table() {
    std::array<ftrhdl, FTRSLOTS> t{};
    for (const slotof& s : filled)
        t[size_t(s.slot)] = s.fn;
    return t;
}

} // namespace

const std::array<ftrhdl, FTRSLOTS> ftr_funct = table();
