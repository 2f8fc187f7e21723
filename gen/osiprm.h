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
// Session primitive codes

// Requests and responses (session user toward the session entity).
inline constexpr uint16_t SCONRQ = 0x2100;  // S-CONNECT-Req
inline constexpr uint16_t SCONRS = 0x2201;  // S-CONNECT-Rsp
inline constexpr uint16_t SDATRQ = 0x2202;  // S-DATA-Req
inline constexpr uint16_t SUABRQ = 0x2403;  // S-UAB-Req
inline constexpr uint16_t SREFRS = 0x2804;  // S-CONNECT-Rsp(Neg)
inline constexpr uint16_t SRELRQ = 0x2205;  // S-RELEASE-Req
inline constexpr uint16_t SRELRS = 0x2806;  // S-RELEASE-Rsp
inline constexpr uint16_t SASTRQ = 0x2210;  // S-ACT-START-Req
inline constexpr uint16_t SADISRQ = 0x2215; // S-ACT-DISC-Req
inline constexpr uint16_t SRDYRQ = 0x2218;  // S-RDY-Req

// Indications and confirmations (session entity toward its user).
inline constexpr uint16_t SCONID = 0x1100;   // S-CONNECT-Ind
inline constexpr uint16_t SCONCF = 0x1201;   // S-CONNECT-Cnf
inline constexpr uint16_t SUABID = 0x1403;   // S-UAB-Ind
inline constexpr uint16_t SREFCF = 0x1804;   // S-CONNECT-Cnf(Neg)
inline constexpr uint16_t SRELCF = 0x1806;   // S-RELEASE-Cnf
inline constexpr uint16_t SPABID = 0x1407;   // S-P-ABORT-Ind
inline constexpr uint16_t SRDYID = 0x121a;   // S-RDY-Ind
inline constexpr uint16_t SRDYWANT = 0x0080; // request bit: S-RDY-Ind wanted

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
