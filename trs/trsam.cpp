// The entity's frame: the access-method hooks of the daemon, the downward
// dispatch, the input of an endpoint, the trace and the show.
#include "gen/osirep.h"
#include "pkt/pkttrc.h"
#include "plat/platclock.h"
#include "trs/trsent.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

xlitextfn xli_textout;

sapent* xli_sap() {
    return (saptable && GSAP >= 0 && GSAP <= sapnb) ? saptable[GSAP] : nullptr;
}

bool xli_xti() {
    const sapent* s = xli_sap();
    return !s || !(s->sapfeat[0] & 0x80);
}

bool xli_ext() {
    const sapent* s = xli_sap();
    return s && (s->sapfeat[3] & 0x01);
}

xlictx* xli_cur() {
    return static_cast<xlictx*>(GCCP);
}

namespace {

// Report items of the trace.
constexpr int ITRTEXT = 512;
constexpr int ITRXERR = 513;
constexpr int ITRERRNO = 256;
constexpr int ITRHELD = 268; // error reports held back before this one

// One line of text for whoever reads the entity's text trace.
void textline(const char* line) {
    if (xli_textout) xli_textout(line);
}

} // namespace

namespace {

// Error reports of the entity in one second at most: a peer's faults come
// as fast as it can send them, and every administration session hears
// them. Past the bound they are counted, and the count goes out with the
// first report of a later second.
constexpr int ERRPERSEC = 50;
uint64_t errsec;
int errseen;
int32_t errheld;

// Whether an error report may go out now; *held gets the count of those
// held back before it.
bool errroom(int32_t* held) {
    uint64_t sec = plat::mono_ms() / 1000;
    if (sec != errsec) {
        errsec = sec;
        errseen = 0;
    }
    if (++errseen > ERRPERSEC) {
        ++errheld;
        return false;
    }
    *held = errheld;
    errheld = 0;
    return true;
}

// A peer that breaks one connection after another would still fill the
// second's bound alone: its fault reports are coalesced, one a second per
// peer address, the rest counted and that count carried by its next report.
struct peerfaults {
    uint32_t peer;
    uint64_t sec;
    int32_t held;
};
constexpr int PEERSLOTS = 32;
peerfaults peerslot[PEERSLOTS];

// The peer of the connection being served; 0 when none is known.
uint32_t curpeer() {
    const auto* c = xli_cur();
    if (!c || GCCP == static_cast<void*>(GDCP) || c->xckind != XKCONN) return 0;
    return c->xcpeer;
}

// Whether this second may carry a report of the peer's fault; *held: its
// faults not reported before.
bool peerroom(uint32_t peer, int32_t* held) {
    uint64_t sec = plat::mono_ms() / 1000 + 1;
    peerfaults* slot = nullptr;
    peerfaults* oldest = &peerslot[0];
    for (peerfaults& f : peerslot) {
        if (f.peer == peer && f.sec) {
            slot = &f;
            break;
        }
        if (f.sec < oldest->sec) oldest = &f;
    }
    if (!slot) {
        // The count of a peer pushed out still goes out, with the next report.
        errheld += oldest->held;
        *oldest = {peer, 0, 0};
        slot = oldest;
    }
    if (slot->sec == sec) {
        ++slot->held;
        return false;
    }
    slot->sec = sec;
    *held = slot->held;
    slot->held = 0;
    return true;
}

// Both bounds: the peer's, then the second's.
bool faultroom(int32_t* held) {
    int32_t mine = 0;
    if (uint32_t peer = curpeer(); peer && !peerroom(peer, &mine)) return false;
    errheld += mine;
    return errroom(held);
}

} // namespace

void xli_trace(int xerr, int err, const char* fmt, ...) {
    // A trace line that nobody asked for costs nothing at all.
    bool wanted = err || GCB.trace || (GLP && GLP->lecbmsk);
    if (!wanted) return;
    int sys = errno;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    int32_t held = 0;
    if ((trace_internal_mode & TRMOPER) && (!err || faultroom(&held))) {
        int comp = GLP ? GLP->lecbname : 0;
        osibhdr(comp, 10, err ? 2 : 5, 0);
        osibcstr(ITRTEXT, text);
        if (xerr) osibcstr(ITRXERR, t_strerror(xerr));
        if (xerr == TSYSERR) osibint(ITRERRNO, sys);
        if (held) osibint(ITRHELD, held);
        osibflush(0);
    }
    textline(text);
    char more[160];
    if (xerr) {
        std::snprintf(more, sizeof more, "Error %s", t_strerror(xerr));
        textline(more);
    }
    if (xerr == TSYSERR) {
        std::snprintf(more, sizeof more, "Errno 0x%x", unsigned(sys));
        textline(more);
    }
    errno = sys;
}

namespace {

int trserv(uint16_t ev) {
    const sapent* s = xli_sap();
    if (s && (s->sapfeat[0] & 0x80)) return s->sapfeat[0];
    return ev;
}

// Takes the kernel's current connection context from the channel of the
// interaction: a channel whose context was released names none.
xlictx* chanctx() {
    return static_cast<xlictx*>(GCCP);
}

} // namespace

void xlidw(intcb* ip) {
    int code = trserv(ip->intevnt);
    xlictx* c = chanctx();
    int n = ctxno(c);
    switch (code) {
    case TCONRQ:
        xli_trace(0, 0, "Rcv CONNECT-Req event on sap = %d", GSAP);
        xli_dw_conrq();
        break;
    case TCONRS:
        xli_trace(0, 0, "Rcv CONNECT-Rsp event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_conrs();
        break;
    case TDATRQ:
        xli_trace(0, 0, "Rcv DATA-Req event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_dtarq();
        break;
    case TRDYRQ:
        xli_trace(0, 0, "Rcv READY-Req event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_rdyrq();
        break;
    case TEXPRQ:
        xli_trace(0, 0, "Rcv EXP-DATA-Req event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_exprq();
        break;
    case TERDYRQ:
        xli_trace(0, 0, "Rcv EXP-READY-Req event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_exrrq();
        break;
    case TDISRQ:
        xli_trace(0, 0, "Rcv DISCONNECT-Req event on sap = %d (Ctx#%d)", GSAP, n);
        if (c) xli_dw_disrq();
        break;
    default:
        break;
    }
}

void xliin(void* rec) {
    auto* slot = static_cast<amslot*>(rec);
    GLP = GCB.clecbch;
    GDCP = GLP ? GLP->lecbcdp : nullptr;
    auto* c = static_cast<xlictx*>(slot->owner);
    uint8_t ready = slot->ready;
    int fd = slot->fd;
    slot->ready = 0;
    if (!c) return;
    GCCP = c;
    GSAP = c->head.sap;
    if (c->xckind == XKCONN && (c->xcsndq || c->xcexsq)) {
        xli_poll(c);
        if (c->xcsndq && xli_dw_snd(fd) < 0) return;
        if (GCCP != c) return;
        if (xli_xti() && c->xcexsq && xli_dw_exp_snd(fd) < 0) return;
        if (GCCP != c) return;
    }
    if (ready & (AMRD | AMURG | AMERR)) {
        int ev = t_look(fd);
        if (ev != 0) xli_look(fd, ev);
    }
}

int xlican(int a1, int, int, int, int, int) {
    auto* c = xli_cur();
    if (!c || c->xckind != XKCONN || !xli_xti()) return a1;
    xli_osi_clean(nullptr, nullptr, 0, TRSNNORMAL);
    return a1;
}

void xlish() {
    const auto* c = static_cast<const xlictx*>(GCCP);
    if (!c || c->xckind == XKDUMMY) return;
    osibint(258, c->xcseq);
    osibint(259, c->xclfd);
    osibint(260, c->xcfd);
    osibint(261, c->xcdtok);
    osibint(262, c->xcexok);
    osibint(263, c->xcrsv);
    osibint(264, c->xcind);
    osibint(265, c->xctsdu);
    osibint(266, c->xcetsdu);
    osibcstr(514, c->xcdev);
    const sapent* s =
        (saptable && c->head.sap >= 0 && c->head.sap <= sapnb) ? saptable[c->head.sap] : nullptr;
    if (!s || !(s->sapfeat[0] & 0x80)) {
        osibbstr(1539, c->xcaddr, addrlen(c->xcaddr));
        osibint(267, c->xctimon);
    }
}

void trs_amhook() {
    amfunct[XLIAM] = xliin;
    li_am[XLIAM] = xlidw;
    tlonam[XLIAM] = xliopen;
    t_lon_rg[XLIAM] = xlion;
    t_loff_rg[XLIAM] = xlioff;
    tloffam[XLIAM] = xliclose;
    t_lerr[XLIAM] = xlican;
    t_sh[XLIAM] = xlish;
}
