#include "pkt/pktadms.h"
#include "pkt/pktbcom.h"

#include "gen/osiodb.h"
#include "gen/osirep.h"
#include "pkt/pktam.h"
#include "pkt/pktreg.h"
#include "pkt/pktwatch.h"
#include "pku/pkulog.h"
#include "pku/pkustart.h"

#include <cstddef>
#include <sys/ioctl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

prpool admpool = {nullptr, sizeof(admsess), 1};

namespace {

void snap(int reason, const rcvmsg* r) {
    osibhdr(GLP ? GLP->lecbname : 80, GAM, 2, 15);
    osibint(33040, reason);
    if (r) {
        osibint(33041, r->sam);
        osibint(34066, int32_t(r->id1));
        osibint(34067, int32_t(r->id2));
        if (r->icb) osibint(IPRIM, r->icb->intevnt);
    }
    osibflush(0);
}

void freesess(admsess* s) {
    std::memcpy(static_cast<void*>(s), &admpool.free, sizeof admpool.free);
    admpool.free = s;
}

int reply(admsess* s, uint16_t evnt) {
    return ptmbuw(s->a.pam, osilog.name, &s->phdl, &s->pname, s->a.pword, s->a.id, evnt, 0, nullptr,
                  nullptr, nullptr);
}

// Reports go to whoever holds the partner's mailbox: only root or the
// daemon's own user may listen to them and give it commands.
bool trusted(const mbxhdl& h) {
    struct stat st {};
    if (h.fd < 0 || fstat(h.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

uid_t fifouid(const mbxhdl& h) {
    struct stat st {};
    return h.fd >= 0 && fstat(h.fd, &st) == 0 ? st.st_uid : uid_t(-1);
}

// Sessions one partner user (the owner of the partners' FIFOs) may hold.
constexpr int ADMUSERMAX = 16;
int usersessions(const mbxhdl& h) {
    uid_t u = fifouid(h);
    int n = 0;
    for (admctx* a = adm_ctx; a; a = a->next)
        if (admsess* s = pkt_sessof(a); s && fifouid(s->phdl) == u) ++n;
    return n;
}

void flags(admctx* a, const rcvmsg* r) {
    uint16_t f = 0, m = 0;
    if (r->parmlg >= 8) {
        std::memcpy(&f, r->icb->intparm + 4, 2);
        std::memcpy(&m, r->icb->intparm + 6, 2);
    }
    a->flags = f;
    a->mask = m;
}

admctx* byid(uint32_t id) {
    for (admctx* s = adm_ctx; s; s = s->next)
        if (s->id == id && s->pam != 255) return s;
    return nullptr;
}

void unlink(admctx* a) {
    for (admctx** p = &adm_ctx; *p; p = &(*p)->next)
        if (*p == a) {
            *p = a->next;
            break;
        }
    if (adm_cur == a) adm_cur = nullptr;
}

// Octets the partner has not read yet from its mailbox.
int unread(const admsess* s) {
    int n = 0;
    return s->phdl.fd >= 0 && ioctl(s->phdl.fd, FIONREAD, &n) == 0 ? n : 0;
}

// Unsolicited reports stop at this backlog, so that the answers to the
// partner's own commands always find room below the bound that closes it.
constexpr int UNSOLMAX = PKUBOBACKLOG / 2;

// A partner that does not read the answers to its own commands is closed,
// once the report being sent is out: nothing is sent to it meanwhile. Reports
// it did not ask for never close it: while it lags they are dropped and
// counted.
void send(admsess* s, const uint8_t* msg, int len, bool unsol) {
    if (s->a.overrun) return;
    if (unsol && (s->a.dropped || unread(s) > UNSOLMAX)) {
        if (unread(s) > UNSOLMAX / 2) {
            ++s->a.dropped;
            return;
        }
    }
    if (ptwbo(s->a.pam, pkt_admintid, &s->phdl, &s->pname, s->a.pword, s->a.id, len, msg)) {
        if (unsol)
            ++s->a.dropped;
        else
            s->a.overrun = 1;
    }
}

// Reason of the report of unsolicited reports dropped for a session.
constexpr int RSDROPPED = 23;

// Reason of the report of a session closed for its partner's backlog.
constexpr int RSBACKLOG = 22;

void r_stop() {
    pkt_sigterm = 1;
}

} // namespace

cafcmd pkt_admcmds = {"Stop", r_stop, nullptr, {}, 0};

admsess* pkt_sessof(admctx* s) {
    if (!s || s->pam == 255) return nullptr;
    return reinterpret_cast<admsess*>(reinterpret_cast<char*>(s) - offsetof(admsess, a));
}

void ptadmrq(rcvmsg* r) {
    if (!pkt_nameok(&r->from)) {
        snap(RSNAME, r);
        return;
    }
    auto* s = static_cast<admsess*>(ngetprp(&admpool, 1));
    if (!s) {
        mbxname to = r->from;
        mbxhdl h = r->hdl;
        if (ptmbow(&to, &h) != 0) {
            snap(5, r);
            return;
        }
        ptmbuw(r->sam, osilog.name, &h, &to, r->id2, ptadmid(), EVADMNO, 0, nullptr, nullptr,
               nullptr);
        ptmbcl(&to, &h);
        return;
    }
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->own = osilog;
    s->pname = r->from;
    s->phdl = r->hdl;
    if (ptmbow(&s->pname, &s->phdl) != 0) {
        snap(5, r);
        freesess(s);
        return;
    }
    bool vers = ptmboc(&s->pname, &s->phdl, r) == 0;
    if (!vers || !trusted(s->phdl) || usersessions(s->phdl) >= ADMUSERMAX) {
        snap(vers ? 5 : 14, r);
        ptmbuw(r->sam, osilog.name, &s->phdl, &s->pname, r->id2, 0, EVADMNO, 0, nullptr, nullptr,
               nullptr);
        ptmbcl(&s->pname, &s->phdl);
        freesess(s);
        return;
    }
    s->a.id = ptadmid();
    s->a.pword = r->id2;
    flags(&s->a, r);
    s->a.pam = r->sam;
    if (reply(s, EVADMOK) != 0) {
        ptmbcl(&s->pname, &s->phdl);
        freesess(s);
        return;
    }
    s->a.next = adm_ctx;
    adm_ctx = &s->a;
    pkt_watcharm();
}

void pkt_admclose(admsess* s) {
    unlink(&s->a);
    reply(s, EVADMCLOSED);
    ptmbcl(&s->pname, &s->phdl);
    freesess(s);
}

void ptadmcu(rcvmsg* r) {
    // Only the session's own identifier closes it: the partner's word and
    // mailbox name are no secret.
    if (!pkt_admgate(r->id2)) return;
    admctx* a = byid(r->id1);
    if (!a) {
        if (pkt_admmiss(r->id2)) snap(4, r);
        return;
    }
    if (a->pword != r->id2) {
        snap(4, r);
        return;
    }
    pkt_admclose(pkt_sessof(a));
}

void pkt_admx(void* rec) {
    auto* r = static_cast<rcvmsg*>(rec);
    if (!r || !r->icb) {
        pkt_adm(rec);
        return;
    }
    switch (r->icb->intevnt) {
    case EVADMOPEN:
        ptadmrq(r);
        return;
    case EVADMFILT: {
        if (!pkt_admgate(r->id2)) return;
        admctx* a = byid(r->id1);
        if (!a) {
            if (pkt_admmiss(r->id2)) snap(4, r);
            return;
        }
        adm_cur = a;
        if (a->pword == r->id2) {
            flags(a, r);
            reply(pkt_sessof(a), EVADMFOK);
        } else {
            reply(pkt_sessof(a), EVADMFNO);
        }
        return;
    }
    case EVADMCLOSE:
        ptadmcu(r);
        return;
    default:
        pkt_adm(rec);
        return;
    }
}

int pkt_fltchk(uint16_t mask, uint8_t cls) {
    if (!mask) return 1;
    int c = cls & 0x3f;
    if (c > 7) return 1;
    return !(mask & (1u << c));
}

void pkt_mbinary(uint8_t* msg, int len) {
    if (len <= 0 || len <= BMRCLASS) return;
    ptwbl(msg, len);
    uint8_t cls = msg[BMRCLASS];
    bool unsol = (cls & 0xC0) == 0xC0;
    // A session closed while its reports go out must not break the walk.
    admctx* next = nullptr;
    for (admctx* a = adm_ctx; a; a = next) {
        next = a->next;
        admsess* s = pkt_sessof(a);
        if (!s) continue;
        bool to = unsol ? pkt_fltchk(a->mask, cls) : (a == adm_cur || (a->flags & ADMALLSOL));
        if (to) send(s, msg, len, unsol);
    }
    pt_logchk();
}

void pkt_admreap() {
    admctx* next = nullptr;
    for (admctx* a = adm_ctx; a; a = next) {
        next = a->next;
        admsess* s = pkt_sessof(a);
        if (s && !a->overrun && a->dropped && unread(s) <= UNSOLMAX / 2) {
            // Caught up: it hears how many it missed, as a report of its own.
            uint32_t n = a->dropped;
            a->dropped = 0;
            osibhdr(GCB.clecbih ? GCB.clecbih->lecbname : 80, 0, 2, 15);
            osibint(33040, RSDROPPED);
            osibint(34067, int32_t(a->id));
            osibint(33044, int32_t(n));
            osibflush(0);
        }
        if (!s || !a->overrun) continue;
        uint32_t id = a->id;
        pkt_admclose(s);
        osibhdr(GCB.clecbih ? GCB.clecbih->lecbname : 80, 0, 2, 15);
        osibint(33040, RSBACKLOG);
        osibint(34067, int32_t(id));
        osibflush(0);
    }
}

void pkt_admstop() {
    for (admctx* a = adm_ctx; a; a = a->next)
        if (admsess* s = pkt_sessof(a)) reply(s, EVADMSTOP);
}

void pkt_admshook() {
    amfunct[0] = pkt_admx;
    bmrout = pkt_mbinary;
    // Behind "Start", not after "Debug": an abbreviation such as "s" or
    // "St" must never select "Stop".
    pt_logcmds.next = &pkt_admcmds;
    pkt_linecmds = &pt_logcmds;
    pt_logtrust = [] { return adm_cur == &pkt_admint; };
    // The debugger's memory commands: the daemon's own session (the init
    // script, command files) and partners whose mailbox belongs, at the
    // time of the line, to root or the daemon's user.
    odbtrust = [] {
        if (adm_cur == &pkt_admint) return true;
        admsess* s = pkt_sessof(adm_cur);
        return s && trusted(s->phdl);
    };
    pkt_bcomhook();
}
