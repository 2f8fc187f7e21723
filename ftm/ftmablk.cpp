// Bulk data transfer and checkpoint actions of the FTAM machine, both
// roles: F-READ and F-WRITE asked and received, the sender's data units
// (F-SEND) with their checkpoints and the window that holds the sender back,
// the receiver's file contents and its answer (F-RECEIVE), F-DATA-END,
// F-TRANSFER-END and the user's F-READY.
#include "ftm/ftm.h"
#include "ftm/ftm3rec.h"
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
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
constexpr std::uint8_t IDSINGLE = 0x30, IDLIST = 0x40, IDNUMBER = 0x50;
constexpr std::int32_t PFDATA = 0x48;
// Forbidden elements: file contents, subtree marks, node descriptors,
// attribute elements.
constexpr std::uint8_t DEFC = 0x01;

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

// The elements the document type allows in a transfer.
std::uint8_t dtmask(std::uint8_t doctype) {
    switch (doctype) {
    case 2:
    case 4:
    case 6:
        return 0x0a;
    case 5:
    case 7:
    case 8:
    case 11:
    case 12:
        return 0x08;
    case 9:
    case 13:
        return 0x07;
    default:
        return 0x0e;
    }
}

// The presentation context of the open document, from the association's
// contents-type records {contents type, abstract syntax, identifier (16
// bits), result, transfer syntax}.
int docctx(ftctx* c) {
    std::vector<std::uint8_t> v = c->ctn ? ftoctets(c->ctn) : std::vector<std::uint8_t>{};
    for (std::size_t p = 0; p + 8 <= v.size(); p += 8)
        if (std::memcmp(&v[p], c->sctn, 3) == 0 && v[p + 6] == 0) {
            c->dtid = v[p + 4] << 8 | v[p + 5];
            c->trstx = v[p + 7];
            c->dtaerror = dtmask(c->sctn[2]);
            c->parenth = c->more = 0;
            c->ccc = 0;
            if (ftfcr()) ftdfci(&ftfcr()->st);
            return 1;
        }
    return refuse(FDNONE, int(offsetof(ftctx, sctn)));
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

int fadumay(std::uint8_t ident, std::uint8_t actions) {
    ftctx* c = ftcx();
    if (ftvfip(c->sctn[2], ident, actions)) return 1;
    ftrshw(4, int(offsetof(ftctx, sctn)), 0);
    return 0;
}

// The identity the user gives (its node names consumed) as the PDU's
// element; 0 when it does not encode.
int faduelem(std::uint8_t ident, std::int32_t number, bcb** names, bcb** elem) {
    *elem = nullptr;
    bcb* name = nullptr;
    bool named = ident == IDSINGLE || ident == IDLIST;
    if (named && ftbnnp(&name, *names)) {
        *names = nullptr;
        return 0;
    }
    if (!named) osirelb(names);
    *names = nullptr;
    return ftbfip(elem, ident, number, name) == 0;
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
    int ok = onetransfer(c) && modebit(read ? -1 : op, &bit) && ftvflp(lock, c->enablck) &&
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

// The first three octets of an element, read in place (0xff first when it
// is shorter).
void head(const bcb* b, std::uint8_t h[3]) {
    if (b->bufulg < 3) return;
    int n = 0;
    for (const fcb* f = b->buffirst; f && n < 3; f = f->bufdnxt)
        for (std::int32_t i = 0; i < f->bufdulg && n < 3; ++i)
            h[n++] = f->bufddptr[f->bufdoff + i];
}

// One data unit's elements of file contents onto the data chain.
int queueunit(ftctx* c, bcb* chain) {
    while (chain) {
        bcb* b = chain;
        chain = b->bufnxt;
        b->bufnxt = nullptr;
        std::uint8_t h[3] = {0xff, 0, 0};
        head(b, h);
        if (h[0] != 0 || (c->dtaerror & DEFC)) {
            osirelb(&b);
            osirelb(&chain);
            return refuse(FDELEM, int(offsetof(ftctx, dtaerror)));
        }
        osiremb(&b, 3);
        ftbfcq(c->sctn[2], &b, h[1], h[2]);
        if (logflag && b) {
            ositrace("File_Cont_Data_El");
            o_disp(b);
        }
        ftGBP = b;
        ftqpdu(PFDATA, 2, 64);
    }
    return 1;
}

// A received element with its header for the user onto the reception chain.
void deliverelem(ftctx* c, bcb* b, std::uint8_t complete, std::uint8_t ident) {
    const std::uint8_t h[3] = {0, complete, ident};
    if (!b) {
        nosigetb(&b, 3, 0);
        osiwrb(b, h, 3);
    } else {
        osispcb(&b, 3);
        b->bufcur = b->buffirst;
        b->bufclg = b->buffirst->bufdoff;
        osiwrb(b, h, 3);
    }
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    if (c->ldta)
        c->ldta->bufnxt = b;
    else
        c->wdta = b;
    c->ldta = b;
}

// The acknowledgement in a request, when it carries one.
int acked(const ftctx* c) {
    std::int64_t a;
    std::memcpy(&a, GIP->intparm, sizeof a);
    return !recovers(c) || a == 0 || ftvcks(GIP);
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
    if (c->cond & FCRDYWAIT) return;
    ftxpdu();
    // A full window holds the confirmation until the peer confirms a
    // synchronization (ftlmif).
    if (recovers(c) && c->nxack - (c->wacpi ? c->wacpi : c->acpi) >= c->wsnd) return;
    ftxsnf();
}

void ftpfcq() {
    ftctx* c = ftcx();
    ftfcrec* fr = ftfcr();
    if (!fr) {
        refuse(FDNOCTX);
        ftrprt();
        return;
    }
    bcb* in = c->dta;
    c->dta = nullptr;
    for (;;) {
        bcb* out = nullptr;
        std::uint8_t ident = 0;
        int r = ftdfcq(c->sctn[2], &fr->st, in, &out, &ident);
        in = nullptr;
        if (r == FTFC_FAILED) {
            osirelb(&out);
            ftrprt();
            return;
        }
        if (out || r != FTFC_PARTIAL) {
            if (logflag && out) {
                ositrace("File_Cont_Inc");
                o_disp(out);
            }
            deliverelem(c, out, r != FTFC_PARTIAL, ident);
        }
        if (r != FTFC_MORE) break;
    }
    if (c->fpsdu) return;
    ftxref();
    ftlryq();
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
