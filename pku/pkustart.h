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
