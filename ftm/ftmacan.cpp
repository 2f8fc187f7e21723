// Cancel actions of the FTAM machine, for either role and either
// direction: the local user's F-CANCEL request and response, the peer's
// request and response, and the collision of two requests. With
// resynchronize agreed the cancel PDUs ride on a session resynchronization,
// which throws away what is still in flight; otherwise they queue behind
// the data.
#include "ftm/ftm.h"
#include "ftm/ftm3rec.h"
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osix.h"

#include <cstdint>

namespace {

constexpr std::uint8_t STKRSP = 0x04; // stkp: the tokens are at the responder
constexpr std::uint8_t RSPTAG = 0x26; // tag number of F-CANCEL-response
constexpr std::uint64_t FCXFER = FCRESUME | FCMAYSEND | FCMAYRECV | FCDATAEND | FCRDYOWED;

bool initiator(const ftctx* c) {
    return c->cond & FCINIT;
}
bool sender(const ftctx* c) {
    return c->cond & FCSENDER;
}
bool recovers(const ftctx* c) {
    return c->fu[1] & 0x60;
}
bool resyncs(const ftctx* c) {
    return c->sfu[1] & 0x20;
}
// The tokens are on this side.
bool tokenshere(const ftctx* c) {
    return initiator(c) == !(c->stkp & STKRSP);
}

// An action result the cancel may carry; else 1007 reported.
bool result(std::int32_t action) {
    if (action >= 0 && action <= 2) return true;
    ftride = FDINVAL;
    ftrshw(3, 0, FDINVAL);
    return false;
}

// What was queued for sending goes; a node descriptor that announced data
// gets an empty file-contents element, so that its FADU is complete.
void dropsending(ftctx* c) {
    bool queued = c->wdta != nullptr;
    bool owed = c->more;
    ftpdrp();
    if (!queued && owed) {
        bcb* empty = nullptr;
        ftbfcq(c->sctn[2], &empty, 66, 0);
        ftGBP = empty;
        ftqpdu(0x48, 1, 64);
    }
    c->frec = 0;
    c->wacpi = c->wcpi = 0;
}

// The decoder of file contents starts afresh.
void freshdecoder(ftctx* c) {
    if (c->datatype && ftfcr()) ftdfci(&ftfcr()->st);
    c->ccc = 0;
}

// The local cancel confirmed.
void fticns(std::uint8_t action, bcb* diag) {
    ftctx* c = ftcx();
    c->ccc = 0;
    xferb(c->upchan, nullptr, diag, action, FCANCF);
    c->ffup = 1;
    if (resyncs(c)) c->nxsyp = c->rsynb;
    c->acpi = 0;
    c->cond &= ~(FCXFER | FCSENDER);
    osirelb(&c->retransm);
    if (initiator(c)) {
        // Open again, nothing to pace: what comes now answers the user's
        // next request, and must not wait for a turn no one gives back.
        c->ffup = 0;
        c->nxst = TI_OPN;
        ftlryq();
    } else {
        c->cond |= FCRDYOWED;
    }
}

// A received cancel PDU taken up again when the tokens have come.
void later(ftctx* c) {
    ftpushin(c, c->dta);
    c->dta = nullptr;
    c->ffup = 1;
    ftlryq();
}

// The user's cancel request or response, its diagnostic taken from the
// block: on a resynchronization when that is agreed (a request keeping a
// copy of its own octets, which a collision retags; the request still on
// its way must not change with it), else queued behind the data. False
// after the user-error abort.
bool sendcancel(ftctx* c, bool response, std::uint8_t action) {
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    if ((response ? ftbcns : ftbcnq)(&ftGBP, action, 0, diag)) {
        ftrusr();
        return false;
    }
    const char* name = response ? "F-CANCEL-response" : "F-CANCEL-request";
    if (!resyncs(c)) {
        ftqfpdu(false, name);
        return true;
    }
    fttrpdu(name, nullptr);
    bcb* pdu = ftGBP;
    ftGBP = nullptr;
    if (response) {
        ftlrsy(c->dnchan, pdu, std::int32_t(c->rsynb));
        c->nxsyp = c->rsynb;
    } else {
        osirelb(&c->retransm);
        c->retransm = ftbufof(ftoctets(pdu));
        ftlrsa(c->dnchan, pdu);
    }
    return true;
}

// The peer's cancel request or response traced, decoded and its action
// result checked; 0 after the protocol-error abort.
int peercancel(ftctx* c, bool response, bcb** diag, std::uint8_t* action) {
    if (logflag && c->dta) {
        ositrace(response ? "F-CANCEL-response" : "F-CANCEL-request");
        o_disp(c->dta);
    }
    if (!(response ? ftdcns : ftdcnq)(&c->dta, diag)) {
        ftrprt();
        return 0;
    }
    std::int32_t a = reinterpret_cast<const fttesrec*>(LPDUP)->action_result;
    if (!result(a)) {
        osirelb(diag);
        ftrprt();
        return 0;
    }
    *action = std::uint8_t(a);
    return 1;
}

} // namespace

void ftfcnq() {
    ftctx* c = ftcx();
    std::uint8_t action = GIP->intparm[0];
    if (!result(action)) {
        ftitfp(0, 0);
        ftrusr();
        return;
    }
    if (c->hdr.dumsta == TRECVER && !c->ffup) {
        ftrinv();
        return;
    }
    dropsending(c);
    if (!sendcancel(c, false, action)) return;
    if (ftckpt(c) && initiator(c) && !sender(c) && !(resyncs(c) && tokenshere(c)))
        c->cond |= FCTKWAIT;
    ftlryq();
    c->ffup = 0;
}

void ftpcnq() {
    ftctx* c = ftcx();
    if (!initiator(c) && sender(c) && (c->cond & FCRDYWAIT)) {
        ftpushin(c, c->dta);
        c->dta = nullptr;
        c->ffup = 1;
        return;
    }
    bcb* diag = nullptr;
    std::uint8_t action;
    if (!peercancel(c, false, &diag, &action)) return;
    dropsending(c);
    xferb(c->upchan, nullptr, diag, action, FCANID);
    c->ffup = 1;
}

void ftccnq() {
    ftctx* c = ftcx();
    if (initiator(c)) {
        if (recovers(c) && !sender(c) && (c->cond & FCTKWAIT)) {
            later(c);
            return;
        }
        if (resyncs(c)) {
            // The responder answers the initiator's resynchronization.
            osirelb(&c->dta);
            ftlryq();
            return;
        }
    } else {
        if (recovers(c) && sender(c)) ftlgtq();
        if (resyncs(c) && c->retransm) {
            // The responder's own request, retagged, answers the peer's.
            bcb* rsp = c->retransm;
            c->retransm = nullptr;
            if (rsp->bufulg >= 2) {
                fcb* f = rsp->buffirst;
                std::int32_t at = 1;
                while (f && at >= f->bufdulg) {
                    at -= f->bufdulg;
                    f = f->bufdnxt;
                }
                if (f) f->bufddptr[f->bufdoff + at] = RSPTAG;
            }
            ftlrsy(c->dnchan, rsp, std::int32_t(c->rsynb));
        }
    }
    if (resyncs(c)) c->nxsyp = c->rsynb;
    bcb* diag = nullptr;
    std::uint8_t action;
    if (peercancel(c, false, &diag, &action)) fticns(action, diag);
}

void ftpcns() {
    ftctx* c = ftcx();
    if (recovers(c) && !initiator(c) && sender(c)) ftlgtq();
    if (initiator(c) && !sender(c) && (c->cond & FCTKWAIT)) {
        later(c);
        return;
    }
    freshdecoder(c);
    bcb* diag = nullptr;
    std::uint8_t action;
    if (peercancel(c, true, &diag, &action)) fticns(action, diag);
}

void ftfcns() {
    ftctx* c = ftcx();
    bool collision = GIP->intevnt == FCANRQ;
    std::uint8_t action = GIP->intparm[0];
    if (!result(action)) {
        ftitfp(0, 0);
        ftrusr();
        return;
    }
    if (recovers(c) && !initiator(c) && sender(c)) ftlgtq();
    freshdecoder(c);
    if (!sendcancel(c, true, action)) return;
    c->cond &= ~FCXFER;
    if (initiator(c)) {
        bool waittoken = recovers(c) && !sender(c) && ftckpt(c) && !(resyncs(c) && tokenshere(c));
        if (waittoken) {
            c->cond |= FCTKWAIT;
            c->ffup = 0;
            ftlryq();
        } else if (c->cond & FCRDYWAIT) {
            c->ffup = 0;
        } else {
            xfer(c->upchan, 0, FRDYID);
            c->ffup = 0;
            c->nxst = TI_OPN;
        }
    } else if (collision) {
        c->cond |= FCRDYOWED;
    } else {
        c->ffup = 0;
        c->nxst = TR_OPN;
        ftlryq();
    }
    c->cond &= ~FCSENDER;
    c->acpi = 0;
}

void ftkfcq() {
    ftctx* c = ftcx();
    ftfcrec* fr = ftfcr();
    bcb* in = c->dta;
    c->dta = nullptr;
    if (!fr) {
        osirelb(&in);
        return;
    }
    for (;;) {
        bcb* out = nullptr;
        std::uint8_t ident = 0;
        int r = ftdfcq(c->sctn[2], &fr->st, in, &out, &ident);
        in = nullptr;
        osirelb(&out);
        if (r == FTFC_FAILED) {
            ftrprt();
            return;
        }
        if (r != FTFC_MORE) break;
    }
    if (!c->fpsdu) ftlryq();
}

void ftkfdq() {
    ftkfcq();
}
