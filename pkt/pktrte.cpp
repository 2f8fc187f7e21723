#include "pkt/pktrte.h"

#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "pkt/pktam.h"
#include "pkt/pkthold.h"

#include <cstdio>
#include <cstring>

pktcx* pkt_curcx;

uint8_t pkt_trcbyte() {
    Def_ctx* d = GCB.clecbih ? GCB.clecbih->lecbcdp : nullptr;
    return d && d->dumflag && d->dumflag[0] ? d->dumflag[1] : 0;
}

const itftbl* pkt_itf(int serv) {
    return serv >= 0 && serv <= max_srv ? it_hi[serv] : nullptr;
}

sapent* pkt_sapat(int n) {
    return saptable && n >= 0 && n <= sapnb ? saptable[n] : nullptr;
}

namespace {

void setent(lecb* e) {
    GLP = e;
    GDCP = e ? e->lecbcdp : nullptr;
}

void evtrace(uint16_t code, const char* what) {
    osibhdr(GLP ? GLP->lecbname : 80, GLP ? GLP->lecblid : 0, 0, 0);
    osibint(33029, GLP ? GLP->lecblid : 0);
    osibint(IPRIM, code);
    char t[32];
    std::snprintf(t, sizeof t, "EVT %s 0x%02x", (code & EVUP) ? "Up" : "Down", code & 0x7f);
    osibcstr(ITEXT, t);
    osibcstr(ITEXT, what);
    osibflush(0);
}

void drop(intcb* ip) {
    if (ip->intctrl & ICSTATIC) {
        osirelb(&ip->intbf1p);
        osirelb(&ip->intbf2p);
        return;
    }
    relinter(ip);
}

void reject(const rcvmsg* r, intcb* ip, int reason, bool report) {
    if (report) pkt_snap(reason, r);
    drop(ip);
}

// Pooled blocks go into the stack as they are; the reader's static block
// (never handed to the dispatcher) is copied into one first.
intcb* pooled(intcb* ip) {
    if (!(ip->intctrl & ICSTATIC)) return ip;
    intcb* n = osigetint();
    n->intevnt = ip->intevnt;
    n->intlength = ip->intlength;
    std::memcpy(n->intparm, ip->intparm, INTPARMLG);
    n->intbf1p = ip->intbf1p;
    n->intbf2p = ip->intbf2p;
    ip->intbf1p = ip->intbf2p = nullptr;
    return n;
}

void settouched(pktreg* g) {
    if (g) g->hdr.dumsta = 0;
}

void downward(const rcvmsg* r, intcb* ip) {
    uint16_t ev = ip->intevnt;
    if (pkt_trcbyte() & 0x40) evtrace(ev, " from_user");
    if (ev & EVCONN) {
        pktreg* g = intok1(r);
        if (!g || g->kind != KREG) {
            reject(r, ip, 5, true);
            return;
        }
        settouched(g);
        const itftbl* t = pkt_itf(g->serv);
        Channel* k = nullptr;
        if (xtstsap(0, 0, g->sap, 0) == 0 && ositxcb() == 0 && pkt_userroom(g) &&
            osicreate(nullptr, &k, 0, g->sap) == 0) {
            setent(GCB.clecbih);
            pktcx* c = pkt_ictx(g, k);
            c->kind = KCONN;
            c->dir = 0;
            c->uword = r->id2;
            c->uam = g->uam;
            k->chup.context = c;
            osixfer(pooled(ip), k);
            return;
        }
        // Refused at once: the user hears the service's abort.
        osirelb(&ip->intbf1p);
        osirelb(&ip->intbf2p);
        uint8_t p = t ? t->abuserp : 0;
        uint16_t code = t ? t->abuser : 0x1407;
        int plg = t ? t->abuserlg : 1;
        int rc = ptmbuw(g->uam, osilog.name, &g->hdl, &g->name, r->id2, 0, code, plg, &p, nullptr,
                        nullptr);
        drop(ip);
        if (rc) pkt_deadcan(g, 0x90, t);
        return;
    }
    if (ev & EVDATA) {
        pktcx* c = intok2(r);
        if (!c) {
            reject(r, ip, 5, pkt_trcbyte() & 0x01);
            return;
        }
        settouched(c->reg);
        if (!c->uword) c->uword = r->id2;
        if (c->chan)
            osixfer(pooled(ip), c->chan);
        else
            drop(ip);
        return;
    }
    if (ev & (EVABORT | EVREFUSE)) {
        // An abort the user sends before it heard its association's
        // identifier names the registration, and the association by the
        // user's own word for it.
        auto* x = static_cast<pktreg*>(pkt_cbchk(r));
        pktcx* c = nullptr;
        if (x && x->kind == KCONN) {
            c = intok2(r);
        } else if (x) {
            c = pkt_fnd2(r);
            if (c && !pkt_verint(ip, pkt_itf(c->serv))) c = nullptr;
        }
        if (!c) {
            reject(r, ip, 5, pkt_trcbyte() & 0x01);
            return;
        }
        settouched(c->reg);
        Channel* k = c->chan;
        c->chan = nullptr;
        if (k && k->chup.context == c) k->chup.context = nullptr;
        if (k)
            osixfer(pooled(ip), k);
        else
            drop(ip);
        ptxcan(CFEND, c, pkt_itf(c->serv));
        return;
    }
    auto* g = static_cast<pktreg*>(pkt_cbchk(r));
    if (!g || (g->kind != KREG && g->kind != KREGNA)) {
        reject(r, ip, 5, true);
        return;
    }
    settouched(g);
    osiyfer(pooled(ip), g->sap);
}

} // namespace

int pkt_verint(intcb* ip, const itftbl* t) {
    if (!t) return 0;
    uint16_t ev = ip->intevnt;
    int n = (ev & EVUP) ? t->nup : t->ndown;
    const uint16_t* tab = (ev & EVUP) ? t->up : t->down;
    int idx = ev & 0x3f;
    if (!tab || idx >= n) return 0;
    uint16_t e = tab[idx];
    if (uint16_t(ev & ~0x00C0) != uint16_t(e & 0x3F3F)) return 0;
    if (!(ev & EVUP) && t->parmok && !t->parmok(ip)) return 0;
    if (!(e & ITP1) && ip->intbf1p) {
        osirelb(&ip->intbf1p);
        osibhdr(GLP ? GLP->lecbname : 80, GAM, 2, 5);
        osibint(33024, 1);
        osibint(IPRIM, ev);
        osibflush(0);
    }
    if (!(e & ITP2) && ip->intbf2p) {
        osirelb(&ip->intbf2p);
        osibhdr(GLP ? GLP->lecbname : 80, GAM, 2, 5);
        osibint(33024, 2);
        osibint(IPRIM, ev);
        osibflush(0);
    }
    return 1;
}

void* pkt_cbchk(const rcvmsg* r) {
    auto* g = static_cast<pktreg*>(pkt_ctxof(r->id1));
    if (!g || mbxcomp(&g->name, &r->from) != 1) return nullptr;
    return g;
}

pktreg* intok1(const rcvmsg* r) {
    auto* g = static_cast<pktreg*>(pkt_cbchk(r));
    if (!g || g->kind == KCONN || !pkt_verint(r->icb, pkt_itf(g->serv))) return nullptr;
    pkt_curreg = g;
    return g;
}

pktcx* intok2(const rcvmsg* r) {
    auto* c = static_cast<pktcx*>(pkt_cbchk(r));
    if (!c || c->kind != KCONN || !pkt_verint(r->icb, pkt_itf(c->serv))) return nullptr;
    pkt_curcx = c;
    return c;
}

pktcx* pkt_fnd2(const rcvmsg* r) {
    auto* g = static_cast<pktreg*>(pkt_cbchk(r));
    if (!g || (g->kind != KREG && g->kind != KREGNA)) return nullptr;
    for (pktcx* c = g->first; c; c = c->next)
        if (c->uword == r->id2) return c;
    return nullptr;
}

void std_pkt_in(void* rec) {
    auto* r = static_cast<rcvmsg*>(rec);
    if (!r || !r->icb) return;
    intcb* ip = r->icb;
    uint16_t ev = ip->intevnt;
    if (!LPDUP && ev != EVREGRQ) {
        pkt_snap(9, r);
        drop(ip);
        r->icb = nullptr;
        return;
    }
    setent((ev & EVUP) ? GCB.clecbch : GCB.clecbih);
    if (ev & 0x8000) {
        setent(GCB.clecbih);
        pkt_ctlin(r);
        return;
    }
    if (ev & EVUP) {
        r->icb = nullptr;
        // Reported as a rejected downward code would be.
        reject(r, ip, 6, (pkt_trcbyte() & 0x01) || (ev & EVCONN) || !(ev & 0xF00));
        return;
    }
    GIP = ip;
    downward(r, ip);
    GIP = nullptr;
    r->icb = nullptr;
}

void to_user(intcb* ip) {
    uint16_t ev = ip->intevnt;
    if (pkt_trcbyte() & 0x20) evtrace(ev, " to_user");
    Channel* k = GCP;
    auto* c = static_cast<pktcx*>(k ? k->chup.context : GCCP);
    if (c && (c->am != 1 || c->kind != KCONN)) c = nullptr;
    pkt_curcx = c;
    // The channel names the SAP it belongs to: several SAPs share a service.
    if (k && k->chsap >= 0 && k->chsap <= sapnb) GSAP = k->chsap;
    if (ev & EVCONN) {
        pktreg* g = pkt_freg(GSAP);
        if (!g || ositxcb() != 0 || !k) {
            osirelb(&ip->intbf1p);
            osirelb(&ip->intbf2p);
            pkt_refuse(k, pkt_itf(pkt_sapat(GSAP) ? pkt_sapat(GSAP)->sapserv : 0));
            return;
        }
        c = pkt_ictx(g, k);
        c->kind = KCONN;
        c->dir = 1;
        c->uam = g->uam;
        ++g->cur;
        k->chup.context = c;
        if (pkt_tell(c, g->uword, ip, HOLDCONN) == 1) ptxcan(CFNET, c, pkt_itf(c->serv));
        return;
    }
    if (ev & EVDATA) {
        if (!c) return;
        if (pkt_tell(c, c->uword, ip, HOLDDATA) == 1) ptxcan(0x91, c, pkt_itf(c->serv));
        return;
    }
    if (!(ev & (EVABORT | EVREFUSE))) {
        sapent* s = pkt_sapat(GSAP);
        auto* g = s ? static_cast<pktreg*>(s->sappkt[1].regfirst) : nullptr;
        if (!g) {
            osirelb(&ip->intbf1p);
            osirelb(&ip->intbf2p);
            return;
        }
        ptmbiw(g->uam, osilog.name, &g->hdl, &g->name, g->uword, g->id, ip->intlength, ip);
        return;
    }
    if (!c) return;
    // The channel is ending with this primitive: nothing more goes down it.
    if (k && k->chup.context == c) k->chup.context = nullptr;
    c->chan = nullptr;
    int rc = pkt_tell(c, c->uword, ip, HOLDEND);
    // Held: the context ends once the user has it.
    if (rc != 2) ptxcan(rc ? 0x81 : CFEND, c, pkt_itf(c->serv));
}
