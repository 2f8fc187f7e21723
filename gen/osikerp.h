// What the kernel's units share among themselves.
#pragma once

#include "gen/osiker.h"

#include <cstddef>

// Zeroed memory that lives until osireset; null when the allocator fails.
void* osikalloc(size_t n);

// The error interaction block of one half of a channel: the reserve path
// sends a copy of its service's error interaction in it, so that no block is
// ever queued on two channels at once.
intcb* osierrblk(Channel* k, bool up);

// Builds n free interaction blocks of the given control octet in one
// allocation of osikalloc and chains them in front of *head; -1 when the
// memory cannot be had.
int plcint(int n, uint8_t ctrl, intcb** head);

// Frees the supplementary interaction pools (all their blocks are free).
void osisupfree();

// The shortage routine of a kernel without buffer pools.
void dumNShortage(int kind);

// Refills short pools at once where the timer wheel is not driven; the
// dispatcher calls it before every run.
void osimemsync();

// Clears the dispatcher's and the wheel's state for osireset.
void osidspreset();
void ositimreset();
