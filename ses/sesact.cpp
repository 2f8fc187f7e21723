// Activities between the session users: start, resume, interrupt and
// discard with their acknowledgements, the received AS, AR, AI, AD, AIA and
// ADA, and the PRs announcing an RS or an RA on the expedited flow.
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "gen/ositprm.h"

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

bool half(const sesctx* cx) {
    return cx->fulow & FUHALF;
}

bool holdsnone(const sesctx* cx) {
    if (cx->tokens & 0x10) return false;
    if ((cx->fulow & FUMINOR) && (cx->tokens & 0x04)) return false;
    return !half(cx) || !(cx->tokens & 0x01);
}

void expready(sesctx* cx) {
    if (cx->lower) sbare(cx->lower, TERDYRQ);
    cx->eowed = 0;
}

void append(sesctx* cx, uint8_t type) {
    cx->prring[2 + (cx->prring[1] + cx->prring[0]) % 6] = type;
    ++cx->prring[0];
}

} // namespace

void srefuse() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    sger(SGLOCAL, nullptr);
}

bool sholdsall(const sesctx* cx) {
    if (!(cx->tokens & 0x10)) return false;
    if ((cx->fulow & FUMINOR) && !(cx->tokens & 0x04)) return false;
    return !half(cx) || (cx->tokens & 0x01);
}

const uint8_t* scounted(const uint8_t* p, int max, uint8_t* out) {
    int n = p[0] > max ? max : p[0];
    out[0] = uint8_t(n);
    for (int k = 0; k < n; ++k)
        out[1 + k] = p[1 + k];
    return n ? out : nullptr;
}

// ---------------------------------------------------------------------------
// S-ACT-START-Req, S-ACT-RESUME-Req (and the resynchronization that shares
// their slot)

void sesrq_act_start(sesctx* cx) {
    if (sesrq_check(cx)) return;
    const uint8_t* p = GIP->intparm;
    if (p[1] & 0x80) {
        sresync(cx);
        return;
    }
    // The slot says which: the request may also ask for S-RDY-Ind.
    bool resume = (GIP->intevnt & EVSLOT) != (SASTRQ & EVSLOT);
    int32_t s = prmget32(p + 28);
    // The resumed activity goes on after the given point: V(M) must stay
    // within the serial numbers.
    bool ok = !cx->activity && cx->hdr.dumsta == SSDATA && (cx->fulow & FUACT) && sholdsall(cx);
    if (resume)
        ok = ok && s >= 0 && s < SERMAX && GIP->intbf1p &&
             chkcid(GIP->intbf1p, schlen(GIP->intbf1p), CIDRESUME);
    if (!ok) {
        srefuse();
        return;
    }
    cx->activity = 1;
    cx->tkscratch = p[0] & cx->tkmask;
    if (cx->tkscratch) {
        spigkr(cx);
        if (cx->aborting) {
            osirelb(&GIP->intbf1p);
            osirelb(&GIP->intbf2p);
            return;
        }
    }
    uint8_t actid[1 + PRMACTID], capa[1 + PRMCAPA];
    const uint8_t* a = scounted(p + 3, PRMACTID, actid);
    const uint8_t* c = scounted(p + 10, PRMCAPA, capa);
    bcb* link = GIP->intbf1p;
    bcb* ud = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    if (resume) {
        cx->vm = s + 1;
        sbldar(&SGBP, link, ud, cx->tkscratch, p[1], p[2], a, c, s);
    } else {
        osirelb(&link);
        cx->vm = 1;
        sbldas(&SGBP, ud, cx->tkscratch, p[1], p[2], a, c);
    }
    cx->va = cx->vm;
    cx->vr = 1;
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// S-ACT-INT-Req, S-ACT-DISC-Req and their responses

void sesrq_act_int(sesctx* cx) {
    if (sesrq_check(cx)) return;
    bool disc = (GIP->intevnt & EVSLOT) == 21;
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    if (cx->versions != 2) osirelb(&ud);
    int32_t st = cx->hdr.dumsta;
    if (!((st == SSMAPSENT || st == SSDATA || st == SSERRECV) && (cx->fulow & FUACT) &&
          (cx->tokens & 0x10))) {
        osirelb(&ud);
        sger(SGLOCAL, nullptr);
        return;
    }
    ssendp(PRRS);
    osirelb(&SGBP);
    sbl2aa(&SGBP, nullptr, ud, 0, GIP->intparm[1], SIGT, disc ? SIAD : SIAB);
    cx->hdr.dumsta = disc ? SSADSENT : SSRSSENT;
    ssend(TEOT);
}

void sesrq_act_ack(sesctx* cx) {
    bool disc = (GIP->intevnt & EVSLOT) == 23;
    if (cx->hdr.dumsta != (disc ? SSADRECV : SSRSRECV)) {
        srefuse();
        return;
    }
    osirelb(&GIP->intbf2p);
    cx->activity = 0;
    cx->tokens = 0;
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    bcb* first = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb *pt = nullptr, *ud = nullptr;
    if (cx->versions == 2)
        ud = first;
    else if (cx->tkscratch)
        pt = first;
    else
        osirelb(&first);
    ssendp(PRRA);
    osirelb(&SGBP);
    sbl2aa(&SGBP, pt, ud, cx->tkscratch, 0xff, SIPT, disc ? SIADA : SIAA);
    cx->hdr.dumsta = SSDATA;
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// Received AS, AR, AI, AD, AIA, ADA

void sesin_as() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    bool resume = r->ind_event != SASTID;
    sperr why = cx->hdr.dumsta != SSDATA || cx->activity            ? SPWSTATE
                : !(cx->fulow & FUACT)                              ? SPWFUNIT
                : !holdsnone(cx)                                    ? SPWTOKEN
                : resume && !(r->serial >= 0 && r->serial < SERMAX) ? SPWSERIAL
                                                                    : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    cx->activity = 1;
    cx->vm = resume ? r->serial + 1 : 1;
    cx->vr = 1;
    cx->va = cx->vm;
    uint8_t tk = r->token_item;
    if (tk) spigt(cx);
    bcb* link = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    if (cx->aborting || !cx->upper) {
        osirelb(&link);
        osirelb(&ud);
        return;
    }
    xsacr(cx->upper, tk, r->aux, r->doc_type, r->act_id[0] ? r->act_id : nullptr,
          r->capa[0] ? r->capa : nullptr, r->serial, link, ud, uint16_t(r->ind_event));
}

void sesin_ai() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    int32_t st = cx->hdr.dumsta;
    sperr why = !(st == SSMAPRECV || st == SSDATA || st == SSEDSENT || st == SSERRECV) ? SPWSTATE
                : !(cx->fulow & FUACT)                                                 ? SPWFUNIT
                : (cx->tokens & 0x10)                                                  ? SPWTOKEN
                                                                                       : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    osirelb(&r->buf1);
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    cx->hdr.dumsta = r->ind_state;
    if (cx->upper)
        xsacd(cx->upper, 0, r->reason, ud, uint16_t(r->ind_event));
    else
        osirelb(&ud);
}

void sesin_aia() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    if (cx->hdr.dumsta != r->ind_state) {
        sproto(SPWSTATE);
        return;
    }
    bcb* first = r->buf1 ? r->buf1 : r->buf2;
    if (first == r->buf1)
        r->buf1 = nullptr;
    else
        r->buf2 = nullptr;
    sdroprec();
    cx->hdr.dumsta = SSDATA;
    cx->tokens |= cx->tkmask;
    cx->activity = 0;
    if (cx->upper)
        xsacd(cx->upper, r->token_item, 0, first, uint16_t(r->ind_event));
    else
        osirelb(&first);
}

// ---------------------------------------------------------------------------
// PRs announcing an RS or an RA

// A PR belongs to the expedited flow; on the normal flow it is a protocol
// error.
bool onexp() {
    if (GIP && GIP->intevnt == TEXPID) return true;
    sproto(SPWFLOW);
    return false;
}

void sesin_pr_rs() {
    sesctx* cx = cur();
    if (!onexp()) return;
    sdroprec();
    expready(cx);
    // Activity management never comes together with resynchronization
    // here: the announcement has nothing to prepare.
    if (cx->fulow & FUACT) return;
    if (cx->prring[0] >= 6) {
        sperror(SPWANNOUNCE);
        return;
    }
    if (!cx->prring[0]) {
        int32_t st = cx->hdr.dumsta;
        bool instate = st == SSCNSENT || st == SSFNSENT || st == SSMAPSENT || st == SSRSSENT ||
                       st == SSMAPRECV || st == SSDATA || st == SSEDSENT || st == SSERRECV;
        if (!(cx->fulow & FURESYNC) || !instate) {
            sperror(!(cx->fulow & FURESYNC) ? SPWFUNIT : SPWSTATE);
            return;
        }
        // The user lets the normal flow move on to the RS.
        if (st != SSCNSENT && cx->nowed && cx->upper) xfer(cx->upper, 0x80, SPTKID);
    }
    append(cx, PRRS);
}

void sesin_pr_ra() {
    sesctx* cx = cur();
    if (!onexp()) return;
    sdroprec();
    expready(cx);
    if (cx->fulow & FUACT) return;
    sperr why = !(cx->fulow & FURESYNC)                        ? SPWFUNIT
                : cx->prring[0] >= 6                           ? SPWANNOUNCE
                : !cx->prring[0] && cx->hdr.dumsta != SSRSSENT ? SPWSTATE
                                                               : SPWNONE;
    if (why != SPWNONE) {
        sperror(why);
        return;
    }
    append(cx, PRRA);
}
