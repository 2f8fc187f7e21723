// The presentation entity's data and connection context, and the small
// services its request and indication machines share.
#pragma once

#include "gen/osiker.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct bcb;

// Connection states: a set of bits.
enum psstate : std::uint32_t {
    PS_IDLE = 0,
    PS_CONREQ = 1, // CP sent, awaiting the S-CONNECT confirm
    PS_CONIND = 2, // P-CONNECT indicated, awaiting the response
    PS_CONNECTED = 4,
    PS_ALTREQ = 8,       // AC sent, awaiting ACA
    PS_ALTCOLANS = 16,   // the peer's AC answered while the own AC awaits its ACA
    PS_ALTIND = 32,      // the peer's AC indicated, awaiting the response
    PS_ALTOWED = 64,     // own ACA in a collision acknowledged; the answer to the peer's AC owed
    PS_ALTCOL = 128,     // AC sent and AC received
    PS_ALTCNF = 8192,    // ACA indicated, awaiting P-READY-ALTER
    PS_ALTCNFCOL = 8256, // the same during a collision
};
constexpr std::uint32_t PS_NOTUP = 3;       // not yet established
constexpr std::uint32_t PS_NODATA = 0x2003; // not established, or alter confirmed

// Exception states (one octet).
enum psexc : std::uint8_t {
    PSX_NONE = 0,
    PSX_USER = 1,
    PSX_DISCARD = 2,
    PSX_INTERRUPT = 4,
    PSX_RESYNC_SET = 8,
    PSX_RESYNC_RESTART = 16,
    PSX_RESYNC_ABANDON = 32,
};

// Address block: four counted strings back to back (presentation selector
// up to 16, session selector 16, transport selector 32, network address 20).
constexpr int PS_ADDRLEN = 88;

struct pscx {
    conteXt hdr;
    std::uint32_t state;
    Channel* sesch; // toward the session entity
    Channel* usrch; // toward the user side
    std::int32_t psap, ssap, usap;
    std::uint8_t local[PS_ADDRLEN];
    std::uint8_t remote[PS_ADDRLEN];
    std::uint32_t uddec[4]; // user-data decoding state
    std::int32_t ndef;      // contexts in the defined context set
    std::int32_t nadd, ndel;
    std::uint32_t reasm;    // 32: no segmented PPDU being reassembled
    std::uint32_t lastdata; // 32 at connection start
    std::uint32_t roseeoc, rosestrip;
    std::uint8_t rspreq[2]; // response session requirements
    std::uint8_t typed, ctxmgmt, restor;
    std::uint8_t altertag;
    std::uint8_t initiator;
    std::uint8_t excstate;
    std::uint8_t decoct[4];
    std::uint8_t service;    // sapserv of the user's SAP: 28, 29 ACSE users
    std::uint8_t propreq[2]; // proposed session requirements
    std::uint8_t sreq[2];    // in force: 0x80 of the first octet version 2, 0x40 version 1
    std::uint8_t srv;        // service octet of the S-CONNECT
    std::uint8_t acsauth;
    std::uint8_t acsctx[2];
    std::uint8_t acspos;
    std::uint8_t x410;
    bcb* keptdef;
    bcb* keptadd;
    bcb* keptdel;
    bcb* tdchain;
    bcb* alterud;
    void* declist; // records of the user-data decoder, each linked through its first word
    bcb* rose;
    bcb* udkept; // header octets of the user data not parsed yet
    // The identifiers of the defined context set, two octets each, as the
    // connection was established; null when not known.
    bcb* dcsids;
};
static_assert(offsetof(pscx, state) == sizeof(conteXt));
static_assert(offsetof(pscx, remote) - offsetof(pscx, local) == PS_ADDRLEN);
static_assert(std::is_standard_layout_v<pscx>);

// The entity's record pool of 20-octet records and its owner.
constexpr std::uint32_t PS_RECSIZE = 20;
struct psrecs {
    prpool pool;
    const void* owner;
};
extern psrecs psrecpool;

// The entity options (bit 0x20 of the second octet: inline syntax names on
// every connection); set from the entity's parameters.
extern const std::uint8_t* psoptions;

// Event 0 starts the entity (once); event 61 is codec exit 11; the other
// codec exits are ROSE's.
constexpr int PS_EXIT11 = SPCODEC + 11;
int psspec(int event, void* arg);

// ROSE inside the entity, for its users of service 29: the entries of the
// module that links ROSE, which fills this table before the entity starts
// (the presentation module links without it). Without ROSE a ROSE request
// is refused and a ROSE user's P-DATA indication is a protocol error.
struct psrosm {
    int (*init)(int x);                           // at the entity's start: x
    void (*xit)(int event, std::int32_t* answer); // a decoder exit
    // The builders of the data, invoke, result, error and reject requests:
    // 1 GIP is a P-DATA request, 0 refused.
    int (*build[5])();
    int (*dtid)(); // a P-DATA indication: 1, 2 pass up, 3 nothing, 0 error
    intcb** reuse; // where a builder or handler leaves the block it replaced
};
extern psrosm psrose;
// The block ROSE replaced, taken: null when none.
intcb* psrosereuse();

// Ends the current connection's context; nothing when none is current.
void pspurge();

// Sum of the useful lengths of a chain of buffers.
std::int32_t complen(const bcb* chain);

// The octet with its bit order reversed into *out; returns the input.
std::uint8_t psswab(std::uint8_t in, std::uint8_t* out);

// Passes the interaction in *ip on to k unchanged and empties *ip. A block
// that is not a plain pooled one is copied into a fresh block first.
void ForwInt(intcb** ip, Channel* k);

// Stores the current connection's two address blocks from a connect
// primitive (prm: its parameter block, the selector triple at 17): the
// remote presentation selector, the called presentation selector (the
// called side; null on the calling side) and the SAP indexes. Reads, and on
// a SAP with extended addressing rebuilds, the extension header at the
// front of GIP's first chain. 1 when an address is too long or the header
// is malformed, with the context's blocks unchanged.
int saveadd(const std::uint8_t* prm, const std::uint8_t* rpsel, const std::uint8_t* cdsel, int psap,
            int ssap);

// Cancel: a P-P-ABORT indication to the user, an S-U-ABORT request to the
// session, whichever channels the connection has, then the purge.
void pserror();

// Show: one report of the current connection.
void psshow();

// The show report's class and code, and its item codes of its own.
constexpr int PS_SHOWCLS = 192;
constexpr int PS_SHOWCODE = 1;
constexpr int PS_IPSEL = 34309; // a presentation selector, counted
constexpr int PS_IADDR = 34308; // a session or transport selector, a network address
constexpr int PS_INDEF = 256;   // defined-context count
constexpr int PS_IACTX = 257;   // ACSE context identifier
constexpr int PS_ISUM = 258;    // summary words

// Helpers of the request and indication machines.
// The octets of a chain, read without moving it.
std::size_t psoctets(const bcb* chain, std::uint8_t* out, std::size_t max);

// The entity's counters: four 16-bit ones per entity, four 32-bit ones per
// entity and per connection.
enum { PC_ESTAB, PC_REFUSED, PC_RELEASED, PC_ABNORMAL, PC_N16 };
enum { PC_OSENT, PC_ORECV, PC_ISENT, PC_IRECV, PC_N32 };
void pscount16(int which);
void pscount32(int which, std::uint32_t n);
