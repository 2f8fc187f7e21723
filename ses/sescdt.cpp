// The session user's requests of the data phase around control: give
// control and its acknowledgement, capability data and its answer, and
// the exception report.
#include "gen/osiprm.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

namespace {

// The first chain goes as the PT's user data only when tokens are asked for.
bcb* ptdata(sesctx* cx) {
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    bcb* pt = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!cx->tkscratch) osirelb(&pt);
    return pt;
}

} // namespace

// ---------------------------------------------------------------------------
// S-GTC-Req, S-GTC-Rsp

void sesrq_give_control(sesctx* cx) {
    if (sesrq_check(cx)) return;
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    if (cx->versions != 2) osirelb(&ud);
    bool ok = cx->hdr.dumsta == SSDATA && (cx->fulow & FUACT) && !cx->activity &&
              (cx->tokens & 0x10) && (!(cx->fulow & FUMINOR) || (cx->tokens & 0x04)) &&
              ((cx->fulow & FUDUPLEX) || (cx->tokens & 0x01));
    if (!ok) {
        osirelb(&ud);
        sger(SGLOCAL, nullptr);
        return;
    }
    cx->tokens = 0;
    cx->hdr.dumsta = SSGTCSENT;
    osirelb(&SGBP);
    sbl2gc(&SGBP, ud);
    ssend(TEOT);
}

void sesrq_give_control_rsp(sesctx* cx) {
    if (cx->hdr.dumsta != SSDATA || !cx->gtcrecv || cx->openssdu) {
        srefuse();
        return;
    }
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    cx->gtcrecv = 0;
    osirelb(&SGBP);
    sblgta(&SGBP);
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// S-CAP-DT-Req, S-CAP-DT-Rsp

void sesrq_capdata(sesctx* cx) {
    if (sesrq_check(cx)) return;
    bool ok = cx->hdr.dumsta == SSDATA && !cx->activity && (cx->fuhigh & FUCAPA) && sholdsall(cx);
    if (!ok) {
        srefuse();
        return;
    }
    const uint8_t* p = GIP->intparm;
    uint8_t c[1 + PRMCAPA];
    osirelb(&GIP->intbf1p);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    sbldcd(&SGBP, ud, p + 2, scounted(p + 4, PRMCAPA, c));
    cx->hdr.dumsta = SSCDSENT;
    ssend(TEOT);
}

void sesrq_capdata_rsp(sesctx* cx) {
    if (sesrq_check(cx)) return;
    if (cx->hdr.dumsta != SSCDRECV) {
        srefuse();
        return;
    }
    const uint8_t* p = GIP->intparm;
    uint8_t c[1 + PRMCAPA];
    bcb* pt = ptdata(cx);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    sblcda(&SGBP, pt, ud, cx->tkscratch, p[1], p + 2, scounted(p + 4, PRMCAPA, c));
    cx->hdr.dumsta = SSDATA;
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// S-UERR-Req

void sesrq_uexception(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    if (st == SSRSRECV || st == SSADRECV || st == SSERRECV) {
        // The peer's resynchronization, discard or exception comes first.
        osirelb(&GIP->intbf1p);
        osirelb(&GIP->intbf2p);
        srdyid(cx->rdywant);
        return;
    }
    bool ok = (st == SSFNRECV || st == SSMAPRECV || st == SSDATA) && (cx->fuhigh & FUEXCEPT) &&
              (!(cx->fulow & FUACT) || cx->activity);
    if (!ok) {
        srefuse();
        return;
    }
    cx->hdr.dumsta = (cx->tokens & 0x01) ? SSDATA : SSEDSENT;
    bcb* pt = ptdata(cx);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    sblded(&SGBP, pt, ud, cx->tkscratch, GIP->intparm[1]);
    ssend(TEOT);
}
