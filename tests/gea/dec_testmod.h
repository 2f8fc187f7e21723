// The output area of the test module's decode table (testmod_dec.cpp).
#pragma once

#include "gea/geadec.h"
#include "tests/gea/testmod.h"

#include <cstdint>

constexpr std::uint32_t TM_LABELMAX = 70000; // room for the encoder's 64 KiB label
constexpr std::uint32_t TM_FLAGMAX = 16;

template <std::uint32_t N> struct tmostr {
    std::int32_t len;
    std::uint8_t data[N];
};

// Presence words stand 8 octets before the slot of their component.
struct tmout {
    std::int32_t number;
    std::int32_t pad0;
    std::int32_t label_present;
    std::int32_t pad1;
    tmostr<TM_LABELMAX> label;
    alignas(8) std::int32_t flags_count;
    std::int32_t pad2;
    std::uint8_t flags[TM_FLAGMAX];
    std::int32_t pick;
    std::int32_t small;
    bcb* text;
    tmostr<32> app;
    tmostr<16> oid;
    double ratio;
    std::int32_t wrap_present;
    std::int32_t pad3;
    std::int32_t wrap;
    std::int32_t pad4;
    std::int32_t blob_present;
    std::int32_t pad5;
    bcb* blob;
};
static_assert(offsetof(tmout, label) - offsetof(tmout, label_present) == 8);
static_assert(offsetof(tmout, flags) - offsetof(tmout, flags_count) == sizeof(void*));
static_assert(offsetof(tmout, wrap) - offsetof(tmout, wrap_present) == 8);
static_assert(offsetof(tmout, blob) - offsetof(tmout, blob_present) == 8);

// Decode table, area mode, over tmout.
extern dsm tm_dsm[TM_END + 1];
