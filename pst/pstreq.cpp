// The request machine: requests and responses of the user side checked
// against the connection's state, their PPDU built, and the session
// request that carries it issued.
#include "pst/pstreq.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"
#include "pst/pstoutx.h"
#include "pst/pstudd.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t ARU0[] = {2, 0xA0, 0x00};
constexpr std::uint8_t ABRTPRV[] = {5, 0x64, 0x03, 0x80, 0x01, 0x01};
constexpr std::uint8_t ABRTUSR[] = {5, 0x64, 0x03, 0x80, 0x01, 0x00};
constexpr int MAXSLOT = prmslot(RO_REJECT_Rq);

bool acse(const pscx* cx) {
    return cx->service == 28 || cx->service == 29;
}

void relgip() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

bcb* take2() {
    bcb* b = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    return b;
}

bcb* take1() {
    bcb* b = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    return b;
}

bcb* bufof(const std::uint8_t* counted) {
    bcb* b = nullptr;
    if (nosigetb(&b, counted[0], 0) != 0 || !b) return nullptr;
    osiwrb(b, counted + 1, counted[0]);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

// The protocol error of a request: the user hears of it unless the request
// ends the connection itself, the peer gets the abort, the context goes.
// keep: GBP holds the abort user data a builder left.
void reqerr(pscx* cx, bool keep) {
    if (!keep) osirelb(&GBP);
    std::uint16_t code = GIP->intevnt;
    if (!(code & 0x0C00) && cx->usrch) xppabi(cx->usrch, 255, 255, PPABID);
    bcb* ab = GBP;
    GBP = nullptr;
    if (acse(cx)) {
        pssuab(cx, ab, cx->service == 28 ? ABRTPRV : ABRTUSR);
    } else {
        osirelb(&ab);
        pssuab(cx, bufof(ARU0), nullptr);
    }
    pscount16(PC_ABNORMAL);
    relgip();
    pspurge();
}

// ---------------------------------------------------------------------------
// Connect request

void refuseconnect(std::uint8_t reason, bool x410) {
    const std::uint8_t* p = GIP->intparm;
    pscx* cx = pscur();
    int serv = GSAP >= 0 && GSAP <= sapnb && saptable[GSAP] ? saptable[GSAP]->sapserv : 0;
    std::uint8_t srv = p[13];
    relgip();
    if (cx) pspurge();
    GCCP = static_cast<void*>(GDCP);
    if (x410) {
        // The request's own block goes back as the negative confirmation.
        std::memset(GIP->intparm, 0, 19);
        GIP->intparm[1] = reason;
        GIP->intlength = 19;
        GIP->intevnt = PREFCF | PX410;
        ForwInt(&GIP, GCP);
        return;
    }
    if (serv == 28 || serv == 29) {
        xrefprm r{};
        r.acsres = 2;
        r.acssrc = 1;
        r.acsdiag = reason;
        r.apid = r.aeid = -1;
        bcb* const p1[3] = {};
        xcref(GCP, r, p1, nullptr, 0, AREFCF);
        return;
    }
    xpref(GCP, nullptr, 15, srv, nullptr, nullptr, reason, nullptr, PREFCF);
}

void sconreq(pscx* cx) {
    std::uint8_t* p = GIP->intparm;
    cx->sesch = getchcb(0, cx->ssap);
    cx->sesch->chup.context = cx;
    bcb* sid = take1();
    bcb* cp = GBP;
    GBP = nullptr;
    xscon(cx->sesch, cx->ssap, prmget32(p + 4), prmget32(p + 8), p[12],
          std::uint8_t((p[13] | 0x40) & ~0x01), 0, cx->sreq, p + 17, p + 59, sid, cp, SCONRQ);
    osirelb(&GIP->intbf2p);
}

void connect(bool x410) {
    std::uint8_t* p = GIP->intparm;
    int user = GSAP;
    int m = ulmarap(user);
    int psap = user, ssap = m;
    if (m >= 0 && m <= sapnb && saptable[m] && saptable[m]->sapserv != 8) {
        psap = m;
        ssap = ulmarap(m);
    }
    bool avail = ositxcb() == 0;
    pscx* cx = nullptr;
    if (avail) {
        cx = reinterpret_cast<pscx*>(osigxcb());
        cx->x410 = x410 ? 0x40 : 0;
        GCCP = cx;
    }
    bool usable = ssap >= 0 && xtstsap(0, 0, ssap, 0) == 0;
    int sa = 1;
    if (avail && usable) sa = saveadd(p, x410 ? nodata : p + 76, nullptr, psap, ssap);
    if (!avail || !usable || sa != 0) {
        refuseconnect(avail && usable ? 255 : 254, x410);
        return;
    }
    osigxxcb(&cx->hdr);
    pscount32(PC_ISENT, 1);
    cx->ssap = ssap;
    cx->usap = user;
    cx->psap = psap;
    cx->srv = p[13];
    cx->service = saptable[user] ? saptable[user]->sapserv : 0;
    cx->usrch = GCP;
    GCP->chdw.context = cx;
    cx->lastdata = 32;
    cx->reasm = 32;
    ini_frgdecpst(0);
    if (x410) {
        cx->propreq[0] = cx->sreq[0] = p[15];
        cx->propreq[1] = cx->sreq[1] = p[16];
        prmput32(p, ssap);
        cx->sesch = getchcb(0, ssap);
        cx->sesch->chup.context = cx;
        GIP->intevnt = SCONRQ;
        ForwInt(&GIP, cx->sesch);
        return;
    }
    int r = pconrq();
    if (r == 1) {
        cx->initiator = 1;
        cx->state = PS_CONREQ;
        sconreq(cx);
        return;
    }
    osirelb(&GBP);
    if (acse(cx) && r == 2) {
        xrefprm f{};
        f.acsres = 1;
        f.acssrc = 2;
        f.acsdiag = 251;
        f.apid = f.aeid = -1;
        bcb* const p1[3] = {};
        xcref(cx->usrch, f, p1, take2(), 1, AREFCF);
    } else if (acse(cx)) {
        xcab(cx->usrch, 255, 0, nullptr, nullptr, PPABID);
    } else {
        xppabi(cx->usrch, 255, 255, PPABID);
    }
    relgip();
    pspurge();
}

// ---------------------------------------------------------------------------
// The slots of a connection

// The user data of intbf2p (or b) as GBP, encoded under the one-context
// rule; false: refused.
bool one(bcb* b) {
    GBP = b;
    return !GBP || onepsc() != 0;
}

bool closed(const pscx* cx) {
    return cx->state & PS_NODATA;
}

// The release user data as the ACSE machine or the plain user gives it.
bool relud(pscx* cx) {
    bcb* ud = take2();
    if (!ud) return true;
    GBP = ud;
    return acse(cx) ? pscusd() == 0 : onepsc() != 0;
}

// A ROSE request, or a data request of a ROSE user, made a P-DATA request
// by its builder (which may have moved it to another block); false: refused,
// the ACSE abort in GBP.
bool rosebuild(pscx* cx, int slot) {
    int (*build)() = psrose.build[slot == prmslot(PDATRQ) ? 0 : slot - prmslot(RO_INVOKE_Rq) + 1];
    if (build && build()) return true;
    if (psacsein.acssdab) psacsein.acssdab(0, cx->acsctx, cx->sreq[0]);
    return false;
}

void request(pscx* cx, int slot) {
    if ((slot == prmslot(PDATRQ) && cx->service == 29) ||
        (slot >= prmslot(RO_INVOKE_Rq) && slot <= prmslot(RO_REJECT_Rq))) {
        if (closed(cx) || cx->service != 29) return reqerr(cx, false);
        if (!rosebuild(cx, slot)) return reqerr(cx, true);
        slot = prmslot(PDATRQ);
    }
    std::uint8_t* p = GIP->intparm;
    std::uint16_t code = GIP->intevnt;
    std::uint16_t hi = code & 0x80;
    Channel* s = cx->sesch;
    auto err = [&](bool keep = false) { reqerr(cx, keep); };
    switch (slot) {
    case prmslot(PCONRS): {
        if (cx->state != PS_CONIND) return err();
        cx->srv = p[13];
        cx->state = PS_CONNECTED;
        int r = pconrs();
        if (r == 0 || r == -1) return err(r == -1);
        pscount16(PC_ESTAB);
        bcb* cpa = GBP;
        GBP = nullptr;
        xscon(s, 0, prmget32(p + 4), prmget32(p + 8), p[12], std::uint8_t((p[13] | 0x40) & ~0x01),
              p[14], p + 15, nullptr, p + 59, take1(), cpa, SCONRS);
        relgip();
        return;
    }
    case prmslot(PDATRQ):
    case prmslot(PTYPRQ): {
        if (closed(cx) || !GIP->intbf2p) return err();
        GBP = take2();
        pscount32(PC_OSENT, std::uint32_t(complen(GBP)));
        pscdta(&GBP);
        bcb* d = GBP;
        GBP = nullptr;
        xferb(s, nullptr, d, p[0], std::uint16_t((slot == prmslot(PDATRQ) ? SDATRQ : STYPRQ) | hi));
        relgip();
        return;
    }
    case prmslot(PUABRQ): {
        if (cx->x410) {
            GBP = take2();
            bcb* ud = GBP;
            GBP = nullptr;
            std::uint8_t in[1 + PRMABDT]{};
            if (pslarge(cx)) {
                xsuab(s, nullptr, ud, SUABRQ);
            } else {
                in[0] = std::uint8_t(psoctets(ud, in + 1, PRMABDT));
                osirelb(&ud);
                xsuab(s, in, nullptr, SUABRQ);
            }
        } else {
            pabrq();
            bcb* aru = GBP;
            GBP = nullptr;
            pssuab(cx, aru, ARU0);
        }
        pscount16(PC_ABNORMAL);
        relgip();
        pspurge();
        return;
    }
    case prmslot(PREFRS): {
        if (cx->x410) {
            GBP = take2();
        } else {
            if (cx->state != PS_CONIND) return err();
            int r = prefrs();
            if (r == 0 || r == -1) return err(r == -1);
        }
        pscount16(PC_REFUSED);
        bcb* cpr = GBP;
        GBP = nullptr;
        xsref(s, 0, 2, nodata, take1(), cpr, SREFRS);
        relgip();
        pspurge();
        return;
    }
    case prmslot(PRELRQ):
    case prmslot(PRELRS):
    case prmslot(PRELNTRS): {
        bool resp = slot != 5;
        if (!cx->x410) {
            auto f = resp ? psacsein.arlrs : psacsein.arlrq;
            if (acse(cx) && !(f && f())) return err(f != nullptr);
            if (!relud(cx)) return err();
        } else {
            GBP = take2();
        }
        bcb* ud = GBP;
        GBP = nullptr;
        std::uint16_t sc = slot == prmslot(PRELRQ)   ? SRELRQ
                           : slot == prmslot(PRELRS) ? SRELRS
                                                     : SRELNTRS;
        xferb(s, nullptr, ud, 0, sc);
        relgip();
        if (slot == prmslot(PRELRS)) {
            pscount16(PC_RELEASED);
            pspurge();
        } else if (slot == prmslot(PRELNTRS) && !(cx->rspreq[1] & 0x80)) {
            cx->state = PS_CONNECTED;
        }
        return;
    }
    case prmslot(PGTKRQ):
    case prmslot(PPTKRQ):
    case prmslot(PGTCRQ):
    case prmslot(PCAPRQ):
    case prmslot(PASTRQ):
    case prmslot(PMAJRQ):
    case prmslot(PAINTRQ):
    case prmslot(PADISRQ): {
        if (slot == prmslot(PAINTRQ) && cx->excstate == 0) cx->excstate = PSX_INTERRUPT;
        if (slot == prmslot(PADISRQ)) {
            if (cx->excstate == 0) cx->excstate = PSX_DISCARD;
            cx->state = PS_CONNECTED;
        }
        if (slot == prmslot(PGTKRQ) || slot == prmslot(PAINTRQ) || slot == prmslot(PADISRQ))
            cx->excstate &= std::uint8_t(~PSX_USER);
        if (slot <= prmslot(PGTCRQ) || slot >= prmslot(PAINTRQ)) {
            // The first chain carries the data of these requests.
            osirelb(&GIP->intbf2p);
            GIP->intbf2p = take1();
        }
        if (closed(cx)) return err();
        osirelb(&GIP->intbf1p);
        if (!one(take2())) return err();
        bcb* d = GBP;
        GBP = nullptr;
        switch (slot) {
        case prmslot(PGTKRQ):
            xferb(s, d, nullptr, p[0], SGTKRQ);
            break;
        case prmslot(PPTKRQ):
            xferb(s, d, nullptr, p[0], std::uint16_t(SPTKRQ | hi));
            break;
        case prmslot(PGTCRQ):
            xferb(s, d, nullptr, 0, SGTCRQ);
            break;
        case prmslot(PCAPRQ): {
            const std::uint8_t two[2] = {0, 0};
            xscdt(s, 0, 0, two, nodata, nullptr, d, SCAPRQ);
            break;
        }
        case prmslot(PASTRQ):
            xsacr(s, p[0], 0, 0, p + 3, nullptr, 0, nullptr, d, SASTRQ);
            break;
        case prmslot(PMAJRQ):
            xsmin(s, p[0], prmget32(p + 4), d, nullptr, SMAJRQ);
            break;
        default:
            xsacd(s, p[0], p[1], d, prmdown(slot));
            break;
        }
        return;
    }
    case prmslot(PCAPRS):
    case prmslot(PUERRQ):
    case prmslot(PMINRQ):
    case prmslot(PMINRS):
    case prmslot(PMAJRS): {
        if (slot == prmslot(PUERRQ)) {
            if (cx->excstate == 0) cx->excstate = PSX_USER;
            cx->state = PS_CONNECTED;
        }
        if (closed(cx)) return err();
        GBP = take2();
        if ((GBP || GIP->intbf1p) && !twopsc()) return err();
        bcb* first = GBP;
        GBP = nullptr;
        bcb* second = take2();
        switch (slot) {
        case prmslot(PCAPRS): {
            const std::uint8_t two[2] = {p[2], p[3]};
            xscdt(s, p[0], p[1], two, nodata, first, second, SCAPRS);
            break;
        }
        case prmslot(PUERRQ):
            xsuer(s, p[0], p[1], first, second, SUERRQ);
            break;
        case prmslot(PMAJRS):
            xsmin(s, p[0], prmget32(p + 4), first, second, SMAJRS);
            break;
        default:
            xsmin(s, p[0], prmget32(p + 4), first, second, std::uint16_t(prmdown(slot) | hi));
            break;
        }
        relgip();
        return;
    }
    case prmslot(PRESRQ): {
        std::uint8_t t = p[1];
        if (cx->excstate == 0) {
            if (t == 0x80) cx->excstate = PSX_RESYNC_ABANDON;
            if (t == 0x81) cx->excstate = PSX_RESYNC_RESTART;
            if (t == 0x82) cx->excstate = PSX_RESYNC_SET;
        } else if (t == 0x83) {
            cx->excstate = 0;
        }
        if (cx->state & PS_NOTUP) return err();
        if (!(t & 0x80)) {
            if (!one(take2())) return err();
            bcb* d = GBP;
            GBP = nullptr;
            xsacr(s, p[0], 0, 0, p + 3, nullptr, prmget32(p + 28), take1(), d, SRESRQ);
            return;
        }
        if (t > 0x83) return err();
        cx->state = PS_CONNECTED;
        if (!pacrrq()) return err();
        if (t == 0x83) {
            bcb* tk = GBP;
            GBP = nullptr;
            xsacr(s, p[0], t, p[2], nullptr, nullptr, prmget32(p + 28), tk, take2(), SRESRQ);
        } else {
            bcb* rs = GBP;
            GBP = nullptr;
            std::int32_t serial = t == 0x81 ? 0 : prmget32(p + 28);
            xsacr(s, 0, t, p[2], nullptr, nullptr, serial, nullptr, rs, SRESRQ);
        }
        relgip();
        return;
    }
    case prmslot(PAINTRS):
    case prmslot(PADISRS): {
        cx->excstate = 0;
        if (cx->state != PS_CONNECTED) return err();
        psreset(cx);
        osirelb(&GIP->intbf2p);
        if (!one(take1())) return err();
        bcb* d = GBP;
        GBP = nullptr;
        xsacd(s, p[0], 0, d, prmdown(slot));
        return;
    }
    case prmslot(PRDYRQ):
    case prmslot(PGTCRS):
    case prmslot(PEXPRDYRQ):
        relgip();
        if (closed(cx)) return err();
        xfer(s, 0, prmdown(slot));
        return;
    case prmslot(PEXPRQ): {
        bcb* b = GIP->intbf2p;
        if ((cx->state & PS_NOTUP) || !b || b->bufnxt || (b->bufpri1 & 0x07) ||
            !(b->bufpri1 & 0x20))
            return err();
        osirelb(&GIP->intbf1p);
        xferb(s, nullptr, take2(), 0, SEXPRQ);
        return;
    }
    case prmslot(PALCRQ):
    case prmslot(PALCRS): {
        std::uint32_t st = cx->state;
        bool ok = slot == prmslot(PALCRQ)
                      ? (st == PS_CONNECTED || st == PS_ALTIND)
                      : (st == PS_ALTIND || st == PS_ALTOWED || st == PS_ALTCOL);
        if (!ok || !(slot == prmslot(PALCRQ) ? palcrq() : palcrs())) return err();
        if (slot == prmslot(PALCRQ))
            cx->state = st == PS_CONNECTED ? PS_ALTREQ : PS_ALTCOL;
        else
            cx->state = st == PS_ALTCOL ? PS_ALTCOLANS : PS_CONNECTED;
        bcb* d = GBP;
        GBP = nullptr;
        relgip();
        xferb(s, nullptr, d, 0, STYPRQ);
        return;
    }
    case prmslot(PRALRQ): {
        relgip();
        bcb* ud = nullptr;
        if (cx->state & PS_ALTCNF) {
            cx->ndef = prmget32(p);
            GBP = cx->alterud;
            cx->alterud = nullptr;
            if (GBP && psdusd(cx->ndef) != 0) return err();
            ud = GBP;
            GBP = nullptr;
            cx->state = cx->state == PS_ALTCNF ? PS_CONNECTED : PS_ALTOWED;
        }
        xfer(s, 0, SRDYRQ);
        if (cx->usrch)
            xferb(cx->usrch, nullptr, ud, 0, PRALID);
        else
            osirelb(&ud);
        return;
    }
    case prmslot(PPABRQ):
        rejct2(p[0], p[1]);
        return;
    default:
        // ROSE requests and slots past the table.
        return err();
    }
}

} // namespace

void ps1prc() {
    osirelb(&GBP);
    std::uint16_t code = GIP->intevnt;
    bool x410 = code & 0x40;
    code = std::uint16_t(code & ~0x40);
    GIP->intevnt = code;
    int slot = code & 0x7F;
    pscx* cx = pscur();
    if (slot != 0 && slot != 24 && slot != 27) pscount32(PC_ISENT, 1);
    if (slot == prmslot(PCONRQ)) {
        connect(x410);
        return;
    }
    if (!cx) {
        // No connection: nothing to act on.
        relgip();
        return;
    }
    if (x410 && (code & 0x0200)) {
        if (code == SCONRS) {
            cx->sreq[0] = GIP->intparm[15];
            cx->sreq[1] = GIP->intparm[16];
        }
        ForwInt(&GIP, cx->sesch);
        return;
    }
    if (slot > MAXSLOT) {
        reqerr(cx, false);
        return;
    }
    request(cx, slot);
    if (intcb* reused = psrosereuse()) {
        // The block a ROSE builder replaced is the one the kernel disposes
        // of; the one that stood in for it goes back to its pool.
        intcb* stand = GIP;
        GIP = reused;
        if (stand && stand != GIP) relinter(stand);
    }
}

void psproc() {
    if (GIP->intevnt & EVUP)
        ps2prc();
    else
        ps1prc();
}
