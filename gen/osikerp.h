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
// Frees them when they exist and none of their blocks is in use.
void osisupidle();

// The shortage routine of a kernel without buffer pools.
void dumNShortage(int kind);

// Refills short pools at once where the timer wheel is not driven; the
// dispatcher calls it before every run.
void osimemsync();

// Clears the dispatcher's and the wheel's state for osireset.
void osidspreset();
void ositimreset();

// ---------------------------------------------------------------------------
// What the start-up variants of the two builds (osikernu.cpp, osikernd.cpp)
// share.

size_t round8(size_t n);
// Stride of the context blocks of an entity.
size_t cxstride(const lecb* e);
// Report 35: the kernel has started already.
void refused();
// The channel array and the context blocks of an entity; false when the
// memory cannot be had.
// A service's static error interaction, as the configurations make them.
void errblock(intcb& i, uint16_t code, int len, uint8_t parm);

// The last steps of a start, the same in every build: the entities'
// initialisation, the boundary marks, the audit counters and report 42.
void osistarted(int first);
bool mkchannels(lecb* e);
bool mkcontexts(lecb* e);
// Takes a context block of e off its in-use list and back to the free list
// (fatal 8 when it is not one of e's in use).
void cxunlink(lecb* e, conteXt* cx);

// ---------------------------------------------------------------------------
// What the run-loop variants (osidispu.cpp, osidispd.cpp) share.

// Runs the active queue until it is empty, an interaction leaves a boundary
// or the debugger stops the dispatcher; with textstop also while operator
// text waits.
void osidispatch(bool textstop);
// The element of a free-standing interaction block at the head of the active
// queue (only the daemon queues them); false when the dispatcher has to stop.
bool osibare(qelem* e);
// Active queue operations on any element.
void osiqenq(qelem* e);
void osiqdeq(qelem* e);
// The history record and the buffers of a delivery; then the delivery
// itself (k null: without channel), false when the dispatcher has to stop.
void osihist(int sap, int chn, uint16_t serv, intcb* i);
bool osipexeci(Channel* k, intcb* i);
// The call the debugger stopped (EDB.edbstop), made as the dispatcher makes
// it: the saved globals current again, the history record of the call
// passed, the interaction released after the call.
void osiresume();
// Calls fn for every channel array of the entities, with its two error
// interaction blocks per channel (upper half, lower half).
void osichanwalk(void (*fn)(Channel* base, int n, intcb* err, void* arg), void* arg);
// Told, when set, of a SAP whose last channel ended.
extern void (*osisapidle)(sapent* s);

// The stack daemon's SAP pool and reap list are made anew for each start.
void sapdreset();
