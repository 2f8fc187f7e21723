// The daemon's kernel with the session entity started for a fuzz target,
// reports discarded; and the count of buffers in use, for the leak check.
#pragma once

#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "ses/sesent.h"

namespace sesfuzz {

inline uint8_t bmr[2048];

inline void sink(uint8_t*, int) {}

inline bool start(const entfns& above) {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = sink;
    confkaltra(sesfns, above);
    osiboot(nullptr);
    osiinit(nullptr);
    return LPDUP != nullptr;
}

inline int inuse() {
    int n = 0;
    for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
        ++n;
    return n;
}

} // namespace sesfuzz
