// The initiator's variants of a get: a range of records of an FTAM-2 file,
// a move that deletes the remote file only once the local copy is written,
// synced and closed, a directory listing one line per entry, and the
// recovery of an unfinished put, get or move from its docket's checkpoint.
#include "fti/ftirec.h"

#include "ftc/ftcdock.h"
#include "ftc/ftcshf.h"
#include "fti/fticnf.h"
#include "fti/ftiinit.h"
#include "fti/ftilf.h"
#include "fti/ftiloop.h"
#include "fti/ftimgtx.h"
#include "fti/ftireq.h"
#include "fti/ftiutil.h"
#include "fti/ftiwait.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

ftidocp dtpdoc;
shfrec sshadow;

template <size_t N> void endtext(char (&s)[N]) {
    s[N - 1] = 0;
}

// The shadow record of name as the transfer's type and parameters; false
// with status 25 when it exists but cannot be read.
bool fromshadow(const char* name, int* doctype, esr* e) {
    if (!name || !*name || shftst(name) != 0) return true;
    int r = shfget(name, &sshadow);
    if (r != 0) return setstatus(e, 25, r), false;
    *doctype = sshadow.doctype;
    fti_docget(sshadow.dtparm, &dtpdoc);
    CID->docparm = &dtpdoc;
    return true;
}

// The docket of a new transfer: the initiator's role and number (also the
// activity identifier), the recovery mode, the side and the access.
bool newdocket(scid* c, ftiprmt* t, uint8_t rcmode, uint8_t access, esr* e) {
    c->asc.cksend = c->asc.ckack = 0;
    c->rckpt = 0;
    c->name->role = 'i';
    c->name->inum = c->name->onum = uint32_t(t->trfno);
    xfr.actid = t->trfno;
    snprintf(c->name->path, sizeof c->name->path, "%s", t->local);
    c->rcmode = rcmode;
    c->docket->recmode = rcmode;
    c->docket->access = access;
    c->docket->openmode = uint8_t(t->access & 0xf8);
    c->docket->dir = 1;
    c->docket->state = 1;
    c->docket->doctype = t->doctype;
    if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
    if (new_docket(c->name, c->docket, c->dockname) == 0) return true;
    setstatus(e, 70, 0);
    return false;
}

void keep(esr* e, int status, int detail) {
    if (e->type == ESNONE) setstatus(e, status, detail);
}

void closeremote(scid* c, esr* e) {
    if (!c->asc.chan) return;
    esr own{};
    if (!fti_rclose(c, &own) && e->type == ESNONE) *e = own;
}

// The local file flushed to its disk and closed; a failure of either is
// status 15.
void closelocal(esr* e, bool dosync) {
    int err = 0;
    if (dosync) {
        if (lfptr && lfptr != stdout && (fflush(lfptr) != 0 || fsync(fileno(lfptr)) != 0))
            err = errno;
        if (lfd >= 0 && fsync(lfd) != 0) err = errno;
    }
    if (fti_lclose() <= 0 && !err) err = fti_errno ? fti_errno : EBADF;
    if (err) keep(e, 15, err);
}

void enddocket(scid* c, esr* e) {
    dock_close();
    if (!(e->type != ESNONE && e->recoverable)) dock_del(c->dockname);
}

// The docket of a transfer that went through marked complete.
void complete(scid* c, esr* e) {
    c->docket->state = 4;
    if (dock_write(dockfd, c->docket) != 0) {
        keep(e, 71, LE_BADDOCK);
        fti_error(c, e, 1, LE_BADDOCK, 2);
    }
}

void newshadow(const char* local, int type, const ftidocp* p, esr* e) {
    if (shftst(shfname(local)) == 0) return;
    shfrec s{};
    s.doctype = type;
    std::memcpy(s.perm, type == DT_FTAM2 ? defperact1 : defperact, 2);
    if (p) fti_docput(p, s.dtparm);
    int r = shfput(shfname(local), &s);
    if (r != 0) keep(e, 33, r);
}

bool common(esr* e, uint8_t units, const char* remote) {
    if (ftistat != FTIUP) return setstatus(e, 5, 0), false;
    if ((CID->funits[0] & units) != units) return setstatus(e, 19, 0), false;
    if (!*remote) return setstatus(e, 8, 0), false;
    return true;
}

// The start of a get's variant: its texts ended, select only, the
// access of a get (16 appends), the common checks.
bool getstart(ftiprmt* t, uint8_t units, esr* e) {
    endtext(t->local);
    endtext(t->remote);
    t->override = -1;
    t->access = t->access == 16 ? 129 : 128;
    return common(e, units, t->remote);
}

} // namespace

int fti_read(void* id, genparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmt* t = &g->t;
        if (!getstart(t, 0x28, e)) return;
        c->outstd = !t->local[0];
        c->docparm = nullptr;
        int type = t->doctype;
        bool shadowed = !c->outstd && shftst(shfname(t->local)) == 0;
        if (shadowed && !fromshadow(shfname(t->local), &type, e)) return;
        if (type != 0 && f_ckdoctyp(type, OP_READREC) != 0) return setstatus(e, 40, 0);
        t->doctype = type;
        c->doctype = uint8_t(type);
        if (!fti_curdir(t->remote, sizeof t->remote)) return setstatus(e, 29, 0);
        int64_t start = fti_ticks();
        xfr.recovering = 0;
        c->rcmode = 0;
        bool rec = c->funits[1] & 0x40;
        if (rec && !newdocket(c, t, 0, uint8_t(t->access & 0xf0), e)) return;
        auto nodocket = [&] {
            if (rec) {
                dock_close();
                dock_del(c->dockname);
            }
        };
        if (!fti_ropen(c, t, e)) return nodocket();
        // Records are read by number only from an FTAM-2 file.
        if (t->doctype != DT_FTAM2) {
            setstatus(e, 40, 0);
            closeremote(c, e);
            return nodocket();
        }
        bool existed = c->outstd || fti_lexist(t->local) == 0;
        if (fti_lopen(t->local, t->doctype, t->access, int(c->docparm ? c->docparm->signif : 0)) !=
            1) {
            setstatus(e, 12, fti_errno);
            closeremote(c, e);
            return nodocket();
        }
        int64_t n = fti_mrecv(c, t, e);
        if (n >= 0) {
            fti_results(t, n, start, fti_ticks());
            if (rec) complete(c, e);
        }
        closeremote(c, e);
        closelocal(e, false);
        nodocket();
        if (e->type != ESNONE || c->outstd || shadowed) return;
        newshadow(t->local, t->doctype, c->docparm, e);
        if (e->type != ESNONE && !existed) fti_ldelete(t->local);
    });
}

int fti_move(void* id, genparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmt* t = &g->t;
        if (!getstart(t, 0x24, e)) return;
        if (!t->local[0]) std::memcpy(t->local, t->remote, sizeof t->local);
        c->outstd = 0;
        c->docparm = nullptr;
        int type = t->doctype;
        char def[1024];
        const char* src =
            type ? (fti_defshadow(type, def, sizeof def) ? def : nullptr) : shfname(t->local);
        if (!fromshadow(src, &type, e)) return;
        if (type != 0 && f_ckdoctyp(type, OP_RECV) != 0) return setstatus(e, 40, 0);
        if (!fti_curdir(t->remote, sizeof t->remote)) return setstatus(e, 29, 0);
        int64_t start = fti_ticks();
        if (c->noid && type == DT_INTAP1) type = DT_INTAP11;
        t->doctype = type;
        c->doctype = uint8_t(type);
        xfr.recovering = 0;
        c->rcmode = 0;
        bool rec = c->funits[1] & 0x40;
        // The docket records the delete access, so that a recovered move
        // deletes the remote file at its end.
        if (rec && !newdocket(c, t, t->restart == 1 ? 2 : 0, 0x81, e)) return;
        auto nodocket = [&] {
            if (rec) {
                dock_close();
                dock_del(c->dockname);
            }
        };
        if (!fti_ropen2(c, t, e)) return nodocket();
        if (rec) {
            c->docket->doctype = t->doctype;
            if (c->docparm) std::memcpy(c->docket->dtparm, c->docparm, 24);
            dock_write(dockfd, c->docket);
        }
        bool existed = fti_lexist(t->local) == 0;
        if (fti_lopen(t->local, t->doctype, t->access, int(c->docparm ? c->docparm->signif : 0)) !=
            1) {
            setstatus(e, 12, fti_errno);
            closeremote(c, e);
            return nodocket();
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
        if (n >= 0) fti_results(t, n, start, fti_ticks());
        // The remote file goes only once its local copy is on the disk.
        closelocal(e, true);
        if (c->asc.chan) {
            esr own{};
            bool ok = e->type == ESNONE ? fti_rclose2(c, &own) : fti_rclose(c, &own);
            if (!ok && e->type == ESNONE) *e = own;
        }
        if (n >= 0 && rec && e->type == ESNONE) complete(c, e);
        if (rec) enddocket(c, e);
        if (e->type == ESNONE) newshadow(t->local, t->doctype, c->docparm, e);
        if (!existed && e->type != ESNONE && rec && !e->recoverable) fti_ldelete(t->local);
    });
}

int fti_dir(void* id, genparms* g, int, esr* e) {
    if (!e) return -1;
    setstatus(e, 0, 0);
    if (!(dt_val & 2)) return setstatus(e, 2, 0), -1;
    if (!id || !g) return setstatus(e, 3, 0), -1;
    ftiprmt* t = &g->t;
    if (t->dform > 2) return setstatus(e, 3, 0), -1;
    return fti_frame(id, true, e, [&] {
        scid* c = CID;
        endtext(t->local);
        endtext(t->remote);
        t->doctype = c->noid ? DT_NBS9N : t->doctype ? t->doctype : DT_NBS9;
        dirform = t->dform;
        t->override = -1;
        t->access = 128;
        if (!common(e, 0x20, t->remote)) return;
        c->outstd = !t->local[0];
        c->docparm = nullptr;
        c->doctype = uint8_t(t->doctype);
        if (!fti_curdir(t->remote, sizeof t->remote)) return setstatus(e, 29, 0);
        xfr.recovering = 0;
        c->rcmode = 0;
        bool rec = c->funits[1] & 0x40;
        if (rec && !newdocket(c, t, 0, 0x80, e)) return;
        auto nodocket = [&] {
            if (rec) {
                dock_close();
                dock_del(c->dockname);
            }
        };
        if (!fti_ropen(c, t, e)) return nodocket();
        if (fti_lopen(t->local, t->doctype, 128, 2) != 1) {
            setstatus(e, 12, fti_errno);
            closeremote(c, e);
            return nodocket();
        }
        t->faduid = 0;
        t->fadunum = 1;
        t->actx = 5;
        int64_t n = fti_drecv(c, t, e);
        if (n >= 0) {
            t->octets = n;
            if (rec) complete(c, e);
        }
        closeremote(c, e);
        closelocal(e, false);
        nodocket();
    });
}

int fti_recover(void* id, mgtparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmr* p = &g->r;
        if (ftistat != FTIUP) return setstatus(e, 5, 0);
        if (!(c->funits[1] & 0x40)) return setstatus(e, 19, 0);
        xfr.recovering = 1;
        // The identity and address of the association stay for the
        // transfers after this one.
        dockparm keepname = *c->name;
        dock_init(c->name, c->docket);
        std::memcpy(c->name->name1, keepname.name1, sizeof keepname.name1);
        std::memcpy(c->name->name2, keepname.name2, sizeof keepname.name2);
        c->name->role = 'i';
        c->name->onum = uint32_t(p->trfno);
        if (build_dock(c->name, c->dockname) != 0) return setstatus(e, 69, 40028);
        int64_t ackno = 0, lastno = 0;
        if (dock_open(c->dockname) != 0) return setstatus(e, 72, 0);
        dockrec* d = c->docket;
        // A docket there but unreadable (empty or cut: made by an older
        // installation that wrote it after creating it, and killed between
        // the two) was made before the transfer's open went, or its record
        // is lost: either way nothing can be resumed from it. It is settled
        // as a transfer whose data phase never began, which lets the
        // responder drop any docket of that number, and ends as corrupted.
        bool torn = dock_rec_read(c->dockname, d, &ackno, &lastno) != 0;
        if (torn) {
            d->role = 'i';
            d->inum = d->onum = uint32_t(p->trfno);
            d->path[0] = 0;
            dock_check_init(d);
            d->state = 1;
            d->dir = 1;
            d->recmode = d->access = d->openmode = 0;
            d->phases = 0;
            ackno = lastno = 0;
        }
        c->asc.ckack = ackno;
        c->rckpt = lastno;
        if (!torn && (d->state == 4 || d->recmode == 0)) {
            dock_close();
            // Complete only once the responder closed its regime: nothing is
            // left to resume at either end.
            if (d->state == 4) dock_del(c->dockname);
            return setstatus(e, 69, LE_BADDOCK);
        }
        bool receiving = d->dir == 1;
        int64_t point = d->state == 3 ? lastno + 1 : receiving ? lastno : ackno;
        // A transfer cut before its data phase began has nothing to resume,
        // and a get's local file (or name) may not be there yet: the
        // recovery only lets the responder drop the docket of its open,
        // which it refuses to resume.
        bool unstarted = d->state == 1;
        char local[sizeof ftiprmt::local];
        snprintf(local, sizeof local, "%.*s", int(sizeof local - 1), d->path);
        if (!local[0] && !unstarted) {
            dock_close();
            return setstatus(e, 7, 0);
        }
        ftiprmt t{};
        t.doctype = d->doctype;
        t.access = receiving ? 255 : d->openmode & 0xf8;
        t.faduid = d->faduid;
        t.fadunum = int32_t(d->fadunum);
        t.actx = d->actx;
        std::memcpy(t.local, local, sizeof local);
        c->doctype = uint8_t(d->doctype);
        // The docket keeps the parameters in the form the transfer had.
        std::memcpy(&dtpdoc, d->dtparm, sizeof dtpdoc);
        c->docparm = &dtpdoc;
        c->outstd = 0;
        if (!unstarted && fti_lopen(local, t.doctype, t.access, int(dtpdoc.signif)) != 1) {
            dock_close();
            return setstatus(e, 12, fti_errno);
        }
        c->rcmode = d->recmode;
        xfr.actid = p->trfno;
        int64_t start = fti_ticks(), n = 0;
        bool moved = false;
        auto fail = [&](int code) {
            keep(e, 69, code);
            fti_error(c, e, 1, code, 2);
        };
        xfrcorq(c, p->trfno, int32_t(d->phases), d->access, nullptr, point);
        int r = fti_orwait(c, CF_RCO, IN_PAB, 1);
        c->docparm = &dtpdoc;
        bool refused = r == CF_RCO && (c->lastres == 1 || c->lastres == 2);
        if (torn && refused) {
            setstatus(e, 69, LE_BADDOCK);
            settype(e, 2);
        } else if (r != CF_RCO || refused || fti_errno) {
            keep(e, 69, fti_errno);
            settype(e, c->lastres);
        } else if (unstarted) {
            fail(LE_BADDOCK);
        } else if (c->doctype != d->doctype) {
            fail(40030);
        } else if (receiving && d->state == 3) {
            int64_t no = 0;
            if (dock_s_apt_rcv(dockfd, d, &no) < 0) fail(LE_BADCKPT);
        } else if (receiving) {
            int64_t no = 0, pos = 0;
            if (dock_rec_a_rcv(dockfd, d, &no, &pos) < 0)
                fail(LE_BADCKPT);
            else if (fti_lsetpos(pos) < 0)
                fail(LE_BADDOCK);
            else {
                c->asc.ckack = 0;
                n = fti_recv(c, &t, e);
                moved = n >= 0;
            }
        } else if (d->state == 3 && c->rcpoint == lastno + 1) {
            if (dock_s_apt_snd(dockfd, d, lastno) < 0) fail(LE_BADCKPT);
        } else {
            int64_t pos = 0;
            if (dock_rec_a_snd(dockfd, d, c->rcpoint, &pos) < 0)
                fail(LE_BADCKPT);
            else if (fti_lsetpos(pos) < 0)
                fail(LE_BADDOCK);
            else {
                c->asc.cksend = 0;
                c->asc.ckack = 0;
                n = fti_send(c, &t, e);
                moved = n >= 0;
            }
        }
        if (moved) {
            fti_results(&t, n, start, fti_ticks());
            p->octets = t.octets;
            p->secs = t.secs;
            p->rate = t.rate;
        }
        // A refused recovery opened nothing to close.
        if (c->asc.chan && !refused) {
            esr own{};
            bool ok = e->type == ESNONE && (d->access & 0x01) ? fti_rclose2(c, &own)
                                                              : fti_rclose(c, &own);
            if (!ok && e->type == ESNONE) *e = own;
        }
        // Complete once the responder closed its regime, as a put's or get's.
        if (e->type == ESNONE) {
            d->state = 4;
            if (dock_write(dockfd, d) != 0) fail(LE_BADDOCK);
        }
        if (!unstarted) closelocal(e, d->access & 0x01);
        // The responder's docket as the cut left it is for the next try.
        if (!refused && !(unstarted && r == CF_RCO)) fti_cutkeep(c->rcmode, e);
        enddocket(c, e);
        if (!moved) p->octets = 0, p->secs = 0, p->rate = 0;
        if (e->type == ESNONE) newshadow(local, d->doctype, &dtpdoc, e);
    });
}
