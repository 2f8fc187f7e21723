// The BER decoder: decode tables, the entries that turn one received element
// into values (an output area, a pointer table, or callbacks), the header-only
// reader for incremental use, and the undoing of a failed decode.
//
// Everything the decoder reads comes from a peer: every length, count and
// nesting is checked against the octets available and the table's bounds.
#pragma once

#include "gea/geaasn.h"

#include <cstdint>

// Decode-table row. Row 0 is the header: dsmson holds the table mode and, in
// area mode, dsmoff the distance from a value slot back to its presence word.
struct dsm {
    std::uint8_t dsmtype;        // type code (asncode)
    std::int32_t dsmhlen;        // identifier octets expected; 0 when untagged
    std::uint8_t dsmopt;         // non-zero: OPTIONAL or DEFAULT
    std::uint8_t dsmseen;        // set each time an element was decoded here
    const std::uint8_t* dsmhead; // expected identifier, constructed bit cleared
    std::uint32_t dsmson;        // first component, alternative, element or referenced row
    std::uint32_t dsmnext;       // next sibling; 0: last
    std::uint32_t dsmbound;      // strings in memory: capacity; inline arrays: element limit
    std::int32_t dsmexit;        // exit number; 0: none
    const std::uint8_t* dsmdflt; // complete encoding of the DEFAULT value, or null
    std::int32_t dsmoff;         // value slot: byte offset (area) or entry index (pointer table)
    std::uint32_t dsmsize;       // element record size, on the element row of a SEQUENCE OF
    std::uint32_t dsmcoff;       // displacement of the row's sub-area (signed)
    std::uint8_t dsmdisp;        // ASN_DECODE, ASN_DISCARD or ASN_ASANY
};

enum : std::uint8_t {
    ASN_DECODE = 0,  // decode the element
    ASN_DISCARD = 1, // match the identifier, skip the element, store nothing
    ASN_ASANY = 2,   // store the element's complete encoding
};

// Mode 1 seen from the decoder: the output is a table of pointers.
constexpr std::int32_t ASN_MODE_POINTER = ASN_MODE_FLAT;

// Decoder error codes (asnerror).
enum : std::int32_t {
    asneWGHEAD = 1,
    asneWGFORM = 2,
    asneWGUNDEF_L = 3,
    asneWGLSUBLENG = 4,
    asneWGBOOL_LENG = 5,
    asneWGNULL_LENG = 6,
    asneWGBSTR_LENG = 7,
    asneINTERM_BSTR_PADD = 8,
    asneWGSSUBSTRING = 9,
    asneMISCOMPON = 10,
    asneWGCOMPON = 11,
    asneWGEOC = 12,
    asneMISEOC = 13,
    asneWGLEOC_LENG = 14,
    asneOVRLENGTH = 15,
    asneOVRBOUND = 16,
    asneMAX_IMPL = 17,
    asneWGALLOC = 18,
    asneWGINT_LENG = 19,
    asneWGPADD = 20,
    asneEXIT = 21,
    asneOVERREAL = 22,
    asneWGREAL_LENG = 23,
    asnePRECISION_LOSS = 24,
    asneWGREAL = 25,
    asneMANTISSA_LENG = 26,
    asneBAD_MATRIX = 27,
    asneMEMORY = 30,
};

// Levels of constructed string segments inside one string; a deeper peer
// encoding is refused with asneWGSSUBSTRING.
constexpr int ASN_MAX_SEGDEPTH = 32;
// Deepest nesting of constructed elements decoded; deeper is refused with
// asneMAX_IMPL.
constexpr int ASN_MAX_LEVEL = 100;

// ---------------------------------------------------------------------------
// Entries. All return 0 on success and 1 on failure with asnerror set.

// Decodes the element at the read cursor of *input (end octets available)
// under `row` into `output` (area base, or pointer table in mode 1). The
// output must be empty; on success the octets read are released and *input
// holds the rest (null when none). On failure *input holds what is left and
// the caller calls asnabort with the same table, row and output.
int asndec(dsm* table, int row, void* output, bcb** input, std::int32_t end);

// The reader's state at the start of a call on input, whatever the last call
// left: positions, lookahead, last-ANY, segment depth, the DEFAULT source and
// the byte, cut and string readers of the chain.
void asnbegin(bcb* input);

// Returns the output of a (failed) decode, an area or a pointer table's
// variables, to the empty state and releases what the decode obtained:
// buffers and chained element records. An exit-mode decode has no output.
int asnabort(dsm* table, int row, void* output);
int asnawipe(int row);

// The header of one element as dechl2 hands it back. The identifier area
// is part of the type, so no caller can offer less room than it needs.
struct asnhdr {
    std::uint8_t id[8]; // identifier octets, the first without the constructed bit
    std::int32_t idlen; // how many of them
    int form;           // 0 primitive, ASN_CONSTRUCTED constructed
    std::int32_t len;   // contents length; ASN_INDEFINITE for the indefinite form
    std::int32_t hlen;  // identifier and length octets together
};
static_assert(sizeof(asnhdr::id) == sizeof asnhead);

// Reads the header of the element at the start of *input (end octets
// available) without cutting it; the reader state stays set for
// asnog_byte/asncut_buf, asnindex at the first contents octet.
int dechl2(asnhdr* h, bcb** input, std::int32_t end);

// Decodes under an exit-mode table (mode 3): every value goes through the
// exit area to the callback record's exit routine.
int exdec(void* unused, dsm* table, int row, bcb** input, iturout* cb);

// ---------------------------------------------------------------------------
// Decoder state, set up by every entry; shared by the decoder's units.
extern dsm* asndsm;              // current table
extern std::int32_t asnmode;     // its mode
extern std::uint8_t* asnptr;     // area base
extern void** asnhptr;           // pointer table
extern std::int32_t asnpix;      // entry index
extern std::uint32_t asninasany; // row whose elements are stored as encoding; 0 none
extern std::int32_t asnopresent; // presence-word distance
extern bool asnlany;             // last-ANY: an inner element runs to the end of its parent
extern iturout* asnexrout;       // exit mode: callback record
extern ituarea asnexarea;        // exit mode: the exit area
extern int asnrecu;              // exit mode: element depth
extern int insideachoice;        // exit mode: CHOICE nesting count
extern int asnsegdepth;          // nesting of constructed string segments
extern bool asnexheld;           // exit mode: a buffer sits in the exit area untaken

// Internal steps (result 0 decoded, 1 error; asndcline also 2 absent).
int asndcline(int row, std::int32_t end);
int asndcconst_content(int row, bool indefinite, std::int32_t end);
int asndcprim_content(int row, std::int32_t end);
int asndcany(int row, std::int32_t end);
int asndc_asany(int row, bool indefinite, std::int32_t end);
int asndcskip(std::int32_t end);
int asndcr_str(int row, std::int32_t end, int tagnum);
int asngtnext_head(std::uint8_t* endflag, bool indefinite, std::int32_t end);
int asndcdefault(int row);

// Position helpers over the look-ahead, the chain cursor and DEFAULT values.
int asnskipto(std::int32_t pos); // forward to pos
int asnseekto(std::int32_t pos); // back to pos (not before the chain start)
bool asniseoc();                 // the current identifier is end-of-contents
std::uint8_t* asnvslot(int row); // value slot (area, pointer entry or exit area)
void asnsetpresence(int row, std::int32_t v);
int asnabsent(int row); // an absent component: DEFAULT, presence 0, or error 10
