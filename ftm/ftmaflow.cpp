// Flow control, tokens, minor synchronization and resynchronization of the
// FTAM machine: the stack side's ready and token indications, the first
// synchronization of a transfer and the synchronizations during a cancel,
// and the resynchronization the peer asks for or confirms.
#include "ftm/ftm.h"
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"

#include <cstddef>

namespace {

constexpr std::uint8_t TKALL = 4;     // the token octet of a give: all tokens
constexpr std::uint8_t STKRSP = 0x04; // stkp: the tokens are at the responder
constexpr std::uint8_t STKOFF = 0x08; // stkp: the tokens are not in play
constexpr std::uint8_t SYNCDATA = 0x80;
constexpr std::uint8_t RSREQ = 0x81, RSABANDON = 0x82, RSCONF = 0x83;
constexpr std::int32_t PFCANCEL = 0x48;
constexpr std::int32_t FDCHKPT = 6000;

bool initiator(const ftctx* c) {
    return c->cond & FCINIT;
}

std::int32_t serialof(const intcb* i) {
    return prmget32(i->intparm + offsetof(sminblk, serial));
}

// A checkpoint out of sequence: the identifier, the counters it was
// checked against, the protocol error.
void badsync(ftctx* c, std::initializer_list<std::size_t> fields) {
    ftride = FDCHKPT;
    ftrshw(3, 0, FDCHKPT);
    for (std::size_t f : fields)
        ftrshw(4, int(f), 0);
    (void)c;
    ftrprt();
}

// The first synchronization of a transfer is through: the initiator's user
// may start (the confirmation and leave to go on), the responder waits in
// its state; then the owed ready.
void started(ftctx* c, std::uint16_t confirm, std::uint64_t leave, std::int16_t rspstate) {
    if (initiator(c)) {
        xfer(c->upchan, 0, confirm);
        c->cond |= leave;
        c->ffup = 1;
    } else {
        c->nxst = rspstate;
        c->ffup = 0;
    }
    ftlryq();
}

void released() {
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

} // namespace

void ftlgtq() {
    ftctx* c = ftcx();
    if (c->stkp & STKOFF) return;
    bool ini = initiator(c);
    if (ini == !(c->stkp & STKRSP)) {
        xpgtk(c->dnchan, nullptr, TKALL, PGTKRQ);
        c->stkp = ini ? STKRSP : 0;
    }
}

void ftlmiq(std::int64_t* counter, int a, std::uint8_t b) {
    ftctx* c = ftcx();
    xpmin(c->dnchan, nullptr, nullptr, b, std::int32_t(*counter), std::uint16_t(PMINRQ + a));
    ++*counter;
}

void ftlmis(std::int32_t serial) {
    ftctx* c = ftcx();
    xpmin(c->dnchan, nullptr, nullptr, 0, serial, PMINRS);
}

void ftlpti() {
    ftctx* c = ftcx();
    if (!(GIP->intparm[0] & 0x80)) return;
    c->cond &= ~FCRDYWAIT;
    ftlryq();
}

void ftkryi() {
    ftctx* c = ftcx();
    c->cond &= ~FCRDYWAIT;
    // The F-READY leaves the input read on: during the initiator's own
    // cancel its answer (or the peer's crossing request) is still to come,
    // and after the peer's cancel was answered while this ready was awaited
    // the association is open again, as when the tokens come last.
    if (initiator(c) && !(c->cond & FCTKWAIT) && !c->ffup) {
        xfer(c->upchan, 0, FRDYID);
        if (c->hdr.dumsta == TR_CAN_PD) c->nxst = TI_OPN;
    }
    c->ffup = 0;
}

void ftlgti() {
    ftctx* c = ftcx();
    c->sfup = 1;
    c->cond &= ~FCTKWAIT;
    c->stkp = initiator(c) ? 0 : STKRSP;
    switch (c->hdr.dumsta) {
    case TI_CAN_PD:
        c->ffup = 0;
        break;
    case TR_CAN_PD:
        // Open again: responses to the user's next requests are read.
        if (!(c->cond & FCRDYWAIT)) {
            xfer(c->upchan, 0, FRDYID);
            c->ffup = 0;
            c->nxst = TI_OPN;
        }
        break;
    case TR_SYM_TK:
        ftlmiq(&c->nxsyp, 0, 0);
        c->nxst = TI_SYM_CF;
        break;
    default:
        c->ffup = 0;
        break;
    }
    ftlryq();
}

void ftlmid() {
    ftctx* c = ftcx();
    std::int32_t serial = serialof(GIP);
    if (serial != c->nxsyp || (GIP->intparm[0] & SYNCDATA)) {
        if (serial != c->nxsyp)
            badsync(c, {offsetof(ftctx, nxsyp)});
        else
            badsync(c, {});
        return;
    }
    c->sfup = 1;
    ftlmis(serial);
    ++c->nxsyp;
    started(c, FREADCF, FCMAYRECV, TR_SYM_ID);
}

void ftlmic() {
    ftctx* c = ftcx();
    if (serialof(GIP) - c->offst > c->nxack) {
        badsync(c, {offsetof(ftctx, offst), offsetof(ftctx, nxack)});
        return;
    }
    c->sfup = 1;
    started(c, FWRITCF, FCMAYSEND, TI_SYM_CF);
}

void ftkmii() {
    ++ftcx()->nxsyp;
    ftkmif();
}

void ftkmif() {
    released();
    ftcx()->sfup = 1;
    ftlryq();
}

void ftlari() {
    ftctx* c = ftcx();
    c->sfup = 1;
    const std::uint8_t* p = GIP->intparm;
    std::uint8_t type = p[offsetof(sacrblk, type)];
    if (!(type & SRESYNC) || (type != RSREQ && type != RSABANDON && type != RSCONF)) {
        ftrprt();
        return;
    }
    osirelb(&GIP->intbf1p);
    bool queue = false;
    if (type == RSREQ) {
        std::uint8_t pos = p[offsetof(sacrblk, third)] & 0x0c;
        c->stkp = pos == STKOFF ? 0x0c : initiator(c) ? std::uint8_t(pos ^ STKRSP) : pos;
        c->cond |= FCRESYNC;
        ftpdrp();
        queue = true;
    } else if (type == RSCONF) {
        c->cond &= ~(FCTKWAIT | FCRESYNC);
        c->ffup = 0;
        queue = true;
    }
    if (queue && GIP->intbf2p) {
        bcb* b = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        b->bufpri1 = PFCANCEL;
        b->bufpri2 = c->fpci;
        ftpushin(c, b);
    } else {
        osirelb(&GIP->intbf2p);
    }
    c->rsynb = prmget32(p + offsetof(sacrblk, serial));
}

void ftlryi() {
    ftctx* c = ftcx();
    c->cond &= ~FCRDYWAIT;
    if (!c->wdta) return;
    ftxpdu();
    // Units that joined the burst were confirmed as they came: only one
    // still waiting (a checkpoint, the data end, the last past the bound)
    // is confirmed here.
    if ((c->frec & 0x04) && !ftsndfull(c)) ftxsnf();
}

void ftlmii() {
    ftctx* c = ftcx();
    std::int32_t serial = serialof(GIP);
    c->wcpi = serial - c->offst;
    if (serial != c->nxsyp || c->wcpi != c->nxcpi || c->wrec < c->wcpi - c->acpi) {
        badsync(c, {offsetof(ftctx, nxsyp), offsetof(ftctx, wcpi), offsetof(ftctx, offst),
                    offsetof(ftctx, nxcpi), offsetof(ftctx, acpi), offsetof(ftctx, wrec)});
        return;
    }
    if (!(GIP->intparm[0] & SYNCDATA)) {
        badsync(c, {});
        return;
    }
    c->sfup = 1;
    ++c->nxsyp;
    ++c->nxcpi;
    if (!c->ffup) ftxcki();
    ftlryq();
}

void ftlmif() {
    ftctx* c = ftcx();
    c->sfup = 1;
    c->wacpi = serialof(GIP) - c->offst;
    if (c->wacpi > c->nxack) {
        badsync(c, {offsetof(ftctx, offst), offsetof(ftctx, nxack), offsetof(ftctx, wacpi)});
        return;
    }
    if ((c->frec & 0x04) && !c->fpsdu && !c->wdta) ftxsnf();
    ftlryq();
}

namespace {

constexpr std::int32_t PFALONE = 0x79;

void resync(Channel* k, bcb* pdu, std::uint8_t tk, std::uint8_t type, std::uint8_t tkp,
            std::int32_t serial) {
    ftctx* c = ftcx();
    if (pdu) {
        pdu->bufpri1 = PFALONE;
        pdu->bufpri2 = c->fpci;
    }
    xpacr(k, nullptr, pdu, tk, type, nullptr, tkp, 0, nullptr, nullptr, serial, PRSYRQ);
}

} // namespace

void ftlrsa(Channel* k, bcb* pdu) {
    ftctx* c = ftcx();
    resync(k, pdu, 0, RSREQ, initiator(c) ? 0 : STKRSP, 0);
    c->stkp = 0;
    c->cond |= FCRESYNC;
}

void ftlrsy(Channel* k, bcb* pdu, std::int32_t serial) {
    ftctx* c = ftcx();
    bool ini = initiator(c);
    std::uint8_t tk = 0, tkp;
    if (c->stkp & STKOFF) {
        tkp = ini ? STKRSP : 0;
        c->stkp = 0;
    } else {
        tkp = c->stkp & 0x0c;
        if (ini) {
            if (c->stkp & STKRSP) tk = TKALL;
            tkp ^= STKRSP;
        }
    }
    resync(k, pdu, tk, RSCONF, tkp, serial);
    c->cond &= ~FCRESYNC;
}
