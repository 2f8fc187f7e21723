// The initiator's actions of the FTAM regime: the F-TERMINATE request and
// the A-RELEASE confirmation that answers it; and what both roles' release
// actions share: the marked, traced PDU down and the received one taken.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmatrc.h"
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

// A null chain or one of another length gives 0 before anything is read. Whether the context name
// may be absent is the caller's decision: ftprfs goes on without one, ftpins refuses.
int ftvacn(const bcb* acn) {
    if (!acn || acn->bufulg != std::int32_t(sizeof ftdflt::ACN)) return 0;
    std::uint8_t v[sizeof ftdflt::ACN];
    // The octets stay untouched in spite of the cast, but the read position moves: it is set back
    // to the first buffer here, so an earlier read does not upset the comparison.
    bcb* b = const_cast<bcb*>(acn);
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
    if (osirdb(b, v, sizeof v) != std::int32_t(sizeof v)) return 0;
    return std::memcmp(v, ftdflt::ACN, sizeof v) == 0;
}

// The marks are written first, so pdu must not be null. The caller gives the chain away here and
// does not release it afterwards; the result is that of xferb.
int ftrlpdu(bcb* pdu, const char* label, std::uint16_t code) {
    ftctx* c = ftcx();
    pdu->bufpri1 = PFPCIPDU;
    pdu->bufpri2 = c->fpci;
    if (logflag) {
        ositrace(label);
        asntrace(pdu, label, "f");
    }
    // The ACSE takes a release's user information from the first chain.
    return xferb(c->dnchan, pdu, nullptr, NOREASON, code);
}

// The chain returned belongs to the caller, who must release it; it is null when the block carried
// neither chain.
bcb* ftrlin(const char* label) {
    // The presentation service hands it up as the data chain.
    bcb* in = GIP->intbf2p ? GIP->intbf2p : GIP->intbf1p;
    // The chain taken is unhooked from the block, so the two releases at the end free just the one
    // that was not taken.
    if (in == GIP->intbf2p)
        GIP->intbf2p = nullptr;
    else
        GIP->intbf1p = nullptr;
    if (in) {
        // Decoding starts at the first octet, so the read position is put back to the first
        // buffer; an empty chain gets length 0.
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst ? in->buffirst->bufdoff : 0;
        if (logflag) {
            ositrace(label);
            asntrace(in, label, "f");
        }
    }
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    return in;
}

// Works on a copy, so the PDU that is sent keeps its octets. A secret is overwritten by asterisks
// of the same number, which leaves the lengths in the encoding valid for asntrace.
void fttrmask(const char* label, bcb* pdu, const std::vector<std::vector<std::uint8_t>>& secret) {
    if (!logflag) return;
    std::vector<std::uint8_t> v = ftoctets(pdu);
    for (const auto& w : secret) {
        if (w.empty() || w.size() > v.size()) continue;
        // The search runs backwards and stops at the last occurrence. With 10 octets and a secret
        // of 3 it tries the starts 7 down to 0; the size test above keeps the subtraction from
        // wrapping.
        for (std::size_t at = v.size() - w.size() + 1; at-- > 0;)
            if (std::equal(w.begin(), w.end(), v.begin() + std::ptrdiff_t(at))) {
                std::fill_n(v.begin() + std::ptrdiff_t(at), w.size(), std::uint8_t('*'));
                break;
            }
    }
    bcb* shown = ftbufof(v);
    ositrace(label);
    if (shown) asntrace(shown, label, "f");
    osirelb(&shown);
}

// The answer to the PDU sent here is taken by ftptrs.
void ftftrq() {
    ftfdrp();
    bcb* pdu = nullptr;
    // The builder returns nonzero on failure, the reverse of the ftd decoders used below; nothing
    // has been sent then, and the error goes to the user.
    if (ftbtrq(&pdu, 0)) {
        ftrusr();
        return;
    }
    ftrlpdu(pdu, "F-TERMINATE-request", ARELRQ);
    ftlryq();
}

// A missing response and one that does not decode are treated alike, as a protocol error;
// otherwise the charging chain goes up as the first chain of the confirmation and is null if the
// peer sent none.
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

// Turns a refused association into the negative F-INITIALIZE confirmation. The action result
// starts from the block's first octet and is replaced by the one in the peer's F-INITIALIZE
// response when there is such a response and it decodes.
void ftprfs() {
    ftctx* c = ftcx();
    // Refused by the peer for good when the block's first octet says so.
    std::uint8_t action = GIP->intparm[0] == 1 ? 2 : 1;
    bcb* p1[3];
    bcb* p2[7];
    ftlsbc(&GIP->intbf1p, p1, 3, GIP->intparm[offsetof(prefblk, bf1)]);
    ftlsbc(&GIP->intbf2p, p2, 7, GIP->intparm[offsetof(prefblk, bf2)]);
    // The user information and the context name are taken out of their arrays before the loops
    // release what is left there.
    bcb* ui = p1[2];
    p1[2] = nullptr;
    // Noted now, because ui is released before the question is asked again at the end.
    bool bare = !ui;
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
    // The context name is optional in a refusal, but one that is present must match.
    if (ok && acn) ok = ftvacn(acn);
    osirelb(&acn);
    bcb* diag = nullptr;
    if (ok && ui) {
        // The contents type list of a refusal has no further use, so it is decoded and released.
        bcb* ctl = nullptr;
        ui->bufcur = ui->buffirst;
        ui->bufclg = ui->buffirst ? ui->buffirst->bufdoff : 0;
        if (logflag) {
            ositrace("F-INITIALIZE-response");
            asntrace(ui, "F-INITIALIZE-response", "f");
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
    // Refused by the ACSE or presentation provider (no responder saw the
    // request): the user is told the lower layers failed, not left without
    // a reason.
    if (bare && GIP->intparm[offsetof(prefblk, acssrc)] != 0 &&
        ftbdia(&diag, action, 1011, FEINIMACH, FESUPPORT, 0, 0, nullptr))
        diag = nullptr;
    xferb(c->upchan, nullptr, diag, action, FINICN);
}

namespace {

constexpr std::uint8_t ASACSE = 3, ASPCI = 4, TSBASIC = 1;
constexpr std::int32_t FDSAP = 2009, FDCLASS = 2021, FDWINDOW = 2013;

// An AE title in the user's text form to its AP title and AE qualifier
// elements; "S" and an absent title give neither. 0 on a bad title.
int aetitle(bcb* text, bcb** title, bcb** qual) {
    *title = *qual = nullptr;
    // Success with both elements null: the caller cannot tell an absent title from an "S" one and
    // needs not.
    if (!text) return 1;
    std::vector<std::uint8_t> t = ftoctets(text);
    if (t.empty() || t[0] == 'S') return 1;
    if (t[0] != 'O') return 0;
    bcb* oid = nullptr;
    std::int32_t q = -1;
    // ftdaet and ftbtqp both return 0 for success, so their results are turned round for this
    // function, where 1 is success.
    if (ftdaet(text, &oid, &q)) return 0;
    return ftbtqp(oid, q, title, qual) == 0;
}

} // namespace

// Checks the user's parameters, stores the proposal in the context and sends the F-INITIALIZE
// request inside an association request. The proposal must stay there, since ftpins later narrows
// the same fields by the peer's answer.
void ftfinq() {
    ftctx* c = ftcx();
    intcb* i = GIP;
    // The offsets come from the field table of slot 0, request direction: 0 SAP, 1 window, 2
    // remote address, 3 class, 4 units, 5 attribute groups, 6 and 7 the qualities, 8 the buffer
    // qualifiers.
    auto at = [&](int n) { return i->intparm + ftfieldoff(0, false, n); };
    std::int32_t sap = GCP->chsap;
    prmput32(at(0), sap);
    // The user's request carries the window in host order, as every
    // primitive field does; the SAP beside it is the machine's own.
    std::int32_t window;
    std::memcpy(&window, at(1), sizeof window);
    bcb* b[6];
    // The six parts come in the order of the slot's chain names: titled, titling, contents types,
    // initiator identity, account, password.
    ftdsbc(b, 6, at(8));
    osirelb(&i->intbf2p);
    // Releases whatever b still holds, so a part handed on must have its entry nulled first. Kind
    // 0 points at a field by offset, 1 at a part of the first chain, and a negative kind at
    // nothing.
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
    // Quality 2 or 3 needs unit 0x40, which is added to the request if it is supported. Otherwise
    // the quality falls to 1 and then to 0 below: a 3 without support is proposed as 0.
    if (fqos >= 2 && fqos <= 3) {
        if (ftfusup()[2] & 0x40)
            units[1] |= 0x40;
        else
            fqos = 1;
    }
    if (fqos == 1) fqos = 0;
    c->fu[0] = c->fu[1] = 0;
    if (!ftvfup(units, &c->cls, c->fu, false)) return fail(ftride, 0, ftfieldoff(0, false, 4));
    c->fqos = 0;
    if (!ftvfqp(&c->fqos, fqos, c->fu[1])) return fail(ftride, 0, ftfieldoff(0, false, 6));
    // Either of these units needs session units 0x28 and serial numbers from 1. Without them nxsyp
    // is -1, which also goes down as the initial serial number.
    if (c->fu[1] & 0x60) {
        c->sfu[1] |= 0x28;
        c->qos |= 0xC0;
        c->nxsyp = 1;
        // A window counts only together with unit 0x10, and zero is then refused; without that
        // unit the user's value is ignored.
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
    // The title texts now belong to the context, so fail must no longer find them in b.
    c->aetd = b[0];
    c->aetg = b[1];
    b[0] = b[1] = nullptr;
    bcb* def = nullptr;
    c->fpci = 1;
    c->cpci = 3;
    ftapce(&def, nullptr, ASPCI, c->fpci, 0, &TSBASIC, 1);
    ftapce(&def, nullptr, ASACSE, c->cpci, 0, &TSBASIC, 1);
    // Identifiers 1 and 3 are in use at this point, hence the starting value 3 for the contexts
    // ftbpcl adds.
    std::int32_t last = 3;
    ftbpcl(&b[2], &def, &c->ctn, &last);
    // Without contents types the class bits 0x30 cannot be kept: 0x70 goes on as 0x40, while 0x30
    // becomes 0 and the request is refused.
    if (!c->ctn) c->cls &= std::uint8_t(~0x30);
    if (!c->cls) {
        for (bcb* x : {dtitle, dqual, gtitle, gqual, def})
            osirelb(&x);
        return fail(FDCLASS, 1, 3);
    }
    c->protvers = 0x80;
    bcb* impl = nullptr;
    ftbiip(&impl);
    // Collected before ftbinq, which takes the password chain.
    std::vector<std::vector<std::uint8_t>> secret;
    // The password's first octet tells its form and is not sent.
    if (logflag)
        for (bcb* p = b[5]; p; p = p->bufnxt) {
            secret.push_back(ftoctets(p));
            if (p == b[5] && !secret.back().empty()) secret.back().erase(secret.back().begin());
        }
    bcb* pdu = nullptr;
    // The list goes in as a copy because ftpins still checks the answer against c->ctn. The parts
    // b[3] to b[5] are given up on success and failure alike.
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
    // A copy again: def itself goes down with the request.
    c->pscdl = ftbufof(ftoctets(def));
    Channel* k = getchcb(0, c->psap);
    c->dnchan = k;
    attach(c, k);
    bcb* acn = ftbufof({std::begin(ftdflt::ACN), std::end(ftdflt::ACN)});
    xassprm a{};
    a.sap = c->psap;
    a.rpsel = c->pad;
    // The address follows the counted selector: with pad[0] equal to 4 it starts at pad + 5.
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
    xcassr(k, a, p1, p2, AASSRQ);
}

// The split leaves user information in p1[2], the context name in p2[0] and a title with its
// qualifier in p2[1] and p2[2].
void ftassparts(intcb* i, bcb* p1[3], bcb* p2[7]) {
    auto* a = reinterpret_cast<const passblk*>(i->intparm);
    ftlsbc(&i->intbf1p, p1, 3, a->bf1);
    ftlsbc(&i->intbf2p, p2, 7, a->bf2);
}

void ftpins() {
    ftctx* c = ftcx();
    intcb* i = GIP;
    auto* a = reinterpret_cast<const passblk*>(i->intparm);
    bcb* p1[3];
    bcb* p2[7];
    ftassparts(i, p1, p2);
    bcb* rl = p1[0];
    bcb* ui = p1[2];
    bcb* acn = p2[0];
    osirelb(&p1[1]);
    bcb *ctl = nullptr, *diag = nullptr;
    // A zero keeps the diagnostic a callee has set; another value is reported unless ftride
    // already holds it.
    auto fail = [&](std::int32_t d) {
        if (d && d != ftride) {
            ftride = d;
            ftrshw(3, 0, d);
        }
        for (bcb** b :
             {&rl, &ui, &acn, &ctl, &diag, &p2[1], &p2[2], &p2[3], &p2[4], &p2[5], &p2[6]})
            osirelb(b);
        ftrprt();
    };
    bcb* oid = nullptr;
    std::int32_t q = -1;
    if (!ftdtqp(&oid, &q, &p2[1], &p2[2])) return fail(0);
    osirelb(&oid);
    // The peer may drop 0x08 and 0x20 but change nothing else: 0x2a proposed and 0x22 answered
    // leaves 0x22, while an added bit fails the comparison.
    if (!(a->ses.fu[1] & 0x08)) c->sfu[1] &= std::uint8_t(~0x08);
    if (!(a->ses.fu[1] & 0x20)) c->sfu[1] &= std::uint8_t(~0x20);
    if ((a->ses.fu[0] & 0x3f) != (c->sfu[0] & 0x3f) || a->ses.fu[1] != c->sfu[1]) return fail(2003);
    // Just one of the top two bits survives: 0x80 if the peer answered with it, otherwise 0x40.
    c->sfu[0] &= std::uint8_t((a->ses.fu[0] & 0x80) ? ~0x40 : ~0x80);
    c->nxsyp = prmget32(a->ses.isn);
    c->stkp = a->ses.itkpos;
    c->preq = a->psreq;
    c->qos = a->ses.srv;
    if (!acn || !ftvacn(acn)) return fail(0);
    osirelb(&acn);
    if (!ui) return fail(0);
    ui->bufcur = ui->buffirst;
    ui->bufclg = ui->buffirst ? ui->buffirst->bufdoff : 0;
    if (logflag) {
        ositrace("F-INITIALIZE-response");
        asntrace(ui, "F-INITIALIZE-response", "f");
    }
    if (!ftdins(&ui, &ctl, &diag)) return fail(0);
    auto* r = reinterpret_cast<ftinsrec*>(LPDUP);
    if (r->implementation_information.present) osirelb(&r->implementation_information.value);
    if (r->state_result != 0) return fail(0);
    std::uint8_t action = std::uint8_t(r->action_result);
    std::uint8_t groups = r->attribute_groups.len ? r->attribute_groups.data[0] : 0;
    // The proposed quality goes in raised by 3, so 2 becomes 5, whereas the request check starts
    // from 0.
    std::uint8_t fq = std::uint8_t(c->fqos + 3);
    if (!ftvpvp(r->protocol_version.data[0], &c->protvers, true) ||
        !ftvscp(r->service_class.data[0], &c->cls, true) ||
        !ftvfup(r->functional_units.data, &c->cls, c->fu, true))
        return fail(ftride);
    // Must precede the quality and checkpoint tests below, which read these units.
    if (!(c->sfu[1] & 0x08)) c->fu[1] &= std::uint8_t(~0x60);
    if (!ftvagp(groups, &c->atg, true)) return fail(ftride);
    if (!r->presentation_context_management) c->preq = 0;
    std::int32_t window = r->checkpoint_window;
    std::int32_t fqos = r->ftam_quality_of_service;
    if (!ftvctl(&c->ctn, ctl, rl)) return fail(2019);
    osirelb(&ctl);
    // Matches the request, where an empty list left no class but 0x40 possible.
    if (!c->ctn && c->cls != 0x40) return fail(2019);
    if (ftgpci(rl, 3, 1) != c->cpci || ftgpci(rl, 4, 1) != c->fpci) return fail(2019);
    osirelb(&c->pscdl);
    c->pscdl = rl;
    // The context owns the result list now, and a later fail must not release it.
    rl = nullptr;
    if (!ftvfqp(&fq, fqos, c->fu[1])) return fail(ftride);
    c->fqos = fq;
    c->wrec = 0;
    if (ftckpt(c) && (c->fu[0] & 0x20)) {
        if (!window) return fail(2013);
        c->wrec = window;
    }
    ftmirror(c);
    c->sfup = c->ffup = 0;
    ftxins(c->upchan, action, c->cls, c->atg, c->fqos, c->qos, c->fu, c->wrec, ftctof(c->ctn), diag,
           FINICF);
    // The user has already had the confirmation, so a failure here has to end the association by
    // an abort.
    if (!ftfcsinit(c)) {
        ftrtyp = 1;
        ftrabr();
    }
}
