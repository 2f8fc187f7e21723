// Support of the user-side mailbox packages: the error record and its trace,
// release routines of foreign memory by kind, the wait setting of the next
// mailbox read, log and configuration files under the installation root, and
// the hooks of a user buffer runtime.
#pragma once

#include "gen/osibuf.h"
#include "usr/usrmsg.h"

#include <cstdint>
#include <cstdio>
#include <sys/time.h>

// Trace state
inline constexpr int USRMSGLG = 200;
extern char usrmsgb[USRMSGLG + 1];
extern int16_t _usrdbg;   // USRDBG, -1 until read
extern int16_t _usrlevel; // MBX_TRACE_LEVEL

// Log-file record
struct usrlog {
    char path[512];
    FILE* fp;
};
extern usrlog* _usrlfd; // log file of the traces; none: standard error

// Configuration-line record
struct usrline {
    char* text;     // the static area _usrstr, overwritten by every read
    int32_t length; // -1 for a line that was too long
};

// Release routine of foreign memory: (memory, registered argument, more).
using rtvfn = void (*)(void* mem, void* arg, void* more);
struct rtvent {
    rtvfn fn;
    void* arg;
};
inline constexpr int NTBLRTV = 30;
extern rtvent tblrtv[NTBLRTV];

// Wait setting of the next mailbox read.
extern int mbx_wait; // 1 use glwait, 0 wait without limit
extern timeval glwait;

// Hooks of the user buffer runtime that a program may link in (the log
// daemon's record pools). The defaults serve the kernel's own pools.
struct ubfiblk {
    int32_t sizes[3]; // 0: the defaults
    void (*shortage)(int kind);
    osiredfn release; // release routine of foreign memory
};
extern int (*ubfinit_hook)(ubfiblk* blk);
extern void (*relprp_hook)(prpool* pool, void* rec);

void set_mbxerrno(int32_t code, int32_t reason);
// Formats a trace into usrmsgb (bounded) and writes it by usrmbx_log.
void usrtrace(int flags, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void usrmbx_log(int flags, int level);
int memrtv(int kind, rtvfn fn, void* arg);
void osired(md* d);
int64_t pkt_mem(int64_t value);
int Msubinit();
int timermbx(int seconds);

int ptoplg(const char* name, usrlog** rec);
int ptcllg(usrlog** rec);
int ptrslg(usrlog* rec);
int ptwol(usrlog* rec, const char* text);
int ptopcnf(const char* name, FILE** fp);
int ptclcnf(FILE* fp);
int ptrdcnf(FILE* fp, usrline* line);
