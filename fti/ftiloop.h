// The initiator's data transfer loops: local pieces packed into the data
// units of transfer buffers when sending, received data units written to the
// local file when receiving, the leading escape sequences of received text,
// and the attribute values of received directory entries.
#pragma once

#include "ftc/ftccom.h"
#include "ftm/ftmaprm.h"

#include "fti/ftiscid.h"
#include "fti/ftiwait.h"

#include <cstddef>
#include <cstdint>

// Transfer buffers: the data areas of the send pool, of which all but four
// octets hold data units, each a 2-octet big-endian length L, then three
// header octets and L - 3 data octets. One buffer goes in one P-DATA, so
// its size sets the number of units a transfer costs.
inline constexpr int TRFRECSZ = int(FTCDTASIZE);
inline constexpr int TRFBUFSZ = TRFRECSZ - 4;
inline constexpr int UNITHDR = 5; // length and header octets of a unit

// Header octet 1 of a unit.
inline constexpr uint8_t UK_DATA = 0;
inline constexpr uint8_t UK_NODE = 1;
inline constexpr uint8_t UK_DIRATTR = 4;

// The five octets put before sent text when asked: ISO 8859-1's right half
// designated as G1 and invoked into the right half.
inline constexpr uint8_t escinsert[5] = {0x1b, 0x2d, 0x41, 0x1b, 0x7e};

// Local error codes of the loops.
inline constexpr int LE_NODOCTYP = 40023; // "No document type in F-Open-cnf"
inline constexpr int LE_BADCKPT = 40026;  // "Recovery error - bad checkpoint"
inline constexpr int LE_BADDOCK = 40027;  // "Recovery error - corrupted docket"
inline constexpr int LE_RECOVERY = 40031; // "Recovery error - unspecific"

// Codes of the confirmations and indications that the regimes wait for.
inline constexpr int CF_INI = FINICF;
inline constexpr int CF_INIREF = FINICN;
inline constexpr int CF_TRM = FTRMCF;
inline constexpr int CF_SEL = FSELCF;
inline constexpr int CF_DES = FDESCF;
inline constexpr int CF_CRE = FCRECF;
inline constexpr int CF_OPN = FOPNCF;
inline constexpr int CF_CLO = FCLOCF;
inline constexpr int CF_BGR = FBGRCF;
inline constexpr int CF_EGR = FEGRCF;
inline constexpr int EV_RDY = FSNDCF; // ready to send
inline constexpr int EV_DATA = FRCVCF;
inline constexpr int CF_END = FTRECF;
inline constexpr int IN_CAN = FCANID;
inline constexpr int CF_CAN = FCANCF;
inline constexpr int EV_READY = FRDYID;
inline constexpr int CF_REA = FREADCF;
inline constexpr int CF_WRI = FWRITCF;
inline constexpr int IN_UAB = FUABID;
inline constexpr int IN_PAB = FPABID;

// Non-zero: sent text begins each transfer buffer with escinsert.
extern int InsertEscape;

// The attribute values of the directory entry being received, by position
// (0 to 8); null when the entry has none there.
extern const char* dirattr[9];

// The receiving side of one transfer: the text, octets or record data
// collected until a string or a record ends or the buffer is full, and the
// octets of a text unit that began with an escape sequence cut short.
struct ftircv {
    uint32_t fill;
    uint8_t lbuf[TRFBUFSZ];
    uint32_t heldlen;
    uint8_t held[24];
};
extern ftircv rcv;

// What the transfer regimes keep besides the association record: the
// activity identifier of the open, whether a recovery restarts the
// transfer, and the callback's last answer.
struct ftixfr {
    int32_t actid;
    uint8_t recovering;
    uint8_t cbans;
};
extern ftixfr xfr;

// The largest piece of one data unit when sending, by the document's
// parameters: their maximum string length, else 512 for text and 1024 for
// the other types.
int64_t fti_dusize(int doctype, const ftidocp* p);

// Document parameters as the machine and the shadow files carry them: the
// kind octet, the class in two octets at 2, the length and the
// significance as 64-bit big-endian integers at 8 and 16.
void fti_docput(const ftidocp* p, uint8_t out[24]);
void fti_docget(const uint8_t in[24], ftidocp* p);

// Reads the next piece of the local file and appends it to the buffer as a
// data unit behind *fill (FTAM-2: behind a node descriptor unit); first
// says that the buffer has no unit yet. Returns the piece's octets (0 or
// more, counted in nbytes and records), or LF_ERROR, LF_EOF, LF_NOROOM of
// the local file layer.
int fti_packunit(scid* c, uint8_t* buf, int* fill, bool first);

// Starts the receiving side of a transfer: the collected octets, the held
// escape octets, the line state and the entry's attribute values cleared.
void fti_rcvbegin(scid* c);
// Releases a received chain of buffers, one buffer after the other, and
// leaves chain empty.
void fti_dropchain(bcb*& chain);

// Takes one received data unit (its three header octets and its data):
// text, octets and records are collected and written to the local file,
// node descriptors mark the records of FTAM-2, directory attributes are
// kept by position. nextnode says that the unit after it in the chain is a
// node descriptor or that there is none. Returns 0, 1 when a directory
// entry is complete, or -1 when the local file could not be written
// (fti_errno set).
int fti_rcvunit(scid* c, const uint8_t* unit, size_t len, bool nextnode);
// The same with the unit's three header octets apart from its n data octets.
int fti_rcvel(scid* c, const uint8_t head[3], const uint8_t* data, size_t n, bool nextnode);

// Writes the collected octets of an octet document, which otherwise wait
// for a full buffer: before the local position is taken, and when the
// transfer stops. 0, or -1 as above.
int fti_rcvsync(scid* c);

// Ends the receiving side: the held escape octets, which then turned out to
// be data, and whatever is collected are written. 0, or -1 as above.
int fti_rcvend(scid* c);

struct ftiprmt;
struct esr;

// Ends a failed step: kind 0 drops the association here, 1 aborts it, 2
// cancels the transfer (and aborts when the cancel is not confirmed), with
// the error number's diagnostic and the action result (1 transient, 2
// permanent). Returns the action result used. e may be null.
int fti_error(scid* c, esr* e, int kind, int err, int action);
// The remote file selected (or created) and opened; 1, or 0 with the
// record filled. fti_rclose closes and deselects it.
int fti_ropen(scid* c, ftiprmt* t, esr* e);
int fti_rclose(scid* c, esr* e);
// The data phase of an open file: octets moved, or -1 with the record filled.
int64_t fti_send(scid* c, ftiprmt* t, esr* e);
int64_t fti_recv(scid* c, ftiprmt* t, esr* e);

// The leading escape sequences of a received text unit, looked at together
// with the held octets: the number of the unit's own octets they cover, or
// -1 when the unit may end inside a sequence. *keep tells how many of the
// held octets belong to no sequence and are data.
int test_escape(const uint8_t* data, size_t len, uint32_t* keep);
