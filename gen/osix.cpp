// Issuers of the session, presentation and ACSE primitives.
#include "gen/osix.h"

#include "gen/osirep.h"

#include <cstring>
#include <initializer_list>

namespace {

// A counted string that fits max octets (null counts as empty).
bool fits(const uint8_t* s, int max) {
    // max leaves out the length octet, so a string accepted with max 16 needs a field of 17
    // octets.
    return !s || s[0] <= max;
}

// A selector triple inside its 42-octet field.
bool tripfits(const uint8_t* a) {
    if (!a) return true;
    int n = 0;
    // Each pass steps over one length octet and its contents. For the triple 02 a b, 00, 03 c d e,
    // n becomes 3, 4 and 8. The three length octets count towards PRMADDR.
    for (int k = 0; k < 3; ++k) {
        n += 1 + a[n];
        if (n > PRMADDR) return false;
    }
    return true;
}

// Copies the length octet together with the contents and checks no bound, so the string must have
// passed fits first. Octets of dst behind the string keep their old value.
void putcnt(uint8_t* dst, const uint8_t* s) {
    if (!s) {
        dst[0] = 0;
        return;
    }
    std::memcpy(dst, s, size_t(s[0]) + 1);
}

// A null triple becomes three zero length octets, that is three empty strings. A given one must
// have passed tripfits, since nothing is checked here.
void puttrip(uint8_t* dst, const uint8_t* a) {
    if (!a) {
        std::memset(dst, 0, 3);
        return;
    }
    // The same walk as in tripfits. n ends as the length of the whole triple, so one copy moves
    // the three strings with their counts.
    int n = 0;
    for (int k = 0; k < 3; ++k)
        n += 1 + a[n];
    std::memcpy(dst, a, size_t(n));
}

// A refused primitive leaves its report.
void refrep(uint16_t code) {
    // With no current entity (GLP null) the report carries the kernel's mark in both places
    // instead of reading through the null pointer.
    int comp = GLP ? GLP->lecbname : BMRKERNEL;
    int sub = GLP ? GLP->lecblid : BMRKERNEL;
    osibhdr(comp, sub, 2, XRREFUSE);
    osibint(IPRIM, code);
    osibflush(0);
}

// The report goes out first, then the chains are released. osirelb works on the loop's own copy of
// each pointer, so the caller's pointers still hold the old addresses and must not be used after a
// refusal.
void drop(uint16_t code, std::initializer_list<bcb*> chains) {
    refrep(code);
    for (bcb* b : chains)
        osirelb(&b);
}

// Views the raw parameter octets of an interaction as the block type T. The assertion stops the
// build when a block type outgrows the parameter area.
template <typename T> T* blk(intcb* i) {
    static_assert(sizeof(T) <= INTPARMLG);
    return reinterpret_cast<T*>(i->intparm);
}

// Sets the length, code and chains only. The parameter octets are not cleared and may hold what an
// earlier interaction left, so the issuers write their fields afterwards. intlength is one octet:
// len must stay below 256.
intcb* take(int len, bcb* b1, bcb* b2, uint16_t code) {
    intcb* i = osigetint();
    i->intlength = uint8_t(len);
    i->intevnt = code;
    i->intbf1p = b1;
    i->intbf2p = b2;
    return i;
}

// The result of osixfer is not passed on: once a block is handed over, the issuers that end here
// answer 0, which keeps -1 for refusals. The transport issuers return osixfer's own result
// instead.
int send(intcb* i, Channel* k) {
    osixfer(i, k);
    return 0;
}

// Links the given parts in argument order into one chain, one bit per given
// part.
bcb* linkparts(bcb* const* parts, const uint8_t* bits, int n, uint8_t* presence) {
    bcb* head = nullptr;
    bcb* tail = nullptr;
    *presence = 0;
    // For parts A, null, C with bits 1, 2, 4 the result is the chain A, C and the presence octet
    // 5. The gap shows only in the octet, so a reader of the chain needs both.
    for (int k = 0; k < n; ++k) {
        bcb* b = parts[k];
        if (!b) continue;
        *presence |= bits[k];
        // A part may itself be a chain of several buffers. The next part has to hang on its last
        // one, or the rest of this part would be cut off.
        bcb* last = b;
        while (last->bufnxt)
            last = last->bufnxt;
        if (tail)
            tail->bufnxt = b;
        else
            head = b;
        tail = last;
    }
    return head;
}

// Releases the parts one by one while they are still separate. It is used on the refusal paths,
// before linkparts has joined them; after that, the same buffers would be reached twice.
void dropparts(bcb* const* parts, int n) {
    for (int k = 0; k < n; ++k) {
        bcb* b = parts[k];
        osirelb(&b);
    }
}

// The two-part presence rule of the presentation blocks.
uint8_t twoparts(bcb* list, bcb* second) {
    return uint8_t((list ? PBLIST : 0) | (second ? PBSECOND : 0));
}

// Appends b behind the last buffer of a. With a null the result is b itself, which may be null
// too, so two absent parts give an empty chain.
bcb* join(bcb* a, bcb* b) {
    if (!a) return b;
    bcb* last = a;
    while (last->bufnxt)
        last = last->bufnxt;
    last->bufnxt = b;
    return a;
}

// Fills the session part that stands at the front of an association block. The address and the
// capa string are copied unchecked here, so assfits must have accepted p before.
void fillses(sconblk* s, const xassprm& p) {
    prmput32(s->sap, p.sap);
    prmput32(s->mode, p.mode);
    prmput32(s->isn, p.isn);
    s->itkpos = p.itkpos;
    s->srv = p.srv;
    s->plstk = p.plstk;
    s->fu[0] = p.fu[0];
    s->fu[1] = p.fu[1];
    puttrip(s->addr, p.addr);
    putcnt(s->capa, p.capa);
}

// Covers the three variable-length members of xassprm. The issuers call it before they take a
// block, because the copies in fillass and fillses rely on it.
bool assfits(const xassprm& p) {
    return fits(p.rpsel, PRMPSSEL) && tripfits(p.addr) && fits(p.capa, PRMCAPA);
}

// Leaves bf1, bf2 and the four identifiers alone: the presence octets depend on the chains, which
// each caller links its own way, and only the ACSE issuers add identifiers through fillids.
void fillass(passblk* a, const xassprm& p) {
    fillses(&a->ses, p);
    putcnt(a->rpsel, p.rpsel);
    a->dftab = p.dftab;
    a->dfttr = p.dfttr;
    a->psreq = p.psreq;
}

// The order of ids is fixed: 0 and 1 are the AP and AE identifiers for apid and aeid, 2 and 3
// those for dapid and daeid.
void fillids(passblk* a, const xassprm& p) {
    prmput32(a->apid, p.ids[0]);
    prmput32(a->aeid, p.ids[1]);
    prmput32(a->dapid, p.ids[2]);
    prmput32(a->daeid, p.ids[3]);
}

// Presence bits by part position, for linkparts. Each table must keep the length and order of the
// part array it is used with.
constexpr uint8_t ASSBITS1[3] = {PBPSCSL, PBSECI, PBUSI};
constexpr uint8_t ASSBITS2[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
// A refusal has five parts, and its last two take 0x20 and 0x40 as the last two of an association
// do; 0x08 and 0x10 stay unused. Parts 0 and 3 alone therefore give 0x21, not 0x09.
constexpr uint8_t REFBITS2[5] = {0x01, 0x02, 0x04, 0x20, 0x40};

// The caller sets bf1 and bf2 after this call. Set earlier, they would be wiped by the clearing.
void fillref(prefblk* r, const xrefprm& p) {
    // The block comes from the pool as another interaction left it; what the
    // refusal does not give goes out as zeros.
    std::memset(r, 0, sizeof *r);
    r->srv = p.srv;
    r->reason = 0;
    putcnt(r->capa, p.capa);
    r->dctxres = p.dctxres;
    r->acsres = p.acsres;
    r->acssrc = p.acssrc;
    r->acsdiag = p.acsdiag;
    prmput32(r->apid, p.apid);
    prmput32(r->aeid, p.aeid);
}

} // namespace

// ---------------------------------------------------------------------------
// Session

int xscon(Channel* k, int32_t sap, int32_t mode, int32_t isn, uint8_t itkpos, uint8_t srv,
          uint8_t plstk, const uint8_t fu[2], const uint8_t* addr, const uint8_t* capa, bcb* sid,
          bcb* udata, uint16_t code) {
    // The check comes before take, so a refused call holds no interaction block that would have to
    // be given back.
    if (!tripfits(addr) || !fits(capa, PRMCAPA)) {
        drop(code, {sid, udata});
        return -1;
    }
    intcb* i = take(sizeof(sconblk), sid, udata, code);
    auto* s = blk<sconblk>(i);
    prmput32(s->sap, sap);
    prmput32(s->mode, mode);
    prmput32(s->isn, isn);
    s->itkpos = itkpos;
    s->srv = srv;
    s->plstk = plstk;
    // A null fu goes out as two zero octets, since the block may still hold old values.
    s->fu[0] = fu ? fu[0] : 0;
    s->fu[1] = fu ? fu[1] : 0;
    puttrip(s->addr, addr);
    putcnt(s->capa, capa);
    return send(i, k);
}

int xsref(Channel* k, uint8_t srv, uint8_t reason, const uint8_t* capa, bcb* sid, bcb* udata,
          uint16_t code) {
    if (!fits(capa, PRMCAPA)) {
        drop(code, {sid, udata});
        return -1;
    }
    intcb* i = take(sizeof(srefblk), sid, udata, code);
    auto* r = blk<srefblk>(i);
    r->srv = srv;
    r->reason = reason;
    putcnt(r->capa, capa);
    return send(i, k);
}

// Leaves the sending to the caller, which can still add fields behind octet 0. len is the length
// of the caller's whole block, not of the part written here.
intcb* xscom(uint8_t octet, bcb* b1, bcb* b2, uint16_t code, int len) {
    intcb* i = take(len, b1, b2, code);
    i->intparm[0] = octet;
    return i;
}

// tk lands in octet 0 through xscom and the rest is written through scdtblk. A null memcap is sent
// as two zeros.
int xscdt(Channel* k, uint8_t tk, uint8_t accept, const uint8_t memcap[2], const uint8_t* capa,
          bcb* b1, bcb* b2, uint16_t code) {
    if (!fits(capa, PRMCAPA)) {
        drop(code, {b1, b2});
        return -1;
    }
    intcb* i = xscom(tk, b1, b2, code, sizeof(scdtblk));
    auto* c = blk<scdtblk>(i);
    c->accept = accept;
    c->memcap[0] = memcap ? memcap[0] : 0;
    c->memcap[1] = memcap ? memcap[1] : 0;
    putcnt(c->capa, capa);
    return send(i, k);
}

int xsuab(Channel* k, const uint8_t* abdata, bcb* udata, uint16_t code) {
    if (!fits(abdata, PRMABDT)) {
        drop(code, {udata});
        return -1;
    }
    // The user data travels as the second chain and the first stays empty; the S-UAB rows of the
    // trace tables label the chains the same way.
    intcb* i = take(sizeof(suabblk), nullptr, udata, code);
    putcnt(blk<suabblk>(i)->abdata, abdata);
    return send(i, k);
}

int xsuer(Channel* k, uint8_t tk, uint8_t reason, bcb* b1, bcb* b2, uint16_t code) {
    intcb* i = xscom(tk, b1, b2, code, sizeof(suerblk));
    blk<suerblk>(i)->reason = reason;
    return send(i, k);
}

int xsmin(Channel* k, uint8_t tk, int32_t serial, bcb* b1, bcb* b2, uint16_t code) {
    intcb* i = xscom(tk, b1, b2, code, sizeof(sminblk));
    prmput32(blk<sminblk>(i)->serial, serial);
    return send(i, k);
}

// Uses the same block type as xsuer, an octet followed by a reason, but carries only a first
// chain.
int xsacd(Channel* k, uint8_t tk, uint8_t reason, bcb* b1, uint16_t code) {
    intcb* i = xscom(tk, b1, nullptr, code, sizeof(suerblk));
    blk<suerblk>(i)->reason = reason;
    return send(i, k);
}

// third has two meanings: for a resynchronization it holds the token positions, otherwise the
// document type. xpacr makes that choice itself; here the caller must already have made it.
int xsacr(Channel* k, uint8_t tk, uint8_t type, uint8_t third, const uint8_t* actid,
          const uint8_t* capa, int32_t serial, bcb* link, bcb* udata, uint16_t code) {
    if (!fits(actid, PRMACTID) || !fits(capa, PRMCAPA)) {
        drop(code, {link, udata});
        return -1;
    }
    intcb* i = take(sizeof(sacrblk), link, udata, code);
    auto* a = blk<sacrblk>(i);
    a->tk = tk;
    a->type = type;
    a->third = third;
    putcnt(a->actid, actid);
    putcnt(a->capa, capa);
    prmput32(a->serial, serial);
    return send(i, k);
}

// ---------------------------------------------------------------------------
// ACSE

int xcassr(Channel* k, const xassprm& p, bcb* const p1[3], bcb* const p2[7], uint16_t code) {
    if (!assfits(p)) {
        refrep(code);
        dropparts(p1, 3);
        dropparts(p2, 7);
        return -1;
    }
    // The block is taken with empty chains because linkparts stores its presence octets in the
    // block, which must exist first. The chains are put in once they are linked.
    intcb* i = take(sizeof(passblk), nullptr, nullptr, code);
    auto* a = blk<passblk>(i);
    fillass(a, p);
    fillids(a, p);
    i->intbf1p = linkparts(p1, ASSBITS1, 3, &a->bf1);
    i->intbf2p = linkparts(p2, ASSBITS2, 7, &a->bf2);
    return send(i, k);
}

// Differs from xcassr in the second chain: b2 is already linked, so bits2 must describe its parts
// in the bit order of ASSBITS2. Nothing here compares the two.
int xcass(Channel* k, const xassprm& p, bcb* const p1[3], bcb* b2, uint8_t bits2, uint16_t code) {
    if (!assfits(p)) {
        dropparts(p1, 3);
        drop(code, {b2});
        return -1;
    }
    intcb* i = take(sizeof(passblk), nullptr, b2, code);
    auto* a = blk<passblk>(i);
    fillass(a, p);
    fillids(a, p);
    i->intbf1p = linkparts(p1, ASSBITS1, 3, &a->bf1);
    a->bf2 = bits2;
    return send(i, k);
}

int xcrefr(Channel* k, const xrefprm& p, bcb* const p1[3], bcb* const p2[5], uint16_t code) {
    // capa is the only member of variable length in a refusal, so this one check is enough before
    // fillref copies it.
    if (!fits(p.capa, PRMCAPA)) {
        refrep(code);
        dropparts(p1, 3);
        dropparts(p2, 5);
        return -1;
    }
    intcb* i = take(sizeof(prefblk), nullptr, nullptr, code);
    auto* r = blk<prefblk>(i);
    fillref(r, p);
    i->intbf1p = linkparts(p1, ASSBITS1, 3, &r->bf1);
    i->intbf2p = linkparts(p2, REFBITS2, 5, &r->bf2);
    return send(i, k);
}

// As with xcass, b2 comes linked, but bits2 has to follow REFBITS2, whose fourth and fifth parts
// are 0x20 and 0x40.
int xcref(Channel* k, const xrefprm& p, bcb* const p1[3], bcb* b2, uint8_t bits2, uint16_t code) {
    if (!fits(p.capa, PRMCAPA)) {
        dropparts(p1, 3);
        drop(code, {b2});
        return -1;
    }
    intcb* i = take(sizeof(prefblk), nullptr, b2, code);
    auto* r = blk<prefblk>(i);
    fillref(r, p);
    i->intbf1p = linkparts(p1, ASSBITS1, 3, &r->bf1);
    r->bf2 = bits2;
    return send(i, k);
}

// The two octets are the whole parameter block, hence the literal length 2. The presentation
// provider aborts are sent through here as well, with both chains null.
int xcab(Channel* k, uint8_t o0, uint8_t o1, bcb* b1, bcb* b2, uint16_t code) {
    intcb* i = take(2, b1, b2, code);
    i->intparm[0] = o0;
    i->intparm[1] = o1;
    return send(i, k);
}

// ---------------------------------------------------------------------------
// Presentation

int xpcon(Channel* k, const xassprm& p, bcb* list, bcb* sid, bcb* udata, uint16_t code) {
    if (!assfits(p)) {
        drop(code, {list, sid, udata});
        return -1;
    }
    intcb* i = take(sizeof(passblk), nullptr, udata, code);
    auto* a = blk<passblk>(i);
    fillass(a, p);
    // The list goes first in the chain and the session identifier behind it. bf1 tells a receiver
    // which of the two is there when only one was given.
    a->bf1 = twoparts(list, sid);
    i->intbf1p = join(list, sid);
    return send(i, k);
}

int xpref(Channel* k, bcb* list, uint8_t dctxres, uint8_t srv, bcb* sid, bcb* udata,
          uint8_t provreas, const uint8_t* capa, uint16_t code) {
    if (!fits(capa, PRMCAPA)) {
        drop(code, {list, sid, udata});
        return -1;
    }
    intcb* i = take(sizeof(prefblk), nullptr, udata, code);
    auto* r = blk<prefblk>(i);
    r->srv = srv;
    // reason is the session field of the refusal and goes out as zero; the presentation reason
    // travels in provreas behind it.
    r->reason = 0;
    putcnt(r->capa, capa);
    r->dctxres = dctxres;
    r->provreas = provreas;
    r->bf1 = twoparts(list, sid);
    i->intbf1p = join(list, sid);
    return send(i, k);
}

// xppabi and xppabr build the same block; only the code given by the caller tells one from the
// other.
int xppabi(Channel* k, uint8_t reason, uint8_t event, uint16_t code) {
    return xcab(k, reason, event, nullptr, nullptr, code);
}

int xppabr(Channel* k, uint8_t reason, uint8_t event, uint16_t code) {
    return xcab(k, reason, event, nullptr, nullptr, code);
}

int xpdta(Channel* k, bcb* udata, uint8_t tk, uint16_t code) {
    intcb* i = take(1, nullptr, udata, code);
    i->intparm[0] = tk;
    return send(i, k);
}

// o0 and o1 become the token and accept octets and two the memory capacity. The check of capa, and
// the release of both chains on a refusal, happen in xscdt.
int xpcdt(Channel* k, bcb* b1, bcb* b2, uint8_t o0, uint8_t o1, const uint8_t two[2],
          const uint8_t* capa, uint16_t code) {
    return xscdt(k, o0, o1, two, capa, b1, b2, code);
}

int xpalc(Channel* k, int32_t word, bcb* add, bcb* del, bcb* udata, uint16_t code) {
    intcb* i = take(sizeof(palcblk), nullptr, udata, code);
    auto* a = blk<palcblk>(i);
    prmput32(a->word, word);
    // PBLIST stands for the additions and PBSECOND for the deletions. With deletions only, the
    // chain starts with them and just this octet tells them from additions.
    a->bf1 = twoparts(add, del);
    i->intbf1p = join(add, del);
    return send(i, k);
}

int xpral(Channel* k, int32_t newdcs, uint16_t code) {
    // The block is the single four-octet word at offset 0, without a block type of its own.
    intcb* i = take(4, nullptr, nullptr, code);
    prmput32(i->intparm, newdcs);
    return send(i, k);
}

// The presentation service has no block of its own here: the arguments are only put in the order
// of xsmin. xpuer does the same with xsuer.
int xpmin(Channel* k, bcb* b1, bcb* b2, uint8_t tk, int32_t serial, uint16_t code) {
    return xsmin(k, tk, serial, b1, b2, code);
}

int xpuer(Channel* k, bcb* b1, bcb* b2, uint8_t tk, uint8_t reason, uint16_t code) {
    return xsuer(k, tk, reason, b1, b2, code);
}

// A block of one octet and one chain. xpgtk and xpptk pass their token octet through it, so a
// change of the length affects all three.
int xpper(Channel* k, bcb* b1, uint8_t octet, uint16_t code) {
    intcb* i = xscom(octet, b1, nullptr, code, 1);
    return send(i, k);
}

int xpgtk(Channel* k, bcb* b1, uint8_t tk, uint16_t code) {
    return xpper(k, b1, tk, code);
}

int xpptk(Channel* k, bcb* b1, uint8_t tk, uint16_t code) {
    return xpper(k, b1, tk, code);
}

int xpacr(Channel* k, bcb* tkdata, bcb* udata, uint8_t tk, uint8_t type, bcb* list, uint8_t tkp,
          uint8_t doctype, const uint8_t* actid, const uint8_t* capa, int32_t serial,
          uint16_t code) {
    if (!fits(actid, PRMACTID) || !fits(capa, PRMCAPA)) {
        drop(code, {tkdata, udata, list});
        return -1;
    }
    intcb* i = take(PACRLEN, nullptr, udata, code);
    auto* a = blk<pacrblk>(i);
    a->ses.tk = tk;
    a->ses.type = type;
    // A type of 0x80 or above selects tkp, any other type doctype; the value not chosen is
    // dropped.
    a->ses.third = (type & SRESYNC) ? tkp : doctype;
    // The whole seven-octet field: the counted identifier, zeros behind it.
    std::memset(a->ses.actid, 0, sizeof a->ses.actid);
    putcnt(a->ses.actid, actid);
    putcnt(a->ses.capa, capa);
    prmput32(a->ses.serial, serial);
    // The token data goes behind the list, although it comes first among the parameters. The bits
    // follow the chain order: PBLIST for list, PBSECOND for tkdata.
    a->bf1 = twoparts(list, tkdata);
    i->intbf1p = join(list, tkdata);
    return send(i, k);
}

int xpacd(Channel* k, bcb* b1, uint8_t octet, uint8_t reason, uint16_t code) {
    intcb* i = xscom(octet, b1, nullptr, code, 2);
    i->intparm[1] = reason;
    return send(i, k);
}

// ---------------------------------------------------------------------------
// ROSE

int xroiv(Channel* k, uint8_t tk, uint32_t pci, uint8_t cls, uint8_t prior, int32_t invoke,
          uint8_t haslinked, int32_t linked, int32_t local, bcb* global, bcb* arg, uint32_t dataind,
          uint16_t code) {
    intcb* i = take(sizeof(roivblk), global, arg, code);
    // The initializers follow the member order of roivblk, which differs from the parameters:
    // linked comes before invoke. Both are int32_t, so the compiler would not notice a swap.
    roivblk p{tk, cls, prior, haslinked, linked, invoke, local, pci, dataind};
    std::memcpy(i->intparm, &p, sizeof p);
    return send(i, k);
}

int xrorser(Channel* k, uint8_t tk, uint32_t pci, uint8_t prior, int32_t invoke, int32_t local,
            bcb* global, bcb* data, uint32_t dataind, uint16_t code) {
    intcb* i = take(sizeof(rorsblk), global, data, code);
    // The empty braces zero the member between prior and invoke, so no stray octets are copied
    // into the block.
    rorsblk p{tk, prior, {}, invoke, local, pci, dataind};
    std::memcpy(i->intparm, &p, sizeof p);
    return send(i, k);
}

int xrorj(Channel* k, uint8_t tk, uint32_t pci, uint8_t prior, uint8_t peererr, uint8_t reason,
          uint8_t noinvoke, int32_t invoke, bcb* data, uint32_t dataind, uint16_t code) {
    intcb* i = take(sizeof(rorjblk), nullptr, data, code);
    // Again the member order counts: peererr stands before prior here, while the parameters have
    // prior first. Both are single octets, so a swap would compile.
    rorjblk p{tk, peererr, prior, reason, noinvoke, {}, invoke, pci, dataind};
    std::memcpy(i->intparm, &p, sizeof p);
    return send(i, k);
}

// ---------------------------------------------------------------------------
// Transport primitives (the stack daemon only)

int xtcon(Channel* k, int sap, int size, uint8_t clo, uint8_t qos, const uint8_t* remote,
          bcb* udata, const uint8_t* local, uint16_t code) {
    // An address that does not fit its field would overrun the block.
    auto fits = [](const uint8_t* a) { return a[0] <= TADDRFLD - 2 && taddrlen(a) <= TADDRFLD; };
    // Unlike the counted strings above, an address that is too long ends the process instead of
    // giving -1. remote must not be null; only local may be.
    if (!fits(remote) || (local && !fits(local))) osiexit(113);
    intcb* i = take(sizeof(tconblk), udata, nullptr, code);
    // A block without the magic number is not a usable interaction, so the process stops before
    // parameters are written into it.
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    // Built in a zeroed local copy: a null local address goes out as two zero length octets, and
    // the unused tails of both address fields are zero as well.
    tconblk b{};
    b.sap = sap;
    b.size = size;
    b.clo = clo;
    b.qos = qos;
    std::memcpy(b.remote, remote, size_t(taddrlen(remote)));
    if (local) std::memcpy(b.local, local, size_t(taddrlen(local)));
    std::memcpy(i->intparm, &b, sizeof b);
    return osixfer(i, k);
}

int xtacc(Channel* k, uint8_t clo, int size, bcb* udata, uint16_t code) {
    intcb* i = take(sizeof(taccblk), udata, nullptr, code);
    if (i->magic != INTMAGIC) osiexit(FEMAGIC);
    // Zeroed first, so members not set below go out as zeros.
    taccblk b{};
    b.clo = clo;
    b.size = size;
    std::memcpy(i->intparm, &b, sizeof b);
    return osixfer(i, k);
}
