// A fresh kernel for every input of a command target: whatever a command
// changed (breakpoints, macros, a test buffer, varied entities and SAPs)
// goes with the input that did it, so that each finding replays from its
// own input. The kernel's blocks and the buffer pools are given back first.
#pragma once

#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"

#include <cstdlib>
#include <vector>

namespace kerfresh {

inline std::vector<void*> poolmem;

inline void* poolget(std::size_t n) {
    void* p = std::malloc(n);
    if (p) poolmem.push_back(p);
    return p;
}

inline void poolrel(void* p) {
    for (void*& b : poolmem)
        if (b == p) b = nullptr;
    std::free(p);
}

// Ends the kernel booted for the last input, if any, and leaves empty
// buffer pools with the sizes and thresholds first found; the caller then
// configures and starts the kernel again.
inline void reset() {
    static bool held = false;
    static gcbm first;
    if (!held) {
        first = GCBM;
        held = true;
    }
    osireset();
    osicmdreset();
    for (void* p : poolmem)
        std::free(p);
    poolmem.clear();
    gcbm fresh{};
    fresh.alde = first.alde;
    fresh.alce = first.alce;
    fresh.sizede = first.sizede;
    fresh.lowdethresh = first.lowdethresh;
    fresh.lowcethresh = first.lowcethresh;
    fresh.highdethresh = first.highdethresh;
    fresh.highcethresh = first.highcethresh;
    GCBM = fresh;
    edbbuff = edbbufl = nullptr;
    osibufmem = poolget;
    osibufrel = poolrel;
}

} // namespace kerfresh
