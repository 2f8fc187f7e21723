// What the transport entity below tells the session: connections that
// arrive or are confirmed, TSDU pieces on both flows, readiness to send
// more, and the loss of a transport connection.
#include "gen/osiprm.h"
#include "gen/osirep.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "gen/osix.h"

#include <cstring>

namespace {

int32_t host32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// What is left of a transport's maximum unit after the session's own
// header; never negative, whatever the transport reported.
int32_t tsize(int32_t size, int hdr) {
    return size > hdr ? size - hdr : 0;
}

void stale() {
    osibhdr(GLP->lecbname, GLP->lecblid, 2, SRDROP);
    osibint(IENDED, GLP->lecblid);
    osibint(IPRIM, GIP->intevnt);
    osibflush(0);
}

void dispatch(int n) {
    if (n < 0 || n >= NSESIN || !sesin_table[n]) n = SNERR;
    sesin_table[n]();
}

// The octet at offset at of a chain, -1 past its end.
int octetat(const bcb* b, int32_t at) {
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt) {
            if (at < f->bufdulg) return f->bufddptr[f->bufdoff + at];
            at -= f->bufdulg;
        }
    return -1;
}

// Whether the start of a TSDU holds the whole header and parameters of its
// first SPDU and, behind a GT or PT, of the SPDU concatenated with it: what
// the decoder needs before the user information. At most two headers of at
// most 65538 octets each are waited for.
bool headsin(const bcb* b) {
    int32_t at = 0;
    for (int spdu = 0; spdu < 2; ++spdu) {
        int si = octetat(b, at), li = octetat(b, at + 1);
        if (si < 0 || li < 0) return false;
        int32_t hdr = 2;
        if (li == 0xff) {
            int hi = octetat(b, at + 2), lo = octetat(b, at + 3);
            if (hi < 0 || lo < 0) return false;
            li = hi << 8 | lo;
            hdr = 4;
        }
        int32_t end = at + hdr + li;
        if (b->bufulg < end) return false;
        if (spdu || (si != SIGT && si != SIPT) || b->bufulg == end) return true;
        at = end;
    }
    return true;
}

// Octets read ahead of the user at most: past them the peer's data waits
// at the transport again.
constexpr int32_t SAHEAD = 64 * 1024;

// The transport says that data waits while the user has not yet said it is
// ready for the last unit: the next TSDU is asked for all the same, so that
// an abort behind the unit goes through at once; anything else is kept for
// the user, in order. What is kept ends at a piece that leaves its TSDU
// open, or at SAHEAD octets.
void speek(sesctx* cx) {
    if (!cx->nowed || cx->peek || cx->heldhead || cx->rcvstate || !cx->lower || cx->aborting)
        return;
    int32_t held = 0;
    for (const bcb* b = cx->ahead; b; b = static_cast<const bcb*>(b->bufprp)) {
        held += b->bufulg;
        if (!b->bufpri1 || held >= SAHEAD) return;
    }
    int32_t st = cx->hdr.dumsta;
    bool data =
        st == SSFNSENT || st == SSMAPSENT || st == SSDATA || st == SSGTCSENT || st == SSCDSENT;
    if (!data && !(st == SSFNRECV && !cx->relcoll)) return;
    cx->peek = 1;
    sbare(cx->lower, TRDYRQ);
}

void prepdec(sesctx* cx) {
    sdrec* r = sdr();
    r->token_mask = cx->tkmask;
    r->version = cx->versions;
}

} // namespace

void stready(sesctx* cx) {
    cx->nowed = 0;
    if (bcb* piece = cx->ahead) {
        // The oldest unit read ahead of the user is taken now, as if it
        // arrived.
        cx->ahead = static_cast<bcb*>(piece->bufprp);
        piece->bufprp = nullptr;
        uint8_t eot = uint8_t(piece->bufpri1);
        // The handlers read the end of the TSDU from the current
        // interaction, here the user's or the expedited flow's.
        GIP->intlength = 1;
        GIP->intparm[0] = eot;
        srecv(cx, piece, eot);
        return;
    }
    // A unit asked for ahead of the user comes as any other.
    if (cx->peek) return;
    if (cx->lower) sbare(cx->lower, TRDYRQ);
}

// ---------------------------------------------------------------------------
// T-CONNECT-Ind

void sestev_conind(sesctx*) {
    const uint8_t* parm = GIP->intparm;
    int32_t size = host32(parm + 4);
    uint8_t cls = parm[8], qos = parm[9];
    const uint8_t* ra = parm + 10;
    // The calling address as the transport gave it: counted TSEL and NSAP
    // inside their 42 octets.
    bool good = GIP->intlength >= TCONLEN && ra[0] <= 32 && 1 + ra[0] < PRMADDR &&
                ra[1 + ra[0]] <= 20 && 2 + ra[0] + ra[1 + ra[0]] <= PRMADDR;
    int sap = GSAP;
    if (good && SDecAddr(4, sap, ra) != 0) good = false;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    Channel* k = GCP;
    if (!good || ositxcb() == 4) {
        sbare(k, TDISRQ);
        return;
    }
    auto* cx = sesof(osigxcb());
    std::memset(reinterpret_cast<uint8_t*>(cx) + sizeof(conteXt), 0,
                sizeof(sesctx) - sizeof(conteXt));
    GCCP = cx;
    cx->hdr.dumsta = SSIDLE;
    const uint8_t* ts = LPDUP;
    const uint8_t* ns = ra + 1 + ra[0];
    std::memcpy(cx->addr, ts, size_t(ts[0]) + 1);
    std::memcpy(cx->addr + 1 + ts[0], ns, size_t(ns[0]) + 1);
    cx->sapidx = sap;
    cx->ssap = -1;
    cx->window = 1;
    cx->accepting = 1;
    cx->texp = cls & 0x01;
    cx->fuhigh = uint8_t((qos & 0x30) >> 1);
    cx->topts = uint8_t(qos | ((cls & 0x08) << 3));
    sett2(&cx->timer, stotm, sparm(3) * 100, cx);
    cx->tsize = tsize(size, (cls & 0x61) ? 9 : 7);
    cx->lower = k;
    k->chup.context = cx;
    bcb* ud = nullptr;
    if (sap >= 0 && sap <= sapnb && saptable[sap] && (saptable[sap]->sapfeat[3] & 0x01)) {
        SMkTAcc();
        ud = GBP;
        GBP = nullptr;
    }
    xtacc(k, uint8_t(cls & 0x61), 0, ud, TCONRS);
}

// ---------------------------------------------------------------------------
// T-CONNECT-Cnf

void sestev_concnf(sesctx* cx) {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    // A confirmation that crossed a cancel or an abort finds no context: its
    // transport connection goes. One for a connection that no longer waits
    // for it changes nothing. Both are reported.
    if (!cx || cx->hdr.dumsta != SSTCON) {
        stale();
        if (!cx) sbare(GCP, TDISRQ);
        return;
    }
    uint8_t cls = GIP->intparm[0];
    int32_t size = host32(GIP->intparm + 4);
    cx->texp = cls & 0x01;
    if (!cx->texp && (cx->fulow & FUEXPED)) {
        sreprt(cx, 1, 0xf700);
        if (cx->upper) xfer(cx->upper, SPABTDISC, SPABID);
        cx->upper = nullptr;
        sto(cx);
        return;
    }
    cx->hdr.dumsta = SSCNSENT;
    bcb* cn = cx->sqhead;
    cx->sqhead = cx->sqtail = nullptr;
    cx->sqcount = 0;
    if (cn) {
        cn->bufprp = nullptr;
        xferb(cx->lower, cn, nullptr, TEOT, TDATRQ);
        cx->nbusy = 1;
    }
    cx->tsize = tsize(size, (cls & 0x60) ? 9 : 7);
}

// ---------------------------------------------------------------------------
// T-DATA-Ind

void sestev_dataind(sesctx* cx) {
    uint8_t eot = GIP->intlength ? GIP->intparm[0] : TEOT;
    bcb* piece = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    // No octet and not the end: the transport's word that data waits behind
    // the closed flow.
    if (!piece && !eot) {
        speek(cx);
        return;
    }
    if (cx->peek) {
        cx->peek = 0;
        // The start of a TSDU read while the user still holds the last one:
        // an AB goes through at once, and so does anything after the peer's
        // FN (only an AB may follow it); the rest waits for the user. An
        // empty TSDU is dropped.
        if (cx->nowed && !piece) return;
        if (cx->nowed && octetat(piece, 0) != SIAB && cx->hdr.dumsta != SSFNRECV) {
            piece->bufpri1 = eot;
            piece->bufprp = nullptr;
            bcb* t = cx->ahead;
            while (t && t->bufprp)
                t = static_cast<bcb*>(t->bufprp);
            if (t)
                t->bufprp = piece;
            else
                cx->ahead = piece;
            return;
        }
    }
    srecv(cx, piece, eot);
}

void srecv(sesctx* cx, bcb* piece, uint8_t eot) {
    sdrec* r = sdr();
    r->raw_head[0] = 0;
    cx->rdywant = 0;
    cx->nowed = 1;
    // An empty last piece still ends the open TSDU, and its user hears that
    // the SSDU ended.
    if (!piece && eot && (cx->rcvstate == 1 || cx->rcvstate == 2)) {
        if (nosigetb(&piece, 1, 0) == 0) {
            piece->bufulg = 0;
            piece->buffirst->bufdulg = 0;
        } else {
            cx->rcvstate = 0;
        }
    }
    if (!piece && eot && cx->heldhead) {
        // The TSDU ends: its held start is decoded as it is.
        piece = cx->heldhead;
        cx->heldhead = nullptr;
    }
    if (!piece) {
        // An empty last piece of a TSDU being dropped ends the dropping too.
        if (cx->rcvstate == 5 && eot) cx->rcvstate = 4;
        stready(cx);
        return;
    }
    if (cx->rcvstate & 0x04) {
        // A TSDU start still waiting for its headers is dropped with the flow.
        osirelb(&cx->heldhead);
        if (cx->rcvstate == 5) {
            osirelb(&piece);
            stready(cx);
            if (eot) cx->rcvstate = 4;
            return;
        }
        prepdec(cx);
        int n = sdecode(&piece);
        if (n == SNERR) {
            osirelb(&piece);
            sesin_error();
            return;
        }
        if (n == SNAB) {
            sesin_ab();
            return;
        }
        osirelb(&r->buf1);
        osirelb(&r->buf2);
        stready(cx);
        if (!eot) cx->rcvstate = 5;
        return;
    }
    if (cx->rcvstate == 1 || cx->rcvstate == 2) {
        r->token_item = 0;
        r->buf1 = nullptr;
        r->buf2 = piece;
        dispatch(cx->rcvstate == 1 ? SNDT : SNTD);
        return;
    }
    // A TSDU is decoded from its first piece only once that piece holds
    // the headers and parameters; until then its pieces are kept together.
    if (cx->heldhead) {
        bcb* whole = nullptr;
        osiasmb(&whole, &cx->heldhead, &piece);
        piece = whole;
        piece->bufcur = piece->buffirst;
        piece->bufclg = piece->buffirst->bufdoff;
    }
    if (!eot && !headsin(piece)) {
        cx->heldhead = piece;
        stready(cx);
        return;
    }
    if (piece->bufulg >= 7 && sesin_table[SNDT]) {
        uint8_t h[7];
        piece->bufcur = piece->buffirst;
        piece->bufclg = piece->buffirst->bufdoff;
        osirdb(piece, h, 7);
        int at = -1, hs = 0;
        uint8_t tk = 0;
        if (h[0] == SIGT) {
            if (h[1] == 0)
                at = 2, hs = 4;
            else if (h[1] == 2)
                at = 4, hs = 6;
            else if (h[1] == 3 && h[2] == PITOKEN && h[3] == 1 && (h[4] & cx->tkmask)) {
                at = 5, hs = 7;
                // Only tokens that exist on the connection go further.
                tk = h[4] & cx->tkmask;
            }
        }
        if (at >= 0 && h[at] == SIGT && h[at + 1] == 0 && piece->bufulg > hs) {
            std::memcpy(r->raw_head + 1, h, 7);
            r->raw_head[0] = 7;
            osiremb(&piece, hs);
            piece->bufcur = piece->buffirst;
            piece->bufclg = piece->buffirst->bufdoff;
            r->token_item = tk;
            r->buf1 = nullptr;
            r->buf2 = piece;
            dispatch(SNDT);
            return;
        }
        piece->bufcur = piece->buffirst;
        piece->bufclg = piece->buffirst->bufdoff;
    }
    prepdec(cx);
    int n = sdecode(&piece);
    if (n == SNERR) osirelb(&piece);
    dispatch(n);
}

// ---------------------------------------------------------------------------
// T-DISCONNECT-Ind

void sestev_disind(sesctx* cx) {
    uint8_t reason = GIP->intlength ? GIP->intparm[0] : 0;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    if (!cx) return;
    spurge(true);
    // The transport is gone: nothing more may go down this channel.
    if (cx->lower && cx->lower->chup.context == cx) cx->lower->chup.context = GDCP;
    cx->lower = nullptr;
    int32_t st = cx->hdr.dumsta;
    if (st != SSIDLE && st != SSCLOSING) {
        sreprt(cx, 1, 0xf700);
        if (cx->upper) {
            xfer(cx->upper, reason ? reason : SPABTDISC, SPABID);
            halfch& h = cx->upper->chdw;
            if (h.context == cx) h.context = GDCP;
        }
    } else if (cx->upper) {
        halfch& h = cx->upper->chdw;
        if (h.context == cx) h.context = GDCP;
    }
    cx->upper = nullptr;
    rstt(&cx->timer);
    osirxcb(&cx->hdr);
    GCCP = GDCP;
}

// ---------------------------------------------------------------------------
// Readiness and expedited data

void sestev_readyind(sesctx* cx) {
    cx->nbusy = 0;
    cx->rdywant = 0;
    ssend1();
}

void sestev_expind(sesctx* cx) {
    bcb* piece = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    osirelb(&GIP->intbf2p);
    cx->eowed = 1;
    cx->rdywant = 0;
    prepdec(cx);
    sdrec* r = sdr();
    // What the record held belongs to an earlier unit.
    r->buf1 = r->buf2 = nullptr;
    int n = piece ? sdecode(&piece) : SNERR;
    if (n == SNERR) osirelb(&piece);
    switch (n) {
    case SNAB:
        sesin_ab();
        return;
    case SNAA:
        sesin_aa();
        return;
    case SNEX:
        if (cx->hdr.dumsta == SSCNSENT) {
            bcb* d = r->buf2;
            r->buf2 = nullptr;
            osirelb(&r->buf1);
            if (d) {
                bcb* all = nullptr;
                osiasmb(&all, &cx->heldexp, &d);
                cx->heldexp = all;
            }
            sbare(cx->lower, TERDYRQ);
            cx->eowed = 0;
            return;
        }
        dispatch(n);
        return;
    case SNPRRA:
    case SNPRRS:
    case SNPRMAA:
        dispatch(n);
        return;
    case SNPRAB:
        if (cx->rcvstate & 0x04) {
            sperror(SPWANNOUNCE);
            return;
        }
        // The rest of an open DT or TD TSDU is dropped before the AB.
        cx->rcvstate = (cx->rcvstate == 1 || cx->rcvstate == 2) ? 5 : 4;
        sbare(cx->lower, TERDYRQ);
        cx->eowed = 0;
        if (cx->nowed) stready(cx);
        return;
    default:
        osirelb(&r->buf1);
        osirelb(&r->buf2);
        sesin_error();
        return;
    }
}

void sestev_expreadyind(sesctx* cx) {
    cx->ebusy = 0;
    int32_t st = cx->hdr.dumsta;
    if ((cx->fulow & FUEXPED) && st != SSIDLE && st != SSCLOSING && cx->upper)
        xfer(cx->upper, 0, SEXPRDYID);
    if (!cx->equeue) return;
    bcb* b = cx->equeue;
    cx->equeue = static_cast<bcb*>(b->bufprp);
    b->bufprp = nullptr;
    xferb(cx->lower, b, nullptr, 0, TEXPRQ);
    cx->ebusy = 1;
    if (!cx->equeue) ssend1();
}
