// The responder context and the globals the filestore reads.
#include "ftr/ftrctx.h"

#include <cstring>

namespace {

scrd crd = {&Grp_Status, {}, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, nullptr, nullptr};

shfrec defshadow() {
    shfrec r{};
    r.doctype = defdoctyp;
    r.perm[0] = defperact[0];
    r.perm[1] = defperact[1];
    std::memcpy(r.dtparm, &defparmdoc[defdoctyp - 1], sizeof r.dtparm);
    return r;
}

} // namespace

grpstat Grp_Status;
scrd* CRD = &crd;

char rlocname[1024];
int32_t rdoctyp;
const dtparm* rparmdoc;

const dtparm defparmdoc[11] = {
    {0, 0, 25, {}, 0, 0}, {0, 0, 25, {}, 0, 0}, {0, 0, 4, {}, 0, 2}, {}, {}, {}, {}, {}, {}, {}, {},
};

const shfrec rdefshadow = defshadow();
