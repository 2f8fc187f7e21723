// Transport contexts, devices, listening endpoints, dummy SAP contexts, the
// dispatch of provider events, the poll interest and the look timer.
#include "trs/trsent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Manages the contexts behind the transport provider's endpoints, from opening a device to
// releasing the last connection. xlion reads the device list of the dummy SAP that the current SAP
// maps to, and xli_ctx_on binds an endpoint for a device and registers it for events. Provider
// events go through xli_look, which hands them to the handlers or tears the connection down
// through xli_osi_clean. Connection contexts are chained on the dummy context, so xliopen must
// come before they are created if they are to be found there. Much of the code works on the
// globals GSAP and GCCP, which must name the right SAP and context beforehand.
xlidum* pFirstDum;
xlidum* pLastDum;

namespace {

// Both bounds are inclusive: index sapnb is a valid entry. A missing table or an index out of
// range gives null, which callers test for.
sapent* sapat(int n) {
    return (saptable && n >= 0 && n <= sapnb) ? saptable[n] : nullptr;
}

// The counted string of a device: its characters as text.
void devtext(const sapals* a, char* out, int cap, int* n) {
    // The first element is the length and the text follows it. Longer text is cut to cap - 1
    // characters to keep room for the closing zero.
    int len = a->addr ? a->addr[0] : 0;
    if (len >= cap) len = cap - 1;
    if (len > 0) std::memcpy(out, a->addr + 1, size_t(len));
    out[len] = 0;
    *n = len;
}

const sapals* devices() {
    const sapent* s = xli_sap();
    const sapent* d = s ? sapat(s->sapmap) : nullptr;
    return d ? d->sapalias : nullptr;
}

} // namespace

// The field saplctx holds a listening context on ordinary SAPs and a dummy context on mapped ones,
// so the kind is checked before the pointer is handed out. Null also means that the dummy SAP is
// not open.
xlidum* xli_dummy(const sapent* s) {
    const sapent* d = s ? sapat(s->sapmap) : nullptr;
    auto* x = d ? static_cast<xlidum*>(d->saplctx) : nullptr;
    return x && x->xckind == XKDUMMY ? x : nullptr;
}

// Takes the first usable device of the list. For example "/dev/tp;024" gives the path "/dev/tp"
// and cls {1,0,1,0,1}. On failure cls is all zero and path is untouched.
int xli_get_dev(char* path, int* cls) {
    for (int k = 0; k < 5; ++k)
        cls[k] = 0;
    for (const sapals* a = devices(); a; a = a->next) {
        char t[256];
        int n;
        devtext(a, t, sizeof t, &n);
        char* semi = std::strrchr(t, ';');
        if (!semi) continue;
        int f[5] = {};
        bool any = false;
        for (const char* p = t + n - 1; p > semi; --p)
            if (*p >= '0' && *p <= '4') {
                f[*p - '0'] = 1;
                any = true;
            }
        if (!any) continue;
        *semi = 0;
        // An overlong name only skips this entry, so a later device can still serve. The caller's
        // buffer needs XLIDEVMAX + 1 bytes.
        if (std::strlen(t) > XLIDEVMAX) continue;
        std::strcpy(path, t);
        std::memcpy(cls, f, sizeof f);
        return 1;
    }
    xli_trace(0, 1, "Invalid configuration, no provider transport class");
    return -1;
}

// A listening context is hung on the SAP itself, while a connection context goes to the tail of
// the dummy's list. Without an open dummy the connection context is still returned, but unchained.
int xli_get_ctx(xlictx** out, int listening) {
    if (ositxcb()) {
        xli_trace(0, 1, "No more context available");
        return -1;
    }
    sapent* s = xli_sap();
    auto* c = reinterpret_cast<xlictx*>(osigxcb());
    osigxxcb(&c->head.hdr);
    c->head.am = XLIAM;
    c->head.sap = GSAP;
    c->head.serv = xli_xti() ? XLISERV : (s ? s->sapserv : 0);
    c->xckind = listening ? XKLISTEN : XKCONN;
    // A negative descriptor means no endpoint yet; xli_poll and xli_tim_look test for it.
    c->xcfd = -1;
    c->xclfd = 0;
    if (listening) {
        if (s) s->saplctx = c;
    } else if (xlidum* d = xli_dummy(s)) {
        if (d->xdlast)
            d->xdlast->xcnext = c;
        else
            d->xdfirst = c;
        d->xdlast = c;
    }
    *out = c;
    return 1;
}

// The list is singly linked, hence the trailing prev. Removing the only element leaves both
// xdfirst and xdlast null; a context not in the list changes nothing.
void xli_deqcbs(xlidum* d, xlictx* c) {
    if (!d) return;
    xlictx* prev = nullptr;
    for (xlictx* p = d->xdfirst; p; prev = p, p = p->xcnext) {
        if (p != c) continue;
        if (prev)
            prev->xcnext = p->xcnext;
        else
            d->xdfirst = p->xcnext;
        if (d->xdlast == p) d->xdlast = prev;
        p->xcnext = nullptr;
        return;
    }
}

namespace {

// The event registration goes first, while the descriptor still belongs to this endpoint; once
// closed, its number may be reused.
void closefd(int fd) {
    if (fd < 0) return;
    evntdel(fd);
    t_close(fd);
}

void release(xlictx* c) {
    osirelb(&c->xcsndq);
    osirelb(&c->xcexsq);
    osirelb(&c->xcrcvb);
    osirelb(&c->xcexrb);
    // A channel still in use must not name a released context.
    if (Channel* k = c->xcchan; k && (k->chup.magic & MAGICUSED) && k->chdw.context == c)
        k->chdw.context = nullptr;
    // Must come last, since everything above still reads the context.
    osirxcb(&c->head.hdr);
}

} // namespace

// Does not close the context's own descriptor: xli_ctx_off closes it beforehand, and xli_ctx_on
// closes it afterwards on failure.
void xli_rel_ctx(xlictx* c, int listening) {
    if (!c) return;
    if (c->xccall) {
        t_free(c->xccall, T_CALL);
        c->xccall = nullptr;
    }
    // The timer was armed with this context as its argument, so it must not outlive it.
    if (c->xctimon) {
        rstt(&c->xctim);
        c->xctimon = 0;
    }
    sapent* s = sapat(c->head.sap);
    if (listening) {
        if (s && s->saplctx == c) s->saplctx = nullptr;
        release(c);
        return;
    }
    xlidum* d = xli_dummy(s);
    xli_deqcbs(d, c);
    // Saved now because c may not be read after release.
    int sap = c->head.sap;
    release(c);
    // Only while the entity is stopping does the end of a connection go on to close the listener
    // and the dummy SAP.
    if (!GLP || !GLP->lecbcdp || GLP->lecbcdp->dumsta != ENTSTOP || !s || !d) return;
    // Another connection of the same SAP keeps its listener open.
    for (xlictx* p = d->xdfirst; p; p = p->xcnext)
        if (p->head.sap == sap) return;
    if (auto* l = static_cast<xlictx*>(s->saplctx); l && l->xckind == XKLISTEN) {
        closefd(l->xcfd);
        // The listening branch returns early, so this recursion is one level deep.
        xli_rel_ctx(l, 1);
    }
    if (!d->xdfirst) {
        // xliclose compares the dummy's xdsap with GSAP, so GSAP is switched to the mapped SAP for
        // the call and then restored.
        int keep = GSAP;
        GSAP = s->sapmap;
        xliclose(sapat(GSAP));
        GSAP = keep;
    }
}

// Leaves through one exit: r stays -1 until the endpoint is registered for events, and any earlier
// failure closes fd at the end.
int xli_ctx_on(const char* path) {
    int fd = t_open(path, O_RDWR | O_NDELAY, nullptr);
    if (fd < 0) {
        xli_trace(t_errno, 1, "Can't open %s", path);
        return -1;
    }
    xli_trace(0, 0, "Open device %s", path);
    auto* req = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ALL));
    auto* ret = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ALL));
    auto* info = static_cast<struct t_info*>(t_alloc(fd, T_INFO, T_ALL));
    xlictx* c = nullptr;
    int r = -1;
    if (!req || !ret || !info) {
        xli_trace(t_errno, 1, "xli_ctx_on: t_alloc failed");
    } else if (t_getinfo(fd, info) < 0) {
        xli_trace(t_errno, 1, "xli_ctx_on: t_getinfo failed");
    } else {
        xli_trace(0, 0, "Transport connection informations:");
        xli_trace(0, 0, "size of protocol address  = %ld", info->addr);
        xli_trace(0, 0, "size of protocol options  = %ld", info->options);
        xli_trace(0, 0, "size of max TSDU          = %ld", info->tsdu);
        xli_trace(0, 0, "size of max expd TSDU     = %ld", info->etsdu);
        xli_trace(0, 0, "max data for connection   = %ld", info->connect);
        xli_trace(0, 0, "max data for disconnect   = %ld", info->discon);
        xli_trace(0, 0, "provider service type     = %ld", info->servtype);
        sap_to_xli(GSAP, req);
        // This is only a request; the provider may grant fewer outstanding indications and reports
        // the number in ret.
        req->qlen = XLIQLEN;
        if (t_bind(fd, req, ret) < 0) {
            xli_trace(t_errno, 1, "xli_ctx_on: t_bind failed");
        } else {
            xli_trace(0, 0, "Max nb of outstanding connect indications = %d", int(ret->qlen));
            if (xli_get_ctx(&c, 1) < 0) {
                xli_trace(0, 1, "xli_ctx_on: context allocation failed");
            } else {
                c->xcfd = fd;
                c->xclfd = -2;
                c->xctsdu = int32_t(info->tsdu);
                c->xcetsdu = int32_t(info->etsdu);
                std::snprintf(c->xcdev, sizeof c->xcdev, "%s", path);
                // The value -1 stands for no limit on the TSDU size. Any other value only draws a
                // warning and the endpoint is used all the same.
                if (info->tsdu != -1) {
                    xli_trace(0, 1, "Warning: OSI transport provider max tsdu = %d",
                              int(info->tsdu));
                    xli_trace(0, 1, "Warning:  limit not handled by the upper entities");
                }
                xli_trace(0, 0, "Listening context informations (Ctx#%d):", ctxno(c));
                xli_trace(0, 0, "GCCP = %lx, Sap = %d", reinterpret_cast<unsigned long>(c), GSAP);
                xli_trace(0, 0, "listen fd = %d, connection fd = %d", c->xcfd, c->xclfd);
                if (!evntadd(fd, XLIAM, 1, 0, 1, c)) {
                    xli_trace(0, 1, "xli_ctx_on: evntadd failed");
                    // Without its context the SAP listens again at the next
                    // retry pass.
                    xli_rel_ctx(c, 1);
                    c = nullptr;
                } else {
                    r = 1;
                }
            }
        }
    }
    if (req) t_free(req, T_BIND);
    if (ret) t_free(ret, T_BIND);
    if (info) t_free(info, T_INFO);
    if (r < 0) t_close(fd);
    return r;
}

// Releasing the context also clears the SAP's saplctx, which lets xlion listen again later.
void xli_ctx_off(xlictx* c) {
    if (!c) return;
    closefd(c->xcfd);
    c->xcfd = -1;
    xli_rel_ctx(c, 1);
}

// The argument must be the entry of GSAP, because the number stored in the context comes from GSAP
// and xliclose checks it.
void xliopen(sapent* s) {
    xli_trace(0, 0, "Open dummy sap %d", GSAP);
    if (s->saplctx) {
        xli_trace(0, 0, "Dummy sap already opened");
        return;
    }
    if (ositxcb()) {
        xli_trace(0, 1, "No more context available for dummy sap context");
        return;
    }
    auto* d = reinterpret_cast<xlidum*>(osigxcb());
    d->head.am = XLIAM;
    d->head.sap = GSAP;
    d->head.serv = XLISERV;
    d->xckind = XKDUMMY;
    d->xdsap = GSAP;
    s->saplctx = d;
    d->xdprev = pLastDum;
    if (pLastDum)
        pLastDum->xdnext = d;
    else
        pFirstDum = d;
    pLastDum = d;
}

void xliclose(sapent* s) {
    xli_trace(0, 0, "Close dummy sap %d", GSAP);
    auto* d = s ? static_cast<xlidum*>(s->saplctx) : nullptr;
    if (!d || d->xckind != XKDUMMY || d->xdsap != GSAP) {
        xli_trace(0, 1, "Wrong dummy sap context");
        return;
    }
    // The chained connections reach their list through this context, so it stays until the list is
    // empty.
    if (d->xdfirst) {
        xli_trace(0, 1, "Pending connection context:do not close dummy sap");
        return;
    }
    if (d->xdprev)
        d->xdprev->xdnext = d->xdnext;
    else
        pFirstDum = d->xdnext;
    if (d->xdnext)
        d->xdnext->xdprev = d->xdprev;
    else
        pLastDum = d->xdprev;
    s->saplctx = nullptr;
    osirxcb(&d->head.hdr);
}

// Does nothing when the SAP already has a context, so it can be called repeatedly.
void xlion(sapent* s) {
    if (s->saplctx || (s->sappriv[0] & 0x80)) return;
    xli_trace(0, 0, "Associates listening endpoint to sap %d", GSAP);
    if (s->sapstop == 1) {
        xli_trace(0, 1, "Sap number %d is off", GSAP);
        return;
    }
    const sapent* d = sapat(s->sapmap);
    if (!d) {
        xli_trace(0, 1, "Sap number %d - unable to find dummy sap", GSAP);
        return;
    }
    for (const sapals* a = d->sapalias; a; a = a->next) {
        if (s->sapfeat[0] & 0x80) {
            xli_trace(0, 1, "Upper entities config and XLI custo not consistent");
            return;
        }
        char t[256];
        int n;
        devtext(a, t, sizeof t, &n);
        char* semi = std::strchr(t, ';');
        if (!semi) {
            // TSYSERR refers the trace to errno, which must therefore be set first.
            errno = EINVAL;
            xli_trace(TSYSERR, 1, "Invalid configuration: no provider class");
            return;
        }
        *semi = 0;
        // Unlike in xli_get_dev, a bad entry ends the whole pass; devices already handled keep
        // their listeners.
        if (std::strlen(t) > XLIDEVMAX) {
            xli_trace(0, 1, "Invalid customization : Device length");
            return;
        }
        // The result is not needed: a failure has already been traced, and the loop goes on to the
        // next device.
        xli_ctx_on(t);
    }
}

// Without force the listener stays as long as a connection of this SAP is chained on the dummy,
// and also when no dummy is open. With force neither is checked.
void xlioff(void* force) {
    sapent* s = xli_sap();
    if (!s) return;
    xli_trace(0, 0, "Close endpoint associated to sap %d", GSAP);
    if (!force) {
        if (!sapat(s->sapmap)) {
            xli_trace(0, 1, "Sap number %d - unable to find dummy sap", GSAP);
            return;
        }
        xlidum* d = xli_dummy(s);
        if (!d) return;
        for (xlictx* p = d->xdfirst; p; p = p->xcnext)
            if (p->head.sap == GSAP) return;
    }
    if (auto* l = static_cast<xlictx*>(s->saplctx); l && l->xckind == XKLISTEN) xli_ctx_off(l);
}

// ---- Poll interest and look timer --------------------------------------

namespace {
// Must be called with no look timer running: xli_poll tests xctimon first, and xli_tim_look clears
// it.
void armlook(xlictx* c) {
    // A tick longer than the delay would make it no delay at all.
    int delay = XLILOOK < pkt_ticunit ? pkt_ticunit : XLILOOK;
    sett2(&c->xctim, xli_tim_look, delay, c);
    c->xctimon = 1;
}
} // namespace

// Brings the polling in line with the flow flags and send queues. With xcdtok set, xcexok clear
// and xcwait clear, input is still polled and the look timer runs; once xcwait is set, only the
// timer watches for a disconnect.
void xli_poll(xlictx* c) {
    if (!c || c->xcfd < 0 || c->xckind != XKCONN) return;
    bool open = c->xcdtok && c->xcexok;
    // While a flow is closed the endpoint is still polled for input until
    // the provider shows what waits: a disconnect then ends the connection at
    // once (a peer's close makes the endpoint readable and nothing else),
    // data stays unread until the session opens the flow again.
    evntmodif(c->xcfd, XLIAM, open || !c->xcwait, c->xcsndq || c->xcexsq, 1, c);
    // The first look waits for the timer: a disconnect found here would end
    // the context under the feet of the handler that changed its flows.
    if (open) {
        if (c->xctimon) rstt(&c->xctim);
        c->xctimon = 0;
    } else if (!c->xctimon) {
        armlook(c);
    }
}

// Rearms itself until xli_poll or xli_tim_rst stops it, or an event is handed on.
void xli_tim_look() {
    auto* c = xli_cur();
    if (!c) {
        xli_trace(0, 0, "xli_tim_look: Error: null current context");
        return;
    }
    c->xctimon = 0;
    if (c->xcfd >= 0) {
        int ev = t_look(c->xcfd);
        if (ev == T_DISCONNECT || (ev == T_EXDATA && c->xcexok)) {
            // The timer may fire while another SAP is current, so GSAP is set from the context
            // before the handlers run.
            GSAP = c->head.sap;
            xli_look(c->xcfd, ev);
            // Handling a disconnect may release the context, so it is not touched or rearmed
            // afterwards.
            return;
        }
    }
    armlook(c);
}

void xli_tim_rst() {
    auto* c = xli_cur();
    if (!c) {
        xli_trace(0, 0, "xli_tim_rst: Error: null current context");
        return;
    }
    if (c->xctimon) {
        rstt(&c->xctim);
        c->xctimon = 0;
    }
}

// ---- Events --------------------------------------------------------------

int xli_look(int fd, int ev) {
    auto* c = xli_cur();
    int n = ctxno(c);
    const char* name = ev == T_LISTEN       ? "T_LISTEN"
                       : ev == T_CONNECT    ? "T_CONNECT"
                       : ev == T_DATA       ? "T_DATA"
                       : ev == T_EXDATA     ? "T_EXDATA"
                       : ev == T_DISCONNECT ? "T_DISCONNECT"
                                            : nullptr;
    if (name) xli_trace(0, 0, "Rcv %s event on fd = %d (Ctx#%d)", name, fd, n);
    switch (ev) {
    case 0:
        return 1;
    case T_LISTEN:
        return xli_up_conid(fd) == 1 ? 1 : -1;
    case T_CONNECT:
        return xli_up_concf(fd) == 1 ? 1 : -1;
    case T_DATA:
        xli_up_dtaid(fd);
        return 1;
    case T_EXDATA:
        xli_up_expid(fd);
        return 1;
    // The result is -1 even though the event was handled, which tells the caller that the
    // connection is over.
    case T_DISCONNECT:
        xli_up_disid(fd);
        return -1;
    case T_ORDREL:
        // An orderly release ends the connection as the peer's disconnect
        // with reason 0 would.
        if (c && c->xckind == XKCONN) {
            xli_osi_clean(nullptr, nullptr, 0, TRSNNORMAL);
            return -1;
        }
        break;
    case T_GODATA:
        // Flow control lifted: what waits goes on; nothing is wrong.
        if (c && c->xckind == XKCONN && c->xcsndq) return xli_dw_snd(fd);
        return 1;
    case T_GOEXDATA:
        if (c && c->xckind == XKCONN && c->xcexsq) return xli_dw_exp_snd(fd);
        return 1;
    default:
        break;
    }
    // A t_look failure also ends here, since its -1 matches no case.
    xli_trace(0, 0, "Rcv unknown event = %d on fd = %d (Ctx#%d)", ev, fd, n);
    xli_trace(t_errno, 1, "xli_look: t_look() failed");
    if (!c) return -1;
    if (c->xckind == XKLISTEN) {
        char dev[XLIDEVMAX + 2];
        // The device name lives in the context about to be released, so it is copied first and
        // then used to open a fresh listener.
        std::memcpy(dev, c->xcdev, sizeof dev);
        xli_ctx_off(c);
        GCCP = nullptr;
        xli_ctx_on(dev);
    } else if (c->xckind == XKCONN && xli_xti()) {
        xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
    }
    return -1;
}

// Fetches the pending event and handles it at once, with the same results as xli_look.
int xli_err_look(int fd) {
    return xli_look(fd, t_look(fd));
}

// Ends the current connection on both sides, first towards the provider, then towards the upper
// entity. The context is released last because both steps need it, and callers must not use it
// afterwards. With no current context only the user data is freed.
void xli_osi_clean(bcb* udata, const uint8_t* data, int len, int reason) {
    auto* c = xli_cur();
    if (!c) {
        osirelb(&udata);
        return;
    }
    xli_dw_disconnect(udata);
    xli_osi_up_disid(c->xcchan, udata, data, len, reason);
    xli_rel_ctx(c, 0);
    if (GCCP == c) GCCP = nullptr;
}
