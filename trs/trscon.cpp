// Connection establishment and release: connect requests, indications,
// responses and confirmations, disconnects of either side.
#include "trs/trsent.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The largest TSDU to tell the session: the provider's, or a large one
// where the provider sets no limit.
int32_t tsize(long tsdu) {
    return tsdu > 0 ? int32_t(tsdu > 0x7fffffff ? 0x7fffffff : tsdu) : XLIUNLIM;
}

// Copies user data into a provider structure; 255 when it does not fit.
int putudata(struct netbuf* nb, bcb* ud) {
    nb->len = 0;
    if (!ud || ud->bufulg <= 0) return 0;
    if (!nb->buf || unsigned(ud->bufulg) > nb->maxlen) return TRSNUDATA;
    xli_rewind(ud);
    osirdb(ud, nb->buf, ud->bufulg);
    xli_rewind(ud);
    nb->len = unsigned(ud->bufulg);
    return 0;
}

void ctxtrace(const xlictx* c) {
    xli_trace(0, 0, "Connection context informations (Ctx#%d):", ctxno(c));
    xli_trace(0, 0, "GCCP = %lx, Sap = %d", reinterpret_cast<unsigned long>(c), c->head.sap);
    xli_trace(0, 0, "Seq = %d, listen fd = %d, connection fd = %d", c->xcseq, c->xclfd, c->xcfd);
}

void refuse(int lfd, struct t_call* call, int reason = T_DR_NORMAL) {
    xli_trace(0, 0, "Snd T_DISCONNECT request on fd = %d (Ctx#%d)", lfd, ctxno(GCCP));
    if (t_snddisr(lfd, call, reason) < 0)
        xli_trace(t_errno, 1, "Disconnect failed, panic, reset sap");
}

// The IPv4 address of a calling address (counted TSEL, then the counted
// 6-octet network address); 0 when it has none.
uint32_t peerip(const struct netbuf& a) {
    const auto* b = reinterpret_cast<const uint8_t*>(a.buf);
    size_t i = a.len ? 1 + size_t(b[0]) : 0;
    if (i + 5 > a.len || b[i] != 6) return 0;
    return uint32_t(b[i + 1]) << 24 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 8 | b[i + 4];
}

// Connections of the SAP's network from ip that have sent nothing yet.
int quietfrom(uint32_t ip) {
    const xlidum* d = xli_dummy(xli_sap());
    int n = 0;
    for (const xlictx* c = d ? d->xdfirst : nullptr; c; c = c->xcnext)
        n += c->xcquiet && c->xcpeer == ip;
    return n;
}

} // namespace

int xli_map_reason(int reason) {
    const sapent* s = xli_sap();
    if (s && (s->sapfeat[0] & 0x80)) return s->sapfeat[0];
    return reason == 0 ? TRSNNORMAL : TRSNLOCAL;
}

void xli_osi_up_disid(Channel* k, bcb* rel, const uint8_t* data, int len, int reason) {
    if (k) {
        bcb* b = nullptr;
        if (len > 0)
            b = xli_mkbuf(data, len);
        else if (len < 0)
            xli_trace(0, 1, "Spurious user data length = %d", len);
        xli_trace(0, 0, "Snd DISCONNECT-Ind event");
        xferb(k, b, nullptr, uint8_t(reason), TDISID);
    }
    osirelb(&rel);
}

int xli_dw_conrq() {
    Channel* k = GCP;
    const auto* blk = reinterpret_cast<const tconblk*>(GIP->intparm);
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    int reason = TRSNLOCAL;
    int fd = -1;
    xlictx* c = nullptr;
    struct t_call* call = nullptr;
    struct t_bind* bind = nullptr;
    struct t_info* info = nullptr;
    char dev[XLIDEVMAX + 2];
    int cls[5];
    auto fail = [&](int xerr, const char* text) {
        xli_trace(xerr, 1, text, dev);
        xli_osi_up_disid(k, ud, nullptr, 0, reason);
        ud = nullptr;
        if (c) {
            c->xcchan = nullptr;
            xli_rel_ctx(c, 0); // frees the kept call
            call = nullptr;
        }
        if (call) t_free(call, T_CALL);
        if (bind) t_free(bind, T_BIND);
        if (info) t_free(info, T_INFO);
        if (fd >= 0) t_close(fd);
        if (GCCP == c) GCCP = nullptr;
        return -1;
    };
    dev[0] = 0;
    if (xli_get_dev(dev, cls) < 0) return fail(0, "Invalid device name");
    opt_ulmar_tst(blk->clo, cls);
    if (ositxcb()) return fail(0, "No more context available");
    fd = t_open(dev, O_RDWR | O_NDELAY, nullptr);
    if (fd < 0) return fail(t_errno, "xli_dw_conrq: cannot open %s");
    xli_trace(0, 0, "Open device %s", dev);
    call = static_cast<struct t_call*>(t_alloc(fd, T_CALL, T_ALL));
    bind = static_cast<struct t_bind*>(t_alloc(fd, T_BIND, T_ALL));
    info = static_cast<struct t_info*>(t_alloc(fd, T_INFO, T_ALL));
    if (!call || !bind || !info) return fail(t_errno, "xli_dw_conrq: t_alloc failed");
    sap_to_xli(GSAP, bind);
    bind->qlen = 0;
    if (t_bind(fd, bind, nullptr) < 0) return fail(t_errno, "xli_dw_conrq: t_bind failed");
    if (xli_get_ctx(&c, 0) < 0) return fail(0, "xli_dw_conrq: context allocation failed");
    GCCP = c;
    if (t_getinfo(fd, info) < 0) return fail(t_errno, "xli_dw_conrq: t_getinfo failed");
    c->xcchan = k;
    c->xcseq = 0;
    c->xcfd = fd;
    c->xclfd = -1;
    c->xctsdu = int32_t(info->tsdu);
    c->xcetsdu = int32_t(info->etsdu);
    c->xccall = call;
    if (xli_asm_addr(c->xcaddr) < 0) return fail(0, "Invalid Transport remote address");
    // The extended parameters are gone from the user data now.
    ud = GIP->intbf1p ? GIP->intbf1p : ud;
    GIP->intbf1p = nullptr;
    std::memcpy(c->xcdev, dev, sizeof c->xcdev);
    osiconnect(c, k);
    ctxtrace(c);
    if (ulmar_to_xli(c->xcaddr, call) < 0) return fail(0, "Invalid remote address");
    opt_ulmar_to_xli(0, blk->clo, blk->qos, fd, &call->opt);
    if (putudata(&call->udata, ud) != 0) {
        reason = TRSNUDATA;
        return fail(0, "User data exceed transport provider limits");
    }
    osirelb(&ud);
    if (!evntadd(fd, XLIAM, 1, 0, 1, c)) return fail(0, "xli_dw_conrq: evntadd failed");
    xli_trace(0, 0, "Snd T_CONNECT request on fd = %d (Ctx#%d)", fd, ctxno(c));
    if (t_connect(fd, call, nullptr) < 0 && t_errno != TNODATA) {
        xli_trace(t_errno, 1, "xli_dw_conrq: t_connect failed");
        xli_osi_up_disid(k, nullptr, nullptr, 0, TRSNLOCAL);
        evntdel(fd);
        t_close(fd);
        c->xcchan = nullptr;
        xli_rel_ctx(c, 0);
        GCCP = nullptr;
    }
    t_free(bind, T_BIND);
    t_free(info, T_INFO);
    return 1;
}

int xli_up_concf(int fd) {
    auto* c = xli_cur();
    auto* call = static_cast<struct t_call*>(t_alloc(fd, T_CALL, T_ALL));
    if (!call) {
        xli_trace(t_errno, 1, "xli_up_concf: t_alloc failed");
        xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
        return -1;
    }
    if (t_rcvconnect(fd, call) < 0) {
        xli_trace(t_errno, 1, "xli_up_concf: t_rcvconnect failed");
        t_free(call, T_CALL);
        xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
        return -1;
    }
    xli_trace(0, 0, "Rcv CONNECT confirmation on fd = %d (Ctx#%d)", fd, ctxno(c));
    c->xcdtok = c->xcexok = 1;
    xli_poll(c);
    bcb* ud = xli_mkbuf(call->udata.buf, int(call->udata.len));
    if (xli_ext()) {
        static const uint8_t zero[3] = {0, 0, 0};
        if (ud) {
            if (osispcb(&ud, -3) == 0) osiwrb(ud, zero, 3);
            xli_rewind(ud);
        } else {
            ud = xli_mkbuf(zero, 3);
        }
    }
    uint8_t clo, qos;
    opt_xli_to_ulmar(&call->opt, &clo, &qos);
    xli_trace(0, 0, "Snd T-CONNECT-Cnf event on sap %d (Ctx#%d)", GSAP, ctxno(c));
    xtacc(c->xcchan, clo, tsize(c->xctsdu), ud, TCONCF);
    t_free(call, T_CALL);
    return 1;
}

int xli_up_conid(int lfd) {
    auto* l = xli_cur();
    char dev[XLIDEVMAX + 2] = {};
    if (l) std::memcpy(dev, l->xcdev, sizeof dev);
    auto* call = static_cast<struct t_call*>(t_alloc(lfd, T_CALL, T_ALL));
    auto* info = static_cast<struct t_info*>(t_alloc(lfd, T_INFO, T_ALL));
    xlictx* c = nullptr;
    auto done = [&](int r) {
        if (call) t_free(call, T_CALL);
        if (info) t_free(info, T_INFO);
        GCCP = l;
        return r;
    };
    auto drop = [&]() {
        refuse(lfd, call);
        if (c) xli_rel_ctx(c, 0);
        c = nullptr;
        return done(-1);
    };
    if (!call || !info) {
        xli_trace(t_errno, 1, "xli_up_conid: t_alloc failed");
        return done(-1);
    }
    call->sequence = -1;
    if (t_listen(lfd, call) < 0) {
        xli_trace(t_errno, 1, "xli_up_conid: t_listen failed on fd = %d", lfd);
        xli_trace(0, 0, "xli_up_conid: T_LISTEN STRANGE: NO CON_ID on %d, seq=%d", lfd,
                  call->sequence);
        return done(-1);
    }
    uint32_t ip = peerip(call->addr);
    if (ip && quietfrom(ip) >= XLIPEERQUIET) {
        xli_trace(0, 1, "xli_up_conid: too many silent connections from %u.%u.%u.%u", ip >> 24,
                  (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
        refuse(lfd, call, T_DR_CONGESTION);
        return done(-1);
    }
    if (ositxcb()) {
        refuse(lfd, call, T_DR_CONGESTION);
        xli_trace(0, 0, "xli_up_conid: T_LISTEN STRANGE: NO CON_ID on %d, seq=%d", lfd,
                  call->sequence);
        return done(-1);
    }
    if (xtstsap(0, 1, GSAP, 0) != 0) {
        refuse(lfd, call);
        xli_trace(0, 0, "xli_up_conid: T_LISTEN STRANGE: NO CON_ID on %d, seq=%d", lfd,
                  call->sequence);
        return done(-1);
    }
    if (xli_get_ctx(&c, 0) < 0) {
        xli_trace(0, 1, "xli_up_conid: context allocation failed");
        refuse(lfd, call, T_DR_CONGESTION);
        return done(-1);
    }
    if (t_getinfo(lfd, info) < 0) {
        xli_trace(t_errno, 1, "xli_up_conid: t_getinfo failed");
        return drop();
    }
    bcb* ud = xli_mkbuf(call->udata.buf, int(call->udata.len));
    uint8_t area[TADDRMAX + 1];
    xli_to_ulmar(call, area);
    std::memcpy(c->xcaddr, area, TADDRMAX);
    // Addresses are checked before a channel is taken: a refused indication
    // never reaches the session.
    if (xli_ext()) {
        uint8_t prefix[4 + TADDRMAX];
        int plen = 0;
        if (xli_frg_addr(area, prefix, &plen) < 0) {
            xli_trace(0, 1, "Invalid Transport address");
            osirelb(&ud);
            return drop();
        }
        if (ud) {
            if (osispcb(&ud, -plen) == 0) osiwrb(ud, prefix, plen);
            xli_rewind(ud);
        } else {
            ud = xli_mkbuf(prefix, plen);
        }
    }
    if (area[0] > TADDRFLD - 2 || addrlen(area) > TADDRFLD) {
        xli_trace(0, 1, "Invalid Transport address");
        osirelb(&ud);
        return drop();
    }
    Channel* k = getchcb(1, GSAP);
    c->xcchan = k;
    c->xclfd = lfd;
    c->xcfd = -1;
    c->xcseq = call->sequence;
    c->xcpeer = ip;
    c->xcquiet = 1;
    c->xctsdu = int32_t(info->tsdu);
    c->xcetsdu = int32_t(info->etsdu);
    std::memcpy(c->xcdev, dev, sizeof c->xcdev);
    attach(c, k);
    ctxtrace(c);
    uint8_t clo, qos;
    opt_xli_to_ulmar(&call->opt, &clo, &qos);
    xli_trace(0, 0, "Snd T-CONNECT-Ind event on sap %d (Ctx#%d)", GSAP, ctxno(c));
    xtcon(k, GSAP, tsize(c->xctsdu), clo, qos, area, ud, nullptr, TCONID);
    return done(1);
}

int xli_dw_conrs() {
    auto* c = xli_cur();
    const auto* blk = reinterpret_cast<const taccblk*>(GIP->intparm);
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    int reason = TRSNLOCAL;
    int nfd = -1;
    struct t_call* call = nullptr;
    struct t_bind* bind = nullptr;
    char dev[XLIDEVMAX + 2] = {};
    int cls[5];
    auto freeall = [&]() {
        if (call) t_free(call, T_CALL);
        if (bind) t_free(bind, T_BIND);
        call = nullptr;
        bind = nullptr;
    };
    auto fail = [&](int xerr, const char* text) {
        xli_trace(xerr, 1, text, dev);
        osirelb(&ud);
        freeall();
        // A new endpoint not yet the context's is closed here; one that is
        // goes with the connection.
        if (nfd >= 0 && c->xcfd != nfd) t_close(nfd);
        xli_osi_clean(nullptr, nullptr, 0, reason);
        return -1;
    };
    if (c->xclfd < 0 || c->xcfd >= 0) {
        osirelb(&ud);
        return -1; // not a pending indication
    }
    if (xli_get_dev(dev, cls) < 0) return fail(0, "Invalid device name");
    nfd = t_open(dev, O_RDWR | O_NDELAY, nullptr);
    // Out of descriptors or slots: the caller is told of congestion.
    c->xcdrrsn = T_DR_CONGESTION;
    if (nfd < 0) return fail(t_errno, "Can't open device %s");
    xli_trace(0, 0, "Open device %s", dev);
    call = static_cast<struct t_call*>(t_alloc(nfd, T_CALL, T_ALL));
    bind = static_cast<struct t_bind*>(t_alloc(nfd, T_BIND, T_ALL));
    if (!call || !bind) return fail(t_errno, "xli_dw_conrs: t_alloc failed");
    sap_to_xli(GSAP, bind);
    bind->qlen = 0;
    if (t_bind(nfd, bind, nullptr) < 0) return fail(t_errno, "xli_dw_conrs: t_bind failed");
    if (!evntadd(nfd, XLIAM, 1, 0, 1, c)) return fail(0, "xli_dw_conrs: evntadd failed");
    c->xcdrrsn = 0;
    c->xcfd = nfd;
    if (ulmar_to_xli(c->xcaddr, call) < 0) return fail(0, "Invalid remote address");
    call->sequence = c->xcseq;
    opt_ulmar_to_xli(1, blk->clo, 0, nfd, &call->opt);
    if (xli_ext()) {
        if (!ud) return fail(0, "No extended parameters in the interaction");
        int sum = 0;
        uint8_t cnt;
        xli_rewind(ud);
        for (int k = 0; k < 3; ++k) {
            if (sum >= ud->bufulg || osirdb(ud, &cnt, 1) != 1 || sum + 1 + cnt > ud->bufulg)
                return fail(0, "Parameters length is greater than user data buffer length");
            uint8_t skip[255];
            osirdb(ud, skip, cnt);
            sum += 1 + cnt;
        }
        osiremb(&ud, sum);
        xli_rewind(ud);
    }
    if (putudata(&call->udata, ud) != 0) {
        reason = TRSNUDATA;
        return fail(0, "User data exceed transport provider limits");
    }
    osirelb(&ud);
    int lfd = c->xclfd;
    for (int round = 0; round < 64; ++round) {
        if (t_accept(lfd, nfd, call) == 0) {
            int d = dup(nfd);
            evntdel(nfd);
            close(nfd);
            c->xcfd = -1;
            if (d < 0 || t_sync(d) < 0) {
                if (d >= 0) t_close(d);
                return fail(t_errno, "xli_dw_conrs: t_accept failed");
            }
            nfd = d;
            c->xcfd = d;
            if (!evntadd(d, XLIAM, 1, 0, 1, c)) return fail(0, "xli_dw_conrs: evntadd failed");
            xli_trace(0, 0, "Accept T_CONNECT request on fd = %d (Ctx#%d)", d, ctxno(c));
            c->xcseq = 0;
            c->xclfd = -1;
            c->xcdtok = c->xcexok = 1;
            xli_poll(c);
            freeall();
            return 1;
        }
        if (t_errno != TLOOK) return fail(t_errno, "xli_dw_conrs: t_accept failed");
        int ev = t_look(lfd);
        if (ev < 0) {
            freeall();
            return 1;
        }
        if (ev == 0) continue;
        if (ev == T_LISTEN) {
            auto* l = static_cast<xlictx*>(xli_sap()->saplctx);
            GCCP = l;
            int r = xli_up_conid(lfd);
            GCCP = c;
            if (r < 1) {
                freeall();
                return -1;
            }
            continue;
        }
        if (ev != T_DISCONNECT) return fail(0, "xli_dw_conrs: unexpected event");
        auto* dis = static_cast<struct t_discon*>(t_alloc(lfd, T_DIS, T_ALL));
        if (!dis) return fail(t_errno, "xli_dw_conrs: t_alloc failed");
        if (t_rcvdis(lfd, dis) < 0) {
            t_free(dis, T_DIS);
            return fail(t_errno, "xli_dw_conrs: t_rcvdis failed");
        }
        if (dis->sequence == c->xcseq) {
            xli_osi_up_disid(c->xcchan, nullptr, reinterpret_cast<uint8_t*>(dis->udata.buf),
                             int(dis->udata.len), xli_map_reason(dis->reason));
            t_free(dis, T_DIS);
            evntdel(nfd);
            t_close(nfd);
            c->xcfd = -1;
            c->xcchan = nullptr;
            c->xclfd = -1;
            freeall();
            xli_rel_ctx(c, 0);
            GCCP = nullptr;
            return -1;
        }
        // Another pending indication was withdrawn: it ends, and the accept
        // of this one is tried again.
        xlidum* d = xli_dummy(xli_sap());
        for (xlictx* p = d ? d->xdfirst : nullptr; p; p = p->xcnext)
            if (p != c && p->xclfd == lfd && p->xcseq == dis->sequence) {
                xli_osi_up_disid(p->xcchan, nullptr, nullptr, 0, TRSNLOCAL);
                p->xcchan = nullptr;
                p->xclfd = -1;
                xli_rel_ctx(p, 0);
                break;
            }
        t_free(dis, T_DIS);
        GCCP = c;
    }
    return fail(0, "xli_dw_conrs: t_accept failed");
}

int xli_dw_disrq() {
    auto* c = xli_cur();
    bcb* ud = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    c->xcchan = nullptr;
    if (xli_xti())
        xli_osi_clean(ud, nullptr, 0, TRSNNORMAL);
    else
        osirelb(&ud);
    return 1;
}

void xli_dw_disconnect(bcb* ud) {
    auto* c = xli_cur();
    if (!c) return;
    osirelb(&c->xcsndq);
    osirelb(&c->xcexsq);
    auto send = [&](int fd, int seq, const char* what) {
        auto* call = static_cast<struct t_call*>(t_alloc(fd, T_CALL, T_ALL));
        if (!call) {
            xli_trace(t_errno, 1, "xli_dw_disconnect: t_alloc failed");
            return false;
        }
        if (ud && ud->bufulg > 0 && call->udata.buf) {
            int n = ud->bufulg;
            if (unsigned(n) > call->udata.maxlen) {
                xli_trace(0, 1, "User data exceed transport provider limits");
                n = int(call->udata.maxlen);
            }
            xli_rewind(ud);
            osirdb(ud, call->udata.buf, n);
            xli_rewind(ud);
            call->udata.len = unsigned(n);
        }
        call->sequence = seq;
        xli_trace(0, 0, "Snd T_DISCONNECT request on %s fd = %d (Ctx#%d)", what, fd, ctxno(c));
        int rsn = seq >= 0 && c->xcdrrsn ? c->xcdrrsn : T_DR_NORMAL;
        if (t_snddisr(fd, call, rsn) < 0) xli_trace(t_errno, 1, "t_snddis failed on %s fd", what);
        t_free(call, T_CALL);
        return true;
    };
    if (c->xcfd >= 0) {
        if (c->xclfd < 0) send(c->xcfd, -1, "connection");
        evntdel(c->xcfd);
        t_close(c->xcfd);
        c->xcfd = -1;
    }
    if (c->xclfd >= 0) send(c->xclfd, c->xcseq, "listen");
}

int xli_up_disid(int fd) {
    auto* c = xli_cur();
    auto* dis = static_cast<struct t_discon*>(t_alloc(fd, T_DIS, T_ALL));
    if (!dis) {
        xli_trace(t_errno, 1, "xli_up_disid: t_alloc failed");
        xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
        return -1;
    }
    bool ok = t_rcvdis(fd, dis) == 0;
    if (!ok)
        xli_trace(t_errno, 1, "xli_up_disid: t_rcvdis failed on fd %d sequence %d", fd,
                  dis->sequence);
    int r = 1;
    if (c->xckind == XKLISTEN) {
        xlidum* d = xli_dummy(xli_sap());
        xlictx* p = d ? d->xdfirst : nullptr;
        for (; p; p = p->xcnext)
            if (p->xclfd == fd && p->xcfd < 0 && (!ok || p->xcseq == dis->sequence)) break;
        if (p) {
            xli_osi_up_disid(p->xcchan, nullptr, nullptr, 0, TRSNLOCAL);
            p->xcchan = nullptr;
            p->xclfd = -1;
            xli_rel_ctx(p, 0);
            r = -1;
        } else {
            xli_trace(0, 1, "xli_up_disid: Spurious t_rcvdis return code %d seq %d", ok ? 0 : -1,
                      dis->sequence);
        }
        GCCP = c;
    } else if (!ok) {
        xli_osi_clean(nullptr, nullptr, 0, TRSNLOCAL);
    } else {
        evntdel(fd);
        xli_osi_up_disid(c->xcchan, nullptr, reinterpret_cast<uint8_t*>(dis->udata.buf),
                         int(dis->udata.len), xli_map_reason(dis->reason));
        t_close(fd);
        c->xcfd = -1;
        c->xcchan = nullptr;
        xli_rel_ctx(c, 0);
        GCCP = nullptr;
    }
    t_free(dis, T_DIS);
    return r;
}
