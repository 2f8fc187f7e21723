// The initiator's event loop: it runs the in-process runtime, carries the
// blocks bound for the provider to the stack daemon over the association's
// mailbox link (opened when an association starts, closed when it ends),
// feeds the daemon's blocks back in and calls the confirmation handlers for
// what the FTAM machine hands up, until the events a wait expects came.
#pragma once

#include "ftc/ftcmbx.h"
#include "fti/ftiscid.h"

#include <cstdint>

inline constexpr int NEXPEV = 6;
inline constexpr int EVDRAIN = 0xffff; // return as soon as nothing is pending

// Position n of a wait is met by expevent[n] or altevent[n]; 0 ends the list.
extern int expevent[NEXPEV];
extern int altevent[NEXPEV];
extern int event_index;
extern int event_inval; // code of the last unexpected event of the wait, 0 none

// The inactivity time-out of a wait on the link (0: the 300-second default
// without progress calls), the progress routine and what it is shown.
extern int userTimeout;
extern mbprog callback;
extern int64_t nbytes;
extern int64_t records;

// Mode 1 waits on the link, mode 2 never blocks.
int wait_event(scid* c, int* count, int mode);
int fti_wait(scid* c, int code);
int fti_orwait(scid* c, int code, int alt, int mode);
int fti_mwait(scid* c, const int* codes, int n);

// The provider abort the loop injects into the association when its link
// fails: the machine answers with an F-P-ABORT indication.
void fti_pabort(scid* c);
