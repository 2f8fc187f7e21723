// The kernel of the OSI runtime: layer entities, contexts, the SAP table,
// interaction blocks, channels and the dispatcher's run queues, the timer
// wheel, and the customisation layer (guarded memory, fatal errors, boundary
// entities, the shortage notifier).
//
// Layouts keep the field order of the kernel's structures with natural
// alignment: the debugger walks them with its own field lists.
#pragma once

#include <cstddef>
#include <cstdint>

struct bcb; // buffer control block (gen/osibuf.h)
struct md;  // memory descriptor (gen/osibuf.h)
struct lecb;
struct Channel;

// ---------------------------------------------------------------------------
// Magic words

inline constexpr uint32_t INTMAGIC = 0xff1cb1cbu;  // interaction block in use
inline constexpr uint32_t INTFREE = 0x7f1cb1cbu;   // interaction block free
inline constexpr uint32_t CHMAGIC = 0xffccbccbu;   // channel in use
inline constexpr uint32_t RCMAGIC = 0xffccdccdu;   // resumed-call element
inline constexpr uint32_t MEMTRAIL = 0xffecbecbu;  // trailer of guarded memory
inline constexpr uint32_t MAGICUSED = 0x80000000u; // bit 31: in use

// ---------------------------------------------------------------------------
// Interaction block

inline constexpr int INTPARMLG = 128;

// intctrl bits
inline constexpr uint8_t ICPRIO = 0x80;   // overtakes ordinary interactions
inline constexpr uint8_t ICSTATIC = 0x40; // never returned to a pool
inline constexpr uint8_t ICPOOLED = 0x20; // pooled block
// Sent by the stack itself for a user it has not got (a refusal on a SAP
// with nobody to take the call), never by a user.
inline constexpr uint8_t ICPROVIDER = 0x08;
inline constexpr uint8_t ICSUPPL = 0x02; // block of a supplementary pool

// intevnt bits
inline constexpr uint16_t EVUP = 0x1000;    // toward the user
inline constexpr uint16_t EVDOWN = 0x2000;  // toward the provider
inline constexpr uint16_t EVCONN = 0x100;   // connection establishment
inline constexpr uint16_t EVDATA = 0x200;   // within a connection
inline constexpr uint16_t EVABORT = 0x400;  // abort
inline constexpr uint16_t EVREFUSE = 0x800; // refusal or release answer
inline constexpr uint16_t EVSLOT = 0x7f;    // primitive slot in its service

// Service description routine of the interface trace: the interaction is
// GIP, the argument the display mode.
using itfrtn = int (*)(int mode);

struct intcb {
    uint32_t magic;
    intcb* intnxt;
    uint8_t intctrl;
    uint8_t intlength;
    uint16_t intevnt; // primitive code; 0xffff (-1) in a block never used
    void* intprev;
    itfrtn intsap;
    bcb* intbf1p;
    bcb* intbf2p;
    uint8_t intparm[INTPARMLG];
};

// ---------------------------------------------------------------------------
// Run-queue elements: half-channels, resumed calls (and, in the stack
// daemon's build, free-standing interaction blocks) share this header.

// control octet of an element
inline constexpr uint8_t QPRIO = 0x80;   // priority element
inline constexpr uint8_t QSUSP = 0x40;   // suspended by its entity
inline constexpr uint8_t QSHORT = 0x20;  // with QSUSP: only while a shortage lasts
inline constexpr uint8_t QKIND = 0x18;   // element kind
inline constexpr uint8_t QKINT = 0x00;   // interaction block
inline constexpr uint8_t QKUP = 0x08;    // upper half
inline constexpr uint8_t QKRES = 0x10;   // resumed call
inline constexpr uint8_t QKDOWN = 0x18;  // lower half
inline constexpr uint8_t QACTIVE = 0x04; // on the active run queue
inline constexpr uint8_t QSUSPQ = 0x02;  // on the suspended run queue
inline constexpr uint8_t QTRACE = 0x01;  // traced

struct qelem {
    uint32_t magic;
    qelem* next;
    uint8_t control;
    uint8_t state; // channel state (upper half only)
    uint16_t num;  // channel number (upper half only)
    qelem* prev;
};

struct halfch {
    uint32_t magic;
    qelem* next;
    uint8_t control;
    uint8_t state;
    uint16_t num;
    qelem* prev;
    intcb* first;
    intcb* last;
    void* context;
    struct lecb* lecb;
};

// Resumed-call element, owned by the entity that posts it.
using rcrtn = void (*)(void* arg);
struct rescall {
    uint32_t magic;
    qelem* next;
    uint8_t control;
    uint8_t state;
    uint16_t num;
    qelem* prev;
    void* context;
    lecb* entity;
    void* arg;
    rcrtn routine;
};

static_assert(offsetof(halfch, prev) == offsetof(qelem, prev));
static_assert(offsetof(rescall, prev) == offsetof(qelem, prev));
static_assert(offsetof(intcb, intnxt) == offsetof(qelem, next));
static_assert(offsetof(intcb, intctrl) == offsetof(qelem, control));
static_assert(offsetof(intcb, intprev) == offsetof(qelem, prev));

// Channel states
inline constexpr uint8_t CHFREE = 0;
inline constexpr uint8_t CHCREATED = 'C';
inline constexpr uint8_t CHFIRST = 'a';
inline constexpr uint8_t CHACTIVE = 'A';
inline constexpr uint8_t CHCLOSING = 'c';
inline constexpr uint8_t CHERROR = 'd';

struct Channel {
    halfch chup; // feeds the upper entity
    halfch chdw; // feeds the lower entity
    Channel* chnxa;
    Channel* chpra;
    int32_t chsap;
};

// ---------------------------------------------------------------------------
// Entities, data records, contexts

struct Def_ctx {
    void* dumnxt; // list of displayable parameters
    int32_t dumsta;
    uint16_t dumnum;
    uint16_t dumctrl;
    uint8_t* dumflag; // count octet, then the flag octets
    uint8_t parm[4];
    uint8_t privat[40];
};

// Entity states (dumsta)
inline constexpr int32_t ENTACTIVE = 'a';
inline constexpr int32_t ENTSTOP = 'S';
inline constexpr int32_t ENTENDED = 'c';

struct conteXt {
    conteXt* dumnxt;
    int32_t dumsta;
    uint16_t dumnum;
    uint16_t dumctrl; // owner entity id; bit 15 in use
    conteXt* dumnxa;
    conteXt* dumpra;
    struct cnthdr* dumcntr; // counter block (stack daemon's build); null: none
};

inline constexpr uint16_t CXINUSE = 0x8000;

// Counter block of an entity or a context (stack daemon's build). The blocks
// of one pool lie one after the other in one allocation; links are byte
// distances so that the layout read by the administration answers is the
// same in every build: the header, n32 32-bit counters, then n16 16-bit
// counters (n16 rounded up to even).
struct cnthdr {
    int32_t link; // distance to the next free block; 0 none
    uint8_t n16;  // 16-bit counters
    uint8_t n32;  // 32-bit counters
    uint16_t unused;
    uint32_t off16; // offset of the 16-bit counters from the block
};
static_assert(sizeof(cnthdr) == 12 && offsetof(cnthdr, n16) == 4 && offsetof(cnthdr, n32) == 5 &&
              offsetof(cnthdr, off16) == 8);

inline uint32_t* cnt32(cnthdr* c) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(c) + sizeof(cnthdr));
}
inline uint16_t* cnt16(cnthdr* c) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(c) + c->off16);
}
// Octets of one block with these counts.
inline size_t cntsize(int n16, int n32) {
    return sizeof(cnthdr) + 4 * size_t(n32) + 2 * size_t((n16 + 1) & ~1);
}

// Special-event codes of lecbspec
inline constexpr int SPBOOT = -4;
inline constexpr int SPINIT = 0;
inline constexpr int SPDUMP = -3;
inline constexpr int SPSTOP = -1;
inline constexpr int SPFIND = -2;
inline constexpr int SPCODEC = 50;

using entfn = void (*)();
using specfn = int (*)(int code, void* p);

struct lecb {
    lecb* lecbnxt;
    Def_ctx* lecbcdp;
    uint16_t lecbchn;
    uint16_t lecbchmi;
    Channel* lecbchf;
    Channel* lecbch1;
    Channel* lecbch2;
    uint16_t lecbcxn;
    uint16_t lecbcxmi;
    conteXt* lecbcxf;
    conteXt* lecbcx1;
    conteXt* lecbcx2;
    uint16_t lecbmsk;
    uint16_t lecblid;
    entfn lecbnlm;
    entfn lecbdis;
    entfn lecbcan;
    specfn lecbspec;
    uint16_t lecbmaxh;
    uint32_t lecbsize;
    conteXt* lecbcxff;
    uint16_t lecbmaxn;
    int16_t lecbdecz; // -1: boundary entity
    const char* lecbtitle;
    uint8_t lecbname;
    uint8_t lecbserv;
    uint8_t lecbused[2];
    uint8_t lecbintr;
    uint8_t lecbintu;
    uint8_t lecbser2;
    uint8_t lecbiexp;
    char lecbextn[12];
    uint8_t lecbalpr;
    uint8_t lecbdalpr;
    uint8_t lecbtype;
    const void* lecbfsp;
    Channel* lecbhff;
    // Counter blocks (stack daemon's build): counts of the entity's own
    // block and of each context's, the number of context blocks, the
    // entity's block and the free context blocks.
    uint8_t lecbn16;
    uint8_t lecbn32;
    uint8_t lecbcn16;
    uint8_t lecbcn32;
    uint16_t lecbncb;
    cnthdr* lecbcntr;
    cnthdr* lecbcfree;
};

// ---------------------------------------------------------------------------
// SAP table

struct sapals {
    const uint8_t* addr; // counted string
    sapals* next;
};

struct sapreg {
    void* regfirst;
    void* reglast;
};

// sapnat bits
inline constexpr uint8_t SAPNOSEL = 0x01;  // no selector of its own
inline constexpr uint8_t SAPCOMP = 0x02;   // composed address
inline constexpr uint8_t SAPFULL = 0x04;   // address complete
inline constexpr uint8_t SAPPREFIX = 0x08; // prefix match

struct sapent {
    lecb* saphigh;
    lecb* saplow;
    int16_t sapmap;
    int16_t sapbuild;
    int16_t sapnext;
    int16_t sapstop;
    uint8_t* sapsuf; // counted; the octet before the count is the capacity
    void* saphctx;
    void* saplctx;
    uint8_t saptrace;
    uint16_t sapnum;
    uint8_t sapnat;
    uint8_t sapserv;
    uint8_t sapliam;
    uint8_t saphiam;
    uint8_t sappriv[4];
    sapals* sapalias;
    sapreg sappkt[2];
    // Stack daemon's build: channels in use, the mount word, and the address
    // buffer of a mounted instance (capacity octet 32, then its selector).
    uint16_t sapchn;
    uint16_t sapmount;
    uint8_t sapabuf[33];
    // Feature octets (Define Sap, Define Feature, a user SAP's registration):
    // octet 0 0x80 not served over XTI, 0x40 inline syntax names, 0x01 long
    // abort data to the session user; octet 3 0x01 extended addressing.
    uint8_t sapfeat[4];
};

// Mount word bits
inline constexpr uint16_t SMMOUNT = 0x8000; // mounted instance
inline constexpr uint16_t SMTEMPL = 0x4000; // template
inline constexpr uint16_t SMSHARE = 0x3000; // share mode of a top instance
inline constexpr int SMSHIFT = 12;
inline constexpr uint16_t SMCOUNT = 0x00ff; // mounts that use the instance

// Service extension: priority slots and the static error interactions.
struct srvext {
    uint16_t prioup;
    uint16_t priodown;
    intcb* errup;
    intcb* errdown;
};

inline constexpr int NTABITF = 30;
inline constexpr int NSRVEXT = 30;

// ---------------------------------------------------------------------------
// Global control block

using shortfn = void (*)(int kind);
using osiredfn = void (*)(md* d);

struct gcb {
    lecb* clecbch;
    lecb* clecbih;
    void* memp; // the buffer pools' GCBM
    int16_t memf;
    intcb* poolinf;
    int16_t poolina;
    qelem* gdfintf;
    qelem* gdfintl;
    qelem* gdfintlp;
    qelem* gdsintf;
    qelem* gdsintl;
    qelem* gdsintlp;
    int16_t gticmin;
    int16_t gtic10;
    int16_t trace;
    int16_t tracesb;
    int16_t tracel;
    intcb* poolinb;
    int32_t poolins; // blocks of supplementary pools in use
    uint16_t allctrl;
    intcb FakeIntcb;
    shortfn gshort;
    osiredfn gosired;
};

// Audit counters of the kernel.
struct audst {
    uint32_t bufgot;
    uint32_t frggot;
    uint16_t intfirst; // interaction blocks in the first pool
    uint16_t turnmax;  // most interactions in one turn of the wheel
    uint16_t turncnt;  // interactions in the current turn
};

// Debugger block: the buffers in use (with their owners in bufedb), the
// default object of the debugger's field dump and its kind letter, and the
// breakpoint state the dispatcher consults.
struct edb {
    bcb* edbbuff;   // first buffer in use
    bcb* edbbufl;   // last buffer in use
    void* edbobj;   // default object, set by the show and find answers
    entfn edbstop;  // set while the dispatcher is stopped
    uint8_t edbbrk; // entity to stop at; 99 none
    char edbobjt;   // kind letter of edbobj; blank none
};

inline constexpr uint8_t EDBNONE = 99;

// Dispatcher history record: 40 octets, as the daemon's dump and the
// debugger read it; the parameters are the first 24 octets of intparm.
struct histrec {
    int16_t sap;
    int16_t chn;
    uint16_t evt;  // bit 0x1000: toward the user
    uint16_t serv; // 0: never written
    uint8_t parm[24];
    uint64_t time; // high-resolution clock, nanoseconds
};

static_assert(sizeof(histrec) == 40 && offsetof(histrec, evt) == 4 &&
              offsetof(histrec, serv) == 6 && offsetof(histrec, parm) == 8 &&
              offsetof(histrec, time) == 32);

inline constexpr int NHISTO = 32768;

// Record pool of getprp/ngetprp. The owner word is its user's: an entity
// marks there that it has set the pool up; the pool itself never reads it.
struct prpool {
    void* free;
    uint32_t size;
    uint32_t grow; // records per growth; 0: one
    void* owner = nullptr;
};

// ---------------------------------------------------------------------------
// Timer wheel

using timrtn = void (*)();

struct timblk {
    timblk* next;
    timblk* prev;
    timrtn routine;
    void* arg;
    lecb* entity;
    uint64_t remaining; // 0: not armed
    uint16_t slot;
};

struct timslot {
    timblk* first;
    timblk* last;
};

inline constexpr int NTIMSLOT = 64;

// ---------------------------------------------------------------------------
// Process-wide kernel state

extern gcb GCB;
extern sapent** saptable; // indexes 0 to sapnb
extern int sapnb;
extern itfrtn tabitf[NTABITF];
extern srvext* srv_ext[NSRVEXT];
extern char conf_id[3];
extern uint8_t ulmar_id[4];
extern char prefix[80];
extern int32_t pdusize;

extern uint8_t* LPDUP; // decoded-PDU area; exists once the kernel started
// Ten zero octets: an empty counted string, and zeros to copy from.
extern const uint8_t nodata[10];
extern uint64_t GTIME;
extern audst AUDST;
extern uint64_t osiseed;
extern edb EDB;

// Current objects of the dispatcher.
extern intcb* GIP;
extern bcb* GBP; // the current entity's buffer: where a PDU builder leaves its PDU
extern Channel* GCP;
extern void* GCCP;
extern lecb* GLP;
extern Def_ctx* GDCP;
extern int GSAP;

extern intcb* HILIGIP;
extern Channel* tstchp;
extern lecb* GSGLP;
extern intcb* GSGIP;
extern Channel* GSGCP;
extern void* GSGCCP;
extern Def_ctx* GSGDCP;

extern histrec histo[NHISTO];
extern histrec* histp;
extern uint16_t idx_histo;

extern const uint8_t tabtic[5];
extern timslot timtab[NTIMSLOT];
extern uint16_t timnext;
extern uint32_t timnact;
extern timblk* nxtscan;
extern timblk memtimer;

// ---------------------------------------------------------------------------
// Start-up, contexts, SAP lookups (osikern.cpp)

void osiboot(void* p);
void osiinit(void* p);
void settic(int level);
int osiverent(int id);

conteXt* osigxcb();
void osirxcb(conteXt* cx);
conteXt* osilxcb(int n);
int ositxcb();
void tstfin(lecb* e);

void osichksap();
int osibuild(int n, const uint8_t* addr);
using saptest = int (*)(sapent* s, const uint8_t* cand, const uint8_t* addr, void* arg, int alias);
int osixbuild(int n, const uint8_t* addr, saptest test, void* arg);
int ulmarap(int n);
uint8_t* osismap(int n);
uint8_t* osiaddress(int n);
int osicsad(const sapent* s, uint8_t* dst);

// The decoded-PDU area: never below LPDUMIN octets, and sized again after
// the entities' starts so that it holds the largest lecbdecz of them all.
// osipdufit makes LPDUP that size (0, or -1 when the memory cannot be had);
// osipdusz tells the size of the area the kernel made (0 before the start);
// osipdurec gives LPDUP cleared over a record of n octets, or null when the
// record does not fit in the kernel's area.
inline constexpr size_t LPDUMIN = 1024;
int osipdufit();
size_t osipdusz();
uint8_t* osipdurec(size_t n);

void* getprp(prpool* pool);
void* ngetprp(prpool* pool, int soft);
int osirand(uint64_t* seed);
void osisrand(uint64_t* seed, uint64_t value);
void mcputs(const char* text);

// Installs the responder object's configuration (entities 0 "low", 62
// "ftam", 80 "high", SAPs 0, 2, 3) with the FTAM machine's event, show and
// special functions as entity 62's, every field at its configured value.
void confftropa(entfn ftautom, entfn ftshow, specfn ftspec);

// Gives back everything the kernel allocated and clears its state, so that a
// test can configure and start a fresh kernel in the same process. The
// configuration unit's static data (confftropa) and the buffer pools are the
// caller's to reinstall.
void osireset();

// Where the kernel's pools and arrays come from (malloc unless replaced); a
// null answer is a failed allocation.
extern void* (*osikermem)(size_t n);

// ---------------------------------------------------------------------------
// Dispatcher (osidisp.cpp)

// Takes an interaction block marked in use (never null: the reserve block
// stands in when none can be had).
intcb* osigetint();
// Grows the supplementary interaction pool by one quantum of poolina
// blocks: 0, or -1 when the memory cannot be had.
int plsint();
// Passing an interaction over a channel: 1 when it went on toward the
// channel's other entity, 0 when it was released instead (the channel is
// gone, the channel's state ends it, or no block could be had and the
// connection ends with error interactions). The block is the dispatcher's
// either way.
int xfer(Channel* k, uint8_t octet, uint16_t code);
int xferb(Channel* k, bcb* b1, bcb* b2, uint8_t octet, uint16_t code);
int osixfer(intcb* i, Channel* k);
int xtstsap(int mode, int side, int n, int force);
Channel* getchcb(int side, int n);
int osicreate(void* ctx, Channel** res, int side, int n);
void attach(void* ctx, Channel* k);
void osiconnect(void* ctx, Channel* k);
int osiact(intcb** ip, int* textlen);
void relinter(intcb* i);
void purge(halfch* h);

void ChanSusp(Channel* k, intcb* i, int flags);
void ChanActive(Channel* k);
void SetQPrio(halfch* h);
void ResCall(rescall* e, rcrtn routine, void* arg, void* ctx, int flags);
void Susp2Act();
void BackToNormal();

// Debugger lines (o_print) of the dispatcher history, oldest first: every
// delivery on a SAP that has entity ent above or below it (ent < 0: all),
// the event by its name (gen/osiodb.cpp).
void elist_histo(int ent);

// True while a pool shortage is flagged.
bool osishort();

// ---------------------------------------------------------------------------
// Timer wheel (ositime.cpp)

int sett2(timblk* t, timrtn routine, int delay, void* arg);
void rstt(timblk* t);
void ositime();

// ---------------------------------------------------------------------------
// Customisation layer (osicust.cpp)

// Fatal error codes
inline constexpr int FELENGTH = 0;
inline constexpr int FENOCB = 1;
inline constexpr int FEBUFCB = 2;
inline constexpr int FENOLECB = 3;
inline constexpr int FENOCHAN = 4;
inline constexpr int FEDEALLOC = 5;
inline constexpr int FEINIT = 6;
inline constexpr int FETU = 7;
inline constexpr int FERELLOC = 8;
inline constexpr int FECHAN = 9;
inline constexpr int FEMAGIC = 10;
inline constexpr int FEMEM = 11;
inline constexpr int FEUNAUTH = 12;
inline constexpr int FELAYER = 13;

extern const char* const xmes[14];

[[noreturn]] void osiexit(int code);
void Xosidump(int code, const char* text);

void* Xgetmem(size_t n);
void* Xgtzmem(size_t n);
void Xrelmem(void* p);
void Xosicopy(const void* src, void* dst, long n);
void Xosiscopy(const uint8_t* src, uint8_t* dst);
void Xosipad(uint8_t octet, void* dst, long n);
int Xoslcmp(const void* a, const void* b, long n);
int Xosicmp(const uint8_t* a, const uint8_t* b);

void ositrace(const char* text);
void o_print(const char* text);

// Debugger field routines (types: 0 int, 1 long, 2 short, 3 octet string,
// 4 pointer, 5 routine, 8 data pointer). The texts are static.
int o_next(int type, int offset, int length);
int o_round(int type, int offset);
int comp_off(int offset, int prev, int next);
const char* o_pcomp(const void* addr, int type, int length);
const char* o_padd(const void* addr);
// Debugger lines (o_print) of n octets from addr, 16 a line with their
// address and their characters; and of every fragment of a chain of buffers
// ("BCB Magic Number Mismatch" ends the walk at a buffer that is not one; a
// bad fragment is fatal 10).
void o_dump(const void* addr, int n);
void o_disp(const bcb* b);
void* o_reada(const uint8_t* s);
const char* o_pasc(const uint8_t* p, int n);

// Boundary entities (show, cancel and special functions per build).
void procib();
void procih();
void inlshow();
void inhshow();
void inlerr();
int inlspec(int code, void* p);
int inhspec(int code, void* p);

// Pool shortage. Once the main loop has ticked the wheel since the kernel
// started, the notifier arms memtimer (10 tenths, at least one tick) with
// memhandler; until then, as in the user processes that never tick, it
// refills at once and the dispatcher retries before every run.
void NotifyShortage(int kind);
void memhandler();

// ---------------------------------------------------------------------------
// Stack daemon's build (gend): configuration, mounted SAPs, transfer without
// channel, counter blocks, and the access methods behind the boundaries.

// The event, show, cancel and special functions of an entity.
struct entfns {
    entfn event;
    entfn show;
    entfn cancel;
    specfn spec;
};

// Installs the daemon's configuration: entities 0 "low", 50 "session", 60
// "pst", 80 "high" with the caller's functions for 50 and 60, the 1024-entry
// SAP table with the three networks' SAPs and SAP 1023, and the services 7,
// 8 and 28 (their description routines in tabitf are the protocol layers').
void confkaltra(const entfns& session, const entfns& pst);

// The start-up's verbose output (the daemon's -v count), which osiinit
// switches off once the kernel has started; unset: none.
extern int* osiverbose;

// Counter blocks of contexts of the current entity.
void osigxxcb(conteXt* cx);
void osirxxcb(conteXt* cx);

// Mounting SAP instances below a template (results: the top instance's
// index, or -1 to -12); removing one mount (0, -1, -2).
int SapLMount(int templ, int mode, int len, const uint8_t* addr);
int SapUmount(int n, int clearmode);
void SapFree(sapent* s);
void SapDestroy(sapent* s);
void SapReap();
// The SAP mapped to `below` whose selector is sel (-1 none); count free
// indexes from the SAP pool into idx, entered in saptable (0, or -9 with
// nothing taken).
int SapBuild(int below, const uint8_t* sel);
int SapClone(int count, int* idx);
void SapPurge(sapent* s);

// Passes an interaction to the other entity of SAP n without a channel: 1
// queued, 0 released.
int osiyfer(intcb* i, int n);

// Daemon's report codes of the mounted SAPs and the transfer without channel.
inline constexpr int KRYFER = 51;    // queued without channel, class 192
inline constexpr int KRYFERREL = 52; // released instead, class 192
inline constexpr int KRUMOUNT = 88;  // "Umounting %d"

// What the daemon's boundary entities call: the access-method dispatcher's
// show, cancel, logon, logoff, hang-on and hang-off passes; unset ones are
// skipped.
struct osiamhook {
    void (*show)();
    int (*lerr)();
    void (*lon)();
    void (*loff)(void* arg);
    void (*hon)();
    void (*hoff)(void* arg);
};
extern osiamhook osiamhk;
