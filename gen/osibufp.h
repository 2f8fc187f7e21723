// What the buffer, fragment and descriptor units share among themselves.
#pragma once

#include "gen/osibuf.h"

// The current entity may not draw on the pools while a shortage is flagged.
inline bool bufalpr() {
    return GLP != nullptr && GLP->lecbalpr != 0;
}

// Sets a shortage flag and tells the kernel.
inline void bufshort(uint8_t flag) {
    GCBM.warning |= flag;
    if (GCB.gshort) GCB.gshort(flag);
}

// The growth rule of a single-block get: false when the request is refused.
// first: fatal code when a first growth failure leaves the pool empty;
// again: when growth fails again with the flag already set.
inline bool bufgrow(const int32_t& nb, int32_t low, uint8_t flag, int (*grow)(), int first,
                    int again) {
    if (GCBM.warning != 0 && bufalpr()) return false;
    if (nb > low) return true;
    if ((GCBM.warning & flag) == 0) {
        if (grow() < 0) {
            bufshort(flag);
            if (bufalpr()) return false;
            if (nb == 0) osiexit(first);
        }
    } else if (nb == 0 && grow() < 0) {
        osiexit(again);
    }
    return true;
}

// The free lists, as each build keeps them (osibufu.cpp, osibufd.cpp).
// Takes come from the front with the free count already checked; puts clear
// bit 31 of the magic and count the block free again.
bcb* bcbtake();
fcb* fcbtake();
md* mdtake();
md* detake();
void bcbback(bcb* b); // also a control block taken but not used
void fcbput(fcb* f);
void fcbputchain(fcb* first, fcb* last, int32_t count);
void mdput(md* m);
void deput(md* m);

// One growth quantum of each pool: the user build grows its only segment,
// the daemon's a supplementary one. 0, or -1 when the memory is refused.
int bcbgrow();
int fcbgrow();
int mdgrow();
int degrow();

// Stride of the data element areas.
inline int32_t destride() {
    return (GCBM.sizede + 7) & ~7;
}

// Makes b a buffer in use over the chain first..last.
void bcbuse(bcb* b, fcb* first, fcb* last, int32_t len);

inline void fcbcheck(const fcb* f) {
    if (f == nullptr || f->magic != FCBMAGIC) osiexit(FEMAGIC);
}
inline void mdcheck(const md* m) {
    if (m == nullptr || m->magic != MDMAGIC) osiexit(FEMAGIC);
}
inline void bcbcheck(const bcb* b) {
    if (b->magic != BCBMAGIC) osiexit(FEMAGIC);
}
