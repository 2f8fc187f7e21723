// The presentation entity's start, codec exit, purge and small helpers.
#include "pst/pstent.h"

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "gen/osix.h"
#include "pst/pstoutx.h"
#include "pst/pstsyn.h"

#include <algorithm>
#include <cstring>
#include <vector>

psrecs psrecpool;
const std::uint8_t* psoptions;

namespace {

// Start: the record pool gets its owner and a first record, the start is
// reported, and the syntax name table is filled from tpsoid.
int start() {
    if (psrecpool.owner) return 0;
    psrecpool.owner = GLP;
    psrecpool.pool.size = PS_RECSIZE;
    if (void* r = ngetprp(&psrecpool.pool, 1)) {
        *static_cast<void**>(r) = psrecpool.pool.free;
        psrecpool.pool.free = r;
    }
    if (GLP) {
        osibhdr(GLP->lecbname, GLP->lecblid, 197, 2);
        osibflush(0);
    }
    pssynini();
    return psrose.init ? psrose.init(0) : 0;
}

// Exit 11: a decoded integer above 254 is refused.
int exit11(void* arg) {
    auto* r = static_cast<asnreq*>(arg);
    std::int32_t v = 0;
    std::memcpy(&v, r->ref, sizeof v);
    if (v > 254) r->op = 1;
    return 0;
}

} // namespace

psrosm psrose;

intcb* psrosereuse() {
    if (!psrose.reuse) return nullptr;
    intcb* i = *psrose.reuse;
    *psrose.reuse = nullptr;
    return i;
}

int psspec(int event, void* arg) {
    if (event == SPBOOT) {
        // The entity's own sizes, before the kernel makes its context
        // blocks and counter blocks.
        GLP->lecbsize = sizeof(pscx);
        GLP->lecbn16 = PC_N16;
        GLP->lecbn32 = PC_N32;
        GLP->lecbcn32 = PC_N32;
        return 0;
    }
    if (event == SPINIT) return start();
    if (event == PS_EXIT11) return exit11(arg);
    // Decoder exits 1 to 10 and 12 on are ROSE's; event SPCODEC itself is
    // the coder's memory request, which is no exit.
    if (event > SPCODEC && arg) {
        if (psrose.xit) psrose.xit(event, &static_cast<asnreq*>(arg)->op);
        return 0;
    }
    return event;
}

void pspurge() {
    if (GCCP == static_cast<void*>(GDCP) || !GCCP) return;
    auto* cx = static_cast<pscx*>(GCCP);
    for (bcb** c : {&cx->keptdef, &cx->keptadd, &cx->keptdel, &cx->alterud, &cx->tdchain, &cx->rose,
                    &cx->udkept, &cx->dcsids})
        osirelb(c);
    while (void* r = cx->declist) {
        cx->declist = *static_cast<void**>(r);
        *static_cast<void**>(r) = psrecpool.pool.free;
        psrecpool.pool.free = r;
    }
    osirxcb(&cx->hdr);
}

std::int32_t complen(const bcb* chain) {
    std::int32_t n = 0;
    for (const bcb* b = chain; b; b = b->bufnxt)
        n += b->bufulg;
    return n;
}

std::uint8_t psswab(std::uint8_t in, std::uint8_t* out) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (in & (1u << i)) r = std::uint8_t(r | (0x80u >> i));
    *out = r;
    return in;
}

// ---------------------------------------------------------------------------
// Passing on, addresses, cancel and show

void ForwInt(intcb** ip, Channel* k) {
    intcb* i = *ip;
    if ((i->intctrl & (ICSTATIC | ICPOOLED | ICSUPPL)) != ICPOOLED) {
        // A kept or supplementary block must stay where it is: its contents
        // travel in a block of the free list.
        intcb* n = osigetint();
        n->intlength = i->intlength;
        n->intbf1p = i->intbf1p;
        n->intbf2p = i->intbf2p;
        n->intevnt = i->intevnt;
        std::memcpy(n->intparm, i->intparm, std::min<std::size_t>(i->intlength, INTPARMLG));
        i->intbf1p = i->intbf2p = nullptr;
        relinter(i);
        i = n;
    }
    // A block that ROSE replaced becomes the current one, for the caller
    // to dispose of.
    *ip = psrosereuse();
    osixfer(i, k);
}

namespace {

constexpr int PS_SELMAX = 16, PS_TSELMAX = 32, PS_NSAPMAX = 20;
constexpr int PS_TRIPOFF = 17, PS_TRIPLEN = 42, PS_LISTOCT = 96;

const std::uint8_t emptystr[1] = {0};

// The k-th counted string of an area of len octets; an empty one when it
// does not lie inside.
const std::uint8_t* field(const std::uint8_t* blk, int k, int len = PS_ADDRLEN) {
    int at = 0;
    for (; k > 0; --k) {
        at += 1 + blk[at];
        if (at >= len) return emptystr;
    }
    return at + 1 + blk[at] > len ? emptystr : blk + at;
}

// Appends the counted string s to the block being built (at most max
// octets of contents, the whole block at most PS_ADDRLEN).
bool put(std::uint8_t* blk, int& at, const std::uint8_t* s, int max) {
    if (s[0] > max || at + 1 + s[0] > PS_ADDRLEN) return false;
    std::memcpy(blk + at, s, std::size_t(s[0]) + 1);
    at += 1 + s[0];
    return true;
}

// The rest of a local block: the session SAP's own address, or three empty
// strings; false when it would overflow the block.
bool ownaddr(std::uint8_t* blk, int& at, int ssap) {
    const std::uint8_t* a =
        ssap >= 0 && ssap <= sapnb && saptable[ssap] ? osiaddress(ssap) : nullptr;
    if (!a || a[0] == 0) {
        if (at + 3 > PS_ADDRLEN) return false;
        std::memset(blk + at, 0, 3);
        at += 3;
        return true;
    }
    if (at + a[0] > PS_ADDRLEN) return false;
    std::memcpy(blk + at, a + 1, a[0]);
    at += a[0];
    return true;
}

bool extaddr(int sap) {
    return sap >= 0 && sap <= sapnb && saptable[sap] && (saptable[sap]->sapfeat[3] & 0x01);
}

// The extension header at the front of a buffer: n, n octets, m; then the
// m octets of a local address. hdr holds the octets of the whole buffer.
struct exthdr {
    std::vector<std::uint8_t> oct;
    int n = 0, m = 0;
    int end() const { return 2 + n; } // octets of the header
};

bool readhdr(bcb* b, exthdr& h) {
    if (!b || b->bufulg < 2) return false;
    h.oct.resize(std::size_t(b->bufulg));
    bcb* c = nullptr;
    if (osicpyb(&c, b) != 0) return false;
    c->bufcur = c->buffirst;
    c->bufclg = c->buffirst ? c->buffirst->bufdoff : 0;
    std::int32_t got = osirdb(c, h.oct.data(), b->bufulg);
    osirelb(&c);
    if (got != b->bufulg) return false;
    h.n = h.oct[0];
    if (h.end() > b->bufulg) return false;
    h.m = h.oct[std::size_t(h.n) + 1];
    return h.end() + h.m <= b->bufulg;
}

// A buffer of the given octets followed by the rest of b after its first
// skip octets; b's place in its chain is kept by the caller.
bcb* rebuilt(bcb* b, const std::vector<std::uint8_t>& front, int skip) {
    bcb* head = nullptr;
    if (nosigetb(&head, std::int32_t(front.size()), 0) != 0 || !head) return nullptr;
    osiwrb(head, front.data(), std::int32_t(front.size()));
    head->bufcur = head->buffirst;
    head->bufclg = head->buffirst->bufdoff;
    bcb* copy = nullptr;
    if (osicpyb(&copy, b) != 0) {
        osirelb(&head);
        return nullptr;
    }
    bcb* next = copy->bufnxt;
    copy->bufnxt = nullptr;
    osirelb(&next);
    osiremb(&copy, skip);
    bcb* out = nullptr;
    osiasmb(&out, &head, &copy);
    return out;
}

// Replaces the chain's buffer at index k by r (a chain of its own).
void replace(bcb** chain, int k, bcb* r) {
    bcb** at = chain;
    for (; k > 0; --k)
        at = &(*at)->bufnxt;
    bcb* old = *at;
    bcb* rest = old->bufnxt;
    old->bufnxt = nullptr;
    osirelb(&old);
    bcb** end = &r;
    while (*end)
        end = &(*end)->bufnxt;
    *end = rest;
    *at = r;
}

} // namespace

int saveadd(const std::uint8_t* prm, const std::uint8_t* rpsel, const std::uint8_t* cdsel, int psap,
            int ssap) {
    auto* cx = static_cast<pscx*>(GCCP);
    if (!cx || GCCP == static_cast<void*>(GDCP)) return 1;
    if (!rpsel) rpsel = emptystr;
    // The selector triple must lie inside its field of the parameters.
    const std::uint8_t* trip = prm + PS_TRIPOFF;
    int off = 0;
    for (int k = 0; k < 3; ++k) {
        if (off >= PS_TRIPLEN || off + 1 + trip[off] > PS_TRIPLEN) return 1;
        off += 1 + trip[off];
    }
    const std::uint8_t *ssel = field(trip, 0, PS_TRIPLEN), *tsel = field(trip, 1, PS_TRIPLEN),
                       *nsap = field(trip, 2, PS_TRIPLEN);
    if (rpsel[0] > PS_SELMAX || (cdsel && cdsel[0] > PS_SELMAX) || ssel[0] > PS_SELMAX ||
        tsel[0] > PS_TSELMAX || nsap[0] > PS_NSAPMAX)
        return 1;

    std::uint8_t remote[PS_ADDRLEN]{}, local[PS_ADDRLEN]{};
    int r = 0, l = 0;
    put(remote, r, rpsel, PS_SELMAX);
    put(remote, r, ssel, PS_SELMAX);

    // Extended addressing: the header sits in the first buffer of the
    // first chain, on the calling side behind a definition list when the
    // parameters say one is there.
    bool ext = extaddr(cdsel ? ssap : psap);
    exthdr h;
    int at = 0;
    bcb* hb = nullptr;
    if (ext) {
        hb = GIP ? GIP->intbf1p : nullptr;
        if (!cdsel && hb) {
            bool six = psap >= 0 && psap <= sapnb && saptable[psap] && saptable[psap]->sapserv == 6;
            if (prm[PS_LISTOCT] & (six ? PBLIST : PBSECOND)) {
                hb = hb->bufnxt;
                at = 1;
            }
        }
        if (!readhdr(hb, h)) return 1;
        if (tsel[0] + h.n > PS_TSELMAX) return 1;
        remote[r++] = std::uint8_t(tsel[0] + h.n);
        std::memcpy(remote + r, tsel + 1, tsel[0]);
        std::memcpy(remote + r + tsel[0], h.oct.data() + 1, std::size_t(h.n));
        r += tsel[0] + h.n;
    } else {
        put(remote, r, tsel, PS_TSELMAX);
    }
    if (!put(remote, r, nsap, PS_NSAPMAX)) return 1;

    bcb* newb = nullptr;
    if (cdsel) {
        put(local, l, cdsel, PS_SELMAX);
        if (ext) {
            if (h.m > 0) {
                if (l + h.m > PS_ADDRLEN) return 1;
                std::memcpy(local + l, h.oct.data() + h.end(), std::size_t(h.m));
                l += h.m;
            } else if (!ownaddr(local, l, ssap)) {
                return 1;
            }
            // The peer reads the whole local address behind the header.
            std::vector<std::uint8_t> front(h.oct.begin(), h.oct.begin() + h.end());
            front.back() = std::uint8_t(l);
            front.insert(front.end(), local, local + l);
            newb = rebuilt(hb, front, h.end() + h.m);
            if (!newb) return 1;
        } else if (!ownaddr(local, l, ssap)) {
            return 1;
        }
    } else if (ext && h.m > 0) {
        if (h.m > PS_ADDRLEN) return 1;
        std::memcpy(local, h.oct.data() + h.end(), std::size_t(h.m));
        int ps = 1 + local[0];
        if (ps > h.m) return 1;
        std::vector<std::uint8_t> front(h.oct.begin(), h.oct.begin() + h.end());
        front.back() = std::uint8_t(h.m - ps);
        newb = rebuilt(hb, front, h.end() + ps);
        if (!newb) return 1;
    } else {
        const std::uint8_t* own =
            psap >= 0 && psap <= sapnb && saptable[psap] ? osismap(psap) : nullptr;
        if (!put(local, l, own ? own : emptystr, PS_SELMAX) || !ownaddr(local, l, ssap)) return 1;
    }
    if (newb) replace(&GIP->intbf1p, at, newb);
    std::memcpy(cx->remote, remote, PS_ADDRLEN);
    std::memcpy(cx->local, local, PS_ADDRLEN);
    return 0;
}

void pserror() {
    if (!GCCP || GCCP == static_cast<void*>(GDCP)) return;
    auto* cx = static_cast<pscx*>(GCCP);
    if (cx->usrch) xppabi(cx->usrch, 255, 255, PPABID);
    if (cx->sesch) xsuab(cx->sesch, nullptr, nullptr, SUABRQ);
    cx->usrch = cx->sesch = nullptr;
    pspurge();
}

void psshow() {
    if (!GCCP || GCCP == static_cast<void*>(GDCP) || !GLP) return;
    auto* cx = static_cast<pscx*>(GCCP);
    auto chno = [](const Channel* k) { return k ? std::int32_t(k->chup.num) : 0; };
    auto cnt = [](int code, const std::uint8_t* s) { osibbstr(code, s, 1 + s[0]); };
    osibhdr(GLP->lecbname, GLP->lecblid, PS_SHOWCLS, PS_SHOWCODE);
    osibint(IENDED, GLP->lecblid);
    osibint(ICTX, cx->hdr.dumnum);
    osibint(ICHN, chno(cx->usrch));
    osibint(ISAP, cx->psap);
    cnt(PS_IPSEL, field(cx->local, 0));
    cnt(PS_IPSEL, field(cx->remote, 0));
    osibint(ISAP, cx->ssap);
    for (int k = 1; k <= 3; ++k) {
        cnt(PS_IADDR, field(cx->remote, k));
        cnt(PS_IADDR, field(cx->local, k));
    }
    osibint(ICHN, chno(cx->sesch));
    osibint(PS_INDEF, cx->ndef);
    osibint(PS_IACTX, cx->service == 6 ? 0 : cx->acsctx[0] << 8 | cx->acsctx[1]);
    std::uint32_t sum = std::uint32_t(cx->srv & 0x0F) << 28 | (cx->state & 0xFFFFu) << 8;
    if (cx->service != 6) sum |= (cx->sreq[0] & 0x80) ? 1u << 25 : 1u << 24;
    if (cx->ctxmgmt) sum |= 0x80;
    if (cx->typed) sum |= 0x40;
    if (cx->x410) sum |= 0x04;
    if (cx->service == 29) sum |= 3;
    if (cx->service == 28) sum |= 1;
    osibint(PS_ISUM, std::int32_t(sum));
    osibint(PS_ISUM, std::int32_t(std::uint32_t(cx->propreq[0]) << 24 | cx->propreq[1] << 16 |
                                  cx->sreq[0] << 8 | cx->sreq[1]));
    osibflush(0);
}

std::size_t psoctets(const bcb* chain, std::uint8_t* out, std::size_t max) {
    std::size_t n = 0;
    for (const bcb* b = chain; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt) {
            std::size_t k = std::min<std::size_t>(std::size_t(f->bufdulg), max - n);
            std::memcpy(out + n, f->bufddptr + f->bufdoff, k);
            n += k;
            if (n == max) return n;
        }
    return n;
}

void pscount16(int which) {
    cnthdr* c = GLP ? GLP->lecbcntr : nullptr;
    if (c && which < c->n16) ++cnt16(c)[which];
}

void pscount32(int which, std::uint32_t n) {
    for (cnthdr* c : {GLP ? GLP->lecbcntr : nullptr, pscur() ? pscur()->hdr.dumcntr : nullptr})
        if (c && which < c->n32) cnt32(c)[which] += n;
}
