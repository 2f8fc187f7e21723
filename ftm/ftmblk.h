// Bulk data of the FTAM codec: the data elements of the file contents and
// of the FADU structure, their framing per document type, the run-length
// compression of INTAP-1 records, and the resumable decoder that takes file
// contents apart as they arrive, value after value, handing over contents
// octets by reference (cut out of the received buffers, never copied).
#pragma once

#include "ftm/ftm.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// What the codec reads and writes of the association it works for. The
// protocol machine owns the record and points ftcur at it before it calls
// the codec.

struct ftfcst;

struct ftassoc {
    std::uint8_t funits[2];  // negotiated functional units (fadu-locking 0x80 of [1])
    std::uint8_t agroups;    // negotiated attribute groups
    std::uint32_t cond;      // condition word
    bcb* curin;              // current input buffer
    bcb* qhead;              // input queue, chained through bufnxt
    std::int32_t fadupci;    // presentation context of the FTAM-FADU abstract syntax
    std::uint8_t ctflags[2]; // contents-type flags
    std::uint8_t doctype;    // document-type code in use
    std::int32_t compmode;   // 2 and 3: INTAP-1 records are run-length compressed
    std::uint8_t rlectl;     // control octet carried into the next value; 0 none
    std::uint8_t rlepend;    // 1 when rlectl is carried
    std::uint8_t elemid;     // identifier of the file-contents element in progress; 0 none
    ftfcst* fcst;            // file-contents decoder state
    std::int32_t state;      // protocol-machine state
    void (*ready)(ftassoc*); // issues the flow-control ready request
};

constexpr std::uint32_t FTCOND_RESPONDER = 0x1000;
constexpr std::int32_t FTSTATE_RECEIVING = 32;

extern ftassoc* ftcur;

// Asks the peer for more data on the current association.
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
// 0 element complete, 1 malformed (asnerror set), 3 more data needed.
int ftdfrg(ftfcst* st, bcb** out);
// Expands a run-length compressed value in place; the carry stays with ftcur.
int ftufcq(bcb** slot);
void ftdfci(ftfcst* st);
void ftifci(ftfcst* st);
