#include "plat/platclock.h"

#include <ctime>

namespace plat {

static uint64_t mono_override;

uint64_t mono_ns() {
    if (mono_override) return mono_override;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

int64_t wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void set_mono_override(uint64_t ns) {
    mono_override = ns;
}

} // namespace plat
