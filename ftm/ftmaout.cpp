// PDU output and data delivery of the FTAM machine: PDUs down at once or
// batched on the data chain, received data, checkpoints and send
// confirmations up to the user, the check of the user's acknowledgements,
// and the data the machine drops.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmatrc.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// The header octets and the contents of an element usually lie in two
// fragments (the header in its own, since the contents share the received
// unit's area with the other elements): the contents are read in place.
const std::uint8_t* ftelement(const bcb* b, std::uint8_t head[3], std::size_t* len,
                              std::vector<std::uint8_t>* scratch) {
    *len = 0;
    if (!b || b->bufulg < 3) return nullptr;
    const fcb* f = b->buffirst;
    std::int32_t at = 0;
    int k = 0;
    while (f && k < 3) {
        std::int32_t take = std::min<std::int32_t>(f->bufdulg - at, 3 - k);
        if (take > 0) {
            std::memcpy(head + k, f->bufddptr + f->bufdoff + at, std::size_t(take));
            k += take;
            at += take;
        }
        if (at >= f->bufdulg) {
            f = f->bufdnxt;
            at = 0;
        }
    }
    if (k < 3) return nullptr;
    std::size_t rest = std::size_t(b->bufulg) - 3;
    *len = rest;
    while (f && at >= f->bufdulg) {
        f = f->bufdnxt;
        at = 0;
    }
    if (rest == 0) return head;
    if (f && std::size_t(f->bufdulg - at) == rest) return f->bufddptr + f->bufdoff + at;
    scratch->resize(rest);
    std::size_t got = 0;
    for (; f && got < rest; f = f->bufdnxt, at = 0) {
        std::size_t take =
            std::min(rest - got, std::size_t(std::max<std::int32_t>(f->bufdulg - at, 0)));
        std::memcpy(scratch->data() + got, f->bufddptr + f->bufdoff + at, take);
        got += take;
    }
    *len = got;
    return scratch->data();
}

int ftelkind(const bcb* b) {
    if (!b || b->bufulg <= 0) return -1;
    for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
        if (f->bufdulg > 0) return f->bufddptr[f->bufdoff];
    return -1;
}

void ftfdrp() {
    if (!GIP) return;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

void ftpdrp() {
    ftctx* c = ftcx();
    if (!c) return;
    osirelb(&c->wdta);
    c->lastid = 0;
    c->ldta = nullptr;
    c->lcdta = nullptr;
    c->joined = 0;
    c->frec = std::uint8_t(c->frec & ~0x04);
    c->more = 0;
}

// ---------------------------------------------------------------------------
// PDU output: at once in a P-DATA of its own, or onto the data chain that
// leaves as one burst.

std::uint8_t ftVeod = 0;
std::uint8_t ftVars = 0;
bcb* ftVdia = nullptr;

namespace {

constexpr std::int32_t PFBEGIN = 0x08, PFEND = 0x40;
constexpr std::uint8_t FRSENDING = 0x04, FRDATAEND = 0x08;
constexpr std::int32_t FDBADACK = 6002, FDWINDOW = 6000;

std::int32_t pciof(const ftctx* c, int context) {
    switch (context) {
    case 16:
        return c->fpci;
    case 32:
        return c->fadu;
    case 64:
        return c->dtid;
    default:
        return context;
    }
}

std::int32_t sentflags(const ftctx* c, std::int32_t flags, int kind, std::int32_t pci) {
    if (kind == 3) return flags + 0x21;
    if ((flags & PFBEGIN) && (flags & PFEND)) return flags + 0x31;
    std::int32_t f = flags;
    if (flags & PFBEGIN) f += 0x10;
    if (flags & PFEND) f += 0x20;
    bool mgt = ftprm(FPMGTSRV) & 0x01;
    return f + (mgt && pci == c->fpci ? 0x49 : 0x02);
}

} // namespace

void ftqpdu(std::int32_t flags, int kind, int context) {
    ftctx* c = ftcx();
    bcb* b = ftGBP;
    ftGBP = nullptr;
    if (!b) return;
    b->bufprp = nullptr;
    std::int32_t pci = pciof(c, context);
    if (logflag) asntrace(b, pci == c->fpci ? "FTAM PDU sent" : "File_Cont_Inc", "f");
    if (kind == 1 || kind == 3) {
        b->bufpri1 = sentflags(c, flags, kind, pci);
        b->bufpri2 = pci;
        xpdta(c->dnchan, b, 0, PDATRQ);
        return;
    }
    if (kind != 2) {
        osirelb(&b);
        return;
    }
    if (c->ldta && pci == c->lastid) {
        // The data joins the last buffer in place.
        bcb* last = c->ldta;
        bcb* joined = nullptr;
        osiasmb(&joined, &last, &b);
        joined->bufpri1 = flags + 0x02;
    } else {
        if (c->ldta)
            c->ldta->bufnxt = b;
        else
            c->wdta = b;
        c->ldta = b;
        b->bufpri2 = pci;
        // A PDU that shares no buffer still names its kind (data value), as
        // a joined one does: the stack side sends a buffer of kind 0 bare,
        // outside any presentation data value, and the peer aborts.
        b->bufpri1 |= flags;
        if ((b->bufpri1 & 0x07) == 0) b->bufpri1 += 0x02;
        c->lastid = pci;
    }
    if ((flags & PFEND) && pci == c->dtid) c->lcdta = c->ldta;
}

void ftxpdu() {
    ftctx* c = ftcx();
    bcb* chain = c->wdta;
    bcb* last = c->ldta;
    c->wdta = c->ldta = nullptr;
    bool checkpoint = false;
    if (chain && last && (last->bufpri1 & PFEND)) {
        chain->bufpri1 |= 0x20;
        c->lastid = 0;
        checkpoint = last->bufprp != nullptr;
        last->bufprp = nullptr;
    }
    if (chain && (chain->bufpri1 & PFBEGIN)) chain->bufpri1 += 0x10;
    c->lcdta = nullptr;
    c->joined = 0;
    xpdta(c->dnchan, chain, 0, checkpoint ? PDATRQ : PDATRQR);
    if (ftGBP) osirelb(&ftGBP);
    if (checkpoint) ftlmiq(&c->nxsyp, 0x80, 0x80);
    c->cond |= FCRDYWAIT;
}

void ftxref() {
    ftctx* c = ftcx();
    bcb* data = c->wdta;
    c->wdta = c->ldta = nullptr;
    c->lastid = 0;
    bcb* d = ftVdia;
    ftVdia = nullptr;
    ftxdtr(c->upchan, ftVeod, ftVars, c->wcpi, data, d, 0x1222);
    if (c->wcpi) {
        c->nxack = c->wcpi;
        c->wcpi = 0;
    }
    if (c->frec & FRDATAEND) {
        ftVars = ftVeod = 0;
        c->cond |= FCDATAEND;
        if (!(c->cond & FCINIT)) c->cond |= FCRDYOWED;
        c->frec = std::uint8_t(c->frec & ~FRDATAEND);
    } else {
        c->cond |= FCMAYRECV;
    }
    c->ffup = 1;
}

void ftxcki() {
    ftctx* c = ftcx();
    ftxckq(c->upchan, c->wcpi, 0x1222);
    c->nxack = c->wcpi;
    c->wcpi = 0;
    c->cond |= FCMAYRECV;
    c->ffup = 1;
}

void ftxsnf() {
    ftctx* c = ftcx();
    ftxckr(c->upchan, c->wacpi, 0x1221);
    c->frec = std::uint8_t(c->frec & ~FRSENDING);
    c->ffup = 1;
    if (c->frec & FRDATAEND) {
        c->cond |= FCDATAEND;
        if (!(c->cond & FCINIT)) c->cond |= FCRDYOWED;
        c->frec = std::uint8_t(c->frec & ~FRDATAEND);
    } else {
        c->cond |= FCMAYSEND;
    }
    if (c->wacpi) {
        c->acpi = c->wacpi;
        c->wacpi = 0;
    }
}

int ftvcks(const intcb* i) {
    ftctx* c = ftcx();
    std::int64_t a = 0;
    std::memcpy(&a, i->intparm, sizeof a);
    if (a != 0) {
        if (a > c->acpi && a <= c->nxack) {
            c->acpi = a;
            ftlmis(std::int32_t(c->offst + a));
            return 1;
        }
        ftride = FDBADACK;
        ftrshw(3, 0, FDBADACK);
        ftrshw(0, 0, 0);
        ftrshw(4, int(offsetof(ftctx, nxack)), 0);
        ftrshw(4, int(offsetof(ftctx, acpi)), 0);
        return 0;
    }
    if (c->nxack - c->acpi == c->wrec) {
        ftride = FDWINDOW;
        ftrshw(3, 0, FDWINDOW);
        ftrshw(4, int(offsetof(ftctx, nxack)), 0);
        ftrshw(4, int(offsetof(ftctx, acpi)), 0);
        ftrshw(4, int(offsetof(ftctx, wrec)), 0);
        return 0;
    }
    return 1;
}
