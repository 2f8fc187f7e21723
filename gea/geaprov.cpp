// The codec's buffer provider over the buffer manager, the hooks into the
// current entity, and the small support routines of the engine.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

namespace {

void rewind(bcb* b) {
    if (b == nullptr || b->buffirst == nullptr) return;
    b->bufcur = b->buffirst;
    b->bufclg = b->buffirst->bufdoff;
}

} // namespace

// Octets that would fill more than this many data elements are copied into
// one area of their own instead.
constexpr std::int32_t LONGCOPY = 8;

int spwvbm(bcb** chain, const void* octets, std::int32_t n) {
    bcb* area = nullptr;
    if (std::int64_t(n) > std::int64_t(LONGCOPY) * GCBM.sizede && osibcpy(&area, octets, n) == 0) {
        asmvbm(&area, chain);
        *chain = area;
        return 0;
    }
    int rc = osispcb(chain, n);
    if (rc != 0) return rc;
    rewind(*chain);
    osiwrb(*chain, octets, n);
    rewind(*chain); // the chain is read from its new first octet
    return 0;
}

int srdvbm(bcb* chain, void* dest, std::int32_t n) {
    if (n <= 0) {
        rewind(chain);
        if (n == 0) return 0;
        n = -n;
    }
    if (chain == nullptr) return -1;
    if (dest != nullptr)
        osirdb(chain, dest, n);
    else
        osigwkb(chain, n, nullptr, nullptr);
    return 0;
}

int asmvbm(bcb** a, bcb** b) {
    bcb* r = nullptr;
    osiasmb(&r, a, b);
    *a = r;
    *b = nullptr;
    rewind(r);
    return 0;
}

int cutvbm(bcb** chain, bcb** out, std::int32_t skip, std::int32_t keep) {
    if (skip != 0) osiremb(chain, skip);
    if (keep == 0) {
        *out = *chain;
        *chain = nullptr;
    } else {
        bcb* head = nullptr;
        bcb* tail = nullptr;
        int rc = osifrgb(&head, &tail, chain, keep);
        if (rc != 0) return rc;
        *chain = head;
        *out = tail;
    }
    rewind(*chain);
    rewind(*out);
    return 0;
}

int lngvbm(bcb* chain, std::int32_t* len) {
    *len = chain != nullptr ? chain->bufulg : 0;
    return 0;
}

int privbm(bcb* chain, int value) {
    if (chain == nullptr) return 0;
    int cur = chain->bufpri1 & 7;
    if (value != 0xFF) chain->bufpri1 = (chain->bufpri1 & ~7) | (value & 7);
    return cur;
}

const asnprov vbmvbf = {spwvbm, srdvbm, asmvbm, cutvbm, lngvbm, privbm};
const asnprov* memProv = &vbmvbf;

const asnprov* asnvbai(const asnprov* p) {
    memProv = p;
    return p;
}

// ---------------------------------------------------------------------------
// Hooks: element-record memory and decoder exits come from the entity.

namespace {

int asnspec(int code, asnreq* r) {
    if (GLP == nullptr || GLP->lecbspec == nullptr) return 1;
    GLP->lecbspec(code, r);
    return r->op;
}

} // namespace

int Xasnallocmem(void** ref, std::int32_t size) {
    asnreq r{0, ref, size};
    return asnspec(SPCODEC, &r);
}

void* Xasnfreemem(void* mem, std::int32_t size) {
    asnreq r{1, mem, size};
    asnspec(SPCODEC, &r);
    return mem;
}

int Xasnexit(int n, void* ref, std::int32_t arg) {
    asnreq r{0, ref, arg};
    return asnspec(SPCODEC + n, &r);
}

// ---------------------------------------------------------------------------
// Support routines.

void OMPspb(bcb* buf, int mask) {
    if (buf == nullptr) {
        std::printf(" NULL\n");
        return;
    }
    std::printf("BUFFER IS %d OCTETS LONG\n", buf->bufulg);
    rewind(buf);
    mask &= 511; // the line area holds 2048 characters
    char line[2048];
    int col = 0;
    for (std::int32_t i = 1; i <= buf->bufulg; ++i) {
        unsigned char o = 0;
        osirdb(buf, &o, 1);
        std::snprintf(line + col, sizeof line - col, "%02x", o);
        col += 2;
        if ((i & mask) == 0) {
            std::printf("%s\n", line);
            col = 0;
        }
    }
    line[col] = '\0';
    rewind(buf);
    std::printf("%s\n", line);
}

void OMPspbc(bcb* chain, int mask) {
    int i = 1;
    for (bcb* b = chain; b != nullptr; b = b->bufnxt, ++i) {
        std::printf("BUFFER %d \n", i);
        OMPspb(b, mask);
    }
}

int OMPIsprintable(const char* text, int len) {
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // letters, digits, punctuation and the blank of the default locale
        if (c < ' ' || c >= 0x7F) return 0;
    }
    return 1;
}

void debprint(const char* text) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0xC0, KRASN);
    osibcstr(ITEXT, text);
    osibflush(0);
}

int MPPMaxSetRLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    return 0;
}
