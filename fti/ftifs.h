// The initiator's file-service functions: the parameter block their callers
// fill, the progress callback and the results of a transfer.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/ftiscid.h"

#include <cstddef>
#include <cstdint>

// The parameter block genparms (5128 octets, the caller's) in its connect
// and transfer layouts. Texts are NUL-terminated.
struct ftipwd {
    uint8_t kind;
    uint8_t len;
    uint8_t value[126];
};
static_assert(sizeof(ftipwd) == 128);

struct ftiprmc {
    char host[9];
    char ident[128];
    ftipwd pass;
    char account[5128 - 9 - 128 - 128];
};
static_assert(sizeof(ftiprmc) == 5128);

struct ftiprmt {
    int32_t doctype;  // 0: from the shadow record or the peer
    int32_t override; // F-CREATE override of a put; -1 select only
    int32_t access;   // put 16 extend, 32 replace (64 FTAM-2); get 16 append
    char account[128];
    char local[1024];
    char remote[1024];
    ftipwd pass;
    uint8_t dattr[3]; // directory attribute names
    uint8_t dform;    // directory listing form 0..2
    int32_t first;    // record range of a record read; last -1 to the end
    int32_t last;
    uint8_t faduid; // the F-READ parameters, filled by the function
    int32_t fadunum;
    uint8_t actx;
    int64_t octets; // results
    double secs;
    double rate; // kilooctets (1000) per second
    int32_t restart;
    int32_t trfno;
    int64_t futsize; // future size of a created file; 0 none
    uint8_t rest[5128 - 2384];
};
static_assert(offsetof(ftiprmt, local) == 140 && offsetof(ftiprmt, remote) == 1164);
static_assert(offsetof(ftiprmt, pass) == 2188 && offsetof(ftiprmt, first) == 2320);
static_assert(offsetof(ftiprmt, octets) == 2344 && offsetof(ftiprmt, futsize) == 2376);
static_assert(sizeof(ftiprmt) == 5128);

union genparms {
    ftiprmc c;
    ftiprmt t;
};
static_assert(sizeof(genparms) == 5128);

// The progress callback: octets, data units, seconds since its last call,
// state (0 running, 1 the link's inactivity time-out). Its answer 1 stops
// the transfer, 2 cancels it.
using fticallback = int (*)(long, long, long, long);
extern fticallback usercallback;
extern long interval; // seconds between two calls; 0 never

// Answers of the callback.
inline constexpr int CB_STOP = 1;
inline constexpr int CB_CANCEL = 2;

// Ticks of 1/100 s on the monotonic clock: start and end of a transfer.
int64_t fti_ticks();
// The results of a transfer of octets between two tick counts: at least one
// tick, seconds = ticks / 100, rate = octets / (ticks x 10).
void fti_results(ftiprmt* t, int64_t octets, int64_t start, int64_t end);

// Permitted actions of a created file: every type but FTAM-2, and FTAM-2.
extern const uint8_t defperact[2];
extern const uint8_t defperact1[2];
// Document parameters by document type minus 1 (types 1 to 11).
extern const ftidocp defparmdoc[11];

// The file-service functions: the association identifier first (only
// checked to be there), the caller's record last; 0, or -1 with the record
// filled.
int fti_connect(void* id, genparms* g, int* recovery, int unused, esr* e);
int fti_disconnect(void* id, esr* e);
int fti_getid(void* id, int* trfno, esr* e);
int fti_registerCallback(void* id, fticallback f, long secs, esr* e);
int fti_setInactivityTimeout(void* id, long secs, esr* e);
int fti_put(void* id, genparms* g, int unused, esr* e);
int fti_get(void* id, genparms* g, int unused, esr* e);

// Asks the send loop to put escape sequences before text (flag != 0).
int fti_escape(int flag);
// A sample callback that prints what it is given.
int testCallback(long octets, long units, long secs, long state);
