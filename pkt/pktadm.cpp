#include "pkt/pktadm.h"
#include "pkt/pktbcom.h"

#include "gen/osicmd.h"
#include "gen/osirep.h"
#include "plat/platclock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/random.h>

admctx* adm_ctx;
admctx* adm_cur;
admctx pkt_admint;
int pkt_verbose;
const char* pkt_prefix = "kaltra";
bool pkt_fromscript;
cafcmd* pkt_linecmds;

namespace {

void snap(int reason) {
    osibhdr(GCB.clecbih ? GCB.clecbih->lecbname : 80, 0, 2, 15);
    osibint(33040, reason);
    osibflush(0);
}

// The error text of a failed command answers the one who asked: the report
// is solicited, so it goes to the current session, not to every partner.
void failreport(const char* text, int len) {
    lecb* save = GLP;
    if (GCB.clecbih) GLP = GCB.clecbih;
    int mask = bmrmsk;
    bmrmsk = BMRMSKCMD;
    osibhdr(GLP ? GLP->lecbname : 80, 0, 0, 14);
    pkt_mestxt(text, len);
    osibflush(0);
    bmrmsk = mask;
    GLP = save;
}

// A partner's answer ends with the end marker, so that it knows that
// nothing more of it comes.
void endanswer(const admctx* s) {
    if (s == &pkt_admint) return;
    osibeols();
    osibflush(0);
}

} // namespace

// Sessions are found by walking the list, so no bit of an identifier is
// needed for look-up: all 32 are random, and a local process cannot guess a
// session it did not open.
uint32_t ptadmid() {
    for (;;) {
        uint32_t id = 0;
        while (getrandom(&id, sizeof id, 0) < 0 && errno == EINTR) {
        }
        bool taken = id == 0;
        for (const admctx* a = adm_ctx; a && !taken; a = a->next)
            taken = a->id == id;
        if (!taken) return id;
    }
}

uint64_t pkt_admmisses;

namespace {

// Wrong session identifiers are let through at ADMRATE a second, with a
// burst of ADMBURST, per session: guessing one of 2^32 at that pace takes
// years, and a flood aimed at one session leaves the others alone.
constexpr double ADMBURST = 16;
constexpr double ADMRATE = 10;

// Reason of the report that the session identifiers are being guessed.
constexpr int RSGUESS = 21;

// The pace of the reports of misses, over every session.
struct {
    double tokens;
    uint64_t last;
} missed;

void refill(admctx* a, uint64_t now) {
    if (a->last) a->tokens += double(now - a->last) * 1e-9 * ADMRATE;
    if (!a->last || a->tokens > ADMBURST) a->tokens = ADMBURST;
    a->last = now;
    if (a->tokens >= 1) a->told = false;
}

} // namespace

bool pkt_admgate(uint32_t word) {
    uint64_t now = plat::mono_ns();
    bool open = true;
    for (admctx* a = adm_ctx; a; a = a->next) {
        if (a->pam == 255 || a->pword != word) continue;
        refill(a, now);
        open = open && a->tokens >= 1;
    }
    if (!open) ++pkt_admmisses;
    return open;
}

bool pkt_admmiss(uint32_t word) {
    ++pkt_admmisses;
    uint64_t now = plat::mono_ns();
    for (admctx* a = adm_ctx; a; a = a->next) {
        if (a->pam == 255 || a->pword != word) continue;
        refill(a, now);
        a->tokens -= 1;
        if (a->tokens >= 1 || a->told) continue;
        // Told once per spell: while it lasts, messages that name a
        // session of this word are dropped unread.
        a->told = true;
        osibhdr(GCB.clecbih ? GCB.clecbih->lecbname : 80, 0, 2, 15);
        osibint(33040, RSGUESS);
        osibint(33024, int32_t(pkt_admmisses));
        osibflush(0);
    }
    // Each miss is reported only at the gate's pace, or a flood of them
    // would fill every operator's mailbox with reports.
    if (missed.last) missed.tokens += double(now - missed.last) * 1e-9 * ADMRATE;
    if (!missed.last || missed.tokens > ADMBURST) missed.tokens = ADMBURST;
    missed.last = now;
    if (missed.tokens < 1) return false;
    missed.tokens -= 1;
    return true;
}

void pkt_admgatereset() {
    missed.last = 0;
    for (admctx* a = adm_ctx; a; a = a->next) {
        a->tokens = ADMBURST;
        a->last = 0;
        a->told = false;
    }
}

void pkt_admstart() {
    pkt_admint = admctx{};
    pkt_admint.id = ptadmid();
    pkt_admint.pam = 255;
    adm_ctx = &pkt_admint;
    pkt_admintid = pkt_admint.id;
}

void pkt_mestxt(const char* text, int len) {
    int i = 0;
    while (i < len) {
        int start = i;
        int n = 0;
        bool nl = false;
        // Leading blanks stay with the run they start.
        while (i < len && n < 255) {
            char ch = text[i];
            if (ch == '\n') {
                nl = true;
                ++i;
                break;
            }
            ++i;
            ++n;
            if (ch == ' ' && n > 1 && text[i - 2] != ' ') break;
        }
        if (n) osibastr(ITEXT, text + start, n);
        if (nl && i < len) osibxhdr();
    }
}

void opr_msg(admctx* s, const char* line, int len) {
    if (pkt_verbose) {
        fwrite(line, 1, size_t(len), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
    char err[CAFBUFL];
    adm_cur = s;
    if (len > 0 && line[len - 1] == '\\') {
        if (s->linel + len - 1 > ADMLINEMAX) {
            int n = snprintf(err, sizeof err, "%s: Command line too long (max=%d)\n", pkt_prefix,
                             ADMLINEMAX);
            s->linel = 0;
            failreport(err, n);
            endanswer(s);
            return;
        }
        std::memcpy(s->line + s->linel, line, size_t(len - 1));
        s->linel = uint16_t(s->linel + len - 1);
        return;
    }
    // One more octet than the held text may fill: osicommand rewrites the
    // line in place and is given a terminated copy.
    static char cmd[ADMLINEMAX + 1];
    int cl;
    if (s->linel) {
        if (s->linel + len > ADMLINEMAX) {
            int n = snprintf(err, sizeof err, "%s: command line too long (max=%d)\n", pkt_prefix,
                             ADMLINEMAX);
            s->linel = 0;
            failreport(err, n);
            endanswer(s);
            return;
        }
        std::memcpy(cmd, s->line, s->linel);
        std::memcpy(cmd + s->linel, line, size_t(len));
        cl = s->linel + len;
    } else {
        if (len > ADMLINEMAX) len = ADMLINEMAX;
        std::memcpy(cmd, line, size_t(len));
        cl = len;
    }
    cmd[cl] = '\0';
    s->linel = 0;
    char token[CAFBUFL];
    err[0] = '\0';
    if (osicommand(cmd, cl, err, token, pkt_linecmds, 0) != 1)
        failreport(err, int(strnlen(err, sizeof err)));
    endanswer(s);
}

void pkt_adm(void* rec) {
    if (!rec) {
        pkt_admtick(0);
        return;
    }
    auto* r = static_cast<rcvmsg*>(rec);
    if (!r->icb) return;
    switch (r->icb->intevnt) {
    case EVADMTEXT:
    case EVADMBCOM: {
        if (!pkt_fromscript && !pkt_admgate(r->id2)) return;
        admctx* s = adm_ctx;
        while (s && s->id != r->id1)
            s = s->next;
        // The daemon's own session is trusted, so nothing from a mailbox
        // may run in it.
        if (s == &pkt_admint && !pkt_fromscript) s = nullptr;
        if (!s) {
            if (pkt_admmiss(r->id2)) snap(3);
            return;
        }
        if (s->pword != r->id2) {
            snap(3);
            return;
        }
        // Only the static block's parameter area runs on past intparm.
        int room = r->icb == &pkustatic.icb ? PKSTPARM : INTPARMLG;
        int n = r->parmlg < room ? r->parmlg : room;
        if (r->icb->intevnt == EVADMBCOM)
            pkt_bcom(s, r->icb->intparm, n);
        else
            opr_msg(s, reinterpret_cast<const char*>(r->icb->intparm), n);
        return;
    }
    case EVADMTICK:
        pkt_admtick(0);
        return;
    case EVADMCATCH:
        pkt_admtick(1);
        return;
    default:
        snap(1);
        return;
    }
}
