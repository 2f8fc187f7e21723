// The open, grouping and recovery handlers: F-OPEN, F-CLOSE, F-BEGIN-GROUP,
// F-END-GROUP and F-RECOVER.
#include "ftr/ftrext.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"
#include "ftr/ftrrsp.h"

#include "ftc/ftcdock.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmaprm.h"
#include "gen/osiker.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t noconc[9] = {};
// Static because rparmdoc is left pointing here: inside a group the answer goes out from
// ftr_egrid, after ftr_opnid has returned. The next F-OPEN of anything but a directory overwrites
// it.
dtparm oparm;

bool directory(int t) {
    return t == 9 || t == 13;
}

bool recoveryon(scrd* ctx) {
    return ctx->fu2 & 0x40;
}

// What an F-OPEN answers with: the document type, and its parameters (the
// read-attribute names of a directory).
void opnans(scrd* ctx, grpent* e, int doctype) {
    // The kind is tested first because ftr_opnid leaves rparmdoc null for a directory; only the
    // other branch may read parameters through it.
    if (directory(doctype))
        xfopnrs(ctx, e->result, e->dtype, doctype, ctx->ctl[41], ctx->rattn, 3, noconc, &e->diag);
    else
        xfopnrs(ctx, e->result, e->dtype, doctype, ctx->ctl[41], ftr_dtpwire(rparmdoc, 0),
                int(sizeof(dtparm)), noconc, &e->diag);
}

// Returns a pointer into the selected file's shadow record, or into the default record when
// nothing is selected, so the result is never null. It is no copy and changes with that record.
const dtparm* shadowparm() {
    return reinterpret_cast<const dtparm*>((RSHADOWP ? RSHADOWP : &rdefshadow)->dtparm);
}

// The refused regime of an F-RECOVER: nothing left open, the docket gone.
void rcodrop(scrd* ctx, int code) {
    // A caller that has already set the diagnostic passes code 0. The file and the docket are
    // closed before the docket is deleted by name.
    ftr_diag(ctx, code, 0);
    ftr_lclose();
    dock_close();
    dock_del(ctx->dockname);
}

// The machine answers an F-RECOVER only with a contents type of the
// negotiated list: a refusal names the docket's when it is there, else the
// list's first.
int listedtype(scrd* ctx, int doctype) {
    const uint8_t* ctl = ctx->ctl;
    int first = 0;
    // The list is ctl[0] octets in groups of three, the type being the third. With ctl[0] = 6 the
    // loop reads ctl[3] and ctl[6], then stops at i = 7. The limit of 40 keeps the scan short of
    // ctl[41], which holds the recovery mode.
    for (int i = 1; i + 2 <= ctl[0] && i + 2 < 40; i += 3) {
        if (ctl[i + 2] == doctype && doctype != 0) return doctype;
        if (!first) first = ctl[i + 2];
    }
    // An empty list gives 0.
    return first;
}

bool textclass(int c) {
    return (c >= 19 && c <= 22) || (c >= 25 && c <= 27);
}

} // namespace

int ftr_ckdtparm(int doctype, int uclass, int64_t maxlen, int sig, int pmode, int shadow) {
    const uint8_t* ctl = CRD->ctl;
    bool listed = false;
    for (int i = 1; i + 2 <= ctl[0] && i + 2 < 40; i += 3)
        if (ctl[i + 2] == doctype) listed = true;
    if (!listed) return -1;
    if ((doctype == 1 || doctype == 2) && !textclass(uclass)) return -1;
    // Type 3 goes only with class 4. Type 9 is refused even when listed; ftr_opnid does not bring
    // directories here.
    if ((doctype == 3 && uclass != 4) || doctype == 9) return -1;
    if (!shadow || !RSHADOWP) return 0;
    dtparm sp;
    std::memcpy(&sp, RSHADOWP->dtparm, sizeof sp);
    int st = RSHADOWP->doctype;
    // Writing modes need an exact match with the stored file. They are tested before reading, so a
    // mode that both reads and writes is held to the stricter rule.
    if (pmode & (PM_INSERT | PM_REPLACE | PM_EXTEND))
        return doctype == st && uclass == sp.uclass && maxlen == sp.maxlen && sig == sp.sig ? 0
                                                                                            : -1;
    if (!(pmode & PM_READ)) return 0;
    // A reader may ask for a simpler view than the file's own type: a type 2 file as type 1, or
    // any file as type 3.
    if (doctype != st && !(doctype == 1 && st == 2) && doctype != 3) return -1;
    if ((doctype == 1 || doctype == 2) && uclass != sp.uclass) {
        // The class may differ only in these directions: 22 can be read as 27, and 25 or 26 as 22
        // or 27. Asking for 26 on a file of class 25 is refused.
        bool ok = (sp.uclass == 22 && uclass == 27) ||
                  ((sp.uclass == 25 || sp.uclass == 26) && (uclass == 22 || uclass == 27));
        if (!ok) return -1;
    }
    if (sig != sp.sig) return -1;
    // A reader's limit must not be below the file's. For a file with maxlen 132, a request of 80
    // is refused, while 200 passes, and so does 0, which is exempt from the comparison.
    if ((sp.sig == 0 || sp.sig == 1) && maxlen != 0 && maxlen < sp.maxlen) return -1;
    return 0;
}

int ftr_opnid(scrd* ctx) {
    // Once the group has failed, the open is not attempted and no entry is begun for it.
    if (ftr_ingroup() && ctx->grp->grperr) return 1;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, false);
    bcb* pbuf = GIP->intbf1p;
    ctx->parm[0] = pbuf;
    int32_t actid;
    std::memcpy(&actid, ftr_iparm(FSOPN, 0), 4);
    uint8_t pmode = *ftr_iparm(FSOPN, 1);
    uint8_t ct[3];
    std::memcpy(ct, ftr_iparm(FSOPN, 3), 3);
    uint8_t rcmd = *ftr_iparm(FSOPN, 4);
    const shfrec* sh = RSHADOWP;
    int doctype;
    // A first octet of 2 means that the indication names no type. It then comes from the selected
    // file, else from the link type, else from the default.
    if (ct[0] != 2)
        doctype = ct[2];
    else if (sh)
        doctype = sh->doctype;
    else if (ctx->ltype == 1)
        doctype = ctx->nbs9 == 1 ? 13 : 9;
    else
        doctype = defdoctyp;
    if (ctx->ltype == 1 && !directory(doctype)) ftr_diag(ctx, 40001, 0);
    rdoctyp = doctype;
    bool ok = true;
    if (directory(doctype)) {
        ftr_pdocN9(pbuf);
        rparmdoc = nullptr;
    } else {
        // Parameters come from the indication if it has a buffer, else from the shadow, else from
        // the table of defaults, where type 1 is at index 0. A type outside 1 to 11 gets zeros.
        if (pbuf)
            ftr_pdocwire(pbuf, &oparm);
        else if (sh)
            std::memcpy(&oparm, sh->dtparm, sizeof oparm);
        else if (doctype >= 1 && doctype <= 11)
            oparm = defparmdoc[doctype - 1];
        else
            oparm = dtparm{};
        rparmdoc = &oparm;
        if (ftr_ckdtparm(doctype, oparm.uclass, oparm.maxlen, int(oparm.sig), pmode, 1)) {
            ftr_diag(ctx, 40001, 0);
            // After a refusal the answer names the selected file's own type and parameters, or the
            // defaults, instead of those asked for.
            rdoctyp = sh ? sh->doctype : defdoctyp;
            rparmdoc = shadowparm();
            ok = false;
        }
    }
    // Every mode bit must be present in reqacc. With reqacc 0x01 and pmode 0x03, bit 0x02 is left
    // over and the open is refused.
    if (ok && (pmode & ~ctx->reqacc)) {
        ftr_diag(ctx, 40002, 0);
        ok = false;
    }
    if (ok) {
        ctx->pmode = pmode;
        ctx->maxstr = rparmdoc ? rparmdoc->maxlen : 0;
        bool d = directory(rdoctyp);
        // A directory opens with mode and sig 0; its rparmdoc is null, so sig must not be read
        // from it.
        if (!ftr_lopen(rlocname, rdoctyp, d ? 0 : pmode, d ? 0 : int(rparmdoc->sig))) {
            ftr_diag(ctx, ftr_errno, 0);
        } else {
            ctx->recovering = 0;
            ctx->ctl[41] = 0;
            if (recoveryon(ctx)) {
                // Values above 2 are lowered to 2, so a request of 3 is answered with 2. Without
                // negotiated recovery the 0 set above stands and no docket is made.
                ctx->ctl[41] = rcmd > 1 ? 2 : rcmd;
                ctx->actid = uint32_t(actid);
                dockparm* p = ctx->dockprm;
                dockrec* r = ctx->docket;
                p->role = 'r';
                p->inum = uint32_t(actid);
                int id = get_id();
                p->onum = uint32_t(id);
                std::snprintf(p->path, sizeof p->path, "%s", rlocname);
                // ftr_rcoid refuses a docket still in state 1. It compares the access stored here
                // with the one it is asked for, and reopens a file being sent with this openmode.
                r->state = 1;
                r->recmode = ctx->ctl[41];
                r->access = ctx->reqacc;
                r->openmode = pmode;
                r->doctype = rdoctyp;
                if (rparmdoc) std::memcpy(r->dtparm, rparmdoc, sizeof r->dtparm);
                // A negative id skips new_docket through the short circuit; either failure gives
                // the same diagnostic.
                if (id < 0 || new_docket(p, r, ctx->dockname) < 0) ftr_diag(ctx, 40027, 0);
            }
        }
    }
    // Inside a group only the entry is completed. ftr_egrid builds the answer later from that
    // entry, rdoctyp and rparmdoc, so these must stay valid until then.
    if (grp)
        ftr_nextent(ctx);
    else
        opnans(ctx, e, rdoctyp);
    return 1;
}

int ftr_cloid(scrd* ctx) {
    ctx->recovering = 0;
    bool grp = ftr_ingroup();
    grpent* e = ftr_begin(ctx, true);
    // 16 is the result that ftr_sdia_DR10 passes over when it looks for the entry that failed.
    e->result = 16;
    uint8_t ar = *ftr_iparm(FSCLO, 0);
    // Keeps the highest result seen, and is raised before ftr_clean runs. It is zeroed only
    // afterwards, so that the next file starts afresh.
    if (ar > ctx->worst) ctx->worst = ar;
    if (ftr_clean(ctx) < 0) ftr_diag(ctx, ftr_errno, 0);
    ctx->created = 0;
    ctx->worst = 0;
    if (grp)
        ftr_nextent(ctx);
    else
        xfclors(ctx, e->dtype, &e->diag);
    return 1;
}

int ftr_bgrid(scrd* ctx) {
    // The old entries are cleared before the group opens, since ftr_egrid answers whatever entries
    // it finds.
    ftr_Resetdiag(ctx);
    Grpopen = 1;
    return 1;
}

int ftr_egrid(scrd* ctx) {
    Grpopen = 0;
    xfbgrrs(ctx);
    // This must precede the loop because it rewrites the entries. If the second of three fails,
    // ftr_sdia gives the first entry "No further details", while ftr_sdia_DR10 clears the third's
    // code, so the loop ends after two answers.
    if (ctx->grp->err) {
        if (ctx->dr10)
            ftr_sdia_DR10(ctx);
        else
            ftr_sdia(ctx);
    }
    for (int i = 0; i < GRPENTS && ctx->grp->ent[i].code; i++) {
        grpent* e = &ctx->grp->ent[i];
        switch (e->code) {
        case 0x1207:
            xfselrs(ctx, e->result, e->dtype, rlocname, &e->diag);
            break;
        case 0x1209:
            xfdesrs(ctx, e->dtype, &e->diag);
            break;
        case 0x120b:
            // The contents attributes are indexed by the entry's place in the group, so i must
            // match the position at which the create was recorded.
            xfcrers(ctx, e->result, e->dtype, rlocname, rcatt[i],
                    ctx->ltype == 1 ? nullptr : ftr_dtpwire(shadowparm(), 0), &e->diag);
            break;
        case 0x120d:
            xfdelrs(ctx, e->dtype, &e->diag);
            break;
        case 0x120f: {
            // The selection's shadow record gives the parameters, whatever
            // the kind of file.
            const uint8_t* n = ctx->rattn;
            // Bits of the first octet select what is returned: 0x80 the file name, 0x20 the
            // document parameters. With 0xa0 both go out.
            xfratrs(ctx, e->dtype, n[0] & 0x80 ? rlocname : nullptr, rcatt[i], rdatt, riatt, statt,
                    n[0] & 0x20 ? ftr_dtpwire(shadowparm(), 0) : nullptr, &e->diag, acctl, lqatt);
            break;
        }
        case 0x1211:
            xfcatrs(ctx, e->dtype, rlocname, &e->diag);
            break;
        case 0x1213:
            opnans(ctx, e, rdoctyp);
            break;
        case 0x1215:
            xfclors(ctx, e->dtype, &e->diag);
            break;
        default:
            break;
        }
    }
    xfegrrs(ctx);
    return 1;
}

int ftr_rcoid(scrd* ctx) {
    auto* x = reinterpret_cast<ftrrcorec*>(ftrapt);
    std::memset(x, 0, sizeof *x);
    ftrapi = x;
    grpent* e = ftr_begin(ctx, true);
    dockparm* p = ctx->dockprm;
    dockrec* r = ctx->docket;
    // The names of the association stay: a later open's docket needs them.
    char name1[sizeof p->name1], name2[sizeof p->name2];
    std::memcpy(name1, p->name1, sizeof name1);
    std::memcpy(name2, p->name2, sizeof name2);
    dock_init(p, r);
    std::memcpy(p->name1, name1, sizeof name1);
    std::memcpy(p->name2, name2, sizeof name2);
    ctx->recovering = 1;
    ctx->created = 0;
    ctx->worst = 0;
    int32_t actid, block;
    int64_t rp;
    std::memcpy(&actid, ftr_iparm(FSRCO, 0), 4);
    std::memcpy(&block, ftr_iparm(FSRCO, 1), 4);
    std::memcpy(&rp, ftr_iparm(FSRCO, 2), 8);
    uint8_t reqacc = *ftr_iparm(FSRCO, 3);
    p->role = 'r';
    p->inum = uint32_t(actid);
    p->onum = 0;
    ctx->recpt = uint64_t(rp);
    bool ok = false;
    int64_t ackno = 0, lastno = 0;
    if (!dock_search(p, ctx->dockname, r)) {
        ftr_diag(ctx, 40028, 0);
    } else if (dock_rec_read(ctx->dockname, r, &ackno, &lastno) != 0) {
        ftr_diag(ctx, 40027, 0);
        dock_del(ctx->dockname);
    } else if (r->state == 1 || r->state == 4 || r->recmode == 0 || r->phases != uint32_t(block) ||
               r->access != reqacc || std::strncmp(r->name1, ctx->ident, sizeof r->name1) != 0 ||
               strnlen(r->path, sizeof r->path) >= sizeof rlocname) {
        rcodrop(ctx, 40027);
    } else {
        x->doctype = r->doctype;
        x->trfnum = int32_t(r->onum);
        x->reqacc = r->access;
        std::memcpy(x->fname, r->path, sizeof x->fname);
        x->fname[sizeof x->fname - 1] = 0;
        std::memcpy(x->account, r->account, sizeof x->account);
        std::memcpy(rlocname, x->fname, sizeof rlocname);
        if (ftr_recover(x, ftrrsp)) {
            // A failure that left no identifier is reported as 1, so that the diagnostic is not
            // empty. rcodrop then gets 0 because the reason is already set.
            ftr_diag(ctx, ftrrsp->ident ? ftrrsp->ident : 1, 1);
            rcodrop(ctx, 0);
        } else {
            ctx->rsmtype = uint8_t(r->doctype);
            // rsmparm and rparmdoc point into the docket record itself, so that record must stay
            // intact while they are in use.
            ctx->rsmparm = reinterpret_cast<const dtparm*>(r->dtparm);
            rdoctyp = r->doctype;
            rparmdoc = ctx->rsmparm;
            ctx->ctl[41] = r->recmode;
            ctx->reqacc = r->access;
            ctx->maxstr = rparmdoc->maxlen;
            // Direction 1 sends and reopens with the docket's mode; direction 2 receives and uses
            // PM_RECOVER. Any other value gives -1, which refuses before an open is tried.
            int mode = r->dir == 1 ? r->openmode : r->dir == 2 ? PM_RECOVER : -1;
            if (mode < 0 || !ftr_lopen(rlocname, rdoctyp, mode, int(rparmdoc->sig))) {
                rcodrop(ctx, 40027);
            } else {
                int code = 0;
                int64_t pos = 0;
                if (r->dir == 1) {
                    // One past the last checkpoint sent is asked only by a
                    // receiver that has all the data: the transfer's end may
                    // have been cut before it reached this docket.
                    if (uint64_t(lastno) + 1 == ctx->recpt) {
                        r->state = 4;
                        if (dock_s_apt_snd(dockfd, r, lastno) < 0) code = 40026;
                    } else if (dock_rec_a_snd(dockfd, r, int64_t(ctx->recpt), &pos) < 0) {
                        code = 40026;
                    } else if (ftr_lsetpos(pos) != 0) {
                        code = 40027;
                    }
                } else {
                    // In state 3 the file is not repositioned, and the answer names the point
                    // after the last one: lastno 7 gives 8. Otherwise the docket's own number
                    // replaces the one asked for, and the file moves to its position.
                    if (r->state == 3) {
                        int64_t no = 0;
                        if (dock_s_apt_rcv(dockfd, r, &no) < 0) code = 40026;
                        ctx->recpt = uint64_t(lastno) + 1;
                    } else {
                        int64_t no = 0;
                        if (dock_rec_a_rcv(dockfd, r, &no, &pos) < 0)
                            code = 40026;
                        else {
                            ctx->recpt = uint64_t(no);
                            if (ftr_lsetpos(pos) != 0) code = 40026;
                        }
                    }
                }
                ctx->asc.ckack = 0;
                if (code)
                    rcodrop(ctx, code);
                else
                    ok = true;
            }
        }
    }
    // Only a recovery that passed every step carries a recovery point and parameters. A refusal
    // takes its type from the negotiated list, as the docket may not have been found.
    if (ok)
        xfrcors(ctx, e->result, e->dtype, r->doctype, int64_t(ctx->recpt),
                ftr_dtpwire(ctx->rsmparm, 0), 24, &e->diag);
    else
        xfrcors(ctx, e->result, e->dtype, listedtype(ctx, r->doctype), 0, nullptr, 0, &e->diag);
    return 1;
}
