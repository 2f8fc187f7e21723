// What the FTAM codec's fuzz targets share: a user-build kernel with the
// codec's start and special events on entity 62, reports swallowed.
#pragma once

#include "ftm/ftm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdint>
#include <cstdlib>

namespace ftmfuzz {

inline int spec(int code, void* p) {
    if (code == SPINIT) ftmstart();
    if (code >= SPCODEC) return ftmspec(code, p);
    return 0;
}
inline void none() {}
inline void quiet(std::uint8_t*, int) {}
inline std::uint8_t bmr[512];

// Boots the kernel once; entity 62, the codec's.
inline lecb* boot() {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = quiet;
    confftropa(none, nullptr, spec);
    osiinit(nullptr);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == 62) return e;
    std::abort();
}

} // namespace ftmfuzz
