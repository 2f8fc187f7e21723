// Access method 1, the user mailboxes: registrations of user mailboxes on
// SAPs, the connection contexts of their associations, the control
// messages of the mailbox link, the choice of a registration for an
// incoming association, and the cancellation of both.
#pragma once

#include "gen/osiker.h"
#include "pkt/pktam.h"
#include "pku/pkumbx.h"

#include <cstddef>
#include <cstdint>

struct pktcx;

// Kinds of the access method's contexts.
inline constexpr uint16_t KCONN = 1;
inline constexpr uint16_t KREG = 2;
inline constexpr uint16_t KREGNA = 4; // registration for a service without abort

// Registration: a context block of the high entity.
struct pktreg {
    conteXt hdr;
    uint16_t am; // 1
    int32_t sap;
    int32_t serv;
    pktreg* next;
    pktreg* prev;
    pktcx* first;
    pktcx* last;
    uint32_t id;
    uint32_t uword; // the user's own word for the link
    uint16_t kind;
    mbxname name;
    mbxhdl hdl; // gone: the watch countdown
    uint16_t uam;
    uint16_t max;
    uint16_t cur;
    uint16_t opt;
    uint16_t f263;
    uint16_t f33024;
    uint16_t handed; // 1 once a change of owner gave the link to another process
};

// Connection context: one per association, a context block of the high
// entity made from its registration.
struct pktcx {
    conteXt hdr;
    uint16_t am; // 1
    int32_t sap;
    int32_t serv;
    pktcx* next;
    pktcx* prev;
    Channel* chan;
    pktreg* reg;
    uint32_t id;
    uint32_t uword; // 0 until the user gives one
    uint16_t kind;
    mbxname name;
    mbxhdl hdl;
    uint16_t uam;
    uint16_t dir;  // 1 came from the network
    uint32_t held; // indications held for the user (pkt/pkthold.h)
};

// The common head that the show hook and the checks rely on.
static_assert(offsetof(pktreg, am) == offsetof(pktcx, am));
static_assert(offsetof(pktreg, sap) == offsetof(pktcx, sap));
static_assert(offsetof(pktreg, next) == offsetof(pktcx, next));
static_assert(offsetof(pktreg, id) == offsetof(pktcx, id));
static_assert(offsetof(pktreg, uword) == offsetof(pktcx, uword));
static_assert(offsetof(pktreg, kind) == offsetof(pktcx, kind));
static_assert(offsetof(pktreg, name) == offsetof(pktcx, name));
static_assert(offsetof(pktreg, hdl) == offsetof(pktcx, hdl));
static_assert(offsetof(pktreg, am) == offsetof(amctx, am));
static_assert(offsetof(pktreg, sap) == offsetof(amctx, sap));
static_assert(offsetof(pktreg, serv) == offsetof(amctx, serv));
static_assert(sizeof(pktreg) <= 256 && sizeof(pktcx) <= 256); // the high entity's blocks

// Option bits of a registration request.
inline constexpr uint32_t ROSHARED = 0x001;
inline constexpr uint32_t RONOABORT = 0x002;
inline constexpr uint32_t ROREPLACE = 0x020;
inline constexpr uint32_t ROMOUNT = 0x300;
inline constexpr uint32_t ROMOUNTNEW = 0x200;

// Cancellation flags.
inline constexpr int CFNET = 0x10;  // abort toward the network per association
inline constexpr int CFUSER = 0x01; // abort toward the user per association
inline constexpr int CFEND = 0x80;  // 0xFF03 to the user when the registration ends

// Control codes of the mailbox link.
inline constexpr uint16_t EVREGRQ = 0xEF00;
inline constexpr uint16_t EVREGCAN = 0xEF02;
inline constexpr uint16_t EVREGMAX = 0xEF04;
inline constexpr uint16_t EVREG06 = 0xEF06;
inline constexpr uint16_t EVREGOWN = 0xEFE0;
inline constexpr uint16_t EVREGOK = 0xFF01;
inline constexpr uint16_t EVREGNO = 0xFF03;
inline constexpr uint16_t EVREG05 = 0xFF05;

// The registration request's parameters (regrq) are in usr/usrmsg.h
// (through pku/pkumbx.h): user processes build them too.

// Interface table of a service offered upward: the abort primitives and
// the codes a user may send down (entry: code | 0x8000 part 1 allowed |
// 0x4000 part 2 allowed).
inline constexpr uint16_t ITP1 = 0x8000;
inline constexpr uint16_t ITP2 = 0x4000;
struct itftbl {
    const char* name;
    uint16_t abnet;  // abort toward the network
    int abnetlg;     // its parameter octets
    uint16_t abuser; // abort toward the user
    int abuserlg;
    uint8_t abuserp; // its parameter octet
    int ndown;
    const uint16_t* down;
    int nup;
    const uint16_t* up;
    // Whether the parameter block of a code sent down holds what the layer
    // below may read of it; none: every block is taken as it comes.
    bool (*parmok)(const intcb* ip);
};
extern const itftbl* const it_hi[NSERVICE];
// Service 8, the session service offered to session users (pkt/pktses.cpp).
extern const itftbl itses;
extern const itftbl* const it_li[NSERVICE];

// Sapent count of SAPs mounted for registrations.
extern int HalvardSapCount;

// The registration of the message being handled (intok1, pkt_regfind).
extern pktreg* pkt_curreg;

// Control message of a user mailbox (code bit 0x8000).
void pkt_ctlin(rcvmsg* r);
void pkt_userreq(rcvmsg* r);
// The SAP for a request: its index, with 0x10000 when it is a template to
// mount from; -1 none. A mount request's address goes to addr (counted,
// 256 octets) and its part is released.
int pkt_sapfind(uint32_t opt, int serv, bcb** part1, int sap, uint8_t* addr);
int pkt_regchk(sapent* s, uint32_t opt, const mbxname* from, pktreg** replace);
int oscladd(const uint8_t* addr, int templ);
pktreg* pkt_freg(int sap);
pktreg* pkt_regfind(const rcvmsg* r);

// Whether a name a partner gave for its mailbox names a mailbox of the
// installation's mailbox directory: one name in it, no path, and not the
// daemon's own. A partner must not make the daemon open (and trust) a FIFO
// elsewhere.
int pkt_nameok(const mbxname* n);
// Reason of the report of a request from a mailbox named outside it.
inline constexpr int RSNAME = 24;
// Registrations one partner user (the owner of its mailboxes' FIFOs; for
// root and the daemon's own user, one mailbox) may hold, and the reason of
// the report of a request past them or past the user's share of contexts
// (refused with 0xFF03).
inline constexpr int PKTPARTREG = 256;
inline constexpr int RSPARTREG = 23;
// Descriptors open on partners' mailboxes for registrations: one per
// mailbox. pkt_partreset closes them all (kernel restarts in tests).
int pkt_partfds();
void pkt_partreset();

// Rejections and unknown control messages (class 2, code 15).
void pkt_snap(int reason, const rcvmsg* r);

// Sending: own access method and name are the daemon's (GAM, osilog).
int pkt_regsend(pktreg* g, uint32_t id1, uint32_t id2, uint16_t evnt, int parmlg, const void* parm,
                bcb* p1);

// A new connection context under g (its channel k); kind, user access
// method, direction and user word are the caller's. It counts against the
// partner user's contexts: pkt_userroom says whether g's user may have one.
pktcx* pkt_ictx(pktreg* g, Channel* k);
bool pkt_userroom(const pktreg* g);
// Aborts toward the network on channel k with the table's primitive.
void pkt_term(Channel* k, const itftbl* t);
// A call nobody on its SAP can take: the presentation service refuses it
// (no PSAP available); other services end it as pkt_term does.
void pkt_refuse(Channel* k, const itftbl* t);
void ptxcan(int flags, pktcx* c, const itftbl* t);
void ptrgcan(pktreg* g, int flags, const itftbl* t);
void pkt_s_regc(pktreg* g, int flags);
// g's user is dead (the partner watch found it gone, or a write to its
// mailbox failed): g is cancelled with its associations, and a handed-over
// link's mailbox, which nobody else will ever read or remove, is removed
// once no registration uses it, when it is still the FIFO the daemon wrote
// to.
void pkt_deadcan(pktreg* g, int flags, const itftbl* t);
// t_hoff_rg slot 1.
void ptrgcp(void* arg);
// t_sh slot 1: the current context is GCCP.
void pktsh1();

// An identifier for context block n: the counter of pkt_getunic with
// unpredictable high bits, never the previous identifier of the block.
uint32_t pkt_regunic(int n);

// The access method's context named by id (low 16 bits a block in use of
// the current entity, whole identifier equal), or none. A non-zero id that
// names none is counted in pkt_idmiss; a block that takes too many wrong
// identifiers is reported (reason 21) and answers none, its link kept,
// until its gate fills again.
void* pkt_ctxof(uint32_t id);
extern uint64_t pkt_idmiss;

// Fills the hooks of access method 1 into the dispatcher's tables, and
// those of the partners' administration sessions and the partner watch.
void pkt_reghook();
