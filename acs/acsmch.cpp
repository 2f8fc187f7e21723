// The ACSE machine: the APDUs of the responses and releases, and the abort
// on a bad APDU.
#include "acs/acsmch.h"

#include "acs/acscod.h"
#include "acs/acsusi.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstout.h"

#include <vector>

namespace {

const std::uint8_t ber[] = {0x51, 0x01};

} // namespace

void acssdab(int source, const std::uint8_t ctx[2], std::uint8_t sreq) {
    pscx* cx = GCCP && GCCP != static_cast<void*>(GDCP) ? static_cast<pscx*>(GCCP) : nullptr;
    osirelb(&GBP);
    std::int32_t id = ctx[0] << 8 | ctx[1];
    // Version 2 in force, or proposed without version 1 while connecting.
    bool large = (sreq & 0x80) && !(cx && cx->state == PS_CONREQ && (sreq & 0x40));
    bcb* ud = nullptr;
    if (large) {
        bcb* ab = nullptr;
        if (CABRT(source, {0, 0}, {0, nullptr}, &ab) == 0 && ab) {
            bool fully = cx && (cx->ndef > 1 || (cx->ndef == 1 && cx->ctxmgmt));
            ab->bufpri1 = fully ? 1 : 0;
            ab->bufpri2 = fully ? id : 0;
            GBP = ab;
            if (pscusd() == 0) ud = GBP;
            GBP = nullptr;
        } else {
            osirelb(&ab);
        }
    }
    bcb* il = nullptr;
    if (CPsCILe(id, sizeof ber, ber, &il) != 0) osirelb(&il);
    if (CARU(il != nullptr, il, ud != nullptr, ud, &GBP) != 0) osirelb(&GBP);
}

namespace {

const std::uint8_t v1[] = {0x80};
constexpr pstbits PV{1, 1, 7, v1};

pscx* current() {
    return GCCP && GCCP != static_cast<void*>(GDCP) ? static_cast<pscx*>(GCCP) : nullptr;
}

std::vector<std::uint8_t> bytesof(const bcb* b) {
    std::vector<std::uint8_t> v;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

bcb* detach(bcb** chain) {
    bcb* b = *chain;
    if (b) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
    }
    return b;
}

// The buffers of a chain that carries one item per flag bit, in bit order.
struct items {
    bcb* b[7]{};
    items(bcb** chain, std::uint8_t flags) {
        for (int k = 0; k < 7; ++k)
            if (flags & (1u << k)) b[k] = detach(chain);
        osirelb(chain);
    }
    ~items() {
        for (bcb*& x : b)
            osirelb(&x);
    }
    acsbuf take(int k) {
        bcb* x = b[k];
        b[k] = nullptr;
        return {x != nullptr, x};
    }
};

acsint invoke(const std::uint8_t* p) {
    std::int32_t v = prmget32(p);
    return {v != -1, v};
}

bool fully(const pscx* cx) {
    return cx->ndef > 1 || (cx->ndef == 1 && cx->ctxmgmt);
}

bool authsap(const pscx* cx) {
    return cx->usap >= 0 && cx->usap <= sapnb && saptable[cx->usap] &&
           (saptable[cx->usap]->sapfeat[1] & 0x80);
}

std::int32_t acsid(const pscx* cx) {
    return cx->acsctx[0] << 8 | cx->acsctx[1];
}

void abort(pscx* cx) {
    acssdab(1, cx->acsctx, cx->sreq[0]);
}

bool inlinenames(const pscx* cx) {
    bool sap = cx->psap >= 0 && cx->psap <= sapnb && saptable[cx->psap] &&
               (saptable[cx->psap]->sapfeat[0] & 0x40);
    return sap || (psoptions && (psoptions[1] & 0x20));
}

// The user information of a chain as ready EXTERNALs, in *ui.
bool userinfo(bcb* chain, acsbuf* ui) {
    GBP = chain;
    if (!acscusi(0, inlinenames(current()))) return false;
    *ui = {GBP != nullptr, GBP};
    GBP = nullptr;
    return true;
}

// A-RELEASE: reason at octet 0 (255 none), user information in intbf1p.
int release(bool response) {
    pscx* cx = current();
    if (!cx || !GIP) return 0;
    acsbuf ui{};
    bcb* in = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!userinfo(in, &ui)) {
        abort(cx);
        return 0;
    }
    std::uint8_t r = GIP->intparm[0];
    acsint reason{r != 255, r};
    bcb* apdu = nullptr;
    if ((response ? CRLRE(reason, ui, &apdu) : CRLRQ(reason, ui, &apdu)) != 0 || !apdu) {
        osirelb(&apdu);
        abort(cx);
        return 0;
    }
    apdu->bufpri1 = fully(cx) ? 1 : 0;
    apdu->bufpri2 = fully(cx) ? acsid(cx) : 0;
    osirelb(&GIP->intbf2p);
    GIP->intbf2p = apdu;
    return 1;
}

} // namespace

int acs_itemcount(const bcb* list) {
    std::vector<std::uint8_t> v = bytesof(list);
    int n = 0;
    for (std::size_t i = 0; i < v.size(); i += std::size_t(v[i]) + 1) {
        if (v[i] < 5 || i + 1 + v[i] > v.size()) return 0;
        if (!(v[i + 4] & 0x7F)) ++n;
    }
    return n;
}

int acs_ctxresult(const bcb* list, std::int32_t ctx, int pos) {
    std::vector<std::uint8_t> v = bytesof(list);
    int k = 0;
    for (std::size_t i = 0; i < v.size(); i += std::size_t(v[i]) + 1, ++k) {
        std::size_t len = v[i];
        if (len < 4 || i + 1 + len > v.size()) return 0;
        if (k != pos) continue;
        std::int32_t id = v[i + 2] << 8 | v[i + 3];
        if (id != ctx && id != 0) return 0;
        std::uint8_t res = v[i + 4];
        if ((res & 0x80) && !(res & 0x70))
            return len >= 8 && v[i + 6] == 2 && v[i + 7] == 0x51 && v[i + 8] == 0x01;
        return !(res & 0xF0) && len >= 5 && v[i + 5] == 1;
    }
    return 0;
}

namespace {

// What the accepting and the refusing AARE differ in.
struct aareprm {
    std::uint8_t* bf1; // first-chain flags, rewritten to the presentation layout
    std::uint8_t bf2;  // items of intbf2p
    std::int32_t result, diag;
    const std::uint8_t *apid, *aeid;
    bool authasked; // the response asks to answer authentication
    bool byitems;   // ... or it does when a mechanism or a value is given
    bool ctxmgmt;   // context management keeps the AARE in the ACSE context
};

int aare(pscx* cx, const aareprm& a) {
    bcb* chain = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* list = *a.bf1 & 0x01 ? detach(&chain) : nullptr;
    bcb* second = *a.bf1 & 0x02 ? detach(&chain) : nullptr;
    items it(&GIP->intbf2p, a.bf2);
    acsbuf ui{};
    auto fail = [&] {
        osirelb(&list);
        osirelb(&second);
        osirelb(&ui.buf);
        abort(cx);
        return 0;
    };
    if (!it.b[0] || !list || !acs_ctxresult(list, acsid(cx), cx->acspos)) {
        osirelb(&chain);
        return fail();
    }
    if (!userinfo(chain, &ui)) return fail();
    static const std::uint8_t one[] = {0x80};
    bool asked = a.byitems ? (it.b[5] || it.b[6]) : a.authasked;
    bool auth = authsap(cx) && (cx->acsauth & 1) && asked;
    if (!auth) cx->acsauth &= std::uint8_t(~1u);
    pstbits req = auth ? pstbits{1, 1, 6, one} : pstbits{0, 0, 0, nullptr};
    acsbuf mech = it.take(5), val = it.take(6);
    if (!auth) {
        osirelb(&mech.buf);
        osirelb(&val.buf);
        mech = val = {};
    }
    bcb* apdu = nullptr;
    if (CAARE(PV, it.take(0).buf, a.result, 1, a.diag, 0, it.take(1), it.take(2), invoke(a.apid),
              invoke(a.aeid), req, mech, val, {}, ui, &apdu) != 0 ||
        !apdu) {
        ui = {};
        osirelb(&apdu);
        return fail();
    }
    bool simple = acs_itemcount(list) == 1 && !a.ctxmgmt;
    apdu->bufpri1 = simple ? 0 : 1;
    apdu->bufpri2 = simple ? 0 : acsid(cx);
    GIP->intbf2p = apdu;
    // The presentation layout: the list first, then the second buffer.
    *a.bf1 = std::uint8_t((list ? PBLIST : 0) | (second ? PBSECOND : 0));
    if (list) list->bufnxt = second;
    GIP->intbf1p = list ? list : second;
    return 1;
}

} // namespace

int aasrs() {
    pscx* cx = current();
    if (!cx || !GIP) return 0;
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    return aare(cx, {&p->bf1, p->bf2, 0, 0, p->apid, p->aeid, (p->psreq & 0x01) != 0, false,
                     (p->psreq & 0x80) != 0});
}

int arfrs() {
    pscx* cx = current();
    if (!cx || !GIP) return 0;
    auto* p = reinterpret_cast<prefblk*>(GIP->intparm);
    // The CPR carries no provider-reason.
    p->provreas = 255;
    return aare(cx, {&p->bf1, std::uint8_t(p->bf2 & 0x67), p->acsres, p->acsdiag, p->apid, p->aeid,
                     false, true, cx->ctxmgmt != 0});
}

int arlrq() {
    return release(false);
}

int arlrs() {
    return release(true);
}
