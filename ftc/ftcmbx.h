// The mailbox link of an FTAM user process to the stack daemon: the table
// of links `usrtbl`, opening (registration), writing and reading
// interaction blocks, the change of owner that hands a link to another
// process, cancelling and closing; and the fixed 344-octet form of a slot
// that travels to a responder process in a file.
#pragma once

#include "gen/osiker.h"
#include "usr/usrmsg.h"

#include <cstddef>
#include <cstdint>

inline constexpr int USRTBLN = 512;
inline constexpr int SLOTNAMLG = 76;  // room of a counted mailbox name in a slot
inline constexpr int SLOTRECLG = 344; // the slot's form in a hand-over file
inline constexpr uint32_t SLOTFLAGS = 0x31;
inline constexpr uint32_t SLOTSERV = 28;

// Control codes of the link.
inline constexpr uint16_t MBREG = 0xEF00; // registration
inline constexpr uint16_t MBCAN = 0xEF02; // cancel
inline constexpr uint16_t MBCID = 0xEFE0; // change of owner
inline constexpr uint16_t MBACC = 0xFF01; // registration accepted
inline constexpr uint16_t MBREF = 0xFF03; // registration refused or ended

// Slot states.
inline constexpr int32_t STZERO = 0;
inline constexpr int32_t STENDED = 1; // refused or ended by the daemon
inline constexpr int32_t STREGSENT = 3;
inline constexpr int32_t STREGD = 4;   // registered, no association
inline constexpr int32_t STASSENT = 5; // association primitive sent
inline constexpr int32_t STRCVD = 6;   // association, last block received
inline constexpr int32_t STSENT = 7;   // association, last block sent
inline constexpr int32_t STHANDED = 8; // taken over, indication awaited

// Results of OsipiOpenBind.
inline constexpr int OBFULL = -1;
inline constexpr int OBNOSLOT = -2;
inline constexpr int OBOWNMBX = -3; // the own mailbox cannot be made
inline constexpr int OBNODMN = -4;
inline constexpr int OBNOWRITE = -5;
inline constexpr int OBTIMEOUT = -6;
inline constexpr int OBREFUSED = -7;

// One link; in memory the process's own layout, in a file the fixed form.
struct usrslot {
    uint8_t ownname[SLOTNAMLG]; // counted
    mbxhdl own;
    uint8_t dmnname[SLOTNAMLG]; // counted
    uint32_t w260;
    uint32_t serv;
    uint32_t sap;
    uint32_t w272;
    uint32_t flags; // SLOTFLAGS in use, 0 free
    int32_t listen;
    int32_t initiate;
    int32_t kind; // kind octet of every header written on the link
    mbxhdl dmn;
    int32_t state;
    uint32_t resid;
    uint32_t locid; // second id of every block sent
    uint32_t regid;
    uint32_t assid; // first id of every block sent
};

extern usrslot usrtbl[USRTBLN];
extern int pipe_nb;
extern int opi_errno;
extern char opi_txt[512];
// The process's log of the link's troubles; none: nothing is logged.
extern void (*ft_log)(const char* text);

// The slot in its fixed form (big-endian) and back; slotget refuses (-1) a
// record whose counted names overrun their fields.
void slotput(const usrslot& s, uint8_t out[SLOTRECLG]);
int slotget(const uint8_t in[SLOTRECLG], usrslot* s);

// Progress routine of a timed read: (first argument, second argument, 0, 1).
using mbprog = void (*)(void* a, void* b, int, int);

int OsipiOpenBind(const char* device, int sap, int service, int direction);
int OsipiClose(int slot);
int pt_mb_sw(int slot, intcb* blk);
int pt_mb_sr(int slot, intcb** blk, int seconds, mbprog prog, void* a, void* b);
int pt_mb_cid(int slot, int pid);
int pt_mb_can(int slot);
int OMPshmass();
int OMPshmdas();

// Lower steps.
int x_rg_rq(int slot);
int pt_mb_iw(int slot, intcb* blk);
int x_mb_uw(int slot, uint16_t code, int parmlg, const void* parm, bcb* p1, bcb* p2);
int fnd_pipe_entry();
void OMPgetids(int slot, uint32_t* id1, uint32_t* id2);
void OMPupdateWrt(int slot, uint16_t code);
// Applies a received block to the slot; 0 when the block was dropped
// (released), 1 when it goes to the caller.
int OMPchkint(int slot, intcb* blk, uint32_t id2);
void MPPcpybuf(bcb** chain);
