// Binary administration commands: the record (table key, command number,
// reply class, tagged parameters, end octet), its parameter readers, the
// command tables and the daemon-only statements they reach.
//
// Record: octet 0 the table key's low octet, 1 the slot, 2 the key's high
// octet, 3 the reply class; then parameters, each a tag and its content
// (1: length n and n octets of a signed big-endian integer; 2: length n and
// n octets of a string; 6: one octet 0xff, a string not given); last the end
// octet 0, counted in the record's length.
#pragma once

#include <cstdint>

inline constexpr int BCTAGINT = 1;
inline constexpr int BCTAGSTR = 2;
inline constexpr int BCTAGABS = 6;
inline constexpr int BCNTAB = 10;   // command tables at most
inline constexpr int BCKERNEL = 99; // key of the kernel's table
inline constexpr int BCKSLOTS = 26;

// A handler reads its parameters with TLVscalar and TLVstring and returns 0
// when they were all there and well formed.
using bcomfn = int (*)();

struct bcomtab {
    int16_t key; // low octet: record octet 0; high octet: record octet 2
    uint16_t count;
    const bcomfn* slots; // count entries, empty ones null
};

// Runs one record of len octets; every answer is a report message.
void osibcom(const uint8_t* rec, int len);
// Adds a command table; the eleventh is a fatal error.
void osiadbcom(const bcomtab* t);
// Forgets the added tables (the kernel's stays).
void osibcomreset();

// The next parameter as an integer: 0 and the value, or 1 (cursor left)
// when it is not an integer that ends before the record's end.
int TLVscalar(int32_t* v);
// The next parameter as a counted string: 0 and the position of its length
// octet (or of 0xff, not given), or 1 (cursor left). absent: whether the
// caller takes a string that is not given.
int TLVstring(const uint8_t** s, bool absent);

// Define Feature: the SAP's four feature octets.
void ostxsf(int sap, const uint8_t* mask4);
// DSap Mount: a SAP from template sap for the counted address.
void osdsmt(int sap, int mode, const uint8_t* addr);
// Adds the counters of a counter block to the answer being built, or to a
// new message when newmsg is set.
// The caller flushes.
struct cnthdr;
void admcntr(const cnthdr* c, int newmsg);
// The daemon's additions to the SAP listing and to the entity and context
// answers (oadshsx and admshowx of the show unit).
struct sapent;
struct lecb;
struct conteXt;
void oadshsd(const sapent* s);
void admshowd(lecb* e, conteXt* cx, int reset);
