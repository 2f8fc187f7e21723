// Bulk data of the FTAM codec: the data elements of the file contents and
// of the FADU structure, their framing per document type, the run-length
// compression of INTAP-1 records, and the resumable decoder that takes file
// contents apart as they arrive, value after value, handing over contents
// octets by reference (cut out of the received buffers, never copied).
#pragma once

#include "ftm/ftm.h"
#include "ftm/ftmactx.h"

#include <array>
#include <cstdint>

// ---------------------------------------------------------------------------
// Group 3 (bulk data and FADU structure): rows of ft3_csm and ft3dsm.

enum ft3node : int {
    FT3_NAME_STRING = 2, // a node name as a [0] string
    FT3_NAME_EXT = 12,   // a node name as an EXTERNAL
    FT3_NODENAME = 13,
    FT3_ND_NAME = 14,
    FT3_NDQ = 17, // Node-Descriptor-Data-Element, components 14..16
    FT3_NSQ = 18, // Enter-Subtree-Data-Element
    FT3_XSQ = 19, // Exit-Subtree-Data-Element
    FT3_NAMELIST_ELEM = 35,
    FT3_FADU_CHOICE = 43,
    FT3_FADU = 44,
    FT3_DIAGNOSTIC_ELEM = 63,
    FT3_RDQ = 69, // F-READ-request, components 66..68
    FT3_WRQ = 73, // F-WRITE-request, components 70..72
    FT3_DEQ = 76, // F-DATA-END-request, components 74, 75
    FT3_TEQ = 78, // F-TRANSFER-END-request, component 77
    FT3_TES = 82, // F-TRANSFER-END-response, components 79..81
    FT3_CNQ = 86, // F-CANCEL-request, components 83..85
    FT3_CNS = 90, // F-CANCEL-response, components 87..89
    FT3_PDU = 104,
    FT3_DTP_TEXT = 115, // document-type parameters
    FT3_DTP_BINARY = 119,
    FT3_DTP_11 = 124,
    FT3_DTP_ELEM = 139,
    FT3_DTP_LIST = 141,
    FT3_DTP_INTAP = 160,
    FT3_END = 176,
    FT3_ROWS = 177,
};

constexpr int FT3_DEFSIZE = 48;

extern std::array<csm, FT3_ROWS> ft3_csm;
extern std::array<dsm, FT3_ROWS> ft3dsm;
extern const std::uint8_t ft3_def[FT3_DEFSIZE];

void* ft3dsc(void* p);
void* fteft3(void* p);
std::int32_t ftlft3();

// ---------------------------------------------------------------------------
// What the codec reads and writes of the association it works for: the
// protocol machine's context, which the machine points ftcur at while it
// runs for it. The codec reads the functional units fu (fadu-locking 0x80
// of fu[1]), the attribute groups atg, the initiator bit of cond, the state
// (hdr.dumsta), the FADU context fadu, the received PDU under analysis dta,
// the input queue fpsdu/lpsdu, and ccc, the identifier of the file-contents
// element in progress (0 none); the rest of its decoding state lives in the
// context's element of the reception pool (fstack), an ftfcrec.

using ftassoc = ftctx;
extern ftassoc* ftcur;

// Sends the ready request that the current association owes the stack side
// (the machine's flow control).
void ftlryq();

// ---------------------------------------------------------------------------
// Data elements (encoding side). Each takes over the slot's buffer.

// Frames the slot's data as one file-contents element of the document type;
// flags bit 0x08 (NBS-6 to NBS-8) keeps the given string type.
void ftbfcq(int doctype, bcb** slot, std::uint8_t flags, std::uint8_t strtype);
// Identifier and definite length in front of the data.
int ftifcq(bcb** slot, std::uint8_t id);
// Run-length compression of the slot's buffer (non-empty).
int ftcfcq(bcb** slot);
// Enter-Subtree (a new buffer) and Exit-Subtree (in front of the slot).
int ftbnsq(bcb** out);
int ftbxsq(bcb** slot);
// The default document-type parameter of a document type.
int ftbdtd(bcb** out, int doctype);

// ---------------------------------------------------------------------------
// Bulk-data PDU encoders and parameters (0 done, 1 refused, as ftm.h says).

// FADU-Identity: kind 0/1 first-last, 16..18 relative, 32/33 begin-end, 48
// single-name, 64 name-list (from ftbnnp), 80 fadu-number, 128 none (the
// slot stays empty).
int ftbfip(bcb** out, std::uint8_t kind, std::int32_t number, bcb* name);
// Node-Name from a chain of names, each led by its kind octet (2: a [0]
// string; else the presentation context of the ready element that follows).
int ftbnnp(bcb** out, bcb* chain);
// Node-Descriptor-Data-Element in place of the slot's name (kind 0 none).
int ftbndq(bcb** slot, std::int32_t arc, std::uint8_t exists, int kind);
int ftbrdq(bcb** out, bcb* fadu, std::int32_t access, std::int32_t lock, std::int32_t level);
int ftbwrq(bcb** out, std::int32_t operation, bcb* fadu, std::int32_t lock);
int ftbdeq(bcb** out, std::int32_t action, bcb* diag);
int ftbteq(bcb** out, int sai);
int ftbtes(bcb** out, std::int32_t action, int sai, bcb* diag);
int ftbcnq(bcb** out, std::int32_t action, int sai, bcb* diag);
int ftbcns(bcb** out, std::int32_t action, int sai, bcb* diag);
// Document-type parameter from the parameter buffer (always consumed): a
// 4-octet header, then 24-octet records {selector, 0, first (16 bits),
// 0 x4, second (64 bits, 0 absent), 0 x4, third (32 bits)}, big-endian.
// For document types 9 and 13 the parameter is the header, then three
// attribute-name octets, masked to the association's attribute groups.
int ftbdtp(bcb** out, bcb** param, int doctype);
// Runs an attribute-name coder of file selection with the attribute groups
// of ftcur in force (when there is one).
int ftbygroups(int (*coder)(bcb**, bcb**), bcb** a, bcb** b);

// ---------------------------------------------------------------------------
// Bulk-data decoders (1 decoded, 0 refused after the report), their exits
// and collectors.

extern bcb* ftb301; // node names of a FADU identity, last received first
extern bcb* ftb302; // the prefixed name of one Node-Name
extern bcb* buf_dtp;
extern int ftlseq;

asnreq* fte301(asnreq* x);
asnreq* fte302(asnreq* x);
asnreq* fte306(asnreq* x);
asnreq* fte308(asnreq* x);

int ftdrdq(bcb** in, bcb** names);
int ftdwrq(bcb** in, bcb** names);
int ftddeq(bcb** in, bcb** diag);
int ftdteq(bcb** in);
int ftdtes(bcb** in, bcb** diag);
int ftdcnq(bcb** in, bcb** diag);
int ftdcns(bcb** in, bcb** diag);
// The name buffer: a prefix octet (2 a string, else the name's presentation
// context), then the name; kind 0 none, 1 EXTERNAL, 2 string.
int ftdndq(bcb** in, bcb** name, std::int32_t* kind);
int ftdnsq(bcb** in);
int ftdxsq(bcb** in);
// Node-Name values to prefixed name buffers, in reverse order.
int ftdnnp(bcb** chain);
// The contents-type entry is {0 document type, -, code}; the result is 4
// zero octets, then 24-octet items {kind, 0, first (16 bits), 0 x4, second
// (64 bits), third (64 bits)}, big-endian.
int ftddtp(bcb** param, bcb** out, const std::uint8_t* entry);
// The file-selection decoder of the attribute-names parameter (document
// types 9 and 13), which ftddtp runs through ftbygroups.
int ftddta(bcb** param, bcb** out);
// Discarding decoders over the association's current input buffer.
int ftkdeq();
int ftkndq();
int ftknsq();
int ftkxsq();
int ftkteq();

// ---------------------------------------------------------------------------
// File-contents decoding.

constexpr int FTFC_MAXDEPTH = 10;

struct ftfclevel {
    std::int32_t limit; // position at which the level's container ends
    std::int32_t end;   // position at which the level's element ends
    std::int32_t closed;
    std::int32_t indef;
    std::int32_t cons;
};

struct ftfcst {
    bcb* pending; // received octets not yet consumed
    std::int32_t maxdepth;
    std::int32_t level;
    std::int32_t position; // octets of the element consumed, across calls
    std::int32_t state;
    std::int32_t lenleft;                // long-form length octets still to read
    std::uint8_t tag;                    // expected identifier (no constructed bit); 0 raw mode
    std::uint8_t segkind;                // tag of the segments in string mode
    std::int64_t lenval;                 // length being read
    std::int32_t taken;                  // octets of pending data read since the last cut
    ftfclevel levels[FTFC_MAXDEPTH + 1]; // 1..10
};

// Results of ftdfcq.
enum : int {
    FTFC_FAILED = 0,
    FTFC_DONE = 1,    // element complete, no data left
    FTFC_MORE = 2,    // element complete, more data left: call again with none
    FTFC_PARTIAL = 3, // element incomplete: more data needed
};

int ftdfcq(std::uint8_t doctype, ftfcst* st, bcb* in, bcb** out, std::uint8_t* ident);

// The element of the reception pool that a context's fragmented-data
// decoding works in: the decoder's state, the run-length carry between
// values, and the compression of INTAP-1 records (2 and 3: run-length
// compressed) that the open contents type asks for.
struct ftfcrec {
    ftfcst st;
    std::int32_t compmode;
    std::uint8_t rlectl;  // control octet carried into the next value; 0 none
    std::uint8_t rlepend; // 1 when rlectl is carried
};
static_assert(sizeof(ftfcrec) <= FTSTACKREC);

// The current association's element, or null.
inline ftfcrec* ftfcr() {
    return ftcur && ftcur->fstack ? static_cast<ftfcrec*>(ftcur->fstack) : nullptr;
}
// 0 element complete, 1 malformed (asnerror set), 3 more data needed.
int ftdfrg(ftfcst* st, bcb** out);
// Expands a run-length compressed value in place; the carry stays with ftcur.
int ftufcq(bcb** slot);
void ftdfci(ftfcst* st);
void ftifci(ftfcst* st);
