// The FTAM automaton: context creation, the walk of the state tables, the
// analysis of received P-DATA into machine events, the purge of a context,
// and the abort path that every failure ends in.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmatrc.h"
#include "ftm/ftmblk.h"
#include "gea/geadec.h"
#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osirep.h"

#include <array>
#include "gen/osix.h"

#include <cstring>

std::int32_t ftevnt = 0;
std::int32_t ftrtyp = 2;
std::int32_t ftrsrc = 0;
std::int32_t ftrobs = 0;
bcb* ftGBP = nullptr;
int logflag = 0;

ftctx* ftcx() {
    if (!GCCP || GCCP == GDCP) return nullptr;
    return static_cast<ftctx*>(GCCP);
}

void ftpushin(ftctx* c, bcb* chain) {
    if (!chain) return;
    bcb* last = chain;
    while (last->bufnxt)
        last = last->bufnxt;
    last->bufnxt = c->fpsdu;
    if (!c->fpsdu) c->lpsdu = last;
    c->fpsdu = chain;
}

namespace {

constexpr std::int32_t PFLAST = 0x40;   // last buffer of a presentation data value
constexpr std::int32_t PFABORT = 0x101; // presentation flags of an abort PDU

// Abstract syntaxes of the presentation syntax table the refusal accepts.
constexpr std::uint8_t ASACSE = 3, ASFTPCI = 4;
constexpr std::uint8_t TSBER = 1;
constexpr std::uint8_t RSNOCTX = 16;

void rewind(bcb* b) {
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst ? b->buffirst->bufdoff : 0;
}

// The last buffer of a chain linked through bufnxt.
bcb* lastof(bcb* b) {
    while (b && b->bufnxt)
        b = b->bufnxt;
    return b;
}

bcb* takefirst(ftctx* c) {
    bcb* b = c->fpsdu;
    c->fpsdu = b->bufnxt;
    if (!c->fpsdu) c->lpsdu = nullptr;
    b->bufnxt = nullptr;
    return static_cast<bcb*>(bidon_debug(b));
}

constexpr std::uint16_t tabinevnt[41] = {
    0,      0,      0,      0,      0,      0,      0x8203, 0x4203, 0x8209, 0x4209, 0x8204,
    0x4204, 0x820a, 0x420a, 0x8205, 0x4205, 0x8206, 0x4206, 0x8207, 0x4207, 0x8208, 0x4208,
    0x8202, 0x4202, 0x820b, 0x420b, 0x820f, 0x420f, 0x820c, 0x420c, 0x820d, 0x420d, 0x8212,
    0x8213, 0x8218, 0x820e, 0x420e, 0x8210, 0x4210, 0x8211, 0x4211,
};

std::int32_t refuseid(std::int32_t id, int field) {
    ftride = id;
    ftrshw(3, 0, id);
    ftrshw(4, field, 0);
    return FEPROTO;
}

// The next machine event of the input chain.
std::int32_t ftldai(ftctx* c) {
    if (c->dta) osirelb(&c->dta);
    c->dta = takefirst(c);
    rewind(c->dta);
    if (c->dta->bufpri2 == c->dtid && c->dtid) {
        if (logflag) asntrace(c->dta, "File_Cont_Inc", "f");
        std::uint8_t dt = c->sctn[2];
        return dt == 9 || dt == 13 ? 0x8219 : 0x8214;
    }
    while (!(c->dta->bufpri1 & PFLAST)) {
        if (!c->fpsdu) return 0;
        bcb* n = takefirst(c);
        bcb* a = c->dta;
        std::int32_t last = n->bufpri1 & PFLAST;
        c->dta = nullptr;
        osiasmb(&c->dta, &a, &n);
        c->dta->bufpri1 |= last;
    }
    rewind(c->dta);
    if (logflag)
        asntrace(c->dta, c->dta->bufpri2 == c->fpci ? "FTAM PDU received" : "File_Cont", "f");
    asnhdr h{};
    if (dechl2(&h, &c->dta, c->dta->bufulg)) {
        ftrdec(2, c->dta->bufpri2);
        o_disp(c->dta);
        return FEPROTO;
    }
    rewind(c->dta);
    int tag = h.id[0] & 0x1f;
    if (h.idlen > 1) {
        tag = 0;
        for (int i = 1; i < h.idlen; ++i)
            tag = (tag << 7 | (h.id[i] & 0x7f)) & 0xff;
    }
    std::int32_t pci = c->dta->bufpri2;
    if (pci == c->fpci) {
        if (tag >= 6 && tag <= 40) return tabinevnt[tag];
        return refuseid(1010, int(offsetof(ftctx, fpci)));
    }
    if (pci == c->fadu && c->fadu) {
        if (tag == 0 && !(c->dtaerror & 0x04)) return 0x8215;
        if ((tag == 1 || tag == 2) && !(c->dtaerror & 0x02)) return tag == 1 ? 0x8216 : 0x8217;
        return refuseid(1010, int(offsetof(ftctx, fadu)));
    }
    ftride = 1;
    ftrshw(3, 0, 1);
    return FEPROTO;
}

// A stack ready that nothing awaits only says the stack takes data again:
// after a cancel that ended the wait for the last burst's ready, it can come
// in whatever state the user's next request led to. Where no row takes it,
// it is dropped and the state stays.
constexpr auto dropready = [] {
    std::array<staterow, FTNSTATES> rows{};
    for (int s = 0; s < FTNSTATES; ++s)
        rows[std::size_t(s)] = {PRDYID, 0, ftfdrp, std::int16_t(s)};
    return rows;
}();

const staterow* lookup(int state, std::uint32_t event, std::uint64_t cond) {
    static constexpr staterow terminator = {FEPROTO, 0, ftrinv, T_CLOSED};
    bool known = state >= 0 && state < FTNSTATES;
    const staterow* r = known ? statelist[state] : nullptr;
    if (!r) r = &terminator;
    for (;; ++r) {
        if (r->event == FEPROTO) {
            if (known && state != T_CLOSED && event == PRDYID && !(cond & FCRDYWAIT))
                return &dropready[std::size_t(state)];
            return r;
        }
        if (r->event == event && (cond & r->mask) == r->mask) return r;
    }
}

// The codec works for the context the automaton runs for, until it returns.
struct current {
    explicit current(ftctx* c) { ftcur = c; }
    ~current() { ftcur = nullptr; }
};

} // namespace

void ftlryq() {
    ftctx* c = ftcur ? ftcur : ftcx();
    if (!c || c->sfup != 1) return;
    c->sfup = 0;
    if (c->dnchan) xfer(c->dnchan, 0, PRDYRQ);
}

const staterow* ftrow(int state, std::uint32_t event, std::uint64_t cond) {
    return lookup(state, event, cond);
}

int ftictx() {
    if (ositxcb()) {
        ftride = FDNOCTX;
        ftrshw(3, 0, FDNOCTX);
        ftevnt = GIP->intevnt;
        GCCP = nullptr;
        ftrabr();
        return 0;
    }
    auto* c = reinterpret_cast<ftctx*>(osigxcb());
    GCCP = c;
    c->cond = 0;
    c->hdr.dumsta = T_CLOSED;
    attach(c, GCP);
    if (GIP->intevnt == AASSID) {
        c->dnchan = GCP;
    } else {
        c->upchan = GCP;
        c->cond |= FCINIT;
    }
    return 1;
}

void ftautom() {
    if (GIP->intevnt & EVCONN) {
        if (!ftictx()) return;
    }
    ftctx* c = ftcx();
    if (!c) {
        // What still arrives for an association that has ended goes nowhere.
        osirelb(&GIP->intbf1p);
        osirelb(&GIP->intbf2p);
        return;
    }
    current running(c);
    if (GIP->intevnt == PDATID) {
        ftshst(c->hdr.dumsta, PDATID, c->cond);
        bool idle = !c->fpsdu;
        if (GIP->intbf2p) {
            bcb* b = GIP->intbf2p;
            GIP->intbf2p = nullptr;
            if (c->lpsdu)
                c->lpsdu->bufnxt = b;
            else
                c->fpsdu = b;
            c->lpsdu = lastof(b);
        } else if (c->lpsdu) {
            c->lpsdu->bufpri1 |= PFLAST;
        }
        c->sfup = 1;
        // Taken while nothing else waits and the user can take data: the
        // ready goes at once, so that the stack side reads the next unit
        // while this one is analysed; the context holds at most two.
        if (idle && !c->ffup) ftlryq();
        if (c->ffup) return;
        // Nothing to analyse: the stack side gets its ready back at once
        // rather than waiting for it.
        if (!c->fpsdu) {
            ftlryq();
            return;
        }
        ftevnt = ftldai(c);
    } else {
        ftevnt = GIP->intevnt;
    }
    for (;;) {
        ftshst(c->hdr.dumsta, std::uint32_t(ftevnt), c->cond);
        const staterow* r = lookup(c->hdr.dumsta, std::uint32_t(ftevnt), c->cond);
        c->nxst = r->next;
        r->action();
        ftshst(c->nxst, 0, c->cond);
        if (c->nxst == 0) {
            if (ftevnt == 0) return;
            c->hdr.dumsta = T_CLOSED;
            ftrprg();
            return;
        }
        c->hdr.dumsta = c->nxst;
        if (!c->fpsdu || c->ffup) return;
        ftevnt = ftldai(c);
    }
}

void ftrprg() {
    ftctx* c = ftcx();
    if (!c) return;
    for (bcb** b : {&c->ctn, &c->pscdl, &c->aetd, &c->aetg, &c->dta, &c->wdta, &c->fpsdu,
                    &c->retransm, &c->parmdoc})
        if (*b) osirelb(b);
    c->lpsdu = c->ldta = c->lcdta = nullptr;
    if (c->fstack) {
        // An element cut short by the end of the association goes with it.
        osirelb(&static_cast<ftfcrec*>(c->fstack)->st.pending);
        *static_cast<void**>(c->fstack) = fstackbloc.free;
        fstackbloc.free = c->fstack;
        c->fstack = nullptr;
    }
    for (bcb*& b : c->nbs9)
        if (b) osirelb(&b);
    // The channels no longer lead to the context.
    for (Channel* k : {c->upchan, c->dnchan}) {
        if (!k || !(k->chup.magic & MAGICUSED)) continue;
        if (k->chup.context == c) k->chup.context = nullptr;
        if (k->chdw.context == c) k->chdw.context = nullptr;
    }
    osirxcb(&c->hdr);
    GCCP = nullptr;
    if (ftGBP) osirelb(&ftGBP);
}

void ftrinv() {
    ftctx* c = ftcx();
    if (ftevnt == 0) {
        ftpushin(c, c->dta);
        c->dta = nullptr;
        ftlryq();
        return;
    }
    if (ftevnt != std::int32_t(FEPROTO)) ftride = (ftevnt & EVDOWN) ? 0 : FDINVAL;
    if (!(ftevnt & EVABORT)) {
        ftrhdr(2, FMAUTERR);
        osibint(263, ftevnt);
        osibint(264, c ? c->hdr.dumsta : 0);
        osiblong(1289, c ? long(c->cond) : 0);
        osibflush(0);
        elist_histo(GLP ? GLP->lecblid : 62);
    }
    ftrabr();
}

// ---------------------------------------------------------------------------
// The abort path

namespace {

// One Diagnostic element of the current failure; null when it cannot be
// built (the primitive then goes without).
bcb* diag(std::int32_t observer, std::int32_t source) {
    bcb* d = nullptr;
    if (ftbdia(&d, ftrtyp, ftride, observer, source, 0, 0, nullptr)) return nullptr;
    return d;
}

void relchains(intcb* i) {
    if (!i) return;
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
}

// The identifier list of an abort from a definition or result list: per
// record its context identifier and its first transfer syntax.
bcb* ftbxil(bcb* list) {
    if (!list) return nullptr;
    std::uint8_t in[1024];
    std::int32_t n = list->bufulg < std::int32_t(sizeof in) ? list->bufulg : sizeof in;
    rewind(list);
    n = osirdb(list, in, n);
    rewind(list);
    std::uint8_t out[1024];
    int k = 0;
    for (int p = 0; p + 4 < n + 1 && in[p] >= 4 && p + in[p] < n + 1 && k + 3 <= int(sizeof out);
         p += in[p] + 1) {
        out[k++] = in[p + 2];
        out[k++] = in[p + 3];
        out[k++] = in[p] >= 5 ? in[p + 5] : 0;
    }
    if (!k) return nullptr;
    bcb* b = nullptr;
    if (nosigetb(&b, k, 0)) return nullptr;
    osiwrb(b, out, k);
    return b;
}

// A-ABORT toward the stack side with the abort PDU the encoder made of the
// action result and the diagnostic chain (consumed).
void abortdown(ftctx* c, Channel* k, bool user, std::int32_t action, bcb* d) {
    if (!k) {
        osirelb(&d);
        return;
    }
    if (c && (c->sfu[0] & FSFUNOPDU)) {
        osirelb(&d);
        xcab(k, 0, 0, nullptr, nullptr, AUABRQ);
        return;
    }
    bcb* pdu = nullptr;
    if ((user ? ftbuaq : ftbpaq)(&pdu, action, d)) pdu = nullptr;
    if (pdu) {
        pdu->bufpri1 = PFABORT;
        pdu->bufpri2 = c ? c->fpci : 0;
        if (logflag) {
            ositrace(user ? "F-U-ABORT-Req" : "F-P-ABORT-Req");
            asntrace(pdu, user ? "F-U-ABORT-Req" : "F-P-ABORT-Req", "f");
        }
    }
    xcab(k, 0, 0, c ? ftbxil(c->pscdl) : nullptr, pdu, AUABRQ);
}

void pabortup(ftctx* c, std::int32_t action, bcb* d) {
    if (!c || !c->upchan) {
        osirelb(&d);
        return;
    }
    xferb(c->upchan, nullptr, d, std::uint8_t(action), FPABID);
}

// One buffer of a chain per presence bit, in bit order; parts[i] null for
// an absent part. The chain is taken apart.
void split(bcb* chain, std::uint8_t bits, bcb** parts, int n) {
    for (int i = 0; i < n; ++i) {
        parts[i] = nullptr;
        if (!(bits & (1 << i)) || !chain) continue;
        parts[i] = chain;
        chain = chain->bufnxt;
        parts[i]->bufnxt = nullptr;
    }
    osirelb(&chain);
}

// A definition list turned into a result list without a context: only the
// ACSE and FTAM PCI syntaxes are accepted.
bcb* resultlist(bcb* def) {
    if (!def) return nullptr;
    std::uint8_t in[1024];
    std::int32_t n = def->bufulg < std::int32_t(sizeof in) ? def->bufulg : sizeof in;
    rewind(def);
    n = osirdb(def, in, n);
    std::uint8_t out[1024];
    int k = 0;
    for (int p = 0; p + 4 <= n && in[p] >= 4 && p + in[p] < n + 1 && k + 6 <= int(sizeof out);
         p += in[p] + 1) {
        std::uint8_t as = in[p + 1], res = in[p + 4];
        bool ok = res < 16 && (as == ASACSE || as == ASFTPCI);
        out[k++] = ok ? 5 : 4;
        out[k++] = as;
        out[k++] = in[p + 2];
        out[k++] = in[p + 3];
        out[k++] = ok ? 0 : (res < 16 ? RSNOCTX : res);
        if (ok) out[k++] = TSBER;
    }
    bcb* b = nullptr;
    if (!k || nosigetb(&b, k, 0)) return nullptr;
    osiwrb(b, out, k);
    return b;
}

// A-ASSOCIATE refusal of the association being indicated on channel k: the
// responding parts from the indication block i (null: none).
void refuse(Channel* k, intcb* i) {
    bcb* p1[3] = {};
    bcb* p2[5] = {};
    if (i && i->intevnt == AASSID) {
        bcb* in1[3];
        bcb* in2[7];
        split(i->intbf1p, i->intparm[offsetof(passblk, bf1)], in1, 3);
        split(i->intbf2p, i->intparm[offsetof(passblk, bf2)], in2, 7);
        i->intbf1p = i->intbf2p = nullptr;
        p1[0] = resultlist(in1[0]);
        osirelb(&in1[0]);
        osirelb(&in1[1]);
        osirelb(&in1[2]);
        p2[0] = in2[0];
        p2[1] = in2[3];
        p2[2] = in2[4];
        for (int n : {1, 2, 5, 6})
            osirelb(&in2[n]);
    }
    xrefprm p{};
    p.acsres = 2;
    p.acssrc = 0;
    p.acsdiag = 1;
    p.dctxres = 0;
    p.apid = p.aeid = -1;
    p.capa = nullptr;
    xcrefr(k, p, p1, p2, AREFRS);
}

} // namespace

void ftrabr() {
    ftctx* c = ftcx();
    std::int32_t ev = ftevnt;
    if (ev & FEPDU) ev = PDATID;
    bool user = ev & EVDOWN;
    std::int32_t own = c && (c->cond & FCINIT) ? FEINIMACH : FERSPMACH;
    std::int32_t peer = own == FEINIMACH ? FERSPMACH : FEINIMACH;
    Channel* down = c ? c->dnchan : (user ? nullptr : GCP);
    switch (ev & 0xf00) {
    case EVCONN:
        if (user) {
            relchains(GIP);
            xferb(GCP, nullptr, diag(FERSPMACH, FERSPUSER), 1, FINICN);
        } else if (c && ftride == FDBADINI) {
            ftrtyp = 2;
            ftride = FDINIDEC;
            abortdown(c, down, false, ftrtyp, diag(FERSPMACH, FEINIMACH));
        } else if (c && c->hdr.dumsta == T_CLOSED && GIP && GIP->intevnt == AASSID) {
            // The indication was taken apart: refused with its diagnostic.
            ftrfsd(ftrtyp, diag(FERSPMACH, FEINIMACH));
        } else {
            refuse(GCP, GIP);
        }
        break;
    case EVDATA:
        if (!user) {
            abortdown(c, down, false, ftrtyp, diag(own, peer));
            std::int32_t t = ftrtyp;
            pabortup(c, t, diag(FEINIMACH, FERSPMACH));
        } else {
            std::int32_t ownuser = own == FEINIMACH ? FEINIUSER : FERSPUSER;
            pabortup(c, ftrtyp, diag(own, ownuser));
            // A positive response the user cannot give refuses the association
            // while it is still being established, as a negative response
            // with the failed check's diagnostic; an established one is
            // aborted, so that the peer is never left waiting.
            if (GIP && GIP->intevnt == FINIRS && c && c->hdr.dumsta == TR_INI_PD)
                ftrfsd(ftrtyp, diag(FERSPMACH, FERSPUSER));
            else
                abortdown(c, down, false, ftrtyp, diag(FERSPMACH, FERSPUSER));
        }
        break;
    case EVABORT:
        if (user) {
            bcb* d = GIP->intbf2p;
            GIP->intbf2p = nullptr;
            abortdown(c, down, true, GIP->intparm[0], d);
        } else if (GIP && GIP->intevnt == AUABID && GIP->intbf2p) {
            bcb* in = GIP->intbf2p;
            GIP->intbf2p = nullptr;
            rewind(in);
            std::uint8_t id = 0;
            osirdb(in, &id, 1);
            rewind(in);
            std::uint8_t action = 2;
            bcb* d = nullptr;
            bool uab = (id & 0x1f) == 4;
            (uab ? ftduaq : ftdpaq)(&in, &action, &d);
            osirelb(&in);
            if (c && c->upchan)
                xferb(c->upchan, nullptr, d, action, uab ? FUABID : FPABID);
            else
                osirelb(&d);
        } else {
            ftride = FDPROVAB;
            if (GIP && GIP->intevnt == AUABID) {
                ftrtyp = 1;
            } else {
                int reason = GIP ? std::int8_t(GIP->intparm[0]) : 0;
                ftrtyp = (reason >= -10 && reason <= -8) || (reason >= -4 && reason <= -2) ? 1 : 2;
            }
            pabortup(c, ftrtyp, diag(own, FESUPPORT));
        }
        break;
    default:
        if (user)
            abortdown(c, down, false, ftrtyp, diag(FERSPMACH, FERSPUSER));
        else
            pabortup(c, ftrtyp, diag(FEINIMACH, FERSPMACH));
        break;
    }
    relchains(GIP);
    if (c) c->nxst = 0;
    ftrtyp = 2;
}

namespace {

// The error's report, its source and observer by the context's role, then
// the abort.
void failure(int code, std::int32_t srcini, std::int32_t srcrsp) {
    ftctx* c = ftcx();
    ftrhdr(2, code);
    osibint(263, ftevnt);
    osibflush(0);
    bool ini = c && (c->cond & FCINIT);
    ftrsrc = ini ? srcini : srcrsp;
    ftrobs = ini ? FEINIMACH : FERSPMACH;
    ftrabr();
}

} // namespace

void ftrprt() {
    failure(FMPROTO, FERSPMACH, FEINIMACH);
}

void ftrusr() {
    failure(FMUSER, FEINIUSER, FERSPUSER);
}
