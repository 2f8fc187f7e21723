// Sending, flow control and abort: at most one TSDU piece with the
// transport per flow, the rest queued; S-RDY-Ind toward the session user;
// PR SPDUs ahead of disruptive ones; the one abort path.
#include "ses/sesent.h"

#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ses/sesspdu.h"

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

void tdata(sesctx* cx, bcb* b, uint8_t flag) {
    xferb(cx->lower, b, nullptr, flag, TDATRQ);
}

void texpe(sesctx* cx, bcb* b) {
    xferb(cx->lower, b, nullptr, 0, TEXPRQ);
}

// Queue entries are linked through bufprp, so the next entry is read before osirelb releases the
// current one. The head is cleared first, which leaves the caller an empty queue.
void droplist(bcb** head) {
    bcb* b = *head;
    *head = nullptr;
    while (b) {
        bcb* n = static_cast<bcb*>(b->bufprp);
        b->bufprp = nullptr;
        osirelb(&b);
        b = n;
    }
}

// A buffer holding no octet, for the end of an open TSDU.
bcb* emptybuf() {
    bcb* b = nullptr;
    if (nosigetb(&b, 1, 0) < 0) return nullptr;
    b->bufulg = 0;
    b->buffirst->bufdulg = 0;
    return b;
}

// Clearing upper after the indication means a second abort raises none, and srdyid stays silent
// from then on.
void abortind(sesctx* cx, uint8_t reason) {
    if (!cx->upper) return;
    xfer(cx->upper, reason, SPABID);
    cx->upper = nullptr;
}

// The reason of the protocol error sperror is raising.
sperr why = SPWNONE;

void protorep(sesctx* cx) {
    osibhdr(GLP->lecbname, GLP->lecblid, 2, SRPROTO);
    osibint(IENDED, GLP->lecblid);
    osibint(IRCONN, cx->hdr.dumnum);
    osibint(IRSTATE, cx->hdr.dumsta);
    osibint(IRWHY, why);
    // raw_head is a counted string: octet 0 is the length and the octets start at raw + 1.
    const uint8_t* raw = LPDUP ? sdr()->raw_head : nullptr;
    osibbstr(IRRAW, raw ? raw + 1 : nullptr, raw ? raw[0] : 0);
    osibflush(0);
}

} // namespace

void sbare(Channel* k, uint16_t code) {
    intcb* i = osigetint();
    i->intlength = 0;
    i->intevnt = code;
    i->intbf1p = i->intbf2p = nullptr;
    osixfer(i, k);
}

void stotm() {
    sto(sesof(GCCP));
}

// Consumes SGBP and leaves the slot null. An empty slot still sends a buffer without octets, so
// that the flag reaches the transport.
void ssend(uint8_t flag) {
    sesctx* cx = cur();
    bcb* b = SGBP;
    SGBP = nullptr;
    if (!b) b = emptybuf();
    if (!b) return;
    // A waiting expedited SPDU also holds back normal data, so a PR leaves before the SPDU it
    // announces.
    if (cx->nbusy || cx->equeue) {
        // The flag and the rdywant of this moment travel with the buffer, because ssend1 sends it
        // later, when the context may have changed.
        b->bufpri1 = flag;
        b->bufpri2 = cx->rdywant;
        b->bufprp = nullptr;
        if (cx->sqtail)
            cx->sqtail->bufprp = b;
        else
            cx->sqhead = b;
        cx->sqtail = b;
        ++cx->sqcount;
        return;
    }
    tdata(cx, b, flag);
    srdyid(cx->rdywant);
    cx->nbusy = 1;
}

// Sends one queued piece, and only once nbusy is clear and equeue is empty. The user's ready
// indication was deferred to this point.
void ssend1() {
    sesctx* cx = cur();
    if (cx->nbusy || !cx->sqhead || cx->equeue) return;
    bcb* b = cx->sqhead;
    cx->sqhead = static_cast<bcb*>(b->bufprp);
    if (!cx->sqhead) cx->sqtail = nullptr;
    b->bufprp = nullptr;
    --cx->sqcount;
    srdyid(uint8_t(b->bufpri2));
    tdata(cx, b, uint8_t(b->bufpri1));
    cx->nbusy = 1;
}

void srdyid(uint8_t rw) {
    sesctx* cx = cur();
    int32_t st = cx->hdr.dumsta;
    if (st == SSIDLE || st == SSCLOSING || !cx->upper) return;
    // With a window of 1 the user is told even when rw is zero.
    if (rw || cx->window == 1) {
        intcb* i = osigetint();
        i->intlength = 0;
        i->intevnt = SRDYID;
        i->intbf1p = i->intbf2p = nullptr;
        osixfer(i, cx->upper);
    }
}

int ssendp(int ptype) {
    sesctx* cx = cur();
    if (!cx->texp) return ptype;
    bcb* pr = nullptr;
    sbldpr(&pr, uint8_t(ptype));
    if (!pr) return ptype;
    if (cx->ebusy) {
        pr->bufprp = nullptr;
        // p walks the links themselves, so an empty queue and an append at the tail need no
        // separate cases.
        bcb** p = &cx->equeue;
        while (*p)
            p = reinterpret_cast<bcb**>(&(*p)->bufprp);
        *p = pr;
    } else {
        texpe(cx, pr);
        cx->ebusy = 1;
    }
    return ptype;
}

void ssenda() {
    sesctx* cx = cur();
    if (!cx->texp) {
        ssend(TEOT);
        return;
    }
    bcb* b = SGBP;
    SGBP = nullptr;
    if (!b) return;
    if (cx->ebusy) {
        // An abort replaces the expedited SPDUs still waiting instead of queueing behind them.
        droplist(&cx->equeue);
        b->bufprp = nullptr;
        cx->equeue = b;
    } else {
        texpe(cx, b);
        cx->ebusy = 1;
    }
}

void sunbl() {
    sesctx* cx = cur();
    // What was read ahead of the user is no longer wanted.
    droplist(&cx->ahead);
    if (cx->nowed) {
        // With peek set the owed ready request is not issued, yet the debt is still cleared.
        if (!cx->peek) sbare(cx->lower, TRDYRQ);
        cx->nowed = 0;
    }
    if (cx->eowed) {
        sbare(cx->lower, TERDYRQ);
        cx->eowed = 0;
    }
}

void spurge(bool all) {
    sesctx* cx = cur();
    cx->sqcount = 0;
    if (all) {
        droplist(&cx->sqhead);
        cx->sqtail = nullptr;
    } else {
        // What is left of an open TSDU still goes, so that the peer sees it
        // end before the next SPDU.
        bcb* b = cx->sqhead;
        bcb* keep = nullptr;
        int n = 0;
        for (; b; b = static_cast<bcb*>(b->bufprp)) {
            ++n;
            // Everything up to the first piece with TEOT stays. With flags 0, TEOT, TEOT the first
            // two remain and sqcount becomes 2; with no TEOT queued, the whole queue goes.
            if (b->bufpri1 & TEOT) {
                keep = b;
                break;
            }
        }
        if (keep) {
            bcb* rest = static_cast<bcb*>(keep->bufprp);
            // The link is cut before the rest is released, or the kept tail would point at
            // released buffers.
            keep->bufprp = nullptr;
            droplist(&rest);
            cx->sqtail = keep;
            cx->sqcount = n;
        } else {
            droplist(&cx->sqhead);
            cx->sqtail = nullptr;
        }
    }
    droplist(&cx->equeue);
    droplist(&cx->heldexp);
    if (all) {
        osirelb(&cx->heldhead);
        droplist(&cx->ahead);
    }
}

void sspec() {
    sesctx* cx = cur();
    if (!cx->openssdu) return;
    // Emptying SGBP makes ssend send an empty closing piece. Anything the caller has in SGBP is
    // lost, so an SPDU must be placed there after this call.
    osirelb(&SGBP);
    ssend(TEOT);
    cx->openssdu = 0;
}

void sperror(sperr w) {
    if (w != SPWNONE) scount16(cur(), scproto(w));
    // why is valid only while sger runs, where protorep reads it.
    why = w;
    sger(SGPROTO, nullptr);
    why = SPWNONE;
}

void sger(int reason, const uint8_t* abdata) {
    sesctx* cx = cur();
    bcb* ud = nullptr;
    const uint8_t* data = nullptr;
    uint16_t ev = GIP ? GIP->intevnt : 0;
    if (reason == SGUSER && GIP) {
        // With this version bit the abort data is the buffer chain, taken over from GIP; otherwise
        // it is the counted string abdata.
        if (cx->versions & 0x02) {
            ud = GIP->intbf2p;
            GIP->intbf2p = nullptr;
        } else {
            osirelb(&GIP->intbf2p);
            // Abort data that overruns its field is not sent.
            data = abdata && abdata[0] <= PRMABDT ? abdata : nullptr;
        }
    }
    // Callers such as give and uppoint test aborting after a call that may have ended here, and
    // then release their buffers.
    cx->aborting = 1;
    cx->prring[0] = cx->prring[1] = 0;
    int32_t st = cx->hdr.dumsta;
    if (st == SSIDLE) {
        sreprt(cx, 1, 0xfa00);
        protorep(cx);
        osirelb(&ud);
        rstt(&cx->timer);
        sto(cx);
        return;
    }
    // An abort is already under way, so no second one is sent; only the receive side is unblocked.
    if (st == SSCLOSING) {
        sunbl();
        osirelb(&ud);
        return;
    }
    if (reason & (TDUSER | TDNONE)) {
        if (ev & (EVCONN | EVDATA)) {
            sreprt(cx, 1, 0xff00);
            osibhdr(GLP->lecbname, GLP->lecblid, 2, SRLOCAL);
            osibint(IENDED, GLP->lecblid);
            osibint(IPRIM, ev);
            osibint(IRCONN, cx->hdr.dumnum);
            osibint(IRSTATE, st);
            osibflush(0);
            abortind(cx, SPABLOCAL);
        } else {
            sreprt(cx, 1, (ev & EVABORT) ? 0xff00 : 0);
        }
    } else {
        sreprt(cx, 1, 0xfa00);
        protorep(cx);
        abortind(cx, SPABPROTO);
    }
    if (st == SSTCON) {
        osirelb(&ud);
        sto(cx);
        return;
    }
    // Set before anything is sent, so that srdyid gives the user no ready indication for the
    // abort's own pieces.
    cx->hdr.dumsta = SSCLOSING;
    uint8_t td = uint8_t(reason);
    // The transport connection is kept only for a user abort without expedited flow and with this
    // option bit set; otherwise TDREL tells the peer it is released.
    if ((reason & TDUSER) && !cx->texp && (sopt(3) & 0x02))
        cx->keepab = 1;
    else
        td |= TDREL;
    // Purging comes before the abort is queued, so the abort itself survives and no old expedited
    // SPDU holds it back.
    spurge(false);
    sunbl();
    sett2(&cx->timer, stotm, sparm(0) * 100, cx);
    int32_t n = ud ? schlen(ud) : data ? data[0] : 0;
    bcb* ab = nullptr;
    if (ud)
        sbllab(&ab, td, ud);
    else
        sbldab(&ab, td, data);
    osirelb(&SGBP);
    // Data longer than PRMABDT does not go on the expedited flow: a PR goes there, and the abort
    // follows on the normal flow after any open TSDU is ended.
    if (cx->texp && n > PRMABDT) {
        sbldpr(&SGBP, PRAB);
        ssenda();
        sspec();
        SGBP = ab;
        ssend(TEOT);
    } else if (cx->texp) {
        SGBP = ab;
        // ssenda empties SGBP before sspec runs, which would otherwise release the abort.
        ssenda();
        sspec();
    } else {
        sspec();
        SGBP = ab;
        ssend(TEOT);
    }
}
