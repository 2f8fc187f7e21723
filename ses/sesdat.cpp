// The session user's data-phase requests that move data and tokens: normal
// data in segments of one TSDU, expedited data, giving and asking for
// tokens, the two receive flow-control requests, and the token rules that
// requests and received SPDUs share.
#include "gen/osiprm.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

namespace {

// Tokens whose ownership a give is checked against: the release token is
// given without a test.
constexpr uint8_t TKCHECKED = 0x01 | 0x04 | 0x10;

bool datastate(int32_t st) {
    switch (st) {
    case SSFNRECV:
    case SSMAPRECV:
    case SSRSRECV:
    case SSADRECV:
    case SSDATA:
    case SSGTCSENT:
    case SSERRECV:
    case SSCDRECV:
        return true;
    default:
        return false;
    }
}

void refuse() {
    if (GIP) {
        osirelb(&GIP->intbf1p);
        osirelb(&GIP->intbf2p);
    }
    sger(SGLOCAL, nullptr);
}

bool duplex(const sesctx* cx) {
    return cx->fulow & FUDUPLEX;
}

} // namespace

// ---------------------------------------------------------------------------
// Token rules

void spigkr(sesctx* cx) {
    int32_t st = cx->hdr.dumsta;
    bool ok = st == SSMAPSENT || st == SSMAPRECV || st == SSRSRECV || st == SSADRECV ||
              st == SSDATA || st == SSERRECV;
    if (ok && (cx->tkscratch & TKCHECKED & ~cx->tokens)) ok = false;
    if (!ok) {
        sger(SGLOCAL, nullptr);
        return;
    }
    cx->tokens ^= cx->tkscratch;
    if (!(cx->tokens & 0x01) && st == SSERRECV) cx->hdr.dumsta = SSDATA;
}

void spipkr(sesctx* cx) {
    switch (cx->hdr.dumsta) {
    case SSFNRECV:
    case SSMAPRECV:
    case SSRSRECV:
    case SSADRECV:
    case SSDATA:
    case SSGTCSENT:
    case SSEDSENT:
    case SSERRECV:
    case SSCDRECV:
        return;
    default:
        if (GIP) osirelb(&GIP->intbf1p);
        sger(SGLOCAL, nullptr);
    }
}

void spigt(sesctx* cx) {
    sdrec* r = sdr();
    switch (cx->hdr.dumsta) {
    case SSMAPSENT:
    case SSMAPRECV:
    case SSDATA:
    case SSEDSENT:
    case SSERRECV: {
        if (r->token_item & TKCHECKED & cx->tokens) {
            sperror(SPWTOKEN);
            return;
        }
        cx->tokens |= r->token_item;
        int32_t st = cx->hdr.dumsta;
        if ((st == SSEDSENT || st == SSERRECV) && (cx->tokens & 0x01)) cx->hdr.dumsta = SSDATA;
        return;
    }
    case SSRSSENT:
    case SSADSENT:
    case SSCLOSING:
        r->token_item = 0;
        return;
    default:
        sperror(SPWSTATE);
    }
}

int spipt(sesctx* cx) {
    sdrec* r = sdr();
    switch (cx->hdr.dumsta) {
    case SSFNSENT:
    case SSMAPSENT:
    case SSDATA:
    case SSGTCSENT:
    case SSCDSENT:
        return 1;
    case SSRSSENT:
    case SSADSENT:
    case SSCLOSING:
    case SSEDSENT:
    case SSERRECV:
        r->token_item = 0;
        osirelb(&r->buf1);
        return 1;
    default:
        osirelb(&r->buf1);
        sperror(SPWSTATE);
        return 0;
    }
}

int svertkp2(uint8_t resp, uint8_t prop) {
    for (int k = 0; k < 8; k += 2) {
        int r = (resp >> k) & 3, p = (prop >> k) & 3;
        // No side may leave a pair open in its answer.
        if (r & 2) return 0;
        // A pair the proposer fixed stays as proposed.
        if (!(p & 2) && r != p) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// S-DATA-Req, S-TYPED-DATA-Req

namespace {

// One segment of a normal or typed SSDU: the first gets the SPDU header,
// every one goes as a T-DATA-Req of the same TSDU, the last ends it.
void segment(sesctx* cx, bool typed) {
    bcb* ud = GIP->intbf2p;
    uint8_t other = typed ? 1 : 2;
    if (cx->openssdu == other || cx->sqcount >= cx->window || !ud || cx->relcoll ||
        !datastate(cx->hdr.dumsta) || (typed && !(cx->fuhigh & FUTYPED))) {
        refuse();
        return;
    }
    GIP->intbf2p = nullptr;
    osirelb(&GIP->intbf1p);
    uint32_t n = uint32_t(schlen(ud));
    scount32(SCOSENT, n);
    // The mark is read before a header may go in front of the segment.
    bool last = ud->bufpri1 != 0;
    bool first = cx->openssdu == 0;
    if (first && typed) {
        scount32(SCUSENT, 1);
        sbltdt(&ud);
    } else if (first) {
        if (!duplex(cx) && !(cx->tokens & 0x01)) {
            osirelb(&ud);
            sger(SGLOCAL, nullptr);
            return;
        }
        scount32(SCUSENT, 1);
        cx->tkscratch = GIP->intparm[0] & cx->tkmask;
        if (cx->tkscratch) {
            spigkr(cx);
            if (cx->aborting) {
                osirelb(&ud);
                return;
            }
        }
        sbldta(&ud, cx->tkscratch);
    }
    osirelb(&SGBP);
    SGBP = ud;
    cx->openssdu = last ? 0 : uint8_t(3 - other);
    ssend(last ? TEOT : 0);
}

} // namespace

void sesrq_data(sesctx* cx) {
    segment(cx, false);
}

void sesrq_typed_data(sesctx* cx) {
    segment(cx, true);
}

// ---------------------------------------------------------------------------
// S-EXP-Req

void sesrq_expedited(sesctx* cx) {
    bcb* ud = GIP->intbf2p ? GIP->intbf2p : GIP->intbf1p;
    int32_t n = schlen(ud);
    if (cx->ebusy || n < 1 || n > 14 || !(cx->fulow & FUEXPED) || cx->relcoll ||
        !datastate(cx->hdr.dumsta) || !cx->lower) {
        refuse();
        return;
    }
    if (ud == GIP->intbf2p)
        GIP->intbf2p = nullptr;
    else
        GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    sbldex(&ud);
    xferb(cx->lower, ud, nullptr, 0, TEXPRQ);
    cx->ebusy = 1;
}

// ---------------------------------------------------------------------------
// S-GTK-Req, S-PTK-Req

void sesrq_give_tokens(sesctx* cx) {
    if (sesrq_check(cx)) return;
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    if (cx->versions != 2) osirelb(&ud);
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    if (cx->hdr.dumsta == SSTCON || !cx->tkscratch) {
        osirelb(&ud);
        sger(SGLOCAL, nullptr);
        return;
    }
    spigkr(cx);
    if (cx->aborting) {
        osirelb(&ud);
        return;
    }
    osirelb(&SGBP);
    sbl2gt(&SGBP, ud, cx->tkscratch);
    ssend(TEOT);
}

void sesrq_please_tokens(sesctx* cx) {
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    if (!cx->tkscratch || cx->hdr.dumsta == SSTCON || cx->openssdu || cx->sqcount >= cx->window) {
        refuse();
        return;
    }
    osirelb(&GIP->intbf2p);
    spipkr(cx);
    if (cx->aborting) return;
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&SGBP);
    sbldpt(&SGBP, ud, cx->tkscratch);
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// S-RDY-Req, S-EXP-RDY-Req

void sesrq_ready(sesctx* cx) {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    if (cx->nowed) {
        stready(cx);
        return;
    }
    if (cx->rcvstate & 0x04) return;
    sger(SGLOCAL, nullptr);
}

void sesrq_exp_ready(sesctx* cx) {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    if (!cx->relcoll && cx->eowed && cx->lower) {
        sbare(cx->lower, TERDYRQ);
        cx->eowed = 0;
        return;
    }
    sger(SGLOCAL, nullptr);
}
