// Resynchronization between the session users: the request (restart,
// abandon, set) and the response, the received RS and RA, and the rule that
// decides between two resynchronizations that cross.
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

namespace {

constexpr int RSRESTART = 0, RSABANDON = 1, RSSET = 2, RSANSWER = 3;

sesctx* cur() {
    return sesof(GCCP);
}

bool syncs(const sesctx* cx) {
    return cx->fulow & (FUMINOR | FUMAJOR);
}

// A token setting cut to the pairs of the tokens the connection has.
uint8_t setting(const sesctx* cx, uint8_t ts) {
    return uint8_t(ts & spairs(cx->fulow));
}

// The side that sent the RS holds the tokens whose pair is 00.
uint8_t rsowner(const sesctx* cx, uint8_t ts) {
    uint8_t own = 0;
    for (int k = 0; k < 8; k += 2)
        if (!((ts >> k) & 1)) own |= uint8_t(1 << k);
    return uint8_t(own & cx->tkmask);
}

// S-RESYNC-Rsp: the answer to the received RS, with its token setting.
void answer(sesctx* cx, int32_t s, uint8_t ts) {
    bool ok = cx->hdr.dumsta == SSRSRECV && (cx->rstype & 0x80) && svertkp2(ts, cx->tkset);
    if (ok && (cx->rstype & 0x7f) == RSSET) {
        ok = s >= 0 && s <= SERMAX;
        if (ok) cx->rsserial = s;
    }
    if (!ok || s != cx->rsserial) {
        srefuse();
        return;
    }
    cx->va = cx->vm = s;
    cx->hdr.dumsta = SSDATA;
    cx->vr = 0;
    cx->rstype = 0;
    // The answering side holds the tokens whose pair is 01.
    cx->tokens = ts;
    cx->tkscratch = GIP->intparm[0] & cx->tkmask;
    bcb* pt = GIP->intbf1p;
    bcb* ud = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    if (!cx->tkscratch) osirelb(&pt);
    ssendp(PRRA);
    osirelb(&SGBP);
    sbldra(&SGBP, pt, ud, cx->tkscratch, ts, cx->vm);
    ssend(TEOT);
}

} // namespace

// ---------------------------------------------------------------------------
// S-RESYNC-Req, S-RESYNC-Rsp

void sresync(sesctx* cx) {
    const uint8_t* p = GIP->intparm;
    int type = p[1] & 0x7f;
    int32_t s = prmget32(p + 28);
    uint8_t ts = setting(cx, p[2]);
    if (type == RSANSWER) {
        answer(cx, s, ts);
        return;
    }
    int32_t st = cx->hdr.dumsta;
    bool ok = type <= RSSET && !sresv(ts) && (cx->fulow & FURESYNC);
    if (type == RSRESTART) ok = ok && s <= cx->vm && s >= cx->vr && st != SSMAPSENT;
    if (type != RSABANDON) ok = ok && syncs(cx) && s >= 0 && s <= SERMAX;
    if (!ok) {
        srefuse();
        return;
    }
    osirelb(&GIP->intbf1p);
    // An RS of the peer's is outstanding: the request goes only when it
    // takes precedence; the tie goes to the transport's initiator.
    if (st == SSRSRECV && spmwin(type, s, cx->accepting ? 0 : 1)) {
        osirelb(&GIP->intbf2p);
        srdyid(cx->rdywant);
        return;
    }
    switch (st) {
    case SSMAPSENT:
    case SSFNRECV:
    case SSMAPRECV:
    case SSRSRECV:
    case SSDATA:
    case SSERRECV:
        break;
    default:
        srefuse();
        return;
    }
    cx->hdr.dumsta = SSRSSENT;
    cx->rstype = uint8_t(0x80 | type);
    cx->rsserial = type == RSABANDON ? cx->vm : s;
    cx->tkset = ts;
    ssendp(PRRS);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&SGBP);
    sbldrs(&SGBP, ud, ts, uint8_t(type), cx->rsserial);
    ssend(TEOT);
}

// ---------------------------------------------------------------------------
// Crossing resynchronizations: abandon before set before restart; of two
// restarts the lower serial number; then the tie flag.

int spmwin(int type, int32_t serial, int tie) {
    sesctx* cx = cur();
    int mine = cx->rstype & 0x7f;
    auto rank = [](int t) { return t == RSABANDON ? 2 : t == RSSET ? 1 : 0; };
    if (rank(mine) != rank(type)) return rank(mine) > rank(type);
    if (mine == RSRESTART && cx->rsserial != serial) return cx->rsserial < serial;
    return tie == 0;
}

// ---------------------------------------------------------------------------
// Received RS, RA

void sesin_rs() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    uint8_t ts = setting(cx, r->token_setting);
    int type = r->aux;
    int32_t st = cx->hdr.dumsta;
    bool instate = st == SSFNSENT || st == SSMAPSENT || st == SSRSSENT || st == SSMAPRECV ||
                   st == SSDATA || st == SSEDSENT || st == SSERRECV;
    if (type == RSRESTART && st == SSMAPRECV) instate = false;
    // State 5 without an RS of ours (an AI sent): nothing to weigh it against.
    if (st == SSRSSENT && !(cx->rstype & 0x80)) instate = false;
    sperr why = !(cx->fulow & FURESYNC)                                      ? SPWFUNIT
                : !instate                                                   ? SPWSTATE
                : sresv(ts)                                                  ? SPWTKSET
                : r->serial < 0 || (type == RSRESTART && r->serial < cx->vr) ? SPWSERIAL
                                                                             : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    if (st == SSRSSENT && spmwin(type, r->serial, cx->accepting)) {
        if (!smatch(PRRS)) return;
        sdrop(cx);
        return;
    }
    cx->hdr.dumsta = SSRSRECV;
    if (!smatch(PRRS)) return;
    int32_t s = r->serial;
    cx->rstype = uint8_t(0x80 | type);
    if (type == RSABANDON) {
        if (s < cx->vm) s = cx->vm;
        cx->vm = s;
    }
    cx->rsserial = s;
    cx->tkset = ts;
    osirelb(&r->buf1);
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    if (cx->upper)
        xsacr(cx->upper, 0, uint8_t(0x80 | type), ts, nullptr, nullptr, s, nullptr, ud, SRESID);
    else
        osirelb(&ud);
}

void sesin_ra() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    uint8_t ts = setting(cx, r->token_setting);
    int mine = cx->rstype & 0x7f;
    int32_t s = r->serial;
    bool serial =
        s >= 0 && (mine != RSRESTART || s == cx->rsserial) && (mine != RSABANDON || s >= cx->vm);
    sperr why = cx->hdr.dumsta != SSRSSENT || !(cx->rstype & 0x80) ? SPWSTATE
                : !(cx->fulow & FURESYNC)                          ? SPWFUNIT
                : !serial                                          ? SPWSERIAL
                : !svertkp2(ts, cx->tkset)                         ? SPWTKSET
                                                                   : SPWNONE;
    if (why != SPWNONE) {
        sproto(why);
        return;
    }
    cx->hdr.dumsta = SSDATA;
    if (!smatch(PRRA)) return;
    cx->va = cx->vm = s;
    if (mine != RSRESTART) cx->vr = 0;
    cx->rstype = 0;
    cx->tokens = rsowner(cx, ts);
    bcb* pt = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    if (cx->upper)
        xsacr(cx->upper, r->token_item, 0x83, ts, nullptr, nullptr, s, pt, ud, SRESID);
    else {
        osirelb(&pt);
        osirelb(&ud);
    }
}
