// Transport-service interactions between the transport entity (access method
// 10 of the stack daemon) and the session entity: primitive codes and the
// layouts of their parameter blocks. Interface only. Integers of the connect
// and response blocks are 32-bit in the host's byte order: both sides live
// in the stack daemon.
#pragma once

#include <cstddef>
#include <cstdint>

// Toward the provider.
inline constexpr uint16_t TCONRQ = 0x2100;  // T-CONNECT-Req
inline constexpr uint16_t TCONRS = 0x2201;  // T-CONNECT-Rsp
inline constexpr uint16_t TDATRQ = 0x2202;  // T-DATA-Req
inline constexpr uint16_t TDISRQ = 0x2403;  // T-DISCONNECT-Req
inline constexpr uint16_t TRDYRQ = 0x2204;  // T-READY-Req
inline constexpr uint16_t TEXPRQ = 0x2205;  // T-EXPE-Req
inline constexpr uint16_t TERDYRQ = 0x2206; // T-EXPE-READY-Req
inline constexpr uint16_t TUDTRQ = 0x2000;  // T-UNIT-DT-Request

// Toward the user.
inline constexpr uint16_t TCONID = 0x1100;  // T-CONNECT-Ind
inline constexpr uint16_t TCONCF = 0x1201;  // T-CONNECT-Cnf
inline constexpr uint16_t TDATID = 0x1202;  // T-DATA-Ind
inline constexpr uint16_t TDISID = 0x1403;  // T-DISCONNECT-Ind
inline constexpr uint16_t TRDYID = 0x1204;  // T-READY-Ind
inline constexpr uint16_t TEXPID = 0x1205;  // T-EXPE-Ind
inline constexpr uint16_t TERDYID = 0x1206; // T-EXP-READY-Ind
inline constexpr uint16_t TUDTID = 0x1000;  // T-UNIT-DT-Indication

// EOT octet of T-DATA-Req and T-DATA-Ind, also kept in a unit's bufpri1.
inline constexpr uint8_t TEOT = 0x80; // the unit ends a TSDU

// Reasons of T-DISCONNECT-Ind of the stack's own.
inline constexpr uint8_t TRSNNORMAL = 0;  // the peer's reason 0, a cancel
inline constexpr uint8_t TRSNLOCAL = 252; // any other reason, a local failure
inline constexpr uint8_t TRSNUDATA = 255; // connect data above the provider's limit

// A transport address: counted TSEL, counted NSAP.
inline constexpr int TADDRFLD = 42; // address fields of the connect block
inline constexpr int TADDRMAX = 54; // remote address kept by a context

// Connect block (T-CONNECT-Req and -Ind).
struct tconblk {
    int32_t sap;  // local SAP
    int32_t size; // 0 in a request; in an indication the provider's maximum TSDU
    uint8_t clo;  // class and options
    uint8_t qos;
    uint8_t remote[TADDRFLD];
    uint8_t local[TADDRFLD];
    uint8_t rsv[2];
};
static_assert(sizeof(tconblk) == 96);
static_assert(offsetof(tconblk, size) == 4 && offsetof(tconblk, clo) == 8 &&
              offsetof(tconblk, qos) == 9 && offsetof(tconblk, remote) == 10 &&
              offsetof(tconblk, local) == 52);

// Response block (T-CONNECT-Rsp and -Cnf).
struct taccblk {
    uint8_t clo;
    uint8_t rsv[3];
    int32_t size; // 0 in a response; in a confirmation the provider's maximum TSDU
};
static_assert(sizeof(taccblk) == 8 && offsetof(taccblk, size) == 4);

// Unit-data block (T-UNIT-DT).
struct tudtblk {
    int32_t sap;
    uint8_t remote[TADDRMAX];
    uint8_t tsel[33];
    uint8_t qos[9];
};
static_assert(sizeof(tudtblk) == 100 && offsetof(tudtblk, remote) == 4 &&
              offsetof(tudtblk, tsel) == 58 && offsetof(tudtblk, qos) == 91);
