// Named-pipe mailboxes of the user processes: creating, opening, testing,
// closing and deleting mailboxes, and writing and reading messages.
#pragma once

#include "gen/osiker.h"
#include "usr/usrmsg.h"

#include <cstdint>

// User buffer record: one piece of a part on the user side.
struct usrbuf {
    int32_t length; // data length; for caller memory the room on input
    int32_t offset; // offset of the data from the data address
    int32_t bufpri1;
    int32_t bufpri2;
    int32_t kind; // UBLOCAL, UBSHM, UBCHAIN, UBKBUF; any other: caller memory
    usrbuf* next;
    void* data;
    uint16_t state; // UBLIVE, UBDEAD
    int32_t index;  // shared block of a UBSHM record, else -1
};

inline constexpr int32_t UBLOCAL = 1; // 128-octet block of lbfpool
inline constexpr int32_t UBSHM = 2;   // shared block owned by the record
inline constexpr int32_t UBCHAIN = 4; // shared block chain used in place
inline constexpr int32_t UBKBUF = 8;  // kernel buffer chain
inline constexpr uint16_t UBLIVE = 32751;
inline constexpr uint16_t UBDEAD = 32750;
inline constexpr int LBFSIZE = 128;
inline constexpr int32_t MEMKSHM = 6; // memory kind of a shared block wrapped as a buffer

extern prpool ubfpool; // usrbuf records
extern prpool lbfpool; // 128-octet local blocks
extern int Shm_assoc;
extern int _usrpipe_fd;
extern int _osipipe_fd;
extern msghd wmsghd;
extern msghd rmsghd;
extern uint8_t tmpbuf1[LBFSIZE];
extern uint8_t tmpbuf2[LBFSIZE];

int p_mbx_init(int n);
int p_mbx_end();
int stmbor(uint8_t* name, mbxhdl* h);
// Opens a peer's mailbox for writing: a FIFO (never through a link) whose
// lock is held. The stack daemon's mailbox is refused (MBXEOPEN, EPERM)
// unless the mailbox directory's owner owns it.
int stmbow(const uint8_t* name, mbxhdl* h);
int stmbck(mbxhdl* h);
int stmbcl(mbxhdl* h);
int stmbdl(const uint8_t* name, mbxhdl* h);
int stmbuw(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
           int parmlg, const void* parm, usrbuf* p1, usrbuf* p2);
// name: room for a counted name (NAMEAREA); parm: parmroom octets. A message
// that does not fit is read whole and dropped, with an error. One read may
// take the messages behind this one as well; they wait for the next call.
// ready: the caller found the descriptor readable or stmbpnd above 0.
int stmbur(uint8_t* am, uint8_t* name, mbxhdl* h, uint32_t* id1, uint32_t* id2, uint16_t* evnt,
           int* parmlg, void* parm, int parmroom, usrbuf** p1, usrbuf** p2, int ready);
// Octets of the own mailbox on descriptor fd that an earlier read took from
// the FIFO and that wait for the next stmbur: whoever asks whether the
// mailbox has input counts them as well as the FIFO.
int stmbpnd(int fd);
usrbuf* p_getusrbuf(int length);
void p_relusrbuf(usrbuf* chain);
void relpribuf(void* blk);
void name_mbx(uint8_t* dst, const uint8_t* name);
// Gives back every block of a pooled part; 1 done, 0 stopped at a bad block.
int shmstrip(int32_t first);
