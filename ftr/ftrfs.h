// The responder's local filestore: the one open local file of the process
// by document type, its readers and writers, FTAM-2 positioning, creation,
// deletion, renaming, access tests, file attributes and the mapping of
// local error codes onto FTAM diagnostics.
#pragma once

#include "ftr/ftrctx.h"

#include <cstdint>
#include <cstdio>
#include <dirent.h>

// The open local file.
extern FILE* lfptr; // FTAM-1, FTAM-2
extern int lfd;     // FTAM-3, INTAP-1; 0 when none
extern DIR* dirp;   // NBS-9
extern int ftype;   // 1 text stream, 2 byte file, 3 record file, 4 directory
extern int stype;   // 0 variable, 1 fixed, 2 not significant

// The local error of the last failing operation: a system error number or
// a local code 40001 to 40031.
extern int32_t ftr_errno;

// Locate states of FTAM-2, and the FADU identities in the same coding.
enum : uint8_t {
    LOC_FIRST = 0x00,
    LOC_LAST = 0x01,
    LOC_READ = 0x11,
    LOC_NEXT = 0x12,
    LOC_BEGIN = 0x20,
    LOC_END = 0x21,
    LOC_NUMBER = 0x50,
};

// Processing-mode octets of an open; 255 reopens a file whose write is
// resumed.
enum : uint8_t {
    PM_READ = 0x80,
    PM_INSERT = 0x40,
    PM_REPLACE = 0x20,
    PM_EXTEND = 0x10,
    PM_ERASE = 0x08,
    PM_RECOVER = 255,
};

// ISO 2022 sequences recognised at the start of a string, counted.
inline constexpr int ESCSEQS = 6;
extern const uint8_t EscSeq[ESCSEQS][5];
// Non-zero: a file's leading escape sequences are sent and received
// strings written as they come.
extern int32_t EscStFlag;

// Attribute records built for responses and directory listings (counted).
extern uint8_t rcatt[GRPENTS][30];
extern uint8_t rdatt[51];
extern uint8_t riatt[20];
extern uint8_t statt[3];
extern uint8_t acctl[3];
extern uint8_t lqatt[3];

// Shadow records of the responder's files. In memory the document
// parameters are a dtparm; in the file they are big-endian like every
// other integer of the record, the form the initiator reads and writes.
int ftr_shfget(const char* name, shfrec* r);
int ftr_shfput(const char* name, const shfrec* r);

int ftr_lopen(const char* path, int doctype, int mode, int sig);
int ftr_lclose();
int ftr_ltruncate(const char* path);
int ftr_lposition(int where);
int64_t ftr_lgetpos(int kind);
int ftr_lsetpos(int64_t offset);
int ftr_lsync();
int ftr_llocate(int fadu, int32_t number);

// Readers: octets placed, -1 error, -2 end of file, -3 no room.
int f_readline(uint8_t* buf, int room, int* end);
int f_readesc(uint8_t* buf, int room, int* done, int* atend);
int f_readbyte(uint8_t* buf, int room, int* end);
int f_readRE(uint8_t* buf, int room, int* end);
int f_readDirE(scrd* ctx, uint8_t* buf, int room, int restart, int* end, int* attidx);

// Writers.
int f_writeline(const uint8_t* buf, int len, int eol);
int f_wline(const uint8_t* data, int len);
int f_writebyte(const uint8_t* data, int len);
int f_writeRE(const uint8_t* data, int len, int complete);

// The escape test of a received text unit: the number of the unit's
// leading octets that are escape sequences to skip, or -1 when the unit may
// end inside one (it is held back for the next unit). Held-back octets
// that turn out not to begin a sequence are written ahead of the next text
// written.
int test_escape(const uint8_t* data, int len);

int ftr_lcreate(const char* path, const shfrec* shadow, int override, int reqacc);
int ftr_ldelete(const char* path);
int ftr_lcatt(const char* oldpath, const char* newpath);
int ftr_lratt(scrd* ctx, const char* path, const uint8_t names[3], const shfrec* shadow);
int ftr_ltest(const char* path, int reqacc, const uint8_t perm[2]);
int ftr_ltype(const char* path);
int ftr_loc2FTAM(scrd* ctx, int code, int kept, int entry);
