// Received SPDUs of the data phase around control: give control and its
// acknowledgement, capability data and its answer, and the exception
// reports of the user (ED) and of the provider (ER).
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

// None of the tokens that the sender of a CD or GTC must hold is held here.
bool noneheld(const sesctx* cx) {
    if (cx->tokens & 0x10) return false;
    if ((cx->fulow & FUMINOR) && (cx->tokens & 0x04)) return false;
    return (cx->fulow & FUDUPLEX) || !(cx->tokens & 0x01);
}

// Why a received CD or GTC cannot be taken: in data transfer outside an
// activity, with its functional unit (unit) and none of those tokens here.
sperr takes(const sesctx* cx, bool unit) {
    return cx->hdr.dumsta != SSDATA || cx->activity ? SPWSTATE
           : !unit                                  ? SPWFUNIT
           : !noneheld(cx)                          ? SPWTOKEN
                                                    : SPWNONE;
}

const uint8_t* capaof(const sdrec* r) {
    return r->capa[0] ? r->capa : nullptr;
}

} // namespace

void sesin_gtc() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    sperr why = takes(cx, cx->fulow & FUACT);
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    cx->tokens |= cx->tkmask;
    cx->gtcrecv = 1;
    bcb* ud = r->buf1;
    r->buf1 = nullptr;
    sdroprec();
    if (cx->upper)
        xferb(cx->upper, ud, nullptr, 0, SGTCID);
    else
        osirelb(&ud);
}

void sesin_gta() {
    sesctx* cx = cur();
    if (cx->hdr.dumsta != SSGTCSENT) {
        sproto(SPWSTATE);
        return;
    }
    cx->hdr.dumsta = SSDATA;
    sdrop(cx);
}

void sesin_cd() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    sperr why = takes(cx, cx->fuhigh & FUCAPA);
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    cx->hdr.dumsta = SSCDRECV;
    osirelb(&r->buf1);
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    if (cx->upper)
        xscdt(cx->upper, 0, 0, r->mem_cap, capaof(r), nullptr, ud, SCDTID);
    else
        osirelb(&ud);
}

void sesin_cda() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    if (cx->hdr.dumsta != SSCDSENT) {
        sproto(SPWSTATE);
        return;
    }
    cx->hdr.dumsta = SSDATA;
    bcb* pt = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    if (cx->upper)
        xscdt(cx->upper, r->token_item, r->prot_opts, r->mem_cap, capaof(r), pt, ud, SCDTCF);
    else {
        osirelb(&pt);
        osirelb(&ud);
    }
}

// ER and ED: the record's event says which.
void sesin_er() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    int32_t st = cx->hdr.dumsta;
    if (st == SSRSSENT || st == SSADSENT) {
        sdrop(cx);
        return;
    }
    if (!(st == SSFNSENT || st == SSMAPSENT || st == SSDATA || st == SSEDSENT || st == SSCDSENT)) {
        sproto(SPWSTATE);
        return;
    }
    // An MAA is announced: the report was overtaken.
    if (cx->prring[0] && cx->prring[2 + cx->prring[1] % 6] == PRMAA) {
        sdrop(cx);
        return;
    }
    bool ed = r->ind_event == SUERID;
    if (!(cx->fuhigh & FUEXCEPT) || (ed && (cx->fulow & FUACT) && !cx->activity)) {
        sproto(!(cx->fuhigh & FUEXCEPT) ? SPWFUNIT : SPWSTATE);
        return;
    }
    if (st != SSEDSENT) cx->hdr.dumsta = (cx->tokens & 0x01) ? SSERRECV : SSDATA;
    bcb* pt = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    if (cx->upper)
        xsuer(cx->upper, r->token_item, r->reason, pt, ud, uint16_t(r->ind_event));
    else {
        osirelb(&pt);
        osirelb(&ud);
    }
}
