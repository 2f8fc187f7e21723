// The primitive codes of the FTAM machine (entity 62): the 48 slots of the
// interface between the FTAM user and the machine, and the lower primitives
// the machine exchanges with the stack side. The same numbers mean different
// things on the two channels (0x2218 is F-BEGIN-GROUP-Rsp from the user and
// the ready request to the stack side), so every table keyed by a code is
// also keyed by its channel.
#pragma once

#include "gen/osiprm.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// FTAM user primitives: direction bit, class, slot.

enum ftslot : int {
    FSINI = 0,
    FSINIRS = 1,
    FSINIRF = 2,
    FSTRM = 3,
    FSTRMRS = 4,
    FSUAB = 5,
    FSPAB = 6,
    FSSEL = 7,
    FSSELRS = 8,
    FSDES = 9,
    FSDESRS = 10,
    FSCRE = 11,
    FSCRERS = 12,
    FSDEL = 13,
    FSDELRS = 14,
    FSRAT = 15,
    FSRATRS = 16,
    FSCAT = 17,
    FSCATRS = 18,
    FSOPN = 19,
    FSOPNRS = 20,
    FSCLO = 21,
    FSCLORS = 22,
    FSBGR = 23,
    FSBGRRS = 24,
    FSEGR = 25,
    FSEGRRS = 26,
    FSLOC = 27,
    FSLOCRS = 28,
    FSERA = 29,
    FSERARS = 30,
    FSBEG = 31,
    FSBEGCF = 32,
    FSSND = 33,
    FSRCV = 34,
    FSTRE = 35,
    FSTRERS = 36,
    FSCAN = 37,
    FSCANRS = 38,
    FSRST = 39,
    FSRSTRS = 40,
    FSRCO = 41,
    FSRCORS = 42,
    FSRDY = 43,
    FSRD = 44,
    FSRDCF = 45,
    FSWR = 46,
    FSWRCF = 47,
    FSLOTS = 48,
};

// Requests and responses (user to machine).
constexpr std::uint16_t FINIRQ = 0x2100;
constexpr std::uint16_t FINIRS = 0x2201;
constexpr std::uint16_t FINIRF = 0x2802;
constexpr std::uint16_t FTRMRQ = 0x2203;
constexpr std::uint16_t FTRMRS = 0x2804;
constexpr std::uint16_t FUABRQ = 0x2405;
constexpr std::uint16_t FSELRQ = 0x2207;
constexpr std::uint16_t FSELRS = 0x2208;
constexpr std::uint16_t FDESRQ = 0x2209;
constexpr std::uint16_t FDESRS = 0x220a;
constexpr std::uint16_t FCRERQ = 0x220b;
constexpr std::uint16_t FCRERS = 0x220c;
constexpr std::uint16_t FDELRQ = 0x220d;
constexpr std::uint16_t FDELRS = 0x220e;
constexpr std::uint16_t FRATRQ = 0x220f;
constexpr std::uint16_t FRATRS = 0x2210;
constexpr std::uint16_t FCATRQ = 0x2211;
constexpr std::uint16_t FCATRS = 0x2212;
constexpr std::uint16_t FOPNRQ = 0x2213;
constexpr std::uint16_t FOPNRS = 0x2214;
constexpr std::uint16_t FCLORQ = 0x2215;
constexpr std::uint16_t FCLORS = 0x2216;
constexpr std::uint16_t FBGRRQ = 0x2217;
constexpr std::uint16_t FBGRRS = 0x2218;
constexpr std::uint16_t FEGRRQ = 0x2219;
constexpr std::uint16_t FEGRRS = 0x221a;
constexpr std::uint16_t FLOCRQ = 0x221b;
constexpr std::uint16_t FLOCRS = 0x221c;
constexpr std::uint16_t FERARQ = 0x221d;
constexpr std::uint16_t FERARS = 0x221e;
constexpr std::uint16_t FSNDRQ = 0x2221;
constexpr std::uint16_t FRCVRQ = 0x2222;
constexpr std::uint16_t FTRERQ = 0x2223;
constexpr std::uint16_t FTRERS = 0x2224;
constexpr std::uint16_t FCANRQ = 0x2225;
constexpr std::uint16_t FCANRS = 0x2226;
constexpr std::uint16_t FRSTRQ = 0x2227;
constexpr std::uint16_t FRCORQ = 0x2229;
constexpr std::uint16_t FRCORS = 0x222a;
constexpr std::uint16_t FRDYRQ = 0x222b;
constexpr std::uint16_t FREADRQ = 0x222c;
constexpr std::uint16_t FWRITRQ = 0x222e;

// Indications and confirmations (machine to user).
constexpr std::uint16_t FINIID = 0x1100;
constexpr std::uint16_t FSELCF = 0x1208;
constexpr std::uint16_t FDESCF = 0x120a;
constexpr std::uint16_t FCRECF = 0x120c;
constexpr std::uint16_t FDELCF = 0x120e;
constexpr std::uint16_t FRATCF = 0x1210;
constexpr std::uint16_t FCATCF = 0x1212;
constexpr std::uint16_t FOPNCF = 0x1214;
constexpr std::uint16_t FCLOCF = 0x1216;
constexpr std::uint16_t FINICF = 0x1201;
constexpr std::uint16_t FINICN = 0x1802;
constexpr std::uint16_t FTRMID = 0x1203;
constexpr std::uint16_t FTRMCF = 0x1804;
constexpr std::uint16_t FUABID = 0x1405;
constexpr std::uint16_t FPABID = 0x1406;
constexpr std::uint16_t FOPNID = 0x1213;
constexpr std::uint16_t FBGRID = 0x1217;
constexpr std::uint16_t FBGRCF = 0x1218;
constexpr std::uint16_t FEGRID = 0x1219;
constexpr std::uint16_t FEGRCF = 0x121a;
constexpr std::uint16_t FSNDCF = 0x1221;
constexpr std::uint16_t FRCVCF = 0x1222;
constexpr std::uint16_t FTREID = 0x1223;
constexpr std::uint16_t FTRECF = 0x1224;
constexpr std::uint16_t FCANID = 0x1225;
constexpr std::uint16_t FCANCF = 0x1226;
constexpr std::uint16_t FRCOCF = 0x122a;
constexpr std::uint16_t FLOCCF = 0x121c;
constexpr std::uint16_t FERACF = 0x121e;
constexpr std::uint16_t FRDYID = 0x122b;
constexpr std::uint16_t FREADID = 0x122c;
constexpr std::uint16_t FWRITID = 0x122e;
constexpr std::uint16_t FREADCF = 0x122d;
constexpr std::uint16_t FWRITCF = 0x122f;

// ---------------------------------------------------------------------------
// Lower primitives (ACSE, presentation, session) on the channel toward the
// stack side.

constexpr std::uint16_t PDATRQR = 0x2282;
constexpr std::uint16_t PMINRQR = 0x228e;
constexpr std::uint16_t PRSYRQ = 0x2211;
constexpr std::uint16_t PRSYID = 0x1212;

// ---------------------------------------------------------------------------
// Machine events beside the primitive codes.

constexpr std::uint32_t FEPROTO = 0x7777; // protocol error; the terminator row
constexpr std::uint32_t FEREQ = 0x8200;   // request PDU of the peer + tag event
constexpr std::uint32_t FERSP = 0x4200;   // response PDU of the peer + tag event
constexpr std::uint32_t FEPDU = 0xc000;   // either kind of PDU event

// PDU events of the data transfer regime: requests and responses of the
// peer, and the data elements by context.
constexpr std::uint32_t FPTREQ = 0x820e;   // F-TRANSFER-END request
constexpr std::uint32_t FPTRES = 0x420e;   // F-TRANSFER-END response
constexpr std::uint32_t FPCANQ = 0x8210;   // F-CANCEL request
constexpr std::uint32_t FPCANS = 0x4210;   // F-CANCEL response
constexpr std::uint32_t FPREADQ = 0x8212;  // F-READ request
constexpr std::uint32_t FPWRITQ = 0x8213;  // F-WRITE request
constexpr std::uint32_t FPFCONT = 0x8214;  // file contents
constexpr std::uint32_t FPNODE = 0x8215;   // node descriptor
constexpr std::uint32_t FPENTER = 0x8216;  // enter subtree
constexpr std::uint32_t FPEXIT = 0x8217;   // exit subtree
constexpr std::uint32_t FPDATEQ = 0x8218;  // F-DATA-END request
constexpr std::uint32_t FPDIRENT = 0x8219; // directory entries (NBS-9)
