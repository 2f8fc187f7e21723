// The ACSE machine: the APDUs of the responses and releases, and the abort
// on a bad APDU.
#include "acs/acsmch.h"

#include "acs/acscod.h"
#include "acs/acsusi.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"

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

// ---------------------------------------------------------------------------
// The ACSE context of a definition list

namespace {

bcb* bufwith(const std::vector<std::uint8_t>& v) {
    bcb* b = nullptr;
    if (v.empty() || nosigetb(&b, std::int32_t(v.size()), 0) != 0 || !b) return nullptr;
    osiwrb(b, v.data(), std::int32_t(v.size()));
    srdvbm(b, nullptr, 0);
    return b;
}

// Replaces a list by the octets given (none: no list).
void relist(bcb** list, const std::vector<std::uint8_t>& v) {
    osirelb(list);
    *list = bufwith(v);
}

// Offsets of the items of an interface-form list (length octet first); false
// when an item's length is below min or runs past the list.
bool walk(const std::vector<std::uint8_t>& v, std::vector<std::size_t>* at, int min = 4) {
    for (std::size_t i = 0; i < v.size(); i += std::size_t(v[i]) + 1) {
        if (v[i] < min || i + 1 + v[i] > v.size()) return false;
        at->push_back(i);
    }
    return true;
}

const std::uint8_t acsename[] = {4, 0x52, 0x01, 0x00, 0x01};
const std::uint8_t bername[] = {2, 0x51, 0x01};

// The transfer syntaxes of an item from octet p to its end: rows, or 0 and
// a counted name. Whether one is BER (row 1, or the inline name 2.1.1 when
// names are wanted); false on a name running past the item.
bool hasber(const std::uint8_t* p, std::size_t n, bool byname, bool* ber) {
    *ber = false;
    for (std::size_t k = 0; k < n;) {
        if (p[k] != 0) {
            if (!byname && p[k] == 1) *ber = true;
            ++k;
            continue;
        }
        if (k + 1 >= n || k + 2 + p[k + 1] > n) return false;
        if (byname && std::equal(bername, bername + 3, p + k + 1)) *ber = true;
        k += 2 + std::size_t(p[k + 1]);
    }
    return true;
}

} // namespace

int acs_ctxber(bcb** list, const std::uint8_t id[2], int* pos) {
    std::vector<std::uint8_t> v = bytesof(*list);
    std::vector<std::size_t> at;
    walk(v, &at);
    int before = 0;
    for (std::size_t i : at) {
        if (v[i + 2] != id[0] || v[i + 3] != id[1]) {
            if (v[i + 2] || v[i + 3]) ++before;
            continue;
        }
        std::vector<std::uint8_t> item(v.begin() + std::ptrdiff_t(i),
                                       v.begin() + std::ptrdiff_t(i + 1 + v[i]));
        std::vector<std::uint8_t> out;
        if (!(item[4] & 0x80)) {
            if (item[0] > 5) out = {5, item[1], item[2], item[3], item[4], 1};
        } else if (item.size() > 5 && 6u + item[5] <= item.size()) {
            std::size_t head = 6u + item[5];
            std::size_t nts = 0;
            for (std::size_t k = head; k < item.size(); k += item[k] ? 1 : 2u + item[k + 1], ++nts)
                if (!item[k] && k + 1 >= item.size()) break;
            if (nts > 1) {
                out.assign(item.begin(), item.begin() + std::ptrdiff_t(head));
                out.insert(out.end(), {0x00, 0x02, 0x51, 0x01});
                out[0] = std::uint8_t(out.size() - 1);
            }
        }
        if (!out.empty()) {
            v.erase(v.begin() + std::ptrdiff_t(i), v.begin() + std::ptrdiff_t(i + 1 + v[i]));
            v.insert(v.begin() + std::ptrdiff_t(i), out.begin(), out.end());
            relist(list, v);
        }
        break;
    }
    *pos = before;
    return 1;
}

int acs_ctxcheck(std::uint8_t id[2], bcb** list, int sending, int* pos) {
    std::vector<std::uint8_t> v = bytesof(*list);
    std::vector<std::size_t> at;
    if (!walk(v, &at)) return 0;
    // By the table's row first, then by the name written inline.
    for (int byname = 0; byname < 2; ++byname) {
        const std::size_t* found = nullptr;
        for (const std::size_t& i : at) {
            bool hit = byname ? (v[i + 1] == 0 && v[i] >= 5 + sizeof acsename &&
                                 std::equal(acsename, acsename + sizeof acsename, &v[i + 5]))
                              : v[i + 1] == 3;
            if (!hit) continue;
            if (found) return 0;
            found = &i;
        }
        if (!found) continue;
        std::size_t i = *found, first = i + 5 + (byname ? sizeof acsename : 0);
        bool ber = false;
        if (!hasber(&v[first], i + 1 + v[i] - first, byname != 0, &ber) || !ber) return 0;
        if (!sending && (v[i + 4] & 0x7F)) return 0;
        if (!v[i + 2] && !v[i + 3]) return 0;
        id[0] = v[i + 2];
        id[1] = v[i + 3];
        return acs_ctxber(list, id, pos);
    }
    return 0;
}

void acs_rejlist(bcb** rl, int pos) {
    std::vector<std::uint8_t> v = bytesof(*rl), out;
    std::vector<std::size_t> at;
    walk(v, &at);
    int k = 0;
    for (std::size_t i : at) {
        // The default context's item (no identifier) is not answered.
        if (!v[i + 2] && !v[i + 3]) continue;
        std::uint8_t res = v[i + 4] & 0x7F;
        std::uint8_t ts = 0;
        if (k++ == pos) {
            res = 0x00;
            ts = 1;
        } else if (res == 0) {
            res = 0x10;
        }
        out.insert(out.end(), {5, v[i + 1], v[i + 2], v[i + 3], res, ts});
    }
    relist(rl, out);
}

// ---------------------------------------------------------------------------
// Association and abort requests

namespace {

const std::uint8_t authbit[] = {0x80};

bool largeabort(const pscx* cx, std::uint32_t connecting) {
    std::uint8_t s = cx->sreq[0];
    return (s & 0x80) && !(cx->state == connecting && (s & 0x40));
}

// A context identifier list (interface form) names the context id; inl:
// the list's items are inline (L, identifier, row, n, n octets), else
// three octets (identifier, row).
bool names(const std::vector<std::uint8_t>& v, std::int32_t id, bool inl, bool needber) {
    for (std::size_t i = 0; i < v.size();) {
        if (inl) {
            if (v[i] < 4) return !needber; // a malformed item ends the search as found
            if (i + 1 + v[i] > v.size()) return false;
            if ((v[i + 1] << 8 | v[i + 2]) == id) {
                if (!needber) return true;
                std::uint8_t n = v[i + 4];
                return v[i + 3] == 1 ||
                       (n == 2 && v[i] == 6 && v[i + 5] == 0x51 && v[i + 6] == 0x01);
            }
            i += std::size_t(v[i]) + 1;
        } else {
            if (i + 3 > v.size()) return false;
            if ((v[i] << 8 | v[i + 1]) == id) return !needber || v[i + 2] == 1;
            i += 3;
        }
    }
    return false;
}

} // namespace

int aasrq() {
    pscx* cx = current();
    if (!cx || !GIP) return 0;
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    items it(&GIP->intbf2p, p->bf2);
    bcb* chain = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    bcb* list = p->bf1 & 0x01 ? detach(&chain) : nullptr;
    bcb* second = p->bf1 & 0x02 ? detach(&chain) : nullptr;
    auto fail = [&] {
        osirelb(&list);
        osirelb(&second);
        osirelb(&chain);
        p->bf1 = 0;
        return 0;
    };
    if (!it.b[0]) return fail();
    std::uint8_t id[2]{};
    int pos = 0;
    if (!list || !acs_ctxcheck(id, &list, 1, &pos)) {
        // No association without the ACSE context: what stays is the name.
        osirelb(&list);
        osirelb(&chain);
        GIP->intbf1p = second;
        p->bf1 = second ? PBSECOND : 0;
        GIP->intbf2p = it.take(0).buf;
        return 2;
    }
    acsbuf ui{};
    GBP = chain;
    chain = nullptr;
    if (!acscusi(1, inlinenames(cx))) return fail();
    ui = {GBP != nullptr, GBP};
    GBP = nullptr;
    cx->acsctx[0] = id[0];
    cx->acsctx[1] = id[1];
    cx->acspos = std::uint8_t(pos);
    bool auth = authsap(cx) && (p->psreq & 0x01);
    pstbits req{0, 0, 0, nullptr};
    acsbuf mech = it.take(5), val = it.take(6);
    if (auth) {
        cx->acsauth |= 1;
        req = {1, 1, 7, authbit};
    } else {
        cx->acsauth &= std::uint8_t(~1u);
        osirelb(&mech.buf);
        osirelb(&val.buf);
        mech = val = {};
    }
    bcb* apdu = nullptr;
    if (CAARQ(PV, it.take(0).buf, it.take(3), it.take(4), invoke(p->dapid), invoke(p->daeid),
              it.take(1), it.take(2), invoke(p->apid), invoke(p->aeid), req, mech, val, {}, ui,
              &apdu) != 0 ||
        !apdu) {
        osirelb(&apdu);
        return fail();
    }
    apdu->bufpri1 = 1;
    apdu->bufpri2 = acsid(cx);
    GIP->intbf2p = apdu;
    p->bf1 = std::uint8_t(PBLIST | (second ? PBSECOND : 0));
    list->bufnxt = second;
    GIP->intbf1p = list;
    return 1;
}

int aabrq() {
    pscx* cx = current();
    if (!cx || !GIP) return 1;
    if (largeabort(cx, PS_CONREQ)) {
        acsbuf ui{};
        bcb* ud = GIP->intbf2p;
        GIP->intbf2p = nullptr;
        // User information that cannot be sent is left out: the abort
        // itself still goes.
        if (!userinfo(ud, &ui)) ui = {};
        acsint diag{0, 0};
        if (authsap(cx) && (cx->acsauth & 1)) diag = {1, GIP->intparm[1]};
        bcb* apdu = nullptr;
        if (CABRT(0, diag, ui, &apdu) == 0 && apdu) {
            apdu->bufpri1 = fully(cx) ? 1 : 0;
            apdu->bufpri2 = fully(cx) ? acsid(cx) : 0;
            GIP->intbf2p = apdu;
        } else {
            osirelb(&apdu);
        }
    }
    // The identifier list names the ACSE context with BER.
    bool inl = inlinenames(cx);
    std::int32_t id = acsid(cx);
    if (!names(bytesof(GIP->intbf1p), id, inl, false)) {
        std::vector<std::uint8_t> add =
            inl ? std::vector<std::uint8_t>{6, cx->acsctx[0], cx->acsctx[1], 0, 2, 0x51, 0x01}
                : std::vector<std::uint8_t>{cx->acsctx[0], cx->acsctx[1], 1};
        bcb* b = bufwith(add);
        if (b) asmvbm(&GIP->intbf1p, &b);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Received APDUs

int (*acsusaptest)(sapent*, const std::uint8_t*, const std::uint8_t*, void*, int);

namespace {

sapent* sapof(int n) {
    return saptable && n >= 0 && n <= sapnb ? saptable[n] : nullptr;
}

// The APDU of a received user data (one buffer, taken from *ud): kind 0
// when simple allows it, or kind 1 in the ACSE context with the basic
// encoding rules (transfer index 0 or 1, or the inline name 2.1.1, which is
// cut). False, with the chain released, for anything else.
bool apduof(const pscx* cx, bcb** ud, bool simple, bcb** apdu) {
    *apdu = nullptr;
    bcb* b = *ud;
    *ud = nullptr;
    if (!b) return false;
    if (b->bufnxt) {
        // A second value behind the APDU would be lost.
        osirelb(&b);
        return false;
    }
    std::int32_t p1 = b->bufpri1;
    bool ok = false;
    if ((p1 & 0x7F) == 0 && !(p1 & 0x80))
        ok = simple && (p1 >> 8 & 0xFF) == 0;
    else if ((p1 & 0x7F) == 1 && b->bufpri2 == acsid(cx)) {
        if (p1 & 0x80) {
            std::uint8_t n[3]{};
            std::int32_t len = 0;
            lngvbm(b, &len);
            srdvbm(b, nullptr, 0);
            if (len > 3) srdvbm(b, n, -3);
            srdvbm(b, nullptr, 0);
            ok = std::equal(n, n + 3, bername);
            if (ok) osiremb(&b, 3);
        } else {
            ok = (p1 >> 8 & 0xFF) <= 1;
        }
    }
    if (!ok || !b) {
        osirelb(&b);
        return false;
    }
    srdvbm(b, nullptr, 0);
    *apdu = b;
    return true;
}

// Decodes the user information's EXTERNALs (taken from *ui) into *out;
// list: the definition list of the CP being answered, or none.
bool userdata(bcb** ui, bcb* list, bcb** out) {
    bcb* saved = pscdlt;
    pscdlt = list;
    GBP = *ui;
    *ui = nullptr;
    bool ok = acsdusi() == 1;
    pscdlt = saved;
    *out = ok ? GBP : nullptr;
    GBP = nullptr;
    return ok;
}

// The decoded fields of an AARQ or AARE, every buffer released at the end.
struct bits8 {
    std::int32_t len = 0;
    std::uint8_t unused = 0;
    std::uint8_t oct[8]{};
    bool v1() const { return len >= 1 && (oct[0] & 0x80); }
};
struct fld {
    std::int32_t present = 0;
    bcb* buf = nullptr;
};
struct ifld {
    std::int32_t present = 0, value = 0;
};
struct fields {
    bits8 pv, req;
    std::int32_t reqp = 0;
    bcb* acname = nullptr;
    fld ap[2], ae[2]; // [0] calling or responding, [1] called
    ifld api[2], aei[2];
    fld mech, auth, impl, ui;
    std::int32_t result = 0, source = 0, udiag = 0, pdiag = 0;
    ~fields() {
        for (bcb** b : {&acname, &ap[0].buf, &ap[1].buf, &ae[0].buf, &ae[1].buf, &mech.buf,
                        &auth.buf, &impl.buf, &ui.buf})
            osirelb(b);
    }
};

// The AARQ's application context name found by walking its elements, for
// the AARE of a rejection when the AARQ would not decode whole.
bcb* acnameof(const std::vector<std::uint8_t>& v) {
    auto len = [&](std::size_t& i, std::size_t& n) {
        if (i >= v.size()) return false;
        std::uint8_t o = v[i++];
        if (o < 0x80) {
            n = o;
        } else {
            int k = o & 0x7F;
            if (k == 0 || k > 3 || i + std::size_t(k) > v.size()) return false;
            n = 0;
            while (k--)
                n = n << 8 | v[i++];
        }
        return i + n <= v.size();
    };
    std::size_t i = 0, n = 0;
    if (v.empty() || v[i++] != 0x60 || !len(i, n)) return nullptr;
    std::size_t end = i + n;
    while (i < end) {
        std::uint8_t tag = v[i++];
        if ((tag & 0x1F) == 0x1F || !len(i, n) || i + n > end) return nullptr;
        if (tag == 0xA1) {
            std::size_t j = i, m = 0;
            // The element must at least hold an identifier's tag and length.
            if (n < 2 || v[j++] != 0x06 || !len(j, m) || j + m > i + n || m == 0 || m > 64)
                return nullptr;
            return bufwith(std::vector<std::uint8_t>(v.begin() + std::ptrdiff_t(j),
                                                     v.begin() + std::ptrdiff_t(j + m)));
        }
        i += n;
    }
    return nullptr;
}

// Rebuilds intbf2p from the items in flag order (k: item number, 0..6);
// returns the flags.
std::uint8_t putitems(bcb* const (&item)[7]) {
    osirelb(&GIP->intbf2p);
    bcb** tail = &GIP->intbf2p;
    std::uint8_t flags = 0;
    for (int k = 0; k < 7; ++k) {
        if (!item[k]) continue;
        flags = std::uint8_t(flags | 1u << k);
        *tail = item[k];
        item[k]->bufnxt = nullptr;
        tail = &item[k]->bufnxt;
    }
    return flags;
}

void putinvoke(std::uint8_t* at, const ifld& f) {
    prmput32(at, f.present ? f.value : -1);
}

// Rejects every context of a definition list (the presentation refuses);
// the default context's item (no identifier) is not answered.
void rejectall(bcb** rl) {
    std::vector<std::uint8_t> v = bytesof(*rl), out;
    std::vector<std::size_t> at;
    walk(v, &at);
    for (std::size_t i : at)
        if (v[i + 2] || v[i + 3]) out.insert(out.end(), {5, v[i + 1], v[i + 2], v[i + 3], 0x20, 0});
    relist(rl, out);
}

int decaarq(bcb** in, fields* f) {
    std::int32_t pvlen = 0;
    void* const o[DAARQ_N] = {&pvlen,
                              &f->pv.unused,
                              f->pv.oct,
                              &f->acname,
                              &f->ap[1].present,
                              &f->ap[1].buf,
                              &f->ae[1].present,
                              &f->ae[1].buf,
                              &f->api[1].present,
                              &f->api[1].value,
                              &f->aei[1].present,
                              &f->aei[1].value,
                              &f->ap[0].present,
                              &f->ap[0].buf,
                              &f->ae[0].present,
                              &f->ae[0].buf,
                              &f->api[0].present,
                              &f->api[0].value,
                              &f->aei[0].present,
                              &f->aei[0].value,
                              &f->reqp,
                              &f->req.len,
                              &f->req.unused,
                              f->req.oct,
                              &f->mech.present,
                              &f->mech.buf,
                              &f->auth.present,
                              &f->auth.buf,
                              &f->impl.present,
                              &f->impl.buf,
                              &f->ui.present,
                              &f->ui.buf};
    int rc = DAARQ(in, o);
    f->pv.len = pvlen;
    return rc;
}

int decaare(bcb** in, fields* f) {
    void* const o[DAARE_N] = {
        &f->pv.len,         &f->pv.unused,    f->pv.oct,          &f->acname,
        &f->result,         &f->source,       &f->udiag,          &f->pdiag,
        &f->ap[0].present,  &f->ap[0].buf,    &f->ae[0].present,  &f->ae[0].buf,
        &f->api[0].present, &f->api[0].value, &f->aei[0].present, &f->aei[0].value,
        &f->reqp,           &f->req.len,      &f->req.unused,     f->req.oct,
        &f->mech.present,   &f->mech.buf,     &f->auth.present,   &f->auth.buf,
        &f->impl.present,   &f->impl.buf,     &f->ui.present,     &f->ui.buf};
    return DAARE(in, o);
}

// The AARE of a rejection in GBP: by the user (source 1) or the provider
// (2), the result list rewritten.
int reject(pscx* cx, bcb** rl, bcb* acname, std::int32_t result, int source, std::int32_t diag,
           std::uint8_t* reason) {
    acs_rejlist(rl, cx->acspos);
    bcb* apdu = nullptr;
    if (!acname ||
        CAARE(PV, acname, result, source, source == 1 ? diag : 0, source == 2 ? diag : 0, {}, {},
              {0, 0}, {0, 0}, {0, 0, 0, nullptr}, {}, {}, {}, {}, &apdu) != 0 ||
        !apdu) {
        osirelb(&apdu);
        abort(cx);
        return 0;
    }
    apdu->bufpri1 = cx->ctxmgmt ? 1 : 0;
    apdu->bufpri2 = cx->ctxmgmt ? acsid(cx) : 0;
    GBP = apdu;
    *reason = 255;
    return 2;
}

} // namespace

int aasid(bcb** rl, std::uint8_t* reason) {
    pscx* cx = current();
    *reason = 6;
    std::uint8_t id[2]{};
    int pos = 0;
    if (!cx || !GIP || !acs_ctxcheck(id, rl, 0, &pos)) {
        osirelb(&GBP);
        rejectall(rl);
        return 2;
    }
    // Every later APDU of the association, the abort of this one too, is
    // sent in this context.
    cx->acsctx[0] = id[0];
    cx->acsctx[1] = id[1];
    cx->acspos = std::uint8_t(pos);
    bcb* ud = GBP;
    GBP = nullptr;
    auto aborted = [&] {
        abort(cx);
        return 0;
    };
    if (!ud) return aborted();
    bcb* apdu = nullptr;
    if (!apduof(cx, &ud, false, &apdu)) {
        rejectall(rl);
        return 2;
    }
    fields f;
    std::vector<std::uint8_t> whole = bytesof(apdu);
    int rc = decaarq(&apdu, &f);
    if (rc != 0) {
        osirelb(&apdu);
        if (rc == 1 && asnerror == 17) return reject(cx, rl, acnameof(whole), 1, 2, 1, reason);
        return aborted();
    }
    if (apdu) {
        osirelb(&apdu);
        return aborted();
    }
    bcb* data = nullptr;
    if (!f.acname || !userdata(&f.ui.buf, *rl, &data)) return aborted();
    auto rejected = [&](int source, std::int32_t diag) {
        osirelb(&data);
        bcb* name = f.acname;
        f.acname = nullptr;
        return reject(cx, rl, name, 1, source, diag, reason);
    };
    if (!f.pv.v1()) return rejected(2, 2);
    cx->initiator = 0;
    sapent* ps = sapof(cx->psap);
    if (ps && ps->saphigh == ps->saplow) {
        acsusel sel{0, 1, {f.acname, f.ap[0].buf, f.ae[0].buf, f.ap[1].buf, f.ae[1].buf}};
        int u = osixbuild(cx->psap, nullptr, acsusaptest, &sel);
        sapent* us = sapof(u);
        if (!us) return rejected(1, sel.result);
        cx->usap = u;
        cx->service = us->sapserv;
    }
    cx->acsauth =
        std::uint8_t((cx->acsauth & ~1u) | (f.reqp && f.req.len >= 1 && (f.req.oct[0] & 0x80)));
    if (!authsap(cx)) {
        cx->acsauth &= std::uint8_t(~1u);
        osirelb(&f.mech.buf);
        osirelb(&f.auth.buf);
    }
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    bcb* const item[7] = {f.acname,    f.ap[0].buf, f.ae[0].buf, f.ap[1].buf,
                          f.ae[1].buf, f.mech.buf,  f.auth.buf};
    p->bf2 = putitems(item);
    f.acname = f.ap[0].buf = f.ae[0].buf = f.ap[1].buf = f.ae[1].buf = f.mech.buf = f.auth.buf =
        nullptr;
    putinvoke(p->apid, f.api[0]);
    putinvoke(p->aeid, f.aei[0]);
    putinvoke(p->dapid, f.api[1]);
    putinvoke(p->daeid, f.aei[1]);
    GBP = data;
    return 1;
}

namespace {

// The checks aascf and arfcf share: the AARE decoded whole into f, with its
// user information in *data. accepted: the result the AARE must have.
bool aarein(pscx* cx, bcb* rl, bool accepted, fields* f, bcb** data) {
    *data = nullptr;
    bcb* ud = GBP;
    GBP = nullptr;
    bcb* apdu = nullptr;
    if (!rl || !acs_ctxresult(rl, acsid(cx), cx->acspos)) {
        osirelb(&ud);
        return false;
    }
    if (!apduof(cx, &ud, true, &apdu)) return false;
    if (decaare(&apdu, f) != 0 || apdu) {
        osirelb(&apdu);
        return false;
    }
    if (!f->acname || (f->result == 0) != accepted || !f->pv.v1()) return false;
    if (!accepted && (f->source < 1 || f->source > 2)) return false;
    // Authentication answered only where it was proposed.
    bool bit = f->reqp && f->req.len >= 1 && (f->req.oct[0] & 0x80);
    if ((accepted ? f->reqp != 0 : bit) && !(cx->acsauth & 1)) return false;
    if (accepted) cx->acsauth = std::uint8_t((cx->acsauth & ~1u) | (bit ? 1 : 0));
    if (!userdata(&f->ui.buf, nullptr, data)) return false;
    return true;
}

std::uint8_t respitems(fields* f) {
    bcb* const item[7] = {f->acname, f->ap[0].buf, f->ae[0].buf, nullptr,
                          nullptr,   f->mech.buf,  f->auth.buf};
    std::uint8_t flags = putitems(item);
    f->acname = f->ap[0].buf = f->ae[0].buf = f->mech.buf = f->auth.buf = nullptr;
    return flags;
}

} // namespace

int aascf(bcb* rl) {
    pscx* cx = current();
    if (!cx || !GIP) {
        osirelb(&GBP);
        return 0;
    }
    fields f;
    bcb* data = nullptr;
    if (!aarein(cx, rl, true, &f, &data)) {
        abort(cx);
        return 0;
    }
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    p->bf2 = respitems(&f);
    putinvoke(p->apid, f.api[0]);
    putinvoke(p->aeid, f.aei[0]);
    GBP = data;
    return 1;
}

int arfcf(std::uint8_t reason, bcb* rl) {
    pscx* cx = current();
    if (!cx || !GIP) {
        osirelb(&GBP);
        return 0;
    }
    auto* p = reinterpret_cast<prefblk*>(GIP->intparm);
    if (!GBP) {
        // Refused by the presentation: its reason tells the user why.
        if (reason == 255) return 0;
        osirelb(&GIP->intbf2p);
        p->bf2 = 0;
        prmput32(p->apid, -1);
        prmput32(p->aeid, -1);
        p->acsres = 0;
        p->acssrc = 2;
        p->acsdiag = reason <= 1 || reason == 7 ? 248 : reason <= 6 ? 245 : reason;
        return 1;
    }
    fields f;
    bcb* data = nullptr;
    if (!aarein(cx, rl, false, &f, &data)) return 0;
    if (f.result > 255 || f.udiag < 0 || f.udiag > 255 || f.pdiag < 0 || f.pdiag > 255) {
        osirelb(&data);
        return 0;
    }
    p->bf2 = respitems(&f);
    putinvoke(p->apid, f.api[0]);
    putinvoke(p->aeid, f.aei[0]);
    p->acsres = std::uint8_t(f.result);
    p->acssrc = std::uint8_t(f.source - 1);
    p->acsdiag = std::uint8_t(f.source == 1 ? f.udiag : f.pdiag);
    GBP = data;
    return 1;
}

namespace {

// RLRQ or RLRE: reason out (255 none), user information into GBP.
bool release_in(pscx* cx, bool response, std::uint8_t* reason) {
    bcb* ud = GBP;
    GBP = nullptr;
    bcb* apdu = nullptr;
    if (!apduof(cx, &ud, true, &apdu)) return false;
    std::int32_t rp = 0, r = 0, uip = 0;
    bcb* ui = nullptr;
    void* const o[DRLRQ_N] = {&rp, &r, &uip, &ui};
    int rc = response ? DRLRE(&apdu, o) : DRLRQ(&apdu, o);
    bcb* data = nullptr;
    // A reason the octet cannot carry (255 is "none") is refused, not cut.
    bool ok = rc == 0 && !apdu && (!rp || (r >= 0 && r < 255)) && userdata(&ui, nullptr, &data);
    osirelb(&apdu);
    osirelb(&ui);
    if (!ok) return false;
    *reason = rp ? std::uint8_t(r) : 255;
    GBP = data;
    return true;
}

} // namespace

int arlid(std::uint8_t* reason) {
    pscx* cx = current();
    if (!cx) {
        osirelb(&GBP);
        return 0;
    }
    if (!release_in(cx, false, reason)) {
        abort(cx);
        return 0;
    }
    return 1;
}

int arlcf(std::uint8_t* reason) {
    pscx* cx = current();
    if (!cx || !release_in(cx, true, reason)) {
        osirelb(&GBP);
        return 0;
    }
    return 1;
}

int aabid(bcb* il, std::uint8_t* source, std::uint8_t* diag) {
    pscx* cx = current();
    *source = 0;
    *diag = 0;
    if (!cx) {
        osirelb(&GBP);
        *source = 242;
        return 0;
    }
    if (!largeabort(cx, PS_CONIND)) return 1;
    auto failed = [&](std::uint8_t why) {
        osirelb(&GBP);
        *source = why;
        return 0;
    };
    if (!names(bytesof(il), acsid(cx), inlinenames(cx), true) || !GBP) return failed(242);
    bcb* ud = GBP;
    GBP = nullptr;
    bcb* apdu = nullptr;
    if (!apduof(cx, &ud, true, &apdu)) return failed(251);
    std::int32_t src = 0, dp = 0, d = 0, uip = 0;
    bcb* ui = nullptr;
    void* const o[DABRT_N] = {&src, &dp, &d, &uip, &ui};
    if (DABRT(&apdu, o) != 0 || apdu || src < 0 || src > 1) {
        osirelb(&apdu);
        osirelb(&ui);
        return failed(251);
    }
    bcb* data = nullptr;
    if (!userdata(&ui, nullptr, &data)) return failed(242);
    *source = std::uint8_t(src);
    *diag = dp && authsap(cx) && d >= 0 && d <= 255 ? std::uint8_t(d) : 0;
    GBP = data;
    return 1;
}
