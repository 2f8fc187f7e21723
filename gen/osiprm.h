// Primitive codes and parameter-block layouts of the session, presentation
// and ACSE primitives: what the stack daemon's entities and the FTAM user
// processes write into `intparm` and read back, on both sides of the
// mailboxes. Interface only: fixed-width octet fields at fixed offsets,
// multi-octet integers big-endian, nothing with a pointer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Big-endian integers in parameter blocks

inline void prmput32(uint8_t* p, int32_t v) {
    auto u = uint32_t(v);
    p[0] = uint8_t(u >> 24);
    p[1] = uint8_t(u >> 16);
    p[2] = uint8_t(u >> 8);
    p[3] = uint8_t(u);
}
inline int32_t prmget32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// ---------------------------------------------------------------------------
// Primitive codes: 0x1000 toward the user, 0x2000 toward the provider; the
// class in the second digit (1 connection, 2 normal, 4 abort, 8 refusal
// and the release answer); the slot in the low octet, which indexes the
// entities' request tables and the interface-trace tables. The comment of
// each is its name in the interface trace.

// Direction and class bits of a code.
inline constexpr uint16_t PRMUP = 0x1000;   // toward the user
inline constexpr uint16_t PRMDOWN = 0x2000; // toward the provider
inline constexpr uint16_t PRMCONN = 0x0100; // connection establishment
inline constexpr uint16_t PRMNORM = 0x0200; // inside the connection

inline constexpr int prmslot(uint16_t code) {
    return code & 0xff;
}
// The downward code of a slot of the normal class.
inline constexpr uint16_t prmdown(int slot) {
    return uint16_t(0x2200 | slot);
}
// Slot bit of the presentation's X.410-1984-mode primitives.
inline constexpr uint16_t PX410 = 0x0040;

// Session: requests and responses (session user toward the session entity).
inline constexpr uint16_t SCONRQ = 0x2100;    // S-CONNECT-Req
inline constexpr uint16_t SCONRS = 0x2201;    // S-CONNECT-Rsp
inline constexpr uint16_t SDATRQ = 0x2202;    // S-DATA-Req
inline constexpr uint16_t SUABRQ = 0x2403;    // S-UAB-Req
inline constexpr uint16_t SREFRS = 0x2804;    // S-CONNECT-Rsp(Neg)
inline constexpr uint16_t SRELRQ = 0x2205;    // S-RELEASE-Req
inline constexpr uint16_t SRELRS = 0x2806;    // S-RELEASE-Rsp
inline constexpr uint16_t SGTKRQ = 0x2207;    // S-GTK-Req
inline constexpr uint16_t SPTKRQ = 0x2208;    // S-PTK-Req
inline constexpr uint16_t SGTCRQ = 0x2209;    // S-GTC-Req
inline constexpr uint16_t SCAPRQ = 0x220a;    // S-CAP-DT-Req
inline constexpr uint16_t SCAPRS = 0x220b;    // S-CAP-DT-Rsp
inline constexpr uint16_t SUERRQ = 0x220c;    // S-UERR-Req
inline constexpr uint16_t STYPRQ = 0x220d;    // S-TYPED-DATA-Req
inline constexpr uint16_t SMINRQ = 0x220e;    // S-MIN-Req
inline constexpr uint16_t SMINRS = 0x220f;    // S-MIN-Rsp
inline constexpr uint16_t SASTRQ = 0x2210;    // S-ACT-START-Req
inline constexpr uint16_t SRESRQ = 0x2211;    // S-ACT-RESUME-Req/S-RESYNC
inline constexpr uint16_t SMAJRQ = 0x2212;    // S-ACT-END/MAJ-Req
inline constexpr uint16_t SMAJRS = 0x2213;    // S-ACT-END/MAJ-Rsp
inline constexpr uint16_t SAINTRQ = 0x2214;   // S-ACT-INT-Req
inline constexpr uint16_t SADISRQ = 0x2215;   // S-ACT-DISC-Req
inline constexpr uint16_t SAINTRS = 0x2216;   // S-ACT-INT-Rsp
inline constexpr uint16_t SADISRS = 0x2217;   // S-ACT-DISC-Rsp
inline constexpr uint16_t SRDYRQ = 0x2218;    // S-RDY-Req
inline constexpr uint16_t SGTCRS = 0x2219;    // S-GTC-Rsp
inline constexpr uint16_t SEXPRQ = 0x221a;    // S-EXP-Req
inline constexpr uint16_t SEXPRDYRQ = 0x221b; // S-EXP-RDY-Req
inline constexpr uint16_t SRELNTRS = 0x221c;  // S-RELEASE(NT)-Rsp

// Session: indications and confirmations (session entity toward its user).
inline constexpr uint16_t SCONID = 0x1100;    // S-CONNECT-Ind
inline constexpr uint16_t SCONCF = 0x1201;    // S-CONNECT-Cnf
inline constexpr uint16_t SDATID = 0x1202;    // S-DATA-Ind
inline constexpr uint16_t SUABID = 0x1403;    // S-UAB-Ind
inline constexpr uint16_t SREFCF = 0x1804;    // S-CONNECT-Cnf(Neg)
inline constexpr uint16_t SRELID = 0x1205;    // S-RELEASE-Ind
inline constexpr uint16_t SRELCF = 0x1806;    // S-RELEASE-Cnf
inline constexpr uint16_t SPABID = 0x1407;    // S-PAB-Ind
inline constexpr uint16_t SUERID = 0x1208;    // S-UERR-Ind
inline constexpr uint16_t SPERID = 0x1209;    // S-PERR-Ind
inline constexpr uint16_t SGTKID = 0x120a;    // S-GTK-Ind
inline constexpr uint16_t SPTKID = 0x120b;    // S-PTK-Ind
inline constexpr uint16_t SGTCID = 0x120c;    // S-GTC-Ind
inline constexpr uint16_t SCDTID = 0x120d;    // S-CAP-DT-Ind
inline constexpr uint16_t SCDTCF = 0x120e;    // S-CAP-DT-Cnf
inline constexpr uint16_t SMINID = 0x120f;    // S-MIN-Ind
inline constexpr uint16_t SMINCF = 0x1210;    // S-MIN-Cnf
inline constexpr uint16_t SASTID = 0x1211;    // S-ACT-START-Ind
inline constexpr uint16_t SRESID = 0x1212;    // S-ACT-RESUME-Ind/S-RESYNC
inline constexpr uint16_t SMAJID = 0x1213;    // S-ACT-END/MAJ-Ind
inline constexpr uint16_t SMAJCF = 0x1214;    // S-ACT-END/MAJ-Cnf
inline constexpr uint16_t SADISID = 0x1215;   // S-ACT-DISC-Ind
inline constexpr uint16_t SADISCF = 0x1216;   // S-ACT-DISC-Cnf
inline constexpr uint16_t SAINTID = 0x1217;   // S-ACT-INT-Ind
inline constexpr uint16_t SAINTCF = 0x1218;   // S-ACT-INT-Cnf
inline constexpr uint16_t STYPID = 0x1219;    // S-TYPED-DATA-Ind
inline constexpr uint16_t SRDYID = 0x121a;    // S-RDY-Ind
inline constexpr uint16_t SEXPID = 0x121b;    // S-EXP-Ind
inline constexpr uint16_t SEXPRDYID = 0x121c; // S-EXP-RDY-Ind
inline constexpr uint16_t SRELNTCF = 0x121d;  // S-RELEASE(NT)-Cnf
inline constexpr uint16_t SRDYWANT = 0x0080;  // request bit: S-RDY-Ind wanted

// Presentation: the session's slots under the presentation's names, and the
// alter-context and provider-abort slots of its own.
inline constexpr uint16_t PCONRQ = 0x2100;    // P-CONNECT-Req
inline constexpr uint16_t PCONRS = 0x2201;    // P-CONNECT-Rsp(Positive)
inline constexpr uint16_t PDATRQ = 0x2202;    // P-DATA-Req
inline constexpr uint16_t PUABRQ = 0x2403;    // P-USER-ABORT-Req
inline constexpr uint16_t PREFRS = 0x2804;    // P-CONNECT-Rsp(Negative)
inline constexpr uint16_t PRELRQ = 0x2205;    // P-RELEASE-Req
inline constexpr uint16_t PRELRS = 0x2806;    // P-RELEASE-Rsp
inline constexpr uint16_t PGTKRQ = 0x2207;    // P-GTK-Req
inline constexpr uint16_t PPTKRQ = 0x2208;    // P-PTK-Req
inline constexpr uint16_t PGTCRQ = 0x2209;    // P-GTC-Req
inline constexpr uint16_t PCAPRQ = 0x220a;    // P-CAP-DT-Req
inline constexpr uint16_t PCAPRS = 0x220b;    // P-CAP-DT-Rsp
inline constexpr uint16_t PUERRQ = 0x220c;    // P-UERR-Req
inline constexpr uint16_t PTYPRQ = 0x220d;    // P-TYPED-DATA-Req
inline constexpr uint16_t PMINRQ = 0x220e;    // P-MIN-Req
inline constexpr uint16_t PMINRS = 0x220f;    // P-MIN-Rsp
inline constexpr uint16_t PASTRQ = 0x2210;    // P-ACT-START-Req
inline constexpr uint16_t PRESRQ = 0x2211;    // P-ACT-RESUME-Req/S-RESYNC
inline constexpr uint16_t PMAJRQ = 0x2212;    // P-ACT-END/MAJ-Req
inline constexpr uint16_t PMAJRS = 0x2213;    // P-ACT-END/MAJ-Rsp
inline constexpr uint16_t PAINTRQ = 0x2214;   // P-ACT-INT-Req
inline constexpr uint16_t PADISRQ = 0x2215;   // P-ACT-DISC-Req
inline constexpr uint16_t PAINTRS = 0x2216;   // P-ACT-INT-Rsp
inline constexpr uint16_t PADISRS = 0x2217;   // P-ACT-DISC-Rsp
inline constexpr uint16_t PRDYRQ = 0x2218;    // P-RDY-Req
inline constexpr uint16_t PGTCRS = 0x2219;    // P-GTC-Rsp
inline constexpr uint16_t PEXPRQ = 0x221a;    // P-EXP-Req
inline constexpr uint16_t PEXPRDYRQ = 0x221b; // P-EXP-RDY-Req
inline constexpr uint16_t PRELNTRS = 0x221c;  // P-RELEASE(NT)-Rsp
inline constexpr uint16_t PALCRQ = 0x221d;    // P-ALTER-CTX-rq
inline constexpr uint16_t PALCRS = 0x221e;    // P-ALTER-CTX-rs
inline constexpr uint16_t PRALRQ = 0x221f;    // P-READY-ALter_Rq
inline constexpr uint16_t PPABRQ = 0x2220;    // P-PABORT-RQ

inline constexpr uint16_t PCONID = 0x1100;    // P-CONNECT-Ind
inline constexpr uint16_t PCONCF = 0x1201;    // P-CONNECT-Cnf(Positive)
inline constexpr uint16_t PDATID = 0x1202;    // P-DATA-Ind
inline constexpr uint16_t PUABID = 0x1403;    // P-USER-ABORT-Ind
inline constexpr uint16_t PREFCF = 0x1804;    // P-CONNECT-Cnf(Negative)
inline constexpr uint16_t PRELID = 0x1205;    // P-RELEASE-Ind
inline constexpr uint16_t PRELCF = 0x1806;    // P-RELEASE-Cnf
inline constexpr uint16_t PPABID = 0x1407;    // P-PAB-Ind
inline constexpr uint16_t PUERID = 0x1208;    // P-UERR-Ind
inline constexpr uint16_t PPERID = 0x1209;    // P-PERR-Ind
inline constexpr uint16_t PGTKID = 0x120a;    // P-GTK-Ind
inline constexpr uint16_t PPTKID = 0x120b;    // P-PTK-Ind
inline constexpr uint16_t PGTCID = 0x120c;    // P-GTC-Ind
inline constexpr uint16_t PCDTID = 0x120d;    // P-CAP-DT-Ind
inline constexpr uint16_t PCDTCF = 0x120e;    // P-CAP-DT-Cnf
inline constexpr uint16_t PMINID = 0x120f;    // P-MIN-Ind
inline constexpr uint16_t PMINCF = 0x1210;    // P-MIN-Cnf
inline constexpr uint16_t PASTID = 0x1211;    // P-ACT-START-Ind
inline constexpr uint16_t PRESID = 0x1212;    // P-ACT-RESUME-Ind/S-RESYNC
inline constexpr uint16_t PMAJID = 0x1213;    // P-ACT-END/MAJ-Ind
inline constexpr uint16_t PMAJCF = 0x1214;    // P-ACT-END/MAJ-Cnf
inline constexpr uint16_t PADISID = 0x1215;   // P-ACT-DISC-Ind
inline constexpr uint16_t PADISCF = 0x1216;   // P-ACT-DISC-Cnf
inline constexpr uint16_t PAINTID = 0x1217;   // P-ACT-INT-Ind
inline constexpr uint16_t PAINTCF = 0x1218;   // P-ACT-INT-Cnf
inline constexpr uint16_t PTYPID = 0x1219;    // P-TYPED-DATA-Ind
inline constexpr uint16_t PRDYID = 0x121a;    // P-RDY-Ind
inline constexpr uint16_t PEXPID = 0x121b;    // P-EXP-Ind
inline constexpr uint16_t PEXPRDYID = 0x121c; // P-EXP-RDY-Ind
inline constexpr uint16_t PRELNTCF = 0x121d;  // P-RELEASE(NT)-Cnf
inline constexpr uint16_t PALCID = 0x121e;    // P-ALTER-CTX-id
inline constexpr uint16_t PALCCF = 0x121f;    // P-ALTER-CTX-cf
inline constexpr uint16_t PRALID = 0x1220;    // P-READY-ALTER-Id

// ACSE: the association, release and abort primitives of ACSE users
// (services 28 and 29); their data and the other slots are the
// presentation's.
inline constexpr uint16_t AASSRQ = 0x2100;   // ACS_ASSOCIATE_Rq
inline constexpr uint16_t AASSRS = 0x2201;   // ACS_ASSOCIATE_Rs
inline constexpr uint16_t AUABRQ = 0x2403;   // ACS_User_ABORT_Rq
inline constexpr uint16_t AREFRS = 0x2804;   // ACS_REFUSE_Rs
inline constexpr uint16_t ARELRQ = 0x2205;   // ACS_RELEASE_Rq
inline constexpr uint16_t ARELRS = 0x2806;   // ACS_RELEASE_Rs
inline constexpr uint16_t ARDYRQ = 0x2218;   // ACS_READY_Rq
inline constexpr uint16_t ARELNTRS = 0x221c; // ACS_RELEASEn_Rs

inline constexpr uint16_t AASSID = 0x1100;   // ACS_ASSOCIATE_Id
inline constexpr uint16_t AASSCF = 0x1201;   // ACS_ASSOCIATE_Cf
inline constexpr uint16_t AUABID = 0x1403;   // ACS_User_ABORT_Id
inline constexpr uint16_t AREFCF = 0x1804;   // ACS_REFUSE_Cf
inline constexpr uint16_t ARELID = 0x1205;   // ACS_RELEASE_Id
inline constexpr uint16_t ARELCF = 0x1806;   // ACS_RELEASE_Cf
inline constexpr uint16_t APABID = 0x1407;   // ACS_Prov_ABORT_Id
inline constexpr uint16_t ARDYID = 0x121a;   // ACS_READY_Id
inline constexpr uint16_t ARELNTCF = 0x121d; // ACS_RELEASEn_Cf

// ROSE (service 29): its data slot and its four APDU primitives.
inline constexpr uint16_t RO_Data_Rq = 0x2202;   // RO_Data_Rq
inline constexpr uint16_t RO_INVOKE_Rq = 0x2221; // RO_INVOKE_Rq
inline constexpr uint16_t RO_RESULT_Rq = 0x2222; // RO_RESULT_Rq
inline constexpr uint16_t RO_ERROR_Rq = 0x2223;  // RO_ERROR_Rq
inline constexpr uint16_t RO_REJECT_Rq = 0x2224; // RO_REJECT_Rq

inline constexpr uint16_t RO_Data_Id = 0x1202;   // RO_Data_Id
inline constexpr uint16_t RO_INVOKE_Id = 0x1221; // RO_INVOKE_Id
inline constexpr uint16_t RO_RESULT_Id = 0x1222; // RO_RESULT_Id
inline constexpr uint16_t RO_ERROR_Id = 0x1223;  // RO_ERROR_Id
inline constexpr uint16_t RO_REJECT_Id = 0x1224; // RO_REJECT_Id

// Session functional units: the second octet of the requirements (fu[1])...
inline constexpr uint8_t FUHALF = 0x01;   // half-duplex
inline constexpr uint8_t FUDUPLEX = 0x02; // duplex
inline constexpr uint8_t FUEXPED = 0x04;  // expedited data
inline constexpr uint8_t FUMINOR = 0x08;  // minor synchronize
inline constexpr uint8_t FUMAJOR = 0x10;  // major synchronize
inline constexpr uint8_t FURESYNC = 0x20; // resynchronize
inline constexpr uint8_t FUACT = 0x40;    // activity management
inline constexpr uint8_t FUNEGREL = 0x80; // negotiated release
// ... and the first (fu[0]).
inline constexpr uint8_t FUCAPA = 0x01;   // capability data
inline constexpr uint8_t FUEXCEPT = 0x02; // exceptions
inline constexpr uint8_t FUTYPED = 0x04;  // typed data

// S-P-ABORT-Ind reasons of the stack's own.
inline constexpr uint8_t SPABLOCAL = 255;  // local error
inline constexpr uint8_t SPABPROTO = 250;  // protocol error
inline constexpr uint8_t SPABCANCEL = 253; // cancelled by the operator
inline constexpr uint8_t SPABTDISC = 247;  // transport disconnect without a reason
inline constexpr uint8_t SPABPEER = 241;   // peer abort without the user-abort bit

// ---------------------------------------------------------------------------
// Session parameter blocks

inline constexpr int PRMCAPA = 16;  // capability data octets
inline constexpr int PRMADDR = 42;  // selector triple field
inline constexpr int PRMABDT = 9;   // short abort data octets
inline constexpr int PRMACTID = 6;  // activity identifier octets
inline constexpr int PRMPSSEL = 16; // presentation selector octets

// Connection (xscon; the first 76 octets of the association blocks).
struct sconblk {
    uint8_t sap[4];
    uint8_t mode[4]; // "Size" in the indication
    uint8_t isn[4];  // initial serial number, -1 none
    uint8_t itkpos;  // initial token position
    uint8_t srv;
    uint8_t plstk; // tokens asked for (response, confirmation)
    uint8_t fu[2]; // functional units, high octet first
    uint8_t addr[PRMADDR];
    uint8_t capa[1 + PRMCAPA];
};
static_assert(sizeof(sconblk) == 76);
static_assert(offsetof(sconblk, mode) == 4 && offsetof(sconblk, isn) == 8 &&
              offsetof(sconblk, itkpos) == 12 && offsetof(sconblk, srv) == 13 &&
              offsetof(sconblk, plstk) == 14 && offsetof(sconblk, fu) == 15 &&
              offsetof(sconblk, addr) == 17 && offsetof(sconblk, capa) == 59);

// Refusal of a connection (xsref).
struct srefblk {
    uint8_t srv;
    uint8_t reason;
    uint8_t capa[1 + PRMCAPA];
};
static_assert(sizeof(srefblk) == 19 && offsetof(srefblk, reason) == 1 &&
              offsetof(srefblk, capa) == 2);

// Capability data (xscdt).
struct scdtblk {
    uint8_t tk;     // tokens
    uint8_t accept; // acceptance octet
    uint8_t memcap[2];
    uint8_t capa[1 + PRMCAPA];
};
static_assert(sizeof(scdtblk) == 21 && offsetof(scdtblk, accept) == 1 &&
              offsetof(scdtblk, memcap) == 2 && offsetof(scdtblk, capa) == 4);

// User abort (xsuab): counted abort data, or a zero count.
struct suabblk {
    uint8_t abdata[1 + PRMABDT];
};
static_assert(sizeof(suabblk) == 10);

// Exception reports (xsuer), activity interrupt and discard (xsacd).
struct suerblk {
    uint8_t tk;
    uint8_t reason;
};
static_assert(sizeof(suerblk) == 2 && offsetof(suerblk, reason) == 1);

// Synchronization and activity end (xsmin).
struct sminblk {
    uint8_t tk;
    uint8_t rsv[3];
    uint8_t serial[4];
};
static_assert(sizeof(sminblk) == 8 && offsetof(sminblk, serial) == 4);

// Activity start and resume, resynchronization (xsacr; xpacr adds the
// presence octet of its first chain).
inline constexpr uint8_t SRESYNC = 0x80; // type octet: a resynchronization
struct sacrblk {
    uint8_t tk;
    uint8_t type;  // service interworking, or 0x80 + resynchronization type
    uint8_t third; // document type, or token positions
    uint8_t actid[1 + PRMACTID];
    uint8_t capa[1 + PRMCAPA];
    uint8_t rsv;
    uint8_t serial[4];
};
static_assert(sizeof(sacrblk) == 32 && offsetof(sacrblk, third) == 2 &&
              offsetof(sacrblk, actid) == 3 && offsetof(sacrblk, capa) == 10 &&
              offsetof(sacrblk, serial) == 28);

// ---------------------------------------------------------------------------
// Presentation and ACSE parameter blocks

// Association (xcass, xcassr, xpcon).
struct passblk {
    sconblk ses;
    uint8_t rpsel[1 + PRMPSSEL]; // remote presentation selector
    uint8_t dftab;               // default context abstract syntax
    uint8_t dfttr;               // default context transfer syntax
    uint8_t psreq;               // presentation requirements
    uint8_t bf1;                 // presence bits of intbf1p
    uint8_t bf2;                 // presence bits of intbf2p (ACSE)
    uint8_t rsv[2];
    uint8_t apid[4]; // calling (response: responding) AP invocation id
    uint8_t aeid[4];
    uint8_t dapid[4]; // called AP invocation id
    uint8_t daeid[4];
};
static_assert(sizeof(passblk) == 116);
static_assert(offsetof(passblk, rpsel) == 76 && offsetof(passblk, dftab) == 93 &&
              offsetof(passblk, dfttr) == 94 && offsetof(passblk, psreq) == 95 &&
              offsetof(passblk, bf1) == 96 && offsetof(passblk, bf2) == 97 &&
              offsetof(passblk, apid) == 100 && offsetof(passblk, aeid) == 104 &&
              offsetof(passblk, dapid) == 108 && offsetof(passblk, daeid) == 112);

// Refusal of an association (xcref, xcrefr, xpref).
struct prefblk {
    uint8_t srv;
    uint8_t reason;
    uint8_t capa[1 + PRMCAPA];
    uint8_t bf1;
    uint8_t dctxres;  // default context result
    uint8_t provreas; // presentation provider reason
    uint8_t bf2;      // ACSE
    uint8_t acsres;
    uint8_t acssrc;
    uint8_t acsdiag;
    uint8_t rsv[2];
    uint8_t apid[4];
    uint8_t aeid[4];
};
static_assert(sizeof(prefblk) == 36);
static_assert(offsetof(prefblk, capa) == 2 && offsetof(prefblk, bf1) == 19 &&
              offsetof(prefblk, dctxres) == 20 && offsetof(prefblk, provreas) == 21 &&
              offsetof(prefblk, bf2) == 22 && offsetof(prefblk, acsres) == 23 &&
              offsetof(prefblk, acssrc) == 24 && offsetof(prefblk, acsdiag) == 25 &&
              offsetof(prefblk, apid) == 28 && offsetof(prefblk, aeid) == 32);

// Resumption and resynchronization on the presentation side (xpacr).
struct pacrblk {
    sacrblk ses;
    uint8_t bf1;
    uint8_t rsv[3];
};
static_assert(sizeof(pacrblk) == 36 && offsetof(pacrblk, bf1) == 32);
inline constexpr int PACRLEN = 36; // intlength of xpacr

// Alter context (xpalc) and its ready (xpral).
struct palcblk {
    uint8_t word[4];
    uint8_t bf1;
    uint8_t rsv[3];
};
static_assert(sizeof(palcblk) == 8 && offsetof(palcblk, bf1) == 4);

// Presence bits of the association's first chain (ACSE).
inline constexpr uint8_t PBPSCSL = 0x01; // context definition list
inline constexpr uint8_t PBSECI = 0x02;  // session connection identifier
inline constexpr uint8_t PBUSI = 0x04;   // user information

// Presence of a presentation block's two parts: the list first.
inline constexpr uint8_t PBLIST = 0x02;
inline constexpr uint8_t PBSECOND = 0x01;

// ---------------------------------------------------------------------------
// ROSE parameter blocks (RO-INVOKE, RO-RESULT, RO-ERROR, RO-REJECT, requests
// and indications alike). Unlike the blocks above, their words are in the
// host's byte order: the ROSE layer of the stack daemon reads and writes
// them as words, and a user process runs on the same host.

// RO-INVOKE, 24 octets.
struct roivblk {
    uint8_t token;
    uint8_t cls;       // request only
    uint8_t prior;     // request only
    uint8_t haslinked; // 1: a linked invoke identifier is present
    int32_t linked, invoke, local;
    uint32_t pci;     // context of the ROSE presentation data value
    uint32_t dataind; // request: RODATAEND when complete; indication: the piece's flags
};
static_assert(sizeof(roivblk) == 24 && offsetof(roivblk, linked) == 4 &&
              offsetof(roivblk, invoke) == 8 && offsetof(roivblk, local) == 12 &&
              offsetof(roivblk, pci) == 16 && offsetof(roivblk, dataind) == 20);

// RO-RESULT and RO-ERROR, 20 octets; local is the operation or error value.
struct rorsblk {
    uint8_t token, prior, rsv[2];
    int32_t invoke, local;
    uint32_t pci, dataind;
};
static_assert(sizeof(rorsblk) == 20 && offsetof(rorsblk, invoke) == 4 &&
              offsetof(rorsblk, local) == 8 && offsetof(rorsblk, pci) == 12 &&
              offsetof(rorsblk, dataind) == 16);

// RO-REJECT, 20 octets. A request uses token, prior, reason, invoke and pci;
// an indication all but prior (0 there).
struct rorjblk {
    uint8_t token;
    uint8_t peererr;  // 1: raised by the stack on a bad APDU from the peer
    uint8_t prior;    // request only
    uint8_t reason;   // problem kind (1 to 4) << 4 | problem value
    uint8_t noinvoke; // 0: invoke holds the RORJ's identifier
    uint8_t rsv[3];
    int32_t invoke;
    uint32_t pci, dataind;
};
static_assert(sizeof(rorjblk) == 20 && offsetof(rorjblk, reason) == 3 &&
              offsetof(rorjblk, noinvoke) == 4 && offsetof(rorjblk, invoke) == 8 &&
              offsetof(rorjblk, pci) == 12 && offsetof(rorjblk, dataind) == 16);

// Data Ind of a request: the APDU goes complete (clear: it stays open for
// the data requests that carry the rest).
inline constexpr uint32_t RODATAEND = 0x20;
