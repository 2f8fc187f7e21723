// The initiator's actions of the FTAM regime: the F-TERMINATE request and
// the A-RELEASE confirmation that answers it; and what both roles' release
// actions share: the marked, traced PDU down and the received one taken.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"
#include "ftm/ftmdflt.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::int32_t PFPCIPDU = 0x101; // a whole PDU in the FTAM PCI context
constexpr std::uint8_t NOREASON = 255;   // the release carries no reason

} // namespace

int ftvacn(const bcb* acn) {
    if (!acn || acn->bufulg != std::int32_t(sizeof ftdflt::ACN)) return 0;
    std::uint8_t v[sizeof ftdflt::ACN];
    bcb* b = const_cast<bcb*>(acn);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    if (osirdb(b, v, sizeof v) != std::int32_t(sizeof v)) return 0;
    return std::memcmp(v, ftdflt::ACN, sizeof v) == 0;
}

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

void ftprfs() {
    ftctx* c = ftcx();
    // Refused by the peer for good when the block's first octet says so.
    std::uint8_t action = GIP->intparm[0] == 1 ? 2 : 1;
    bcb* p1[3];
    bcb* p2[7];
    ftlsbc(&GIP->intbf1p, p1, 3, GIP->intparm[offsetof(prefblk, bf1)]);
    ftlsbc(&GIP->intbf2p, p2, 7, GIP->intparm[offsetof(prefblk, bf2)]);
    bcb* ui = p1[2];
    p1[2] = nullptr;
    bcb* acn = p2[0];
    p2[0] = nullptr;
    for (bcb*& b : p1)
        osirelb(&b);
    bcb* oid = nullptr;
    std::int32_t qual = -1;
    int ok = ftdtqp(&oid, &qual, &p2[1], &p2[2]);
    osirelb(&oid); // the responding title is not kept
    for (bcb*& b : p2)
        osirelb(&b);
    if (ok && acn) ok = ftvacn(acn);
    osirelb(&acn);
    bcb* diag = nullptr;
    if (ok && ui) {
        bcb* ctl = nullptr;
        ui->bufcur = ui->buffirst;
        ui->bufclg = ui->buffirst ? ui->buffirst->bufdoff : 0;
        if (logflag) {
            ositrace("F-INITIALIZE-response");
            o_disp(ui);
        }
        ok = ftdins(&ui, &ctl, &diag);
        if (ok) {
            auto* rec = reinterpret_cast<ftinsrec*>(LPDUP);
            action = std::uint8_t(rec->action_result);
            if (rec->implementation_information.present)
                osirelb(&rec->implementation_information.value);
        }
        osirelb(&ctl);
    }
    osirelb(&ui);
    if (!ok) {
        osirelb(&diag);
        ftrprt();
        return;
    }
    xferb(c->upchan, nullptr, diag, action, FINICN);
}
