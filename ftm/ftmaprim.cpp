// The issuers of the FTAM user primitives: one per parameter layout, used by
// the machine toward its user (0x1xxx) and by the user toward the machine
// (0x2xxx); and the chains of several parameters with their qualifiers.
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstring>

namespace {

// Each issuer obtains an interface block, writes its fixed parameters into intparm at offsets
// looked up from the event code, hangs the buffer parameters on it and hands it to a channel
// through pass. Where several buffer parameters travel together, ftbsbc links them into one chain
// and records in qualifier octets how many buffers each one has; ftdsbc uses those octets on the
// receiving side to cut the chain apart again. Most issuers draw a fresh block, but ftxdtr, ftxckq
// and ftxckr may take over the current block GIP, which is then gone for the caller.
constexpr std::uint8_t PSAPLEN = 42;
constexpr int PSAPSTRINGS = 4;

// A fresh block, or the current one taken over when it is a block of the
// first pool (the dispatcher then no longer frees it).
intcb* block(bool reuse) {
    // With reuse set, GIP is null afterwards whether its block was taken over or not, so the
    // caller must have read what it needs from it. intparm is not cleared here on a takeover: an
    // issuer has to write each field its receiver reads.
    if (reuse && GIP) {
        intcb* i = GIP;
        // The magic number is checked first, since the control bits and buffer pointers below mean
        // nothing in a damaged block.
        if (i->magic != INTMAGIC) osiexit(FEMAGIC);
        GIP = nullptr;
        // Only ICPOOLED may be set of the three bits. A block with ICPOOLED and ICSUPPL fails the
        // comparison and is released below; a static one is neither reused nor released.
        if ((i->intctrl & (ICPOOLED | ICSUPPL | ICSTATIC)) == ICPOOLED) {
            // Buffers still hanging on the block are released here, so a chain that is to travel
            // on must be detached beforehand, as ftxdtr does.
            osirelb(&i->intbf1p);
            osirelb(&i->intbf2p);
            return i;
        }
        if (!(i->intctrl & ICSTATIC)) relinter(i);
    }
    return osigetint();
}

// Copied bytewise because intparm is an octet array and the offset need not suit an aligned 32-bit
// store; the value stays in host byte order.
void put32(intcb* i, int off, std::int32_t v) {
    std::memcpy(i->intparm + off, &v, 4);
}
void put64(intcb* i, int off, std::int64_t v) {
    std::memcpy(i->intparm + off, &v, 8);
}

// Ends each issuer, after the parameters are filled in. The length is stored in one octet, so it
// must not exceed 255; the largest here is 64. The lengths given are the field sizes added up and
// rounded up to a multiple of the widest integer: in ftxrcq 4 + 4 + 8 + 1 = 17 becomes 24. The
// result is 0 whatever osixfer does.
int pass(intcb* i, Channel* k, int len, bcb* b1, bcb* b2, std::uint16_t code) {
    i->intlength = std::uint8_t(len);
    i->intbf1p = b1;
    i->intbf2p = b2;
    i->intevnt = code;
    osixfer(i, k);
    return 0;
}

// n is the index of a field in the layout, not an octet offset. The slot and direction bits of the
// code select the layout, which lets one issuer serve both directions.
int off(std::uint16_t code, int n) {
    return ftfieldoff(code & EVSLOT, code & EVUP, n);
}

// A remote presentation address: four counted strings within the field.
bool psapfits(const std::uint8_t* a) {
    // Each string takes one length octet plus its contents. Lengths 10, 10, 10, 10 move the
    // position to 11, 22, 33 and 44, which exceeds 42, so the address is refused; four empty
    // strings take 4 octets.
    int at = 0;
    for (int s = 0; s < PSAPSTRINGS; ++s) {
        // Tested before the length octet is read: a first length of 50 puts the position at 51,
        // and the next round stops without reading there.
        if (at >= PSAPLEN) return false;
        at += 1 + a[at];
    }
    return at <= PSAPLEN;
}

// Works on a copy of each pointer, so the caller's array keeps its old values and must not be used
// afterwards.
void relall(bcb* const* p, int n) {
    for (int k = 0; k < n; ++k) {
        bcb* b = p[k];
        osirelb(&b);
    }
}

} // namespace

// Links the parameters in place, without copying, and counts the buffers of each. With A1-A2, null
// and C1 the chain is A1-A2-C1 and the qualifiers are 2, 0, 1. A chain may appear only once in
// values, or the links would form a loop.
void ftbsbc(bcb* const* values, int n, std::uint8_t* qlf, bcb** out) {
    *out = nullptr;
    bcb* last = nullptr;
    for (int k = 0; k < n; ++k) {
        // The count is one octet, so a parameter may have at most 255 buffers; an absent one keeps
        // 0.
        qlf[k] = 0;
        bcb* b = values[k];
        if (!b) continue;
        if (last)
            last->bufnxt = b;
        else
            *out = b;
        // Runs to the end of this parameter's chain, leaving last on the tail where the next
        // parameter is attached.
        for (; b; b = b->bufnxt) {
            ++qlf[k];
            last = b;
        }
    }
}

// Undoes ftbsbc on the first chain of the current block: qualifiers 2, 0, 1 over A1-A2-C1 give
// A1-A2, null and C1. n and the parameter order must match those of the issuer. The qualifiers are
// used up, so the split works once per block.
void ftdsbc(bcb** values, int n, std::uint8_t* qlf) {
    bcb* b = GIP ? GIP->intbf1p : nullptr;
    // The chain leaves the block, so that releasing the block later does not free buffers the
    // caller now holds.
    if (GIP) GIP->intbf1p = nullptr;
    for (int k = 0; k < n; ++k) {
        values[k] = nullptr;
        if (!qlf[k]) continue;
        values[k] = b;
        bcb* last = nullptr;
        // Also stops when the chain ends before the count does; that parameter is then shorter,
        // and later ones come out null.
        while (qlf[k] && b) {
            last = b;
            b = b->bufnxt;
            --qlf[k];
        }
        qlf[k] = 0;
        // Cuts the link to the next parameter, which would otherwise still hang on this one.
        if (last) last->bufnxt = nullptr;
    }
    // Buffers the qualifiers do not account for belong to no parameter.
    osirelb(&b);
}

// Takes over the six parameters in either case: they go out with the block, or are released when
// the address does not fit and -1 is returned. The address is checked before a block is drawn, so
// a refusal leaves none to give back.
int ftxinq(Channel* k, std::int32_t sap, std::uint8_t sclass, std::uint8_t atg, std::uint8_t fqos,
           std::uint8_t cqos, const std::uint8_t* rpsap, const std::uint8_t fu[2],
           std::int32_t window, bcb* const p[6], std::uint16_t code) {
    if (rpsap && !psapfits(rpsap)) {
        relall(p, 6);
        return -1;
    }
    intcb* i = block(false);
    put32(i, off(code, 0), sap);
    put32(i, off(code, 1), window);
    // Without an address the zeroed field reads as four empty strings; with one, the octets behind
    // it stay zero.
    std::memset(i->intparm + off(code, 2), 0, PSAPLEN);
    if (rpsap) {
        // Copies only the octets in use, since the caller's address may be shorter than the field:
        // lengths 2, 2, 2, 6 give 3 + 3 + 3 + 7 = 16. psapfits has already ensured that the sum is
        // at most 42.
        int n = 0;
        for (int s = 0; s < PSAPSTRINGS; ++s)
            n += 1 + rpsap[n];
        std::memcpy(i->intparm + off(code, 2), rpsap, std::size_t(n));
    }
    i->intparm[off(code, 3)] = sclass;
    std::memcpy(i->intparm + off(code, 4), fu, 2);
    i->intparm[off(code, 5)] = atg;
    i->intparm[off(code, 6)] = fqos;
    i->intparm[off(code, 7)] = cqos;
    bcb* b1 = nullptr;
    ftbsbc(p, 6, i->intparm + off(code, 8), &b1);
    return pass(i, k, 64, b1, nullptr, code);
}

// The two buffer parameters have a slot of the block each, so no qualifiers are needed to tell
// them apart.
int ftxins(Channel* k, std::uint8_t action, std::uint8_t sclass, std::uint8_t atg,
           std::uint8_t fqos, std::uint8_t cqos, const std::uint8_t fu[2], std::int32_t window,
           bcb* ctn, bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), window);
    i->intparm[off(code, 1)] = action;
    i->intparm[off(code, 2)] = sclass;
    std::memcpy(i->intparm + off(code, 3), fu, 2);
    i->intparm[off(code, 4)] = atg;
    i->intparm[off(code, 5)] = fqos;
    i->intparm[off(code, 6)] = cqos;
    return pass(i, k, 12, ctn, diag, code);
}

int ftxslq(Channel* k, std::uint8_t reqac, const std::uint8_t conc[9], bcb* fname, bcb* acpas,
           bcb* accnt, std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = reqac;
    std::memcpy(i->intparm + off(code, 1), conc, 9);
    // The order in this array fixes the order of the qualifiers, and the receiver must split by
    // the same order.
    bcb* p[3] = {fname, acpas, accnt};
    bcb* b1 = nullptr;
    ftbsbc(p, 3, i->intparm + off(code, 2), &b1);
    return pass(i, k, 13, b1, nullptr, code);
}

int ftxsls(Channel* k, std::uint8_t state, std::uint8_t action, bcb* fname, bcb* diag,
           std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = state;
    i->intparm[off(code, 1)] = action;
    return pass(i, k, 2, fname, diag, code);
}

int ftxcrq(Channel* k, std::uint8_t override, std::uint8_t reqac, const std::uint8_t conc[9],
           bcb* const p[10], std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = override;
    i->intparm[off(code, 1)] = reqac;
    std::memcpy(i->intparm + off(code, 2), conc, 9);
    bcb* b1 = nullptr;
    ftbsbc(p, 10, i->intparm + off(code, 3), &b1);
    return pass(i, k, 21, b1, nullptr, code);
}

// The diagnostic travels in the second slot, outside the qualified chain; only the other three
// parameters are counted.
int ftxcrs(Channel* k, std::uint8_t state, std::uint8_t action, bcb* fname, bcb* catt, bcb* parmdoc,
           bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = state;
    i->intparm[off(code, 1)] = action;
    bcb* p[3] = {fname, catt, parmdoc};
    bcb* b1 = nullptr;
    ftbsbc(p, 3, i->intparm + off(code, 2), &b1);
    return pass(i, k, 5, b1, diag, code);
}

int ftxraq(Channel* k, const std::uint8_t names[3], std::uint16_t code) {
    intcb* i = block(false);
    std::memcpy(i->intparm + off(code, 0), names, 3);
    return pass(i, k, 3, nullptr, nullptr, code);
}

int ftxras(Channel* k, std::uint8_t action, bcb* const p[9], bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = action;
    bcb* b1 = nullptr;
    ftbsbc(p, 9, i->intparm + off(code, 1), &b1);
    return pass(i, k, 10, b1, diag, code);
}

// There are no fixed parameters, so the six qualifier octets are the whole parameter area.
int ftxcaq(Channel* k, bcb* const p[6], std::uint16_t code) {
    intcb* i = block(false);
    bcb* b1 = nullptr;
    ftbsbc(p, 6, i->intparm + off(code, 0), &b1);
    return pass(i, k, 6, b1, nullptr, code);
}

int ftxcas(Channel* k, std::uint8_t action, bcb* const p[6], bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = action;
    bcb* b1 = nullptr;
    ftbsbc(p, 6, i->intparm + off(code, 1), &b1);
    return pass(i, k, 7, b1, diag, code);
}

// Field indexes follow the layout, not the argument order: actid comes first and rcmd after ct.
int ftxopq(Channel* k, std::uint8_t pmode, std::uint8_t rcmd, std::uint8_t enablck,
           const std::uint8_t ct[3], const std::uint8_t conc[9], std::int32_t actid, bcb* parmdoc,
           std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), actid);
    i->intparm[off(code, 1)] = pmode;
    i->intparm[off(code, 2)] = enablck;
    std::memcpy(i->intparm + off(code, 3), ct, 3);
    i->intparm[off(code, 4)] = rcmd;
    std::memcpy(i->intparm + off(code, 5), conc, 9);
    return pass(i, k, 20, parmdoc, nullptr, code);
}

int ftxops(Channel* k, std::uint8_t state, std::uint8_t action, std::uint8_t rcmd,
           const std::uint8_t ct[3], const std::uint8_t conc[9], bcb* parmdoc, bcb* diag,
           std::uint16_t code) {
    intcb* i = block(false);
    i->intparm[off(code, 0)] = state;
    i->intparm[off(code, 1)] = action;
    std::memcpy(i->intparm + off(code, 2), ct, 3);
    i->intparm[off(code, 3)] = rcmd;
    std::memcpy(i->intparm + off(code, 4), conc, 9);
    return pass(i, k, 15, parmdoc, diag, code);
}

int ftxbgq(Channel* k, std::int32_t thresh, std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), thresh);
    return pass(i, k, 4, nullptr, nullptr, code);
}

int ftxlcq(Channel* k, std::uint8_t ident, std::uint8_t lock, std::int32_t number, bcb* names,
           std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), number);
    i->intparm[off(code, 1)] = ident;
    i->intparm[off(code, 2)] = lock;
    return pass(i, k, 8, names, nullptr, code);
}

int ftxlcs(Channel* k, std::uint8_t ident, std::uint8_t action, std::int32_t number, bcb* names,
           bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), number);
    i->intparm[off(code, 1)] = ident;
    i->intparm[off(code, 2)] = action;
    return pass(i, k, 8, names, diag, code);
}

int ftxrsq(Channel* k, std::uint8_t ident, std::int32_t number, bcb* names, std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), number);
    i->intparm[off(code, 1)] = ident;
    return pass(i, k, 8, names, nullptr, code);
}

namespace {

// Common to data and checkpoint primitives, which share one layout; a checkpoint alone goes out
// with eod and action 0 and no buffers.
int data(bool reuse, Channel* k, std::uint8_t eod, std::uint8_t action, std::int64_t ckpt, bcb* b1,
         bcb* b2, std::uint16_t code) {
    intcb* i = block(reuse);
    put64(i, off(code, 0), ckpt);
    i->intparm[off(code, 1)] = eod;
    i->intparm[off(code, 2)] = action;
    return pass(i, k, 16, b1, b2, code);
}

// The value lies at offset 0 whatever the code, which is where ftvcks reads the user's
// acknowledgement.
int ack(bool reuse, Channel* k, std::int64_t v, std::uint16_t code) {
    intcb* i = block(reuse);
    put64(i, 0, v);
    return pass(i, k, 8, nullptr, nullptr, code);
}

} // namespace

int ftxdtq(Channel* k, std::uint8_t eod, std::uint8_t action, std::int64_t ckpt, bcb* udata,
           bcb* diag, std::uint16_t code) {
    return data(false, k, eod, action, ckpt, udata, diag, code);
}

// Takes over the current block, which would release the chains being passed if they were still
// attached. Only the head pointers are compared, so elem and diag must be the heads as they hang
// on the block.
int ftxdtr(Channel* k, std::uint8_t eod, std::uint8_t action, std::int64_t ckpt, bcb* elem,
           bcb* diag, std::uint16_t code) {
    // The chains given may still hang on the current block: keep them.
    if (GIP && (GIP->intbf1p == elem || GIP->intbf1p == diag)) GIP->intbf1p = nullptr;
    // Either chain may hang in either slot, hence both are compared with each.
    if (GIP && (GIP->intbf2p == elem || GIP->intbf2p == diag)) GIP->intbf2p = nullptr;
    return data(true, k, eod, action, ckpt, elem, diag, code);
}

// Buffers still on the current block are released or go with it; nothing of them is passed on.
int ftxckq(Channel* k, std::int64_t ckpt, std::uint16_t code) {
    return data(true, k, 0, 0, ckpt, nullptr, nullptr, code);
}

int ftxcks(Channel* k, std::int64_t ackid, std::uint16_t code) {
    return ack(false, k, ackid, code);
}

// Unlike ftxcks it uses up the current block, so GIP is null on return.
int ftxckr(Channel* k, std::int64_t ackid, std::uint16_t code) {
    return ack(true, k, ackid, code);
}

int ftxtes(Channel* k, std::uint8_t action, std::int64_t ackid, bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    put64(i, off(code, 0), ackid);
    i->intparm[off(code, 1)] = action;
    return pass(i, k, 16, nullptr, diag, code);
}

int ftxrcq(Channel* k, std::uint8_t reqac, std::int32_t actid, std::int32_t blockno,
           std::int64_t rp, bcb* passwd, std::uint16_t code) {
    intcb* i = block(false);
    put32(i, off(code, 0), actid);
    put32(i, off(code, 1), blockno);
    put64(i, off(code, 2), rp);
    i->intparm[off(code, 3)] = reqac;
    return pass(i, k, 24, passwd, nullptr, code);
}

int ftxrcs(Channel* k, std::uint8_t state, std::uint8_t action, const std::uint8_t ct[3],
           std::int64_t rp, bcb* parmdoc, bcb* diag, std::uint16_t code) {
    intcb* i = block(false);
    put64(i, off(code, 0), rp);
    i->intparm[off(code, 1)] = state;
    i->intparm[off(code, 2)] = action;
    std::memcpy(i->intparm + off(code, 3), ct, 3);
    return pass(i, k, 16, parmdoc, diag, code);
}

// The offsets are fixed at 0, 4 and 8 and do not depend on the code, unlike in the issuers that go
// through off.
int ftxbtq(Channel* k, const std::uint8_t o[4], std::int32_t i1, std::int32_t i2, bcb* names,
           std::uint16_t code) {
    intcb* i = block(false);
    put32(i, 0, i1);
    put32(i, 4, i2);
    std::memcpy(i->intparm + 8, o, 4);
    return pass(i, k, 12, names, nullptr, code);
}
