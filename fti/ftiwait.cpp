// The initiator's event loop and its three front ends.
#include "fti/ftiwait.h"

#include "ftc/ftcesr.h"
#include "fti/fticnf.h"
#include "fti/ftiinit.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"

#include <cerrno>
#include <cstring>

int expevent[NEXPEV];
int altevent[NEXPEV];
int event_index = 0;
int event_inval = 0;
int userTimeout = 0;
mbprog callback = nullptr;
int64_t nbytes = 0;
int64_t records = 0;

namespace {

constexpr int DEFTIMEOUT = 300;
constexpr uint16_t EVTOPROV = 0x2000; // bound for the provider
constexpr uint16_t EVASSOC = 0x0100;  // starts an association
constexpr uint16_t EVENDS = 0x0c00;   // abort, refusal or release: the association ends
constexpr uint16_t PABORT = 0x1407;
constexpr int INITIATE = 2;

lecb* lowent() {
    return GCB.clecbch;
}
lecb* highent() {
    return GCB.clecbih;
}

void closelink(scid* c) {
    if (c->link != NOLINK) OsipiClose(c->link);
    c->link = NOLINK;
    c->cnx = nullptr;
}

// The link failed: with the association service the machine learns it
// through a provider abort.
void lost(scid* c) {
    fti_errno = errno;
    if (c->cnx && opiserv == 28) fti_pabort(c);
    closelink(c);
}

// A block from the daemon into the runtime.
void takein(scid* c, intcb* b) {
    uint16_t code = b->intevnt;
    if (c->cnx) {
        GLP = lowent();
        osixfer(b, c->cnx);
    } else {
        relinter(b);
    }
    if (code & EVENDS) closelink(c);
}

int expected(int pos, int code) {
    if (pos >= NEXPEV) return 0;
    return code == expevent[pos] || (altevent[pos] && code == altevent[pos]);
}

// A block that leaves the machine toward the provider.
void toprovider(scid* c, intcb* i, Channel* k) {
    GLP = lowent();
    uint16_t code = i->intevnt;
    if (code & EVASSOC) {
        c->cnx = k;
        int sub = c->subnet >= 0 && c->subnet < NSUBNET ? c->subnet : 0;
        prmput32(i->intparm, sapsubnet[sub]);
        int r = OsipiOpenBind(reinterpret_cast<const char*>(v_dev + 1), sapsubnet[sub], opiserv,
                              INITIATE);
        if (r < 0) {
            if (opiserv == 28) fti_pabort(c);
            c->cnx = nullptr;
            c->link = NOLINK;
            if (fti_errno == 0) fti_errno = ECONNREFUSED;
            return;
        }
        c->link = r;
    }
    if (c->link == NOLINK) return;
    if (pt_mb_sw(c->link, i) != 0) {
        int e = errno;
        OsipiClose(c->link);
        c->link = NOLINK;
        fti_errno = e ? e : EIO;
        if (!(code & EVENDS) && opiserv == 28) fti_pabort(c);
        c->cnx = nullptr;
        return;
    }
    if (code & EVENDS) closelink(c);
}

// A block the machine hands up: its handler, then whether the wait expected it.
bool touser(scid* c, intcb* i, int* last) {
    GLP = highent();
    uint16_t code = i->intevnt;
    *last = code;
    intcb* saved = GIP;
    GIP = i;
    int slot = code & 0x7f;
    if (slot < FSLOTN && fti_funct[slot]) fti_funct[slot](c);
    GIP = saved;
    bool ok = expected(event_index, code);
    if (!ok) {
        event_inval = code;
        if (fti_errno == 0) fti_errno = code;
    }
    if (event_index < NEXPEV) expevent[event_index] = 0;
    ++event_index;
    return ok;
}

} // namespace

// A link that failed or fell silent is lost as the stack daemon loses an
// association it drops (reason 0xFE): a transient failure, so a transfer
// cut by it keeps its docket and can be recovered.
void fti_pabort(scid* c) {
    if (!c->cnx) return;
    lecb* saved = GLP;
    GLP = lowent();
    xcab(c->cnx, 0xfe, 0, nullptr, nullptr, PABORT);
    GLP = saved;
}

int wait_event(scid* c, int* count, int mode) {
    *count = 0;
    event_index = 0;
    event_inval = 0;
    int last = 0;
    GLP = lowent();
    if (c->link != NOLINK) {
        intcb* b = nullptr;
        errno = 0;
        if (pt_mb_sr(c->link, &b, 0, nullptr, nullptr, nullptr) < 0)
            lost(c);
        else if (b)
            takein(c, b);
    }
    for (;;) {
        intcb* i = nullptr;
        int more = osiact(&i, nullptr);
        if (i) {
            bool failed = false;
            if (i->intevnt & EVTOPROV) {
                toprovider(c, i, GCP);
            } else {
                failed = !touser(c, i, &last);
                ++*count;
            }
            relinter(i);
            if (failed) return -1;
            continue;
        }
        if (more) continue;
        int want = event_index < NEXPEV ? expevent[event_index] : 0;
        if (want == EVDRAIN) return EVDRAIN;
        if (want == 0) return last;
        if (mode == 2) return 0;
        // Nothing to wait on: the link was never opened or is gone.
        if (c->link == NOLINK) {
            if (fti_errno == 0) fti_errno = ENOTCONN;
            return -1;
        }
        GLP = lowent();
        intcb* b = nullptr;
        errno = 0;
        int r = userTimeout >= 1 ? pt_mb_sr(c->link, &b, userTimeout, callback, &nbytes, &records)
                                 : pt_mb_sr(c->link, &b, DEFTIMEOUT, nullptr, nullptr, nullptr);
        if (r == -1) {
            if (errno == 0) errno = ETIMEDOUT;
            lost(c);
            continue;
        }
        if (b) takein(c, b);
    }
}

int fti_wait(scid* c, int code) {
    expevent[0] = code;
    expevent[1] = 0;
    altevent[0] = 0;
    int n = 0;
    int r = wait_event(c, &n, 1);
    return r == code ? code : -1;
}

int fti_orwait(scid* c, int code, int alt, int mode) {
    expevent[0] = code;
    expevent[1] = 0;
    altevent[0] = alt;
    int n = 0;
    int r = wait_event(c, &n, mode);
    return r == -1 || event_inval ? -1 : r;
}

int fti_mwait(scid* c, const int* codes, int n) {
    if (n < 1 || n > NEXPEV) return -1;
    for (int k = 0; k < NEXPEV; ++k) {
        expevent[k] = k < n ? codes[k] : 0;
        altevent[k] = 0;
    }
    int count = 0;
    int r = wait_event(c, &count, 1);
    return r != -1 && count == n && event_inval == 0 ? n : -1;
}
