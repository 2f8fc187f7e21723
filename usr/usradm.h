// Builder of binary administration commands for a client of the stack
// daemon: a header, integer and string parameters, the end octet, in one
// 256-octet record area.
#pragma once

#include <cstdint>

inline constexpr int USZBFL = 256;

extern uint8_t _usZbf[USZBFL];
extern int _usctlv; // write cursor; -1 once a parameter did not fit

// Starts a record: table key's low octet, command number, key's high octet.
void bdhdr2(int b0, int b1, int b2);
// Appends an integer in the fewest octets that hold it signed: 0, or 1 when
// the area is full (the record is then spoilt and bdeor refuses it).
int bdint(int64_t v);
// Appends a string, or the not-given mark when its first octet is 0xff.
int bdstr(const void* s, int len);
// Ends the record: its length with the end octet, or -1 when it overflowed.
int bdeor();
