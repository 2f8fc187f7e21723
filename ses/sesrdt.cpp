// Received SPDUs of the data phase that move data and tokens: normal and
// typed data (also every later piece of their TSDU), give and please
// tokens, and expedited data.
#include "gen/osiprm.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "gen/ositprm.h"

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

bool rcvdata(int32_t st) {
    return st == SSFNSENT || st == SSMAPSENT || st == SSDATA || st == SSGTCSENT || st == SSCDSENT;
}

void upward(sesctx* cx, bcb* b1, bcb* b2, uint8_t octet, uint16_t code) {
    if (cx->upper) {
        xferb(cx->upper, b1, b2, octet, code);
        return;
    }
    osirelb(&b1);
    osirelb(&b2);
}

} // namespace

// An RS was announced on the expedited flow: the peer has purged its normal
// flow, so what still arrives there is stale.
bool srsahead(const sesctx* cx) {
    return cx->prring[0] && cx->prring[2 + cx->prring[1] % 6] == PRRS;
}

void sdroprec() {
    sdrec* r = sdr();
    osirelb(&r->buf1);
    osirelb(&r->buf2);
}

void sdrop(sesctx* cx) {
    sdroprec();
    stready(cx);
}

void sproto(sperr why) {
    sdroprec();
    sperror(why);
}

void sesin_dt() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    bool eot = GIP && GIP->intlength ? GIP->intparm[0] != 0 : true;
    bool fresh = cx->rcvstate == 0;
    cx->rcvstate = eot ? 0 : 1;
    scount32(SCORECV, uint32_t(schlen(r->buf2)));
    if (fresh) scount32(SCURECV, 1);
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    bool half = !(cx->fulow & FUDUPLEX);
    if (rcvdata(st)) {
        if (half && (cx->tokens & 0x01) && fresh) {
            sproto(SPWTOKEN);
            return;
        }
        if (r->buf2) r->buf2->bufpri1 = cx->rcvstate == 0 ? TEOT : 0;
        if (r->token_item) spigt(cx);
        if (cx->aborting) {
            sdroprec();
            return;
        }
        osirelb(&r->buf1);
        bcb* d = r->buf2;
        r->buf2 = nullptr;
        upward(cx, nullptr, d, r->token_item, SDATID);
        return;
    }
    if (st == SSRSSENT || st == SSADSENT || st == SSCLOSING) {
        if (eot && half && (cx->tokens & 0x01)) {
            sproto(SPWTOKEN);
            return;
        }
        sdrop(cx);
        return;
    }
    if (st == SSEDSENT || st == SSERRECV) {
        sdroprec();
        uint8_t tk = r->token_item;
        if (tk) spigt(cx);
        if (cx->aborting) return;
        if (tk)
            upward(cx, nullptr, nullptr, tk, SGTKID);
        else
            stready(cx);
        return;
    }
    sproto(SPWSTATE);
}

// Typed data, also every later piece of its TSDU; tokens play no part.
void sesin_td() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    bool eot = GIP && GIP->intlength ? GIP->intparm[0] != 0 : true;
    if (cx->rcvstate == 0) scount32(SCURECV, 1);
    cx->rcvstate = eot ? 0 : 2;
    scount32(SCORECV, uint32_t(schlen(r->buf2)));
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    if (rcvdata(st) && (cx->fuhigh & FUTYPED)) {
        if (r->buf2) r->buf2->bufpri1 = cx->rcvstate == 0 ? TEOT : 0;
        osirelb(&r->buf1);
        bcb* d = r->buf2;
        r->buf2 = nullptr;
        upward(cx, nullptr, d, 0, STYPID);
        return;
    }
    if (st == SSRSSENT || st == SSADSENT || st == SSCLOSING || st == SSEDSENT) {
        sdrop(cx);
        return;
    }
    sproto(rcvdata(st) ? SPWFUNIT : SPWSTATE);
}

void sesin_gt() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    if (cx->hdr.dumsta == SSIDLE) {
        sproto(SPWSTATE);
        return;
    }
    spigt(cx);
    osirelb(&r->buf2);
    bcb* ud = r->buf1;
    r->buf1 = nullptr;
    if (cx->aborting) {
        osirelb(&ud);
        return;
    }
    if (r->token_item) {
        upward(cx, ud, nullptr, r->token_item, SGTKID);
        return;
    }
    osirelb(&ud);
    stready(cx);
}

void sesin_pt() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    if (cx->hdr.dumsta == SSIDLE) {
        sproto(SPWSTATE);
        return;
    }
    osirelb(&r->buf2);
    if (!spipt(cx) || cx->aborting) {
        osirelb(&r->buf1);
        return;
    }
    bcb* ud = r->buf1;
    r->buf1 = nullptr;
    if (r->token_item) {
        upward(cx, ud, nullptr, r->token_item, SPTKID);
        return;
    }
    osirelb(&ud);
    stready(cx);
}

// Expedited data. The slot is reached from the expedited flow, and from the
// AC's handler with the data held until the AC (marked 0 for the user); an
// EX that came on the normal flow is a protocol error.
void sesin_ex() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    uint8_t later = GIP && GIP->intevnt == TEXPID ? 1 : 0;
    if (!later && !(r->raw_head[0] && r->raw_head[1] == SIAC)) {
        sproto(SPWFLOW);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    if (rcvdata(st) && (cx->fulow & FUEXPED) && r->buf2) {
        osirelb(&r->buf1);
        bcb* d = r->buf2;
        r->buf2 = nullptr;
        upward(cx, nullptr, d, later, SEXPID);
        return;
    }
    if (st == SSRSSENT || st == SSADSENT || st == SSCLOSING || st == SSEDSENT) {
        sdroprec();
        if (cx->lower) sbare(cx->lower, TERDYRQ);
        cx->eowed = 0;
        return;
    }
    sproto(!rcvdata(st) ? SPWSTATE : !(cx->fulow & FUEXPED) ? SPWFUNIT : SPWDECODE);
}
