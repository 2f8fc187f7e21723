// The remote systems database: one record per remote system, in the file
// RDBDIR/<system name>.rdb, with the selectors, network address, AE title,
// subnetwork and state by which the initiator reaches it.
#pragma once

#include "ftc/ftcesr.h"

#include <cstddef>
#include <cstdint>

// In memory the lengths are host integers; the file holds them big-endian.
struct RemoteSystemRecord {
    char sysname[12]; // NUL-terminated, also the file's base name
    int32_t psellen;
    uint8_t psel[36];
    int32_t ssellen;
    uint8_t ssel[36];
    int32_t tsellen;
    uint8_t tsel[36];
    int32_t naddlen;
    uint8_t nadd[44];
    int32_t aetlen;
    char aet[35];
    uint8_t subnet; // 0..31, index of the subnetwork map
    uint8_t state;  // 0 closed (may not be used), 1 open
    uint8_t pad[3];
};
static_assert(sizeof(RemoteSystemRecord) == 224);
static_assert(
    offsetof(RemoteSystemRecord, psellen) == 12 && offsetof(RemoteSystemRecord, psel) == 16 &&
    offsetof(RemoteSystemRecord, ssellen) == 52 && offsetof(RemoteSystemRecord, ssel) == 56 &&
    offsetof(RemoteSystemRecord, tsellen) == 92 && offsetof(RemoteSystemRecord, tsel) == 96 &&
    offsetof(RemoteSystemRecord, naddlen) == 132 && offsetof(RemoteSystemRecord, nadd) == 136 &&
    offsetof(RemoteSystemRecord, aetlen) == 180 && offsetof(RemoteSystemRecord, aet) == 184 &&
    offsetof(RemoteSystemRecord, subnet) == 219 && offsetof(RemoteSystemRecord, state) == 220);

inline constexpr size_t RDBLEN = 224;
inline constexpr size_t RDBOLDLEN = 208; // older form: AE title of 21 octets
inline constexpr int RDBOLDAET = 21;

int rdbget(RemoteSystemRecord* r, int unused);
int rdbput(const RemoteSystemRecord* r);
int rdbdel(const char* sysname);
int rdblist();
void rdbprt(const RemoteSystemRecord* r);

// The text form of a selector or address ("c<text>", "h<hex digits>") into
// at most `room` octets.
int strhex(uint8_t* out, const char* text, int* len, size_t room);

int fti_rdbget(RemoteSystemRecord* r, int unused, esr* e);
int fti_rdbput(RemoteSystemRecord* r, int unused, esr* e);
int fti_rdbdel(const char* sysname, int unused, esr* e);
