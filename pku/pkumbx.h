// The stack daemon's mailbox module: the mailbox-kind tables through which
// every mailbox operation goes, the daemon's own mailbox, the reading of one
// message into the received-message record and an interaction block, the
// writing of interactions, control messages and binary report records, the
// partners' mailboxes, the comparison of mailbox names, and the release of
// the shared memory that arrived with messages.
//
// The message layouts (header, handle, part header) are the ones every
// process uses; they come from usr/usrmsg.h, of which only the layout types
// are used here. Nothing of the user side's implementation is linked.
#pragma once

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "usr/usrmsg.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// ---------------------------------------------------------------------------
// Name record: how the daemon keeps a partner's or its own mailbox name.

inline constexpr int MBXNAMEMAX = 67; // characters of a name record's name

struct mbxname {
    uint8_t name[MBXNAMEMAX + 1]; // counted
    int32_t kind;                 // 0 named pipe; mbxcomp also knows kinds 1 and 2
    int32_t vers;                 // protocol version of the mailbox's owner
};
static_assert(sizeof(mbxname) == 76);
static_assert(offsetof(mbxname, kind) == 68 && offsetof(mbxname, vers) == 72);

// ---------------------------------------------------------------------------
// Received-message record: one per daemon, filled by the reader and handed
// to the event loop. It starts like a registration's mailbox (a name record
// followed by its handle), so either can name a partner to the writers.

struct rcvmsg {
    mbxname from; // sender's name; vers from header octet 6
    mbxhdl hdl;   // the mailbox the message came from
    uint32_t id1;
    uint32_t id2;
    uint8_t am;      // header octet 4
    uint8_t sam;     // header octet 5
    uint16_t parmlg; // parameter length
    intcb* icb;      // event code, parameters and data parts
};
static_assert(offsetof(rcvmsg, hdl) == sizeof(mbxname));

extern rcvmsg pkurcv;

// The daemon's static interaction block: messages of access methods 0, 3
// and 4, every message before the kernel is initialised, and the init
// script's lines. Its parameter area runs on past intparm for script and
// administration text lines.
inline constexpr int PKSTPARM = 2048;
struct pkstint {
    intcb icb;
    uint8_t more[PKSTPARM - INTPARMLG];
};
static_assert(offsetof(pkstint, more) ==
              offsetof(pkstint, icb) + offsetof(intcb, intparm) + INTPARMLG);
extern pkstint pkustatic;

// The daemon's own name record and handle.
extern mbxname osilog;
extern mbxhdl osi_loc;

// ---------------------------------------------------------------------------
// Module state

extern msghd pkrhd; // read header
extern msghd pkwhd; // write header
extern msghd pkbhd; // header of binary report records

// Trace mask of the module: 0x01 errors, 0x02 notable events, 0x04 flow,
// 0x08 writers' lines on standard output, 0x10 packet trace, 0x20 packet
// trace lines of the kinds OS, BO and other on standard output.
inline constexpr int PKTRERR = 0x01;
inline constexpr int PKTRNOTE = 0x02;
inline constexpr int PKTRFLOW = 0x04;
inline constexpr int PKTROUT = 0x08;
inline constexpr int PKTRPKT = 0x10;
inline constexpr int PKTRPOUT = 0x20;
extern int pkulvl;
extern int pkuturb;  // turbo limit, 0 off
extern int pkuturbn; // messages read in the current turbo run
extern int pkuclock; // clock messages since the last partner check
extern int pkushmv;  // format of the shared pool (0 or 256), from start-up

// The access method being called: set by the access-method dispatcher, read
// by the writers as the sender's access method.
extern int GAM;

// The partner check (set by the partner watch): runs it when SAPs are
// watched and answers 1, else answers 0. Called after 500 clock messages.
extern int (*pkulook)();

// A full partner FIFO is retried every pkuwrms milliseconds, at most
// pkuwrmax times; then the write fails and the caller drops the partner.
extern int pkuwrms;  // 3000
extern int pkuwrmax; // 4

// Bounds of a partner's backlog, in octets unread in its FIFO: with
// pkuwrmax 0 (the daemon's setting, where nothing may wait on a partner) a
// write to a partner past them fails at once (binary records, each holding
// a shared block, have the smaller bound).
inline constexpr int PKUBACKLOG = 16384;
inline constexpr int PKUBOBACKLOG = 4096;
// And whatever its FIFO holds, the partner user (the owner of its FIFOs)
// holds no more than 1/PKUPOOLSHARE of the shared pool with messages it
// has not read: past it, a write to it fails as past the backlog's bound.
inline constexpr int PKUPOOLSHARE = 8;

// Events and codes the reader knows.
inline constexpr uint16_t EVCLOCK = 0xEF1A;  // clock message, consumed by the reader
inline constexpr uint16_t EVBINREC = 0xFF1D; // binary record to an administration partner
inline constexpr uint16_t PLUNREAD = 0x3000; // parameter-length bits of an unreadable message
inline constexpr int PKPARMMAX = INTPARMLG;  // parameters of a pooled block
inline constexpr int PKMEMSHM = 1;           // memory kind of a wrapped shared block
inline constexpr int PKMAXIOV = 16;
inline constexpr int PKBATCH = 10;

// Text item of the module's traces.
inline constexpr int IPKTEXT = 0x8201;

// ---------------------------------------------------------------------------
// Mailbox-kind tables (kind 0, the named pipe, is the only one)

inline constexpr int max_ipc = 0;
inline constexpr int NIPC = 3;

using ipcorfn = int (*)(const uint8_t* name, mbxhdl* h);
using ipcowfn = int (*)(mbxname* n, mbxhdl* h);
using ipciwfn = int (*)(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2,
                        uint16_t evnt, int parmlg, const void* parm, bcb** p1, bcb** p2);
using ipcurfn = int (*)(rcvmsg* r);
using ipcclfn = int (*)(mbxhdl* h);
using ipcrmfn = int (*)(const uint8_t* name, mbxhdl* h);
using ipcckfn = int (*)(mbxhdl* h);
using ipcwbofn = int (*)(int am, mbxhdl* h, uint32_t id1, uint32_t id2, int len,
                         const uint8_t* rec);
using ipcocfn = int (*)(const rcvmsg* r, mbxhdl* h);

extern ipcorfn ipc_or[NIPC];
extern ipcowfn ipc_ow[NIPC];
extern ipciwfn ipc_iw[NIPC];
extern ipcurfn ipc_ur[NIPC];
extern ipcclfn ipc_cl[NIPC];
extern ipcrmfn ipc_rm[NIPC];
extern ipcckfn ipc_ck[NIPC];
extern ipcckfn ipc_sy[NIPC];
extern ipcwbofn ipc_wbo[NIPC];
extern ipcocfn ipc_oc[NIPC];

// Operations of kind 0.
int stm_or(const uint8_t* name, mbxhdl* h);
int stm_ow(mbxname* n, mbxhdl* h);
int stm_wr(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
           int parmlg, const void* parm, bcb** p1, bcb** p2);
int stm_rd(rcvmsg* r);
int stm_cl(mbxhdl* h);
int stm_dl(const uint8_t* name, mbxhdl* h);
int stm_wbo(int am, mbxhdl* h, uint32_t id1, uint32_t id2, int len, const uint8_t* rec);
int stm_oc(const rcvmsg* r, mbxhdl* h);

// ---------------------------------------------------------------------------
// Entry points

// Reads one message of a ready mailbox of the given kind into pkurcv:
// 0 deliver, -2 deliver and read the same mailbox again, 2 consumed by the
// reader, -1 nothing to deliver. A kind without a reader is dropped from
// the caller's table through evntdel(fd).
int ipc_read(int fd, int kind, int (*evntdel)(int fd));

int ptmbor(const uint8_t* name, mbxhdl* h);
// Octets read from the own mailbox (descriptor fd) that no call has taken
// yet: input that waits while the FIFO may be empty, so the loop must not
// sleep on it. 0 for any other descriptor.
int pkuheld(int fd);
// Forgets them: a newly opened own mailbox starts with nothing held.
void pkuheldclear();
int ptmbow(mbxname* n, mbxhdl* h);
// The device, inode and owner of the FIFO behind a partner's descriptor:
// what its open found while it stays open, else asked of the kernel.
bool pkufifostat(int fd, struct stat* st);
// r: the record whose version the partner wrote, or none (the handle's).
int ptmboc(const mbxname* to, mbxhdl* h, const rcvmsg* r);
int ptmbcl(const mbxname* to, mbxhdl* h);
void pt_mb_dl(const uint8_t* name, mbxhdl* h);

// to: the destination's name record (for the traces). Both consume the
// buffer chains they are given.
int ptmbiw(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
           int parmlg, intcb* i);
int ptmbuw(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
           uint16_t evnt, int parmlg, const void* parm, bcb* p1, bcb* p2);
// ptmbiw for a write that may wait: when the partner has no room for it
// yet (no free blocks in the shared pool for its parts: PKUNOPOOL; its FIFO
// full: PKUFULL), nothing is written, nothing stays taken and the block
// keeps its chains, to be written later as it is. A partner past its
// backlog's bound or its share of the pool still fails (1): it is not
// reading.
inline constexpr int PKUNOPOOL = 2;
inline constexpr int PKUFULL = 3;
int ptmbiwk(int am, const uint8_t* own, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
            int parmlg, intcb* i);
// internal: the internal administration session's identifier, never
// written to. 1 when the record could not be written.
int ptwbo(int am, uint32_t internal, mbxhdl* h, const mbxname* to, uint32_t id1, uint32_t id2,
          int len, const uint8_t* rec);

// A mailbox changes its reader (a link handed to another process): the
// shared blocks of messages written to it that the old reader has not
// taken yet are handed to the new one, which reads those messages now.
// The number of blocks handed.
int pku_regive(const mbxhdl* h, int32_t from, int32_t to);

int mbxcomp(const mbxname* a, const mbxname* b);
const char* ptmbname(const rcvmsg* r);
int pt_nb_mbx(const uint8_t* addr);
int pt_upd_mbx(mbxname* n, const uint8_t* addr, int* pos);

// Accepts the partner's version by the pool's format; 1 accepted.
int pkuvers(int vers, int shmv);

// ---------------------------------------------------------------------------
// Foreign memory given back

using pkrtvfn = void (*)(void* mem, void* arg);
int pktartv(int kind, pkrtvfn routine, void* arg);
void pkt_mem();
void pkt_relprp(void* mem, void* arg);

// ---------------------------------------------------------------------------
// Packet trace (trace bit 0x10)

void pkt_trcin(const rcvmsg* r, int kind);
// tag: "IW", "UW", "OS", "BO" or another; IW and UW go out as reports.
void pkt_trcout(const char* tag, const mbxname* to, const mbxhdl* h, int am, uint32_t id1,
                uint32_t id2, uint16_t evnt, int parmlg, int ld1, int ld2);

// ---------------------------------------------------------------------------
// Shared by the module's units

// A trace of the module: a report from the current entity with one text
// item, class 2 code 12 for bit 0x01, else class 0 code 13, when its bit of
// pkulvl is set.
void pkutrc(int bit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A condition reported whatever the mask: class 2, code 4.
void pkualways(const char* text);
// The path of a counted mailbox name (in the mailbox directory unless it
// begins with "/"), NUL-terminated in dst; 0 when it does not fit.
int pkupath(const uint8_t* name, char* dst, int room);
