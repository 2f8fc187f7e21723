// The customisation layer: guarded memory, octet copying and comparing, the
// fatal exit and its dump hook, one-line traces, the debugger's field
// routines, the boundary entities of the user processes and the pool
// shortage notifier.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osikerp.h"
#include "gen/osirep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const xmes[14] = {
    "Length error",
    "No CB available",
    "No memory for buffer CB alloc",
    "Unable to find lecb (getchcb)",
    "No channel (getchcb)",
    "No memory for buffer DE alloc",
    "No memory for initial CB alloc",
    "TU error",
    "Release/Locate Error",
    "Channel Error",
    "Magic number mismatch",
    "Memory mngmt error",
    "Unauthorised kernel service",
    "See Layer error code",
};

timblk memtimer = {};

namespace {

constexpr size_t GUARDHEAD = sizeof(void*);

size_t round8(size_t n) {
    return (n + 7) & ~size_t(7);
}

void* guarded(size_t n, bool zero) {
    size_t area = round8(n);
    auto* base = static_cast<uint8_t*>(std::malloc(GUARDHEAD + area + sizeof(uint32_t)));
    if (!base) return nullptr;
    uint8_t* trailer = base + GUARDHEAD + area;
    std::memcpy(base, &trailer, sizeof trailer);
    std::memcpy(trailer, &MEMTRAIL, sizeof MEMTRAIL);
    if (zero) std::memset(base + GUARDHEAD, 0, area);
    return base + GUARDHEAD;
}

bool refilling = false;

void textreport(int cls, const char* text) {
    osibhdr(BMRKERNEL, BMRKERNEL, cls, KRTRACE);
    osibcstr(ITEXT, text);
    osibflush(0);
}

} // namespace

// ---------------------------------------------------------------------------
// Memory and octets

void* Xgetmem(size_t n) {
    return guarded(n, false);
}
void* Xgtzmem(size_t n) {
    return guarded(n, true);
}

void Xrelmem(void* p) {
    if (!p) return;
    uint8_t* base = static_cast<uint8_t*>(p) - GUARDHEAD;
    uint8_t* trailer;
    std::memcpy(&trailer, base, sizeof trailer);
    uint32_t word;
    std::memcpy(&word, trailer, sizeof word);
    if (word != MEMTRAIL) osiexit(FEMAGIC);
    word &= ~MAGICUSED;
    std::memcpy(trailer, &word, sizeof word);
    std::free(base);
}

void Xosicopy(const void* src, void* dst, long n) {
    if (n > 0) std::memmove(dst, src, size_t(n));
}

void Xosiscopy(const uint8_t* src, uint8_t* dst) {
    if (!src) osiexit(FEMEM);
    std::memmove(dst, src, size_t(src[0]) + 1);
}

void Xosipad(uint8_t octet, void* dst, long n) {
    if (n > 0) std::memset(dst, octet, size_t(n));
}

int Xoslcmp(const void* a, const void* b, long n) {
    if (!a || !b) return !a && !b;
    if (n <= 0) return 1;
    return std::memcmp(a, b, size_t(n)) == 0;
}

int Xosicmp(const uint8_t* a, const uint8_t* b) {
    if (!a || !b) {
        const uint8_t* o = a ? a : b;
        return !o || o[0] == 0;
    }
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// ---------------------------------------------------------------------------
// Fatal errors and traces

void osiexit(int code) {
    static bool exiting = false;
    const char* text = xmes[(code >= 0 && code < 13) ? code : 13];
    // A fatal error met while reporting one ends the process at once.
    if (!exiting) {
        exiting = true;
        osibhdr(BMRKERNEL, BMRKERNEL, 199, KRFATAL);
        osibint(IFATAL, code);
        osibcstr(IFTEXT, text);
        osibflush(0);
    }
    Xosidump(code, text);
    std::exit(EXIT_FAILURE);
}

void ositrace(const char* text) {
    textreport(0, text);
}
void o_print(const char* text) {
    textreport(4, text);
}

// ---------------------------------------------------------------------------
// Debugger field routines

int o_next(int type, int offset, int length) {
    switch (type) {
    case 0:
        return offset + 4;
    case 1:
        return offset + int(sizeof(long));
    case 2:
        return offset + 2;
    case 3:
        return offset + length;
    case 4:
    case 5:
    case 8:
        return offset + int(sizeof(void*));
    default:
        return offset;
    }
}

int o_round(int type, int offset) {
    int a = 1;
    switch (type) {
    case 2:
        a = 2;
        break;
    case 0:
    case 1:
        a = 4;
        break;
    case 4:
    case 5:
    case 8:
        a = int(sizeof(void*));
        break;
    default:
        break;
    }
    return (offset + a - 1) / a * a;
}

int comp_off(int offset, int prev, int next) {
    int low = prev & 0xff;
    int size = low == 0 ? 4 : low == 1 ? int(sizeof(long)) : low == 2 ? 2 : (prev >> 8) & 0xff;
    offset += size;
    int nlow = next & 0xff;
    int a = nlow == 2 ? 2 : (nlow == 0 || nlow == 1) ? 4 : 1;
    return (offset + a - 1) / a * a;
}

const char* o_pcomp(const void* addr, int type, int length) {
    static char text[2 * 256 + 1];
    switch (type) {
    case 0: {
        uint32_t v;
        std::memcpy(&v, addr, sizeof v);
        std::snprintf(text, sizeof text, "%08x", v);
        break;
    }
    case 1: {
        unsigned long v;
        std::memcpy(&v, addr, sizeof v);
        std::snprintf(text, sizeof text, "%08lx", v);
        break;
    }
    case 2: {
        uint16_t v;
        std::memcpy(&v, addr, sizeof v);
        std::snprintf(text, sizeof text, "%04x", unsigned(v));
        break;
    }
    case 3: {
        int n = length < 0 ? 0 : length > 256 ? 256 : length;
        std::snprintf(text, sizeof text, "%s", operconv(addr, n));
        break;
    }
    case 4:
    case 5:
    case 8: {
        uintptr_t v;
        std::memcpy(&v, addr, sizeof v);
        std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(v));
        break;
    }
    default:
        std::snprintf(text, sizeof text, "?");
        break;
    }
    return text;
}

const char* o_padd(const void* addr) {
    static char text[2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "%08lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr)));
    return text;
}

void o_dump(const void* addr, int n) {
    const auto* p = static_cast<const uint8_t*>(addr);
    for (int at = 0; at < n; at += 16) {
        int k = n - at < 16 ? n - at : 16;
        char hex[33];
        char chars[17];
        for (int i = 0; i < 16; ++i) {
            if (i < k) {
                std::snprintf(hex + 2 * i, 3, "%02x", p[at + i]);
                int c = p[at + i] & 0x7f;
                chars[i] = c >= 32 && c <= 126 ? char(c) : '.';
            } else {
                hex[2 * i] = hex[2 * i + 1] = ' ';
            }
        }
        hex[32] = 0;
        chars[k] = 0;
        char line[2 * sizeof(void*) + 2 + 32 + 3 + 16 + 2];
        std::snprintf(line, sizeof line, "%s  %s  [%s]", o_padd(p + at), hex, chars);
        o_print(line);
    }
}

void o_disp(const bcb* b) {
    char line[64];
    for (int nb = 0; b; b = b->bufnxt, ++nb) {
        if (b->magic != BCBMAGIC) {
            o_print("BCB Magic Number Mismatch");
            return;
        }
        int nf = 0;
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt, ++nf) {
            if (f->magic != FCBMAGIC) osiexit(FEMAGIC);
            std::snprintf(line, sizeof line, "Bcb %d - Fcb %d (lg=%d):", nb, nf, f->bufdulg);
            o_print(line);
            o_dump(f->bufddptr + f->bufdoff, f->bufdulg);
        }
    }
}

void* o_reada(const uint8_t* s) {
    if (s[0] == 0xff) return nullptr;
    uintptr_t v = 0;
    for (int i = 1; i <= s[0]; ++i) {
        int c = s[i];
        int d = c & 0x0f;
        if (c < '0' || c > '9') d += 9;
        v = v * 16 + uintptr_t(d);
    }
    return reinterpret_cast<void*>(v);
}

const char* o_pasc(const uint8_t* p, int n) {
    static char text[17];
    int k = n < 0 ? 0 : n > 16 ? 16 : n;
    for (int i = 0; i < 16; ++i) {
        if (i >= k) {
            text[i] = ' ';
            continue;
        }
        int c = p[i] & 0x7f;
        text[i] = (c >= 32 && c <= 126) ? char(c) : '.';
    }
    text[16] = 0;
    return text;
}

// ---------------------------------------------------------------------------
// Event functions of the boundary entities: what reaches them leaves the
// entity chain.

void procib() {
    HILIGIP = GIP;
    GIP = nullptr;
}
void procih() {
    HILIGIP = GIP;
    GIP = nullptr;
}

// ---------------------------------------------------------------------------
// Pool shortage

void dumNShortage(int) {}

void memhandler() {
    // The refill tells the notifier again when a pool stays short; that must
    // not start a second refill inside this one.
    if (refilling) return;
    refilling = true;
    int done = RefillPools();
    refilling = false;
    if (done) BackToNormal();
}

// The wheel is driven once the main loop has ticked since the kernel
// started. Where it is not (the user processes), a shortage is refilled at
// once and again before every dispatcher run, instead of waiting for a timer
// that would never expire.
static bool wheeldriven() {
    return GTIME != 0;
}

void NotifyShortage(int) {
    if (wheeldriven())
        sett2(&memtimer, memhandler, 10, nullptr);
    else
        memhandler();
}

void osimemsync() {
    if (GCB.memf && GCBM.warning != 0 && !wheeldriven()) memhandler();
}
