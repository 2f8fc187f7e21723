// The bulk-data and cancel handlers: F-READ and each F-SEND confirmation
// send the open file, F-WRITE and each F-RECEIVE confirmation write it,
// F-TRANSFER-END ends a transfer, F-CANCEL abandons one, F-LOCATE and
// F-ERASE position in or empty the file.
#include "ftr/ftrext.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"
#include "ftr/ftrrsp.h"

#include "ftc/ftccom.h"
#include "ftc/ftcdock.h"
#include "ftc/ftcesr.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmaprm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool recoveryon(scrd* ctx) {
    return ctx->fu2 & 0x40;
}

// Records a local error and cancels the transfer with the action result.
int cancel(scrd* ctx, int code, uint8_t action) {
    ftr_diag(ctx, code, 0);
    xfcanrq(&ctx->asc, action, &ftr_curent(ctx)->diag);
    return 1;
}

// A FADU identity the document type has no use for ends the association.
int badfadu(scrd* ctx) {
    ftr_diag(ctx, 40017, 0);
    ftid0msg(60, 40017);
    xfpabrq(&ctx->asc);
    ftr_disconnect(2);
    return 1;
}

// The docket of a transfer entering its data phase.
bool dataphase(scrd* ctx, uint8_t dir, uint8_t fadu, int32_t number) {
    dockrec* r = ctx->docket;
    r->state = 2;
    r->dir = dir;
    if (!ctx->recovering) r->phases++;
    r->faduid = fadu;
    r->fadunum = uint32_t(number);
    return dock_write(dockfd, r) == 0;
}

// A send record the transfer did not use goes back to the pool.
void giveback(uint8_t* rec) {
    std::memcpy(rec, &ftcdtap.free, sizeof ftcdtap.free);
    ftcdtap.free = rec;
}

void trfstart(scrd* ctx) {
    ftr_begin(ctx, true);
    ctx->worst = 0;
}

int ckfail(int rc) {
    return rc == -2 ? 40026 : rc == -1 ? 40027 : 40031;
}

} // namespace

int ftr_reaid(scrd* ctx) {
    ftrtrfrec t{int32_t(ctx->docket->onum)};
    ftr_read(&t);
    trfstart(ctx);
    int32_t number;
    std::memcpy(&number, ftr_iparm(FSRD, 0), 4);
    uint8_t fadu = *ftr_iparm(FSRD, 3);
    uint8_t actx = *ftr_iparm(FSRD, 5);
    if (ctx->ctl[41] == 1 || ctx->ctl[41] == 2) {
        ctx->docket->actx = actx;
        if (!dataphase(ctx, 1, fadu, number)) return cancel(ctx, 40027, 2);
    }
    if ((rdoctyp == 2 && fadu == LOC_END) || (rdoctyp != 2 && fadu != LOC_FIRST))
        return badfadu(ctx);
    ctx->acctx = actx;
    static dtparm fixed;
    if (RSHADOWP && !ctx->recovering) {
        std::memcpy(&fixed, RSHADOWP->dtparm, sizeof fixed);
        if (fixed.sig == 1) {
            rdoctyp = RSHADOWP->doctype;
            rparmdoc = &fixed;
        }
    }
    if (rdoctyp != 9 && rdoctyp != 13) {
        ctx->maxstr = rparmdoc ? rparmdoc->maxlen : 0;
        if (ctx->maxstr == 0) ctx->maxstr = rdoctyp == 1 || rdoctyp == 2 ? 512 : 1024;
    }
    if (rdoctyp == 2) {
        if (fadu == LOC_READ && ctx->locst == LOC_END) {
            ftid0msg(59, 40016);
            return cancel(ctx, 40016, 2);
        }
        if (!ctx->recovering && !ftr_llocate(fadu, number)) {
            ftid0msg(61, 40018);
            return cancel(ctx, 40018, 2);
        }
    }
    // A whole-file read starts at the beginning, also when an earlier read
    // of the same open file was cut by a cancel.
    if (!ctx->recovering && rdoctyp != 2 && rdoctyp != 9 && rdoctyp != 13 && !ftr_lposition(0)) {
        ftid0msg(61, 40018);
        return cancel(ctx, 40018, 2);
    }
    ftr_sndinit(ctx, actx);
    return ftr_sndcf(ctx);
}

int ftr_sndcf(scrd* ctx) {
    if (GIP && (GIP->intevnt & EVSLOT) == FSSND && ctx->ctl[41] == 2) {
        int64_t ack;
        std::memcpy(&ack, GIP->intparm + ftfieldoff(FSSND, true, 0), 8);
        if (ack) {
            int rc = dock_s_apt_snd(dockfd, ctx->docket, ack);
            if (rc < 0) return cancel(ctx, ckfail(rc), 2);
            if (rc != 3) ftr_errno = 40031;
        }
    }
    if (ctx->sndst == 255) {
        xfrdyrq(&ctx->asc);
        return 1;
    }
    auto* rec = static_cast<uint8_t*>(getprp(&ftcdtap));
    int n = ftr_fillsnd(ctx, rec);
    if (n < 0) {
        ftid0msg(31, ftr_errno);
        giveback(rec);
        return cancel(ctx, ftr_errno, 2);
    }
    if (ctx->sndst == 0 && ctx->ctl[41] == 2) {
        int64_t pos = ftr_lgetpos(1);
        int64_t no = 0;
        int rc = pos < 0 ? -1 : dock_s_pt_snd(dockfd, ctx->docket, pos, &no);
        if (rc < 0) {
            giveback(rec);
            return cancel(ctx, ckfail(rc), 2);
        }
        ctx->asc.cksend = no;
    }
    if (ctx->sndst == 1) ctx->asc.cksend = 0;
    ctx->xfrcnt += n;
    if (n == 0) {
        // Nothing more: the end of the data goes alone.
        giveback(rec);
        xfsndrq(&ctx->asc, 1, nullptr, 0);
        ctx->sndst = 255;
        return 1;
    }
    uint8_t eod = ctx->sndst;
    if (!xfsndrq(&ctx->asc, eod, rec, n)) {
        giveback(rec);
        return cancel(ctx, 40031, 2);
    }
    if (eod == 1) ctx->sndst = 255;
    return 1;
}

int ftr_rdyid(scrd*) {
    return 1;
}

int ftr_wriid(scrd* ctx) {
    ftrtrfrec t{int32_t(ctx->docket->onum)};
    ftr_write(&t);
    trfstart(ctx);
    int32_t number;
    std::memcpy(&number, ftr_iparm(FSWR, 0), 4);
    uint8_t oper = *ftr_iparm(FSWR, 2);
    uint8_t fadu = *ftr_iparm(FSWR, 3);
    if (recoveryon(ctx)) {
        ctx->docket->bulkop = oper;
        if (!dataphase(ctx, 2, fadu, number)) return cancel(ctx, 40027, 2);
    }
    if ((rdoctyp == 2 && fadu != LOC_END) || (rdoctyp != 2 && fadu != LOC_FIRST))
        return badfadu(ctx);
    if (!ctx->recovering) {
        if (oper == 1 && !ctx->truncated) {
            if (!ftr_ltruncate(rlocname)) {
                ftid0msg(62, 40019);
                return cancel(ctx, 40019, 2);
            }
            ctx->truncated = 1;
        } else if (oper == 0 || oper == 2)
            ftr_lposition(1);
        // The open's or an erase's emptying serves only the first write
        // after it: a later replacing write empties what earlier writes,
        // complete or cancelled, left.
        ctx->truncated = 0;
    }
    ctx->maxstr = rparmdoc ? rparmdoc->maxlen : 0;
    ftr_rcvinit(ctx);
    xfrecrq(&ctx->asc);
    return 1;
}

int ftr_reccf(scrd* ctx) {
    if (ftr_owedcancel(ctx)) return 1;
    int64_t ck;
    std::memcpy(&ck, ftr_iparm(FSRCV, 0), 8);
    uint8_t eod = *ftr_iparm(FSRCV, 1);
    ctx->asc.cksend = ck;
    // The elements are read where they lie; only one spread over several
    // pieces is copied.
    std::vector<uint8_t> scratch;
    for (bcb* b = GIP->intbf1p; b; b = b->bufnxt) {
        size_t len = 0;
        uint8_t head[3];
        const uint8_t* el = ftelement(b, head, &len, &scratch);
        bool nextnode = ftelkind(b->bufnxt) == EL_NODE;
        bool transient = false;
        int rc = el ? ftr_putelem(ctx, head, el, int(len), nextnode, !b->bufnxt, &transient)
                    : ftr_putel(ctx, head, std::clamp(b->bufulg, 0, 2), nextnode, !b->bufnxt,
                                &transient);
        if (rc) {
            // What the octet file gathered before the fault is kept.
            ftr_putend(ctx);
            if (transient) ftid0msg(32, rc);
            return cancel(ctx, rc, transient ? 1 : 2);
        }
    }
    // An octet file's octets stay in the receive buffer past the request
    // for more, so that the stack daemon reads on while they are written;
    // a checkpoint's position counts every octet before it, written first.
    if (recoveryon(ctx) && ck) {
        if (int rc = ftr_putend(ctx)) {
            ftid0msg(32, rc);
            return cancel(ctx, rc, 1);
        }
        int64_t pos = ftr_lgetpos(2);
        int rc = pos < 0 ? -1 : dock_s_pt_rcv(dockfd, ctx->docket, pos, ctx->ckwin, ck);
        if (rc < 0) return cancel(ctx, ckfail(rc), 2);
        if (rc == 2) {
            int64_t no = 0;
            if (dock_s_apt_rcv(dockfd, ctx->docket, &no) < 0) return cancel(ctx, 40027, 2);
            ctx->asc.ckack = no;
        } else if (rc != 0)
            ftr_errno = 40031;
    }
    if (eod) {
        if (int rc = ftr_rcvflush(ctx)) return cancel(ctx, rc, 1);
        xfrdyrq(&ctx->asc);
    } else
        xfrecrq(&ctx->asc);
    return 1;
}

int ftr_rcvowed(scrd* ctx) {
    int rc = ftr_putend(ctx);
    if (rc) {
        ftid0msg(32, rc);
        CRDX->owedrc = rc;
    }
    return rc;
}

int ftr_owedcancel(scrd* ctx) {
    int rc = CRDX->owedrc;
    CRDX->owedrc = 0;
    return rc ? cancel(ctx, rc, 1) : 0;
}

int ftr_endid(scrd* ctx) {
    grpent* e = ftr_begin(ctx, true);
    ftr_transfer_end(ctx->xfrcnt, 1);
    int64_t ack;
    std::memcpy(&ack, ftr_iparm(FSTRE, 0), 8);
    ctx->asc.ckack = ack;
    ctx->recovering = 0;
    if (recoveryon(ctx)) {
        dockrec* r = ctx->docket;
        if (r->dir == 1 && ctx->ctl[41] == 2) {
            if (ack) {
                int rc = dock_s_apt_snd(dockfd, r, ack);
                if (rc < 0) {
                    ftr_diag(ctx, ckfail(rc), 0);
                    xfpabrq(&ctx->asc);
                    ftr_disconnect(2);
                    return 1;
                }
            }
            if (r->unack > 0) return cancel(ctx, 40026, 2);
        } else if (r->dir == 2) {
            // The end acknowledges the last checkpoint received, so that the
            // sender's docket holds none unacknowledged; one acknowledged
            // already is not acknowledged twice (the machine refuses that).
            int64_t no = 0;
            int rc = dock_s_apt_rcv(dockfd, r, &no);
            if (rc < 0) return cancel(ctx, 40027, 2);
            if (rc != 3) ctx->asc.ckack = no;
        }
        r->state = 3;
        if (dock_write(dockfd, r) != 0) {
            ftr_diag(ctx, 40027, 0);
            xfpabrq(&ctx->asc);
            ftr_disconnect(2);
            return 1;
        }
    }
    xfendrs(ctx, 0, &e->diag);
    return 1;
}

int ftr_canid(scrd* ctx) {
    ftr_begin(ctx, true);
    ftr_transfer_end(ctx->xfrcnt, 2);
    uint8_t ar = *ftr_iparm(FSCAN, 0);
    if (ar > ctx->worst) ctx->worst = ar;
    std::memset(ctx->rdiag, 0, sizeof ctx->rdiag);
    int rc = ftr_decdiag();
    bool ok = (rc == 0 && (ar == 1 || ar == 2)) || (ar == 0 && ctx->rdiag[0] == 0);
    xfcanrs(&ctx->asc, ok ? 0 : 2);
    return 1;
}

int ftr_cancf(scrd* ctx) {
    ftr_begin(ctx, true);
    ftr_transfer_end(ctx->xfrcnt, 2);
    uint8_t ar = *ftr_iparm(FSCANRS, 0);
    if (ar > ctx->worst) ctx->worst = ar;
    xfrdyrq(&ctx->asc);
    return 1;
}

int ftr_locid(scrd* ctx) {
    ftr_Reset1diag(ctx);
    int32_t number;
    std::memcpy(&number, ftr_iparm(FSLOC, 0), 4);
    uint8_t fadu = *ftr_iparm(FSLOC, 1);
    // A locate that fails is refused in its own response: outside a
    // transfer there is nothing to cancel.
    if (!ftr_llocate(fadu, number)) {
        ftid0msg(61, 40018);
        ftr_diag(ctx, 40018, 0);
        xflocrs(ctx, 2, ctx->locst, ctx->recno, &ftr_curent(ctx)->diag);
        return 1;
    }
    xflocrs(ctx, 0, ctx->locst, ctx->recno, nullptr);
    return 1;
}

int ftr_rasid(scrd* ctx) {
    ftr_Reset1diag(ctx);
    uint8_t fadu = *ftr_iparm(FSERA, 1);
    if (rdoctyp == 2 && fadu != LOC_BEGIN) return badfadu(ctx);
    if (!ftr_ltruncate(rlocname)) {
        ftid0msg(62, 40019);
        ftr_diag(ctx, 40019, 0);
        xfrasrs(ctx, 2, &ftr_curent(ctx)->diag);
        return 1;
    }
    ctx->truncated = 1;
    xfrasrs(ctx, 0, nullptr);
    return 1;
}
