// Received SPDUs that make, refuse, release and abort a session
// connection, and the protocol-error slot of the received-SPDU table.
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

#include <cstring>

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

// Used where the SPDU goes no further; handlers that pass user data up first move the buffer out
// of the record and clear the pointer, so a later release cannot hit data already handed on.
void droprec() {
    sdrec* r = sdr();
    osirelb(&r->buf1);
    osirelb(&r->buf2);
}

void proto(sperr why) {
    droprec();
    sperror(why);
}

// The range and null tests come first, so the negative index osibuild can return simply reads as
// flag not set.
bool sapflag(int sap, int oct, uint8_t bit) {
    return sap >= 0 && sap <= sapnb && saptable[sap] && (saptable[sap]->sapfeat[oct] & bit);
}

// The session user is told; the channel no longer names the connection.
void letgo(sesctx* cx) {
    if (!cx->upper) return;
    halfch& h = cx->upper->chdw;
    // The channel is cleared only while it still names this connection, so one already bound to
    // another context keeps its binding. Any message to the user must go before this call, since
    // upper is null afterwards.
    if (h.context == cx) h.context = GDCP;
    cx->upper = nullptr;
}

// Takes over ud in either case: it goes to the user, or is released when no user is attached.
// Callers must not touch it again.
void upward(sesctx* cx, bcb* ud, uint16_t code) {
    if (cx->upper)
        xferb(cx->upper, ud, nullptr, 0, code);
    else
        osirelb(&ud);
}

bcb* takeud() {
    bcb* ud = sdr()->buf2;
    sdr()->buf2 = nullptr;
    osirelb(&sdr()->buf1);
    return ud;
}

// A negative count asks osispcb for room in front of the data; if that fails the chain goes on
// without the prefix. After the write both cursors return to the first buffer, so the next reader
// starts at the prefix.
void prepend(bcb** s, const uint8_t* p, int n) {
    if (n <= 0) return;
    if (osispcb(s, -n) < 0) return;
    osiwrb(*s, p, n);
    (*s)->bufcur = (*s)->buffirst;
    (*s)->bufclg = (*s)->buffirst->bufdoff;
}

void closing(sesctx* cx) {
    cx->hdr.dumsta = SSCLOSING;
    rstt(&cx->timer);
    sett2(&cx->timer, stotm, sparm(0) * 100, cx);
}

} // namespace

void sesin_error() {
    droprec();
    osirelb(&GBP);
    sperror(SPWDECODE);
}

// The first failing test names the error. A serial number of -1 stands for none and passes. With
// both FUHALF and FUDUPLEX set (0x03), a CN passes but an AC gets SPWDUPLEX; with neither set,
// both fail.
sperr sfucheck(uint8_t fh, uint8_t fl, int32_t vm, bool ac) {
    if ((fh & FUCAPA) && !(fl & FUACT)) return SPWCAPA;
    if ((fh & FUEXCEPT) && !(fl & FUHALF)) return SPWEXCEPT;
    // The initiator may offer both; the responder chooses one of those.
    if (!(fl & (FUHALF | FUDUPLEX)) || (ac && (fl & (FUHALF | FUDUPLEX)) == 0x03)) return SPWDUPLEX;
    if (vm < -1 || vm > SERMAX) return SPWSERIAL;
    return SPWNONE;
}

// ---------------------------------------------------------------------------
// CN

void sesin_cn() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    // A CN is taken only once, on an idle accepting connection. While closing, it ends the
    // connection through sto instead of counting as a protocol error.
    if (cx->hdr.dumsta != SSIDLE || cx->nbusy || !cx->accepting) {
        if (cx->hdr.dumsta == SSCLOSING) {
            droprec();
            rstt(&cx->timer);
            sto(cx);
            return;
        }
        proto(SPWSTATE);
        return;
    }
    int ssap = osibuild(cx->sapidx, r->called_ssel);
    // A failed SAP test is only remembered here. The protocol checks below run first, so a
    // malformed CN ends in proto and only a well-formed one earns an RF.
    int test = ssap < 0 ? 4 : xtstsap(0, 1, ssap, 0);
    uint8_t fh = uint8_t(cx->fuhigh | (r->sur[0] & sopt(1) & 0x07));
    uint8_t fl = uint8_t(r->sur[1] & sopt(2));
    // This reduction must precede spairs, because the token pairs are derived from the units that
    // remain. For example, fl 0x7f becomes 0x3b and fh 0x07 becomes 0x06.
    if (fl & (FUMAJOR | FURESYNC)) {
        fh &= 0xfe;
        fl &= 0xbb;
    }
    uint8_t mask = spairs(fl);
    uint8_t ts = r->token_setting & mask;
    const uint8_t* tsel = cx->addr;
    // The address area holds length-prefixed fields one after another: with a tsel of 4 octets,
    // the length octet of nsap is at addr[5].
    const uint8_t* nsap = tsel + 1 + tsel[0];
    int32_t vm = r->serial;
    // Versions are a bit set, 0x01 for version 1 and 0x02 for version 2. Own options 0xc0 give 3,
    // and a peer offering 2 leaves 2. Zero means no common version and is refused below, as is
    // user data longer than UDV1 without bit 0x02.
    uint8_t vers = uint8_t((sopt(1) >> 6) & r->version);
    uint8_t ext = vers == 1 && !(fl & (FUEXPED | FUMAJOR | FURESYNC | FUACT | FUNEGREL)) &&
                  !(fh & (FUCAPA | FUEXCEPT | FUTYPED)) && r->prot_opts && (sopt(1) & 0x20);
    sperr why = SPWNONE;
    if (test == 0 && !sapflag(ssap, 3, 0x01) &&
        (tsel[0] > 16 || tsel[0] + nsap[0] + r->calling_ssel[0] > 39))
        why = SPWADDR;
    else if (sresv(ts))
        why = SPWTKSET;
    else if (((r->sur[1] & (FUMINOR | FUMAJOR | FURESYNC)) && !(r->sur[1] & FUACT) && vm < 0) ||
             ((fl & (FUMINOR | FUMAJOR | FURESYNC)) && !(fl & FUACT) && vm < 0))
        why = SPWSERIAL;
    else if (vers == 0 || (!(vers & 0x02) && schlen(r->buf2) > UDV1))
        why = SPWVERSION;
    else if ((why = sfucheck(fh, fl, vm, false)) != SPWNONE)
        ;
    else if ((fl & FUEXPED) && !cx->texp)
        why = SPWEXPED;
    if (why != SPWNONE) {
        proto(why);
        return;
    }
    // The refusal takes one of two courses. With rel the state becomes SSCLOSING and the sparm(0)
    // timer runs; otherwise the connection stays idle under the sparm(3) timer, and nbusy makes a
    // further CN a state error.
    if (test != 0) {
        uint8_t reason = test == 4 ? 129 : test == 8 ? 130 : 1;
        switchid(0);
        bool rel = cx->texp || !(sopt(3) & 0x02);
        bcb* cid = r->buf1;
        r->buf1 = nullptr;
        osirelb(&r->buf2);
        bcb* rf = nullptr;
        // The received capability group is the CN's, not an answer: the RF
        // carries none.
        sbldrf2(&rf, cid, nullptr, r->srv, reason, nullptr, rel ? TDREL : 0);
        xferb(cx->lower, rf, nullptr, TEOT, TDATRQ);
        cx->nbusy = 1;
        rstt(&cx->timer);
        if (rel) {
            cx->hdr.dumsta = SSCLOSING;
            sett2(&cx->timer, stotm, sparm(0) * 100, cx);
        } else {
            sett2(&cx->timer, stotm, sparm(3) * 100, cx);
        }
        stready(cx);
        return;
    }
    snego(cx, fh, fl, vers, ts, mask, ext, vm);
    cx->ssap = ssap;
    cx->upper = getchcb(1, ssap);
    cx->upper->chdw.context = cx;
    rstt(&cx->timer);
    cx->hdr.dumsta = SSCNRECV;
    // The calling session selector leads the address area from here on.
    int sl = r->calling_ssel[0];
    // Old content moves up by the selector and its length octet, 5 places for a selector of 4. The
    // ranges overlap, hence memmove, and the count is cut so that nothing passes the end of addr.
    // tsel and nsap no longer point at their fields after this.
    std::memmove(cx->addr + 1 + sl, cx->addr, sizeof cx->addr - size_t(sl) - 1);
    std::memcpy(cx->addr, r->calling_ssel, size_t(sl) + 1);
    uint8_t fuind = fh;
    // The user's octet carries the version in its top two bits and ext in bit 5: version 2 with
    // ext adds 0xa0, while version 1 alone leaves the version bits zero. The matching bits of
    // cx->fuhigh are cleared once the user has been told.
    if (vers != 1) fuind |= uint8_t(vers << 6);
    fuind |= uint8_t(ext << 5);
    {
        cnthdr* c = GLP->lecbcntr;
        int n = GLP->lecbmaxn - GLP->lecbcxn;
        // Keeps a peak: the counter changes only when the present difference exceeds the stored
        // value.
        if (c && SCHIGH < c->n16 && cnt16(c)[SCHIGH] < n) cnt16(c)[SCHIGH] = uint16_t(n);
    }
    osirxxcb(&cx->hdr);
    osigxxcb(&cx->hdr);
    uint8_t addr[PRMADDR];
    const uint8_t* up = cx->addr;
    bcb* cid = r->buf1;
    r->buf1 = nullptr;
    // The three address parts must fit in 39 octets, so the tail of a long tsel moves in front of
    // cid. With sl 4, tsel 20 and nsap 20, L starts at 16 and drops to 15; the prefix is then the
    // length 5, five octets and three zeros, 9 in all. A SAP without this flag had such a CN
    // refused with SPWADDR above.
    if (sapflag(ssap, 3, 0x01)) {
        const uint8_t* t = cx->addr + 1 + sl;
        const uint8_t* n = t + 1 + t[0];
        int L = t[0] < 16 ? t[0] : 16;
        while (L > 0 && n[0] + L + sl > 39)
            --L;
        uint8_t* p = addr;
        std::memcpy(p, cx->addr, size_t(sl) + 1);
        p += sl + 1;
        *p++ = uint8_t(L);
        std::memcpy(p, t + 1, size_t(L));
        p += L;
        std::memcpy(p, n, size_t(n[0]) + 1);
        up = addr;
        uint8_t pre[1 + 32 + 3] = {uint8_t(t[0] - L)};
        std::memcpy(pre + 1, t + 1 + L, size_t(t[0] - L));
        std::memset(pre + 1 + t[0] - L, 0, 3);
        prepend(&cid, pre, 1 + t[0] - L + 3);
    }
    uint8_t fu[2] = {fuind, fl};
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    xscon(cx->upper, ssap, cx->tsize, vm, ts, r->srv, 0, fu, up, r->capa[0] ? r->capa : nullptr,
          cid, ud, SCONID);
    cx->fuhigh &= 0x1f;
    stready(cx);
}

// ---------------------------------------------------------------------------
// AC

void sesin_ac() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    // tkscratch still holds the options offered in the CN here; it must be read before the tokens
    // requested by the peer replace it further down.
    uint8_t ext = cx->tkscratch & r->prot_opts;
    if (cx->hdr.dumsta != SSCNSENT) {
        proto(SPWSTATE);
        return;
    }
    // Setting 0x18 keeps these two bits of our own fuhigh whatever the peer answers; the other
    // units survive only if both sides have them.
    uint8_t s0 = r->sur[0] | 0x18;
    uint8_t fh = cx->fuhigh & s0;
    uint8_t fl = cx->fulow & r->sur[1];
    uint8_t mask = spairs(fl);
    uint8_t ts = r->token_setting & mask;
    uint8_t prop = cx->tkset & mask;
    int32_t vm = -1;
    bool serial = true;
    // Synchronization units without activities require a serial number, which starts both va and
    // vm. In every other case the AC must carry none, so a received 17 would give SPWSERIAL.
    if ((fl & (FUMINOR | FUMAJOR | FURESYNC)) && !(fl & FUACT)) {
        vm = r->serial;
        serial = vm >= 0;
    } else {
        serial = r->serial == -1;
    }
    sperr why = !svertkp2(ts, prop) ? SPWTKSET : !serial ? SPWSERIAL : sfucheck(fh, fl, vm, true);
    if (why != SPWNONE) {
        proto(why);
        return;
    }
    cx->fuhigh = fh;
    cx->fulow = fl;
    cx->va = cx->vm = vm;
    cx->tkset = ts;
    // A pair whose low bit is 0 gives the token to this side. With ts 0x04, own becomes 0x51, and
    // a token set of 0x15 leaves 0x11.
    uint8_t own = 0;
    for (int k = 0; k < 4; ++k)
        if (!((ts >> (2 * k)) & 1)) own |= uint8_t(1 << (2 * k));
    uint8_t one = sones(fl);
    cx->tokens = own & one;
    cx->tkmask = one;
    cx->tkscratch = r->token_item & one;
    cx->versions = r->version;
    uint8_t fuind = fh;
    if (cx->versions != 1) fuind |= uint8_t(cx->versions << 6);
    fuind |= uint8_t(ext << 5);
    bcb* cid = r->buf1;
    r->buf1 = nullptr;
    if (sapflag(cx->ssap, 3, 0x01)) {
        static const uint8_t z[3] = {0, 0, 0};
        prepend(&cid, z, 3);
    }
    bcb* ud = r->buf2;
    r->buf2 = nullptr;
    uint8_t fu[2] = {fuind, fl};
    xscon(cx->upper, 0, cx->tsize, vm, ts, r->srv, cx->tkscratch, fu, nullptr,
          r->capa[0] ? r->capa : nullptr, cid, ud, SCONCF);
    cx->fuhigh &= 0x1f;
    // tkset held the proposed setting, then the agreed one; from here it carries ext until a
    // resynchronization stores a new setting.
    cx->tkset = ext;
    cx->hdr.dumsta = SSDATA;
    stready(cx);
    sreprt(cx, 2, 0);
    // Expedited data that came before the AC goes up behind it.
    if (cx->heldexp && sesin_table[SNEX]) {
        // The expedited handler reads its data from the shared record, so the held buffer is
        // placed there. This comes after the change to SSDATA, as that handler accepts data only
        // in a data state, and it recognizes this path by the AC still in raw_head.
        r->buf1 = nullptr;
        r->buf2 = cx->heldexp;
        cx->heldexp = nullptr;
        sesin_table[SNEX]();
    }
}

// ---------------------------------------------------------------------------
// RF

void sesin_rf() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    uint8_t reason = r->reason;
    bool keepud = true;
    // User data goes up with reason 2 and with unlisted codes, which are reported as 0; the codes
    // listed here discard it.
    if (reason == 0 || reason == 1 || (reason >= 129 && reason <= 132))
        keepud = false;
    else if (reason != 2)
        reason = 0;
    if (cx->hdr.dumsta != SSCNSENT) {
        proto(SPWSTATE);
        return;
    }
    if (!keepud) osirelb(&r->buf2);
    sreprt(cx, 1, 1);
    bcb* cid = r->buf1;
    bcb* ud = r->buf2;
    r->buf1 = r->buf2 = nullptr;
    if (cx->upper)
        xsref(cx->upper, r->srv, reason, r->capa[0] ? r->capa : nullptr, cid, ud, SREFCF);
    else {
        osirelb(&cid);
        osirelb(&ud);
    }
    letgo(cx);
    // The transport connection is kept only if the peer asked for it, texp is off and the local
    // option allows it; otherwise sto ends it.
    if (r->aux && !cx->texp && (sopt(3) & 0x01)) {
        stready(cx);
        sreuse();
        return;
    }
    sto(cx);
}

// ---------------------------------------------------------------------------
// FN, DN, NF

void sesin_fn() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    int32_t st = cx->hdr.dumsta;
    uint8_t fl = cx->fulow;
    // Both sides have sent an FN, which is an error if any token exists. With optbit the user sees
    // the peer's request and relcoll marks the collision for sesin_dn; otherwise the release is
    // confirmed at once and a DN answers the peer.
    if (st == SSFNSENT) {
        if (cx->tkmask) {
            proto(SPWTOKEN);
            return;
        }
        if (cx->optbit) {
            upward(cx, takeud(), SRELID);
            cx->hdr.dumsta = SSFNRECV;
            cx->relcoll = 1;
            return;
        }
        stready(cx);
        sreprt(cx, 1, 0);
        closing(cx);
        upward(cx, takeud(), SRELCF);
        letgo(cx);
        sblddn(&SGBP, nullptr);
        ssend(TEOT);
        return;
    }
    if ((st == SSRSSENT && (fl & FURESYNC)) || st == SSCLOSING || st == SSEDSENT) {
        droprec();
        stready(cx);
        return;
    }
    if (st == SSDATA) {
        uint8_t t = cx->tokens;
        // The peer must hold every token the release depends on, so one held here is an error:
        // tokens 0x04 with FUMINOR gives SPWTOKEN. An open activity gives SPWSTATE instead.
        if (((fl & FUACT) && cx->activity) || ((fl & (FUMAJOR | FUACT)) && (t & 0x10)) ||
            ((fl & FUMINOR) && (t & 0x04)) || ((fl & FUNEGREL) && (t & 0x40)) ||
            (!(fl & FUDUPLEX) && (t & 0x01))) {
            proto((fl & FUACT) && cx->activity ? SPWSTATE : SPWTOKEN);
            return;
        }
        bool aux = r->aux;
        upward(cx, takeud(), SRELID);
        cx->keeprel = cx->accepting && !cx->texp && aux && (sopt(3) & 0x01);
        cx->hdr.dumsta = SSFNRECV;
        return;
    }
    proto(SPWSTATE);
}

void sesin_dn() {
    sesctx* cx = cur();
    int32_t st = cx->hdr.dumsta;
    if (st == SSFNSENT) {
        spurge(true);
        sreprt(cx, 1, 0);
        upward(cx, takeud(), SRELCF);
        letgo(cx);
        if (cx->keeprel) {
            stready(cx);
            sreuse();
            return;
        }
        sto(cx);
        return;
    }
    // In a release collision the DN is reported once without leaving SSFNRECV; collans turns a
    // second DN into a state error.
    if (st == SSFNRECV && cx->relcoll && !cx->collans && cx->accepting) {
        upward(cx, takeud(), SRELNTCF);
        cx->collans = 1;
        return;
    }
    proto(SPWSTATE);
}

void sesin_nf() {
    sesctx* cx = cur();
    if (cx->hdr.dumsta == SSFNSENT && (cx->fulow & FUNEGREL)) {
        upward(cx, takeud(), SRELNTCF);
        cx->hdr.dumsta = SSDATA;
        // The refused release must not leave its reuse decision behind for the next one.
        cx->keeprel = 0;
        return;
    }
    proto(SPWSTATE);
}

// ---------------------------------------------------------------------------
// AB and AA

void sesin_ab() {
    sesctx* cx = cur();
    sdrec* r = sdr();
    sunbl();
    int32_t st = cx->hdr.dumsta;
    bool kept = r->aux != 0;
    if (st == SSIDLE) {
        droprec();
        // No user is attached yet, so a peer that wants to keep the transport just gets an AA and
        // the state stays idle.
        if (kept && !cx->texp && (sopt(3) & 0x01)) {
            sbldaa(&SGBP);
            ssend(TEOT);
            return;
        }
        rstt(&cx->timer);
        sto(cx);
        return;
    }
    if (st == SSCLOSING) {
        droprec();
        // Two aborts have crossed; reuse needs the wish of both sides, kept from the peer and
        // keepab from here.
        if (kept && cx->keepab) {
            sreuse();
            return;
        }
        rstt(&cx->timer);
        sto(cx);
        return;
    }
    bool user = (r->reason & TDUSER) != 0;
    if (st == SSCNRECV && r->buf2 && !sapflag(cx->ssap, 0, 0x01)) {
        // A user that cannot take long abort data gets a provider abort.
        int32_t n = schlen(r->buf2);
        // Data that fits goes into ab_udata behind its length octet. Longer data clears user, so
        // the indication below becomes SPABPEER without data.
        if (n <= PRMABDT) {
            r->ab_udata[0] = uint8_t(n);
            r->buf2->bufcur = r->buf2->buffirst;
            r->buf2->bufclg = r->buf2->buffirst->bufdoff;
            osirdb(r->buf2, r->ab_udata + 1, n);
        } else {
            user = false;
        }
        osirelb(&r->buf2);
    }
    sreprt(cx, 1, 1);
    osirelb(&r->buf1);
    if (cx->upper) {
        if (user) {
            bcb* ud = r->buf2;
            r->buf2 = nullptr;
            xsuab(cx->upper, r->ab_udata[0] ? r->ab_udata : nullptr, ud, SUABID);
        } else {
            xfer(cx->upper, SPABPEER, SPABID);
        }
    }
    osirelb(&r->buf2);
    letgo(cx);
    // With texp on, the transport is ended without an AA. Otherwise queued output is purged before
    // the AA is built, and the timer bounds the wait unless the transport is reused.
    if (cx->texp) {
        sto(cx);
        return;
    }
    cx->hdr.dumsta = SSCLOSING;
    spurge(false);
    sspec();
    sbldaa(&SGBP);
    ssenda();
    if (kept && (sopt(3) & 0x01)) {
        sreuse();
        return;
    }
    rstt(&cx->timer);
    sett2(&cx->timer, stotm, sparm(0) * 100, cx);
}

void sesin_aa() {
    sesctx* cx = cur();
    droprec();
    if (cx->hdr.dumsta != SSCLOSING) {
        // The record is already released, so sperror is called directly instead of proto.
        sperror(SPWSTATE);
        return;
    }
    if (cx->keepab) {
        sreuse();
        sunbl();
        return;
    }
    rstt(&cx->timer);
    sto(cx);
}
