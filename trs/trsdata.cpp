// Data transfer and flow control: TSDUs cut into provider calls of at most
// 2048 octets, received pieces read straight into data elements, assembled
// and passed up one unit at a time.
#include "trs/trsent.h"
#include "shm/shmpool.h"

#include <algorithm>
#include <cstring>

namespace {

char sndarea[XLIPIECE];
char temp[XLIPIECE];

// Puts the fragment back in front of what still waits.
void pushback(xlictx* c, bcb* frag) {
    if (!frag) return;
    bcb* rest = c->xcsndq;
    c->xcsndq = nullptr;
    int32_t mark = frag->bufpri1;
    osiasmb(&c->xcsndq, &frag, &rest);
    if (c->xcsndq) c->xcsndq->bufpri1 = mark;
}

// Reads what the provider holds of the current unit straight into data
// elements, at most room octets in as many elements as one call fills: the
// octets are copied once, from the provider into the buffer that goes up. 0
// for an empty end of a TSDU (no piece), -1 with t_errno, -2 when no buffer
// is to be had.
int rcvpiece(int fd, int32_t room, bcb** piece, int* flags) {
    *piece = nullptr;
    bcb* b = nullptr;
    room = std::min(room, int32_t(T_IOV_MAX) * GCBM.sizede);
    if (nosigetb(&b, room, 0) < 0 || !b) return -2;
    t_iovec v[T_IOV_MAX];
    unsigned k = 0;
    for (fcb* f = b->buffirst; f && k < T_IOV_MAX; f = f->bufdnxt)
        v[k++] = {f->bufddptr + f->bufdoff, size_t(f->bufdulg)};
    int n = t_rcvv(fd, v, k, flags);
    if (n <= 0) {
        osirelb(&b);
        return n;
    }
    osistlb(&b, n);
    xli_rewind(b);
    *piece = b;
    return n;
}

void dropassemblies(xlictx* c) {
    osirelb(&c->xcrcvb);
    osirelb(&c->xcexrb);
}

// What a partial read left: T-DATA-Ind and T-EXPE-Ind that may go up now.
// emptyend: the read ended a TSDU with a piece without octets and nothing of
// that TSDU is held.
void passup(xlictx* c, bool emptyend = false) {
    if (c->xcexrb && c->xcexrb->bufpri1 == TEOT && c->xcexok) {
        xli_trace(0, 0, "Snd T-EXP-DATA-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        bcb* b = c->xcexrb;
        c->xcexrb = nullptr;
        c->xcexok = 0;
        xferb(c->xcchan, b, nullptr, 0, TEXPID);
    }
    if (c->xcrcvb && c->xcdtok && (c->xcrcvb->bufpri1 == TEOT || c->xcrcvb->bufulg > XLIHOLD)) {
        xli_trace(0, 0, "Snd T-DATA-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        bcb* b = c->xcrcvb;
        c->xcrcvb = nullptr;
        c->xcdtok = 0;
        uint8_t eot = uint8_t(b->bufpri1);
        xferb(c->xcchan, b, nullptr, eot, TDATID);
    } else if (emptyend && !c->xcrcvb && c->xcdtok) {
        // Its octets went up before: the end alone goes up, so that the
        // session takes what follows as a TSDU of its own. Normal data is
        // only read while the flow is open, so the end never has to wait.
        xli_trace(0, 0, "Snd T-DATA-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        c->xcdtok = 0;
        xferb(c->xcchan, nullptr, nullptr, TEOT, TDATID);
    }
}

} // namespace

int32_t xli_readmax() {
    int64_t pool = int64_t(shmloc.limitw) * 4;
    return int32_t(std::clamp<int64_t>(pool / 4, XLIREADMIN, XLIREADMAX));
}

int xli_dw_dtarq() {
    auto* c = xli_cur();
    if (c->xckind != XKCONN || !xli_xti()) return 1;
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    uint8_t eot = GIP->intlength >= 1 ? GIP->intparm[0] : TEOT;
    if (!ud || ud->bufulg <= 0) {
        // Nothing to send: the unit is done at once. One that ends a TSDU
        // the units before it left open still closes that TSDU, so that
        // what follows (an AB after an open SSDU) starts a TSDU of its own.
        osirelb(&ud);
        if (eot == TEOT && c->xcsndq) {
            c->xcsndq->bufpri1 = TEOT;
            return 1;
        }
        if (eot == TEOT && c->xcopen && c->xcfd >= 0 && t_snd(c->xcfd, sndarea, 0, 0) == 0)
            c->xcopen = 0;
        xli_trace(0, 0, "Snd READY-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        xfer(c->xcchan, 0, TRDYID);
        return 1;
    }
    if (c->xcsndq) {
        // A second unit before the T-READY-Ind of the first: it goes behind.
        bcb* q = c->xcsndq;
        c->xcsndq = nullptr;
        int32_t mark = ud->bufpri1 = eot;
        osiasmb(&c->xcsndq, &q, &ud);
        c->xcsndq->bufpri1 = mark;
    } else {
        ud->bufpri1 = eot;
        c->xcsndq = ud;
    }
    if (c->xcfd < 0) return 1; // not accepted yet: sent once it is
    return xli_dw_snd(c->xcfd);
}

int xli_dw_exprq() {
    auto* c = xli_cur();
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (c->xckind != XKCONN || !xli_xti() || !ud) {
        osirelb(&ud);
        return 1;
    }
    ud->bufpri1 = TEOT;
    osirelb(&c->xcexsq);
    c->xcexsq = ud;
    if (c->xcfd < 0) return 1;
    return xli_dw_exp_snd(c->xcfd);
}

int xli_dw_rdyrq() {
    auto* c = xli_cur();
    if (c->xckind != XKCONN) return 1;
    c->xcwait = 0; // whatever waits is looked at again
    if (c->xcrcvb && c->xcrcvb->bufpri1 == TEOT) {
        bcb* b = c->xcrcvb;
        c->xcrcvb = nullptr;
        xli_trace(0, 0, "Snd T-DATA-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        xferb(c->xcchan, b, nullptr, TEOT, TDATID);
    } else {
        c->xcdtok = 1;
    }
    xli_poll(c);
    // What the provider already holds of a TSDU cut at the hold limit makes
    // the endpoint readable no more: it is read now.
    if (c->xcdtok && c->xcind && c->xcfd >= 0) return xli_osi_rcv(c->xcfd, T_DATA);
    return 1;
}

int xli_dw_exrrq() {
    auto* c = xli_cur();
    if (c->xckind != XKCONN) return 1;
    c->xcwait = 0;
    if (c->xcexrb && c->xcexrb->bufpri1 == TEOT) {
        bcb* b = c->xcexrb;
        c->xcexrb = nullptr;
        xli_trace(0, 0, "Snd T-EXP-DATA-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
        xferb(c->xcchan, b, nullptr, 0, TEXPID);
    } else {
        c->xcexok = 1;
    }
    xli_poll(c);
    return 1;
}

int xli_up_dtaid(int fd) {
    auto* c = xli_cur();
    if (!c || c->xckind != XKCONN) return 1;
    c->xcind = 1;
    if (xli_xti()) return xli_osi_rcv(fd, T_DATA);
    return 1;
}

int xli_up_expid(int fd) {
    auto* c = xli_cur();
    if (!c || c->xckind != XKCONN) return 1;
    c->xcind = 1;
    if (xli_xti()) return xli_osi_rcv(fd, T_EXDATA);
    return 1;
}

int xli_osi_rcv(int fd, int kind) {
    auto* c = xli_cur();
    if (!c->xcind) return 1;
    if ((kind == T_DATA && !c->xcdtok) || (kind == T_EXDATA && !c->xcexok)) {
        // The session hears once that data waits behind its closed flow (no
        // octet, not the end): it may ask for it all the same, to find an
        // abort behind a unit its user has not taken.
        if (kind == T_DATA && !c->xcwait) xferb(c->xcchan, nullptr, nullptr, 0, TDATID);
        c->xcwait = 1;
        xli_poll(c);
        return 1;
    }
    if (kind != T_DATA && kind != T_EXDATA) return 1;
    if (c->xcturn != pkt_turn) {
        c->xcturn = pkt_turn;
        c->xcturnsdu = c->xcturnoct = 0;
    }
    if (c->xcturnsdu >= XLITURNSDU || c->xcturnoct >= XLITURNOCT) {
        evntagain(fd);
        return 1;
    }
    bool exp = false, emptyend = false;
    const int32_t readmax = xli_readmax();
    for (;;) {
        // Whatever of the TSDU the provider holds is read, so that a TSDU
        // that is there goes up whole; one that goes on past the read bound
        // goes up in pieces, nothing more read before the session has taken
        // this piece.
        if (c->xcrcvb && c->xcrcvb->bufulg > readmax) {
            c->xcwait = 1; // the rest of this TSDU
            break;
        }
        // An ETSDU that waits for the expedited flow is whole: the next one
        // would be appended to it and go up joined with it. Nothing more is
        // read until it has gone up.
        if (c->xcexrb && c->xcexrb->bufpri1 == TEOT) {
            c->xcwait = 1;
            break;
        }
        // This connection has had its share of the turn: the loop serves it
        // again at the next one, after the others.
        if (c->xcturnsdu >= XLITURNSDU || c->xcturnoct >= XLITURNOCT) {
            evntagain(fd);
            break;
        }
        int flags = 0;
        bcb* piece = nullptr;
        // The first read of a TSDU takes one element, so that a short TSDU
        // costs no more; the reads that follow take as many as the rest may
        // need. A long TSDU still goes up in pieces of about the read bound.
        int32_t room = c->xcrcvb ? readmax + 1 - c->xcrcvb->bufulg : GCBM.sizede;
        int n = rcvpiece(fd, room, &piece, &flags);
        if (n == -2) {
            dropassemblies(c);
            xli_trace(0, 1, "xli_osi_rcv: no buffer");
            xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
            return -1;
        }
        if (n < 0) {
            if (t_errno == TNODATA) {
                c->xcind = 0;
                passup(c);
                return 1;
            }
            int err = t_errno;
            dropassemblies(c);
            if (err == TLOOK) {
                // Only a disconnect may interrupt a read; anything else ends
                // this connection, never the daemon.
                if (xli_err_look(fd) > 0 && GCCP == c) {
                    xli_trace(0, 1, "ERROR: abnormal event received");
                    xli_trace(0, 1, "ERROR: only T_DISCONNECT accepted");
                    xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
                }
                return -1;
            }
            xli_trace(err, 1, "xli_osi_rcv: t_rcv failed");
            if (xli_xti()) xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
            return -1;
        }
        exp = flags & T_EXPEDITED;
        bcb*& as = exp ? c->xcexrb : c->xcrcvb;
        if (piece) {
            bcb* head = as;
            as = nullptr;
            osiasmb(&as, &head, &piece);
        }
        if (as) as->bufpri1 = (flags & T_MORE) ? 0 : TEOT;
        emptyend = !as && !exp && !(flags & T_MORE);
        c->xcturnoct += n;
        c->xcquiet = 0;
        if (!(flags & T_MORE)) {
            ++c->xcturnsdu;
            break;
        }
    }
    bcb* last = exp ? c->xcexrb : c->xcrcvb;
    int len = last ? last->bufulg : 0;
    if (exp)
        xli_trace(0, 0, "Rcv EXDATA on fd %d (Ctx#%d): %d Bytes", fd, ctxno(c), len);
    else
        xli_trace(0, 0, "Rcv DATA on fd %d (Ctx#%d): %d Bytes", fd, ctxno(c), len);
    passup(c, emptyend);
    xli_poll(c);
    return 1;
}

int xli_dw_snd(int fd) {
    auto* c = xli_cur();
    if (!c->xcsndq) {
        if (xli_xti()) xfer(c->xcchan, 0, TRDYID);
        return 1;
    }
    int total = 0;
    while (c->xcsndq) {
        int32_t mark = c->xcsndq->bufpri1;
        bcb* frag = nullptr;
        bcb* rest = nullptr;
        if (osifrgb(&frag, &rest, &c->xcsndq, XLIPIECE) < 0) {
            xli_trace(0, 1, "xli_dw_snd: no buffer");
            xli_poll(c);
            return 1;
        }
        c->xcsndq = rest;
        if (rest) rest->bufpri1 = mark;
        frag->bufpri1 = mark;
        int len = frag->bufulg;
        int flags = (c->xcsndq || mark != TEOT) ? T_MORE : 0;
        c->xcopen = mark != TEOT;
        const fcb* f = frag->buffirst;
        const char* p;
        if (f && f->bufdulg >= len) {
            p = reinterpret_cast<const char*>(f->bufddptr + f->bufdoff);
        } else {
            xli_rewind(frag);
            osirdb(frag, sndarea, len);
            p = sndarea;
        }
        int n = t_snd(fd, p, unsigned(len), flags);
        if (n > 0) {
            total += n;
            if (n < len) {
                osiremb(&frag, n);
                xli_rewind(frag);
                if (frag) frag->bufpri1 = mark;
                pushback(c, frag);
                continue;
            }
            osirelb(&frag);
            continue;
        }
        int err = n == 0 ? TFLOW : t_errno;
        pushback(c, frag);
        if (err == TFLOW) {
            // The provider holds back: the unit waits for the endpoint to
            // become writable.
            xli_trace(err, 0, "xli_dw_snd: t_snd() error");
            xli_poll(c);
            return 1;
        }
        xli_trace(err, 1, "xli_dw_snd: t_snd() error");
        if (err == TLOOK) {
            if (xli_err_look(fd) > 0 && GCCP == c) continue;
            return -1;
        }
        if (xli_xti()) xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
        return -1;
    }
    xli_trace(0, 0, "Snd DATA on fd %d (Ctx#%d): %d Bytes sent", fd, ctxno(c), total);
    xli_trace(0, 0, "Snd READY-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
    if (xli_xti()) xfer(c->xcchan, 0, TRDYID);
    xli_poll(c);
    return 1;
}

int xli_dw_exp_snd(int fd) {
    auto* c = xli_cur();
    if (!c->xcexsq) return 1;
    xli_trace(0, 0, "Snd EXDATA on fd %d (Ctx#%d): %d Bytes sent", fd, ctxno(c), c->xcexsq->bufulg);
    while (c->xcexsq && c->xcexsq->bufulg > 0) {
        int len = c->xcexsq->bufulg < XLIPIECE ? c->xcexsq->bufulg : XLIPIECE;
        xli_rewind(c->xcexsq);
        osirdb(c->xcexsq, temp, len);
        xli_trace(0, 0, "xli_dw_exp_snd: performs a t_snd - %d bytes", len);
        int n = t_snd(fd, temp, unsigned(len), T_EXPEDITED);
        if (n > 0) {
            osiremb(&c->xcexsq, n);
            continue;
        }
        int err = n == 0 ? TFLOW : t_errno;
        xli_trace(err, 1, "xli_dw_exp_snd: t_snd expedited error");
        xli_rewind(c->xcexsq);
        if (err == TLOOK) {
            if (xli_err_look(fd) > 0 && GCCP == c) continue;
            return -1;
        }
        if (err == TFLOW) {
            xli_poll(c);
            return 1;
        }
        if (xli_xti()) xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
        return -1;
    }
    osirelb(&c->xcexsq);
    xfer(c->xcchan, 0, TERDYID);
    xli_poll(c);
    return 1;
}
