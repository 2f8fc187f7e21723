// The initiator's actions of the FTAM regime: the F-TERMINATE request and
// the A-RELEASE confirmation that answers it; and what both roles' release
// actions share: the marked, traced PDU down and the received one taken.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"

namespace {

constexpr std::int32_t PFPCIPDU = 0x101; // a whole PDU in the FTAM PCI context
constexpr std::uint8_t NOREASON = 255;   // the release carries no reason

} // namespace

int ftrlpdu(bcb* pdu, const char* label, std::uint16_t code) {
    ftctx* c = ftcx();
    pdu->bufpri1 = PFPCIPDU;
    pdu->bufpri2 = c->fpci;
    if (logflag) {
        ositrace(label);
        o_disp(pdu);
    }
    // The ACSE takes a release's user information from the first chain.
    return xferb(c->dnchan, pdu, nullptr, NOREASON, code);
}

bcb* ftrlin(const char* label) {
    // The presentation service hands it up as the data chain.
    bcb* in = GIP->intbf2p ? GIP->intbf2p : GIP->intbf1p;
    if (in == GIP->intbf2p)
        GIP->intbf2p = nullptr;
    else
        GIP->intbf1p = nullptr;
    if (in) {
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst ? in->buffirst->bufdoff : 0;
        if (logflag) {
            ositrace(label);
            o_disp(in);
        }
    }
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    return in;
}

void ftftrq() {
    ftfdrp();
    bcb* pdu = nullptr;
    if (ftbtrq(&pdu, 0)) {
        ftrusr();
        return;
    }
    ftrlpdu(pdu, "F-TERMINATE-request", ACRELRQ);
    ftlryq();
}

void ftptrs() {
    ftctx* c = ftcx();
    bcb* in = ftrlin("F-TERMINATE-response");
    bcb* charging = nullptr;
    int ok = in && ftdtrs(&charging, &in);
    osirelb(&in);
    if (!ok) {
        ftrprt();
        return;
    }
    xferb(c->upchan, charging, nullptr, 0, FTRMCF);
}
