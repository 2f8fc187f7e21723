// The responder's actions of the FTAM regime: the A-RELEASE indication that
// carries the F-TERMINATE request, and the user's F-TERMINATE response.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmatrc.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "ftm/ftmdflt.h"
#include "ftm/ftmsel.h"
#include "gen/osix.h"

#include <algorithm>
#include <cstring>
#include <vector>

void ftptrq() {
    ftctx* c = ftcx();
    bcb* in = ftrlin("F-TERMINATE-request");
    int ok = in && ftdtrq(&in);
    osirelb(&in);
    if (!ok) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, FTRMID);
}

void ftftrs() {
    // The user's charging is chain 1; the response has nothing else.
    bcb* charging = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    ftfdrp();
    bcb* pdu = nullptr;
    if (ftbtrs(&pdu, 0, charging)) {
        ftrusr();
        return;
    }
    ftrlpdu(pdu, "F-TERMINATE-response", ARELRS);
}

namespace {

constexpr std::int32_t FDTITLE = 2009, FDNOPCI = 2019, FDCLASS = 2021, FDWINDOW = 2013;
constexpr std::size_t TITLEMAX = 255; // the longest AE title text a SAP address holds

// A peer's AP title and AE qualifier elements to the text form; null when
// absent. 0 when they do not decode or the text would be too long.
int titletext(bcb** title, bcb** qual, bcb** text) {
    bcb* oid = nullptr;
    std::int32_t q = -1;
    *text = nullptr;
    if (!ftdtqp(&oid, &q, title, qual)) return 0;
    if (!oid) return 1;
    ftbaet(&oid, &q);
    *text = oid;
    return !oid || oid->bufulg <= std::int32_t(TITLEMAX);
}

// The local SAP an indication on provider SAP psap is for: the one whose
// address is the called AE title, else (no title) the first mapped to psap.
int localsap(std::int32_t psap, bcb* title) {
    std::vector<std::uint8_t> t = title ? ftoctets(title) : std::vector<std::uint8_t>{};
    t.insert(t.begin(), std::uint8_t(t.size()));
    int n = osibuild(psap, t.data());
    if (n >= 0 || t.size() > 1) return n;
    for (int i = 0; i <= sapnb; ++i)
        if (saptable[i] && saptable[i]->sapmap == psap) return i;
    return -1;
}

// The responding AE title: the called one when it is in the "O" form.
void resptitle(const ftctx* c, bcb** title, bcb** qual) {
    std::vector<std::uint8_t> t = c->aetd ? ftoctets(c->aetd) : std::vector<std::uint8_t>{};
    if (t.empty() || t[0] != 'O') return;
    bcb* oid = nullptr;
    std::int32_t q = -1;
    if (!ftdaet(c->aetd, &oid, &q) && ftbtqp(oid, q, title, qual)) *title = *qual = nullptr;
}

bcb* copyof(bcb* b) {
    return b ? ftbufof(ftoctets(b)) : nullptr;
}

} // namespace

void ftpinq() {
    ftctx* c = ftcx();
    intcb* i = GIP;
    auto* a = reinterpret_cast<const passblk*>(i->intparm);
    bcb* p1[3];
    bcb* p2[7];
    ftassparts(i, p1, p2);
    c->pscdl = p1[0];
    bcb* ui = p1[2];
    bcb* acn = p2[0];
    osirelb(&p1[1]);
    bcb* ctl = nullptr;
    auto fail = [&](std::int32_t diag, int kind, int where) {
        if (diag) {
            ftride = diag;
            ftrshw(3, 0, diag);
        }
        if (kind >= 0) ftrshw(kind, where, 0);
        for (bcb** b : {&p2[1], &p2[2], &p2[3], &p2[4], &p2[5], &p2[6], &acn, &ui, &ctl})
            osirelb(b);
        ftrprt();
    };
    if (!titletext(&p2[3], &p2[4], &c->aetd)) return fail(FDTITLE, 1, 1);
    if (!titletext(&p2[1], &p2[2], &c->aetg)) return fail(FDTITLE, 1, 2);
    c->psap = GCP->chsap;
    c->asap = localsap(c->psap, c->aetd);
    if (c->asap < 0) return fail(FDTITLE, 0, 0);
    if (int r = xtstsap(0, 1, c->asap, 0)) {
        if (r != 4) ftrtyp = 1;
        return fail(r == 4 ? FDTITLE : FDNOCTX, 0, 0);
    }
    c->sfu[0] = a->ses.fu[0];
    c->sfu[1] = a->ses.fu[1];
    c->qos = a->ses.srv;
    c->nxsyp = prmget32(a->ses.isn);
    c->stkp = a->ses.itkpos;
    c->dfltctx = a->dftab;
    c->preq = 0;
    if (!acn || !ftvacn(acn)) return fail(0, 2, 0);
    osirelb(&acn);
    c->cpci = ftgpci(c->pscdl, 3, 1);
    c->fpci = ftgpci(c->pscdl, 4, 1);
    if (!c->cpci || !c->fpci) return fail(FDNOPCI, -1, 0);
    std::memset(c->pad, 0, sizeof c->pad);
    std::size_t n = std::size_t(a->rpsel[0]) + 1 < sizeof c->pad ? a->rpsel[0] + 1u : 0;
    std::memcpy(c->pad, a->rpsel, n);
    std::memcpy(c->pad + n, a->ses.addr, std::min(sizeof c->pad - n, sizeof a->ses.addr));
    if (!ui) {
        ftride = FDBADINI;
        return fail(0, -1, 0);
    }
    ui->bufcur = ui->buffirst;
    ui->bufclg = ui->buffirst ? ui->buffirst->bufdoff : 0;
    // Traced before it is decoded: a damaged one is shown too, its password
    // masked by the trace.
    if (logflag) {
        ositrace("F-INITIALIZE-request");
        asntrace(ui, "F-INITIALIZE-request", "f");
    }
    if (!ftdinq(&ui, &ctl)) {
        ftride = FDBADINI;
        return fail(0, -1, 0);
    }
    auto* r = reinterpret_cast<ftinqrec*>(LPDUP);
    // What the user gets: identity, account and the password behind its form.
    bcb* ident = r->initiator_identity.present ? r->initiator_identity.value : nullptr;
    bcb* account = r->account.present ? r->account.value : nullptr;
    bcb* pass = nullptr;
    if (r->filestore_password.present && r->filestore_password.value.buf) {
        std::vector<std::uint8_t> pw = ftoctets(r->filestore_password.value.buf);
        pw.insert(pw.begin(), std::uint8_t(r->filestore_password.value.alt == 1 ? 0 : 1));
        pass = ftbufof(pw);
        std::fill(pw.begin(), pw.end(), 0);
        osirelb(&r->filestore_password.value.buf);
    }
    if (r->implementation_information.present) osirelb(&r->implementation_information.value);
    r->initiator_identity.value = r->account.value = nullptr;
    auto failed = [&](std::int32_t diag, int kind, int where) {
        osirelb(&ident);
        osirelb(&account);
        osirelb(&pass);
        fail(diag, kind, where);
    };
    c->protvers = 0;
    if (!ftvpvp(r->protocol_version.data[0], &c->protvers, false) || c->protvers != 0x80) {
        c->protvers = 0x80;
        return failed(1001, -1, 0);
    }
    c->cls = 0;
    if (!ftvscp(r->service_class.data[0], &c->cls, false)) return failed(ftride, -1, 0);
    c->fu[0] = c->fu[1] = 0;
    if (!ftvfup(r->functional_units.data, &c->cls, c->fu, false)) return failed(ftride, -1, 0);
    if (!(c->sfu[1] & 0x08)) {
        c->sfu[1] &= std::uint8_t(~0x20);
        c->fu[1] &= std::uint8_t(~0x60);
    }
    if (c->sfu[0] & 0x80) c->sfu[0] &= std::uint8_t(~0x40);
    std::int32_t q = r->ftam_quality_of_service;
    if (q >= 2 && q <= 3 && (!(r->functional_units.data[1] & 0x40) || !(ftfusup()[2] & 0x40))) q = 1;
    if (q == 1) q = 0;
    c->fqos = 0;
    if (!ftvfqp(&c->fqos, q, c->fu[1])) return failed(ftride, -1, 0);
    c->atg = 0;
    std::uint8_t groups = r->attribute_groups.len ? r->attribute_groups.data[0] : 0;
    if (!ftvagp(groups, &c->atg, false)) return failed(ftride, -1, 0);
    if (!r->presentation_context_management) c->preq = 0;
    std::int32_t window = r->checkpoint_window;
    ftuctl(&ctl, c->pscdl, &c->ctn);
    if (!ctl) c->cls &= std::uint8_t(~0x30);
    if (!c->cls) return failed(FDCLASS, -1, 0);
    c->wrec = 0;
    if (c->fu[1] & 0x60) {
        if (c->fu[0] & 0x10) {
            if (!window) return failed(FDWINDOW, -1, 0);
            c->wrec = window;
        }
    } else {
        c->fqos = 0;
    }
    Channel* k = getchcb(1, c->asap);
    c->upchan = k;
    attach(c, k);
    bcb* p[6] = {copyof(c->aetd), copyof(c->aetg), ctl, ident, account, pass};
    ftxinq(k, c->asap, c->cls, c->atg, c->fqos, c->qos, c->pad, c->fu, c->wrec, p, FINIID);
}

void ftrfsd(std::int32_t action, bcb* diag) {
    ftctx* c = ftcx();
    // The refusal travels in the ACSE and FTAM PCI contexts the peer proposed.
    if (!c->cpci) c->cpci = ftgpci(c->pscdl, 3, 1);
    if (!c->fpci) c->fpci = ftgpci(c->pscdl, 4, 1);
    bcb* rl = c->pscdl ? ftupcl(&c->pscdl, nullptr) : nullptr;
    c->pscdl = nullptr; // it goes with the refusal
    bcb *title = nullptr, *qual = nullptr;
    resptitle(c, &title, &qual);
    bcb* impl = nullptr;
    ftbiip(&impl);
    bcb* pdu = nullptr;
    if (ftbins(&pdu, 1, action, c->protvers ? c->protvers : 0x80, impl, c->preq, c->cls, c->fu,
               c->atg, 0, c->fqos, nullptr, diag, 1))
        pdu = nullptr;
    if (pdu) {
        pdu->bufpri1 = 0x101;
        pdu->bufpri2 = c->fpci;
        if (logflag) {
            ositrace("F-REFUSE-response");
            asntrace(pdu, "F-REFUSE-response", "f");
        }
    }
    xrefprm r{};
    r.acsres = 1;
    r.acssrc = 0;
    r.acsdiag = 1;
    r.dctxres = c->dfltctx ? 0 : 15;
    r.srv = c->qos;
    r.apid = r.aeid = -1;
    bcb* p1[3] = {rl, nullptr, pdu};
    bcb* p2[5] = {ftbufof({std::begin(ftdflt::ACN), std::end(ftdflt::ACN)}), title, qual, nullptr,
                  nullptr};
    xcrefr(c->dnchan, r, p1, p2, AREFRS);
}

void ftfrfs() {
    std::uint8_t action = GIP->intparm[ftfieldoff(2, false, 0)];
    bcb* diag = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    ftfdrp();
    ftrfsd(action, diag);
}

void ftfins() {
    ftctx* c = ftcx();
    intcb* i = GIP;
    auto at = [&](int n) { return i->intparm + ftfieldoff(1, false, n); };
    std::int32_t window = 0;
    std::memcpy(&window, at(0), 4);
    std::uint8_t action = *at(1);
    bcb* ctl = i->intbf1p;
    bcb* diag = i->intbf2p;
    i->intbf1p = i->intbf2p = nullptr;
    auto fail = [&](std::int32_t d) {
        if (d != ftride) {
            ftride = d;
            ftrshw(3, 0, d);
        }
        osirelb(&ctl);
        osirelb(&diag);
        ftrusr();
    };
    if (!ftvctl(&c->ctn, ctl, c->pscdl)) return fail(2019);
    osirelb(&ctl);
    bcb* def = ftbufof(ftoctets(c->pscdl));
    bcb* rl = ftupcl(&def, c->ctn);
    std::uint8_t fu[2] = {at(3)[0], at(3)[1]};
    std::uint8_t fq = std::uint8_t(c->fqos + 3);
    if (!ftvagp(*at(4), &c->atg, true) || !ftvscp(*at(2), &c->cls, true) ||
        !ftvfup(fu, &c->cls, c->fu, true) || !ftvfqp(&fq, *at(5), c->fu[1])) {
        osirelb(&rl);
        return fail(ftride);
    }
    c->fqos = fq;
    c->qos = *at(6);
    std::int32_t isn = 0;
    c->wsnd = 0;
    if (ftckpt(c)) {
        isn = std::int32_t(c->nxsyp);
        if (c->fu[0] & 0x20) {
            if (!window) {
                osirelb(&rl);
                return fail(2013);
            }
            c->wsnd = window;
        }
    }
    if (!(c->fu[1] & 0x60)) c->sfu[1] &= std::uint8_t(~0x38);
    ftmirror(c);
    bcb *title = nullptr, *qual = nullptr;
    resptitle(c, &title, &qual);
    bcb* impl = nullptr;
    ftbiip(&impl);
    bcb* pdu = nullptr;
    if (ftbins(&pdu, 0, action, c->protvers, impl, c->preq, c->cls, c->fu, c->atg, 0, c->fqos,
               ftbufof(ftoctets(c->ctn)), diag, c->wsnd)) {
        osirelb(&rl);
        osirelb(&title);
        osirelb(&qual);
        diag = nullptr;
        return fail(ftride);
    }
    pdu->bufpri1 = 0x101;
    pdu->bufpri2 = c->fpci;
    if (logflag) {
        ositrace("F-INITIALIZE-response");
        asntrace(pdu, "F-INITIALIZE-response", "f");
    }
    osirelb(&c->pscdl);
    c->pscdl = ftbufof(ftoctets(rl));
    xassprm a{};
    a.srv = c->qos;
    a.psreq = c->preq;
    a.fu[0] = c->sfu[0];
    a.fu[1] = c->sfu[1];
    a.isn = isn;
    a.itkpos = c->stkp;
    for (std::int32_t& id : a.ids)
        id = -1;
    bcb* p1[3] = {rl, nullptr, pdu};
    bcb* p2[7] = {ftbufof({std::begin(ftdflt::ACN), std::end(ftdflt::ACN)}),
                  title,
                  qual,
                  nullptr,
                  nullptr,
                  nullptr,
                  nullptr};
    xcassr(c->dnchan, a, p1, p2, AASSRS);
    c->sfup = c->ffup = 0;
    if (!ftfcsinit(c)) {
        ftrtyp = 1;
        ftrprt();
    }
}
