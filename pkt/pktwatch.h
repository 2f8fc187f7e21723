// The partner watch: a periodic pass that finds user processes and
// administration partners that died without a word, by the locks their
// mailboxes hold, and cancels what they left behind.
#pragma once

#include "gen/osiker.h"

#include <sys/stat.h>

inline constexpr int WATCHDELAY = 500; // tenths of a second between passes

extern timblk pkt_watchtim;

// One pass; arms the next one.
void mbxlook();
// For the mailbox reader: runs a pass when SAPs are watched (answer 1).
int pkt_looksaps();
// Arms the pass timer unless it is armed. The daemon arms it at start-up,
// once the tick length is set: partners are watched from the start, not
// only once a first registration came.
void pkt_watcharm();
// Hands the reader its check.
void pkt_watchhook();
// At start-up: the FIFOs of the mailbox directory that are not the daemon's
// own, left by a daemon that died and its partners. Each is removed once it
// has had no reader for a look a second apart (its reader, which holds a
// lock on it while it lives, is gone), and forgotten when its name leads
// elsewhere; the daemon looks every second while any is left.
void pkt_strays();
// 1 when the FIFO at path is the one known (device and inode, with ctime
// its change time too) and no reader holds its lock, 0 when a reader does,
// -1 when the name no longer leads to it.
int pkt_fifofree(const char* path, const struct stat& known, bool ctime);
