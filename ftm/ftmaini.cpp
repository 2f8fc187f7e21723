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
#include "gen/osix.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <vector>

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

void fttrmask(const char* label, bcb* pdu, const std::vector<std::vector<std::uint8_t>>& secret) {
    if (!logflag) return;
    std::vector<std::uint8_t> v = ftoctets(pdu);
    for (const auto& w : secret) {
        if (w.empty() || w.size() > v.size()) continue;
        for (std::size_t at = v.size() - w.size() + 1; at-- > 0;)
            if (std::equal(w.begin(), w.end(), v.begin() + std::ptrdiff_t(at))) {
                std::fill_n(v.begin() + std::ptrdiff_t(at), w.size(), std::uint8_t('*'));
                break;
            }
    }
    bcb* shown = ftbufof(v);
    ositrace(label);
    if (shown) o_disp(shown);
    osirelb(&shown);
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

namespace {

constexpr std::uint8_t ASACSE = 3, ASPCI = 4, TSBASIC = 1;
constexpr std::int32_t FDSAP = 2009, FDCLASS = 2021, FDWINDOW = 2013;

// An AE title in the user's text form to its AP title and AE qualifier
// elements; "S" and an absent title give neither. 0 on a bad title.
int aetitle(bcb* text, bcb** title, bcb** qual) {
    *title = *qual = nullptr;
    if (!text) return 1;
    std::vector<std::uint8_t> t = ftoctets(text);
    if (t.empty() || t[0] == 'S') return 1;
    if (t[0] != 'O') return 0;
    bcb* oid = nullptr;
    std::int32_t q = -1;
    if (ftdaet(text, &oid, &q)) return 0;
    return ftbtqp(oid, q, title, qual) == 0;
}

} // namespace

void ftfinq() {
    ftctx* c = ftcx();
    intcb* i = GIP;
    auto at = [&](int n) { return i->intparm + ftfieldoff(0, false, n); };
    std::int32_t sap = GCP->chsap;
    prmput32(at(0), sap);
    std::int32_t window = prmget32(at(1));
    bcb* b[6];
    ftdsbc(b, 6, at(8));
    osirelb(&i->intbf2p);
    auto fail = [&](std::int32_t diag, int kind, int where) {
        ftride = diag;
        ftrshw(3, 0, diag);
        if (kind >= 0) ftrshw(kind, where, 0);
        for (bcb*& x : b)
            osirelb(&x);
        ftrusr();
    };
    c->asap = sap;
    c->psap = ulmarap(sap);
    if (int r = xtstsap(0, 0, c->psap, 0)) {
        if (r != 4) ftrtyp = 1;
        return fail(r == 4 ? FDSAP : FDNOCTX, 0, ftfieldoff(0, false, 0));
    }
    c->sfu[0] = 0xC0;
    c->sfu[1] = 0x02;
    c->stkp = 0;
    c->preq = 0;
    c->qos = *at(7);
    std::memcpy(c->pad, at(2), sizeof c->pad);
    c->cls = 0;
    if (!ftvscp(*at(3), &c->cls, false)) return fail(ftride, 0, ftfieldoff(0, false, 3));
    c->atg = 0;
    if (!ftvagp(*at(5), &c->atg, false)) return fail(ftride, 0, ftfieldoff(0, false, 5));
    std::uint8_t units[2] = {at(4)[0], at(4)[1]};
    std::int32_t fqos = *at(6);
    if (fqos >= 2 && fqos <= 3) {
        if (ftfusup[2] & 0x40)
            units[1] |= 0x40;
        else
            fqos = 1;
    }
    if (fqos == 1) fqos = 0;
    c->fu[0] = c->fu[1] = 0;
    if (!ftvfup(units, &c->cls, c->fu, false)) return fail(ftride, 0, ftfieldoff(0, false, 4));
    c->fqos = 0;
    if (!ftvfqp(&c->fqos, fqos, c->fu[1])) return fail(ftride, 0, ftfieldoff(0, false, 6));
    if (c->fu[1] & 0x60) {
        c->sfu[1] |= 0x28;
        c->qos |= 0xC0;
        c->nxsyp = 1;
        c->wsnd = (c->fu[0] & 0x10) ? window : 0;
        if ((c->fu[0] & 0x10) && !window) return fail(FDWINDOW, 0, ftfieldoff(0, false, 1));
    } else {
        c->fqos = 0;
        c->wsnd = 0;
        c->nxsyp = -1;
    }
    bcb *dtitle, *dqual, *gtitle, *gqual;
    if (!aetitle(b[0], &dtitle, &dqual)) return fail(FDSAP, 1, 1);
    if (!aetitle(b[1], &gtitle, &gqual)) {
        osirelb(&dtitle);
        osirelb(&dqual);
        return fail(FDSAP, 1, 2);
    }
    c->aetd = b[0];
    c->aetg = b[1];
    b[0] = b[1] = nullptr;
    bcb* def = nullptr;
    c->fpci = 1;
    c->cpci = 3;
    ftapce(&def, nullptr, ASPCI, c->fpci, 0, &TSBASIC, 1);
    ftapce(&def, nullptr, ASACSE, c->cpci, 0, &TSBASIC, 1);
    std::int32_t last = 3;
    ftbpcl(&b[2], &def, &c->ctn, &last);
    if (!c->ctn) c->cls &= std::uint8_t(~0x30);
    if (!c->cls) {
        for (bcb* x : {dtitle, dqual, gtitle, gqual, def})
            osirelb(&x);
        return fail(FDCLASS, 1, 3);
    }
    c->protvers = 0x80;
    bcb* impl = nullptr;
    ftbiip(&impl);
    std::vector<std::vector<std::uint8_t>> secret;
    // The password's first octet tells its form and is not sent.
    if (logflag)
        for (bcb* p = b[5]; p; p = p->bufnxt) {
            secret.push_back(ftoctets(p));
            if (p == b[5] && !secret.back().empty()) secret.back().erase(secret.back().begin());
        }
    bcb* pdu = nullptr;
    if (ftbinq(&pdu, c->protvers, impl, c->preq, c->cls, c->fu, c->atg, 0, c->fqos,
               ftbufof(ftoctets(c->ctn)), b[3], b[4], b[5], c->wsnd)) {
        b[3] = b[4] = b[5] = nullptr;
        for (bcb* x : {dtitle, dqual, gtitle, gqual, def})
            osirelb(&x);
        return fail(ftride, -1, 0);
    }
    b[3] = b[4] = b[5] = nullptr;
    pdu->bufpri1 = PFPCIPDU;
    pdu->bufpri2 = c->fpci;
    fttrmask("F-INITIALIZE-request", pdu, secret);
    c->pscdl = ftbufof(ftoctets(def));
    Channel* k = getchcb(0, c->psap);
    c->dnchan = k;
    attach(c, k);
    bcb* acn = ftbufof({std::begin(ftdflt::ACN), std::end(ftdflt::ACN)});
    xassprm a{};
    a.sap = c->psap;
    a.rpsel = c->pad;
    a.addr = c->pad + 1 + c->pad[0];
    a.srv = c->qos;
    a.psreq = c->preq;
    a.fu[0] = c->sfu[0];
    a.fu[1] = c->sfu[1];
    a.isn = std::int32_t(c->nxsyp);
    a.itkpos = c->stkp;
    for (std::int32_t& id : a.ids)
        id = -1;
    bcb* p1[3] = {def, nullptr, pdu};
    bcb* p2[7] = {acn, gtitle, gqual, dtitle, dqual, nullptr, nullptr};
    xcassr(k, a, p1, p2, ACASSRQ);
}
