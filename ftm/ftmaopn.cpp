// Grouping and file open regime actions of the FTAM machine, both roles:
// F-BEGIN-GROUP and F-END-GROUP with the checks that close a group, and
// F-CLOSE.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::int32_t FDGROUPSEQ = 1015, FDTHRESH = 1016;
constexpr std::int32_t PFBEGIN = 0x08, PFEND = 0x40;
constexpr std::uint8_t CLACCESS = 0x08, CLTRANSFER = 0x20, CLTRMGT = 0x10;

int refuse(std::int32_t id, int field) {
    ftride = id;
    ftrshw(3, 0, id);
    ftrshw(4, field, 0);
    return 0;
}

// A group opens: the primitives already excluded by the regime it opens
// in, the state to come back to, an empty list.
void opengroup(ftctx* c, std::uint8_t mask, std::int32_t threshold) {
    c->grping = mask;
    c->grpisi = c->hdr.dumsta;
    c->grpnsi = c->hdr.dumsta;
    std::memset(c->grped, 0, sizeof c->grped);
    c->nbgrp = 0;
    c->thresh = std::uint8_t(threshold);
}

void beginrq(std::uint8_t mask) {
    ftctx* c = ftcx();
    std::int32_t threshold;
    std::memcpy(&threshold, GIP->intparm, 4);
    ftfdrp();
    opengroup(c, mask, threshold);
    if (ftbbgq(&ftGBP, threshold)) {
        ftrusr();
        return;
    }
    ftqpdu(PFBEGIN, 1, 16);
}

void beginind(std::uint8_t mask) {
    ftctx* c = ftcx();
    if (!ftdbgq(&c->dta)) {
        ftrprt();
        return;
    }
    std::int32_t threshold = reinterpret_cast<const ftbgqrec*>(LPDUP)->threshold;
    opengroup(c, mask, threshold);
    ftxbgq(c->upchan, threshold, 0x1217);
}

// What an F-END-GROUP request needs, on either side: the threshold reached
// (any count under the access class) and, under the transfer classes, a
// group that reached F-OPEN, F-DESELECT or F-DELETE.
int groupdone(const ftctx* c) {
    if (c->cls != CLACCESS && c->nbgrp != c->thresh) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrshw(4, int(offsetof(ftctx, thresh)), 0);
        return 0;
    }
    if ((c->cls & (CLTRANSFER | CLTRMGT)) && c->grping != 0xFF)
        return refuse(FDGROUPSEQ, int(offsetof(ftctx, grping)));
    return 1;
}

} // namespace

void ftfigq() {
    beginrq(0x20);
}
void ftfsgq() {
    beginrq(0x33);
}
void ftfogq() {
    beginrq(0x13);
}
void ftpigq() {
    beginind(0x20);
}
void ftpsgq() {
    beginind(0x33);
}
void ftpogq() {
    beginind(0x13);
}

void ftfegq() {
    ftctx* c = ftcx();
    ftfdrp();
    if (!groupdone(c) || ftbegq(&ftGBP)) {
        ftrusr();
        return;
    }
    ftqpdu(PFEND, 1, 16);
    ftlryq();
    c->ffup = 0;
}

void ftpegq() {
    ftctx* c = ftcx();
    if (!groupdone(c) || !ftdegq(&c->dta)) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, 0x1219);
}

void ftfbgs() {
    ftctx* c = ftcx();
    ftfdrp();
    if (!c->nbgrp) {
        refuse(FDGROUPSEQ, int(offsetof(ftctx, nbgrp)));
        ftrusr();
        return;
    }
    if (ftbbgs(&ftGBP)) {
        ftrusr();
        return;
    }
    ftqpdu(PFBEGIN, 1, 16);
}

void ftpbgs() {
    ftctx* c = ftcx();
    if (!c->nbgrp) {
        refuse(FDGROUPSEQ, int(offsetof(ftctx, nbgrp)));
        ftrprt();
        return;
    }
    if (!ftdbgs(&c->dta)) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, 0x1218);
}

void ftfegs() {
    ftctx* c = ftcx();
    ftfdrp();
    if (c->nbgrp) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrusr();
        return;
    }
    c->nxst = c->grpnsi;
    if (ftbegs(&ftGBP)) {
        ftrusr();
        return;
    }
    ftqpdu(PFEND, 1, 16);
    ftlryq();
}

void ftpegs() {
    ftctx* c = ftcx();
    if (c->nbgrp) {
        refuse(FDTHRESH, int(offsetof(ftctx, nbgrp)));
        ftrprt();
        return;
    }
    if (!ftdegs(&c->dta)) {
        ftrprt();
        return;
    }
    c->nxst = c->grpnsi;
    xfer(c->upchan, 0, 0x121a);
}

// ---------------------------------------------------------------------------
// F-CLOSE: an action result and a diagnostic each way.

namespace {

struct closeblk {
    std::uint8_t action;
    bcb* diag;
};

// The user's block: its action result and its diagnostic as elements.
int fromuser(closeblk* b) {
    b->action = GIP->intlength ? GIP->intparm[0] : 0;
    b->diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    osirelb(&GIP->intbf1p);
    if (!b->diag || ftbdis(&b->diag) == 0) return 1;
    osirelb(&b->diag);
    return 0;
}

// A received F-CLOSE PDU into the same.
int frompeer(int (*dec)(bcb**, bcb**), closeblk* b) {
    ftctx* c = ftcx();
    b->diag = nullptr;
    if (!dec(&c->dta, &b->diag)) return 0;
    b->action = std::uint8_t(reinterpret_cast<const ftclqrec*>(LPDUP)->action_result);
    return 1;
}

} // namespace

void ftfclq() {
    closeblk b{};
    bool grouped = ftgrpreq();
    if (!fromuser(&b) || (grouped && !ftgreq(FGCLOSE))) {
        osirelb(&b.diag);
        ftrusr();
        return;
    }
    if (!grouped) ftlryq();
    if (ftbclq(&ftGBP, b.action, 0, b.diag)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped);
}

void ftpclq() {
    ftctx* c = ftcx();
    closeblk b{};
    if (!frompeer(ftdclq, &b) || (ftgrpreq() && !ftgreq(FGCLOSE))) {
        osirelb(&b.diag);
        ftrprt();
        return;
    }
    xferb(c->upchan, nullptr, b.diag, b.action, 0x1215);
}

void ftfcls() {
    ftctx* c = ftcx();
    closeblk b{};
    bool grouped = ftgrprsp();
    if (!fromuser(&b) || (grouped && !ftgrsp(FGCLOSE))) {
        osirelb(&b.diag);
        ftrusr();
        return;
    }
    c->rcmd = 0;
    if (!grouped) ftlryq();
    if (ftbcls(&ftGBP, b.action, 0, b.diag)) {
        ftrusr();
        return;
    }
    ftqfpdu(grouped);
}

void ftpcls() {
    ftctx* c = ftcx();
    closeblk b{};
    if (!frompeer(ftdcls, &b) || (ftgrprsp() && !ftgrsp(FGCLOSE))) {
        osirelb(&b.diag);
        ftrprt();
        return;
    }
    c->rcmd = 0;
    xferb(c->upchan, nullptr, b.diag, b.action, 0x1216);
}
