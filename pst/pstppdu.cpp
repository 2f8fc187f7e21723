// The PPDUs of the presentation requests and responses: CP, CPA, CPR, ARU,
// AC, ACA, RS and RSA, built from the interaction's parameters and chains.
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gea/geaasn.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstout.h"
#include "pst/pstoutx.h"
#include "pst/pstsyn.h"

#include <cstdint>
#include <cstring>
#include <vector>

psacsm psacse{};

namespace {

using bytes = std::vector<std::uint8_t>;

const std::uint8_t v1[] = {0x80};
constexpr pstbits PV{1, 1, 7, v1};
constexpr pstbits NOBITS{0, 0, 0, nullptr};

constexpr std::uint8_t PR_CTXMGMT = 0x80, PR_RESTOR = 0x40;
constexpr std::uint8_t FU_TYPED = 0x04;

bool acseuser(const pscx* cx) {
    return cx->service == 28 || cx->service == 29;
}

bcb* detach(bcb** chain) {
    bcb* b = *chain;
    if (b) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
    }
    return b;
}

// The octets of one buffer.
bytes octetsof(bcb* b) {
    bytes v;
    if (!b || b->bufulg <= 0) return v;
    v.resize(std::size_t(b->bufulg));
    srdvbm(b, nullptr, 0);
    std::int32_t n = osirdb(b, v.data(), b->bufulg);
    srdvbm(b, nullptr, 0);
    v.resize(std::size_t(n > 0 ? n : 0));
    return v;
}

// A buffer holding the octets; null for none or when no buffer is left.
bcb* bufferof(const std::uint8_t* p, std::size_t n) {
    bcb* b = nullptr;
    if (n == 0 || nosigetb(&b, std::int32_t(n), 0) != 0 || !b) return nullptr;
    osiwrb(b, p, std::int32_t(n));
    srdvbm(b, nullptr, 0);
    return b;
}

// A table row usable as a transfer syntax name: below 40, not abstract, and
// not empty unless zero is allowed.
bool transferrow(int row, bool zero) {
    if (row >= PSSYN_ROWS) return false;
    if (row == 0) return zero;
    return !(pssyn[row][0] & PSSYN_ABSTRACT) && (pssyn[row][0] & 0x7F);
}

// A context identifier as the INTEGER it is: 02 01 v below 128, 02 02 hi lo
// up to 32767, and the leading zero octet that keeps 128..255 and 32768 and
// above positive (02 02 00 80, 02 03 00 80 00).
void integer(bytes& out, std::uint32_t v) {
    std::uint8_t o[5];
    int n = 0;
    do {
        o[n++] = std::uint8_t(v);
        v >>= 8;
    } while (v);
    if (o[n - 1] & 0x80) o[n++] = 0;
    out.push_back(0x02);
    out.push_back(std::uint8_t(n));
    while (n)
        out.push_back(o[--n]);
}

// User data of the interaction's second chain through pscusd: true with the
// User-data element in *ud (null when there was none).
bool userdata(bcb** ud) {
    *ud = nullptr;
    if (!GIP->intbf2p) return true;
    GBP = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    if (pscusd() != 0) return false;
    *ud = GBP;
    GBP = nullptr;
    return true;
}

// The user-session-requirements bit string of a connect PPDU: octet 16 of
// the parameters first, each octet with its bit order reversed.
struct usreqbits {
    std::uint8_t o[2];
    explicit usreqbits(const std::uint8_t fu[2]) {
        psswab(fu[1], &o[0]);
        psswab(fu[0], &o[1]);
    }
    pstbits bits() const { return pstbits{1, 2, 5, o}; }
};

pststr selector(const std::uint8_t* counted) {
    return pststr{1, counted[0], counted + 1};
}

void keep(bcb** slot, bcb* list) {
    osirelb(slot);
    *slot = list;
}

// The default context of an inline definition list: its first item when
// that has identifier 0, split off the list. Item: L, row, identifier,
// flags, the counted abstract syntax, one octet, the counted transfer
// syntax. 0 none, 1 found, -1 malformed.
int inlinedefault(bcb** list, bytes& aname, bytes& tname) {
    bytes v = octetsof(*list);
    if (v.size() < 5 || v[2] != 0 || v[3] != 0) return 0;
    std::size_t end = 1 + std::size_t(v[0]);
    if (end > v.size()) return -1;
    std::size_t at = 5;
    if (at >= end || at + 1 + v[at] > end) return -1;
    aname.assign(v.begin() + std::ptrdiff_t(at + 1), v.begin() + std::ptrdiff_t(at + 1 + v[at]));
    at += 1 + std::size_t(v[at]) + 1;
    if (at >= end || at + 1 + v[at] > end) return -1;
    tname.assign(v.begin() + std::ptrdiff_t(at + 1), v.begin() + std::ptrdiff_t(at + 1 + v[at]));
    if (aname.empty() || tname.empty()) return -1;
    if (end == v.size()) {
        osirelb(list);
    } else {
        osiremb(list, std::int32_t(end));
        srdvbm(*list, nullptr, 0);
    }
    return 1;
}

// Simply encoded data is for at most one context, fully encoded data for at
// least one.
bool kindfits(const bcb* ud, std::int32_t count) {
    if (!ud) return true;
    return (ud->bufpri1 & 0x07) ? count >= 1 : count <= 1;
}

} // namespace

int codcil(bcb* list, bcb** out, std::int32_t* count) {
    *out = nullptr;
    bool inl = psinl(pscur());
    bytes v = octetsof(list);
    std::size_t head = inl ? 5 : 3;
    for (std::size_t at = 0; at < v.size();) {
        if (v.size() - at < head) {
            osirelb(out);
            return 1;
        }
        const std::uint8_t* it = v.data() + at;
        std::int32_t id = inl ? (it[1] << 8 | it[2]) : (it[0] << 8 | it[1]);
        int row = inl ? it[3] : it[2];
        const std::uint8_t* name = nullptr;
        std::int32_t nlen = 0;
        std::size_t size = head;
        if (inl) {
            std::size_t n = it[4];
            if (it[0] != n + 4 || v.size() - at - head < n) {
                osirelb(out);
                return 1;
            }
            size += n;
            if (row == 0) {
                name = it + 5;
                nlen = std::int32_t(n);
            }
        }
        // An empty name would go out as an empty OBJECT IDENTIFIER.
        if (!transferrow(row, inl) || (row == 0 && nlen == 0)) {
            osirelb(out);
            return 1;
        }
        if (row) {
            name = pssyn[row] + 1;
            nlen = pssyn[row][0] & 0x7F;
        }
        bcb* el = nullptr;
        if (CPsCILe(id, nlen, name, &el) != 0 || asmvbm(out, &el) != 0) {
            osirelb(&el);
            osirelb(out);
            return 1;
        }
        ++*count;
        at += size;
    }
    return 0;
}

int pconrq() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    if (acseuser(cx)) {
        if (!psacse.aasrq) return 0;
        int r = psacse.aasrq();
        if (r != 1) return r;
    }
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    cx->ndef = 0;
    cx->lastdata = 0x20;
    bool inl = psinl(cx);
    bool dlp = p->bf1 & PBLIST;
    bcb* dl = dlp ? detach(&GIP->intbf1p) : nullptr;
    bcb* elems = nullptr;
    auto fail = [&] {
        osirelb(&dl);
        osirelb(&elems);
        return 0;
    };
    if (p->rpsel[0] > PRMPSSEL || cx->local[0] > PRMPSSEL) return fail();
    // The default context, from the table or from the list's item 0.
    bytes aname, tname;
    bool dcn = false;
    if (int ab = p->dftab) {
        int tr = p->dfttr;
        if (ab >= PSSYN_ROWS || !(pssyn[ab][0] & PSSYN_ABSTRACT) || !(pssyn[ab][0] & 0x7F) ||
            !transferrow(tr, true))
            return fail();
        aname.assign(pssyn[ab] + 1, pssyn[ab] + 1 + (pssyn[ab][0] & 0x7F));
        if (tr) tname.assign(pssyn[tr] + 1, pssyn[tr] + 1 + (pssyn[tr][0] & 0x7F));
        dcn = true;
    } else if (inl && dl) {
        int r = inlinedefault(&dl, aname, tname);
        if (r < 0) return fail();
        dcn = r == 1;
    }
    if (dl && !pckcdl(&dl, &elems, &cx->ndef, 1, inl)) {
        dl = nullptr;
        return fail();
    }
    bcb* ud = nullptr;
    if (!userdata(&ud)) return fail();
    std::uint8_t preq = std::uint8_t(p->psreq & ~PR_RESTOR);
    p->psreq = preq;
    std::uint8_t* fu = p->ses.fu;
    usreqbits us(fu);
    bool cm = preq & PR_CTXMGMT;
    bool usr = cm && !(fu[0] & FU_TYPED);
    if (cm) fu[0] |= FU_TYPED;
    std::memcpy(cx->propreq, fu, 2);
    std::memcpy(cx->sreq, fu, 2);
    if (CCP(1, 0, nullptr, 1, PV, selector(cx->local), selector(p->rpsel), dlp, elems, dcn,
            std::int32_t(aname.size()), aname.data(), std::int32_t(tname.size()), tname.data(),
            pstbits{1, 1, 6, &preq}, usr ? us.bits() : NOBITS, ud != nullptr, ud, &GBP) != 0) {
        elems = nullptr;
        osirelb(&GBP);
        return fail();
    }
    keep(&cx->keptdef, dl);
    cx->ctxmgmt = cm ? PR_CTXMGMT : 0;
    cx->restor = 0;
    return 1;
}

namespace {

// The definition result list of a connect response: true with its encoded
// elements in *elems (none when the flag is clear). The defined-context
// count becomes the number of accepted contexts.
bool resultlist(pscx* cx, bool listed, bool required, bcb** elems) {
    *elems = nullptr;
    if (!listed) return !(required && cx->ndef != 0);
    if (cx->ndef == 0) return false;
    cx->ndef = 0;
    bcb* rl = detach(&GIP->intbf1p);
    // The user answers the proposal it was given, or the CPA means nothing
    // to the initiator.
    if (!psckrl(cx->keptdef, rl)) {
        osirelb(&rl);
        return false;
    }
    psdcsof(rl, &cx->dcsids);
    return pckcdrl(&rl, elems, &cx->ndef, psinl(cx)) != 0;
}

} // namespace

int pconrs() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    if (acseuser(cx) && (!psacse.aasrs || psacse.aasrs() == 0)) return psacse.aasrs ? -1 : 0;
    auto* p = reinterpret_cast<passblk*>(GIP->intparm);
    std::uint8_t* fu = p->ses.fu;
    std::memcpy(cx->sreq, fu, 2);
    if (cx->local[0] > PRMPSSEL) return 0;
    bcb* elems = nullptr;
    bool rlp = p->bf1 & PBLIST;
    if (!resultlist(cx, rlp, true, &elems)) return 0;
    bcb* ud = nullptr;
    if (!userdata(&ud)) {
        osirelb(&elems);
        return 0;
    }
    std::uint8_t preq = p->psreq;
    cx->ctxmgmt = cx->ctxmgmt && (preq & PR_CTXMGMT) ? PR_CTXMGMT : 0;
    cx->restor = cx->restor && (preq & PR_RESTOR) ? PR_RESTOR : 0;
    cx->typed = cx->typed && (fu[0] & FU_TYPED) ? FU_TYPED : 0;
    cx->rspreq[0] = std::uint8_t(fu[0] | FU_TYPED);
    cx->rspreq[1] = fu[1];
    usreqbits us(fu);
    bool usr = !cx->typed && cx->ctxmgmt;
    if (usr) fu[0] |= FU_TYPED;
    if (CCPA(1, 0, nullptr, 1, PV, selector(cx->local), rlp, elems, pstbits{1, 1, 6, &preq},
             usr ? us.bits() : NOBITS, ud != nullptr, ud, &GBP) != 0) {
        osirelb(&GBP);
        return 0;
    }
    return 1;
}

int prefrs() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    // The stack's own refusal of a call nobody on the SAP takes is the
    // provider's: every context rejected, its reason, and no APDU (an AARE
    // would say a user refused).
    bool provider = GIP->intctrl & ICPROVIDER;
    if (!provider && acseuser(cx) && (!psacse.arfrs || psacse.arfrs() == 0))
        return psacse.arfrs ? -1 : 0;
    auto* p = reinterpret_cast<prefblk*>(GIP->intparm);
    if (cx->local[0] > PRMPSSEL) return 0;
    bcb* elems = nullptr;
    bool rlp = p->bf1 & PBLIST;
    if (provider) {
        osirelb(&GIP->intbf1p);
        osirelb(&GIP->intbf2p);
        bcb* rl = nullptr;
        if (cx->keptdef && osicpyb(&rl, cx->keptdef) == 0) {
            bunucdrl(&rl);
            std::int32_t acc = 0;
            rlp = pckcdrl(&rl, &elems, &acc, psinl(cx)) != 0;
            if (!rlp) osirelb(&elems);
        }
        osirelb(&rl);
    } else if (!resultlist(cx, rlp, false, &elems)) {
        return 0;
    }
    bcb* ud = nullptr;
    if (!userdata(&ud)) {
        osirelb(&elems);
        return 0;
    }
    if (CCPR(2, nullptr, PV, selector(cx->local), rlp, elems, p->dctxres != 15, p->dctxres,
             p->provreas != 255, p->provreas, ud != nullptr, ud, &GBP) != 0) {
        osirelb(&GBP);
        return 0;
    }
    return 1;
}

void pabrq() {
    pscx* cx = pscur();
    if (!GIP) return;
    if (cx && acseuser(cx) && psacse.aabrq) psacse.aabrq();
    bcb* il = nullptr;
    bool udok = true;
    if (bcb* cil = GIP->intbf1p) {
        GIP->intbf1p = nullptr;
        std::int32_t n = 0;
        udok = codcil(cil, &il, &n) == 0;
        osirelb(&cil);
    } else if (cx && ((cx->ctxmgmt && GIP->intbf2p) || cx->ndef != 0)) {
        udok = false;
    }
    bcb* ud = nullptr;
    if (!udok) {
        osirelb(&GIP->intbf2p);
    } else if (!userdata(&ud)) {
        osirelb(&il);
    }
    osirelb(&GBP);
    if (CARU(il != nullptr, il, ud != nullptr, ud, &GBP) != 0) {
        // Out of buffers: the bare ARU still ends the connection.
        osirelb(&GBP);
        if (CARU(0, nullptr, 0, nullptr, &GBP) != 0) osirelb(&GBP);
    }
}

int palcrq() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    if (!cx->ctxmgmt || (!GIP->intbf1p && !GIP->intbf2p)) return 0;
    auto* p = reinterpret_cast<palcblk*>(GIP->intparm);
    bcb *ael = nullptr, *del = nullptr;
    auto fail = [&] {
        osirelb(&ael);
        osirelb(&del);
        osirelb(&cx->keptadd);
        osirelb(&cx->keptdel);
        return 0;
    };
    bool alp = p->bf1 & PBLIST, dlp = p->bf1 & PBSECOND;
    if (alp) {
        keep(&cx->keptadd, detach(&GIP->intbf1p));
        cx->nadd = 0;
        if (cx->keptadd && !pckcdl(&cx->keptadd, &ael, &cx->nadd, cx->initiator & 1, psinl(cx))) {
            cx->keptadd = nullptr;
            return fail();
        }
    }
    if (dlp) {
        keep(&cx->keptdel, detach(&GIP->intbf1p));
        bytes v = octetsof(cx->keptdel);
        if (v.size() % 2) return fail();
        cx->ndel = std::int32_t(v.size() / 2);
        bytes ints;
        for (std::size_t k = 0; k < v.size(); k += 2)
            integer(ints, std::uint32_t(v[k] << 8 | v[k + 1]));
        if (!ints.empty() && !(del = bufferof(ints.data(), ints.size()))) return fail();
    }
    GBP = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    if (!onepsc()) return fail();
    bcb* ud = GBP;
    GBP = nullptr;
    if (CTAC(alp, ael, dlp, del, ud != nullptr, ud, &GBP) != 0 || !GBP) {
        ael = del = nullptr;
        osirelb(&GBP);
        return fail();
    }
    GBP->bufpri1 = 1;
    return 1;
}

int palcrs() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    auto* p = reinterpret_cast<palcblk*>(GIP->intparm);
    bcb *arl = nullptr, *drl = nullptr;
    auto fail = [&] {
        osirelb(&arl);
        osirelb(&drl);
        return 0;
    };
    bool alp = p->bf1 & PBLIST;
    if (alp) {
        bcb* rl = detach(&GIP->intbf1p);
        std::int32_t accepted = 0;
        if (!pckcdrl(&rl, &arl, &accepted, psinl(cx))) return fail();
    }
    bool dlp = GIP->intbf1p != nullptr;
    if (dlp) {
        bcb* dr = detach(&GIP->intbf1p);
        std::int32_t len = dr->bufulg;
        if (len % 3) {
            osirelb(&dr);
            return fail();
        }
        // Read in pieces of whole items, so a long list needs no large copy.
        constexpr std::int32_t PIECE = 2048 / 3 * 3;
        std::uint8_t piece[PIECE];
        bytes ints;
        srdvbm(dr, nullptr, 0);
        for (std::int32_t done = 0; done < len;) {
            std::int32_t n = len - done < PIECE ? len - done : PIECE;
            if (osirdb(dr, piece, n) != n) {
                osirelb(&dr);
                return fail();
            }
            for (std::int32_t k = 0; k < n; k += 3) {
                if (piece[k + 2] > 1) {
                    osirelb(&dr);
                    return fail();
                }
                ints.insert(ints.end(), {0x02, 0x01, piece[k + 2]});
            }
            done += n;
        }
        osirelb(&dr);
        if (!ints.empty() && !(drl = bufferof(ints.data(), ints.size()))) return fail();
    }
    cx->ndef = prmget32(p->word);
    GBP = GIP->intbf2p;
    GIP->intbf2p = nullptr;
    if (!onepsc()) return fail();
    bcb* ud = GBP;
    GBP = nullptr;
    if (CTACA(alp, arl, dlp, drl, ud != nullptr, ud, &GBP) != 0 || !GBP) {
        arl = drl = nullptr;
        osirelb(&GBP);
        return 0;
    }
    GBP->bufpri1 = 1;
    return 1;
}

int pacrrq() {
    pscx* cx = pscur();
    if (!cx || !GIP) return 0;
    auto* p = reinterpret_cast<pacrblk*>(GIP->intparm);
    std::uint8_t type = p->ses.type;
    bool cm = cx->ctxmgmt;
    bcb *il = nullptr, *ud = nullptr;
    auto fail = [&] {
        osirelb(&il);
        osirelb(&ud);
        return 0;
    };
    if (type >= 0x80 && type <= 0x82) {
        std::int32_t count = cx->ndef;
        if (bcb* cil = GIP->intbf1p) {
            GIP->intbf1p = nullptr;
            count = 0;
            bool ok = cm && codcil(cil, &il, &count) == 0 && count == cx->ndef;
            osirelb(&cil);
            if (!ok) return fail();
        }
        if (!kindfits(GIP->intbf2p, count) || !userdata(&ud)) return fail();
        if (CRS(cm, il, ud != nullptr, ud, &GBP) != 0) {
            osirelb(&GBP);
            return 0;
        }
        return 1;
    }
    if (type != 0x83 || !(cx->state & (PS_CONNECTED | PS_ALTREQ | PS_ALTCOLANS | PS_ALTCOL)))
        return 0;
    if (p->bf1 & PBLIST) {
        if (!cm) return 0;
        bcb* cil = detach(&GIP->intbf1p);
        std::int32_t count = 0;
        bool ok = codcil(cil, &il, &count) == 0;
        osirelb(&cil);
        if (!ok) return fail();
        cx->ndef = count;
    }
    if (!kindfits(GIP->intbf2p, cx->ndef) || !userdata(&ud)) return fail();
    // What remains of the first chain is the token data.
    GBP = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    if (!onepsc()) return fail();
    bcb* rsa = nullptr;
    if (CRSA(cm, il, ud != nullptr, ud, &rsa) != 0) {
        osirelb(&rsa);
        osirelb(&GBP);
        return 0;
    }
    osirelb(&GIP->intbf2p);
    GIP->intbf2p = rsa;
    return 1;
}

int twopsc() {
    // The caller moved the second chain into GBP; it must not stay behind.
    if (GIP && GIP->intbf2p == GBP) GIP->intbf2p = nullptr;
    if (!onepsc()) return 0;
    if (!GIP) return 1;
    osirelb(&GIP->intbf2p);
    GIP->intbf2p = GBP;
    GBP = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    return onepsc() ? 1 : 0;
}
