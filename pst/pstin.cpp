// Received presentation PPDUs: the connect PPDUs, aborts, alter context and
// resynchronization, with the refusal and the provider abort they may end in.
#include "pst/pstin.h"

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstoutx.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"
#include "pst/pstudd.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

constexpr std::uint8_t VERSION1 = 0x80;
constexpr std::uint8_t CTXMGMT = 0x80, RESTOR = 0x40;
constexpr std::uint8_t REJALL = 0x20; // provider rejection, reason not specified
// ABRT with abort-source acse-service-provider, and acse-service-user.
constexpr std::uint8_t ABRTPRV[] = {5, 0x64, 0x03, 0x80, 0x01, 0x01};
constexpr std::uint8_t ABRTUSR[] = {5, 0x64, 0x03, 0x80, 0x01, 0x00};

// A received PPDU refused: what its decoding left is released and the
// connection aborted with reason for event ev; 0, what the refused
// indication returns.
int refuse(std::initializer_list<bcb**> held, std::uint8_t reason, std::uint8_t ev) {
    for (bcb** b : held)
        if (b) osirelb(b);
    rejct2(reason, ev);
    return 0;
}

std::vector<std::uint8_t> bytesof(const bcb* b) {
    std::vector<std::uint8_t> v(std::size_t(complen(b)));
    v.resize(psoctets(b, v.data(), v.size()));
    return v;
}

// A BIT STRING's octets with the unused bits cleared; two octets at most.
std::uint8_t masked(const std::uint8_t* oct, std::int32_t len, std::uint8_t unused, int k) {
    if (k >= len) return 0;
    std::uint8_t v = oct[k];
    if (k == len - 1 && unused < 8) v = std::uint8_t(v & (0xFF << unused));
    return v;
}

// user-session-requirements to the two interface octets (high first): each
// octet bit-reversed; the high octet keeps 0xe0 of the session's own.
void usreqs(const std::uint8_t* oct, std::int32_t len, std::uint8_t unused, std::uint8_t fu0,
            std::uint8_t out[2]) {
    std::uint8_t lo = 0, hi = 0;
    if (len >= 1) psswab(masked(oct, len, unused, 0), &lo);
    if (len >= 2) psswab(masked(oct, len, unused, 1), &hi);
    out[0] = std::uint8_t((hi & 0x1F) | (fu0 & 0xE0));
    out[1] = lo;
}

std::uint8_t preqs(const std::uint8_t* oct, std::int32_t len, std::uint8_t unused) {
    return std::uint8_t(masked(oct, len, unused, 0) & (CTXMGMT | RESTOR));
}

// Decodes GBP as user data with the count; on failure GBP is empty.
bool userdata(bcb** ud, std::int32_t count) {
    if (!*ud) return true;
    GBP = *ud;
    *ud = nullptr;
    if (psdusd(count) != 0) {
        osirelb(&GBP);
        return false;
    }
    *ud = GBP;
    GBP = nullptr;
    return true;
}

void relgip() {
    if (!GIP) return;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// The received PPDU, taken out of the interaction.
bcb* ppdu() {
    if (!GIP) return nullptr;
    bcb* b = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    return b;
}

// The interface item of one received context identifier list element:
// identifier and row, or with inline names the counted name.
bool cilitem(bcb** elems, std::vector<std::uint8_t>& out, bool inl, bool unknownfails) {
    std::int32_t id = 0, tl = 0;
    std::uint8_t ts[40]{};
    void* const o[DPSCILE_N] = {&id, &tl, ts};
    if (DPsCILe(elems, o) != 0) return false;
    std::uint8_t counted[33]{};
    counted[0] = std::uint8_t(std::min<std::int32_t>(tl, 31));
    std::memcpy(counted + 1, ts, counted[0]);
    std::uint8_t why = 0;
    int row = psins(1, counted, 0, &why);
    if (id < 0 || id > 0xFFFF) return false;
    if (inl) {
        out.insert(out.end(), {std::uint8_t(counted[0] + 4), std::uint8_t(id >> 8),
                               std::uint8_t(id), 0, counted[0]});
        out.insert(out.end(), counted + 1, counted + 1 + counted[0]);
        return true;
    }
    if (row == 0 && unknownfails) return false;
    out.insert(out.end(), {std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(row)});
    return true;
}

bool sapinline(int sap) {
    return sap >= 0 && sap <= sapnb && saptable[sap] && (saptable[sap]->sapfeat[0] & 0x40);
}

bcb* bufof(const std::vector<std::uint8_t>& v) {
    if (v.empty()) return nullptr;
    bcb* b = nullptr;
    if (nosigetb(&b, std::int32_t(v.size()), 0) != 0 || !b) return nullptr;
    osiwrb(b, v.data(), std::int32_t(v.size()));
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
    return b;
}

// A received context identifier list (its elements) to the interface form
// in *out. false: an element does not decode or names an unknown syntax
// where that is an error.
bool cillist(bcb** elems, bcb** out, bool inl, bool unknownfails, int* count) {
    std::vector<std::uint8_t> v;
    int n = 0;
    while (*elems) {
        if (!cilitem(elems, v, inl, unknownfails)) {
            osirelb(elems);
            return false;
        }
        ++n;
    }
    *out = bufof(v);
    if (!v.empty() && !*out) return false;
    if (count) *count = n;
    return true;
}

} // namespace

psacsr psacsein;

// ---------------------------------------------------------------------------
// Refusal, provider abort, abort data

bool pslarge(const pscx* cx) {
    std::uint8_t s = cx->sreq[0];
    if (cx->state == PS_CONREQ) return (s & 0x80) && !(s & 0x40);
    return s & 0x80;
}

void pssuab(pscx* cx, bcb* ppdu, const std::uint8_t* fallback) {
    if (!cx->sesch) {
        osirelb(&ppdu);
        return;
    }
    if (pslarge(cx)) {
        xsuab(cx->sesch, nullptr, ppdu, SUABRQ);
        return;
    }
    std::uint8_t in[1 + PRMABDT]{};
    const std::uint8_t* data = in;
    if (ppdu && complen(ppdu) <= PRMABDT) {
        in[0] = std::uint8_t(psoctets(ppdu, in + 1, PRMABDT));
    } else if (ppdu) {
        data = fallback;
    }
    osirelb(&ppdu);
    xsuab(cx->sesch, data, nullptr, SUABRQ);
}

void bunucdrl(bcb** list) {
    std::vector<std::uint8_t> v = bytesof(*list), r;
    for (std::size_t at = 0; at < v.size();) {
        std::size_t l = v[at];
        if (l < 3 || at + 1 + l > v.size()) break;
        r.insert(r.end(), {5, v[at + 1], v[at + 2], v[at + 3], REJALL, 0});
        at += 1 + l;
    }
    osirelb(list);
    *list = bufof(r);
}

void refusal(std::uint8_t reason, std::uint8_t pv, bcb* rl) {
    pscx* cx = pscur();
    bcb* rle = nullptr;
    int rlp = 0;
    if (rl) {
        std::int32_t acc = 0;
        rlp = pckcdrl(&rl, &rle, &acc, psinl(cx)) ? 1 : 0;
        if (!rlp) osirelb(&rle);
    }
    bcb* ud = nullptr;
    if (GBP) {
        // User data that names no context of its own goes in context 127;
        // an APDU already placed in a context keeps it.
        for (bcb* b = GBP; b; b = b->bufnxt)
            if (b->bufpri2 == 0) b->bufpri2 = 127;
        if (pscusd() == 0) ud = GBP;
        GBP = nullptr;
    }
    const std::uint8_t pvo[1] = {pv};
    bcb* cpr = nullptr;
    if (CCPR(2, nullptr, {1, 1, 7, pvo}, {0, 0, nullptr}, rlp, rle, reason == 5, 2, reason != 255,
             reason, ud != nullptr, ud, &cpr) != 0)
        osirelb(&cpr);
    Channel* k = cx ? cx->sesch : GCP;
    if (k)
        xsref(k, 0, 2, nodata, nullptr, cpr, SREFRS);
    else
        osirelb(&cpr);
    relgip();
    pscount16(PC_REFUSED);
    pspurge();
}

void rejct2(std::uint8_t reason, std::uint8_t event) {
    pscx* cx = pscur();
    osirelb(&GBP);
    relgip();
    if (!cx) return;
    std::uint16_t code = GIP ? GIP->intevnt : 0;
    bool down = code & EVDOWN;
    bool cls = code & 0x0C00;
    if (down || !cls) {
        bcb* arp = nullptr;
        if (CARP(reason != 255, reason, event != 255, event, &arp) != 0) osirelb(&arp);
        pssuab(cx, arp, nullptr);
    }
    if ((!down || !cls) && cx->usrch) xppabi(cx->usrch, PR_PROTO, reason, PPABID);
    pscount16(PC_ABNORMAL);
    pspurge();
}

// ---------------------------------------------------------------------------
// CP

int pconid(psconout* o) {
    pscx* cx = pscur();
    std::uint8_t* p = GIP->intparm;
    cx->propreq[0] = cx->sreq[0] = p[15];
    cx->propreq[1] = cx->sreq[1] = p[16];

    std::int32_t mode = 0, pvl = 0, cgl = 0, cdl = 0, dcnp = 0, al = 0, tl = 0, prl = 0, usp = 0,
                 usl = 0, udp = 0;
    std::uint8_t pvu = 0, pru = 0, usu = 0;
    std::uint8_t pv[40]{}, cg[40]{}, cd[40]{}, an[40]{}, tn[40]{}, pr[40]{}, us[40]{};
    bcb *x410 = nullptr, *dl = nullptr, *ud = nullptr;
    void* const out[DCP_N] = {&mode, &x410, &pvl,  &pvu, pv,   &cgl, cg,   &cdl,
                              cd,    &dl,   &dcnp, &al,  an,   &tl,  tn,   &prl,
                              &pru,  pr,    &usp,  &usl, &usu, us,   &udp, &ud};
    bcb* in = ppdu();
    int rc = DCP(&in, out);
    osirelb(&in);
    if (rc != 0) {
        if (asnerror == 17)
            refusal(2, VERSION1, nullptr);
        else
            rejct2(1, PE_CP);
        return 0;
    }
    auto fail = [&](std::uint8_t reason, bool all, bcb** il) {
        osirelb(&x410);
        osirelb(&dl);
        osirelb(&ud);
        bcb* rl = nullptr;
        if (all && il) {
            rl = *il;
            *il = nullptr;
            bunucdrl(&rl);
        }
        refusal(reason, VERSION1, rl);
        return 0;
    };
    auto abort = [&](std::uint8_t reason, bcb** il) {
        return refuse({&x410, &dl, &ud, il}, reason, PE_CP);
    };

    // The presentation SAP of the called selector.
    o->cdsel[0] = std::uint8_t(std::min<std::int32_t>(cdl, 16));
    std::memcpy(o->cdsel + 1, cd, o->cdsel[0]);
    int sap = osibuild(GSAP, o->cdsel);
    bcb* il = nullptr;
    // A list the conversion ends without a reason of its own (an even
    // identifier) has an invalid parameter value.
    int reason = 6, llreason = 2;
    bool optinl = psoptions && (psoptions[1] & 0x20);
    if (sap < 0) {
        // Every context rejected: the list read as the entity reads names.
        if (dl && psdcdl(&dl, &il, &reason, &llreason, &cx->ndef, 1, 0, optinl) != 0) osirelb(&il);
        return fail(7, true, &il);
    }
    cx->psap = cx->usap = sap;
    bool sapinl = sapinline(sap);
    if (dl) {
        int r = psdcdl(&dl, &il, &reason, &llreason, &cx->ndef, 1, sapinl, optinl);
        if (r == 1) return fail(std::uint8_t(llreason), false, &il);
        if (r != 0) return abort(std::uint8_t(reason), &il);
    }
    // The proposal, for the check of the user's result list.
    osirelb(&cx->keptdef);
    if (il && osicpyb(&cx->keptdef, il) != 0) return fail(2, true, &il);
    if (mode != 1 || x410) return fail(2, true, &il);
    std::uint8_t cgs[17]{};
    cgs[0] = std::uint8_t(std::min<std::int32_t>(cgl, 16));
    std::memcpy(cgs + 1, cg, cgs[0]);
    if (cgl > 16 || cdl > 16 || saveadd(p, cgs, o->cdsel, sap, GSAP) != 0)
        return fail(2, true, &il);
    if (pvl < 1 || !(pv[0] & VERSION1)) return fail(4, true, &il);
    if (xtstsap(0, 1, sap, 0) != 0) return fail(7, true, &il);
    sapent* s = saptable[sap];
    std::uint8_t kind = s->saphigh == s->saplow ? 28 : s->sapserv;

    // Default context.
    if (dcnp) {
        std::uint8_t a[33]{}, t[33]{};
        a[0] = std::uint8_t(PSSYN_ABSTRACT | std::min<std::int32_t>(al, 31));
        std::memcpy(a + 1, an, a[0] & 0x7F);
        t[0] = std::uint8_t(std::min<std::int32_t>(tl, 31));
        std::memcpy(t + 1, tn, t[0]);
        std::uint8_t why = 0;
        int ar = psins(1, a, 0, &why);
        if (ar) {
            int tr = psins(1, t, 0, &why);
            if (!tr) return fail(5, true, &il);
            o->dftab = std::uint8_t(ar);
            o->dfttr = std::uint8_t(tr);
        } else if (!psinl(cx)) {
            return fail(5, true, &il);
        } else {
            std::vector<std::uint8_t> item = {
                std::uint8_t((a[0] & 0x7F) + t[0] + 7), 0, 0, 0, 0x80, std::uint8_t(a[0] & 0x7F)};
            item.insert(item.end(), a + 1, a + 1 + (a[0] & 0x7F));
            item.push_back(0);
            item.insert(item.end(), t, t + 1 + t[0]);
            bcb* front = bufof(item);
            if (!front) return fail(2, true, &il);
            front->bufnxt = il;
            il = front;
        }
    }

    // Presentation requirements.
    std::uint8_t preq = prl ? preqs(pr, prl, pru) : 0;
    if ((preq & RESTOR) && !(preq & CTXMGMT)) return abort(6, &il);
    preq = std::uint8_t(preq & CTXMGMT);
    cx->ctxmgmt = preq ? 1 : 0;
    cx->restor = 0;
    o->punused = std::uint8_t(prl ? pru : 0);
    o->preq = preq;

    // User session requirements.
    if (usp) {
        usreqs(us, usl, usu, p[15], o->usreq);
        o->usp = 1;
        o->usunused = usu;
        cx->typed = (o->usreq[0] & 0x04) ? 1 : 0;
    } else {
        cx->typed = (p[15] & 0x04) ? 1 : 0;
    }

    // User data, decoded against the received list.
    pscdlt = il;
    bool udok = userdata(&ud, cx->ndef);
    pscdlt = nullptr;
    if (!udok) return abort(5, &il);
    cx->service = kind;
    if (kind == 28 || kind == 29) {
        // The AARQ decides: accepted, refused in a CPR, or aborted.
        std::uint8_t why = 6;
        GBP = ud;
        ud = nullptr;
        int r = psacsein.aasid ? psacsein.aasid(&il, &why) : 2;
        if (r == 2) {
            if (why == 6) {
                osirelb(&GBP);
                bunucdrl(&il);
            }
            refusal(why, VERSION1, il);
            return 0;
        }
        if (r != 1) {
            osirelb(&il);
            bcb* aru = GBP;
            GBP = nullptr;
            pssuab(cx, aru, ABRTPRV);
            relgip();
            pscount16(PC_ABNORMAL);
            pspurge();
            return 0;
        }
        ud = GBP;
        GBP = nullptr;
    }
    o->sap = cx->usap;
    o->dl = il;
    o->ud = ud;
    return 1;
}

// ---------------------------------------------------------------------------
// CPA

int pconcf(psconcf* o) {
    pscx* cx = pscur();
    std::uint8_t* p = GIP->intparm;
    cx->sreq[0] = p[15];
    cx->sreq[1] = p[16];
    std::int32_t mode = 0, pvl = 0, rsl = 0, rlp = 0, prl = 0, usp = 0, usl = 0, udp = 0;
    std::uint8_t pvu = 0, pru = 0, usu = 0;
    std::uint8_t pv[40]{}, rs[40]{}, pr[40]{}, us[40]{};
    bcb *x410 = nullptr, *rl = nullptr, *ud = nullptr;
    void* const out[DCPA_N] = {&mode, &x410, &pvl, &pvu, pv,   &rsl, rs, &rlp, &rl,
                               &prl,  &pru,  pr,   &usp, &usl, &usu, us, &udp, &ud};
    bcb* in = ppdu();
    int rc = DCPA(&in, out);
    bool left = in != nullptr;
    osirelb(&in);
    auto abort = [&](std::uint8_t reason) {
        return refuse({&x410, &rl, &ud, &o->rl}, reason, PE_CPA);
    };
    if (rc != 0 || left) return abort(1);
    if (mode != 1 || x410 || pvl < 1 || !(pv[0] & VERSION1)) return abort(5);

    std::uint8_t preq = prl ? preqs(pr, prl, pru) : 0;
    if (((preq & CTXMGMT) && !cx->ctxmgmt) || ((preq & RESTOR) && !cx->restor)) return abort(6);
    cx->ctxmgmt = (preq & CTXMGMT) ? 1 : 0;
    cx->restor = (preq & RESTOR) ? 1 : 0;
    o->preq = preq;

    if (usp) {
        usreqs(us, usl, usu, p[15], o->usreq);
        o->usp = 1;
    } else {
        o->usreq[0] = p[15];
        o->usreq[1] = p[16];
    }
    cx->typed = (o->usreq[0] & 0x04) ? 1 : 0;
    cx->rspreq[0] = o->usreq[0];
    cx->rspreq[1] = o->usreq[1];

    if (rlp) {
        if (cx->ndef == 0) return abort(5);
        std::int32_t nprop = cx->ndef;
        cx->ndef = 0;
        int reason = 0;
        if (!psdcdrl(&rl, cx->keptdef, &o->rl, &reason, &cx->ndef, nprop)) return abort(1);
        psdcsof(o->rl, &cx->dcsids);
    } else if (cx->ndef != 0) {
        return abort(5);
    }
    if (!userdata(&ud, cx->ndef)) return abort(5);
    osirelb(&rl);
    if (cx->service == 28 || cx->service == 29) {
        GBP = ud;
        ud = nullptr;
        if (!psacsein.aascf || !psacsein.aascf(o->rl)) {
            osirelb(&o->rl);
            if (cx->usrch) xcab(cx->usrch, PR_PROTO, 0, nullptr, nullptr, PPABID);
            if (!psacsein.aascf) {
                osirelb(&GBP);
                if (psacsein.acssdab) psacsein.acssdab(1, cx->acsctx, cx->sreq[0]);
            }
            bcb* aru = GBP;
            GBP = nullptr;
            pssuab(cx, aru, cx->service == 28 ? ABRTPRV : ABRTUSR);
            relgip();
            pscount16(PC_ABNORMAL);
            pspurge();
            return 0;
        }
        ud = GBP;
        GBP = nullptr;
    }
    o->rsel[0] = std::uint8_t(std::min<std::int32_t>(rsl, 16));
    std::memcpy(o->rsel + 1, rs, o->rsel[0]);
    o->ud = ud;
    return 1;
}

// ---------------------------------------------------------------------------
// CPR

int prefcf(std::uint8_t* dcr, std::uint8_t* reason, bcb** rl) {
    pscx* cx = pscur();
    *dcr = 15;
    *rl = nullptr;
    auto abort = [&]() {
        osirelb(rl);
        osirelb(&GBP);
        relgip();
        if (cx->usrch) xppabi(cx->usrch, PR_PROTO, PR_NONE, PPABID);
        pscount16(PC_ABNORMAL);
        pspurge();
        return 0;
    };
    switch (GIP->intparm[1]) {
    case 0:
    case 130:
    case 131:
    case 253:
        *reason = 247;
        osirelb(&GIP->intbf2p);
        return 1;
    case 1:
        *reason = 248;
        osirelb(&GIP->intbf2p);
        return 1;
    case 129:
    case 132:
        *reason = 244;
        osirelb(&GIP->intbf2p);
        return 1;
    case 2:
        break;
    default:
        return abort();
    }
    std::int32_t form = 0, pvl = 0, rsp = 0, rsl = 0, rlp = 0, dcrp = 0, dcrv = 0, prp = 0, prv = 0,
                 udp = 0;
    std::uint8_t pvu = 0, pv[40]{}, rs[40]{};
    bcb *x410 = nullptr, *rle = nullptr, *ud = nullptr;
    void* const out[DCPR_N] = {&form, &x410, &pvl,  &pvu,  pv,   &rsp, &rsl, rs,
                               &rlp,  &rle,  &dcrp, &dcrv, &prp, &prv, &udp, &ud};
    bcb* in = ppdu();
    int rc = DCPR(&in, out);
    bool left = in != nullptr;
    osirelb(&in);
    auto bad = [&]() {
        osirelb(&x410);
        osirelb(&rle);
        osirelb(&ud);
        return abort();
    };
    if (rc != 0 || left || form != 2 || x410 || pvl < 1 || !(pv[0] & VERSION1)) return bad();
    if (rlp) {
        if (cx->ndef == 0) return bad();
        int why = 0;
        std::int32_t acc = 0;
        if (!psdcdrl(&rle, cx->keptdef, rl, &why, &acc, cx->ndef)) return bad();
    }
    // Without a result list the refusal still stands: a responder that
    // could not read the CP has none to give.
    if (!userdata(&ud, cx->ndef)) return bad();
    osirelb(&rle);
    *dcr = dcrp ? std::uint8_t(dcrv) : 15;
    *reason = prp ? std::uint8_t(std::min<std::int32_t>(prv, 254)) : PR_NONE;
    GBP = ud;
    osirelb(&GIP->intbf2p);
    return 1;
}

// ---------------------------------------------------------------------------
// ARU and ARP

int puabid(bcb** il, std::uint8_t* reason, std::uint8_t* arpreason) {
    pscx* cx = pscur();
    *il = nullptr;
    *arpreason = PR_NONE;
    bcb* data = ppdu();
    if (!data && GIP->intparm[0] > 0) {
        std::uint8_t n = std::min<std::uint8_t>(GIP->intparm[0], PRMABDT);
        data = bufof(std::vector<std::uint8_t>(GIP->intparm + 1, GIP->intparm + 1 + n));
    }
    if (cx->x410) {
        GBP = data;
        return 1;
    }
    *reason = PR_PROTO;
    std::uint8_t first = 0;
    if (!data || psoctets(data, &first, 1) != 1) {
        osirelb(&data);
        return 0;
    }
    if (first == 0x30) {
        std::int32_t arp = 0, ar = 0, evp = 0, ev = 0;
        void* const out[DARP_N] = {&arp, &ar, &evp, &ev};
        int rc = DARP(&data, out);
        bool left = data != nullptr;
        osirelb(&data);
        if (rc != 0 || left) return 0;
        *reason = PR_ARP;
        *arpreason = arp ? std::uint8_t(std::min<std::int32_t>(ar, 254)) : PR_NONE;
        return 0;
    }
    if (first != 0xA0) {
        osirelb(&data);
        return 0;
    }
    std::int32_t ilp = 0, udp = 0;
    bcb *ile = nullptr, *ud = nullptr;
    void* const out[DARU_N] = {&ilp, &ile, &udp, &ud};
    int rc = DARU(&data, out);
    bool left = data != nullptr;
    osirelb(&data);
    auto bad = [&]() {
        osirelb(&ile);
        osirelb(&ud);
        osirelb(il);
        return 0;
    };
    if (rc != 0 || left) return bad();
    if (udp && !ilp && (cx->ctxmgmt || cx->ndef)) return bad();
    if (ilp && !cillist(&ile, il, psinl(cx), false, nullptr)) return bad();
    if (!userdata(&ud, cx->ndef)) return bad();
    GBP = ud;
    return 1;
}

// ---------------------------------------------------------------------------
// Typed data, AC and ACA

namespace {

std::int32_t reasmlimit() {
    int k = GDCP ? GDCP->parm[0] : 0;
    if (k < 10 || k > 24) k = 16;
    return std::int32_t(1) << k;
}

void append(bcb** chain, bcb* b) {
    bcb** end = chain;
    while (*end)
        end = &(*end)->bufnxt;
    *end = b;
}

// The INTEGER elements of a deletion list or deletion result list.
bool integers(bcb* raw, std::vector<std::int64_t>& out) {
    std::vector<std::uint8_t> v = bytesof(raw);
    for (std::size_t at = 0; at < v.size();) {
        if (v[at] != 0x02 || at + 1 >= v.size()) return false;
        std::size_t l = v[at + 1];
        if (l < 1 || l > 4 || at + 2 + l > v.size()) return false;
        std::int64_t x = 0;
        for (std::size_t k = 0; k < l; ++k)
            x = x * 256 + v[at + 2 + k];
        if (v[at + 2] & 0x80) x -= std::int64_t(1) << (8 * l);
        out.push_back(x);
        at += 2 + l;
    }
    return true;
}

// An AC or ACA decoded whole: -1, or the abort-reason (0 for a value too
// long for its field).
int altdec(int (*dec)(bcb**, void* const (&)[DTAC_N]), bcb** in, std::int32_t* p1, bcb** l1,
           std::int32_t* p2, bcb** l2, bcb** ud) {
    std::int32_t udp = 0;
    void* const out[DTAC_N] = {p1, l1, p2, l2, &udp, ud};
    int rc = dec(in, out);
    bool left = *in != nullptr;
    osirelb(in);
    if (rc != 0) return asnerror == 17 ? 0 : 1;
    return left ? 1 : -1;
}

} // namespace

int pptdtid() {
    pscx* cx = pscur();
    bcb* data = GIP->intbf2p;
    if (!data) {
        rejct2(1, PE_TTD);
        return 0;
    }
    bool last = data->bufpri1 != 0;
    std::uint8_t tag = cx->altertag;
    if (!tag) psoctets(data, &tag, 1);
    if (!last) cx->altertag = tag;
    if (tag == 0xA0 || tag == 0xA1) {
        GIP->intbf2p = nullptr;
        append(&cx->tdchain, data);
        if (last) {
            cx->altertag = 0;
            cx->reasm = 32;
            int ok = tag == 0xA0 ? palcid() : palccf();
            return ok ? (tag == 0xA0 ? 2 : 3) : 0;
        }
        cx->reasm = 4096;
        if (complen(cx->tdchain) > reasmlimit()) {
            rejct2(0, PE_TTD);
            return 0;
        }
        return tag == 0xA0 ? 2 : 3;
    }
    if (!(cx->reasm & 0x20)) return 1;
    if (tag == 0x40 || tag == 0x60 || tag == 0x61) return 1;
    rejct2(2, PE_TTD);
    return 0;
}

int palcid() {
    pscx* cx = pscur();
    bcb* in = cx->tdchain;
    cx->tdchain = nullptr;
    if (!cx->ctxmgmt) {
        osirelb(&in);
        rejct2(1, PE_AC);
        return 0;
    }
    std::int32_t alp = 0, dlp = 0;
    bcb *al = nullptr, *dl = nullptr, *ud = nullptr, *ial = nullptr, *idl = nullptr;
    int bad = altdec(DTAC, &in, &alp, &al, &dlp, &dl, &ud);
    auto abort = [&](std::uint8_t reason) {
        return refuse({&al, &dl, &ud, &ial, &idl}, reason, PE_AC);
    };
    if (bad >= 0) return abort(std::uint8_t(bad));
    if (al) {
        int reason = 0, llreason = 0;
        cx->nadd = 0;
        int r = psdcdl(&al, &ial, &reason, &llreason, &cx->nadd, cx->initiator ? 0 : 1,
                       sapinline(cx->psap), psoptions && (psoptions[1] & 0x20));
        if (r == 1) return abort(0);
        if (r != 0) return abort(std::uint8_t(reason));
    }
    if (dl) {
        std::vector<std::int64_t> ids;
        if (!integers(dl, ids)) return abort(6);
        std::vector<std::uint8_t> v;
        for (std::int64_t x : ids) {
            // Identifiers are 1..65535: anything else names no context.
            if (x < 1 || x > 0xFFFF) return abort(6);
            v.push_back(std::uint8_t(x >> 8));
            v.push_back(std::uint8_t(x));
        }
        osirelb(&dl);
        idl = bufof(v);
        cx->ndel = std::int32_t(ids.size());
    }
    if (!userdata(&ud, cx->ndef)) return abort(5);
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    GIP->intbf1p = ial;
    GIP->intbf2p = idl;
    GBP = ud;
    return 1;
}

int palccf() {
    pscx* cx = pscur();
    bcb* in = cx->tdchain;
    cx->tdchain = nullptr;
    std::int32_t rlp = 0, drp = 0;
    bcb *rl = nullptr, *dr = nullptr, *ud = nullptr, *irl = nullptr, *idr = nullptr;
    int bad = altdec(DTACA, &in, &rlp, &rl, &drp, &dr, &ud);
    auto abort = [&](std::uint8_t reason) {
        return refuse({&rl, &dr, &ud, &irl, &idr}, reason, PE_ACA);
    };
    if (bad >= 0) return abort(std::uint8_t(bad));
    if (rlp) {
        if (cx->nadd == 0) return abort(5);
        int reason = 0;
        std::int32_t acc = 0;
        if (!psdcdrl(&rl, cx->keptadd, &irl, &reason, &acc, cx->nadd))
            return abort(std::uint8_t(reason));
        osirelb(&cx->keptadd);
        cx->nadd = 0;
    }
    if ((drp != 0) != (cx->ndel != 0)) return abort(5);
    if (drp) {
        std::vector<std::int64_t> res;
        if (!integers(dr, res)) return abort(6);
        std::vector<std::uint8_t> kept = bytesof(cx->keptdel), v;
        if (res.size() != std::size_t(cx->ndel) || kept.size() < 2 * res.size()) return abort(6);
        for (std::size_t k = 0; k < res.size(); ++k) {
            // A deletion result is acceptance (0) or user rejection (1).
            if (res[k] != 0 && res[k] != 1) return abort(6);
            v.insert(v.end(), {kept[2 * k], kept[2 * k + 1], std::uint8_t(res[k])});
        }
        osirelb(&dr);
        idr = bufof(v);
        osirelb(&cx->keptdel);
        cx->ndel = 0;
    }
    osirelb(&cx->alterud);
    cx->alterud = ud;
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
    GIP->intbf1p = irl;
    GIP->intbf2p = idr;
    return 1;
}

// ---------------------------------------------------------------------------
// RS and RSA

int pacrid() {
    pscx* cx = pscur();
    bool rsa = GIP->intparm[1] == 0x83;
    std::uint8_t ev = rsa ? PE_RSA : PE_RS;
    std::int32_t ilp = 0, udp = 0;
    bcb *ile = nullptr, *ud = nullptr, *il = nullptr;
    void* const out[DRS_N] = {&ilp, &ile, &udp, &ud};
    bcb* in = ppdu();
    int rc = rsa ? DRSA(&in, out) : DRS(&in, out);
    bool left = in != nullptr;
    osirelb(&in);
    auto abort = [&](std::uint8_t reason) { return refuse({&ile, &ud, &il}, reason, ev); };
    if (rc != 0 || left) return abort(1);
    int n = 0;
    if (ilp) {
        if (!cx->ctxmgmt) return abort(5);
        if (!cillist(&ile, &il, psinl(cx), true, &n)) return abort(6);
        if (rsa) {
            if (n != cx->ndef) return abort(2);
        } else if (cx->state & (PS_ALTREQ | PS_ALTCOLANS | PS_ALTCOL)) {
            cx->ndef = n;
        }
    }
    if (!userdata(&ud, ilp ? n : cx->ndef)) return abort(5);
    if (rsa) {
        bcb* tk = GIP->intbf1p;
        GIP->intbf1p = nullptr;
        if (!userdata(&tk, cx->ndef)) return abort(5);
        GIP->intbf1p = il;
        GIP->intbf2p = ud;
        GBP = tk;
    } else {
        GIP->intbf2p = il;
        GBP = ud;
    }
    return 1;
}
