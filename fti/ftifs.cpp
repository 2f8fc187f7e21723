// The initiator's file-service functions: connecting and disconnecting,
// transfer numbers, the progress callback and the inactivity time-out,
// whole files put and got, the escape request and the results of a
// transfer.
#include "fti/ftifs.h"
#include "fti/ftiutil.h"

#include "ftc/ftcdock.h"
#include "ftc/ftcshf.h"
#include "fti/fticnf.h"
#include "fti/ftiinit.h"
#include "fti/ftilf.h"
#include "fti/ftiloop.h"
#include "fti/ftirdb.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "gen/osiker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

fticallback usercallback = nullptr;
long interval = 0;

namespace {

// The link's inactivity time-out shows the user's callback the counts as
// they stood when the wait began, with state 1.
void linkprogress(void* a, void* b, int secs, int state) {
    if (usercallback)
        usercallback(long(*static_cast<int64_t*>(a)), long(*static_cast<int64_t*>(b)), secs, state);
}

} // namespace

int64_t fti_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

void fti_results(ftiprmt* t, int64_t octets, int64_t start, int64_t end) {
    int64_t ticks = end - start;
    if (ticks < 1) ticks = 1;
    t->octets = octets;
    t->secs = double(ticks) / 100.0;
    t->rate = double(octets) / (double(ticks) * 10.0);
}

int fti_escape(int flag) {
    InsertEscape = flag != 0;
    return 0;
}

int testCallback(long octets, long units, long secs, long state) {
    // Counts of 64 bits: a transfer goes past 2 GiB.
    printf("In Callback with bytes = %ld, records= %ld, actual elapsed time = %ld, state=%ld \n",
           octets, units, secs, state);
    return 0;
}

namespace {

constexpr uint8_t defctn[6] = {0, 0, DT_FTAM1, 0, 0, DT_FTAM3};
constexpr uint8_t ftam2_ct[3] = {0, 0, DT_FTAM2};
constexpr uint8_t intap1_ct[3] = {0, 0, DT_INTAP1};
constexpr uint8_t intap11_ct[3] = {0, 0, DT_INTAP11};
constexpr uint8_t nbs9_ct[3] = {0, 0, DT_NBS9};
constexpr uint8_t nbs99_ct[3] = {0, 0, DT_NBS9N};
constexpr const char* defshadowfile[12] = {"", "ftam1", "ftam2", "ftam3", "",       "",
                                           "", "",      "",      "nbs9",  "intap1", ""};
constexpr int defdoctyp = DT_FTAM3;

RemoteSystemRecord hostdata;
shfrec sshadow;
ftidocp dtpdoc;

// The frame every call shares: the record cleared, the arguments it needs
// present, the signals held around the work, the connection flag set.
template <class F> int frame(const void* id, bool args, esr* e, F work) {
    if (!e) return -1;
    setstatus(e, 0, 0);
    if (!id || !args) {
        setstatus(e, 3, 0);
        return -1;
    }
    fti_errno = 0;
    sig_init();
    work();
    setcnxs(e, ftistat);
    sig_restore();
    return e->type == ESNONE ? 0 : -1;
}

// The shadow record of name taken as the transfer's type and parameters;
// false with the status set when it exists but cannot be read.
bool fromshadow(const char* name, int* doctype, int status, esr* e) {
    if (!name || !*name || shftst(name) != 0) return true;
    int r = shfget(name, &sshadow);
    if (r != 0) {
        setstatus(e, status, r);
        return false;
    }
    *doctype = sshadow.doctype;
    fti_docget(sshadow.dtparm, &dtpdoc);
    CID->docparm = &dtpdoc;
    return true;
}

bool defshadow(int type, char* out, size_t room) {
    if (type < 0 || type >= 12 || !*defshadowfile[type]) return false;
    int n = snprintf(out, room, "%s/%s", SHFDIR, defshadowfile[type]);
    return n > 0 && size_t(n) < room;
}

// The remote name behind the remote current directory; false when it does
// not fit its field.
bool withcurdir(char* remote) {
    char full[sizeof ftiprmt::remote];
    int n = snprintf(full, sizeof full, "%s%s", curdir, remote);
    if (n < 0 || size_t(n) >= sizeof full) return false;
    std::memcpy(remote, full, size_t(n) + 1);
    return true;
}

// The docket of a new transfer filled for the given side and access.
void docketfill(scid* c, ftiprmt* t, int side) {
    c->asc.cksend = 0;
    c->asc.ckack = 0;
    c->rckpt = 0;
    c->name->role = 'i';
    // The initiator's own number names its docket ("i.<n>.dock"): it is the
    // transfer number, which get_id gave and will not give again while
    // that docket is kept.
    c->name->inum = c->name->onum = uint32_t(t->trfno);
    xfr.actid = t->trfno;
    std::memset(c->name->path, 0, sizeof c->name->path);
    snprintf(c->name->path, sizeof c->name->path, "%s", t->local);
    c->rcmode = t->restart == 1 ? 2 : 0;
    c->docket->recmode = c->rcmode;
    c->docket->access = uint8_t(t->access & 0xf0);
    c->docket->openmode = uint8_t(t->access & 0xf8);
    c->docket->dir = uint8_t(side);
    c->docket->state = 1;
    c->docket->doctype = t->doctype;
    if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
}

// The remote file closed with a record of its own; its failure reaches the
// caller's record only when that is still clean.
void closeremote(scid* c, esr* e) {
    if (!c->asc.chan) return;
    esr own{};
    if (!fti_rclose(c, &own) && e->type == ESNONE) *e = own;
}

void closelocal(esr* e) {
    if (fti_lclose() <= 0 && e->type == ESNONE) setstatus(e, 15, fti_errno ? fti_errno : EBADF);
}

void closedocket(scid* c, esr* e) {
    fti_cutkeep(c->rcmode, e);
    dock_close();
    if (!(e->type != ESNONE && e->recoverable)) dock_del(c->dockname);
}

// The start of a put or get: the document type (INTAP-1 under its newer
// identifier when asked), a fresh transfer; whether recovery is on.
bool begin(scid* c, ftiprmt* t, int type) {
    if (c->noid && type == DT_INTAP1) type = DT_INTAP11;
    t->doctype = type;
    c->doctype = uint8_t(type);
    xfr.recovering = 0;
    c->rcmode = 0;
    return c->funits[1] & 0x40;
}

// The end of a put or get: the results of a transfer that went through; the
// remote file, the local file and the docket closed in that order. The
// docket is marked complete only once the responder has closed its regime:
// until then a cut leaves it in the state of all data moved, from which a
// recovery ends the responder's docket too.
void finish(scid* c, ftiprmt* t, esr* e, int64_t n, int64_t start, bool mark, bool rec_on) {
    if (n >= 0) fti_results(t, n, start, fti_ticks());
    closeremote(c, e);
    if (n >= 0 && mark && e->type == ESNONE) {
        c->docket->state = 4;
        if (dock_write(dockfd, c->docket) != 0) {
            setstatus(e, 71, LE_BADDOCK);
            fti_error(c, e, 1, LE_BADDOCK, 2);
        }
    }
    closelocal(e);
    if (rec_on) closedocket(c, e);
}

// The last component of the name a responder says it selected, when it is
// one that names a file here: never a path, ".", ".." or control octets.
bool safelocal(const char* sel, char* out, size_t room) {
    const char* base = std::strrchr(sel, '/');
    base = base ? base + 1 : sel;
    if (!*base || !std::strcmp(base, ".") || !std::strcmp(base, "..")) return false;
    for (const char* p = base; *p; p++)
        if (uint8_t(*p) < 0x20 || *p == 0x7f) return false;
    int n = snprintf(out, room, "%s", base);
    return n > 0 && size_t(n) < room;
}

} // namespace

const uint8_t defperact[2] = {0xbf, 0x00};
const uint8_t defperact1[2] = {0xcf, 0x00};
const ftidocp defparmdoc[11] = {
    {0, 25, {}, 0, 0}, {0, 25, {}, 0, 0}, {0, 4, {}, 0, 2}, {}, {}, {}, {}, {}, {}, {}, {},
};

int fti_connect(void* id, genparms* g, int* recovery, int, esr* e) {
    usercallback = nullptr;
    callback = nullptr;
    return frame(id, g && recovery, e, [&] {
        scid* c = CID;
        *recovery = 0;
        ftiprmc* p = &g->c;
        if (ftistat != FTIDOWN) return setstatus(e, 6, 0);
        hostdata = RemoteSystemRecord{};
        snprintf(hostdata.sysname, sizeof hostdata.sysname, "%.8s", p->host);
        if (fti_rdbget(&hostdata, 0, e) != 0) return;
        if (hostdata.state == 0) return setstatus(e, 55, 0);
        c->doctype = 0;
        c->docparm = nullptr;
        c->rcvdata = nullptr;
        rcv.fill = 0;
        uint8_t funits[2] = {0x3f, 0x40};
        c->fqos = rec ? 3 : 0;
        uint8_t ct[40] = {};
        size_t n = 0;
        auto add = [&](const uint8_t* v, size_t l) {
            std::memcpy(ct + 1 + n, v, l);
            n += l;
        };
        add(defctn, sizeof defctn);
        if (dt_val & 1) add(ftam2_ct, 3);
        if (dt_val & 4) add(c->noid ? intap11_ct : intap1_ct, 3);
        if (dt_val & 2) add(c->noid ? nbs99_ct : nbs9_ct, 3);
        ct[0] = uint8_t(n);
        c->subnet = hostdata.subnet;
        // The called presentation address: four counted strings.
        uint8_t pad[68];
        size_t at = 0;
        const std::pair<int32_t, const uint8_t*> parts[4] = {{hostdata.psellen, hostdata.psel},
                                                             {hostdata.ssellen, hostdata.ssel},
                                                             {hostdata.tsellen, hostdata.tsel},
                                                             {hostdata.naddlen, hostdata.nadd}};
        for (auto [len, v] : parts) {
            if (len < 0 || at + 1 + size_t(len) > sizeof pad) return setstatus(e, 14, EINVAL);
            pad[at++] = uint8_t(len);
            std::memcpy(pad + at, v, size_t(len));
            at += size_t(len);
        }
        char calling[256] = {};
        if (ftmsap >= 0 && ftmsap <= sapnb && saptable[ftmsap] && saptable[ftmsap]->sapsuf) {
            const uint8_t* s = saptable[ftmsap]->sapsuf;
            std::memcpy(calling, s + 1, s[0]);
        }
        char called[36] = {};
        std::memcpy(called, hostdata.aet, size_t(std::clamp(hostdata.aetlen, 0, 35)));
        ftipass fpass{};
        fpass.type = p->pass.kind;
        fpass.len = std::min<uint8_t>(p->pass.len, sizeof p->pass.value);
        std::memcpy(fpass.octets, p->pass.value, fpass.len);
        p->ident[sizeof p->ident - 1] = 0;
        p->account[sizeof p->account - 1] = 0;
        xfinirq(c, ftmsap, called, calling, pad, 0x78, funits, 0xc0, ct, p->ident, p->account,
                &fpass, rec ? 100 : 1, 0, c->fqos);
        if (fti_orwait(c, CF_INI, CF_INIREF, 1) != CF_INI || ftistat != FTIUP)
            return setstatus(e, 14, fti_errno);
        IGrpflag = c->funits[0] & 0x01;
        if (c->funits[1] & 0x40) {
            dock_init(c->name, c->docket);
            snprintf(c->name->name1, sizeof c->name->name1, "%s", p->ident);
            std::memcpy(c->name->name2, pad, std::min(sizeof c->name->name2, size_t(42)));
            snprintf(c->docket->host, sizeof c->docket->host, "%.8s", hostdata.sysname);
            snprintf(c->docket->account, sizeof c->docket->account, "%.127s", p->account);
            *recovery = 1;
        }
    });
}

int fti_disconnect(void* id, esr* e) {
    return frame(id, true, e, [&] {
        if (ftistat != FTIUP) return setstatus(e, 5, 0);
        ftistat = FTIDOWN;
        xftrmrq(CID);
        if (fti_wait(CID, CF_TRM) != CF_TRM) setstatus(e, 23, fti_errno);
    });
}

int fti_getid(void* id, int* trfno, esr* e) {
    return frame(id, trfno != nullptr, e, [&] {
        if (ftistat != FTIUP) return setstatus(e, 5, 0);
        int n = get_id();
        if (n < 0) return setstatus(e, 68, 0);
        *trfno = n;
    });
}

// The checks of the two setters, which hold no signals.
bool setterok(const void* id, long secs, esr* e) {
    if (!e) return false;
    setstatus(e, 0, 0);
    if (!id || secs < 0) {
        setstatus(e, 3, 0);
        return false;
    }
    if (ftistat != FTIUP) {
        setstatus(e, 5, 0);
        setcnxs(e, ftistat);
        return false;
    }
    return true;
}

int fti_registerCallback(void* id, fticallback f, long secs, esr* e) {
    if (!setterok(id, secs, e)) return -1;
    usercallback = f;
    callback = f ? linkprogress : nullptr;
    interval = secs;
    return 0;
}

int fti_setInactivityTimeout(void* id, long secs, esr* e) {
    if (!setterok(id, secs, e)) return -1;
    userTimeout = int(secs);
    return 0;
}

int fti_put(void* id, genparms* g, int, esr* e) {
    return frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmt* t = &g->t;
        t->local[sizeof t->local - 1] = t->remote[sizeof t->remote - 1] = 0;
        if (ftistat != FTIUP) return setstatus(e, 5, 0);
        if (!(c->funits[0] & 0x10)) return setstatus(e, 19, 0);
        if (!t->local[0]) return setstatus(e, 7, 0);
        if ((t->override == 2 || t->override == 3) && !(c->funits[0] & 0x04))
            return setstatus(e, 19, 0);
        if (!t->remote[0]) std::memcpy(t->remote, t->local, sizeof t->remote);
        if (!withcurdir(t->remote)) return setstatus(e, 29, 0);
        c->docparm = nullptr;
        int type = t->doctype;
        bool shadowed = shftst(shfname(t->local)) == 0;
        if (shadowed) {
            if (!fromshadow(shfname(t->local), &type, 25, e)) return;
        } else {
            if (type == 0) type = defdoctyp;
            char def[1024];
            if (defshadow(type, def, sizeof def) && shftst(def) == 0) {
                if (!fromshadow(def, &type, 26, e)) return;
            } else if (type >= 1 && type <= 11) {
                dtpdoc = defparmdoc[type - 1];
                c->docparm = &dtpdoc;
            }
        }
        if (f_ckdoctyp(type, OP_SEND) != 0) return setstatus(e, 40, 0);
        int64_t start = fti_ticks();
        t->access = t->access == 16 ? 16 : 32;
        if (type == DT_FTAM2) t->access = 64;
        bool rec_on = begin(c, t, type);
        if (rec_on) {
            docketfill(c, t, 2);
            if (new_docket(c->name, c->docket, c->dockname) != 0) return setstatus(e, 70, 0);
        }
        if (fti_lopen(t->local, type, t->access, int(c->docparm ? c->docparm->signif : 0)) != 1) {
            setstatus(e, 12, fti_errno);
            if (rec_on) dock_del(c->dockname);
            return;
        }
        if (!fti_ropen(c, t, e)) {
            fti_lclose();
            if (rec_on) closedocket(c, e);
            return;
        }
        int64_t n = fti_send(c, t, e);
        finish(c, t, e, n, start, c->rcmode == 1 || c->rcmode == 2, rec_on);
    });
}

int fti_get(void* id, genparms* g, int, esr* e) {
    return frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmt* t = &g->t;
        t->local[sizeof t->local - 1] = t->remote[sizeof t->remote - 1] = 0;
        t->override = -1;
        t->access = t->access == 16 ? 129 : 128;
        if (ftistat != FTIUP) return setstatus(e, 5, 0);
        if (!(c->funits[0] & 0x20)) return setstatus(e, 19, 0);
        if (!t->remote[0]) return setstatus(e, 8, 0);
        bool wild = std::getenv("FTAM_RESPONDER_MODIFIED_WILDCARD_fti_get") &&
                    std::strpbrk(t->remote, "*?");
        if (!wild && !t->local[0]) std::memcpy(t->local, t->remote, sizeof t->local);
        c->outstd = 0;
        c->docparm = nullptr;
        int type = t->doctype;
        char def[1024];
        const char* src = type ? (defshadow(type, def, sizeof def) ? def : nullptr) : t->local;
        if (!fromshadow(src, &type, 25, e)) return;
        if (type != 0 && f_ckdoctyp(type, OP_RECV) != 0) return setstatus(e, 40, 0);
        if (!withcurdir(t->remote)) return setstatus(e, 29, 0);
        int64_t start = fti_ticks();
        bool rec_on = begin(c, t, type);
        // The docket is there before the open goes, as a put's: the
        // responder makes its own at the open, and a cut from then on must
        // find one here to recover from.
        if (rec_on) {
            docketfill(c, t, 1);
            if (new_docket(c->name, c->docket, c->dockname) != 0) return setstatus(e, 70, 0);
        }
        if (!fti_ropen(c, t, e)) {
            if (rec_on) closedocket(c, e);
            return;
        }
        auto dropdocket = [&] {
            closeremote(c, e);
            if (rec_on) closedocket(c, e);
        };
        if (wild && !t->local[0]) {
            if (!safelocal(t->remote, t->local, sizeof t->local)) {
                setstatus(e, 29, 0);
                return dropdocket();
            }
            if (rec_on) {
                snprintf(c->name->path, sizeof c->name->path, "%s", t->local);
                std::memcpy(c->docket->path, c->name->path, sizeof c->docket->path);
            }
        }
        // The type and parameters the responder confirmed.
        if (rec_on) {
            c->docket->doctype = t->doctype;
            if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
            if (dock_write(dockfd, c->docket) != 0) {
                setstatus(e, 71, LE_BADDOCK);
                return dropdocket();
            }
        }
        bool existed = fti_lexist(t->local) == 0;
        if (fti_lopen(t->local, t->doctype, t->access, int(c->docparm ? c->docparm->signif : 0)) !=
            1) {
            setstatus(e, 12, fti_errno);
            return dropdocket();
        }
        if (t->doctype == DT_FTAM2) {
            t->faduid = 0x20;
            t->fadunum = 0;
            t->actx = 2;
        } else {
            t->faduid = 0;
            t->fadunum = 1;
            t->actx = 5;
        }
        int64_t n = fti_recv(c, t, e);
        finish(c, t, e, n, start, rec_on, rec_on);
        if (e->type == ESNONE && n >= 0 && shftst(shfname(t->local)) != 0) {
            shfrec s{};
            s.doctype = t->doctype;
            std::memcpy(s.perm, t->doctype == DT_FTAM2 ? defperact1 : defperact, 2);
            if (c->docparm) fti_docput(c->docparm, s.dtparm);
            int r = shfput(shfname(t->local), &s);
            if (r != 0) setstatus(e, 33, r);
        }
        if (!existed && e->type != ESNONE && rec_on && !e->recoverable) fti_ldelete(t->local);
    });
}
