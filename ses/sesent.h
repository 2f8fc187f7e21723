// The session entity: its connection context, its entity data, the
// dispatch of requests and transport events, the show, cancel, filter,
// time-out and report functions, and the sending, flow-control and abort
// routines every SPDU leaves through.
#pragma once

#include "gen/osibuf.h"
#include "gen/osiprm.h"
#include "gen/osiker.h"
#include "gen/ositprm.h"

#include <cstddef>
#include <cstdint>

// Parameter lengths of the transport's connect and response blocks.
inline constexpr int TCONLEN = int(sizeof(tconblk));
inline constexpr int TACCLEN = int(sizeof(taccblk));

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
    bcb* heldhead; // the start of a TSDU whose SPDU headers are not all in
    // TSDUs read while the user had not yet taken the last one (linked
    // through bufprp, bufpri1 TEOT where the piece ends its TSDU), and
    // whether one is asked for: an abort behind an untaken unit is not held
    // up by it.
    bcb* ahead;
    uint8_t peek;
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

// Why a connection ends in a protocol error: an item of the report, and a
// counter of the entity's record each.
enum sperr : uint8_t {
    SPWNONE,     // not given: an abort the session raised itself
    SPWDECODE,   // an SPDU the decoder refuses, or of no received-SPDU handler
    SPWSTATE,    // an SPDU the connection's state does not take
    SPWTOKEN,    // the sender lacks a token the SPDU needs, or gives or asks one it may not
    SPWFUNIT,    // an SPDU of a functional unit not agreed, or not allowed by those agreed
    SPWSERIAL,   // a serial number missing, out of range, or not the one expected
    SPWFLOW,     // an SPDU on the transport flow it does not belong to
    SPWANNOUNCE, // an SPDU against its PR announcement, or more announcements than kept
    SPWADDR,     // CN: addresses too long for a SAP without extended addressing
    SPWTKSET,    // CN, AC, RA: a token setting that is not allowed
    SPWVERSION,  // CN: no common version, or more user data than version 1 takes
    SPWCAPA,     // CN, AC: capability data without activity management
    SPWEXCEPT,   // CN, AC: exceptions without half-duplex
    SPWDUPLEX,   // CN: neither half-duplex nor duplex; AC: not exactly one of them
    SPWEXPED,    // CN: expedited data without the transport's expedited flow
    SPWN
};

// Counters of the entity's record (16-bit, then 32-bit); the protocol
// errors by reason from SCPROTO on (SPWNONE is not counted).
enum { SCSUCC, SCFAIL, SCNORM, SCABN, SCHIGH, SCPROTO, SCN16 = SCPROTO + int(SPWN) - 1 };
constexpr int scproto(sperr why) {
    return SCPROTO + int(why) - 1;
}
enum { SCOSENT, SCORECV, SCUSENT, SCURECV, SCN32 };

// Report codes of class 2 and their items.
inline constexpr int SRPROTO = 3;  // protocol error
inline constexpr int SRLOCAL = 4;  // local error
inline constexpr int SRDROP = 5;   // event of no handler, dropped
inline constexpr int IRCONN = 258; // connection number
inline constexpr int IRSTATE = 33038;
inline constexpr int IRRAW = 34307; // first octets of the last TSDU received
inline constexpr int IRWHY = 259;   // the protocol error's reason (sperr)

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

// Received SPDUs by the decoder's number; an empty slot is a protocol error.
using sesin = void (*)();
inline constexpr int NSESIN = 38;
extern sesin sesin_table[NSESIN];

// Tokens that the functional units low make available: two bits a token
// while a connection is made, one bit a token from then on; and whether a
// token setting has the pair 11 that no side may propose.
inline uint8_t spairs(uint8_t fl) {
    return uint8_t((fl & FUHALF ? 0x03 : 0) | (fl & FUMINOR ? 0x0c : 0) |
                   (fl & (FUMAJOR | FUACT) ? 0x30 : 0) | (fl & FUNEGREL ? 0xc0 : 0));
}
inline uint8_t sones(uint8_t fl) {
    return uint8_t(spairs(fl) & 0x55);
}
inline bool sresv(uint8_t ts) {
    return ((ts & 0xaa) >> 1) & ts & 0x55;
}

// Requests that open and close connections.
void sesrq_connect(sesctx* cx);
void sesrq_connect_rsp(sesctx* cx);
void sesrq_uabort(sesctx* cx);
void sesrq_refuse(sesctx* cx);
void sesrq_release(sesctx* cx);
void sesrq_release_rsp(sesctx* cx);
void sesrq_release_nt_rsp(sesctx* cx);
sesctx* stryreuse(const uint8_t* parm, const uint8_t* tsel, const uint8_t* nsap);
void sreuse();
// Address extension items at the front of the first chain of the current
// interaction into the work area: 0, -1 (no length octet left), 100 (an
// item too long or past the chain's end; nothing taken).
int SDecAddr(int n, int sap, const uint8_t* tsel);
void SMkTCon();
void SMkTAcc();
void snego(sesctx* cx, uint8_t fh, uint8_t fl, uint8_t vers, uint8_t ts, uint8_t mask, uint8_t ext,
           int32_t vm);

// Transport events.
void sestev_conind(sesctx* cx);
void sestev_concnf(sesctx* cx);
void sestev_dataind(sesctx* cx);
void sestev_disind(sesctx* cx);
void sestev_readyind(sesctx* cx);
void sestev_expind(sesctx* cx);
void sestev_expreadyind(sesctx* cx);
// The user is ready for more: what was read ahead of it is taken, or a
// T-READY-Req goes to the transport when none is asked for yet.
void stready(sesctx* cx);
// One piece of a TSDU from the transport; eot: it ends its TSDU.
void srecv(sesctx* cx, bcb* piece, uint8_t eot);

// Received connection, release and abort SPDUs.
void sesin_error();
void sesin_cn();
void sesin_ac();
void sesin_rf();
void sesin_fn();
void sesin_dn();
void sesin_nf();
void sesin_ab();
void sesin_aa();
// The functional-unit and V(M) checks of a connection (fh, fl: the units
// chosen), for a received CN and AC and for the user's connect request and
// response alike; ac: the rules of the answer (exactly one of half-duplex
// and duplex). SPWNONE when all hold.
sperr sfucheck(uint8_t fh, uint8_t fl, int32_t vm, bool ac);

// Data-phase requests that move data and tokens, and the token rules:
// spigkr gives the tokens of the token scratch octet, spipkr checks a
// request for tokens, spigt takes the tokens a received SPDU gives and
// spipt checks the peer's request for tokens (0 after a protocol error);
// svertkp2 checks a responding token setting against the proposed one
// (1 valid).
void sesrq_data(sesctx* cx);
void sesrq_typed_data(sesctx* cx);
void sesrq_expedited(sesctx* cx);
void sesrq_give_tokens(sesctx* cx);
void sesrq_please_tokens(sesctx* cx);
void sesrq_ready(sesctx* cx);
void sesrq_exp_ready(sesctx* cx);
void spigkr(sesctx* cx);
void spipkr(sesctx* cx);
void spigt(sesctx* cx);
int spipt(sesctx* cx);
int svertkp2(uint8_t resp, uint8_t prop);

// Received data, token and expedited SPDUs, and what their handlers share:
// whether an RS is announced, releasing the record's buffers, dropping an
// SPDU (T-READY-Req) and the protocol-error abort, with the record's
// buffers released (sproto) or as they are (sperror).
bool srsahead(const sesctx* cx);
void sdroprec();
void sdrop(sesctx* cx);
void sproto(sperr why);
void sperror(sperr why);
void sesin_dt();
void sesin_gt();
void sesin_pt();
void sesin_ex();
void sesin_td();

// Minor and major synchronization: requests, responses, received points
// and confirmations, the PR announcing an MAA, and smatch, which takes the
// announcement of an SPDU of the given PR type off the ring (0 after a
// protocol error).
void sesrq_minor_sync(sesctx* cx);
void sesrq_minor_sync_rsp(sesctx* cx);
void sesrq_act_end(sesctx* cx);
void sesrq_act_end_rsp(sesctx* cx);
void sesin_mip();
void sesin_mia();
void sesin_map();
void sesin_maa();
void sesin_pr_maa();
int smatch(int ptype);

// Activities: start, resume, interrupt and discard with their
// acknowledgements, the received AS, AR, AI, AD, AIA and ADA, and the PRs
// announcing an RS or an RA.
void sesrq_act_start(sesctx* cx);
// What the data-phase requests share: refusing the current request (its
// chains go back, the connection aborts as a local error); whether this
// side holds the major/activity token and the minor and data tokens where
// they exist; a counted string of a request's parameters cut to max octets
// into out (null when empty).
void srefuse();
bool sholdsall(const sesctx* cx);
const uint8_t* scounted(const uint8_t* p, int max, uint8_t* out);
void sesrq_act_int(sesctx* cx);
void sesrq_act_ack(sesctx* cx);
void sesin_as();
void sesin_ai();
void sesin_aia();
void sesin_pr_rs();
void sesin_pr_ra();

// Resynchronization: the request and the response (reached through
// sesrq_act_start), the received RS and RA, and spmwin, which says whether
// the resynchronization recorded in the context takes precedence over the
// other one of the given type and serial number (tie: 1 when the recorded
// one gives way to an equal one).
void sresync(sesctx* cx);
void sesin_rs();
void sesin_ra();
int spmwin(int type, int32_t serial, int tie);

// Capability data, give control and exception reports: the requests and
// responses, and the received CD, CDA, GTC, GTA, ER and ED.
void sesrq_give_control(sesctx* cx);
void sesrq_give_control_rsp(sesctx* cx);
void sesrq_capdata(sesctx* cx);
void sesrq_capdata_rsp(sesctx* cx);
void sesrq_uexception(sesctx* cx);
void sesin_cd();
void sesin_cda();
void sesin_gtc();
void sesin_gta();
void sesin_er();

int sesrq_check(sesctx* cx);
void sto(sesctx* cx);
void sreprt(sesctx* cx, int type, int arg);
void smbid(sesctx* cx);
void scount16(sesctx* cx, int which);
void scount32(int which, uint32_t n);

// Sending, flow control, abort. sbare: an interaction of no parameter and
// no buffer on the channel; stotm: the expiry of a connection's timer.
void sbare(Channel* k, uint16_t code);
void stotm();
void ssend(uint8_t flag);
void ssend1();
void srdyid(uint8_t rw);
int ssendp(int ptype);
void ssenda();
void sunbl();
void spurge(bool all);
void sspec();
void sger(int reason, const uint8_t* abdata);
