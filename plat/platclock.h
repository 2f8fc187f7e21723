// Clocks of the host: one monotonic nanosecond clock common to every process
// (death stamps in the shared pool, mailbox names, kernel ticks), and the wall
// clock, which is only for texts shown to people.
#pragma once

#include <cstdint>

namespace plat {

// Nanoseconds of CLOCK_MONOTONIC: the same origin in every process of the host.
uint64_t mono_ns();

// Milliseconds of CLOCK_MONOTONIC.
inline uint64_t mono_ms() {
    return mono_ns() / 1000000u;
}

// Seconds since the epoch, for people.
int64_t wall_seconds();

// A test may freeze or shift the monotonic clock of this process; 0 restores
// the real clock.
void set_mono_override(uint64_t ns);

} // namespace plat
