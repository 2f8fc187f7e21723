// The selection and management handlers: F-SELECT, F-CREATE, F-DESELECT,
// F-DELETE, F-READ-ATTRIBUTE and F-CHANGE-ATTRIBUTE. Inside a group each
// leaves its answer in its entry of the diagnostic list for F-END-GROUP.
#include "ftr/ftrext.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"
#include "ftr/ftrrsp.h"

#include "ftc/ftccom.h"
#include "ftc/ftcesr.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmaprm.h"
#include "gen/osiker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

shfrec newshad;

// Whether a group failed already: its later primitives do nothing.
bool grpfailed(scrd* ctx) {
    return ftr_ingroup() && ctx->grp->grperr;
}

// An account of at most 127 characters.
void account(bcb* b, char* out) {
    std::vector<uint8_t> v = ftoctets(b);
    size_t n = std::min<size_t>(v.size(), 127);
    if (n) std::memcpy(out, v.data(), n);
    out[n] = 0;
}

// The path of a filename buffer into out; 0 or the local code.
int pathof(bcb* b, char out[1024]) {
    std::vector<uint8_t> v = ftoctets(b);
    return ftr_fname(v.data(), v.size(), out);
}

// The exit's refusal as its FTAM identifier; 1 when refused.
bool refused(scrd* ctx, int rc) {
    if (rc == 0) return false;
    ftr_diag(ctx, ftrrsp->ident ? ftrrsp->ident : 1, 1);
    return true;
}

// The shadow record of a selected regular file, read from its shadow file.
void readshadow(const char* path) {
    RSHADOWP = nullptr;
    const char* shf = shfname(path);
    if (shf && ftr_shfget(shf, &rsshadow) == 0) RSHADOWP = &rsshadow;
}

} // namespace

grpent* ftr_curent(scrd* ctx) {
    int i = ctx->grp->index;
    return &ctx->grp->ent[i >= 0 && i < GRPENTS ? i : 0];
}

grpent* ftr_begin(scrd* ctx, bool reset) {
    if (reset && !ftr_ingroup()) ftr_Reset1diag(ctx);
    grpent* e = ftr_curent(ctx);
    e->code = GIP->intevnt;
    return e;
}

void ftr_nextent(scrd* ctx) {
    // A group answers at most as many primitives as the list holds; more
    // share its last entry.
    if (ctx->grp->index < GRPENTS - 1) ctx->grp->index++;
}

void ftr_pdocwire(bcb* b, dtparm* out) {
    *out = dtparm{};
    std::vector<uint8_t> v = ftoctets(b);
    if (b && v.size() >= 4 + sizeof(dtparm)) ftr_dtpget(v.data() + 4, out);
}

uint8_t* ftr_iparm(int slot, int n) {
    return GIP->intparm + ftfieldoff(slot, true, n);
}

int ftr_selid(scrd* ctx) {
    ctx->created = 0;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, true);
    uint8_t reqacc = *ftr_iparm(FSSEL, 0);
    uint8_t qlf[3];
    std::memcpy(qlf, ftr_iparm(FSSEL, 2), sizeof qlf);
    ftr_dech(qlf, 3);
    auto* x = reinterpret_cast<ftrselrec*>(ftrapt);
    std::memset(x, 0, sizeof *x);
    ftrapi = x;
    int rc = pathof(ctx->parm[0], rlocname);
    std::memcpy(x->fname, rlocname, sizeof x->fname);
    account(ctx->parm[2], x->account);
    std::memcpy(ctx->docket->account, x->account, sizeof x->account);
    ftr_dirlis(rlocname);
    if (rc) {
        ctx->ltype = -1;
        ftr_diag(ctx, rc, 0);
    } else if ((ctx->ltype = ftr_ltype(rlocname)) == -1) {
        ftr_diag(ctx, ftr_errno, 0);
    } else {
        RSHADOWP = nullptr;
        uint8_t perm[2] = {defperact[0], defperact[1]};
        if (ctx->ltype == 1) {
            perm[0] = defperact2[0];
            perm[1] = defperact2[1];
        } else {
            readshadow(rlocname);
            if (RSHADOWP) std::memcpy(perm, RSHADOWP->perm, 2);
        }
        if (ftr_ltest(rlocname, reqacc, perm)) {
            ftr_diag(ctx, EACCES, 0);
            perm[0] = perm[1] = 0;
        }
        ctx->reqacc = reqacc;
        x->doctype = RSHADOWP ? RSHADOWP->doctype : defdoctyp;
        x->reqacc = reqacc;
        refused(ctx, ftr_select(x, ftrrsp, perm));
    }
    if (grp)
        ftr_nextent(ctx);
    else
        xfselrs(ctx, e->result, e->dtype, rlocname, &e->diag);
    return 1;
}

// The contents attributes and document parameters an F-CREATE answers
// with.
const dtparm* ftr_creparm(scrd* ctx, int entry) {
    const shfrec* s = RSHADOWP ? RSHADOWP : &rdefshadow;
    uint8_t names[3] = {creattr[0], creattr[1], creattr[2]};
    shfrec noshow = *s;
    int keep = ctx->grp->index;
    ctx->grp->index = entry;
    ftr_lratt(ctx, rlocname, names, &noshow);
    ctx->grp->index = keep;
    // Neither the filesize nor the future filesize is given.
    uint8_t* c = rcatt[entry];
    int at = 1;
    at += c[at] + 1; // contents type
    at += c[at] + 1; // availability
    at += c[at] + 1; // permitted actions
    c[at] = 0;
    c[at + 1] = 0;
    c[0] = uint8_t(at + 1);
    return ctx->ltype == 1 ? nullptr : reinterpret_cast<const dtparm*>(s->dtparm);
}

int ftr_creid(scrd* ctx) {
    ctx->created = 0;
    bool grp = ftr_ingroup();
    if (!grp) ftr_Reset1diag(ctx);
    uint8_t override = *ftr_iparm(FSCRE, 0);
    if (override > 3) {
        ftr_errno = 40022;
        ftid0msg(60, 40022);
        xfpabrq(&ctx->asc);
        ftr_disconnect(2);
        return 1;
    }
    grpent* e = ftr_curent(ctx);
    int entry = ctx->grp->index >= 0 && ctx->grp->index < GRPENTS ? ctx->grp->index : 0;
    e->code = GIP->intevnt;
    uint8_t reqacc = *ftr_iparm(FSCRE, 1);
    uint8_t qlf[10];
    std::memcpy(qlf, ftr_iparm(FSCRE, 3), sizeof qlf);
    ftr_dech(qlf, 10);
    auto* x = reinterpret_cast<ftrcrerec*>(ftrapt);
    std::memset(x, 0, sizeof *x);
    ftrapi = x;
    static dtparm cparm;
    int rc = 0;
    if (!ctx->parm[0]) {
        RSHADOWP = nullptr;
        ftr_diag(ctx, 40004, 0);
    } else if (!ctx->parm[1]) {
        RSHADOWP = nullptr;
        ftr_diag(ctx, 40006, 0);
    } else if ((rc = pathof(ctx->parm[0], rlocname)) != 0) {
        RSHADOWP = nullptr;
        ftr_diag(ctx, rc, 0);
    } else {
        newshad = rdefshadow;
        int64_t future = -1;
        std::vector<uint8_t> ca = ftoctets(ctx->parm[1]);
        ftr_pcatt(ca.data(), ca.size(), &newshad, &future);
        ctx->reqacc = reqacc;
        if (ctx->parm[9])
            ftr_pdocwire(ctx->parm[9], &cparm);
        else if (newshad.doctype >= 1 && newshad.doctype <= 11)
            cparm = defparmdoc[newshad.doctype - 1];
        else
            cparm = dtparm{};
        std::memcpy(newshad.dtparm, &cparm, sizeof cparm);
        if (reqacc & ~newshad.perm[0]) {
            RSHADOWP = &newshad;
            ftr_diag(ctx, EACCES, 0);
        } else if (ftr_ckdtparm(newshad.doctype, cparm.uclass, cparm.maxlen, int(cparm.sig), 0,
                                0)) {
            RSHADOWP = &newshad;
            ftr_diag(ctx, 40001, 0);
        } else {
            account(ctx->parm[8], x->account);
            std::memcpy(ctx->docket->account, x->account, sizeof x->account);
            std::memcpy(x->fname, rlocname, sizeof x->fname);
            x->doctype = newshad.doctype;
            x->size = future;
            x->override = override;
            std::memcpy(x->perm, newshad.perm, 2);
            x->reqacc = reqacc;
            if (refused(ctx, ftr_create(x, ftrrsp))) {
                RSHADOWP = &newshad;
            } else {
                int r = ftr_lcreate(rlocname, &newshad, override, reqacc);
                if (r < 0) ftr_diag(ctx, ftr_errno, 0);
                if (r == 1) {
                    readshadow(rlocname);
                } else
                    RSHADOWP = &newshad;
            }
        }
        ctx->ltype = ftr_ltype(rlocname);
    }
    const dtparm* pd = ftr_creparm(ctx, entry);
    if (grp)
        ftr_nextent(ctx);
    else
        xfcrers(ctx, e->result, e->dtype, rlocname, rcatt[entry], ftr_dtpwire(pd, 0), &e->diag);
    return 1;
}

int ftr_desid(scrd* ctx) {
    if (grpfailed(ctx)) return 1;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, false);
    e->result = 16;
    ftr_deselect();
    if (grp)
        ftr_nextent(ctx);
    else
        xfdesrs(ctx, e->dtype, &e->diag);
    return 1;
}

int ftr_delid(scrd* ctx) {
    if (grpfailed(ctx)) return 1;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, true);
    e->result = 16;
    if (refused(ctx, ftr_delete())) {
    } else if (ftr_ldelete(rlocname))
        ftr_diag(ctx, ftr_errno, 0);
    if (grp)
        ftr_nextent(ctx);
    else
        xfdelrs(ctx, e->dtype, &e->diag);
    return 1;
}

// The shadow record the attributes of the selection are built with.
const shfrec* ftr_ratshadow(scrd* ctx) {
    static shfrec dir;
    if (ctx->ltype == 0) return RSHADOWP ? RSHADOWP : &rdefshadow;
    if (ctx->ltype == 1) {
        dir = dshfN9;
        if (ctx->nbs9 == 1) dir.doctype = 13;
        return &dir;
    }
    return &rdefshadow;
}

void ftr_ratans(scrd* ctx, int entry, const shfrec* s) {
    grpent& e = ctx->grp->ent[entry];
    const uint8_t* n = ctx->rattn;
    const dtparm* pd = n[0] & 0x20 ? reinterpret_cast<const dtparm*>(s->dtparm) : nullptr;
    xfratrs(ctx, e.dtype, n[0] & 0x80 ? rlocname : nullptr, rcatt[entry], rdatt, riatt, statt,
            ftr_dtpwire(pd, 0), &e.diag, acctl, lqatt);
}

int ftr_ratid(scrd* ctx) {
    if (grpfailed(ctx)) return 1;
    bool grp = ftr_ingroup();
    if (!grp) ftr_Reset1diag(ctx);
    grpent* e = ftr_curent(ctx);
    int entry = int(e - ctx->grp->ent);
    e->code = GIP->intevnt;
    e->result = 16;
    std::memcpy(ctx->rattn, ftr_iparm(FSRAT, 0), 3);
    const shfrec* s = ftr_ratshadow(ctx);
    if (!refused(ctx, ftr_ratt()) && ftr_lratt(ctx, rlocname, ctx->rattn, s))
        ftr_diag(ctx, ftr_errno, 0);
    if (grp)
        ftr_nextent(ctx);
    else
        ftr_ratans(ctx, entry, s);
    return 1;
}

int ftr_catid(scrd* ctx) {
    if (grpfailed(ctx)) return 1;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, true);
    e->result = 16;
    uint8_t qlf[6];
    std::memcpy(qlf, ftr_iparm(FSCAT, 0), sizeof qlf);
    ftr_dech(qlf, 6);
    // The answer names the new name; the selection moves to it only when
    // the file did, so that what follows acts on the file selected.
    static char newname[1024];
    std::memcpy(newname, rlocname, sizeof newname);
    if (!ctx->parm[0]) {
        ftr_diag(ctx, 40005, 0);
    } else if (int rc = pathof(ctx->parm[0], newname)) {
        ftr_diag(ctx, rc, 0);
    } else if (!refused(ctx, ftr_rename(newname))) {
        if (ftr_lcatt(rlocname, newname))
            ftr_diag(ctx, ftr_errno, 0);
        else
            std::memcpy(rlocname, newname, sizeof rlocname);
    }
    if (grp)
        ftr_nextent(ctx);
    else
        xfcatrs(ctx, e->dtype, newname, &e->diag);
    return 1;
}
