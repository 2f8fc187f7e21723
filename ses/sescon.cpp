// The session user's requests that open and close session connections:
// connect, accept, refuse, release and its answers, user abort; the reuse
// of a kept transport connection and the address extension items.
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "gen/osix.h"

#include <cstring>

namespace {

sesctx* cur() {
    return sesof(GCCP);
}

void dropbufs() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// Refusal of a connect request that never became a connection.
void refabort() {
    scount16(nullptr, SCFAIL);
    dropbufs();
    xfer(GCP, SPABLOCAL, SPABID);
}

void refconf(uint8_t srv, const uint8_t* capa) {
    dropbufs();
    xsref(GCP, srv, 253, capa, nullptr, nullptr, SREFCF);
}

bool extaddr(int sap) {
    return sap >= 0 && sap <= sapnb && saptable[sap] && (saptable[sap]->sapfeat[3] & 0x01);
}

// The counted strings of a selector triple of at most 42 octets: false when
// one runs past the field.
bool triple(const uint8_t* a, const uint8_t* s[3]) {
    int off = 0;
    for (int k = 0; k < 3; ++k) {
        if (off >= PRMADDR || off + 1 + a[off] > PRMADDR) return false;
        s[k] = a + off;
        off += 1 + a[off];
    }
    return true;
}

uint8_t* slot(int n) {
    return LPDUP + 33 * n;
}

void putcnt(uint8_t*& p, const uint8_t* s) {
    std::memcpy(p, s, size_t(s[0]) + 1);
    p += s[0] + 1;
}

void highwater() {
    cnthdr* c = GLP->lecbcntr;
    int n = GLP->lecbmaxn - GLP->lecbcxn;
    if (c && SCHIGH < c->n16 && cnt16(c)[SCHIGH] < n) cnt16(c)[SCHIGH] = uint16_t(n);
}

} // namespace

// What a connection agreed on, or proposes, while it is being made.
void snego(sesctx* cx, uint8_t fh, uint8_t fl, uint8_t vers, uint8_t ts, uint8_t mask, uint8_t ext,
           int32_t vm) {
    cx->fuhigh = fh;
    cx->fulow = fl;
    cx->versions = vers;
    cx->tkset = ts;
    cx->tkmask = mask;
    cx->tkscratch = ext;
    cx->vm = vm;
}

// ---------------------------------------------------------------------------
// Address extension items

int SDecAddr(int n, int sap, const uint8_t* tsel) {
    uint8_t* s0 = slot(0);
    int tl = tsel ? tsel[0] : 0;
    if (tl > 32) tl = 32;
    s0[0] = uint8_t(tl);
    if (tl) std::memcpy(s0 + 1, tsel + 1, size_t(tl));
    for (int k = 1; k < 4; ++k)
        slot(k)[0] = 0;
    if (!extaddr(sap)) return 0;
    // The items sit at the front of the chain; 4 x 33 octets at most.
    uint8_t v[4 * 33];
    int have = 0;
    for (bcb* b = GIP->intbf1p; b && have < int(sizeof v); b = b->bufnxt)
        for (const fcb* f = b->buffirst; f && have < int(sizeof v); f = f->bufdnxt) {
            int k = f->bufdulg < int(sizeof v) - have ? f->bufdulg : int(sizeof v) - have;
            std::memcpy(v + have, f->bufddptr + f->bufdoff, size_t(k));
            have += k;
        }
    int pos = 0;
    uint8_t got[4][33];
    for (int k = 0; k < n; ++k) {
        if (pos >= have) return -1;
        int l = v[pos++];
        uint8_t* s = k == 0 ? s0 : slot(k);
        if (s[0] + l > 32 || pos + l > have) return 100;
        got[k][0] = uint8_t(l);
        std::memcpy(got[k] + 1, v + pos, size_t(l));
        pos += l;
    }
    // Only a complete set of items changes the slots and the chain.
    for (int k = 0; k < n; ++k) {
        uint8_t* s = k == 0 ? s0 : slot(k);
        std::memcpy(s + 1 + s[0], got[k] + 1, got[k][0]);
        s[0] = uint8_t(s[0] + got[k][0]);
    }
    while (pos > 0 && GIP->intbf1p) {
        int l = GIP->intbf1p->bufulg;
        osiremb(&GIP->intbf1p, pos);
        pos -= l < pos ? l : pos;
    }
    return 0;
}

namespace {

// Counted strings of address slots 2 and 3 behind an optional prefix.
bcb* mkslots(const uint8_t* prefix, int plen) {
    uint8_t v[2 + 32 + 2 * 33];
    int n = 0;
    if (plen) std::memcpy(v, prefix, size_t(plen));
    n = plen;
    for (int k = 2; k < 4; ++k) {
        std::memcpy(v + n, slot(k), size_t(slot(k)[0]) + 1);
        n += slot(k)[0] + 1;
    }
    bcb* b = nullptr;
    if (nosigetb(&b, n, 0) < 0) return nullptr;
    osiwrb(b, v, n);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

} // namespace

void SMkTCon() {
    uint8_t pre[2 + 16];
    int over = slot(0)[0] > 16 ? slot(0)[0] - 16 : 0;
    pre[0] = uint8_t(over);
    if (over) std::memcpy(pre + 1, slot(0) + 1 + 16, size_t(over));
    pre[1 + over] = 0;
    GBP = mkslots(pre, over + 2);
}

void SMkTAcc() {
    uint8_t zero = 0;
    GBP = mkslots(&zero, 1);
}

// ---------------------------------------------------------------------------
// Reuse of a kept transport connection

sesctx* stryreuse(const uint8_t* parm, const uint8_t* tsel, const uint8_t* nsap) {
    uint8_t lo = parm[16];
    if (!(sopt(3) & 0x04) || (lo & sopt(2) & 0x04) || (parm[13] & 0x80)) return nullptr;
    int mapped = ulmarap(GSAP);
    for (int n = 1; n <= GLP->lecbmaxn; ++n) {
        conteXt* c = osilxcb(n);
        if (!c) continue;
        sesctx* cx = sesof(c);
        if (cx->hdr.dumsta != SSIDLE || cx->accepting || cx->nbusy || cx->sapidx != mapped)
            continue;
        // A kept connection's area starts with the transport selector.
        const uint8_t* t = cx->addr;
        if (t[0] > 32) continue;
        const uint8_t* a = t + 1 + t[0];
        if (Xosicmp(t, tsel) && Xosicmp(a, nsap)) return cx;
    }
    return nullptr;
}

void sreuse() {
    sesctx* cx = cur();
    cx->hdr.dumsta = SSIDLE;
    rstt(&cx->timer);
    sett2(&cx->timer, stotm, sparm(cx->accepting ? 3 : 2) * 100, cx);
    if (cx->ssap >= 0) {
        // Drop the session selector: the transport address moves to the front.
        int sl = cx->addr[0];
        if (sl <= 16) std::memmove(cx->addr, cx->addr + 1 + sl, sizeof cx->addr - size_t(sl) - 1);
    }
    cx->tkscratch = cx->rdywant = cx->aborting = cx->activity = cx->relcoll = 0;
    cx->gtcrecv = cx->keepab = cx->keeprel = cx->collans = 0;
    cx->vr = 0;
    cx->rstype = 0;
    cx->ssap = -1;
    cx->fuhigh &= 0x18;
    std::memset(cx->prring, 0, sizeof cx->prring);
    if (cx->upper) {
        halfch& h = cx->upper->chdw;
        if (h.context == cx) h.context = GDCP;
        cx->upper = nullptr;
    }
}

// ---------------------------------------------------------------------------
// S-CONNECT-Req

void sesrq_connect(sesctx*) {
    const uint8_t* parm = GIP->intparm;
    uint8_t srv = parm[13];
    const uint8_t* capa = parm + 59;
    if (capa[0] > PRMCAPA) capa = nullptr;
    const uint8_t* s[3];
    if (!triple(parm + 17, s) || s[0][0] > 16 || s[1][0] > 32 || s[2][0] > 20 ||
        s[0][0] + s[1][0] + s[2][0] > 39) {
        refabort();
        return;
    }
    int sapidx = ulmarap(GSAP);
    // Item lengths that do not fit are as bad as missing items: the chain
    // would go on with them in front of the connection identifier.
    if (SDecAddr(4, sapidx, s[1]) != 0) {
        refabort();
        return;
    }
    uint8_t tsel[33], nsap[21];
    std::memcpy(tsel, slot(0), size_t(slot(0)[0]) + 1);
    std::memcpy(nsap, s[2], size_t(s[2][0]) + 1);
    sesctx* idle = stryreuse(parm, tsel, nsap);
    if (!idle && ositxcb() == 4) {
        refconf(srv, capa);
        return;
    }
    if (xtstsap(0, 0, sapidx, 0) != 0 || (tsel[0] > 16 && !extaddr(sapidx))) {
        refconf(srv, capa);
        return;
    }

    uint8_t rh = parm[15], rl = parm[16];
    uint8_t fh = uint8_t(rh & ((sopt(1) & 0x07) | 0x18));
    uint8_t fl = uint8_t(rl & sopt(2));
    if (fl & (FUMAJOR | FURESYNC)) {
        fh &= 0xfe;
        fl &= 0xbb;
    }
    uint8_t wantexp = (sopt(3) & 0x10) || (fl & FUEXPED) || (srv & 0x80);
    if (fl & FUEXPED) {
        fh &= 0xfe;
        fl &= 0xbf;
    }
    uint8_t vreq = uint8_t((rh >> 6) & 3);
    if (!vreq) vreq = 1;
    uint8_t vers = uint8_t(vreq & ((sopt(1) >> 6) & 3));
    uint8_t ext = vers == 1 && !(fl & (FUEXPED | FUMAJOR | FURESYNC | FUACT | FUNEGREL)) &&
                  !(fh & (FUCAPA | FUEXCEPT | FUTYPED)) && (rh & 0x20) && (sopt(1) & 0x20);
    uint8_t mask = spairs(fl);
    uint8_t ts = parm[12] & mask;
    int32_t vm = -1;
    bool ok = !sresv(ts);
    if (fl & (FUMINOR | FUMAJOR | FURESYNC)) {
        vm = prmget32(parm + 8);
        if (!(fl & FUACT) && vm < 0) ok = false;
    }
    bcb* cid = GIP->intbf1p;
    ok = ok && sfucheck(fh, fl, vm, false) == SPWNONE && vers != 0 &&
         chkcid(cid, schlen(cid), CIDCN);
    if (!ok) {
        refabort();
        return;
    }

    sesctx* cx;
    if (idle) {
        cx = idle;
        osirxxcb(&cx->hdr);
    } else {
        cx = sesof(osigxcb());
        std::memset(reinterpret_cast<uint8_t*>(cx) + sizeof(conteXt), 0,
                    sizeof(sesctx) - sizeof(conteXt));
        cx->hdr.dumsta = SSIDLE;
    }
    osigxxcb(&cx->hdr);
    GCCP = cx;
    cx->upper = GCP;
    GCP->chdw.context = cx;
    cx->optbit = srv & 0x40;
    cx->ssap = GSAP;
    cx->window = prmget32(parm + 4) != 0 ? 1 : sparm(1);
    uint8_t* p = cx->addr;
    putcnt(p, s[0]);
    putcnt(p, tsel);
    putcnt(p, nsap);
    snego(cx, fh, fl, vers, ts, mask, ext, vm);
    cx->topts = uint8_t((srv & 0x0f) | ((fh & 0x18) << 1));

    uint8_t sur[2] = {uint8_t(fh & (FUCAPA | FUEXCEPT | FUTYPED)), fl};
    uint8_t flags = uint8_t((srv & 0x01) | (ext ? 0x20 : 0) | (vers << 6));
    bcb* ud = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    bcb* cn = nullptr;
    sbldcnac(&cn, cid, ud, vm, ts, flags, 0, sur, osismap(GSAP), s[0], capa, SICN);
    highwater();
    if (idle) {
        rstt(&cx->timer);
        xferb(cx->lower, cn, nullptr, TEOT, TDATRQ);
        cx->nbusy = 1;
        cx->hdr.dumsta = SSCNSENT;
        return;
    }
    cn->bufpri1 = TEOT;
    cn->bufprp = nullptr;
    cx->sqhead = cx->sqtail = cn;
    cx->sqcount = 0;
    cx->sapidx = sapidx;
    cx->texp = 0;
    cx->accepting = 0;
    cx->lower = getchcb(0, sapidx);
    cx->lower->chup.context = cx;
    cx->hdr.dumsta = SSTCON;
    uint8_t cls = uint8_t(0xa0 | ((srv & 0x30) >> 1) | (wantexp ? 0x01 : 0));
    uint8_t qos = uint8_t((srv & 0x0f) | ((rh & 0x18) << 1));
    uint8_t remote[2 + 16 + 20];
    bcb* tud = nullptr;
    int tl = tsel[0] > 16 ? 16 : tsel[0];
    remote[0] = uint8_t(tl);
    std::memcpy(remote + 1, tsel + 1, size_t(tl));
    std::memcpy(remote + 1 + tl, nsap, size_t(nsap[0]) + 1);
    if (extaddr(sapidx)) {
        SMkTCon();
        tud = GBP;
        GBP = nullptr;
    }
    xtcon(cx->lower, sapidx, 0, cls, qos, remote, tud, nullptr, TCONRQ);
}

// ---------------------------------------------------------------------------
// S-CONNECT-Rsp

void sesrq_connect_rsp(sesctx* cx) {
    const uint8_t* parm = GIP->intparm;
    if (cx->hdr.dumsta != SSCNRECV) {
        dropbufs();
        sger(SGLOCAL, nullptr);
        return;
    }
    uint8_t srv = parm[13];
    uint8_t rh = parm[15], rl = parm[16];
    uint8_t chosen = uint8_t((rh >> 6) & 3);
    if (chosen == 0) chosen = 1;
    if (chosen == 3) chosen = 2;
    uint8_t vers = uint8_t(cx->versions & chosen);
    uint8_t ext = (rh & 0x20) && cx->tkscratch;
    uint8_t fh = uint8_t((rh | 0x18) & cx->fuhigh);
    uint8_t fl = uint8_t(rl & cx->fulow);
    uint8_t mask = spairs(fl);
    uint8_t ts = parm[12] & mask;
    uint8_t prop = cx->tkset & mask;
    bool ok = svertkp2(ts, prop);
    int32_t vm = -1;
    if ((fl & (FUMINOR | FUMAJOR | FURESYNC)) && !(fl & FUACT)) {
        vm = prmget32(parm + 8);
        if (vm < 0) ok = false;
    }
    if (SDecAddr(3, cx->ssap, nodata) == -1) ok = false;
    bcb* cid = GIP->intbf1p;
    const uint8_t* capa = parm + 59;
    if (capa[0] > PRMCAPA) ok = false;
    ok =
        ok && sfucheck(fh, fl, vm, true) == SPWNONE && vers != 0 && chkcid(cid, schlen(cid), CIDAC);
    if (!ok) {
        dropbufs();
        sger(SGLOCAL, nullptr);
        return;
    }
    cx->fuhigh = fh;
    cx->fulow = fl;
    cx->versions = vers;
    cx->va = cx->vm = vm;
    cx->tkset = ts;
    cx->activity = 0;
    uint8_t one = 0;
    if (fl & FUHALF) one |= 0x01;
    if (fl & FUMINOR) one |= 0x04;
    if (fl & (FUMAJOR | FUACT)) one |= 0x10;
    if (fl & FUNEGREL) one |= 0x40;
    // Pairs 01 leave the token with the acceptor: this side.
    uint8_t own = 0;
    for (int k = 0; k < 4; ++k)
        if (((ts >> (2 * k)) & 3) == 1) own |= uint8_t(1 << (2 * k));
    cx->tokens = own & one;
    cx->tkscratch = parm[14] & one;
    cx->tkmask = one;
    cx->window = prmget32(parm + 4) != 0 ? 1 : sparm(1);
    cx->optbit = srv & 0x40;
    uint8_t tkitem = cx->tkscratch;
    cx->tkset = ext;
    uint8_t sur[2] = {uint8_t(fh & (FUCAPA | FUEXCEPT | FUTYPED)), fl};
    uint8_t flags = uint8_t((srv & 0x01) | (ext ? 0x20 : 0) | (vers << 6));
    const uint8_t* calling = nullptr;
    const uint8_t* responding = nullptr;
    if (sopt(3) & 0x08) {
        calling = cx->addr;
        responding = osismap(cx->ssap);
    }
    bcb* ud = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    bcb* ac = nullptr;
    sbldcnac(&ac, cid, ud, vm, ts, flags, tkitem, sur, calling, responding, capa, SIAC);
    xferb(cx->lower, ac, nullptr, TEOT, TDATRQ);
    cx->nbusy = 1;
    cx->hdr.dumsta = SSDATA;
    sreprt(cx, 2, 0);
}

// ---------------------------------------------------------------------------
// S-CONNECT-Rsp(Neg)

void sesrq_refuse(sesctx* cx) {
    const uint8_t* parm = GIP->intparm;
    uint8_t srv = parm[0];
    uint8_t reason = parm[1] > 2 ? 0 : parm[1];
    const uint8_t* capa = parm + 2;
    bcb* cid = GIP->intbf1p;
    if (cx->hdr.dumsta != SSCNRECV || capa[0] > PRMCAPA || !chkcid(cid, schlen(cid), CIDAC)) {
        dropbufs();
        sger(SGLOCAL, nullptr);
        return;
    }
    bcb* ud = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    if (reason != 2) osirelb(&ud);
    uint8_t td = TDREL;
    if (!cx->texp && (sopt(3) & 0x02)) {
        sreuse();
        td = 0;
    } else {
        cx->hdr.dumsta = SSCLOSING;
        sett2(&cx->timer, stotm, sparm(0) * 100, cx);
        if (cx->upper) {
            halfch& h = cx->upper->chdw;
            if (h.context == cx) h.context = GDCP;
            cx->upper = nullptr;
        }
    }
    bcb* rf = nullptr;
    sbldrf2(&rf, cid, ud, srv, reason, capa, td);
    xferb(cx->lower, rf, nullptr, TEOT, TDATRQ);
    cx->nbusy = 1;
}

// ---------------------------------------------------------------------------
// Release

void sesrq_release(sesctx* cx) {
    if (sesrq_check(cx)) return;
    int32_t st = cx->hdr.dumsta;
    uint8_t fl = cx->fulow;
    if (st == SSDATA) {
        bool lack = ((fl & (FUMAJOR | FUACT)) && !(cx->tokens & 0x10)) ||
                    ((fl & FUMINOR) && !(cx->tokens & 0x04)) ||
                    ((fl & FUNEGREL) && !(cx->tokens & 0x40)) ||
                    (!(fl & FUDUPLEX) && !(cx->tokens & 0x01));
        if (((fl & FUACT) && cx->activity) || lack) {
            dropbufs();
            sger(SGLOCAL, nullptr);
            return;
        }
        cx->hdr.dumsta = SSFNSENT;
        uint8_t td = TDREL;
        if (!cx->accepting && (sopt(3) & 0x02) && !cx->texp) {
            cx->keeprel = 1;
            td = 0;
        }
        bcb* ud = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        osirelb(&GIP->intbf1p);
        sbldfn2(&SGBP, ud, td);
        ssend(TEOT);
        return;
    }
    if (st == SSFNRECV && cx->tkmask == 0) {
        bcb* ud = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        osirelb(&GIP->intbf1p);
        if (cx->optbit) {
            cx->relcoll = 1;
            cx->keeprel = 0;
            sbldfn2(&SGBP, ud, TDREL);
            ssend(TEOT);
            return;
        }
        if (cx->upper) xfer(cx->upper, 0, SRELCF);
        sreprt(cx, 1, 0);
        sblddn(&SGBP, ud);
        cx->hdr.dumsta = SSCLOSING;
        sett2(&cx->timer, stotm, sparm(0) * 100, cx);
        sunbl();
        ssend(TEOT);
        return;
    }
    if ((st == SSRSRECV && (fl & FURESYNC)) || st == SSERRECV) {
        dropbufs();
        srdyid(cx->rdywant);
        return;
    }
    dropbufs();
    sger(SGLOCAL, nullptr);
}

void sesrq_release_rsp(sesctx* cx) {
    if (sesrq_check(cx)) return;
    if (cx->hdr.dumsta != SSFNRECV || (cx->relcoll && !cx->collans && !cx->keeprel)) {
        dropbufs();
        sger(SGLOCAL, nullptr);
        return;
    }
    sreprt(cx, 1, 0);
    bcb* ud = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&GIP->intbf1p);
    sblddn(&SGBP, ud);
    if (cx->keeprel) {
        sreuse();
        if (cx->nowed) {
            sbare(cx->lower, TRDYRQ);
            cx->nowed = 0;
        }
        ssend(TEOT);
        return;
    }
    cx->hdr.dumsta = SSCLOSING;
    // Nothing the peer sends after the DN is for the user: the transport
    // reads on and drops it, so the peer's disconnect is seen at once.
    sunbl();
    ssend(TEOT);
    sett2(&cx->timer, stotm, sparm(0) * 100, cx);
}

void sesrq_release_nt_rsp(sesctx* cx) {
    if (sesrq_check(cx)) return;
    bcb* ud = GIP->intbf2p;
    if (cx->hdr.dumsta == SSFNRECV && (cx->fulow & FUNEGREL)) {
        GIP->intbf2p = nullptr;
        osirelb(&GIP->intbf1p);
        sbldnf(&SGBP, ud);
        cx->hdr.dumsta = SSDATA;
        cx->keeprel = 0;
        ssend(TEOT);
        return;
    }
    if (cx->hdr.dumsta == SSFNRECV && cx->relcoll && !cx->accepting) {
        GIP->intbf2p = nullptr;
        osirelb(&GIP->intbf1p);
        sblddn(&SGBP, ud);
        ssend(TEOT);
        cx->hdr.dumsta = SSFNSENT;
        return;
    }
    dropbufs();
    sger(SGLOCAL, nullptr);
}

void sesrq_uabort(sesctx*) {
    sger(SGUSER, GIP->intparm);
}
