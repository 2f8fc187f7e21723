// The association side of the initiator's transfers: the remote file opened
// (selected or created) and closed, the data phase in both directions with
// the progress callback, the interruption signals and the checkpoints of the
// transfer's docket, and the common ending of a failed step.
#include "fti/ftiloop.h"
#include "fti/ftiutil.h"

#include "ftc/ftccom.h"
#include "ftc/ftcdock.h"
#include "ftc/ftcesr.h"
#include "ftc/ftcmbx.h"
#include "fti/fticnf.h"
#include "fti/ftidiag.h"
#include "fti/ftifs.h"
#include "fti/ftilf.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// Runs a transfer from the opening of the remote file to the end of its data: fti_ropen comes
// first, then fti_send or fti_recv, then fti_rclose. The data loops look between units at the
// signals, the callback's answer and the docket. State passes through the scid, fti_errno and xfr,
// where progress leaves an answer for the loop to act on later. For a failed step fti_error
// cancels the transfer or gives up the association, and sendfail and recvfail then settle the
// caller's esr.
ftixfr xfr;

namespace {

constexpr uint8_t defconc[16] = {};

// Confirmations of a grouped open in the order of its requests, with select in opncfs1 and create
// in opncfs2. A request added to the group needs its code here, and the count 4 in fti_ropen must
// follow.
constexpr int opncfs1[4] = {CF_BGR, CF_SEL, CF_OPN, CF_EGR};
constexpr int opncfs2[4] = {CF_BGR, CF_CRE, CF_OPN, CF_EGR};
constexpr int clocfs[4] = {CF_BGR, CF_CLO, CF_DES, CF_EGR};

// A transfer buffer that was not sent goes back to its pool.
void putprp(uint8_t* rec) {
    // The send loop passes null after an empty last buffer. The free list is threaded through the
    // buffers: the first octets take the old head, so the contents are lost.
    if (!rec) return;
    std::memcpy(rec, &ftcdtap.free, sizeof ftcdtap.free);
    ftcdtap.free = rec;
}

// A signal noted while the call holds them, let through now. 0 none. The
// loops ask for every data unit, so the mask is only opened when one of the
// two is waiting: one system call instead of four.
int pendsig() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0 || sigismember(&waiting, SIGINT) ||
        sigismember(&waiting, SIGUSR1)) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, SIGINT);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        sigprocmask(SIG_BLOCK, &one, nullptr);
        sigemptyset(&one);
        sigaddset(&one, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        sigprocmask(SIG_BLOCK, &one, nullptr);
    }
    // Read even when the mask stayed shut, so a signal noted earlier is still found. Clearing sig
    // reports a signal once; a value other than the two is left in place.
    int s = sig;
    if (s != SIGINT && s != SIGUSR1) return 0;
    sig = 0;
    return s;
}

// The progress callback, when its interval has passed.
void progress(time_t* last) {
    // The time in last moves only when the callback runs, so secs counts from the previous report
    // or the loop's start. With an interval of 10, a look after 9 seconds does nothing and one
    // after 12 passes 12. The answer is just noted, as the loop must first release its buffer or
    // chain.
    if (!usercallback || interval <= 0) return;
    time_t now = time(nullptr);
    if (now - *last < interval) return;
    long secs = long(now - *last);
    *last = now;
    int a = usercallback(long(nbytes), long(records), secs, 0);
    if (a == CB_STOP || a == CB_CANCEL) xfr.cbans = a;
}

bool recovering_on(const scid* c) {
    return c->funits[1] & 0x40;
}

// A checkpoint step of the docket that failed: its local code.
int ckcode(int r) {
    // Anything but -2 and -1 becomes LE_RECOVERY, so callers must sort out the good results first,
    // as sendack does with 0 and 3.
    return r == -2 ? LE_BADCKPT : r == -1 ? LE_BADDOCK : LE_RECOVERY;
}

// Access passwords: eight entries of a kind and a length octet and the
// value, the given password first.
bcb* accesspass(const ftipwd& p, bool empty) {
    // A 3-octet password gives 2 + 3 + 14 = 19 octets, its own entry and seven empty ones. With
    // empty set the result is 16 zero octets, used beside a create password.
    std::vector<uint8_t> v;
    if (!empty) {
        v.push_back(p.kind);
        v.push_back(p.len);
        v.insert(v.end(), p.value, p.value + p.len);
    } else {
        v.push_back(0);
        v.push_back(0);
    }
    v.resize(v.size() + 14, 0);
    return ftbufof(v);
}

bcb* createpass(const ftipwd& p) {
    std::vector<uint8_t> v(4, 0);
    v.push_back(p.kind);
    v.push_back(p.len);
    v.insert(v.end(), p.value, p.value + p.len);
    return ftbufof(v);
}

// The end of the chain counts as a node too. Looking one element ahead, fti_recv thus tells
// fti_rcvel that the current element is the last before a new node or the unit's end.
bool isnode(const bcb* b) {
    return !b || ftelkind(b) == UK_NODE;
}

// F-CANCEL from the peer: answered, and the cancel's ready awaited.
void peercancel(scid* c) {
    if (xfcanrs(&c->asc, 0) != 1) {
        fti_error(c, nullptr, 0, fti_errno, 2);
        return;
    }
    fti_wait(c, EV_READY);
}

// The event that the send loop waited for besides readiness, taken up;
// true when the loop is to end.
bool notready(scid* c, esr* e, int r, uint8_t* buf) {
    // The buffer is given back here, so the caller must return without touching it. After IN_UAB
    // or IN_PAB nothing is sent, because the association has already been aborted.
    putprp(buf);
    if (r == IN_CAN)
        peercancel(c);
    else if (r != IN_UAB && r != IN_PAB)
        fti_error(c, e, 1, fti_errno, 2);
    return true;
}

int sendfail(esr* e, int64_t) {
    // A status set nearer to the cause is kept. Otherwise 2 tells that the callback ended the
    // transfer, and 17 carries fti_errno. A transfer of no octets returns 0, so -1 stays distinct.
    if (e->type == ESNONE) setstatus(e, xfr.cbans ? 2 : 17, xfr.cbans ? 0 : fti_errno);
    settype(e, CID->lastres);
    return -1;
}

int recvfail(esr* e) {
    // Data that came with the wait that failed is not left held.
    fti_dropchain(CID->rcvdata);
    if (e->type == ESNONE) setstatus(e, xfr.cbans ? 2 : 18, xfr.cbans ? 0 : fti_errno);
    settype(e, CID->lastres);
    return -1;
}

// A pending acknowledged checkpoint of the sender marked in the docket.
int sendack(scid* c) {
    if (c->rcmode != 2 || c->asc.ckack == 0) return 0;
    int r = dock_s_apt_snd(dockfd, c->docket, c->asc.ckack);
    return r == 0 || r == 3 ? 0 : ckcode(r);
}

// The name the responder says it selected becomes the remote name; the
// identity that shares its field in the docket parameters is put back.
void selected(scid* c, ftiprmt* t, const char* ident) {
    // The precision bounds the read, since name1 may fill its field without a NUL. The name must
    // be copied out before ident is put back, which overwrites it.
    snprintf(t->remote, sizeof t->remote, "%.*s", int(sizeof c->name->name1), c->name->name1);
    std::memcpy(c->name->name1, ident, sizeof c->name->name1);
}

} // namespace

// Kind 2 cancels the transfer and returns with the association still up once the cancel is
// confirmed. Without that confirmation it turns into kind 1 with action 2. Kind 1 aborts if there
// is a channel, then closes the link as kind 0 does and sets FTIDOWN. The returned action is the
// one carried out: a cancel with action 1 that has to fall back to an abort returns 2.
int fti_error(scid* c, esr* e, int kind, int err, int action) {
    esr own{};
    if (!e) e = &own;
    if (kind == 2) {
        fti_diag(c, err, 0, action);
        xfcanrq(&c->asc, uint8_t(action), &c->grp->ent[0].diag);
        c->lastres = uint8_t(action);
        settype(e, action);
        // The confirmation and the ready may come in either order; when the ready is first, the
        // confirmation is still owed.
        int r = fti_orwait(c, CF_CAN, EV_READY, 1);
        if (r == EV_READY) r = fti_wait(c, CF_CAN);
        if (r == CF_CAN) return action;
        kind = 1;
        action = 2;
    }
    if (kind == 1 && c->asc.chan) {
        fti_diag(c, err, 0, action);
        xfuabrq(&c->asc, uint8_t(action), &c->grp->ent[0].diag);
        fti_wait(c, EVDRAIN);
        c->lastres = uint8_t(action);
        settype(e, action);
    }
    if (c->link != NOLINK) OsipiClose(c->link);
    c->link = NOLINK;
    c->cnx = nullptr;
    c->asc.chan = nullptr;
    ftistat = FTIDOWN;
    return action;
}

// Returns 1 with the file open, or 0 with status 13. Ungrouped, the select or create is confirmed
// before the open is sent. Grouped, the requests go out together and the four confirmations are
// awaited after the group's end, so no wait may stand in between.
int fti_ropen(scid* c, ftiprmt* t, esr* e) {
    fti_errno = 0;
    bool grp = IGrpflag;
    if (grp) xfbgrrq(c, 2);
    bool pw = t->pass.len != 0;
    uint8_t reqac = uint8_t(t->access & 0xf0);
    bool create = (c->funits[0] & 0x04) && t->override != -1;
    uint8_t wire[24] = {};
    if (c->docparm) fti_docput(c->docparm, wire);
    bool ok = true;
    const char* wild = std::getenv("FTAM_RESPONDER_MODIFIED_WILDCARD_fti_get");
    char ident[sizeof c->name->name1];
    std::memcpy(ident, c->name->name1, sizeof ident);
    if (create) {
        const uint8_t* catt = fti_xcatt(t->doctype, t->doctype == DT_FTAM2 ? defperact1 : defperact,
                                        uint32_t(t->futsize));
        xfcrerq(c, uint8_t(t->override), t->remote, catt, nullptr, nullptr, nullptr, nullptr, reqac,
                pw ? accesspass(t->pass, true) : nullptr, pw ? createpass(t->pass) : nullptr,
                t->account, c->docparm ? wire : nullptr, defconc);
        if (!grp) ok = fti_wait(c, CF_CRE) == CF_CRE && fti_errno == 0;
    } else {
        xfselrq(c, t->remote, reqac, pw ? accesspass(t->pass, false) : nullptr, t->account,
                defconc);
        if (!grp) ok = fti_wait(c, CF_SEL) == CF_SEL && fti_errno == 0;
    }
    if (!ok) {
        // A refusal leaves the association as it was; anything else ends it.
        bool refused = fti_errno >= 10000 && fti_errno <= 19999;
        int err = fti_errno;
        if (!refused) fti_error(c, e, 1, err, 2);
        setstatus(e, 13, err);
        return 0;
    }
    if (wild && !create && !grp) selected(c, t, ident);
    const uint8_t* parms = nullptr;
    int plen = 0;
    if (t->doctype == DT_NBS9 || t->doctype == DT_NBS9N) {
        parms = t->dattr;
        plen = 3;
    } else if (c->docparm) {
        parms = wire;
        plen = 24;
    }
    xfopnrq(c, reqac, t->doctype, 0, xfr.actid, c->rcmode, parms, plen, defconc);
    if (grp) {
        xfegrrq(c);
        ok = fti_mwait(c, create ? opncfs2 : opncfs1, 4) == 4;
    } else {
        ok = fti_wait(c, CF_OPN) == CF_OPN;
    }
    if (wild && !create && grp) selected(c, t, ident);
    if (!ok || fti_errno) {
        // Set before the tests, which read the type and detail it leaves in e. A refusal from
        // 10000 to 19999, such as 12000, returns 0 with the association still up, unless the
        // detail is 1007.
        setstatus(e, 13, fti_errno);
        if (e->type == ESDIAG && e->detail == 1007) {
            fti_error(c, e, 1, fti_errno, 2);
            setstatus(e, 13, fti_errno);
        } else if (!ok && !(fti_errno >= 10000 && fti_errno <= 19999)) {
            fti_error(c, e, 1, fti_errno, 2);
        }
        return 0;
    }
    if (t->doctype == DT_NBS9 || t->doctype == DT_NBS9N) return 1;
    if (c->docparm == &pdoc) {
        // The confirmation's parameters come in the machine's form.
        uint8_t in[24];
        // Copied aside first, because fti_docget writes into pdoc, where the received octets
        // themselves lie.
        std::memcpy(in, &pdoc, sizeof in);
        fti_docget(in, &pdoc);
    }
    if (t->doctype == 0) {
        int d = c->doctype;
        // A type the peer names that this side cannot store is no type.
        if (d == 0 || f_ckdoctyp(d, OP_RECV) != 0) {
            esr own{};
            // Closed with an esr of its own, so that the close does not write into the caller's.
            // LE_NODOCTYP is set afterwards because fti_rclose zeroes fti_errno.
            fti_rclose(c, &own);
            fti_errno = LE_NODOCTYP;
            fti_error(c, e, 0, fti_errno, 2);
            setstatus(e, 13, fti_errno);
            return 0;
        }
        t->doctype = d;
    }
    c->doctype = uint8_t(t->doctype);
    if (!c->docparm) c->docparm = &defparmdoc[t->doctype - 1];
    return 1;
}

// The deselect is sent even after a failed close, and its wait stands left of the && so that it
// runs in either case. Unlike in fti_ropen, a refusal here aborts the association too. Callers
// must save an earlier fti_errno, which is zeroed on entry.
int fti_rclose(scid* c, esr* e) {
    fti_errno = 0;
    bool grp = IGrpflag;
    bool ok = true;
    if (grp) xfbgrrq(c, 2);
    xfclorq(c);
    if (!grp) ok = fti_wait(c, CF_CLO) == CF_CLO;
    xfdesrq(c);
    if (!grp) ok = fti_wait(c, CF_DES) == CF_DES && ok;
    if (grp) {
        xfegrrq(c);
        ok = fti_mwait(c, clocfs, 4) == 4;
    }
    if (ok && fti_errno == 0) return 1;
    int err = fti_errno;
    fti_error(c, e, 1, err, 2);
    setstatus(e, 16, err);
    return 0;
}

// Fills the next buffer while the previous unit may still be unconfirmed, but sends it only after
// that confirmation. eod is 0 while data remains, 1 at the file's end and 0xff once the last unit
// goes out.
int64_t fti_send(scid* c, ftiprmt* t, esr* e) {
    records = 0;
    xfr.cbans = 0;
    fti_errno = 0;
    c->dusize = fti_dusize(c->doctype, c->docparm);
    // Access 32 gives 1, 16 gives 2 and other values 0. A recovered transfer takes the operation
    // from its docket instead, to continue what it began, and does not count as a new phase.
    uint8_t op = t->access == 16 ? 2 : t->access == 32 ? 1 : 0;
    if (c->rcmode == 1 || c->rcmode == 2) {
        c->docket->recmode = c->rcmode;
        c->docket->state = 2;
        if (!xfr.recovering) {
            c->docket->phases++;
            c->docket->bulkop = op;
        } else {
            op = c->docket->bulkop;
        }
        if (dock_write(dockfd, c->docket) != 0) {
            fti_error(c, e, 1, LE_BADDOCK, 2);
            return sendfail(e, 0);
        }
    }
    xfwrirq(c, op, c->doctype == DT_FTAM2 ? 0x21 : 0x00, 0);
    if (fti_wait(c, CF_WRI) != CF_WRI || fti_errno) {
        fti_error(c, e, 1, fti_errno, 2);
        return sendfail(e, 0);
    }
    nbytes = 0;
    c->recleft = c->strleft = 0;
    c->pendcr = 0;
    c->eod = 0;
    bool ready = true;
    time_t last = time(nullptr);
    while (c->eod != 0xff) {
        progress(&last);
        uint8_t* buf = static_cast<uint8_t*>(getprp(&ftcdtap));
        int fill = 0;
        int s = 0;
        bool ckpt = false; // the buffer ends at a checkpoint
        for (bool first = true;; first = false) {
            if ((s = pendsig()) != 0) break;
            // Zero or more means a unit was packed and another is tried. A negative result other
            // than LF_ERROR and LF_EOF closes the buffer, which in mode 2 is a checkpoint.
            int n = fti_packunit(c, buf, &fill, first);
            if (n >= 0) {
                c->eod = 0;
                continue;
            }
            if (n == LF_ERROR) {
                putprp(buf);
                setstatus(e, 31, fti_errno);
                fti_error(c, e, 2, fti_errno, 1);
                return sendfail(e, 0);
            }
            if (n == LF_EOF) {
                c->eod = 1;
                if (fill == 0) {
                    // The final F-SEND still goes out, with a null buffer and length 0, to mark
                    // the end.
                    putprp(buf);
                    buf = nullptr;
                }
                break;
            }
            c->eod = 0;
            ckpt = c->rcmode == 2;
            break;
        }
        if (s) {
            // The last F-SEND's confirmation is owed before the cancel's:
            // taken as the cancel's answer it would abort the association.
            if (!ready) {
                int r = fti_orwait(c, EV_RDY, IN_CAN, 1);
                if (r != EV_RDY && notready(c, e, r, buf)) return sendfail(e, 0);
            }
            putprp(buf);
            fti_error(c, e, 2, 0, s == SIGINT ? 1 : 2);
            return sendfail(e, 0);
        }
        if (!ready) {
            int r = fti_orwait(c, EV_RDY, IN_CAN, 1);
            if (r != EV_RDY && notready(c, e, r, buf)) return sendfail(e, 0);
            if ((s = pendsig()) != 0) {
                putprp(buf);
                fti_error(c, e, 2, 0, s == SIGINT ? 1 : 2);
                return sendfail(e, 0);
            }
        }
        if (int k = sendack(c)) {
            putprp(buf);
            fti_error(c, e, 2, k, 1);
            return sendfail(e, 0);
        }
        // The checkpoint goes into the docket only once the acknowledgement
        // that came with the ready is in: with a full window the docket's
        // ring would otherwise have no room for it.
        if (ckpt) {
            // A negative position becomes -2 and so LE_BADCKPT. The docket fills in cksend for the
            // F-SEND below, after which it is cleared so that the next unit does not repeat it.
            int64_t pos = fti_lgetpos(1);
            int r = pos < 0 ? -2 : dock_s_pt_snd(dockfd, c->docket, pos, &c->asc.cksend);
            if (r != 0) {
                putprp(buf);
                fti_error(c, e, 2, ckcode(r), 1);
                return sendfail(e, 0);
            }
        }
        // A stop returns without sending a cancel; CB_CANCEL below cancels the transfer with the
        // peer first.
        if (xfr.cbans == CB_STOP) {
            putprp(buf);
            return sendfail(e, 0);
        }
        if (xfr.cbans == CB_CANCEL) {
            putprp(buf);
            fti_error(c, e, 2, 0, 1);
            return sendfail(e, 0);
        }
        if (c->eod == 1) c->eod = 0xff;
        if (xfsndrq(&c->asc, c->eod == 0xff, buf, fill) != 1) {
            putprp(buf);
            fti_error(c, e, 1, fti_errno, 2);
            return sendfail(e, 0);
        }
        c->asc.cksend = 0;
        // This wait may end with neither event. A result other than an error or a cancel then
        // means not ready yet, and the next buffer is filled meanwhile.
        int r = fti_orwait(c, EV_RDY, IN_CAN, 2);
        if (r == -1) {
            fti_error(c, e, 1, fti_errno, 2);
            return sendfail(e, 0);
        }
        if (r == IN_CAN) {
            peercancel(c);
            return sendfail(e, 0);
        }
        ready = r == EV_RDY;
    }
    if (!ready) {
        int r = fti_orwait(c, EV_RDY, IN_CAN, 1);
        if (r != EV_RDY && notready(c, e, r, nullptr)) return sendfail(e, 0);
    }
    if (int k = sendack(c)) {
        fti_error(c, e, 1, k, 2);
        return sendfail(e, 0);
    }
    if (c->rcmode == 1 || c->rcmode == 2) {
        c->docket->state = 3;
        if (dock_write(dockfd, c->docket) != 0) {
            fti_error(c, e, 1, LE_BADDOCK, 2);
            return sendfail(e, 0);
        }
    }
    xfendrq(c);
    int r = fti_orwait(c, CF_END, IN_CAN, 1);
    if (r != CF_END && notready(c, e, r, nullptr)) return sendfail(e, 0);
    if (c->rcmode == 2) {
        int k = sendack(c);
        // After the end's confirmation no more acknowledgements are awaited, so a checkpoint still
        // open in the docket fails the transfer although the data was sent.
        if (!k && c->docket->unack != 0) k = LE_BADCKPT;
        if (k) {
            fti_error(c, e, 1, k, 2);
            return sendfail(e, 0);
        }
    }
    return nbytes;
}

// Asks for one unit at a time. The next xfrecrq goes out after the unit is stored and its
// checkpoint noted, so slow storage holds the peer back. Returns nbytes, or -1 through recvfail,
// which also drops data left in rcvdata.
int64_t fti_recv(scid* c, ftiprmt* t, esr* e) {
    nbytes = 0;
    records = 0;
    xfr.cbans = 0;
    fti_errno = 0;
    bool rec = recovering_on(c);
    c->docket->recmode = c->rcmode;
    if (rec) {
        // The docket gets what identifies the requested data before the read goes out. Reading is
        // operation 3, beside the 0 to 2 of fti_send; a recovered transfer keeps its phase count
        // and operation.
        c->docket->state = 2;
        c->docket->faduid = t->faduid;
        c->docket->fadunum = uint32_t(t->fadunum);
        c->docket->actx = t->actx;
        if (!xfr.recovering) {
            c->docket->phases++;
            c->docket->bulkop = 3;
        }
        c->docket->doctype = c->doctype;
        if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
        if (dock_write(dockfd, c->docket) != 0) {
            fti_error(c, e, 1, LE_BADDOCK, 1);
            return recvfail(e);
        }
    }
    xfrearq(c, t->faduid, t->fadunum, t->actx);
    if (fti_wait(c, CF_REA) != CF_REA || fti_errno) {
        fti_error(c, e, 1, fti_errno, 1);
        return recvfail(e);
    }
    fti_rcvbegin(c);
    xfrecrq(&c->asc);
    c->eod = 0;
    time_t last = time(nullptr);
    std::vector<uint8_t> scratch;
    while (c->eod == 0) {
        progress(&last);
        int r = fti_orwait(c, EV_DATA, IN_CAN, 1);
        if (r == IN_CAN) {
            peercancel(c);
            return recvfail(e);
        }
        if (r != EV_DATA) {
            fti_error(c, e, 1, fti_errno, 1);
            return recvfail(e);
        }
        bcb* chain = c->rcvdata;
        // The loop owns the chain from here. If rcvdata still pointed to it, recvfail would drop
        // the same buffers again.
        c->rcvdata = nullptr;
        if (xfr.cbans == CB_STOP) {
            fti_dropchain(chain);
            return recvfail(e);
        }
        if (xfr.cbans == CB_CANCEL || c->lastres == 1 || c->lastres == 2) {
            fti_dropchain(chain);
            fti_error(c, e, 2, 0, xfr.cbans == CB_CANCEL ? 1 : c->lastres);
            return recvfail(e);
        }
        // One look for a signal per indication, not per element: a 64 KiB
        // unit carries 64 of them.
        if (int s = pendsig()) {
            fti_dropchain(chain);
            if (fti_rcvsync(c) < 0) {
                setstatus(e, 32, fti_errno);
                fti_error(c, e, 2, fti_errno, 1);
                return recvfail(e);
            }
            fti_error(c, e, 2, 0, s == SIGINT ? 1 : 2);
            return recvfail(e);
        }
        for (bcb* b = chain; b; b = b->bufnxt) {
            size_t n;
            uint8_t head[3];
            const uint8_t* p = ftelement(b, head, &n, &scratch);
            if (!p) fti_errno = LE_DESIZE;
            if (!p || fti_rcvel(c, head, p, n, isnode(b->bufnxt)) < 0) {
                fti_dropchain(chain);
                setstatus(e, 32, fti_errno);
                fti_error(c, e, 2, fti_errno, 1);
                return recvfail(e);
            }
        }
        records++;
        fti_dropchain(chain);
        if (fti_rcvsync(c) < 0) {
            setstatus(e, 32, fti_errno);
            fti_error(c, e, 2, fti_errno, 1);
            return recvfail(e);
        }
        if (rec && c->rckpt) {
            int64_t pos = fti_lgetpos(2);
            int k = 0;
            // Result 0 means the checkpoint is noted and no acknowledgement is due. With 2 one is
            // due, and its number goes into ckack ahead of the next request. The position is taken
            // after fti_rcvsync, so that the docket does not run ahead of the stored data.
            int rr = pos < 0 ? -2 : dock_s_pt_rcv(dockfd, c->docket, pos, c->ckwin, c->rckpt);
            if (rr == -2)
                k = LE_BADCKPT;
            else if (rr == -1)
                k = LE_BADDOCK;
            else if (rr == 0)
                c->asc.ckack = 0;
            else if (rr == 2) {
                int64_t no = 0;
                if (dock_s_apt_rcv(dockfd, c->docket, &no) < 0)
                    k = LE_BADDOCK;
                else
                    c->asc.ckack = no;
            } else
                k = LE_RECOVERY;
            c->rckpt = 0;
            if (k) {
                fti_error(c, e, 2, k, 1);
                return recvfail(e);
            }
        }
        if (c->eod == 0) xfrecrq(&c->asc);
    }
    if (fti_rcvend(c) < 0) {
        setstatus(e, 32, fti_errno);
        fti_error(c, e, 2, fti_errno, 1);
        return recvfail(e);
    }
    if (rec) {
        if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
        c->docket->state = 3;
        int64_t no = 0;
        // The last acknowledgement is taken here without waiting for a result of 2, and its number
        // must be in ckack before the end is requested.
        if (dock_s_apt_rcv(dockfd, c->docket, &no) < 0) {
            fti_error(c, e, 2, LE_BADDOCK, 1);
            return recvfail(e);
        }
        c->asc.ckack = no;
    }
    xfendrq(c);
    int r = fti_orwait(c, CF_END, IN_CAN, 1);
    if (r == CF_END) return nbytes;
    if (r == IN_CAN)
        peercancel(c);
    else
        fti_error(c, e, 1, fti_errno, 1);
    return recvfail(e);
}
