// Mailboxes over the host OSI stack's STREAMS device: the same calls as the
// named-pipe package, each message a control part (flags, event code, tag
// words, id words, parameters) and at most one piece of data; a poll table
// over the open streams and optional signal-driven input.
#pragma once

#include "usr/usrmsg.h"
#include "usr/usrpipe.h"

#include <cstdint>

// Record kinds of this package (usrbuf.kind).
inline constexpr int32_t UXCALLER = 0; // caller memory
inline constexpr int32_t UXBLOCK = 2;  // a block of strpool owned by the record
inline constexpr int32_t UXSHM = 4;    // refused for sending
inline constexpr int32_t UXKBUF = 8;   // kernel buffer chain
inline constexpr int32_t UXEMPTY = 15; // adopts the next block it receives

inline constexpr int STRBLK = 8192; // octets of a strpool block
inline constexpr int STRCTL = 4096; // control buffer
inline constexpr int STRNPOLL = 10; // streams at most
inline constexpr int STRPARMX = 1024;
inline constexpr int32_t MEMKSTR = 11; // memory kind of a wrapped strpool block

// Control flags (offset 0).
inline constexpr uint16_t SFFIRST = 0xC800;
inline constexpr uint16_t SFNEXT = 0xC000;
inline constexpr uint16_t SFCONT = 0x08; // the data continues the previous buffer
inline constexpr uint16_t SFPART2 = 0x10;
inline constexpr uint16_t SFMORE = 0x20;
inline constexpr uint16_t SFOK = 0x0800;
inline constexpr uint16_t SFBAD = 0x0400;

// Event code read when nothing came.
inline constexpr uint16_t SEVNONE = 254;

int x_mbx_init(int n);
int x_mbx_end();
// path: counted device path, terminated in place (room for one octet more).
int oxmbow(uint8_t* path, mbxhdl* h);
int oxmbor(const uint8_t* name, mbxhdl* h);
int oxmbdl(const uint8_t* name, mbxhdl* h);
int oxmbcm(mbxhdl* dst, const mbxhdl* src);
int oxmbcl(const uint8_t* name, mbxhdl* h);
int oxmbuw(int am, const uint8_t* own, mbxhdl* h, uint32_t id1, uint32_t id2, uint16_t evnt,
           int parmlg, const void* parm, usrbuf* p1, usrbuf* p2);
// parm has parmroom octets; a longer parameter block is refused.
int oxmbur(uint8_t* am, uint8_t* name, mbxhdl* h, uint32_t* id1, uint32_t* id2, uint16_t* evnt,
           int* parmlg, void* parm, int parmroom, usrbuf** p1, usrbuf** p2, int ready);
usrbuf* x_getusrbuf(int length);
void x_relusrbuf(usrbuf* chain);
int ox_sigon(void (*handler)(int));
int ox_sigoff();
// Gives a strpool block back (release routine of memory kind 11).
void osixrel(void* blk, void* arg, void* more);
// Blocks of strpool in use, and streams open.
int strblocks();
int strstreams();
