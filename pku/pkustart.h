// The daemon's life outside its dispatcher: start-up, the signal flags that
// the main loop acts on, and the orderly stop.
#pragma once

#include "pku/pkureg.h"

#include "gen/osiker.h"

#include <csignal>
#include <sys/types.h>

extern pkt_opts pkt_o;

// The functions of entities 50 (session) and 60 (presentation) that the
// start gives the configuration: the program sets the layers it links
// before pkt_init; a layer it does not link stays the placeholder that
// refuses every connection.
extern entfns pkt_ent50;
extern entfns pkt_ent60;

// What the daemon's core (pkt/) gives its start-up, main loop and stop:
// the core defines the table (pkt/pktcore.cpp), so that these name no
// header of the core and the core's headers may name the start-up's.
struct cafcmd;
struct pkucore {
    void (*trcinit)();    // the text trace, before the signals are set
    void (*trcsignals)(); // the trace's dump and level signals
    int (*trcpend)();     // 1: a trace signal waits
    void (*trcact)();     // acts on the trace signals
    void (*trcturn)(uint8_t turn);
    void (*admstart)(); // the administration sessions
    void (*admstop)();
    void (*amtblinit)(); // the access methods' tables
    // The daemon's own mailbox among the events of the loop: 0, 1 it cannot
    // be watched, 2 it cannot be marked as the IPC descriptor.
    int (*watchmbx)(int fd);
    void (*hooks)(); // the access methods' and registrations' kernel hooks
    void (*settic)(int level);
    void (*watcharm)(); // the partner watch's first timer
    int (*main)();      // one turn of the loop: < 0 to stop
    uint8_t* turn;      // dispatcher turns, wrapping
    int* verbose;       // echo of every text line
    const char** prefix;
    cafcmd* cmds;       // the daemon's commands
    sigset_t* waitmask; // the signals let through while the loop waits
    int (**sigpend)();  // what the loop asks before it waits
    int (*fdlimit)();   // the descriptor limit held at the event table's size
};
extern const pkucore pku_core;

// Raised by the SIGTERM handler (and the Stop statement); only the main
// loop acts on it.
extern volatile sig_atomic_t pkt_sigterm;

// The start-up steps; returns when the daemon may loop, else exits.
void pkt_init();
// The stop sequence; never returns (status 0).
[[noreturn]] void pkt_stop(int sig);
// Makes the init script, pushes it and reports the transport provider;
// exits 1 when the daemon cannot go on.
void load_init_file();
// Acts on the raised flag.
void pkt_sigact();
// Logon-progress tracker: 1 a logon pass starts, 2 it ended; the first
// refusal (0xFF03) reported after a pass is announced once.
void ptvreg(int code);
// The main loop; never returns.
[[noreturn]] void pkt_run();

// Working directory of the daemon from DIR_KALTRA_CORE into dir; -1 when the
// value does not fit the 1024-octet buffer (the root is then used).
int pkt_coredir(char (&dir)[1024]);
// Makes sure the directory exists as a real directory (never through a
// link), creating it with mode (0770 or 01770) in the group of the mailbox
// directory; a sticky mode also puts the sticky bit on a directory found.
// 0; -1 it cannot be made, -2 its mode or group cannot be set (errno set).
int pkt_mkdir(const char* path, mode_t mode);
