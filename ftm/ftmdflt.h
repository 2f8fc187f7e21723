// The values an FTAM association proposes and accepts unless told
// otherwise, as the encoders take them: the application context, protocol
// version 1, the management class with the units it needs (limited and
// enhanced file management, grouping), the storage attribute group, no
// recovery. Attribute groups are always sent, even where a peer would
// default them to none.
#pragma once

#include <cstdint>

namespace ftdflt {

// The FTAM application context 1.0.8571.1.1, as OBJECT IDENTIFIER contents.
inline constexpr std::uint8_t ACN[] = {0x28, 0xC2, 0x7B, 0x01, 0x01};

inline constexpr std::uint8_t VERSION = 0x80;           // version-1
inline constexpr std::uint8_t SCLASS = 0x40;            // management-class
inline constexpr std::uint8_t FUNITS[2] = {0x07, 0x00}; // bits 5, 6, 7
inline constexpr std::uint8_t AGROUPS = 0x80;           // storage
inline constexpr std::int32_t QOS = 0;                  // no-recovery

} // namespace ftdflt
