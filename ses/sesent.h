// The session entity: its connection context, its entity data, the
// dispatch of requests and transport events, the show, cancel, filter,
// time-out and report functions, and the sending, flow-control and abort
// routines every SPDU leaves through.
#pragma once

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "trs/trsprm.h"

#include <cstddef>
#include <cstdint>

// Session states
enum : int32_t {
    SSIDLE = 0,
    SSTCON = 1,
    SSCNSENT = 2,
    SSFNSENT = 3,
    SSMAPSENT = 4,
    SSRSSENT = 5,
    SSADSENT = 6,
    SSCNRECV = 8,
    SSFNRECV = 9,
    SSMAPRECV = 10,
    SSRSRECV = 11,
    SSADRECV = 12,
    SSDATA = 13,
    SSCLOSING = 16,
    SSGTCSENT = 18,
    SSEDSENT = 19,
    SSERRECV = 20,
    SSCDSENT = 21,
    SSCDRECV = 22,
};

// Abort reasons: the Transport Disconnect octet of the AB.
inline constexpr int SGLOCAL = 9;
inline constexpr int SGPROTO = 5;
inline constexpr int SGUSER = 2;

// Session connection context.
struct sesctx {
    conteXt hdr; // dumsta is the session state
    int32_t tsize;
    int32_t sapidx; // the transport SAP
    int32_t ssap;   // the session user's SAP; -1 while only a kept transport
    uint8_t addr[71];
    Channel* lower;
    Channel* upper;
    timblk timer;
    bcb* sqhead; // send queue, linked through bufprp
    bcb* sqtail;
    int32_t sqcount;
    int32_t window;
    uint8_t rdywant;
    uint8_t aborting;
    uint8_t activity;
    uint8_t relcoll;
    uint8_t syncconf;
    uint8_t gtcrecv;
    uint8_t keepab;
    uint8_t texp; // the transport connection has the expedited flow
    uint8_t keeprel;
    uint8_t accepting;
    uint8_t collans;
    uint8_t optbit;
    int32_t va, vm, vr, rsserial;
    uint8_t fuhigh, fulow;
    uint8_t tokens, tkscratch, tkset, tkmask;
    uint8_t versions;
    uint8_t nbusy, nowed, ebusy, eowed;
    uint8_t rstype;
    uint8_t prring[2 + 6];
    bcb* equeue;
    bcb* heldexp;
    uint8_t rcvstate;
    uint8_t openssdu;
    uint8_t topts;
};

inline sesctx* sesof(void* p) {
    return static_cast<sesctx*>(p);
}

// Entity data: option octets 1 to 3 (octet 0 is not read) and the four
// parameters.
inline uint8_t sopt(int n) {
    return GDCP && GDCP->dumflag ? GDCP->dumflag[n] : 0;
}
inline uint8_t sparm(int n) {
    return GDCP ? GDCP->parm[n] : 0;
}

// Counters of the entity's record (16-bit, then 32-bit).
enum { SCSUCC, SCFAIL, SCNORM, SCABN, SCHIGH, SCN16 };
enum { SCOSENT, SCORECV, SCUSENT, SCURECV, SCN32 };

// Report codes of class 2 and their items.
inline constexpr int SRPROTO = 3;  // protocol error
inline constexpr int SRLOCAL = 4;  // local error
inline constexpr int SRDROP = 5;   // event of no handler, dropped
inline constexpr int IRCONN = 258; // connection number
inline constexpr int IRSTATE = 33038;
inline constexpr int IRRAW = 34307; // first octets of the last TSDU received

// The session's current buffer: what a builder leaves and ssend sends.
extern bcb* SGBP;

// Entity functions (the entity block's four).
void procse();
void sshow();
void scnxcan();
int ssspe(int event, void* filter);
inline constexpr entfns sesfns = {procse, sshow, scnxcan, ssspe};

// Handler tables: requests by slot, transport events by the low octet;
// a slot of a handler not present refuses its event.
using sesrq = void (*)(sesctx* cx);
inline constexpr int NSESRQ = 29;
inline constexpr int NSESTEV = 7;
extern sesrq sesrq_table[NSESRQ];
extern sesrq sestev_table[NSESTEV];
void prcse2();

int sesrq_check(sesctx* cx);
void sto(sesctx* cx);
void sreprt(sesctx* cx, int type, int arg);
void smbid(sesctx* cx);
void scount16(sesctx* cx, int which);

// Sending, flow control, abort.
void ssend(uint8_t flag);
void ssend1();
void srdyid(uint8_t rw);
int ssendp(int ptype);
void ssenda();
void sunbl();
void spurge(bool all);
void sspec();
void sger(int reason, const uint8_t* abdata);
