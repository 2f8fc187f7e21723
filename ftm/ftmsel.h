// The file-open-regime, grouping and file-selection part of the FTAM codec:
// node tables of groups 4, 5 and 6, the encoders and decoders of their PDUs,
// the attribute-set encoders and decoders, their exits, and the view of the
// current association that these coders read and write.
//
// Conventions as in ftm/ftm.h: encoders consume the buffers given to them
// and return 0 with the element in the result slot, or 1; decoders return 1
// with the record in LPDUP, or 0 after a report with ftride set.
#pragma once

#include "ftm/ftm.h"
#include "ftm/ftmselrec.h"

#include <array>
#include <cstdint>

// ---------------------------------------------------------------------------
// The association as these coders see it. The protocol machine points
// ftacx at the values of the association it codes for; without one the
// coders see an initiator that negotiated no attribute group.
struct ftasv {
    std::uint8_t fu[2];     // functional units; fadu-locking is 0x80 of fu[1]
    std::uint8_t atg;       // attribute groups: 0x80 storage, 0x40 security, 0x20 private
    std::uint8_t responder; // non-zero: the local side accepted the association
    std::int32_t fadu;      // presentation context of the FTAM-FADU syntax
    std::uint8_t sctn[3];   // the two contents-type flag octets, the document type
    bcb* fpsdu;             // input queue: what follows a decoded PDU goes first
    bcb* lpsdu;
};
extern ftasv* ftacx;
ftasv& ftcur();

constexpr std::uint8_t FTAG_STORAGE = 0x80, FTAG_SECURITY = 0x40, FTAG_PRIVATE = 0x20;

// ---------------------------------------------------------------------------
// Group 4: file-open regime and grouping.
enum ft4node : int {
    FT4_PASSWORDS = 28,
    FT4_CHARGING_ELEM = 34,
    FT4_LOCK1 = 37,
    FT4_DIAGNOSTIC_ELEM = 49,
    FT4_NAMELIST_ELEM = 61,
    FT4_CT = 90, // Contents-Type-Attribute
    FT4_OPQ = 106,
    FT4_OPS = 116,
    FT4_CLQ = 120,
    FT4_CLS = 124,
    FT4_BGQ = 126,
    FT4_BGS = 128,
    FT4_EGQ = 130,
    FT4_EGS = 132,
    FT4_RCQ = 142,
    FT4_RCS = 150,
    FT4_LCQ = 153,
    FT4_LCS = 157,
    FT4_RSQ = 159,
    FT4_RSS = 162,
    FT4_PDU = 177,
    FT4_END = 178,
    FT4_ROWS = 179,
};
constexpr int FT4_DEFSIZE = 49;

extern std::array<csm, FT4_ROWS> ft4_csm;
extern std::array<dsm, FT4_ROWS> ft4dsm;
extern const std::uint8_t ft4_def[FT4_DEFSIZE];
void* ft4dsc(void* p);
void* fteft4(void* p);
std::int32_t ftlft4();

// Parameter builders shared with groups 5 and 6. A contents-type record is
// {form: 0 document type, 2 unknown, other constraint set; unused; document
// type}; a concurrency-control record the 8 Lock values in action order; a
// passwords record eight entries {kind: 0 GraphicString, other OCTET
// STRING; length; octets}.
int ftbcta(int base, int choice, std::uint8_t* ctrec, bcb** param);
void ftbccp(const std::uint8_t* conc, int first);
bcb* ftbxwp(bcb* pwds, std::uint8_t access);

// Diagnostic or Charging elements of a PDU of the current table: absent
// without a chain, else the list present over ready elements.
void ftbelm(int list, int elem, bcb* chain, bool charging);

int ftbopq(bcb** out, std::uint8_t pmode, std::uint8_t* ctrec, bcb* param, const std::uint8_t* conc,
           int sai, std::uint8_t fadulock, int actgiven, std::int32_t actid, std::int32_t recmode,
           bcb* remove, bcb* define);
int ftbops(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t* ctrec, bcb* param,
           const std::uint8_t* conc, int sai, bcb* diag, std::int32_t recmode,
           std::uint8_t presaction);
int ftbclq(bcb** out, std::int32_t action, int sai, bcb* diag);
int ftbcls(bcb** out, std::int32_t action, int sai, bcb* diag);
int ftbbgq(bcb** out, std::int32_t threshold);
int ftbbgs(bcb** out);
int ftbegq(bcb** out);
int ftbegs(bcb** out);
int ftbrcq(bcb** out, std::int32_t actid, std::int32_t btn, std::uint8_t access, bcb* pwds,
           std::int32_t rpoint, bcb* remove, bcb* define);
int ftbrcs(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t* ctrec, bcb* param,
           std::int32_t rpoint, bcb* diag, std::uint8_t presaction);
int ftblcq(bcb** out, bcb* fadu, std::int32_t lock);
int ftblcs(bcb** out, std::int32_t action, bcb* fadu, bcb* diag);
int ftbrsq(bcb** out, bcb* fadu);
int ftbrss(bcb** out, std::int32_t action, bcb* diag);

// Decoders. Node names come as a chain of their value buffers, the last
// received first; access passwords as eight buffers {0 0 0 0, kind, length,
// octets}; a document-type parameter as its raw element.
int ftdopq(bcb** in, bcb** param);
int ftdops(bcb** in, bcb** diag, bcb** param);
int ftdclq(bcb** in, bcb** diag);
int ftdcls(bcb** in, bcb** diag);
int ftdbgq(bcb** in);
int ftdbgs(bcb** in);
int ftdegq(bcb** in);
int ftdegs(bcb** in);
int ftdrcq(bcb** in, bcb** pwds);
int ftdrcs(bcb** in, bcb** param, bcb** diag);
int ftdlcq(bcb** in, bcb** names);
int ftdlcs(bcb** in, bcb** names, bcb** diag);
int ftdrsq(bcb** in, bcb** names);
int ftdrss(bcb** in, std::uint8_t* action, bcb** diag);

extern bcb* ftb402;
extern bcb* ftb509;
asnreq* fte401(asnreq* x);
asnreq* fte402(asnreq* x);
asnreq* fte509(asnreq* x);

// One decode of a PDU of these groups into LPDUP (rec octets cleared; need
// octets of room): 1 decoded, with what follows the PDU put at the head of
// the association's input queue; 0 refused after the report, with the
// input, the record's buffers and every collector released.
int ftselrun(dsm* table, int group, int node, std::size_t rec, std::int32_t need, bcb** in);
// Hands over the collected diagnostics, converted into the area behind the
// record when the entity asks for it; 0 when that fails.
int ftseldiag(dsm* table, int node, std::size_t rec, bcb** diag);

// The exits of these groups' tables, by exit number; -1: not one of them.
int ftselspec(int exit, asnreq* x);
void ftselstart();
