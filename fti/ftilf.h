// The initiator's local file layer: the local file of a transfer opened by
// document type and access, read in pieces that become FTAM strings, octet
// strings or records, written back in the local form of its type, and its
// positions for checkpoints and recovery. One local file at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// The open file: a stream for text and listings, a descriptor for binary
// files and records.
extern FILE* lfptr; // null none; may be the standard output
extern int lfd;     // -1 none
extern int ftype;   // 1 text, 2 binary, 3 records, 4 directory listing
extern int stype;   // text: string significance; records: 1 fixed length

// Local codes set in fti_errno besides system error numbers.
inline constexpr int LE_DESIZE = 40013; // "Invalid Data Element size"
inline constexpr int LE_RECLEN = 40015; // "Invalid INTAP_1 record length"
inline constexpr int LE_STRLEN = 40025; // "Invalid FTAM_1 or FTAM_2 string length"

// Results of the readers besides an octet count.
inline constexpr int LF_ERROR = -1;
inline constexpr int LF_EOF = -2;
inline constexpr int LF_NOROOM = -3;

int fti_lopen(const char* path, int doctype, int access, int sigkind);
int fti_lclose();

int f_readline(uint8_t* buf, int room, int* endstr);
int f_readbyte(uint8_t* buf, int room, int* endstr);
int f_readRE(uint8_t* buf, int room, int* endrec);
int f_writeline(const uint8_t* data, int len, int end);
int f_writebyte(const uint8_t* data, int len);
int f_writeRE(const uint8_t* data, int len, int endrec);

int fti_lexist(const char* path);
int fti_lcreate(const char* path);
int fti_ldelete(const char* path);
int fti_ltype(const char* path);
int64_t fti_lgetpos(int mode);
int fti_lsetpos(int64_t offset);
int fti_lsync();

// Up to n octets from the descriptor, short only at its end; -1 an error.
ssize_t fti_readfull(int fd, uint8_t* p, size_t n);
// The whole of n octets to the descriptor, over short writes and EINTR.
bool fti_writeall(int fd, const uint8_t* p, size_t n);
