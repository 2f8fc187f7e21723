// Minor and major synchronization between the session users: the
// requests and responses, the received MIP, MIA, MAP, AE, MAA and AEA, the
// PR announcing an MAA, and the matching of announced SPDUs. Serial numbers
// stay within 0 to 999999: a request that would pass the limit is refused
// and a received point that would is a protocol error.
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "gen/ositprm.h"

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

int32_t reqserial() {
    return prmget32(GIP->intparm + 4);
}

void refuse() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    sger(SGLOCAL, nullptr);
}

// A request of a state in which it is discarded: its buffers go, and the
// user hears it may go on as the ready rules say.
void discard(sesctx* cx) {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    srdyid(cx->rdywant);
}

bool half(const sesctx* cx) {
    return cx->fulow & FUHALF;
}

// The tokens a synchronization point needs its sender to hold.
bool holdsfor(const sesctx* cx, uint8_t main) {
    if (!(cx->tokens & main)) return false;
    if ((cx->fulow & FUMINOR) && !(cx->tokens & 0x04)) return false;
    return !half(cx) || (cx->tokens & 0x01);
}

// None of them held: the peer may send the point.
bool noneheld(const sesctx* cx, uint8_t main) {
    if (cx->tokens & main) return false;
    if ((cx->fulow & FUMINOR) && (cx->tokens & 0x04)) return false;
    return !half(cx) || !(cx->tokens & 0x01);
}

bool inactivity(const sesctx* cx) {
    return !(cx->fulow & FUACT) || cx->activity;
}

// Tokens given with the request: 0 when that aborted the connection.
bool give(sesctx* cx, uint8_t tk) {
    cx->tkscratch = tk & cx->tkmask;
    if (cx->tkscratch) spigkr(cx);
    if (!cx->aborting) return true;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    return false;
}

// Data a minor synchronization may carry behind it: extended concatenation
// agreed (the token-setting field holds the agreement once connected), some
// octets, no SSDU being sent, and with half-duplex the data token.
bool concatok(const sesctx* cx, const bcb* cdata) {
    return cx->tkset && !cx->openssdu && schlen(cdata) > 0 &&
           (!(cx->fulow & FUHALF) || (cx->tokens & 0x01));
}

// Counts the concatenated data as an SSDU sent; the flag of its TSDU: ended
// when the data ends its SSDU, otherwise the TSDU stays open for the
// S-DATA-Req segments that follow.
uint8_t concatsent(sesctx* cx, const bcb* cdata) {
    if (!cdata) return TEOT;
    scount32(SCOSENT, uint32_t(schlen(cdata)));
    scount32(SCUSENT, 1);
    bool last = cdata->bufpri1 != 0;
    cx->openssdu = last ? 0 : 1;
    return last ? TEOT : 0;
}

// Data received behind a MIP or MIA: its end-of-unit word says whether the
// TSDU ended; if not, its later pieces come up as S-DATA-Ind.
bcb* concatin(sesctx* cx, bcb** data) {
    bcb* d = *data;
    *data = nullptr;
    if (!d) return nullptr;
    bool eot = GIP && GIP->intlength ? GIP->intparm[0] != 0 : true;
    cx->rcvstate = eot ? 0 : 1;
    scount32(SCORECV, uint32_t(schlen(d)));
    scount32(SCURECV, 1);
    d->bufpri1 = eot ? TEOT : 0;
    return d;
}

void upmin(sesctx* cx, uint8_t tk, int32_t serial, bcb* b1, bcb* b2, uint16_t code) {
    if (cx->upper) {
        xsmin(cx->upper, tk, serial, b1, b2, code);
        return;
    }
    osirelb(&b1);
    osirelb(&b2);
}

// A received point behind a GT: the tokens it gives, then the indication or
// confirmation with the data concatenated behind it; bits are or-ed into
// the tokens octet.
void uppoint(sesctx* cx, sdrec* r, uint8_t bits, int32_t serial, uint16_t code) {
    uint8_t tk = r->token_item;
    if (tk) spigt(cx);
    if (cx->aborting) {
        sdroprec();
        return;
    }
    bcb* cdata = concatin(cx, &r->buf1);
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    upmin(cx, uint8_t(bits | tk), serial, cdata, ud, code);
}

} // namespace

// ---------------------------------------------------------------------------
// S-MIN-Req, S-MIN-Rsp

void sesrq_minor_sync(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    if (st == SSRSRECV || st == SSADRECV) {
        discard(cx);
        return;
    }
    uint8_t tk = GIP->intparm[0];
    uint8_t synctype = cx->optbit ? tk & 0x80 : 0;
    int32_t s = reqserial();
    // Data concatenated behind the point only where the connection agreed
    // extended concatenation, and not while an SSDU is being sent.
    bool ok = (st == SSDATA || st == SSERRECV) && (cx->fulow & FUMINOR) && holdsfor(cx, 0x04) &&
              inactivity(cx) && s == cx->vm && s < SERMAX &&
              (!GIP->intbf1p || concatok(cx, GIP->intbf1p));
    if (!ok) {
        refuse();
        return;
    }
    if (cx->syncconf) {
        cx->va = cx->vm;
        cx->syncconf = 0;
    }
    cx->vm += 1;
    bcb* cdata = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!give(cx, tk & 0x7f)) {
        osirelb(&cdata);
        return;
    }
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    uint8_t eot = concatsent(cx, cdata);
    osirelb(&SGBP);
    sblmip(&SGBP, ud, uint8_t(cx->tkscratch | synctype), s, cdata);
    ssend(eot);
}

void sesrq_minor_sync_rsp(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    int32_t s = reqserial();
    if (st == SSRSRECV || st == SSADRECV) {
        discard(cx);
        return;
    }
    uint8_t tk = GIP->intparm[0];
    // The explicit form carries data concatenated behind the MIA.
    bool explicitform = tk & 0x80;
    bool ok = (st == SSFNRECV || st == SSMAPRECV || st == SSDATA || st == SSERRECV) &&
              s >= cx->va && s < cx->vm && (cx->fulow & FUMINOR) && cx->syncconf &&
              inactivity(cx) && !(st == SSMAPRECV && s == cx->vm - 1) &&
              (!explicitform || concatok(cx, GIP->intbf1p));
    if (!ok) {
        refuse();
        return;
    }
    cx->va = s + 1;
    if (explicitform) {
        cx->tkscratch = tk & 0x7f & cx->tkmask;
        bcb* cdata = GIP->intbf1p;
        GIP->intbf1p = nullptr;
        if (cx->tkscratch) spigkr(cx);
        if (cx->aborting) {
            osirelb(&cdata);
            osirelb(&GIP->intbf2p);
            return;
        }
        bcb* ud = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        uint8_t eot = concatsent(cx, cdata);
        osirelb(&SGBP);
        sblmic(&SGBP, cdata, ud, cx->tkscratch, s);
        ssend(eot);
        return;
    }
    cx->tkscratch = tk & cx->tkmask;
    bcb* pt = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!cx->tkscratch) osirelb(&pt);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    sblmia(&SGBP, pt, ud, cx->tkscratch, s);
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// S-ACT-END/MAJ-Req and -Rsp

void sesrq_act_end(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    uint8_t tk = GIP->intparm[0];
    int32_t s = reqserial();
    bool major = tk & 0x80;
    bool ok = (st == SSDATA || st == SSERRECV) && s == cx->vm && s < SERMAX &&
              (major ? (cx->fulow & FUMAJOR) : ((cx->fulow & FUACT) && cx->activity)) &&
              holdsfor(cx, 0x10);
    if (!ok) {
        refuse();
        return;
    }
    if (cx->syncconf) {
        cx->va = cx->vm;
        cx->syncconf = 0;
    }
    cx->vm += 1;
    if (st == SSDATA) cx->hdr.dumsta = SSMAPSENT;
    osirelb(&GIP->intbf1p);
    if (!give(cx, tk & 0x7f)) return;
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    if (cx->fulow & FUMAJOR)
        sblmap(&SGBP, ud, cx->tkscratch, s);
    else
        sbldae(&SGBP, ud, cx->tkscratch, s);
    ssend(TEOT);
}

void sesrq_act_end_rsp(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    if (st == SSRSRECV || st == SSADRECV) {
        discard(cx);
        return;
    }
    int32_t s = reqserial();
    if (!((st == SSMAPRECV || st == SSERRECV) && s >= 0 && cx->vm == s + 1)) {
        refuse();
        return;
    }
    cx->va = cx->vr = cx->vm;
    if (st == SSMAPRECV) {
        cx->hdr.dumsta = SSDATA;
        cx->activity = 0;
    }
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    bcb* pt = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!cx->tkscratch) osirelb(&pt);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    ssendp(PRMAA);
    osirelb(&SGBP);
    sblaea(&SGBP, pt, ud, cx->tkscratch, s);
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// Announced SPDUs

int smatch(int ptype) {
    sesctx* cx = cur();
    if (!cx->texp) return 1;
    if (ptype) {
        if (!cx->prring[0] || cx->prring[2 + cx->prring[1] % 6] != ptype) {
            sproto(SPWANNOUNCE);
            return 0;
        }
        cx->prring[1] = uint8_t((cx->prring[1] + 1) % 6);
        --cx->prring[0];
    }
    return 1;
}

void sesin_pr_maa() {
    sesctx* cx = cur();
    // A PR belongs to the expedited flow.
    if (!GIP || GIP->intevnt != TEXPID) {
        sproto(SPWFLOW);
        return;
    }
    sdroprec();
    if (cx->lower) sbare(cx->lower, TERDYRQ);
    cx->eowed = 0;
    // Activity management never comes together with major synchronization
    // here: the announcement has nothing to prepare.
    if (cx->fulow & FUACT) return;
    int32_t st = cx->hdr.dumsta;
    bool empty = !cx->prring[0] || cx->prring[2 + cx->prring[1] % 6] == 0;
    sperr why = !(cx->fulow & FUMAJOR)              ? SPWFUNIT
                : !empty                            ? SPWANNOUNCE
                : st != SSMAPSENT && st != SSRSSENT ? SPWSTATE
                                                    : SPWNONE;
    if (why != SPWNONE) {
        sperror(why);
        return;
    }
    cx->prring[2 + (cx->prring[1] + cx->prring[0]) % 6] = PRMAA;
    ++cx->prring[0];
}

// ---------------------------------------------------------------------------
// Received MIP, MIA, MAP, AE, MAA, AEA

void sesin_mip() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    uint8_t sync = cx->optbit ? r->aux & 0x80 : 0;
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    bool fits = (cx->fulow & FUMINOR) && noneheld(cx, 0x04) && inactivity(cx);
    if ((st == SSRSSENT || st == SSADSENT) && fits) {
        sdrop(cx);
        return;
    }
    if (st == SSCLOSING) {
        sdrop(cx);
        return;
    }
    sperr why = !(st == SSDATA || st == SSEDSENT || st == SSERRECV) || !inactivity(cx) ? SPWSTATE
                : !(cx->fulow & FUMINOR)                                               ? SPWFUNIT
                : !noneheld(cx, 0x04)                                                  ? SPWTOKEN
                : r->serial != cx->vm || r->serial >= SERMAX                           ? SPWSERIAL
                : r->buf1 && !cx->tkset                                                ? SPWDECODE
                                                                                       : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    if (!cx->syncconf) cx->va = cx->vm;
    cx->syncconf = 1;
    cx->vm += 1;
    uppoint(cx, r, sync, r->serial, SMINID);
}

void sesin_mia() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    if (srsahead(cx)) {
        sdrop(cx);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    if (st == SSRSSENT || st == SSADSENT) {
        sdrop(cx);
        return;
    }
    int32_t s = r->serial;
    bool instate =
        (st == SSFNSENT || st == SSMAPSENT || st == SSDATA || st == SSEDSENT || st == SSERRECV) &&
        !(st == SSMAPSENT && cx->vm == s + 1) && !cx->syncconf && inactivity(cx);
    // Behind a GT the MIA may carry data, where extended concatenation was
    // agreed and, with half-duplex, the data token is the peer's.
    bool behindgt = r->token_item & 0x80;
    bool half = !(cx->fulow & FUDUPLEX);
    sperr why = !instate                                                               ? SPWSTATE
                : !(cx->fulow & FUMINOR)                                               ? SPWFUNIT
                : s < 0 || s >= cx->vm || s < cx->va                                   ? SPWSERIAL
                : behindgt && (!cx->tkset || (half && (cx->tokens & 0x01) && r->buf1)) ? SPWDECODE
                                                                                       : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    cx->va = s + 1;
    if (behindgt) {
        r->token_item &= 0x7f;
        uppoint(cx, r, 0x80, s, SMINCF);
        return;
    }
    bcb* pt = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    upmin(cx, r->token_item, s, pt, ud, SMINCF);
}

void sesin_map() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    int32_t st = cx->hdr.dumsta;
    bool major = cx->fulow & FUMAJOR;
    if (srsahead(cx) || (major && st == SSRSSENT)) {
        sdrop(cx);
        return;
    }
    sperr why = !(st == SSDATA || st == SSEDSENT || st == SSERRECV) ? SPWSTATE
                : !major && !(cx->fulow & FUACT)                    ? SPWFUNIT
                : !major && !cx->activity                           ? SPWSTATE
                : !noneheld(cx, 0x10)                               ? SPWTOKEN
                : r->serial != cx->vm || r->serial >= SERMAX        ? SPWSERIAL
                                                                    : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    if (!cx->syncconf) cx->va = cx->vm;
    cx->vm += 1;
    if (st == SSDATA) cx->hdr.dumsta = SSMAPRECV;
    uint8_t tk = r->token_item;
    if (tk) spigt(cx);
    osirelb(&r->buf1);
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    if (cx->aborting) {
        osirelb(&ud);
        return;
    }
    upmin(cx, uint8_t(tk | (major ? 0x80 : 0)), r->serial, nullptr, ud, SMAJID);
}

void sesin_maa() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    int32_t st = cx->hdr.dumsta;
    bool major = cx->fulow & FUMAJOR;
    if (st == SSRSSENT || st == SSADSENT || st == SSCLOSING) {
        if (major && !smatch(PRMAA)) return;
        sdrop(cx);
        return;
    }
    if (st != SSMAPSENT && st != SSERRECV) {
        sproto(SPWSTATE);
        return;
    }
    if (r->serial < 0 || cx->vm != r->serial + 1) {
        sproto(SPWSERIAL);
        return;
    }
    cx->va = cx->vr = cx->vm;
    if (st == SSMAPSENT) {
        cx->hdr.dumsta = SSDATA;
        cx->activity = 0;
    }
    if (major && !smatch(PRMAA)) return;
    bcb* pt = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    upmin(cx, uint8_t(r->token_item | (major ? 0x80 : 0)), r->serial, pt, ud, SMAJCF);
}
