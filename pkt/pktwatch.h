// The partner watch: a periodic pass that finds user processes and
// administration partners that died without a word, by the locks their
// mailboxes hold, and cancels what they left behind.
#pragma once

#include "gen/osiker.h"

inline constexpr int WATCHDELAY = 500; // tenths of a second between passes

extern timblk pkt_watchtim;

// One pass; arms the next one.
void mbxlook();
// For the mailbox reader: runs a pass when SAPs are watched (answer 1).
int pkt_looksaps();
// Arms the pass timer unless it is armed (only once the kernel runs).
void pkt_watcharm();
// Arms the first pass and hands the reader its check.
void pkt_watchstart();
