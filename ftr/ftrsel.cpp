// The parts of the selection handlers that read the initiator's buffers:
// the filename, the directory-listing name and the create attributes.
#include "ftr/ftrhnd.h"

#include <cstring>

int ftr_fname(const uint8_t* p, size_t len, char out[1024]) {
    out[0] = 0;
    if (!p || len <= 3) return 0;
    size_t n = len - 3;
    // The name is used as a C path: it ends at a NUL the initiator sent.
    const void* nul = std::memchr(p + 3, 0, n);
    if (nul) n = size_t(static_cast<const uint8_t*>(nul) - (p + 3));
    if (n > 1023) return 40020;
    std::memcpy(out, p + 3, n);
    out[n] = 0;
    return 0;
}

int ftr_dirlis(char* path) {
    char* last = std::strrchr(path, '/');
    char* comp = last ? last + 1 : path;
    if (std::strncmp(comp, "DIRLIS", 6) != 0) return 0;
    comp[0] = '.';
    comp[1] = 0;
    return 1;
}

void ftr_pcatt(const uint8_t* p, size_t len, shfrec* shad, int64_t* future) {
    *future = -1;
    size_t at = 0;
    for (int item = 0; p && at < len && item < 5; item++) {
        size_t n = p[at];
        // An item that runs past the buffer ends it.
        if (at + 1 + n > len) break;
        const uint8_t* v = p + at + 1;
        if (item == 0 && n == 4)
            shad->doctype = v[3];
        else if (item == 2 && n == 3 && v[0] == 2) {
            shad->perm[0] = v[1];
            shad->perm[1] = v[2];
        } else if (item == 4 && n >= 2 && v[0] == 2) {
            int64_t s = 0;
            // Sizes beyond 63 bits are not kept.
            for (size_t i = 1; i < n && i < 8; i++)
                s = s << 8 | v[i];
            *future = s;
        }
        at += 1 + n;
    }
}

namespace {

int64_t getbe(const uint8_t* p, int n) {
    int64_t v = int8_t(p[0]);
    for (int i = 1; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

void putbe(uint8_t* p, int n, int64_t v) {
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = uint8_t(v);
}

} // namespace

void ftr_dtpget(const uint8_t* rec, dtparm* out) {
    *out = dtparm{};
    out->uclass = int16_t(getbe(rec + 2, 2));
    out->maxlen = getbe(rec + 8, 8);
    out->sig = getbe(rec + 16, 8);
}

void ftr_dtpput(const dtparm* in, uint8_t* rec) {
    std::memset(rec, 0, sizeof(dtparm));
    putbe(rec + 2, 2, in->uclass);
    putbe(rec + 8, 8, in->maxlen);
    putbe(rec + 16, 8, in->sig);
}

const dtparm* ftr_dtpwire(const dtparm* in, int slot) {
    static uint8_t recs[GRPENTS + 1][sizeof(dtparm)];
    if (!in) return nullptr;
    uint8_t* r = recs[slot >= 0 && slot <= GRPENTS ? slot : 0];
    ftr_dtpput(in, r);
    return reinterpret_cast<const dtparm*>(r);
}
