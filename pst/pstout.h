// Outgoing presentation user data: the TD head written in front of the
// user's octets, so that a long PDV goes in several P-DATA requests.
#pragma once

#include <cstdint>

struct bcb;

// Writes the heads of the User-data element into the chain in place, from
// the flags of its buffers (bufpri1: kind, 0x08 opens a PDV, 0x10 begins
// and 0x20 ends the user data, 0x40 ends a PDV; bufpri2 the context
// identifier); the first buffer keeps only 0x20. The connection's last
// data flags get the first buffer's flags.
void pscdta(bcb** chain);

// Writes the long form of a definite length backwards, ending at end (the
// least significant octet at end[-1]); the number of octets written.
int ps_lenlong(std::uint8_t* end, std::uint32_t len);

// GBP: a user-data chain in, its User-data element out (simply encoded when
// the first buffer is kind 0, else one PDV-list per buffer). 0 done; 1 a
// buffer that cannot be sent, everything released.
int pscusd();

// The one-context rule, then pscusd: simply encoded data only with no
// context, or one without context management; fully encoded data only with
// several contexts, or one with context management. Non-zero done; 0
// refused, GBP released.
int onepsc();
