// Buffers of the OSI runtime: buffer control blocks over chains of fragments,
// fragments over kernel data elements or foreign memory, memory descriptors
// with their reference counts, and the four pools with their shortage
// protocol.
//
// Layouts keep the field order of the kernel's structures with natural
// alignment: the debugger walks them with its own field lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen/osiker.h"

// ---------------------------------------------------------------------------
// Magic words (bit 31, MAGICUSED, means in use)

inline constexpr uint32_t BCBMAGIC = 0xffbcbbcbu; // buffer control block in use
inline constexpr uint32_t BCBFREE = 0x7fbcbbcbu;
inline constexpr uint32_t FCBMAGIC = 0xfffcbfcbu; // fragment in use
inline constexpr uint32_t FCBFREE = 0x7ffcbfcbu;
inline constexpr uint32_t MDMAGIC = 0xff0cb0cbu; // descriptor or data element in use
inline constexpr uint32_t MDFREE = 0x7f0cb0cbu;

// ---------------------------------------------------------------------------
// Memory descriptor: one per data area, kernel data element (kind 0) or
// foreign memory (any other kind).

struct md {
    uint32_t magic;
    md* bufmnxt;            // free list or retrieve list
    unsigned char* bufmptr; // the memory
    int32_t bufmown;        // fragments naming the area
    int32_t bufmid;         // kind of the memory
    uint16_t bufmctrl;      // owner tag
};

// Owner tags (stack daemon's build; always primary in the user build)
inline constexpr uint16_t OWNPRIM = 0; // primary segment
inline constexpr uint16_t OWNSUPP = 1; // supplementary segment

// Fragment: a stretch of bytes of one area.
struct fcb {
    uint32_t magic;
    fcb* bufdnxt;
    int32_t bufdulg;         // bytes used
    int32_t bufdrlg;         // size of the area from its start
    int32_t bufdoff;         // first used byte
    uint16_t bufdctrl;       // owner tag
    unsigned char* bufddptr; // start of the area
    md* bufdmptr;
};

// Owner and in-use links of a buffer.
struct bcbedb {
    lecb* bglp;
    bcb* bnxt;
    bcb* bprv;
};

// Buffer control block.
struct bcb {
    uint32_t magic;
    bcb* bufnxt;
    int32_t bufulg;   // total length
    int32_t bufclg;   // cursor: offset from the start of bufcur's area
    uint16_t bufctrl; // owner tag
    fcb* buffirst;
    fcb* buflast;
    fcb* bufcur;
    int32_t bufpri1;
    int32_t bufpri2;
    void* bufprp;
    bcbedb bufedb;
};

// ---------------------------------------------------------------------------
// Buffer pool control block

// Shortage flags of warning
inline constexpr uint8_t WBCB = 1;         // buffer control blocks
inline constexpr uint8_t WFCB = 2;         // fragments
inline constexpr uint8_t WMD = 4;          // memory descriptors
inline constexpr uint8_t WDE = 8;          // data elements
inline constexpr uint8_t WREFILLED = 0x40; // refilled, return to normal pending

struct gcbm {
    fcb* firstde; // free fragments
    bcb* firstce; // free buffer control blocks
    md* firstme;  // free descriptors of foreign memory
    md* firstdde; // free data elements
    int32_t nbde;
    int32_t nbce;
    int32_t nbme;
    int32_t nbdde;
    int32_t alde; // quantum of fragments, descriptors, data elements
    int32_t alce; // quantum of buffer control blocks
    int32_t totde;
    int32_t totce;
    int32_t totme;
    int32_t totdde;
    int32_t sizede; // size of a data element
    md* firstdu;    // retrieve list
    int16_t allctrl;
    uint8_t warning;
    int32_t lowdethresh;
    int32_t lowcethresh;
    int32_t highdethresh;
    int32_t highcethresh;
    // Stack daemon's build: supplementary blocks in use, the last free
    // primary block (null: none free) and the first free supplementary one
    // of each pool. There tot* count supplementary blocks only and allctrl
    // holds the ALS* bits.
    int32_t nbsuce;
    bcb* lastce;
    bcb* firstsce;
    int32_t nbsude;
    int32_t nbsume;
    int32_t nbsudde;
    fcb* lastde;
    md* lastme;
    md* lastdde;
    fcb* firstsde;
    md* firstsme;
    md* firstsdde;
};

// allctrl bits: the pool has a supplementary segment
inline constexpr int16_t ALSCE = 2;     // control blocks
inline constexpr int16_t ALSDE = 4;     // fragments
inline constexpr int16_t ALSME = 8;     // descriptors
inline constexpr int16_t ALSDDE = 0x10; // data elements

extern gcbm GCBM;

// First and last buffer in use, with their owners in bufedb: the fields of
// the debugger block EDB under their own names.
extern bcb*& edbbuff;
extern bcb*& edbbufl;

// Where every pool quantum comes from (Xgetmem and Xrelmem unless replaced);
// a null answer is a failed growth. Only a growth that fails half-way gives
// memory back.
extern void* (*osibufmem)(size_t n);
extern void (*osibufrel)(void* p);

// ---------------------------------------------------------------------------
// Buffer operations (osibuf.cpp). A slot is the caller's buffer variable.

int nosigetb(bcb** slot, int32_t n, int front);
void osirelb(bcb** slot);
int osispcb(bcb** slot, int32_t n);
int osistlb(bcb** slot, int32_t n);
void osiremb(bcb** slot, int32_t n);
void osiasmb(bcb** out, bcb** a, bcb** b);
int osifrgb(bcb** head, bcb** tail, bcb** src, int32_t n);

// Walk routine: (address, argument, length); a non-zero answer ends the walk.
using gwkrtn = int (*)(unsigned char* p, void* arg, int32_t n);
int osigwkb(bcb* b, int32_t n, gwkrtn routine, void* arg);
// Writing and reading at the cursor stay within the buffer's length: what
// lies beyond its end is neither written nor read, and the answer is the
// number of octets that were. A writer that needs more room makes it first
// (osistlb at the end, osispcb in front).
int32_t osiwrb(bcb* b, const void* src, int32_t n);
int32_t osirdb(bcb* b, void* dst, int32_t n);
int32_t osigtxb(bcb* b);

bcb* osimkb(fcb* chain);
fcb* osiumkb(bcb** slot);
bcb* osiapb(bcb** slot, fcb* chain);
int osicpyb(bcb** out, bcb* src);
int osiscpyb(bcb** out, bcb* src, int32_t off, int32_t n);

int ubfinit();
void* ubfclean(void* p);

int plpbcb();
bcb* plcbcb(int32_t count, void* block, uint16_t tag);
bcb* bfgetbcb();
void bcb_RefillPools();

// Refill step of every pool; 1 when the shortage is over (warning 0x40).
int RefillPools();

// ---------------------------------------------------------------------------
// Fragments and data elements (osifrg.cpp)

int ofinit();
int plpfcb();
int plpde();
fcb* plcfcb(int32_t count, void* block, uint16_t tag);
md* plcde(int32_t count, void* block, void* areas, uint16_t tag);
fcb* ofgetchainfrag(int32_t n, int front, fcb** last);
void ofrelchainfrag(fcb* first);
fcb* getfrag();
fcb* ofdupfrag(fcb* f);
fcb* ofsplfrag(fcb* f, int32_t a);
void of_RefillPools();

// ---------------------------------------------------------------------------
// Memory descriptors over foreign memory (osimd.cpp)

int plpmd();
md* plcmd(int32_t count, void* block, uint16_t tag);
fcb* ofcrefrag(void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind);
md* osibcre(bcb** slot, void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind);
md* osiexpb(bcb** slot, void* addr, int32_t ulg, int32_t rlg, int32_t off, int32_t kind);
void osirtvb(void** mem, int32_t* kind);
// Kind of an area the buffer manager took from the heap itself: freed at its
// last release, never handed to an owner.
inline constexpr int32_t MDKHEAP = -1;
// A new buffer over one heap area holding a copy of n octets (n > 0): a
// long copy costs one descriptor instead of a chain of data elements. 0, or
// -1 with nothing made when memory is short.
int osibcpy(bcb** slot, const void* src, int32_t n);

// ---------------------------------------------------------------------------
// Stack daemon's build (osibufd.cpp): supplementary quanta (0 or -1) and the
// idle clean-up that gives them back.

int plsbcb();
int plsfcb();
int plsmd();
int plsde();
void plclean();
void ofpclean();
void plsrmd();
