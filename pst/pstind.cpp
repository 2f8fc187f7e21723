// The indication machine: session indications and confirmations checked
// against the connection's state, their PPDUs decoded, and the presentation
// indication passed up; and the user SAP selection.
#include "pst/pstind.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstoutx.h"
#include "pst/pstin.h"
#include "pst/pstudd.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Takes one session event from GIP, checks it against the connection that pscur() finds, and
// passes it to the user, answers the session or ends the connection. ps2prc is the way in: it
// hands events of X.410 connections on nearly as they came, gives slot 0 to conind, and puts the
// rest through filter and then established. GIP carries the parameters and two buffer chains, and
// GBP is the shared working chain that the decoders read and replace. A chain taken out of GIP or
// GBP is nulled there, so that a later release cannot free it twice.
constexpr std::uint8_t ARPSSP[] = {5, 0x30, 0x03, 0x80, 0x01, 0x03};
constexpr std::uint8_t ABRTPRV[] = {5, 0x64, 0x03, 0x80, 0x01, 0x01};
constexpr std::uint8_t ABRTUSR[] = {5, 0x64, 0x03, 0x80, 0x01, 0x00};
constexpr std::uint8_t X410SEL[] = {20,  'x', '4', '1', '0', '.', '1', '9', '8', '4', '.',
                                    'C', 'O', 'N', 'N', 'E', 'C', 'T', '-', 'I', 'D'};

// Both service values get ACSE handling; 29 differs in that its P-DATA also passes through the
// ROSE hook in data().
bool acse(const pscx* cx) {
    return cx->service == 28 || cx->service == 29;
}

// Frees the two chains but keeps the GIP block itself, whose parameters may still be read
// afterwards, as slot 7 does with p[0].
void relgip() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// Returns null when no buffer can be had, and protoerr passes that on as an abort without data.
// The cursor goes back to the first octet after the write, so a reader starts at the beginning.
bcb* bufof(const std::uint8_t* p, std::size_t n) {
    bcb* b = nullptr;
    if (nosigetb(&b, std::int32_t(n), 0) != 0 || !b) return nullptr;
    osiwrb(b, p, std::int32_t(n));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

// The protocol error: P-P-ABORT 251 to the user, an abort to the peer
// unless the indication ends the connection itself, then the purge.
void protoerr() {
    pscx* cx = pscur();
    // Without a context there is neither a user to tell nor a connection to purge, so just the
    // chains are freed.
    if (!cx) {
        relgip();
        osirelb(&GBP);
        return;
    }
    pscount16(PC_ABNORMAL);
    // The user is told while cx->usrch can still be read; the purge has to stay the last step.
    if (cx->usrch) xppabi(cx->usrch, PR_PROTO, PR_NONE, PPABID);
    if (!(GIP->intevnt & 0x0C00)) {
        if (acse(cx)) {
            // GBP may hold an abort APDU that the ACSE machine left. It is taken out of GBP before
            // the call, because the release further down would otherwise free a chain already
            // handed over.
            bcb* ab = GBP;
            GBP = nullptr;
            pssuab(cx, ab, cx->service == 28 ? ABRTPRV : ABRTUSR);
        } else {
            pssuab(cx, bufof(ARPSSP + 1, ARPSSP[0]), nullptr);
        }
    }
    osirelb(&GBP);
    relgip();
    pspurge();
}

void ready(pscx* cx) {
    if (cx->sesch) xfer(cx->sesch, 0, SRDYRQ);
}

// Discards an indication during an exception: its chains go, the session
// gets its flow-control ready.
void discard(pscx* cx, bool expedited) {
    relgip();
    if (cx->sesch) xfer(cx->sesch, 0, expedited ? SEXPRDYRQ : SRDYRQ);
}

// The user data of a chain decoded in place; false: the connection was
// aborted.
bool decode(pscx* cx, bcb** chain, std::uint8_t event) {
    // An absent chain counts as decoded, so callers need not test for user data first.
    if (!*chain) return true;
    GBP = *chain;
    *chain = nullptr;
    // psdusd works on GBP and leaves its result there. The caller's slot is already null at this
    // point, so after a failure the caller must simply return.
    if (psdusd(cx->ndef) != 0) {
        rejct2(5, event);
        return false;
    }
    *chain = GBP;
    GBP = nullptr;
    return true;
}

// A session indication that carries its user data in the first chain:
// the data goes on as the data chain.
void firstasdata() {
    // With an empty first chain nothing moves, and a data chain already in place stays where it
    // is.
    if (!GIP->intbf1p) return;
    osirelb(&GIP->intbf2p);
    GIP->intbf2p = GIP->intbf1p;
    GIP->intbf1p = nullptr;
}

void up(pscx* cx) {
    if (cx->usrch)
        ForwInt(&GIP, cx->usrch);
    else
        relgip();
}

// ---------------------------------------------------------------------------
// Mode detection: a BER header of at most the octets examined.

struct rd {
    const std::uint8_t* p;
    std::size_t n, at = 0;
    // Skips an identifier and a length; the content's length, or -1.
    long header() {
        // Each read is preceded by a bounds check, since the octets examined may stop in the
        // middle of a header. The identifier is taken to be a single octet.
        if (at >= n) return -1;
        ++at;
        if (at >= n) return -1;
        std::uint8_t l = p[at++];
        if (l < 0x80) return l;
        int k = l & 0x7F;
        // The indefinite form (k of 0) and lengths of more than four octets give -1. For 82 01 2C,
        // k is 2 and the loop yields 1 * 256 + 44 = 300.
        if (k == 0 || k > 4 || at + std::size_t(k) > n) return -1;
        long v = 0;
        for (int i = 0; i < k; ++i)
            v = v * 256 + p[at++];
        return v;
    }
};

} // namespace

bool psx410(const bcb* ud) {
    std::uint8_t o[20];
    std::size_t n = psoctets(ud, o, sizeof o);
    // The longest path below needs three two-octet headers and one content octet, 2 + 2 + 2 + 1 =
    // 7.
    if (std::size_t(complen(ud)) < 7) return false;
    rd r{o, n};
    long outer = r.header();
    if (outer < 0 || r.at >= n) return false;
    // Looks at the identifier without stepping over it, so the next header() call starts at this
    // same element. The mask drops the class and constructed bits.
    std::uint8_t tag = o[r.at] & 0x0F;
    if (tag == 1) return true;
    if (tag != 0) return false;
    long first = r.header();
    if (first < 0 || r.at + std::size_t(first) > n) return false;
    long inner = r.header();
    if (inner < 1 || r.at + std::size_t(inner) > n) return false;
    // For 31 05 A0 03 80 01 00 the headers give 5, 3 and 1 and leave at on 6. The octet there is
    // 0, so the mode value is 0 and the answer is true.
    return o[r.at] == 0;
}

namespace {

// ---------------------------------------------------------------------------
// Connect indication

// The association indication or confirmation to the user: the list and the
// session connection identifier as the first chain, the user data (for an
// ACSE user the ACSE items stay in the second chain, the user information
// joins the first).
void assup(pscx* cx, xassprm& a, bcb* list, bcb* ud, std::uint16_t code) {
    // The ACSE machine left the invocation identifiers of the APDU.
    for (int k = 0; k < 4; ++k)
        a.ids[k] = acse(cx) ? prmget32(GIP->intparm + 100 + 4 * k) : -1;
    // The session connection identifier leaves GIP here because it travels on as a chain of the
    // user's primitive.
    bcb* sid = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    // For an ACSE user the second chain of GIP holds the ACSE items by now, not user data; the
    // user information arrives separately in ud.
    if (acse(cx)) {
        bcb* items = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        bcb* const p1[3] = {list, sid, ud};
        xcass(cx->usrch, a, p1, items, GIP->intparm[97], code);
        return;
    }
    xpcon(cx->usrch, a, list, sid, ud, code);
}

void conind() {
    std::uint8_t* p = GIP->intparm;
    // A connect indication needs a fresh context. When none is to be had, the refusal is built by
    // CCPR and sent straight back on GCP, with no pscx involved.
    if (ositxcb() != 0) {
        // No context: refused on the channel it came from.
        GCCP = static_cast<void*>(GDCP);
        relgip();
        osirelb(&GBP);
        const std::uint8_t pv[1] = {0x80};
        bcb* cpr = nullptr;
        if (CCPR(2, nullptr, {1, 1, 7, pv}, {0, 0, nullptr}, 1, nullptr, 0, 0, 1, 1, 0, nullptr,
                 &cpr) != 0)
            osirelb(&cpr);
        xsref(GCP, 0, 2, nodata, nullptr, cpr, SREFRS);
        pscount16(PC_REFUSED);
        return;
    }
    auto* cx = reinterpret_cast<pscx*>(osigxcb());
    osigxxcb(&cx->hdr);
    GCCP = cx;
    pscount32(PC_IRECV, 1);
    cx->srv = p[13];
    // 32 in reasm means that no reassembly is under way; data(), slot 25 and psreset rely on the
    // same value.
    cx->lastdata = 32;
    cx->reasm = 32;
    cx->psap = cx->usap = -1;
    ini_frgdecpst(0);
    cx->sesch = GCP;
    // The link from the session channel to the context lets later events on this channel find the
    // connection.
    GCP->chup.context = cx;
    // The session's functional units serve as both the proposed and the selected set.
    cx->propreq[0] = cx->sreq[0] = p[15];
    cx->propreq[1] = cx->sreq[1] = p[16];

    // This test comes before pconid because X.410 user data is not handled as a CP PPDU. If any
    // step of the X.410 route fails, control falls through to the ordinary route.
    if (psx410(GIP->intbf2p)) {
        int sap = osibuild(GSAP, X410SEL);
        if (sap >= 0 && xtstsap(0, 1, sap, 0) == 0 && saveadd(p, nodata, nodata, sap, GSAP) == 0) {
            cx->x410 = 0x40;
            // Must be set before pf410usap runs, as that function searches from cx->psap.
            cx->psap = sap;
            cx->ssap = GSAP;
            sapent* s = saptable[sap];
            // When saphigh equals saplow the user SAP is searched for; otherwise the presentation
            // SAP serves as the user SAP too.
            int usap = s->saphigh == s->saplow ? pf410usap() : sap;
            if (usap >= 0) {
                cx->usap = usap;
                cx->usrch = getchcb(1, usap);
                cx->usrch->chdw.context = cx;
                // The 0x40 bit marks the event as one of an X.410 connection. ps2prc sets the same
                // bit on the later events it hands on.
                GIP->intevnt = std::uint16_t(GIP->intevnt | 0x40);
                prmput32(p, usap);
                ForwInt(&GIP, cx->usrch);
                return;
            }
            // No user SAP was found, so the X.410 marks are taken back; with x410 still set,
            // ps2prc would pass later events up unchecked.
            cx->x410 = 0;
            cx->psap = -1;
        }
    }
    psconout o;
    if (!pconid(&o)) return;
    cx->ssap = GSAP;
    cx->initiator = 0;
    // State and user channel are in place before assup hands the indication over, so that whatever
    // the user does next meets a complete context.
    cx->state = PS_CONIND;
    cx->usrch = getchcb(1, cx->usap);
    cx->usrch->chdw.context = cx;
    xassprm a{};
    a.sap = cx->usap;
    a.mode = prmget32(p + 4);
    a.isn = prmget32(p + 8);
    a.itkpos = p[12];
    a.srv = p[13];
    // Functional units carried in the PPDU take precedence over those of the session parameters
    // when o.usp says they are present.
    a.fu[0] = o.usp ? o.usreq[0] : p[15];
    a.fu[1] = o.usp ? o.usreq[1] : p[16];
    a.rpsel = cx->remote;
    // addr and capa point into the parameters of GIP rather than to copies, so the block has to
    // last until assup has returned.
    a.addr = p + 17;
    a.capa = p + 59;
    a.dftab = o.dftab;
    a.dfttr = o.dfttr;
    a.psreq = std::uint8_t(o.preq | (acse(cx) ? cx->acsauth : 0));
    assup(cx, a, o.dl, o.ud, PCONID);
}

// ---------------------------------------------------------------------------
// The exception filter and the resynchronize collision rule; true: the
// indication goes on.

bool resync(pscx* cx, std::uint8_t t) {
    // Decides whether the peer's resynchronization prevails over the one recorded in excstate.
    // Going by the values that slot 18 stores, type 0x81 outranks 0x82, which outranks 0x80. On
    // equal types the connection's initiator wins: it discards the peer's, and the other side lets
    // it through.
    std::uint8_t own = cx->excstate;
    // These two values end the exception, so the state is cleared and the collision rule is
    // skipped.
    if (t == 0 || t == 0x83) {
        cx->excstate = 0;
        return true;
    }
    bool init = cx->initiator;
    if (t == 0x80 && own == PSX_RESYNC_ABANDON) return !init;
    if (t == 0x80 && own == PSX_RESYNC_SET) return false;
    if (t != 0x81 && own == PSX_RESYNC_RESTART) return false;
    if (t == 0x81 && own == PSX_RESYNC_RESTART) return !init;
    if (t == 0x82 && own == PSX_RESYNC_SET) return !init;
    return true;
}

// 1 go on, 0 done (discarded), -1 protocol error.
int filter(pscx* cx, int slot) {
    // Outside an exception each slot goes on; whether it suits the connection's state is checked
    // in established().
    if (cx->excstate == 0) return 1;
    switch (slot) {
    case 11:
        // The session's own ask for the ready its user owes for data
        // already passed up (the peer's resynchronization announced): no
        // ready of its own, the user gives that one.
        if (GIP->intparm[0] & 0x80) {
            relgip();
            return 0;
        }
        discard(cx, false);
        return 0;
    case 2:
    case 8:
    case 9:
    case 15:
    case 16:
    case 19:
    case 20:
    case 25:
        discard(cx, false);
        return 0;
    case 27:
        // Expedited data is dropped with its own kind of ready. An ordinary SRDYRQ would answer
        // the wrong flow.
        osirelb(&GIP->intbf2p);
        if (cx->sesch) xfer(cx->sesch, 0, SEXPRDYRQ);
        return 0;
    case 10:
        // This slot ends an exception of the PSX_USER kind and is passed up. During any other
        // exception it is discarded.
        if (cx->excstate == PSX_USER) {
            cx->excstate = 0;
            return 1;
        }
        discard(cx, false);
        return 0;
    case 21:
    case 23:
        if (cx->excstate == PSX_USER) cx->excstate = 0;
        return 1;
    case 22:
    case 24: {
        // A confirmation must match the exception in progress, slot 22 a discard and slot 24 an
        // interrupt. Without the matching bit the result is -1, which ps2prc turns into a protocol
        // error.
        std::uint8_t bit = slot == 22 ? PSX_DISCARD : PSX_INTERRUPT;
        if (!(cx->excstate & bit)) return -1;
        cx->excstate = 0;
        return 1;
    }
    case 5:
        if (cx->excstate & (PSX_RESYNC_SET | PSX_RESYNC_RESTART | PSX_RESYNC_ABANDON)) {
            discard(cx, false);
            return 0;
        }
        if (resync(cx, GIP->intparm[1])) return 1;
        discard(cx, false);
        return 0;
    case 18:
        if (resync(cx, GIP->intparm[1])) return 1;
        discard(cx, false);
        return 0;
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------
// The slots of an established connection

// Data or typed data: the PDVs completed by this segment go up, or the
// session gets its flow-control ready when none is.
void data(pscx* cx, std::uint8_t event, std::uint16_t code) {
    // psddta takes the segment from GBP and leaves the completed PDVs there, or null if the
    // segment completed none.
    GBP = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    int rc = psddta();
    if (code == PTYPID && cx->reasm == 32) cx->altertag = 0;
    if (rc == 1 || rc == 3) {
        // A context outside the defined set: an invalid parameter value.
        rejct2(rc == 1 ? 5 : 6, event);
        return;
    }
    // Nothing goes up, so no user will ever answer for this segment. The ready has to come from
    // here or the session would wait for it.
    if (!GBP) {
        relgip();
        ready(cx);
        return;
    }
    pscount32(PC_ORECV, std::uint32_t(complen(GBP)));
    GIP->intbf2p = GBP;
    GBP = nullptr;
    GIP->intevnt = code;
    if (code == PDATID && cx->service == 29) {
        // 0 is a protocol error, also the result when no hook is installed; 3 means there is
        // nothing to pass up and the session gets its ready; other values send the event to the
        // user.
        int r = psrose.dtid ? psrose.dtid() : 0;
        if (r == 0) {
            if (psacsein.acssdab) psacsein.acssdab(0, cx->acsctx, cx->sreq[0]);
            protoerr();
        } else if (r != 3) {
            up(cx);
            return;
        } else {
            relgip();
            ready(cx);
        }
        // The block ROSE replaced is the one the kernel disposes of.
        if (intcb* reused = psrosereuse()) {
            // psrosereuse has handed over another block, which becomes GIP. The former one is
            // released here unless both are the same block.
            intcb* stand = GIP;
            GIP = reused;
            if (stand && stand != GIP) relinter(stand);
        }
        return;
    }
    up(cx);
}

// Release indication or confirmation: the user data decoded, the ACSE
// APDU checked; false: done (aborted or a protocol error).
bool release(pscx* cx, std::uint8_t event, bool confirm, std::uint8_t* reason) {
    // The session hands the user data of its release primitives up as the
    // first chain; here it is the data chain.
    if (!GIP->intbf2p) {
        GIP->intbf2p = GIP->intbf1p;
        GIP->intbf1p = nullptr;
    }
    // Remembered now because the chain is moved out of intbf2p before the later tests.
    bool ud = GIP->intbf2p != nullptr;
    if (ud && !decode(cx, &GIP->intbf2p, event)) return false;
    if (!acse(cx)) return true;
    int ok = 0;
    if (ud) {
        // The APDU in GBP; the user information comes back there, or the
        // abort to send.
        auto f = confirm ? psacsein.arlcf : psacsein.arlid;
        GBP = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        ok = f ? f(reason) : 0;
        // After a failed indication GBP keeps the abort APDU, which protoerr then sends. After a
        // failed confirmation the chain goes back to intbf2p and is freed, so protoerr falls back
        // on its fixed abort.
        if (ok || confirm) {
            GIP->intbf2p = GBP;
            GBP = nullptr;
        }
        if (!ok) osirelb(&GIP->intbf2p);
    } else if (!confirm && psacsein.acssdab) {
        // An ACSE release indication without an APDU is an error. ok stays 0, and this call runs
        // first so that protoerr can send what ACSE prepared.
        psacsein.acssdab(1, cx->acsctx, cx->sreq[0]);
    }
    if (!ok) protoerr();
    return ok;
}

void established(pscx* cx, int slot) {
    std::uint8_t* p = GIP->intparm;
    bool notup = cx->state & PS_NOTUP;
    auto err = [] { protoerr(); };
    switch (slot) {
    case 1: {
        // A connect confirmation fits just one state, that of an outstanding request. The
        // functional units are recorded even on the error path, ahead of the abort.
        if (cx->state != PS_CONREQ) {
            cx->sreq[0] = p[15];
            cx->sreq[1] = p[16];
            return err();
        }
        cx->srv = p[13];
        psconcf o;
        if (!pconcf(&o)) return;
        pscount16(PC_ESTAB);
        cx->state = PS_CONNECTED;
        xassprm a{};
        a.mode = prmget32(p + 4);
        a.isn = prmget32(p + 8);
        a.itkpos = p[12];
        a.srv = p[13];
        a.plstk = p[14];
        a.fu[0] = o.usreq[0];
        a.fu[1] = o.usreq[1];
        a.rpsel = o.rsel;
        a.capa = p + 59;
        a.psreq = o.preq;
        assup(cx, a, o.rl, o.ud, PCONCF);
        return;
    }
    case 2: {
        if (notup) return err();
        return data(cx, PE_TD, PDATID);
    }
    case 3: {
        bcb* il = nullptr;
        std::uint8_t reason = PR_PROTO, arp = PR_NONE;
        int user = puabid(&il, &reason, &arp);
        pscount16(PC_ABNORMAL);
        if (cx->x410) {
            // The abort of an X.410 connection goes up without being interpreted, with GBP as its
            // data chain and the 0x40 mark. ps2prc lets SUABID through to this point for that
            // reason.
            osirelb(&GIP->intbf2p);
            GIP->intbf2p = GBP;
            GBP = nullptr;
            GIP->intevnt = std::uint16_t(GIP->intevnt | 0x40);
            up(cx);
            pspurge();
            return;
        }
        // puabid has put what it needs into il and GBP, so the chains still in GIP can go.
        relgip();
        bcb* ud = GBP;
        GBP = nullptr;
        if (user && acse(cx)) {
            std::uint8_t src = 242, diag = 0;
            // The ACSE hook reads its user data from GBP and may replace it, so ud is lent to it
            // and fetched back. If the hook refuses or is absent, the user gets a provider abort
            // with src instead of the user abort.
            GBP = ud;
            int ok = psacsein.aabid ? psacsein.aabid(il, &src, &diag) : 0;
            ud = GBP;
            GBP = nullptr;
            if (!ok) {
                osirelb(&il);
                osirelb(&ud);
                if (cx->usrch) xppabi(cx->usrch, src, PR_NONE, PPABID);
            } else if (cx->usrch) {
                xcab(cx->usrch, src, diag, il, ud, AUABID);
            } else {
                osirelb(&il);
                osirelb(&ud);
            }
        } else if (user) {
            if (cx->usrch)
                xferb(cx->usrch, il, ud, 0, PUABID);
            else {
                osirelb(&il);
                osirelb(&ud);
            }
        } else {
            osirelb(&il);
            osirelb(&ud);
            if (cx->usrch) xppabi(cx->usrch, reason, arp, PPABID);
        }
        pspurge();
        return;
    }
    case 4: {
        // A refusal can answer nothing but an outstanding connect request.
        if (cx->state != PS_CONREQ) return err();
        std::uint8_t dcr = 15, reason = PR_NONE;
        bcb* rl = nullptr;
        if (!prefcf(&dcr, &reason, &rl)) return;
        pscount16(PC_REFUSED);
        bcb* sid = GIP->intbf1p;
        GIP->intbf1p = nullptr;
        bcb* ud = GBP;
        GBP = nullptr;
        if (acse(cx)) {
            GBP = ud;
            int ok = psacsein.arfcf ? psacsein.arfcf(reason, rl) : 0;
            ud = GBP;
            GBP = nullptr;
            // Three chains are held in locals by now and GIP no longer owns them, so this path has
            // to free them itself.
            if (!ok) {
                osirelb(&rl);
                osirelb(&sid);
                osirelb(&ud);
                if (cx->usrch) xcab(cx->usrch, PR_PROTO, 0, nullptr, nullptr, PPABID);
                pspurge();
                return;
            }
            xrefprm r{};
            // Read after arfcf has run, since the ACSE result is taken from the parameters of GIP.
            r.acsres = GIP->intparm[23];
            r.acssrc = GIP->intparm[24];
            r.acsdiag = GIP->intparm[25];
            r.dctxres = dcr;
            r.srv = p[0];
            r.apid = prmget32(p + 28);
            r.aeid = prmget32(p + 32);
            bcb* const p1[3] = {rl, sid, ud};
            bcb* items = GIP->intbf2p;
            GIP->intbf2p = nullptr;
            xcref(cx->usrch, r, p1, items, GIP->intparm[22], AREFCF);
        } else {
            xpref(cx->usrch, rl, dcr, p[0], sid, ud, reason, nullptr, PREFCF);
        }
        pspurge();
        return;
    }
    case 5:
    case 6:
    case 29: {
        std::uint8_t reason = PR_NONE;
        std::uint8_t ev = slot == 5 ? PE_RELIND : PE_RELCNF;
        if (!release(cx, ev, slot != 5, &reason)) return;
        std::uint16_t code = slot == 5 ? PRELID : slot == 6 ? PRELCF : PRELNTCF;
        bcb* ud = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        osirelb(&GIP->intbf1p);
        // An ACSE user gets the data as the first chain of xferb, a plain presentation user as the
        // second; for the latter the reason is sent as 0.
        if (acse(cx))
            xferb(cx->usrch, ud, nullptr, reason, code);
        else
            xferb(cx->usrch, nullptr, ud, 0, code);
        // Slot 6 ends the connection. Slot 29 keeps it and returns to PS_CONNECTED, except when
        // bit 0x80 of rspreq[1] is set, in which case the state stays as it was.
        if (slot == 6) {
            pscount16(PC_RELEASED);
            pspurge();
        } else if (slot == 29 && !(cx->rspreq[1] & 0x80)) {
            cx->state = PS_CONNECTED;
        }
        return;
    }
    case 7:
        pscount16(PC_ABNORMAL);
        relgip();
        if (cx->usrch) xppabi(cx->usrch, p[0], PR_NONE, PPABID);
        pspurge();
        return;
    case 25: {
        if (notup) return err();
        // pptdtid tells apart what typed data carries: 1 is user data, 2 a proposal to alter the
        // contexts, 3 the answer to one. After other results nothing is left to do here.
        int r = pptdtid();
        if (r == 1) return data(cx, PE_TTD, PTYPID);
        if (r != 2 && r != 3) return;
        // The PPDU is still being reassembled, so the user hears nothing yet and the session is
        // asked for the next segment.
        if (cx->reasm != 32) {
            relgip();
            ready(cx);
            return;
        }
        cx->altertag = 0;
        bcb* add = GIP->intbf1p;
        bcb* del = GIP->intbf2p;
        GIP->intbf1p = GIP->intbf2p = nullptr;
        if (r == 2) {
            // A proposal that meets our own outstanding one is a collision and gets its own state,
            // so that the answer to ours can still be told apart when it arrives.
            cx->state = (cx->state & PS_ALTREQ) ? PS_ALTCOL : PS_ALTIND;
            bcb* ud = GBP;
            GBP = nullptr;
            xpalc(cx->usrch, cx->ndef, add, del, ud, PALCID);
        } else {
            cx->state = (cx->state & PS_ALTCOL) ? PS_ALTCNFCOL : PS_ALTCNF;
            xpalc(cx->usrch, cx->ndef, add, del, nullptr, PALCCF);
        }
        return;
    }
    default:
        break;
    }

    // The session-mapped slots: decoded chains, then up as they came.
    switch (slot) {
    case 8:
        // The exception is recorded before the state check, and psreset drops a half-finished
        // context alteration. Slot 8 then shares the check and the decoding of both chains with
        // the slots below.
        cx->excstate = PSX_USER;
        psreset(cx);
        [[fallthrough]];
    case 14:
    case 15:
    case 16:
    case 20:
        if (notup) return err();
        if (!decode(cx, &GIP->intbf1p, PE_NONE) || !decode(cx, &GIP->intbf2p, PE_NONE)) return;
        break;
    case 9:
        cx->excstate = PSX_USER;
        psreset(cx);
        if (cx->state != PS_CONNECTED) return err();
        // Has to run before decode, which looks at the second chain.
        firstasdata();
        if (!decode(cx, &GIP->intbf2p, PE_NONE)) return;
        break;
    case 10:
    case 11:
    case 12:
        if (notup) return err();
        if (!decode(cx, &GIP->intbf1p, PE_NONE)) return;
        break;
    case 13:
    case 19:
        if (notup) return err();
        if (!decode(cx, &GIP->intbf2p, PE_NONE)) return;
        break;
    case 17:
        if (notup) return err();
        if (!decode(cx, &GIP->intbf2p, PE_ASTART)) return;
        break;
    case 18: {
        if (notup) return err();
        std::uint8_t t = p[1];
        if (t == 0) {
            if (GIP->intbf2p && !decode(cx, &GIP->intbf2p, PE_ARESUME)) return;
            break;
        }
        if (t >= 0x80 && t <= 0x83) {
            // Remembers the type for the collision rule in resync(). 0x83 is left out because it
            // closes a resynchronization instead of starting one.
            if (t != 0x83)
                cx->excstate = t == 0x80   ? PSX_RESYNC_ABANDON
                               : t == 0x81 ? PSX_RESYNC_RESTART
                                           : PSX_RESYNC_SET;
            // Resynchronization abandons a pending context alteration, so its kept lists go and
            // the state returns to PS_CONNECTED.
            psreset(cx);
            cx->state = PS_CONNECTED;
            if (!pacrid()) return;
            // The decoded user data goes up as the data chain.
            if (t != 0x83) {
                osirelb(&GIP->intbf1p);
                GIP->intbf1p = GIP->intbf2p;
                GIP->intbf2p = GBP;
            } else {
                bcb* tk = GBP;
                GBP = nullptr;
                bcb* l = GIP->intbf1p;
                GIP->intbf1p = tk;
                osirelb(&l);
            }
            GBP = nullptr;
            break;
        }
        return err();
    }
    case 21:
    case 23:
        if (notup) return err();
        // Set after filter() has run, which may just have cleared an exception of the PSX_USER
        // kind. From now on filter() discards data until the matching confirmation arrives.
        cx->excstate = slot == 21 ? PSX_DISCARD : PSX_INTERRUPT;
        psreset(cx);
        cx->state = PS_CONNECTED;
        if (!decode(cx, &GIP->intbf1p, PE_NONE)) return;
        break;
    case 22:
    case 24:
        if (cx->state != PS_CONNECTED) return err();
        firstasdata();
        if (!decode(cx, &GIP->intbf2p, PE_NONE)) return;
        break;
    case 26:
    case 28:
        if (notup) return err();
        break;
    case 27:
        if (notup) return err();
        // Expedited data goes up undecoded; the flag word is cleared so that no leftover flags
        // travel with it.
        if (GIP->intbf2p) GIP->intbf2p->bufpri1 = 0;
        break;
    default:
        return err();
    }
    up(cx);
}

} // namespace

void psreset(pscx* cx) {
    // Safe to call when no alteration is pending, as the four chains are then null. This assumes
    // they are nulled whenever their content is handed on.
    for (bcb** c : {&cx->keptadd, &cx->keptdel, &cx->tdchain, &cx->alterud})
        osirelb(c);
    cx->nadd = cx->ndel = 0;
    cx->reasm = 32;
    cx->decoct[3] = 0;
}

void ps2prc() {
    // The decoders below use GBP as their working chain, so a leftover from an earlier event must
    // not be taken for this event's data.
    osirelb(&GBP);
    pscx* cx = pscur();
    std::uint16_t code = GIP->intevnt;
    int slot = code & 0x3F;
    // X.410 connections skip the state checks and the decoding. SUABID is the exception: it goes
    // through established() for the abort count and the purge.
    if (cx && cx->x410 && code != SUABID) {
        if (code == SCONCF) {
            cx->sreq[0] = GIP->intparm[15];
            cx->sreq[1] = GIP->intparm[16];
        }
        GIP->intevnt = std::uint16_t(code | 0x40);
        up(cx);
        if (code & 0x0C00) pspurge();
        return;
    }
    if ((code & 0x7F) > 29 || (code & 0x40)) {
        // Slots past the table: a protocol error on a connection, ignored
        // without one.
        if (cx)
            protoerr();
        else
            relgip();
        return;
    }
    // Has to come before the test for a missing connection, since a connect indication arrives
    // without one and creates it.
    if (slot == 0) {
        conind();
        return;
    }
    if (!cx) {
        relgip();
        return;
    }
    if (slot != 24 && slot != 27) pscount32(PC_IRECV, 1);
    int f = filter(cx, slot);
    if (f == 0) return;
    if (f < 0) {
        protoerr();
        return;
    }
    established(cx, slot);
}

// ---------------------------------------------------------------------------
// User SAP selection

int usapcmp(const std::uint8_t* v, const bcb* item, int kind) {
    if (!v || !item) return 0;
    std::size_t a = std::size_t(complen(item));
    // The item may be spread over several buffers, so it is flattened before the comparison. A
    // short read counts as not equal.
    std::vector<std::uint8_t> it(a);
    if (psoctets(item, it.data(), a) != a) return 0;
    std::size_t n = v[0];
    const std::uint8_t* c = v + 1;
    auto eq = [&](const std::uint8_t* s, std::size_t len) {
        return len == a && std::equal(it.begin(), it.end(), s);
    };
    switch (kind) {
    case 0:
        return eq(c, n);
    case 1:
        // a < n also rules out an empty value, so that c[0] exists. With v = 6, 2 A B, 2 C D the
        // first string is A B.
        return a < n && 1 + std::size_t(c[0]) <= n && eq(c + 1, c[0]);
    case 2: {
        if (a >= n) return 0;
        std::size_t l1 = c[0];
        if (1 + l1 >= n) return 0;
        std::size_t l2 = c[1 + l1];
        // The two strings with their counts must fill v exactly. With v = 6, 2 A B, 2 C D, l1 and
        // l2 are 2 and 2 + 2 + 2 equals 6, so the item is compared with C D.
        if (l1 + l2 + 2 < n || 2 + l1 + l2 > n) return 0;
        return eq(c + 2 + l1, l2);
    }
    case 10: {
        if (a >= n) return 0;
        for (std::size_t at = 0; at < n;) {
            std::size_t l = c[at];
            // A count that runs past the end of v ends the search as not equal, which also keeps
            // eq() inside the value.
            if (at + 1 + l > n) return 0;
            if (eq(c + at + 1, l)) return 1;
            at += 1 + l;
        }
        return 0;
    }
    default:
        return 0;
    }
}

int pfusap(sapent* s, const std::uint8_t* v, const std::uint8_t*, void* rec, int) {
    auto* r = static_cast<acsusel*>(rec);
    if (!s || !r) return 0;
    // For mode 1 the items play no part; bit 0x01 of sappriv[0] alone decides.
    if (r->mode == 1) return (s->sappriv[0] & 0x01) ? 1 : 0;
    // What remains after dropping the X.410 bit must be exactly one rule value: 0x11 gives rule
    // 16, while 0x06 matches no case and sets 255.
    int rule = s->sappriv[0] & ~0x01;
    auto cmp = [&](int item, int kind, std::uint8_t code) {
        if (usapcmp(v, r->item[item], kind)) return true;
        // The code of the failed comparison stays in the record for the caller. In rules 16 and 32
        // the && stops at the first mismatch, so a wrong title reports 3 or 7 and a wrong
        // qualifier 5 or 9.
        r->result = code;
        return false;
    };
    switch (rule) {
    case 2:
        return cmp(US_ACTX, 0, 2);
    case 4:
        return cmp(US_CGAPT, 0, 3);
    case 8:
        return cmp(US_CDAPT, 0, 7);
    case 16:
        return cmp(US_CGAPT, 1, 3) && cmp(US_CGAEQ, 2, 5);
    case 32:
        return cmp(US_CDAPT, 1, 7) && cmp(US_CDAEQ, 2, 9);
    case 64:
        return cmp(US_ACTX, 10, 2);
    default:
        r->result = 255;
        return 0;
    }
}

int pf410usap() {
    pscx* cx = pscur();
    if (!cx) return -1;
    // Mode 1 makes pfusap judge by the X.410 bit; the items stay null because X.410 user data has
    // no AARQ to take them from.
    acsusel r{1, 255, {}};
    return osixbuild(cx->psap, nullptr, pfusap, &r);
}
