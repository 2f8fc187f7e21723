// The TD head of P-DATA user data, built backwards in front of the data.
#include "pst/pstout.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstent.h"

#include <cstdint>

namespace {

constexpr std::int32_t K_KIND = 0x07, K_OPEN = 0x08, K_BEGIN = 0x10, K_LAST = 0x20, K_ENDS = 0x40;

// A head built from its last octet toward its first.
struct head {
    std::uint8_t o[32];
    int n = 0;
    std::uint8_t* end() { return o + sizeof o; }
    void put(std::uint8_t x) { o[sizeof o - 1 - n++] = x; }
    void len(std::uint32_t l) {
        if (l < 128)
            put(std::uint8_t(l));
        else
            n += ps_lenlong(end() - n, l);
    }
    // A presentation-context identifier as the INTEGER it is.
    void integer(std::int32_t v) {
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

int ps_lenlong(std::uint8_t* end, std::uint32_t len) {
    int n = 0;
    *--end = std::uint8_t(len);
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
            std::uint32_t inner = len + std::uint32_t(h.n - at);
            if (ends)
                h.len(inner);
            else
                h.put(0x80);
            h.put(0x30);
        }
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
