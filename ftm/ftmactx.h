// The FTAM protocol machine, entity 62 "ftam": its association context, the
// condition bits the state tables test, the states, the table rows, the
// machine's globals and the routines of the automaton, its abort path, the
// entity's start and its reports.
//
// The machine runs on the dispatcher's thread and is not re-entrant: its
// actions take no arguments and work on the dispatcher's current block,
// channel and context (GIP, GCP, GCCP) and on the globals below.
#pragma once

#include "ftm/ftmaprm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// The context of one association: the kernel's context header, then the
// machine's own fields. ftcxdesc below describes it field by field.

struct ftctx {
    conteXt hdr; // dumsta holds the machine state
    Channel* upchan;
    Channel* dnchan;
    bcb* ctn;
    bcb* parmdoc;
    bcb* pscdl;
    bcb* aetd;
    bcb* aetg;
    bcb* dta;
    bcb* retransm;
    bcb* nbs9[9];
    bcb* fpsdu;
    bcb* lpsdu;
    bcb* wdta;
    bcb* ldta;
    bcb* lcdta;
    void* fstack;
    std::int64_t wcpi, wacpi, acpi, nxcpi, nxsyp, nxack, offst, rsynb;
    std::uint64_t cond;
    std::int32_t asap, psap;
    std::int32_t nxst;
    std::int32_t grpisi, grpnsi;
    std::int32_t dtid, lastid, trstx, fadu, fpci, cpci;
    std::int32_t actid, bdtnb;
    std::int32_t wrec, wsnd;
    std::uint8_t protvers, ccc, parenth, rtdescr, nddescr, dtaerror, datatype;
    std::uint8_t pad[42];
    std::uint8_t grping;
    std::uint8_t grped[4];
    std::uint8_t thresh, nbgrp;
    std::uint8_t cls;
    std::uint8_t fu[2];
    std::uint8_t fqos, atg, stkp;
    std::uint8_t sfu[2];
    std::uint8_t preq, qos, reqac, acsctx, mode, enablck;
    std::uint8_t conc[9];
    std::uint8_t rcmd;
    std::uint8_t sctn[3];
    std::uint8_t more, frec, sfup, ffup;
    std::uint8_t dfltctx;
    std::uint8_t joined; // units confirmed while the ready is awaited, not yet sent
};

// The context as the runtime's displays and the error reports name it:
// name, kind (0 int 32, 1 int 64, 2 int 16, 3 octets, 4 pointer), width of
// one element, count; in field order, the kernel's header first.
struct ftcxfield {
    const char* name;
    std::uint8_t kind;
    std::uint16_t width;
    std::uint16_t count;
};
extern const ftcxfield ftcxdesc[];
extern const int ftcxnhdr; // entries of the kernel's header
extern const int ftcxn;    // all entries

// Offset of entry n by the description's alignment rule; its end.
std::size_t ftcxoff(int n);
std::size_t ftcxend();

// ---------------------------------------------------------------------------
// Condition word bits.

constexpr std::uint64_t FCFLOCK = 0x1;
constexpr std::uint64_t FCREAD = 0x2;
constexpr std::uint64_t FCWRITE = 0x4;
constexpr std::uint64_t FCACCESS = 0x8;
constexpr std::uint64_t FCLIMMGT = 0x10;
constexpr std::uint64_t FCENHMGT = 0x20;
constexpr std::uint64_t FCGROUP = 0x40;
constexpr std::uint64_t FCRECOV = 0x80;
constexpr std::uint64_t FCRESTART = 0x100;
constexpr std::uint64_t FCACLASS = 0x200;
constexpr std::uint64_t FCINIT = 0x1000;
constexpr std::uint64_t FCRDYWAIT = 0x10000;
constexpr std::uint64_t FCRESUME = 0x20000;
constexpr std::uint64_t FCMAYSEND = 0x40000;
constexpr std::uint64_t FCMAYRECV = 0x80000;
constexpr std::uint64_t FCDATAEND = 0x100000;
constexpr std::uint64_t FCRDYOWED = 0x200000;
constexpr std::uint64_t FCSENDER = 0x800000;
constexpr std::uint64_t FCTKWAIT = 0x1000000;
constexpr std::uint64_t FCRESYNC = 0x4000000;

// sfu first octet: aborts carry no FTAM PDU.
constexpr std::uint8_t FSFUNOPDU = 0x40;

// ---------------------------------------------------------------------------
// States (the index of statelist, the context's dumsta).

enum ftstate : std::int16_t {
    T_CLOSED = 0,
    TI_INI_PD = 2,
    TI_INI = 3,
    TI_TRM_PD = 4,
    TI_GRP = 5,
    TI_GRP_PD = 6,
    TI_GRP_RS = 7,
    TI_SEL_PD = 8,
    TI_CRE_PD = 9,
    TI_SEL = 10,
    TI_OPN_PD = 11,
    TI_DES_PD = 12,
    TI_DEL_PD = 13,
    TI_RAT_PD = 14,
    TI_CAT_PD = 15,
    TI_OPN = 16,
    TI_CLO_PD = 17,
    TI_LOC_PD = 18,
    TI_RAS_PD = 19,
    TI_TRE_PD = 20,
    TI_CAN_PD = 21,
    TI_RCO_PD = 23,
    TI_SYM_CF = 24,
    TI_SYM_TK = 25,
    TSENDER = 31,
    TRECVER = 32,
    TR_INI_PD = 33,
    TR_INI = 34,
    TR_TRM_PD = 35,
    TR_GRP = 36,
    TR_GRP_PD = 37,
    TR_GRP_RS = 38,
    TR_SEL_PD = 39,
    TR_CRE_PD = 40,
    TR_SEL = 41,
    TR_OPN_PD = 42,
    TR_DES_PD = 43,
    TR_DEL_PD = 44,
    TR_RAT_PD = 45,
    TR_CAT_PD = 46,
    TR_OPN = 47,
    TR_CLO_PD = 48,
    TR_LOC_PD = 49,
    TR_RAS_PD = 50,
    TR_TRE_PD = 51,
    TR_CAN_PD = 52,
    TR_RCO_PD = 54,
    TR_SYM_ID = 55,
    TR_SYM_TK = 56,
    FTNSTATES = 57,
};

// One row of a state table; a table ends with the terminator row (event
// FEPROTO, mask 0, ftrinv, next state 0), which takes any event.
using ftaction = void (*)();
struct staterow {
    std::uint32_t event;
    std::uint64_t mask;
    ftaction action;
    std::int16_t next;
};

// The table of each state; null for the states nothing leads to.
extern const staterow* const statelist[FTNSTATES];

// ---------------------------------------------------------------------------
// Machine globals.

extern std::int32_t ftevnt; // the current machine event
extern std::int32_t ftrtyp; // diagnostic type of the failure: 1 transient, 2 permanent
extern std::int32_t ftrsrc; // error source
extern std::int32_t ftrobs; // error observer
extern bcb* ftGBP;          // the PDU being built for output
extern int logflag;         // dump every PDU sent or received
// ftride (the diagnostic identifier of the failure) is the codec's, ftm/ftm.h.

// Diagnostic identifiers the machine itself sets.
constexpr std::int32_t FDNOCTX = 9;
constexpr std::int32_t FDBADINI = -1000;
constexpr std::int32_t FDINIDEC = 7;
constexpr std::int32_t FDINVAL = 1007;
constexpr std::int32_t FDPROVAB = 1011;

// Entity codes of a diagnostic's source and observer.
constexpr std::int32_t FEINIUSER = 1;
constexpr std::int32_t FEINIMACH = 2;
constexpr std::int32_t FESUPPORT = 3;
constexpr std::int32_t FERSPMACH = 4;
constexpr std::int32_t FERSPUSER = 5;

// The current context, or null when the current channel has none.
ftctx* ftcx();

// Puts a chain (linked through bufnxt) at the head of the context's input
// queue: what the automaton analyses next.
void ftpushin(ftctx* c, bcb* chain);

// ---------------------------------------------------------------------------
// The automaton and its abort path.

void ftautom();
int ftictx();
void ftrprg();
void ftrinv();
void ftrabr();
void ftrprt();
void ftrusr();

// ---------------------------------------------------------------------------
// Entity start, administration and reports.

int ftspec(int code, void* rec);
void ftshow();
void ftshst(int state, std::uint32_t event, std::uint64_t cond);
void ftrshw(int kind, int where, std::int32_t value);
void ftsctx(int offset);
int ftvcxd();
void* bidon_debug(void* p);

// The entity's parameter octets and its locally supported functional units.
constexpr int FPDECDIAG = 0, FPSCLASS = 1, FPCONNTIM = 2, FPINACT = 3, FPDIRSRV = 4, FPMGTSRV = 5,
              FPDEBUG = 6, FPDIRECT = 7, FPDR10 = 8, FPUPCOMP = 9;
std::uint8_t ftprm(int n);
constexpr std::uint8_t FTDEBUG_STATE = 0x01;

// The largest decoded PDU of the FTAM groups; 0 until the first entity
// start of the process has set the decode tables up.
extern std::int32_t ftlpdu;

// Records of the entity's reception pool.
constexpr std::uint32_t FTSTACKREC = 1600;
extern prpool fstackbloc;

// The report component of entity 62 and its message codes.
constexpr int FTCOMP62 = 41;
enum ftmsg : int {
    FMDECERR = 1,
    FMENCWARN = 2,
    FMCURST = 3,
    FMNXTST = 4,
    FMAUTERR = 5,
    FMPUTPRM = 6,
    FMPOOL = 7,
    FMDECTAB = 8,
    FMEXIT = 9,
    FMALLOC = 10,
    FMDEFAULT = 11,
    FMPROTO = 12,
    FMUSER = 13,
    FMCTX = 14,
    FMSEEPRM = 16,
    FMSEEBUF = 17,
    FMERRID = 18,
    FMSEECTX = 19,
    FMENV = 20,
    FMSPEC = 21,
    FMDECAREA = 22,
    FMBADPST = 23,
    FMBADCTX = 24,
};
extern const fsptext ftmfsp;

// Report helpers: a class-cls report of entity 62 with the given code.
void ftrhdr(int cls, int code);

// The row the automaton takes for an event in a state under a condition word.
const staterow* ftrow(int state, std::uint32_t event, std::uint64_t cond);

// The presentation syntax table the entity start checks (rows of 32 octets:
// kind and length, then the identifier), installed by the process; and the
// check itself: 1 when the entries the machine needs are there.
extern const std::uint8_t (*ftpsttab)[32];
extern int ftpstrows;
int ftvpoi();

// ---------------------------------------------------------------------------
// FTAM user primitives (both directions): the issuers build an interaction
// block of the slot's layout and pass it on channel k. Chains given become
// the block's. 0 when the block went to the channel; -1 when the primitive
// was refused (a counted string that does not fit its field): nothing is
// sent and the chains given are released.

// The parameter area of a slot: its fields' offsets by the layout rule, the
// direction choosing the layout of slots 33 and 34.
struct ftfield {
    const char* name;
    std::uint16_t type; // as the interface trace's descriptors
};
int ftslotfields(int slot, bool up, const ftfield** fields);
int ftfieldoff(int slot, bool up, int n);

// Chain 1 of several parameters: the chains concatenated, with the number
// of buffers of each in qlf; and taken apart again from the current block.
void ftbsbc(bcb* const* values, int n, std::uint8_t* qlf, bcb** out);
void ftdsbc(bcb** values, int n, std::uint8_t* qlf);

int ftxinq(Channel* k, std::int32_t sap, std::uint8_t sclass, std::uint8_t atg, std::uint8_t fqos,
           std::uint8_t cqos, const std::uint8_t* rpsap, const std::uint8_t fu[2],
           std::int32_t window, bcb* const p[6], std::uint16_t code);
int ftxins(Channel* k, std::uint8_t action, std::uint8_t sclass, std::uint8_t atg,
           std::uint8_t fqos, std::uint8_t cqos, const std::uint8_t fu[2], std::int32_t window,
           bcb* ctn, bcb* diag, std::uint16_t code);
int ftxslq(Channel* k, std::uint8_t reqac, const std::uint8_t conc[9], bcb* fname, bcb* acpas,
           bcb* accnt, std::uint16_t code);
int ftxsls(Channel* k, std::uint8_t state, std::uint8_t action, bcb* fname, bcb* diag,
           std::uint16_t code);
int ftxcrq(Channel* k, std::uint8_t override, std::uint8_t reqac, const std::uint8_t conc[9],
           bcb* const p[10], std::uint16_t code);
int ftxcrs(Channel* k, std::uint8_t state, std::uint8_t action, bcb* fname, bcb* catt, bcb* parmdoc,
           bcb* diag, std::uint16_t code);
int ftxraq(Channel* k, const std::uint8_t names[3], std::uint16_t code);
int ftxras(Channel* k, std::uint8_t action, bcb* const p[9], bcb* diag, std::uint16_t code);
int ftxcaq(Channel* k, bcb* const p[6], std::uint16_t code);
int ftxcas(Channel* k, std::uint8_t action, bcb* const p[6], bcb* diag, std::uint16_t code);
int ftxopq(Channel* k, std::uint8_t pmode, std::uint8_t rcmd, std::uint8_t enablck,
           const std::uint8_t ct[3], const std::uint8_t conc[9], std::int32_t actid, bcb* parmdoc,
           std::uint16_t code);
int ftxops(Channel* k, std::uint8_t state, std::uint8_t action, std::uint8_t rcmd,
           const std::uint8_t ct[3], const std::uint8_t conc[9], bcb* parmdoc, bcb* diag,
           std::uint16_t code);
int ftxbgq(Channel* k, std::int32_t thresh, std::uint16_t code);
int ftxlcq(Channel* k, std::uint8_t ident, std::uint8_t lock, std::int32_t number, bcb* names,
           std::uint16_t code);
int ftxlcs(Channel* k, std::uint8_t ident, std::uint8_t action, std::int32_t number, bcb* names,
           bcb* diag, std::uint16_t code);
int ftxrsq(Channel* k, std::uint8_t ident, std::int32_t number, bcb* names, std::uint16_t code);
int ftxdtq(Channel* k, std::uint8_t eod, std::uint8_t action, std::int64_t ckpt, bcb* udata,
           bcb* diag, std::uint16_t code);
int ftxdtr(Channel* k, std::uint8_t eod, std::uint8_t action, std::int64_t ckpt, bcb* elem,
           bcb* diag, std::uint16_t code);
int ftxckq(Channel* k, std::int64_t ckpt, std::uint16_t code);
int ftxcks(Channel* k, std::int64_t ack, std::uint16_t code);
int ftxckr(Channel* k, std::int64_t ack, std::uint16_t code);
int ftxtes(Channel* k, std::uint8_t action, std::int64_t ack, bcb* diag, std::uint16_t code);
int ftxrcq(Channel* k, std::uint8_t reqac, std::int32_t actid, std::int32_t block, std::int64_t rp,
           bcb* passwd, std::uint16_t code);
int ftxrcs(Channel* k, std::uint8_t state, std::uint8_t action, const std::uint8_t ct[3],
           std::int64_t rp, bcb* parmdoc, bcb* diag, std::uint16_t code);
int ftxbtq(Channel* k, const std::uint8_t o[4], std::int32_t i1, std::int32_t i2, bcb* names,
           std::uint16_t code);

// The interface trace of the FTAM service (its tabitf entry), and the name
// of the part of the current block an error report points at (kind 0 the
// parameter at that offset, 1 chain 1, 2 chain 2) added as a string item.
constexpr int FTSERV = 16;
int ftitf(int mode);
void ftitfp(int kind, int offset);

// ---------------------------------------------------------------------------
// Output and delivery.

void ftfdrp(); // releases both chains of the current block
void ftpdrp(); // drops the data chain

// The PDU in ftGBP down: kind 1 or 3 at once in a P-DATA of its own, kind 2
// onto the data chain; context 16 the FTAM PCI, 32 the FADU, 64 the
// document context, else the identifier itself. Flags 0x08 begin and 0x40
// end a unit.
void ftqpdu(std::int32_t flags, int kind, int context);
// The data chain down as one burst (with the checkpoint it marks).
void ftxpdu();
// Received data, a received checkpoint, a confirmed send: to the user.
void ftxref();
void ftxcki();
void ftxsnf();
// The acknowledgement of an F-RECEIVE request: 1 accepted, 0 refused.
int ftvcks(const intcb* i);
// What the bulk-data actions leave for ftxref: end of data, action result,
// diagnostic.
extern std::uint8_t ftVeod;
extern std::uint8_t ftVars;
extern bcb* ftVdia;

// ---------------------------------------------------------------------------
// Flow control, tokens and synchronization (rows and the actions that call
// them). ftlryq, the ready owed to the stack side, is in ftm/ftmblk.h.

void ftlryi();
void ftlmii();
void ftlmif();
void ftlgtq();
void ftlgti();
void ftlpti();
void ftkryi();
void ftlmiq(std::int64_t* counter, int a, std::uint8_t b);
void ftlmis(std::int32_t serial);
void ftlmid();
void ftlmic();
void ftkmii();
void ftkmif();
void ftlari();
// Resynchronization request (restart, with the cancel PDU) and response
// (with the answering PDU and the serial number asked for).
void ftlrsa(Channel* k, bcb* pdu);
void ftlrsy(Channel* k, bcb* pdu, std::int32_t serial);

// ---------------------------------------------------------------------------
// File regimes: selection, management, grouping and the open regime.

// Parameter checks: requested access against the agreed functional units
// (copied out), concurrency control (mode 0 a request, 1 a response against
// the request, 2 against a merged value) and attribute names.
int ftvrxp(std::uint8_t access, std::uint8_t* out);
int ftvccp(std::uint8_t access, const std::uint8_t* given, std::uint8_t* stored, int mode);
int ftvanp(const std::uint8_t* names);
// Contents types {form: 0 document type, 1 abstract syntax, 2 unknown;
// abstract syntax; document type}: a known document type (ftvctp), or
// unknown too (ftvctq); one of the association's contents types (ftvct2);
// the one a response gives against the one stored, which may take it
// (ftvcts); document type parameters valid for it (ftvdtp, rewound).
int ftvctp(const std::uint8_t* ct);
int ftvctq(const std::uint8_t* ct);
int ftvct2(bcb* ctn, const std::uint8_t* ct);
int ftvcts(std::uint8_t* stored, const std::uint8_t* requested);
int ftvdtp(bcb** param, const std::uint8_t* ct);
// Processing mode for a contents type, recovery mode (a stored value not 0
// is the proposal plus 2: the response is checked against it), FADU-lock
// enable; each copied out.
int ftvpmp(const std::uint8_t* ct, std::uint8_t pmode, std::uint8_t* out);
int ftvrmp(std::uint8_t given, std::uint8_t* stored);
int ftvelp(std::uint8_t enable, std::uint8_t* out);
// A FADU identity (the identity octet of the user primitives) for the
// actions asked (0x04 locate, 0x08 erase) on a document type; a FADU lock.
int ftvfip(int code, std::uint8_t ident, std::uint8_t actions);
int ftvflp(std::uint8_t lock, std::uint8_t enable);

// The primitives of a group, as the group mask and list hold them.
constexpr std::uint8_t FGSELECT = 0x01, FGCREATE = 0x02, FGREADATT = 0x04, FGCHGATT = 0x08,
                       FGOPEN = 0x10, FGCLOSE = 0x20, FGDESEL = 0x40, FGDELETE = 0x80;
// Whether the current context collects grouped requests or responses.
bool ftgrpreq();
bool ftgrprsp();
// A grouped request and a grouped response of the current context: 1, or 0
// after diagnostic 1015.
int ftgreq(std::uint8_t bit);
int ftgrsp(std::uint8_t bit);
// A refused select, create or open: the group comes back to the state it
// began in, or the next state is the one given.
void ftgrfail(std::int32_t outside);
// The name of the PDU in ftGBP traced when logging is on (a copy a caller
// still gives is released: the PDU trace masks the passwords itself), then
// down in the FTAM PCI context: inside a group as it stands, outside it standalone
// after the ready owed.
void fttrpdu(const char* name, bcb* shown);
void ftqfpdu(bool grouped, const char* name, bcb* shown = nullptr);

void ftfslq();
void ftpslq();
void ftfsls();
void ftpsls();
void ftfcrq();
void ftpcrq();
void ftfcrs();
void ftpcrs();
void ftfdsq();
void ftpdsq();
void ftfdss();
void ftpdss();
void ftfdlq();
void ftpdlq();
void ftfdls();
void ftpdls();
void ftfraq();
void ftpraq();
void ftfras();
void ftpras();
void ftfcaq();
void ftpcaq();
void ftfcas();
void ftpcas();

void ftfigq();
void ftfsgq();
void ftfogq();
void ftpigq();
void ftpsgq();
void ftpogq();
void ftfegq();
void ftpegq();
void ftfbgs();
void ftpbgs();
void ftfegs();
void ftpegs();
void ftfopq();
void ftpopq();
void ftfops();
void ftpops();
void ftfrcq();
void ftprcq();
void ftfrcs();
void ftprcs();
void ftflcq();
void ftplcq();
void ftflcs();
void ftplcs();
void ftfrsq();
void ftprsq();
void ftfrss();
void ftprss();
void ftfclq();
void ftpclq();
void ftfcls();
void ftpcls();
// Parameter checks and negotiation (ftmaneg.cpp). Each returns 1 when the
// value is acceptable, else sets ftride, reports it and returns 0. The
// negotiating ones store a proposal (resp false) or check a response
// against the stored proposal and store the outcome (resp true).

// The locally supported functional units: a count octet, then the two
// octets of the functional-units bit string (read ... grouping; recovery).
// They are entity 62's flag octets, so that the operator's "vary entity 62
// flag" statements (a recovery turned off in fti.init) reach the
// negotiation; the built-in record stands where the entity has none.
inline constexpr std::uint8_t ftfudflt[3] = {0x02, 0x3f, 0x40};
inline const std::uint8_t* ftfusup() {
    const lecb* e = GLP;
    const Def_ctx* d = e && e->lecblid == 62 ? e->lecbcdp : nullptr;
    return d && d->dumflag && d->dumflag[0] >= 2 ? d->dumflag : ftfudflt;
}

int ftvsc2(std::uint8_t classes);
int ftvscp(std::uint8_t sclass, std::uint8_t* stored, bool resp);
int ftvfu2(std::uint8_t classes, std::uint8_t units0, std::uint8_t masks[2]);
int ftvfup(const std::uint8_t units[2], std::uint8_t* sclass, std::uint8_t stored[2], bool resp);
int ftvpvp(std::uint8_t version, std::uint8_t* stored, bool resp);
int ftvagp(std::uint8_t groups, std::uint8_t* stored, bool resp);
// stored: 0 for a proposal, else the proposal plus 3.
int ftvfqp(std::uint8_t* stored, std::int32_t given, std::uint8_t fu1);
int ftvrxp(std::uint8_t reqac, std::uint8_t* out);
int ftvanp(const std::uint8_t names[3]);
int ftvovp(std::uint8_t override);
int ftvfap(std::uint8_t flag, std::uint8_t* out);
int ftvelp(std::uint8_t enable, std::uint8_t* out);
int ftvflp(std::uint8_t lock, std::uint8_t enable);
int ftvpap(const std::uint8_t actions[2], std::uint8_t out[2]);
// stored: 0 for a proposal, else the proposal plus 2.
int ftvrmp(std::uint8_t mode, std::uint8_t* stored);
// mode 0 a request, 1 a response against the request, 2 a response against
// a merged value; given null or with presence octet 0 when absent.
int ftvccp(std::uint8_t reqac, const std::uint8_t given[9], std::uint8_t stored[9], int mode);

// Contents types (3 octets: form 0 document type, 1 abstract syntax, 2
// unknown; abstract syntax position; document type code) and presentation
// context lists: definition records (length n, abstract syntax, identifier
// in 16 bits, result, n - 4 transfer syntaxes), result records (the same
// with at most one transfer syntax) and association records (contents
// type, abstract syntax, identifier in 16 bits, result, transfer syntax).
// Abstract and transfer syntaxes are presentation syntax table entries.

// The octets of one buffer (cursor left at its start); a new buffer of them.
std::vector<std::uint8_t> ftoctets(bcb* b);
// A received element: its three header octets into head, and its contents
// (their number in *len) where they lie when they are one stretch, else
// copied into *scratch; null when the element is shorter than its header.
const std::uint8_t* ftelement(const bcb* b, std::uint8_t head[3], std::size_t* len,
                              std::vector<std::uint8_t>* scratch);
// The first octet of an element (its kind), or -1 when it has none.
int ftelkind(const bcb* b);
bcb* ftbufof(const std::vector<std::uint8_t>& v);
// A definition record (ct null) or an association record (ts[0] completes it).
void ftapce(bcb** chain, const std::uint8_t* ct, std::uint8_t as, std::int32_t id,
            std::uint8_t result, const std::uint8_t* ts, int n);
// The proposal of a contents type list (released): one context per abstract
// syntax, identifiers last + 2, last + 4 ..., then the FADU context when a
// structured document type is proposed.
void ftbpcl(bcb** ctlist, bcb** def, bcb** assoc, std::int32_t* last);
// The identifier of an accepted context of that abstract syntax offering
// that transfer syntax; 0 when none.
std::int32_t ftgpci(bcb* list, std::uint8_t as, std::uint8_t ts);
// The transfer syntax the association list gives the context; 0 none, 16
// when there is no list.
std::uint8_t ftgpce(bcb* assoc, std::int32_t id);
// A received definition list turned into the result list (replacing it).
bcb* ftupcl(bcb** def, bcb* assoc);
// The requested contents types kept when a context offers them, with their
// association records; sets the context's FADU identifier.
void ftuctl(bcb** ctlist, bcb* list, bcb** assoc);
// A returned contents type list checked against the association list and
// the result list: 1 with the association list replaced by the agreed
// records (transfer syntax filled in), else 0 with 2019.
int ftvctl(bcb** assoc, bcb* ctlist, bcb* rl);
// The 3-octet contents types of an association list.
bcb* ftctof(bcb* assoc);
// The agreed functional units mirrored into the condition word.
void ftmirror(ftctx* c);
// Checkpointing is active on the association.
bool ftckpt(const ftctx* c);
// The reception pool's element for the fragmented-data decoder; 0 with
// diagnostic 9 when the pool is exhausted.
int ftfcsinit(ftctx* c);
// A contents type of form 0 naming a document type with a descriptor.
int ftvctp(const std::uint8_t ct[3]);

// ---------------------------------------------------------------------------
// Actions of the FTAM regime (ftmaini.cpp the initiator's, ftmares.cpp the
// responder's) and what their release steps share: a PDU marked for the
// FTAM PCI context, traced under its label and sent down on the context's
// provider channel with the code; the received user data of the current
// block, rewound and traced (null when there is none), both chains taken.

int ftrlpdu(bcb* pdu, const char* label, std::uint16_t code);
// When logging is on, the PDU traced under its label with every run of
// secret octets (the filestore password) masked.
void fttrmask(const char* label, bcb* pdu, const std::vector<std::vector<std::uint8_t>>& secret);
// 1 when the application context name (contents octets) is FTAM's.
int ftvacn(const bcb* acn);
void ftprfs();
void ftfinq();
// The parts of an A-ASSOCIATE indication's or confirmation's two chains by
// their presence bits, the chains taken.
void ftassparts(intcb* i, bcb* p1[3], bcb* p2[7]);
void ftpins();
bcb* ftrlin(const char* label);
void ftftrq();
void ftptrs();
void ftptrq();
void ftpinq();
void ftfrfs();
void ftfins();
// The refusal of the association being indicated, with the F-INITIALIZE
// response PDU carrying the action result and the diagnostic.
void ftrfsd(std::int32_t action, bcb* diag);
void ftftrs();
