// The remote open for a move (read and delete access) and the close that
// deletes, the receive of a record range of an FTAM-2 file, and the
// receive of a directory listing with one line per entry.
#include "fti/ftirec.h"

#include "ftc/ftccom.h"
#include "ftc/ftcdock.h"
#include "fti/fticnf.h"
#include "fti/ftiloop.h"
#include "fti/ftilf.h"
#include "fti/ftimgtx.h"
#include "fti/ftireq.h"
#include "fti/ftiutil.h"
#include "fti/ftiwait.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t defconc[16] = {};

// Diagnostics of a read that found no record there: bad location, no such
// FADU, not available for reading, cannot be located.
bool pastend(int err) {
    return err == 15004 || err == 15005 || err == 15007 || err == 15013;
}

int recvfail(scid* c, esr* e) {
    // Data that came with the wait that failed is not left held.
    fti_dropchain(c->rcvdata);
    if (e->type == ESNONE) setstatus(e, 18, fti_errno);
    settype(e, c->lastres);
    return -1;
}

} // namespace

int fti_ropen2(scid* c, ftiprmt* t, esr* e) {
    fti_errno = 0;
    bool pw = t->pass.len != 0;
    uint8_t wire[24] = {};
    if (c->docparm) fti_docput(c->docparm, wire);
    bool ok = fti_exchange(c, e, 2, 13,
                           {{CF_SEL, 13,
                             [&] {
                                 xfselrq(c, t->remote, 0x81, pw ? fti_acpass(t->pass, 0) : nullptr,
                                         t->account, defconc);
                             }},
                            {CF_OPN, 13, [&] {
                                 xfopnrq(c, uint8_t(t->access & 0xf0), t->doctype, 0, xfr.actid,
                                         c->rcmode, c->docparm ? wire : nullptr,
                                         c->docparm ? 24 : 0, defconc);
                             }}});
    if (!ok) return 0;
    if (c->docparm == &pdoc) {
        // The confirmation's parameters come in the machine's form.
        uint8_t in[24];
        std::memcpy(in, &pdoc, sizeof in);
        fti_docget(in, &pdoc);
    }
    if (t->doctype == 0) {
        int d = c->doctype;
        if (d == 0 || f_ckdoctyp(d, OP_RECV) != 0) {
            esr own{};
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

int fti_rclose2(scid* c, esr* e) {
    esr own{};
    bool ok = fti_exchange(c, &own, 2, 16,
                           {{CF_CLO, 16, [c] { xfclorq(c); }}, {CF_DEL, 16, [c] { xfdelrq(c); }}});
    if (ok) return 1;
    int err = fti_errno;
    if (c->asc.chan) fti_error(c, e, 1, err, 2);
    setstatus(e, 16, err);
    return 0;
}

int64_t fti_mrecv(scid* c, ftiprmt* t, esr* e) {
    int first = t->first <= 0 ? 1 : t->first;
    int64_t total = 0;
    t->faduid = 0x50;
    t->fadunum = first;
    t->actx = 2;
    if (t->last != -1 && t->last < first) return 0;
    for (int64_t at = first; t->last == -1 || at <= t->last; ++at) {
        esr own{};
        int64_t n = fti_recv(c, t, &own);
        if (n < 0) {
            // Reading to the end stops at the first record that is not
            // there: that is the end of the file, not a failure.
            if (t->last == -1 && at > first && ftistat == FTIUP && pastend(own.detail + 10000))
                return total;
            *e = own;
            return -1;
        }
        // An empty answer past the last record ends a read to the end too.
        if (t->last == -1 && n == 0 && records == 0) return total;
        total += n;
        t->faduid = 0x11;
        t->fadunum = 0;
    }
    return total;
}

int f_writeDirE(scid* c) {
    char line[DATTRLG];
    int n = fti_dattr(c, line);
    std::fill(std::begin(dirattr), std::end(dirattr), nullptr);
    if (!lfptr || fwrite(line, 1, size_t(n), lfptr) != size_t(n)) {
        fti_errno = errno ? errno : EIO;
        return -1;
    }
    return 0;
}

int64_t fti_drecv(scid* c, ftiprmt* t, esr* e) {
    nbytes = 0;
    records = 0;
    fti_errno = 0;
    bool rec = c->funits[1] & 0x40;
    c->docket->recmode = c->rcmode;
    if (rec) {
        c->docket->state = 2;
        c->docket->faduid = t->faduid;
        c->docket->fadunum = uint32_t(t->fadunum);
        c->docket->actx = t->actx;
        c->docket->phases++;
        c->docket->bulkop = 3;
        c->docket->doctype = c->doctype;
        if (dock_write(dockfd, c->docket) != 0) {
            fti_error(c, e, 1, LE_BADDOCK, 1);
            return recvfail(c, e);
        }
    }
    xfrearq(c, t->faduid, t->fadunum, t->actx);
    if (fti_wait(c, CF_REA) != CF_REA || fti_errno) {
        fti_error(c, e, 1, fti_errno, 1);
        return recvfail(c, e);
    }
    fti_rcvbegin(c);
    xfrecrq(&c->asc);
    c->eod = 0;
    std::vector<uint8_t> scratch;
    auto peercancel = [&] {
        if (xfcanrs(&c->asc, 0) != 1)
            fti_error(c, nullptr, 0, fti_errno, 2);
        else
            fti_wait(c, EV_READY);
        return recvfail(c, e);
    };
    while (c->eod == 0) {
        int r = fti_orwait(c, EV_DATA, IN_CAN, 1);
        if (r == IN_CAN) return peercancel();
        if (r != EV_DATA) {
            fti_error(c, e, 1, fti_errno, 1);
            return recvfail(c, e);
        }
        bcb* chain = c->rcvdata;
        c->rcvdata = nullptr;
        if (c->lastres == 1 || c->lastres == 2) {
            fti_dropchain(chain);
            fti_error(c, e, 2, 0, c->lastres);
            return recvfail(c, e);
        }
        for (bcb* b = chain; b; b = b->bufnxt) {
            size_t n = 0;
            uint8_t head[3];
            const uint8_t* p = ftelement(b, head, &n, &scratch);
            // One shorter than its header is refused as fti_rcvunit refuses it.
            int k = p ? fti_rcvel(c, head, p, n, true) : fti_rcvunit(c, head, 0, true);
            if (k == 1) k = f_writeDirE(c);
            if (k < 0) {
                fti_dropchain(chain);
                setstatus(e, 32, fti_errno);
                fti_error(c, e, 2, fti_errno, 1);
                return recvfail(c, e);
            }
        }
        records++;
        fti_dropchain(chain);
        if (c->eod == 0) xfrecrq(&c->asc);
    }
    if (rec) c->docket->state = 3;
    xfendrq(c);
    int r = fti_orwait(c, CF_END, IN_CAN, 1);
    if (r == CF_END) return nbytes;
    if (r == IN_CAN) return peercancel();
    fti_error(c, e, 1, fti_errno, 1);
    return recvfail(c, e);
}
