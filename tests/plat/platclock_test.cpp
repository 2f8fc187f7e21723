/*
 * Checks that the clock does not run backwards and that an override holds until 0 lifts it.
 */
#include "plat/platclock.h"

#include <gtest/gtest.h>

TEST(PlatClock, MonotonicAndOverridable) {
    uint64_t a = plat::mono_ns(), b = plat::mono_ns();
    EXPECT_LE(a, b);
    plat::set_mono_override(42);
    EXPECT_EQ(plat::mono_ns(), 42u);
    plat::set_mono_override(0);
    EXPECT_GE(plat::mono_ns(), b);
}
