// Bulk data transfer and checkpoint actions of the FTAM machine, both
// roles: F-READ and F-WRITE asked and received, the sender's data units
// (F-SEND) with their checkpoints and the window that holds the sender back,
// the receiver's file contents and its answer (F-RECEIVE), F-DATA-END,
// F-TRANSFER-END and the user's F-READY.
#include "ftm/ftm.h"
#include "ftm/ftm3rec.h"
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::int32_t FDNONE = 0, FDMODE = 1017, FDORDER = 5000, FDELEM = 5014, FDOPER = 5015,
                       FDCKPT = 6000, FDACTIVITY = 6001;
constexpr std::uint8_t FRSENDING = 0x04, FRDATAEND = 0x08;
constexpr std::uint8_t CLTRANSFER = 0x20, CLTRMGT = 0x10;
constexpr std::uint8_t PMREAD = 0x80;
constexpr std::int32_t PFDATA = 0x48;
// Forbidden elements: file contents, subtree marks, node descriptors,
// attribute elements.
constexpr std::uint8_t DEFC = 0x01, DESUB = 0x02, DENODE = 0x04, DEATTR = 0x08;
// Kind octets of the elements between the machine and its user.
constexpr std::uint8_t EKCONT = 0, EKNODE = 1, EKENTER = 2, EKEXIT = 3, EKATTR = 4;
// The attribute slots of a directory entry, in the order of a set of read
// attributes: file name, the five-field stream, access control, dates,
// identities, storage account, legal qualification, private use, the
// document-type parameter.
constexpr int NBSSLOTS = 9, NBSSTREAM = 1, NBSPARAM = 8;
constexpr int CXFADU = 32, CXDOC = 64;

int refuse(std::int32_t id, int field = -1) {
    ftride = id;
    ftrshw(3, 0, id);
    if (field >= 0) ftrshw(4, field, 0);
    return 0;
}

std::uint8_t* ufield(int slot, int n) {
    return GIP->intparm + ftfieldoff(slot, false, n);
}

bool recovers(const ftctx* c) {
    return c->fu[1] & 0x60;
}

// Data waiting for the stack side's ready past which a unit is no longer
// confirmed before it: at most four units, of 64 KiB each at the most, go
// down as one P-DATA. The user's data areas stay referenced until their
// P-DATA goes, and it has five of them.
constexpr std::int32_t JOINMAX = 256 * 1024;
constexpr std::uint8_t JOINUNITS = 3;

// The document type allows file contents only: no node descriptors,
// subtree marks or attribute elements.
bool contentsonly(const ftctx* c) {
    constexpr std::uint8_t STRUCTURE = DENODE | DESUB | DEATTR;
    return (c->dtaerror & STRUCTURE) == STRUCTURE;
}

std::int64_t waiting(const bcb* b) {
    std::int64_t n = 0;
    for (; b; b = b->bufnxt)
        n += b->bufulg;
    return n;
}

// The presentation context of the open document and the elements its
// type allows; a new transfer starts at the root with no contents element
// cut short.
int docctx(ftctx* c) {
    if (!ftipci(c->sctn[2], &c->dtid, &c->trstx)) return refuse(FDNONE, int(offsetof(ftctx, sctn)));
    ftidta(c->sctn[2]);
    for (bcb*& b : c->nbs9)
        osirelb(&b);
    c->parenth = c->more = 0;
    c->ccc = 0;
    if (ftfcr()) ftdfci(&ftfcr()->st);
    return 1;
}

// The processing-mode bit of a bulk data operation (read is -1).
int modebit(std::int32_t op, std::uint8_t* bit) {
    static constexpr std::uint8_t bits[3] = {0x40, 0x20, 0x10};
    ftctx* c = ftcx();
    if (op == -1)
        *bit = PMREAD;
    else if (op >= 0 && op <= 2)
        *bit = bits[op];
    else
        return refuse(FDOPER);
    if (!(c->mode & *bit)) return refuse(FDMODE, int(offsetof(ftctx, mode)));
    return 1;
}

// Only one bulk transfer per open regime under the transfer class.
int onetransfer(const ftctx* c) {
    if ((c->cls & CLTRANSFER) && !(c->cls & CLTRMGT) && c->bdtnb)
        return refuse(FDACTIVITY, int(offsetof(ftctx, bdtnb)));
    return 1;
}

std::uint8_t identof(const ftfadu& f, std::int32_t* number) {
    *number = 0;
    switch (f.alt) {
    case 1:
        return std::uint8_t(f.u.num & 0x0f);
    case 2:
        return std::uint8_t(0x10 + (f.u.num & 0x0f));
    case 3:
        return std::uint8_t(0x20 + (f.u.num & 0x0f));
    case 4:
        return IDSINGLE;
    case 5:
        return IDLIST;
    default:
        *number = f.u.num;
        return IDNUMBER;
    }
}

// The checkpoint numbering of a new transfer: from 1, or after the
// recovery point when the transfer resumes.
void numbering(ftctx* c) {
    if (!(c->cond & FCRESUME)) {
        c->nxcpi = 1;
        c->nxack = 0;
    }
    c->offst = c->nxsyp - c->nxcpi + 1;
}

// F-READ and F-WRITE asked by the initiator's user.
void askrw(bool read) {
    ftctx* c = ftcx();
    constexpr int RD = FSRD, WR = FSWR;
    std::int32_t number;
    std::memcpy(&number, ufield(read ? RD : WR, 0), 4);
    std::int32_t second;
    std::memcpy(&second, ufield(read ? RD : WR, 1), 4);
    std::uint8_t op = *ufield(read ? RD : WR, 2), ident = *ufield(read ? RD : WR, 3),
                 lock = *ufield(read ? RD : WR, 4);
    std::uint8_t access = read ? *ufield(RD, 5) : 0;
    bcb* names = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    std::uint8_t bit = 0;
    bcb* fadu = nullptr;
    int ok = onetransfer(c) && modebit(read ? -1 : op, &bit) &&
             (!read || ftvxxp(c->sctn, access)) && ftvflp(lock, c->enablck) &&
             fadumay(ident, bit) && docctx(c) && faduelem(ident, number, &names, &fadu);
    ok = ok &&
         (read ? ftbrdq(&ftGBP, fadu, access, lock, second) : ftbwrq(&ftGBP, op, fadu, lock)) == 0;
    if (!ok) {
        osirelb(&names);
        ftrusr();
        return;
    }
    c->acsctx = access;
    ftqfpdu(false, read ? "F-READ-request" : "F-WRITE-request");
    if (read)
        c->cond &= ~FCSENDER;
    else
        c->cond |= FCSENDER;
    ++c->bdtnb;
    numbering(c);
    if (ftckpt(c)) {
        if (read) {
            ftlgtq();
            c->nxst = TR_SYM_ID;
        } else {
            ftlmiq(&c->nxsyp, 0, 0);
            c->nxst = TI_SYM_CF;
        }
    } else {
        xfer(c->upchan, 0, read ? FREADCF : FWRITCF);
        c->cond |= read ? FCMAYRECV : FCMAYSEND;
        c->ffup = 1;
    }
    ftlryq();
}

// F-READ and F-WRITE received by the responder.
void ftirwq(bool read) {
    ftctx* c = ftcx();
    if (ftckpt(c) && c->hdr.dumsta == TR_OPN) {
        // Taken up again once the first synchronization is through.
        ftpushin(c, c->dta);
        c->dta = nullptr;
        numbering(c);
        c->ffup = 1;
        if (read) {
            c->cond |= FCTKWAIT;
            c->nxst = TR_SYM_TK;
        } else {
            c->nxst = TR_SYM_ID;
        }
        // The stack hands on the synchronization or the tokens only once it
        // has its ready for this PDU.
        ftlryq();
        return;
    }
    bcb* names = nullptr;
    const ftfadu* identity;
    std::int32_t op, lock, level = 0;
    std::uint8_t access = 0;
    if (read) {
        if (!ftdrdq(&c->dta, &names)) {
            ftrprt();
            return;
        }
        const auto* r = reinterpret_cast<const ftrdqrec*>(LPDUP);
        identity = &r->identity;
        access = std::uint8_t(r->access.context);
        level = r->access.level.present ? r->access.level.value : 0;
        lock = r->lock.present ? r->lock.value : 0;
        op = -1;
        if (!ftvxxp(c->sctn, access)) {
            osirelb(&names);
            ftrusr();
            return;
        }
        c->cond |= FCSENDER;
    } else {
        if (!ftdwrq(&c->dta, &names)) {
            ftrprt();
            return;
        }
        const auto* r = reinterpret_cast<const ftwrqrec*>(LPDUP);
        identity = &r->identity;
        op = r->operation;
        lock = r->lock.present ? r->lock.value : 0;
        c->cond &= ~FCSENDER;
    }
    c->acsctx = access;
    std::int32_t number;
    std::uint8_t ident = identof(*identity, &number);
    std::uint8_t bit = 0;
    int ok = onetransfer(c) && modebit(op, &bit);
    if (ok) ftlryq();
    if (ok && ident != IDSINGLE && ident != IDLIST) osirelb(&names);
    ok = ok && (!names || ftdnnp(&names)) && fadumay(ident, bit);
    if (ok) ++c->bdtnb;
    ok = ok && ftvflp(std::uint8_t(lock), c->enablck) && docctx(c);
    if (!ok) {
        osirelb(&names);
        ftrprt();
        return;
    }
    if (read) {
        const std::uint8_t o[4] = {0, ident, std::uint8_t(lock), access};
        ftxbtq(c->upchan, o, number, level, names, FREADID);
        c->cond |= FCMAYSEND;
    } else {
        const std::uint8_t o[4] = {std::uint8_t(op), ident, std::uint8_t(lock), 0};
        ftxbtq(c->upchan, o, number, 0, names, FWRITID);
        c->cond |= FCMAYRECV;
    }
    c->ffup = 1;
}

// The first n octets of an element, read in place.
void head(const bcb* b, std::uint8_t* h, int n) {
    int k = 0;
    for (const fcb* f = b->buffirst; f && k < n; f = f->bufdnxt)
        for (std::int32_t i = 0; i < f->bufdulg && k < n; ++i)
            h[k++] = f->bufddptr[f->bufdoff + i];
}

// One encoded element onto the data chain, in the given context.
int queued(bcb* b, int context) {
    if (!b) return 0;
    ftGBP = b;
    ftqpdu(PFDATA, 2, context);
    return 1;
}

// A node descriptor: arc length, data exists, name form, then the name;
// the buffer is consumed.
int queuenode(ftctx* c, bcb* b) {
    std::uint8_t h[4] = {0xff, 0, 0, 0};
    if (b->bufulg >= 4) head(b, h, 4);
    if (h[0] != EKNODE || (c->dtaerror & DENODE) || c->more || !ftvndp(h[1], h[2] != 0, h[3])) {
        osirelb(&b);
        return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    }
    osiremb(&b, 4);
    if (ftbndq(&b, h[1], h[2], h[3]) != 0) {
        osirelb(&b);
        return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    }
    return queued(b, CXFADU);
}

// Subtree marks: one enter mark or a run of exit marks, optionally followed
// by one node descriptor in the same buffer.
int queuemarks(ftctx* c, bcb* b, std::uint8_t kind) {
    if ((c->dtaerror & DESUB) || c->more) {
        osirelb(&b);
        return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    }
    std::uint8_t k = kind;
    do {
        osiremb(&b, 1);
        bcb* m = nullptr;
        if (kind == EKENTER) {
            ++c->parenth;
        } else if (c->parenth == 0) {
            osirelb(&b);
            return refuse(FDORDER, int(offsetof(ftctx, parenth)));
        } else {
            --c->parenth;
        }
        if ((kind == EKENTER ? ftbnsq(&m) : ftbxsq(&m)) != 0 || !queued(m, CXFADU)) {
            osirelb(&m);
            osirelb(&b);
            return 0;
        }
        k = 0xff;
        if (b && b->bufulg > 0) head(b, &k, 1);
    } while (kind == EKEXIT && k == EKEXIT);
    // No plain file contents once the data is structured by subtrees.
    if (kind == EKENTER) c->dtaerror |= DEFC;
    if (!b || b->bufulg == 0) {
        osirelb(&b);
        return 1;
    }
    return queuenode(c, b);
}

// File contents: the encoder's octet, then the contents.
int queuecontents(ftctx* c, bcb* b) {
    std::uint8_t h[3] = {0xff, 0, 0};
    if (b->bufulg >= 3) head(b, h, 3);
    if (h[0] != EKCONT || (c->dtaerror & DEFC)) {
        osirelb(&b);
        return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    }
    osiremb(&b, 3);
    ftbfcq(c->sctn[2], &b, h[1], h[2]);
    if (logflag && b) {
        ositrace("File_Cont_Data_El");
        o_disp(b);
    }
    ftGBP = b;
    ftqpdu(PFDATA, 2, CXDOC);
    return 1;
}

// The contents type in the stream slot of a directory entry (its first
// field: length, kind 2 a value, then the three octets).
bool entryct(bcb* stream, std::uint8_t ct[3]) {
    std::vector<std::uint8_t> v = stream ? ftoctets(stream) : std::vector<std::uint8_t>{};
    if (stream) srdvbm(stream, nullptr, 0);
    if (v.size() < 5 || v[0] < 4 || v[1] < 2 || v[2] != 0) return false;
    std::memcpy(ct, &v[2], 3);
    return true;
}

// An attribute of a directory entry: the last-element flag, the slot, then
// the value; the last one sends the entry as one set of read attributes.
int queueattr(ftctx* c, bcb* b) {
    std::uint8_t h[3] = {0xff, 0, 0xff};
    if (b->bufulg >= 3) head(b, h, 3);
    if (h[0] != EKATTR || (c->dtaerror & DEATTR) || h[2] >= NBSSLOTS) {
        osirelb(&b);
        return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    }
    osiremb(&b, 3);
    osirelb(&c->nbs9[h[2]]);
    c->nbs9[h[2]] = b;
    if (!h[1]) {
        c->more = 1;
        return 1;
    }
    c->more = 0;
    bcb** p = c->nbs9;
    bcb* param = nullptr;
    std::uint8_t ct[3];
    int rc = 0;
    if (p[NBSPARAM]) rc = !entryct(p[NBSSTREAM], ct) || ftbdtp(&param, &p[NBSPARAM], ct[2]);
    osirelb(&p[NBSPARAM]);
    bcb* set = nullptr;
    if (rc == 0) rc = ftbraa(&set, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &param);
    osirelb(&param);
    for (int i = 0; i < NBSSLOTS; ++i)
        osirelb(&p[i]);
    if (rc != 0 || !set) {
        osirelb(&set);
        return refuse(FDELEM, int(offsetof(ftctx, nbs9)));
    }
    ftbfcq(c->sctn[2], &set, 0, 0);
    return queued(set, CXDOC);
}

// One data unit's elements onto the data chain, each by its kind octet.
int queueunit(ftctx* c, bcb* chain) {
    while (chain) {
        bcb* b = chain;
        chain = b->bufnxt;
        b->bufnxt = nullptr;
        std::uint8_t kind = 0xff;
        if (b->bufulg > 0) head(b, &kind, 1);
        int ok;
        switch (kind) {
        case EKCONT:
            ok = queuecontents(c, b);
            break;
        case EKNODE:
            ok = queuenode(c, b);
            break;
        case EKENTER:
        case EKEXIT:
            ok = queuemarks(c, b, kind);
            break;
        case EKATTR:
            ok = queueattr(c, b);
            break;
        default:
            osirelb(&b);
            ok = refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
        }
        if (!ok) {
            osirelb(&chain);
            return 0;
        }
    }
    return 1;
}

// A received element with its header (n octets) for the user onto the
// reception chain.
void deliver(ftctx* c, bcb* b, const std::uint8_t* h, int n) {
    if (!b) {
        nosigetb(&b, n, 0);
        osiwrb(b, h, n);
    } else {
        osispcb(&b, n);
        b->bufcur = b->buffirst;
        b->bufclg = b->buffirst->bufdoff;
        osiwrb(b, h, n);
    }
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    if (c->ldta)
        c->ldta->bufnxt = b;
    else
        c->wdta = b;
    c->ldta = b;
}

void deliverelem(ftctx* c, bcb* b, std::uint8_t complete, std::uint8_t ident) {
    const std::uint8_t h[3] = {EKCONT, complete, ident};
    deliver(c, b, h, 3);
}

// The elements received so far to the user once no more input waits.
void received(ftctx* c) {
    if (c->fpsdu) return;
    ftxref();
    ftlryq();
}

// A structure element the document type forbids, or an exit past the root.
void badelem() {
    refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
    ftrprt();
}

// The acknowledgement in a request, when it carries one.
int acked(const ftctx* c) {
    std::int64_t a;
    std::memcpy(&a, GIP->intparm, sizeof a);
    return !recovers(c) || a == 0 || ftvcks(GIP);
}

// The fragmented-data decoder over the P-DATA under analysis, each piece
// to take (0 stops it); 0 when the data does not decode.
template <class F> int eachpiece(ftctx* c, F take) {
    ftfcrec* fr = ftfcr();
    if (!fr) return refuse(FDNOCTX);
    bcb* in = c->dta;
    c->dta = nullptr;
    for (;;) {
        bcb* out = nullptr;
        std::uint8_t ident = 0;
        int r = ftdfcq(c->sctn[2], &fr->st, in, &out, &ident);
        in = nullptr;
        if (r == FTFC_FAILED) {
            osirelb(&out);
            return 0;
        }
        if (!take(out, r, ident)) return 0;
        if (r != FTFC_MORE) return 1;
    }
}

// One directory entry (consumed), a set of read attributes, to the user as
// one attribute element per attribute present, the last one flagged.
int entryout(ftctx* c, bcb* entry) {
    if (!ftmroom(ftlraa())) {
        osirelb(&entry);
        return refuse(FDELEM, int(offsetof(ftctx, dta)));
    }
    std::uint8_t* area = LPDUP;
    bcb* raw = nullptr;
    int rc = DNbs9_DE(&entry, area);
    if (rc == 0) std::memcpy(&raw, area, sizeof raw);
    bool extra = entry && entry->bufulg > 0;
    osirelb(&entry);
    if (rc != 0 || extra) {
        osirelb(&raw);
        return refuse(FDELEM, int(offsetof(ftctx, dta)));
    }
    bcb* v[NBSSLOTS];
    // The set's decoder leaves the entry's contents type in the context's;
    // the listing's own is kept.
    std::uint8_t own[3];
    std::memcpy(own, c->sctn, 3);
    bcb* param = nullptr;
    int ok = ftdraa(&raw, area, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &param);
    v[NBSPARAM] = nullptr;
    if (ok && param) ok = ftddtp(&param, &v[NBSPARAM], c->sctn);
    std::memcpy(c->sctn, own, 3);
    if (!ok) {
        osirelb(&param);
        for (bcb*& b : v)
            osirelb(&b);
        return 0;
    }
    int last = -1;
    for (int i = 0; i < NBSSLOTS; ++i)
        if (v[i]) last = i;
    for (int i = 0; i < NBSSLOTS; ++i)
        if (v[i]) {
            const std::uint8_t h[3] = {EKATTR, std::uint8_t(i == last), std::uint8_t(i)};
            deliver(c, v[i], h, 3);
        }
    return 1;
}

} // namespace

void ftfwrq() {
    askrw(false);
}

void ftfrdq() {
    askrw(true);
}

void ftprdq() {
    ftirwq(true);
}

void ftpwrq() {
    ftirwq(false);
}

bool ftsndfull(const ftctx* c) {
    return recovers(c) && c->nxack - (c->wacpi ? c->wacpi : c->acpi) >= c->wsnd;
}

void ftfsnq() {
    ftctx* c = ftcx();
    c->cond &= ~FCMAYSEND;
    c->lcdta = nullptr;
    c->frec |= FRSENDING;
    // The user has answered its confirmation: what the peer sent meanwhile
    // (its cancel) is analysed again.
    c->ffup = 0;
    std::int64_t ckpt;
    std::memcpy(&ckpt, ufield(FSSND, 0), 8);
    std::uint8_t eod = *ufield(FSSND, 1), action = *ufield(FSSND, 2);
    bcb* data = GIP->intbf1p;
    bcb* diag = GIP->intbf2p;
    GIP->intbf1p = GIP->intbf2p = nullptr;
    if (!data && (!ckpt || !recovers(c)) && !eod) {
        osirelb(&diag);
        refuse(FDNONE);
        ftitfp(0, ftfieldoff(FSSND, false, 0));
        ftitfp(0, ftfieldoff(FSSND, false, 1));
        ftitfp(1, 0);
        ftrusr();
        return;
    }
    int ok = queueunit(c, data);
    if (ok && ckpt && recovers(c) && !eod) {
        if (ckpt != c->nxcpi || !c->lcdta) {
            ok = refuse(FDCKPT, int(offsetof(ftctx, nxcpi)));
        } else {
            c->nxack = ckpt;
            ++c->nxcpi;
            // ftxpdu follows a marked last buffer with the synchronization.
            c->lcdta->bufprp = c->lcdta;
        }
    }
    if (ok && eod) {
        if (c->more) {
            ok = refuse(FDORDER, int(offsetof(ftctx, more)));
        } else if (c->parenth == 0) {
            c->frec |= FRDATAEND;
            ok = ftbdeq(&ftGBP, action, diag) == 0;
            diag = nullptr;
            if (ok) ftqpdu(PFDATA, 2, 16);
        }
    }
    osirelb(&diag);
    if (!ok) {
        ftrusr();
        return;
    }
    if (c->fpsdu) {
        if (c->frec & FRDATAEND) c->cond |= FCDATAEND;
        c->frec &= std::uint8_t(~FRDATAEND);
        return;
    }
    if (!c->wdta) {
        ftxsnf();
        return;
    }
    if (c->cond & FCRDYWAIT) {
        // The ready sends everything waiting as one P-DATA. Meanwhile a unit
        // that only adds file contents is confirmed, so that the user's next
        // unit joins the same burst; a checkpoint or the data end waits for
        // the ready, as nothing may join behind it. Only types of file
        // contents alone join: a larger P-DATA reaches the peer in pieces,
        // and a structure element's value cut between two pieces is not
        // taken up again whole.
        if (!eod && !(ckpt && recovers(c)) && !ftsndfull(c) && c->joined < JOINUNITS &&
            contentsonly(c) && waiting(c->wdta) < JOINMAX) {
            ++c->joined;
            ftxsnf();
        }
        return;
    }
    ftxpdu();
    // A full window holds the confirmation until the peer confirms a
    // synchronization (ftlmif).
    if (!ftsndfull(c)) ftxsnf();
}

void ftpfcq() {
    ftctx* c = ftcx();
    int ok = eachpiece(c, [c](bcb* out, int r, std::uint8_t ident) {
        if (out || r != FTFC_PARTIAL) {
            if (logflag && out) {
                ositrace("File_Cont_Inc");
                o_disp(out);
            }
            deliverelem(c, out, r != FTFC_PARTIAL, ident);
        }
        return 1;
    });
    if (!ok) {
        ftrprt();
        return;
    }
    received(c);
}

void ftpndq() {
    ftctx* c = ftcx();
    if (c->dtaerror & DENODE) {
        badelem();
        return;
    }
    bcb* name = nullptr;
    std::int32_t kind = 0;
    if (!ftdndq(&c->dta, &name, &kind)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftndqrec*>(LPDUP);
    std::int32_t arc = r->arc_length;
    std::uint8_t exists = r->data_exists;
    if (!ftvndp(arc, exists != 0, kind)) {
        osirelb(&name);
        ftrprt();
        return;
    }
    const std::uint8_t h[3] = {EKNODE, std::uint8_t(arc), exists};
    deliver(c, name, h, 3);
    received(c);
}

void ftpnsq() {
    ftctx* c = ftcx();
    if (c->dtaerror & DESUB) {
        badelem();
        return;
    }
    if (!ftdnsq(&c->dta)) {
        ftrprt();
        return;
    }
    ++c->parenth;
    c->dtaerror |= DEFC;
    deliver(c, nullptr, &EKENTER, 1);
    received(c);
}

void ftpxsq() {
    ftctx* c = ftcx();
    if ((c->dtaerror & DESUB) || c->parenth == 0) {
        badelem();
        return;
    }
    if (!ftdxsq(&c->dta)) {
        ftrprt();
        return;
    }
    --c->parenth;
    deliver(c, nullptr, &EKEXIT, 1);
    received(c);
}

void ftpfdq() {
    ftctx* c = ftcx();
    if (c->dtaerror & DEATTR) {
        badelem();
        return;
    }
    // An entry cut across P-DATA waits in the first attribute slot for its
    // rest.
    bcb*& held = c->nbs9[0];
    int ok = eachpiece(c, [c, &held](bcb* out, int r, std::uint8_t) {
        if (out) osiasmb(&held, &held, &out);
        if (r == FTFC_PARTIAL || !held) return 1;
        bcb* entry = held;
        held = nullptr;
        return entryout(c, entry);
    });
    if (!ok) {
        osirelb(&held);
        ftrprt();
        return;
    }
    received(c);
}

void ftpdeq() {
    ftctx* c = ftcx();
    bcb* diag = nullptr;
    if (!ftddeq(&c->dta, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const ftdeqrec*>(LPDUP);
    if (c->parenth == 0)
        c->frec |= FRDATAEND;
    else
        ftlryq();
    ftVeod = 1;
    ftVars = std::uint8_t(r->action_result);
    ftVdia = diag;
    ftxref();
}

void ftfreq() {
    ftctx* c = ftcx();
    c->cond &= ~FCMAYRECV;
    if (recovers(c) && !ftvcks(GIP)) {
        ftrusr();
        return;
    }
    if (c->wcpi)
        ftxcki();
    else
        c->ffup = 0;
}

void ftfteq() {
    ftctx* c = ftcx();
    if (!(c->cond & FCSENDER) && !acked(c)) {
        ftrusr();
        return;
    }
    if (ftbteq(&ftGBP, 0)) {
        ftrusr();
        return;
    }
    ftqfpdu(false, "F-TRANSFER-END-request");
    c->ffup = 0;
    ftlryq();
}

void ftpteq() {
    ftctx* c = ftcx();
    if (!ftdteq(&c->dta)) {
        ftrprt();
        return;
    }
    ftxcks(c->upchan, c->wacpi, FTREID);
    c->wacpi = 0;
}

void ftftes() {
    ftctx* c = ftcx();
    bool sender = c->cond & FCSENDER;
    if (!sender && !acked(c)) {
        ftrusr();
        return;
    }
    std::uint8_t action = *ufield(FSTRERS, 1);
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    if (ftbtes(&ftGBP, action, 0, diag)) {
        ftrusr();
        return;
    }
    ftqfpdu(false, "F-TRANSFER-END-response");
    if (ftckpt(c) && (ftprm(FPUPCOMP) || sender)) ftlgtq();
    c->cond &= ~(FCRESUME | FCDATAEND | FCSENDER);
    ftlryq();
    c->acpi = 0;
}

void ftptes() {
    ftctx* c = ftcx();
    if (ftckpt(c) && !(c->cond & FCSENDER) && c->hdr.dumsta == TI_TRE_PD) {
        // The responder gives the tokens back behind its response.
        ftpushin(c, c->dta);
        c->dta = nullptr;
        c->ffup = 1;
        c->nxst = TI_SYM_TK;
        // The stack hands on the tokens only once it has its ready.
        ftlryq();
        return;
    }
    bcb* diag = nullptr;
    if (!ftdtes(&c->dta, &diag)) {
        ftrprt();
        return;
    }
    const auto* r = reinterpret_cast<const fttesrec*>(LPDUP);
    c->cond &= ~(FCRESUME | FCDATAEND | FCSENDER);
    c->acpi = 0;
    ftxtes(c->upchan, std::uint8_t(r->action_result), c->wacpi, diag, FTRECF);
    c->wacpi = 0;
    c->ffup = 0;
    ftlryq();
}

void ftfryq() {
    ftctx* c = ftcx();
    c->cond &= ~FCRDYOWED;
    c->ffup = 0;
    ftlryq();
}
