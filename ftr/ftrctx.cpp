// The responder context, the globals of the responder and its start state.
#include "ftr/ftrctx.h"

#include "ftr/ftrfs.h"
#include "usr/usrsub.h"

#include <cerrno>
#include <unistd.h>

#include <cstring>

namespace {

scrd crd;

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
const shfrec* RSHADOWP;
shfrec rsshadow;
int32_t Grpflag;
dockparm name;
dockrec docket;
prpool ftprp = {nullptr, FTRPRPLG, 5, nullptr};

const dtparm defparmdoc[11] = {
    {0, 0, 25, {}, 0, 0}, {0, 0, 25, {}, 0, 0}, {0, 0, 4, {}, 0, 2}, {}, {}, {}, {}, {}, {}, {}, {},
};

const shfrec rdefshadow = defshadow();

void ftr_init() {
    // The transfer handlers take their records from this pool; make it now,
    // before any association needs it.
    if (void* r = getprp(&ftprp)) relprp_hook(&ftprp, r);
    CRD->docket = &docket;
    CRD->dockprm = &name;
    CRD->dockname[0] = '#';
    std::memset(&docket, 0, sizeof docket);
    std::memset(&name, 0, sizeof name);
    CRD->grp = &Grp_Status;
    std::memset(&Grp_Status, 0, sizeof Grp_Status);
}

int ftr_clean(scrd* ctx) {
    ftr_errno = 0;
    bool recovery = ctx->fu2 & 0x40;
    if (recovery) {
        if (dockfd >= 0 && dock_close() != 0) ftr_errno = 40027;
        // A transient end keeps only a docket that a recovery would resume:
        // one whose data phase began and did not complete, with checkpoints.
        // Any other would stay for ever, refused by every F-RECOVER.
        const dockrec* d = ctx->docket;
        bool resumable = d && d->state != 1 && d->state != 4 && d->recmode != 0;
        if ((ctx->worst != 1 || !resumable) && ctx->dockname[0] != '#') {
            if (dock_del(ctx->dockname) != 0) ftr_errno = 40027;
            ctx->dockname[0] = '#';
        }
    }
    bool drop = ctx->created && (recovery ? ctx->worst == 2 : ctx->worst >= 1);
    int32_t kept = ftr_errno;
    // Nothing open is no failure of the regime's end.
    if (!ftr_lclose() && ftr_errno == EBADF) ftr_errno = kept;
    kept = ftr_errno;
    if (drop && ftr_ldelete(rlocname) != 0 && kept) ftr_errno = kept;
    return ftr_errno ? -1 : 1;
}
