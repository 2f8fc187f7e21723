// Local errors as FTAM diagnostics, and the create-attribute templates.
#include "fti/ftidiag.h"

#include <cerrno>
#include <cstring>

namespace {

// Turns a local error number into an FTAM diagnostic in the first entry of c->grp. fti_diag marks
// the group failed, clears that entry, has fti_loc2FTAM map the number and set the type, and has
// fti_bdiag fill in the rest; clearing later would wipe the type. A mapping marked transient
// overrides the type the caller asked for. Apart from this, fti_xcatt builds the attribute record
// of a create.
struct mapping {
    int errid;
    bool transient;
};

// System errors by their symbols: the numbers differ between systems.
mapping maplocal(int local) {
    switch (local) {
    case EPERM:
        return {11, false};
    case ENOENT:
        return {3004, false};
    case EACCES:
        return {3028, false};
    case EBUSY:
        return {3012, true};
    case EEXIST:
        return {3005, false};
    case EXDEV:
        return {4005, false};
    case ENOTDIR:
    case EISDIR:
        return {3000, false};
    case ENFILE:
    case EMFILE:
    case EFBIG:
    case ENOSPC:
        return {9, true};
    default:
        break;
    }
    switch (local) {
    case 40006:
        return {4005, false};
    case 40001:
    case 40004:
        return {3001, false};
    case 40003:
        return {8, true};
    case 40005:
        return {4002, false};
    case 40007:
        return {2000, false};
    case 40008:
        return {2015, false};
    case 40009:
        return {2002, false};
    case 40010:
        return {2020, false};
    case 40011:
        return {5014, false};
    case 40012:
    case 40025:
        return {5036, false};
    case 40013:
        return {5001, false};
    case 40014:
        return {1013, false};
    case 40026:
        return {6000, false};
    case 40027:
        return {6006, false};
    case 40028:
        return {6005, false};
    case 40029:
        return {6009, false};
    case 40030:
        return {6016, false};
    case 40031:
        return {1, false};
    default:
        // Whatever neither switch lists, EINVAL for one, becomes 7.
        return {7, false};
    }
}

ftdiagrec& first(scid* c) {
    return c->grp->ent[0].diag;
}

} // namespace

int fti_loc2FTAM(scid* c, int local, int kind) {
    ftdiagrec& d = first(c);
    d.dtype = kind == 0 ? 0 : kind == 1 ? 1 : 2;
    mapping m = maplocal(local);
    // ENOSPC with kind 2 gives identifier 9 and type 1; ENOENT with kind 2 gives 3004 and keeps
    // type 2.
    if (m.transient) d.dtype = 1;
    return m.errid;
}

void fti_bdiag(scid* c, int errid) {
    if (errid == 0) return;
    ftdiagrec& d = first(c);
    // Type 0 does not survive: kind 0 with ENOENT ends as type 2.
    if (d.dtype == 0) d.dtype = 2;
    d.ident = errid;
    d.observer = 1;
    d.source = 1;
    d.delay = 0;
    d.details[0] = 0;
}

int fti_diag(scid* c, int local, int, int kind) {
    if (local == 0) return 0;
    c->grp->err = 1;
    fti_Reset1diag(c);
    fti_bdiag(c, fti_loc2FTAM(c, local, kind));
    return 1;
}

int fti_Reset1diag(scid* c) {
    // Clears the first entry only, so the err mark fti_diag has just set stays; fti_Resetdiag
    // clears that too.
    std::memset(&c->grp->ent[0], 0, sizeof(grpent));
    return 1;
}

int fti_Resetdiag(scid* c) {
    std::memset(c->grp, 0, sizeof(grpstat));
    return 1;
}

const uint8_t* fti_xcatt(int doctype, const uint8_t* peract, uint32_t size) {
    static uint8_t rec[XCATTLEN];
    if (doctype == 0) return nullptr;
    const uint8_t head[] = {4, 2, 0, 0, uint8_t(doctype), 2, 2, 0, 3, 2, peract[0], peract[1], 1};
    std::memcpy(rec, head, sizeof head);
    if (size != 0) {
        // Most significant octet first: size 1000 ends in 0, 0, 3, 232. The 13 octets of head and
        // these 7 make XCATTLEN.
        const uint8_t tail[] = {
            0, 5, 2, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        std::memcpy(rec + sizeof head, tail, sizeof tail);
    } else {
        // Here 13 and 5 make XCATT1LEN. Only a pointer is returned, so the caller must choose the
        // length by whether size was 0.
        const uint8_t tail[] = {0, 1, 1, 0, 0};
        std::memcpy(rec + sizeof head, tail, sizeof tail);
    }
    return rec;
}
