// The TD head of P-DATA user data, built backwards in front of the data.
#include "pst/pstout.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gea/geaasn.h"
#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstoutx.h"
#include "pst/pstsyn.h"

#include <cstdint>
#include <cstring>

namespace {

// Encodes outgoing user data in two ways. pscdta puts heads in front of segments already in the
// chain and can leave a PDV open across calls, while pscusd hands whole values to the CPDVL and
// CUsD coders. Both read the flags in bufpri1 and the context identifier in bufpri2 of the
// buffers. onepsc is the gate before pscusd, matching the form of the data to the number of
// defined contexts.
constexpr std::int32_t K_KIND = 0x07, K_OPEN = 0x08, K_BEGIN = 0x10, K_LAST = 0x20, K_ENDS = 0x40;

// A head built from its last octet toward its first.
struct head {
    std::uint8_t o[32];
    int n = 0;
    std::uint8_t* end() { return o + sizeof o; }
    // Octets fill the array from its end, so calls come in reverse order of transmission: length
    // before tag, contents before both.
    void put(std::uint8_t x) { o[sizeof o - 1 - n++] = x; }
    void len(std::uint32_t l) {
        if (l < 128)
            put(std::uint8_t(l));
        else
            n += ps_lenlong(end() - n, l);
    }
    // A presentation-context identifier as the INTEGER it is.
    void integer(std::int32_t v) {
        // Writes the shortest two's complement form, stopping once the rest is pure sign and
        // agrees with the top bit of the last octet. 128 needs a second octet and becomes 02 02 00
        // 80.
        int k = 0;
        do {
            put(std::uint8_t(v));
            ++k;
            v >>= 8;
        } while (!((v == 0 && !(o[sizeof o - n] & 0x80)) || (v == -1 && (o[sizeof o - n] & 0x80))));
        put(std::uint8_t(k));
        put(0x02);
    }
    const std::uint8_t* begin() { return end() - n; }
};

void prepend(bcb** slot, head& h) {
    if (h.n == 0) return;
    // The negative count asks for room in front of the data.
    if (osispcb(slot, -h.n) != 0) return;
    osiwrb(*slot, h.begin(), h.n);
    (*slot)->bufcur = (*slot)->buffirst;
    (*slot)->bufclg = (*slot)->buffirst->bufdoff;
}

void zeros(bcb* last, int n) {
    if (n == 0) return;
    bcb* z = nullptr;
    if (nosigetb(&z, n, 0) != 0 || !z) return;
    static const std::uint8_t nul[8] = {};
    for (int k = n; k > 0; k -= 8)
        osiwrb(z, nul, k < 8 ? k : 8);
    osiapb(&last, osiumkb(&z));
}

} // namespace

pscx* pscur() {
    // GCCP may point to GDCP instead of a context, as after a refused connect; casting that to
    // pscx would be wrong.
    return GCCP && GCCP != static_cast<void*>(GDCP) ? static_cast<pscx*>(GCCP) : nullptr;
}

bool psinl(const pscx* cx) {
    bool sap = cx && cx->psap >= 0 && cx->psap <= sapnb && saptable[cx->psap] &&
               (saptable[cx->psap]->sapfeat[0] & 0x40);
    return sap || (psoptions && (psoptions[1] & 0x20));
}

int ps_lenlong(std::uint8_t* end, std::uint32_t len) {
    int n = 0;
    *--end = std::uint8_t(len);
    // At least two length octets are written, as the loop body runs once even when v is 0. 200
    // gives 82 00 C8 and 300 gives 82 01 2C, both with a return of 3.
    ++n;
    std::uint32_t v = len >> 8;
    do {
        *--end = std::uint8_t(v);
        ++n;
        v >>= 8;
    } while (v);
    *--end = std::uint8_t(0x80 | n);
    return n + 1;
}

void pscdta(bcb** chain) {
    bcb* first = *chain;
    if (!first) return;
    std::int32_t f0 = first->bufpri1;
    if ((f0 & K_KIND) == 0) {
        first->bufpri1 = f0 & K_LAST;
        return;
    }
    if (GCCP && GCCP != static_cast<void*>(GDCP))
        static_cast<pscx*>(GCCP)->lastdata = std::uint32_t(f0);
    bool opening = f0 & K_OPEN;
    std::uint32_t total = 0;
    bcb** slot = chain;
    for (bool firstpdv = true; *slot; firstpdv = false) {
        bcb* cur = *slot;
        int kind = (firstpdv ? f0 : cur->bufpri1) & K_KIND;
        std::uint32_t n = 0;
        bcb* last = cur;
        bool ends = false;
        // A PDV may span several buffers; it reaches up to the one flagged K_ENDS, or to the
        // chain's end if it continues in a later call.
        for (bcb* x = cur; x; x = x->bufnxt) {
            n += std::uint32_t(x->bufulg);
            last = x;
            if (x->bufpri1 & K_ENDS) {
                ends = true;
                break;
            }
        }
        bool open = !firstpdv || opening;
        head h;
        std::uint32_t len = n;
        // A partial value becomes one primitive piece inside a constructed encoding. A value that
        // is complete here carries its context tag directly and needs no inner head.
        if ((kind == 2 || kind == 3) && !(open && ends)) {
            h.len(n);
            h.put(kind == 2 ? 0x04 : 0x03);
            len = n + std::uint32_t(h.n);
        }
        if (open) {
            int at = h.n;
            if (ends)
                h.len(len);
            else
                h.put(0x80);
            std::uint8_t tag = kind == 1 ? 0xA0 : kind == 2 ? 0x81 : 0x82;
            h.put(ends || kind == 1 ? tag : std::uint8_t(tag | 0x20));
            h.integer(cur->bufpri2);
            // Ten octets of kind 1 in context 3 give inner = 10 + 2 + 3 = 15 and the head 30 0F 02
            // 01 03 A0 0A.
            std::uint32_t inner = len + std::uint32_t(h.n - at);
            if (ends)
                h.len(inner);
            else
                h.put(0x80);
            h.put(0x30);
        }
        // A PDV opened earlier with indefinite lengths needs two end marks, for the value and for
        // the list element. One more closes the outer 61 when that was opened in an earlier call.
        int pairs = !open && ends ? 2 : 0;
        bcb* next = last->bufnxt;
        if (!next && (f0 & K_LAST) && !(f0 & K_BEGIN)) ++pairs;
        prepend(slot, h);
        if (!open && !ends) {
            first = *chain;
            first->bufpri1 = 0;
            return;
        }
        zeros(last, 2 * pairs);
        // Counts heads and end marks too, because the definite length of the outer 61 covers them.
        // The example above adds 17, giving 61 11.
        total += n + std::uint32_t(h.n) + 2u * std::uint32_t(pairs);
        slot = &last->bufnxt;
    }
    first = *chain;
    if (f0 & K_BEGIN) {
        head h;
        if (f0 & K_LAST)
            h.len(total);
        else
            h.put(0x80);
        h.put(0x61);
        prepend(chain, h);
        first = *chain;
    }
    first->bufpri1 = f0 & K_LAST;
}

namespace {

// One buffer of user data to one PDV-list element in *pdv; the buffer is
// consumed either way.
bool pdvel(bcb*& b, bool inl, bcb** pdv);
bool pdvof(bcb* b, bool inl, bcb** pdv) {
    // Clearing b is how pdvel shows that the coder took the buffer, so after a later failure the
    // release here finds null.
    bool ok = pdvel(b, inl, pdv);
    if (!ok) osirelb(&b);
    return ok;
}
bool pdvel(bcb*& b, bool inl, bcb** pdv) {
    std::int32_t pri1 = b->bufpri1, pcid = b->bufpri2;
    int kind = pri1 & K_KIND;
    if (kind < 1 || kind > 3) return false;
    std::uint8_t name[PSSYN_ROWLEN]{};
    std::int32_t nlen = 0;
    if (pri1 & 0x80) {
        // An inline transfer syntax name, one count octet and then the name, is accepted just
        // where psinl allows it. Both are cut off before the rest is coded as data.
        if (!inl) return false;
        std::uint8_t n = 0;
        if (srdvbm(b, &n, -1) != 1 || n == 0 || n >= PSSYN_ROWLEN) return false;
        srdvbm(b, nullptr, 0);
        if (b->bufulg < 1 + n) return false;
        osiremb(&b, 1);
        srdvbm(b, name, -std::int32_t(n));
        srdvbm(b, nullptr, 0);
        osiremb(&b, n);
        nlen = n;
    } else if (int row = (pri1 >> 8) & 0xFF) {
        if (row >= PSSYN_ROWS || (pssyn[row][0] & PSSYN_ABSTRACT) || !(pssyn[row][0] & 0x7F))
            return false;
        nlen = pssyn[row][0] & 0x7F;
        std::memcpy(name, pssyn[row] + 1, std::size_t(nlen));
    }
    if (kind == 3 && b) {
        // The leading octet of a bit string is its count of unused bits. It is stripped from the
        // data and handed on through privbm.
        std::uint8_t unused = 0;
        srdvbm(b, &unused, -1);
        srdvbm(b, nullptr, 0);
        osiremb(&b, 1);
        if (b) privbm(b, unused);
    }
    if (b) b->bufpri1 = 0;
    bcb* v = b;
    b = nullptr; // the coder takes it
    return CPDVL(nlen > 0, nlen, name, pcid, kind, kind == 1 ? v : nullptr, kind == 2 ? v : nullptr,
                 kind == 3 ? v : nullptr, pdv) == 0;
}

} // namespace

int pscusd() {
    bcb* in = GBP;
    GBP = nullptr;
    if (!in) return 0;
    if ((in->bufpri1 & K_KIND) == 0) {
        in->bufpri1 = 0;
        return CUsD(1, in, nullptr, &GBP) == 0 ? 0 : (osirelb(&GBP), 1);
    }
    bool inl = psinl(pscur());
    bcb* list = nullptr;
    while (in) {
        bcb* b = in;
        in = b->bufnxt;
        // Each buffer becomes one PDV, so it is unlinked first; otherwise the coder would take the
        // rest of the chain with it.
        b->bufnxt = nullptr;
        bcb* pdv = nullptr;
        if (!pdvof(b, inl, &pdv) || asmvbm(&list, &pdv) != 0) {
            osirelb(&pdv);
            osirelb(&list);
            osirelb(&in);
            return 1;
        }
    }
    if (CUsD(2, nullptr, list, &GBP) != 0) {
        osirelb(&GBP);
        return 1;
    }
    return 0;
}

int onepsc() {
    pscx* cx = pscur();
    if (!GBP) return 1;
    std::int32_t n = cx ? cx->ndef : 0;
    bool cm = cx && cx->ctxmgmt;
    bool simple = (GBP->bufpri1 & K_KIND) == 0;
    // Simple data passes with no defined context, or with one if context management is off. Tagged
    // data needs two or more, or one with context management on.
    bool refused = simple ? (n > 1 || (n == 1 && cm)) : (n == 0 || (n == 1 && !cm));
    if (refused) {
        osirelb(&GBP);
        return 0;
    }
    return pscusd() == 0;
}
