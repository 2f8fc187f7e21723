// The daemons' flavour of the runtime's buffers: the kernel's buffer
// manager with no entity behind it (an allocation never defers: a shortage
// grows the pool or ends the process), sized once at the mailbox layer's
// start.
#pragma once

#include "usr/usrsub.h"

// Defaults of the daemons' pools.
inline constexpr int32_t UGNBUFQ = 20;  // buffer control blocks per growth
inline constexpr int32_t UGNFRGQ = 40;  // fragments, descriptors, data elements
inline constexpr int32_t UGNDESZ = 128; // data-element size

// Sizes the pools from blk (a zero field takes its default; null: all
// defaults) and makes their first chunks. Runs once: later calls answer
// the first call's result. 1, or -1 when a first chunk cannot be had.
int ugn_ubfinit(ubfiblk* blk);
// The default shortage routine: clears the shortage bits given.
void NS_default(int kinds);
// Makes the mailbox layer's initialisation (p_mbx_init) size the pools
// through ugn_ubfinit; called once before it.
void ugninit();
