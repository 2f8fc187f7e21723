#include "pkt/pktam.h"

#include "gen/osirep.h"
#include "pkt/pktadm.h"
#include "pkt/pktadms.h"
#include "pkt/pkthold.h"
#include "pkt/pktloop.h"
#include "pku/pkustart.h"
#include "plat/platclock.h"

amin_fn amfunct[NAMSLOT] = {pkt_adm};
amout_fn hi_am[NHISLOT];
amout_fn li_am[NAMSLOT];
amsap_fn tlonam[NAMSLOT];
amsap_fn t_lon_rg[NAMSLOT];
amsap_fn tloffam[NAMSLOT];
amarg_fn t_loff_rg[NAMSLOT];
amarg_fn t_hoff_rg[NHISLOT];
amerr_fn t_lerr[NAMSLOT];
amsh_fn t_sh[NAMSLOT];

uint8_t pkt_turn;
int pkt_retryint = 300;
bool pkt_sapchkon;

namespace {

lecb* highent() {
    return GCB.clecbih;
}
lecb* lowent() {
    return GCB.clecbch;
}

void setent(lecb* e) {
    GLP = e;
    GDCP = e ? e->lecbcdp : nullptr;
}

// What a hook left in the block (no hook, nothing sent) goes with it.
void freeleft(intcb* ip) {
    if (ip->magic != INTMAGIC) osiexit(FEMAGIC);
    if (ip->intctrl & ICSTATIC) return;
    relinter(ip);
}

bool usable(const sapent* s) {
    return s && !(s->sapmount & SMTEMPL);
}

// The logon pass's second walk: the open SAPs of the low entity.
void lonopen() {
    for (int n = 0; n <= sapnb; ++n) {
        sapent* s = saptable[n];
        if (!usable(s) || !s->saplow || s->saplow->lecbname != 0 || s->sapstop != 0) continue;
        GSAP = n;
        GAM = s->sapliam;
        if (GAM < NAMSLOT && t_lon_rg[GAM]) t_lon_rg[GAM](s);
    }
}

uint64_t lastlon; // tenths of a second of the last logon walk
uint64_t tenths() {
    return plat::mono_ms() / 100;
}

// The low entity is up: it may take the SAPs' logon again.
bool lowactive() {
    const lecb* e = lowent();
    return e && e->lecbcdp && e->lecbcdp->dumsta == ENTACTIVE;
}

} // namespace

int pkt_main() {
    pkt_admreap();
    for (;;) {
        setent(highent());
        int am = -1;
        void* rec = nullptr;
        int r = ptmbir(&am, &rec);
        if (am == -2) return -1;
        if (am >= 0 && am < NAMSLOT && amfunct[am]) {
            GAM = am;
            amfunct[am](rec);
        }
        // A raised signal flag ends the input phase: the main loop acts on
        // it before anything waits again.
        if (r == 0 || (pkt_sigpend && pkt_sigpend())) break;
    }
    pkt_retry();
    pkt_heldgo();
    pkt_dispatch();
    ++pkt_turn;
    return 0;
}

void pkt_retry() {
    if (!LPDUP || !saptable || !lastlon || !lowactive()) return;
    uint64_t now = tenths();
    if (now - lastlon < uint64_t(pkt_retryint)) return;
    lastlon = now;
    lecb* keep = GLP;
    setent(lowent());
    lonopen();
    setent(keep);
}

void pkt_sapchk() {
    for (int n = 0; n <= sapnb; ++n) {
        const sapent* s = saptable[n];
        if (!s || !s->saplow || s->saplow != lowent()) continue;
        int am = s->sapliam;
        if (am < 1 || am > max_am || s->sapserv > max_srv || !li_am[am]) {
            osibhdr(80, 0, 7, 1);
            osibint(ISAP, n);
            osibflush(0);
            osiexit(997);
        }
    }
}

void pkt_dispatch() {
    while (LPDUP && !EDB.edbstop) {
        intcb* ip = nullptr;
        int more = osiact(&ip, nullptr);
        if (!ip) {
            if (!more) break;
            continue;
        }
        // The dispatcher left GSAP at the SAP it delivered on: the channel's,
        // or the one a channel-less interaction names.
        const sapent* s = (GSAP >= 0 && GSAP <= sapnb) ? saptable[GSAP] : nullptr;
        amout_fn hook = nullptr;
        if (ip->intevnt & EVUP) {
            setent(highent());
            GAM = s ? s->saphiam : 0;
            if (GAM >= 0 && GAM < NHISLOT) hook = hi_am[GAM];
        } else {
            setent(lowent());
            GAM = s ? s->sapliam : 0;
            if (GAM >= 0 && GAM < NAMSLOT) hook = li_am[GAM];
        }
        // The block is the dispatcher's again after the hook, unless the
        // hook kept it or sent it on, which it says by clearing GIP.
        GIP = ip;
        if (hook) hook(ip);
        if (GIP == ip) freeleft(ip);
        GIP = nullptr;
    }
}

void pktlon() {
    if (!LPDUP) return;
    static bool checked;
    if (!checked && pkt_sapchkon) {
        checked = true;
        pkt_sapchk();
    }
    ptvreg(1);
    // Description SAPs (sapstop 2) are opened before any open SAP.
    for (int pass = 0; pass < 2; ++pass)
        for (int n = 0; n <= sapnb; ++n) {
            sapent* s = saptable[n];
            if (!usable(s) || !s->saplow || s->saplow->lecbname != 0) continue;
            if (pass == 0 && s->sapstop != 2) continue;
            if (pass == 1 && s->sapstop != 0) continue;
            GSAP = n;
            GAM = s->sapliam;
            amsap_fn f = GAM < NAMSLOT ? (pass ? t_lon_rg[GAM] : tlonam[GAM]) : nullptr;
            if (f) f(s);
        }
    lastlon = tenths() ? tenths() : 1;
    ptvreg(2);
}

void pktloff(void* arg) {
    for (int pass = 0; pass < 2; ++pass)
        for (int n = 0; n <= sapnb; ++n) {
            sapent* s = saptable[n];
            if (!usable(s) || !s->saplow || s->saplow->lecbname != 0) continue;
            if ((pass == 0) != (s->sapstop != 2)) continue;
            GSAP = n;
            GAM = s->sapliam;
            if (GAM >= NAMSLOT) continue;
            if (pass == 0 && t_loff_rg[GAM]) t_loff_rg[GAM](arg);
            if (pass == 1 && tloffam[GAM]) tloffam[GAM](s);
        }
}

void pkthoff(void* arg) {
    for (int n = 0; n <= sapnb; ++n) {
        sapent* s = saptable[n];
        if (!usable(s) || s->sapstop == 2 || !s->saphigh || s->saphigh->lecbname != 80) continue;
        GSAP = n;
        GAM = s->saphiam;
        if (GAM < NHISLOT && t_hoff_rg[GAM]) t_hoff_rg[GAM](arg);
    }
}

int pkt_lerr(int a1, int a2, int a3, int a4, int a5, int a6) {
    const sapent* s = saptable && GSAP >= 0 && GSAP <= sapnb ? saptable[GSAP] : nullptr;
    int am = s ? s->sapliam : 0;
    if (am < NAMSLOT && t_lerr[am]) return t_lerr[am](a1, a2, a3, a4, a5, a6);
    return a1;
}

void pkt_show() {
    // The context says which access method and SAP it belongs to; GSAP may
    // still name whatever SAP the last pass looked at.
    const auto* c = static_cast<const amctx*>(GCCP);
    if (!c) return;
    GAM = c->am;
    GSAP = c->sap;
    int serv = c->serv;
    const char* name = serv == 0 ? "Null" : serv == 7 ? "Trs" : serv == 28 ? "Pst" : "";
    osibhdr(GLP ? GLP->lecbname : 80, 0, 0, 15);
    osibint(33044, GAM);
    osibcstr(33281, name);
    osibint(ISAP, GSAP);
    if (GAM >= 0 && GAM < NAMSLOT && t_sh[GAM]) t_sh[GAM]();
    osibflush(0);
}

uint32_t pkt_getunic(int ctxno) {
    Def_ctx* d = GLP ? GLP->lecbcdp : nullptr;
    if (!d) return uint32_t(ctxno) & 0xffffu;
    uint32_t c;
    __builtin_memcpy(&c, d->privat, sizeof c);
    ++c;
    __builtin_memcpy(d->privat, &c, sizeof c);
    return (c << 16) | (uint32_t(ctxno) & 0xffffu);
}

namespace {
int lerrhook() {
    return pkt_lerr(0, 0, 0, 0, 0, 0);
}
void loffhook(void* a) {
    pktloff(a);
}
void hoffhook(void* a) {
    pkthoff(a);
}
} // namespace

void pkt_amhook() {
    osiamhk = osiamhook{pkt_show, lerrhook, pktlon, loffhook, nullptr, hoffhook};
}
