// The daemon's event loop: the table of watched descriptors, the poll
// wrapper, the clock ticks of the timer wheel and the input step that hands
// the dispatcher one command-file line, tick or ready descriptor at a time.
#pragma once

#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "pku/pkumbx.h"

#include <csignal>
#include <cstdint>

// One slot per descriptor the daemon may have open: its descriptor limit is
// held at this (pkt_fdlimit).
inline constexpr int AMTBLSIZE = 8192;

struct amslot {
    int am;      // -1 free; 1 daemon mailbox; 10 transport endpoint
    int fd;      // equal to the slot index while in use
    int mbxkind; // index into the mailbox-kind tables (0 named pipe)
    int mbxword;
    void* owner;
    uint8_t ready; // AMRD AMWR AMERR AMURG
    uint8_t wwrite;
    uint8_t wread;
    uint8_t wurg;
    // Served at the next pass whatever poll says: its owner holds input that
    // it left for that pass, so that one connection cannot keep the loop.
    uint8_t again;
    uint8_t rsv[2];
};

inline constexpr uint8_t AMRD = 0x01;
inline constexpr uint8_t AMWR = 0x02;
inline constexpr uint8_t AMERR = 0x04;
inline constexpr uint8_t AMURG = 0x08;

inline constexpr uint16_t EVADMTEXT = 0xEF15;
inline constexpr uint16_t EVADMTICK = 0xEF1A;
inline constexpr uint16_t EVADMCATCH = 0xEF1B;

extern amslot amtbl[AMTBLSIZE];
extern int MAXFD;
extern int nfds;
extern int curfds;
extern int nbtic;
extern int poll_to;
extern int pkt_ticlevel;
extern int pkt_ticunit; // tenths of a second per tick

// Identifier of the internal administration session.
extern uint32_t pkt_admintid;

void amtblinit();
amslot* evntadd(int fd, int am, int rd, int wr, int urg, void* owner);
amslot* evntmodif(int fd, int am, int rd, int wr, int urg, void* owner);
int evntdel(int fd);
int evntipc(int fd, int kind, int word);
// The slot of fd is served at the next pass without waiting; 0 when fd has
// no slot.
int evntagain(int fd);
// Sets the daemon's descriptor limit to the table's size (at most the hard
// limit), so that every descriptor it opens has a slot. The limit set.
int pkt_fdlimit();

// poll over slots 0..n-1. The signals of pkt_waitmask's complement stay
// blocked except while waiting, and a flag already up makes it return 0 at
// once, so that the main loop acts on every signal before it waits again.
int pktselect(amslot* tbl, int n);
extern sigset_t pkt_waitmask;

// Sets the tick level: tick unit, poll time-out, kernel tick; clears the
// tick bookkeeping.
void pkt_settic(int level);
int pkt_ticks_due();
void pkt_admtick(int catchup);
extern int pkt_tickstep;

// One input step: *am and *rec get what is to be handed over (-1, null when
// nothing). Non-zero while more input is due before the dispatcher runs.
int ptmbir(int* am, void** rec);

// The daemon core's operator statements ("<" and the "Pku" group).
extern cafcmd pkt_cmds;

// Whether a signal flag is up; checked by pktselect before it waits.
using pkt_sigfn = int (*)();
extern pkt_sigfn pkt_sigpend;
