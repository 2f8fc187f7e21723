// The FTAM PDU codec of the user processes: node tables of the FTAM-regime
// group, the value vector the encoders fill, the encoders and decoders of
// the FTAM-regime PDUs, the EXTERNAL encoder, the diagnostic and charging
// converters, the syntax look-ups the codec asks, and the codec's part of
// the FTAM entity's start and special events.
//
// Everything here is process-wide and not re-entrant: one encode or decode
// at a time, its result taken before the next.
//
// Encoders consume the buffers given to them and return 0 with the PDU in
// the result slot (cursor at its first octet), or 1 with the slot as it was
// and every given buffer released. Decoders return 1 with the record in
// LPDUP, or 0 after a report and the FTAM diagnostic in ftride.
#pragma once

#include "ftm/ftmrec.h"
#include "gea/geaasn.h"
#include "gea/geadec.h"

#include <array>
#include <cstdint>

// ---------------------------------------------------------------------------
// Group 1 (FTAM regime): rows of ft1_csm and ft1dsm.

enum ft1node : int {
    FT1_CHARGING_ELEM = 7,
    FT1_CHARGING = 8,
    FT1_DIAGNOSTIC_ELEM = 11,
    FT1_DIAGNOSTIC = 12,
    FT1_PW_GRAPHIC = 14,
    FT1_PW_OCTETS = 15,
    FT1_PASSWORD = 16,
    FT1_CT_DOCTYPE = 37,
    FT1_CT_ABSTRACT = 38,
    FT1_CT_ELEM = 40,
    FT1_INQ = 55, // F-INITIALIZE-request, components 42..54
    FT1_INS = 69, // F-INITIALIZE-response, components 56..68
    FT1_TRQ = 71, // F-TERMINATE-request, component 70
    FT1_TRS = 74, // F-TERMINATE-response, components 72, 73
    FT1_UAQ = 77, // F-U-ABORT-request, components 75, 76
    FT1_PAQ = 80, // F-P-ABORT-request, components 78, 79
    FT1_PDU = 87, // the group's PDU CHOICE over the copies 81..86
    FT1_END = 88,
    FT1_ROWS = 89,
};

constexpr int FT1_DEFSIZE = 46;

extern std::array<csm, FT1_ROWS> ft1_csm;
extern std::array<dsm, FT1_ROWS> ft1dsm;
extern const std::uint8_t ft1_def[FT1_DEFSIZE];

// Writes the decode table's displacements and element sizes; installs its
// exits and raw rows. Both return their argument.
void* ft1dsc(void* p);
void* fteft1(void* p);

// Decode-area need of the group: the largest record plus what a second step
// writes behind it.
std::int32_t ftlft1();

// ---------------------------------------------------------------------------
// Value vector of the encoders: slot 0 the current encode table, slots 1..200
// the counted lists of the nodes (a count, then FTVLIST entries).

constexpr int FTVSLOTS = 201;
constexpr int FTVLIST = 19;

extern asnval* ftVsin[FTVSLOTS];
extern asnval ftVdou[FTVSLOTS][FTVLIST + 1];

// Stores a presence marker (constructed node), a CHOICE's alternative, or a
// value of a leaf; the store is checked against the node's type and the
// list's room. A refused store is reported, leaves the encode failed and
// releases a buffer value it was given.
void ftvmark(int node, std::int32_t marker);
void ftvval(int node, const void* value);
void ftvbuf(int node, bcb** var); // contents from the buffer in *var
void ftvtlv(int node, bcb* tlv);  // a ready element
void ftvfail();                   // the encode cannot be completed
// Shared-ASE information: left out; a non-zero flag fails the encode, the
// callers having no value for it.
void ftvsai(int node, int sai);

// Empties one counted list, releasing the buffers its entries hold for a
// node of the given type; true when it held entries.
bool ftvclear(asnval* rec, int type);

// Starts an encode over a table; ends it: encodes the top node into *out,
// wipes the vector and reports leftovers. 0 or 1 as the encoders.
void ftvbegin(csm* table);
int ftvend(int group, int top, bcb** out);

// Parameter builders: bit-string value records.
void ftbpvp(std::uint8_t bits, ftbits<1>* rec);
void ftbscp(std::uint8_t bits, ftbits<1>* rec);
void ftbagp(std::uint8_t bits, ftbits<1>* rec);
void ftbfup(const std::uint8_t* two, ftbits<2>* rec);
void ftbrxp(std::uint8_t bits, ftbits<1>* rec);

// A chain of ready elements as the value list of a SEQUENCE OF's element
// row; the contents-type list entries (8 octets each) as the elements of
// the group-1 contents-type list. The chain and the list are consumed.
void ftbsqf(bcb* chain, int node);
void ftbctl(bcb* list);

// ---------------------------------------------------------------------------
// FTAM-regime encoders.

constexpr int FTIMPLLEN = 34;
extern const char impl_inf[FTIMPLLEN + 1];

int ftbiip(bcb** out);
int ftbinq(bcb** out, std::uint8_t version, bcb* impl, int pcm, std::uint8_t sclass,
           const std::uint8_t* funits, std::uint8_t agroups, int sai, std::int32_t qos, bcb* ctlist,
           bcb* identity, bcb* account, bcb* password, std::int32_t window);
int ftbins(bcb** out, std::int32_t state, std::int32_t action, std::uint8_t version, bcb* impl,
           int pcm, std::uint8_t sclass, const std::uint8_t* funits, std::uint8_t agroups, int sai,
           std::int32_t qos, bcb* ctlist, bcb* diag, std::int32_t window);
int ftbtrq(bcb** out, int sai);
int ftbtrs(bcb** out, int sai, bcb* charging);
int ftbuaq(bcb** out, std::int32_t action, bcb* diag);
int ftbpaq(bcb** out, std::int32_t action, bcb* diag);

// ---------------------------------------------------------------------------
// FTAM-regime decoders and their exits. The internal contents-type list is a
// buffer of 3-octet entries {0 document type / 1 abstract syntax only,
// abstract-syntax index, document-type code}.

int ftdinq(bcb** in, bcb** ctlist);
int ftdins(bcb** in, bcb** ctlist, bcb** diag);
int ftdtrq(bcb** in);
int ftdtrs(bcb** charging, bcb** in);
void ftduaq(bcb** in, std::uint8_t* action, bcb** diag);
void ftdpaq(bcb** in, std::uint8_t* action, bcb** diag);

extern bcb* ftb101;
extern bcb* ftb102;
extern bcb* ftb103;
extern std::uint8_t alrdy_here[15];

asnreq* fte101(asnreq* x);
asnreq* fte102(asnreq* x);
asnreq* fte103(asnreq* x);

// ---------------------------------------------------------------------------
// EXTERNAL encoder, over a table, vector and scratch area of its own.

constexpr int FTE_ROWS = 15;
extern std::array<csm, FTE_ROWS> ftecsm;

int CExt(int direct, bcb* dref, int indirect, std::int32_t iref, int descr, bcb* dvd, int kind,
         bcb* single, bcb* octets, bcb* arbitrary, bcb** out);
int CSeq_Ext(bcb* exts, bcb** out);

// ---------------------------------------------------------------------------
// Support routines of the FTAM entity that the codec calls.

// The FTAM entity's parameter octets as the codec reads them: octet 0
// "Dec diag & charg=", octet 4 "Directory services=", octet 6 "FTAM debug=".
extern std::uint8_t ftparm[8];
constexpr std::uint8_t FTDEBUG_WIPE = 0x02;

// FTAM diagnostic of the last refused decode (1001, 1002, 1003, 1010).
extern std::int32_t ftride;

int ftvcod(int node, int kind);
int ftrwip();
void ftrcod(int group, int node);
int ftrdec(int group, int node);
void ftrdec_u(int module, int node);

void ftINTtoA(std::int32_t value, std::uint8_t* dst, int n);
int ftBUFtoINT(bcb* chain, std::int32_t* value, int n);
void ftdosb(bcb* buf);
int ftaelt(bcb** chain, const void* octets, std::int32_t n);

// AE titles: the user's text form ("O", the arcs joined by "-", a last
// component "I<n>" the qualifier) to object-identifier contents in a new
// buffer, 0; 1 when the text is no identifier (second arc 40 or more).
// With a qualifier asked for, a marked last component is the qualifier
// (-1 when there is none). The text buffer stays the caller's.
int ftdaet(bcb* text, bcb** out, std::int32_t* qualifier);
// Contents octets to the text form, the buffer replaced: with a qualifier
// other than -1 it is appended as "-I<n>"; without one, the last of two or
// more arcs is shown as the qualifier.
void ftbaet(bcb** buf, const std::int32_t* qualifier);
// Splits a chain into count slots by the presence bits (lowest first):
// a slot whose bit is set takes the next buffer; the chain is emptied and
// a buffer no slot takes is released.
void ftlsbc(bcb** chain, bcb** slots, int count, std::uint32_t bits);

// Diagnostic and Charging: internal form to BER elements and back.
int ftbdia(bcb** out, std::int32_t type, std::int32_t id, std::int32_t observer,
           std::int32_t source, int delaygiven, std::int32_t delay, bcb* details);
int ftbchg(bcb** out, bcb* resource, bcb* unit, std::int32_t value);
int ftbdis(bcb** chain);
int ftbchs(bcb** chain);
int ftddis(bcb** chain, std::uint8_t* area);
int ftdchs(bcb** chain, std::uint8_t* area);
// The head element of a chain of BER elements decoded, the rest of the
// chain left in its place: 1, or 0 after the report (the head released).
int ftidia(bcb** chain, std::int32_t* type, std::int32_t* id, std::int32_t* observer,
           std::int32_t* source, std::int32_t* delaygiven, std::int32_t* delay, bcb** details);
int ftichg(bcb** chain, bcb** resource, bcb** unit, std::int32_t* value);
// The first entry of a chain in either form; an internal buffer is left
// holding the entries after it (the delay comes with its length there,
// and a details text of length 0 as no buffer). 0 when the entry does not
// read.
int ftddia(bcb** chain, std::int32_t* type, std::int32_t* id, std::int32_t* observer,
           std::int32_t* source, std::int32_t* delaylen, std::int32_t* delay, bcb** details);
int ftdchg(bcb** chain, bcb** resource, bcb** unit, std::int32_t* value);
// The codec exit of this module: nothing to prepare.
void* fteftu(void* p);
std::int32_t ftldis();
std::int32_t ftlchs();
void ftudsc();

// Syntax look-ups: abstract syntaxes by position 0..7, document types by
// code 1..14, document-type names by position 0..14. OIDs are counted
// (length octet, contents); ftgasn's record has 0x80 in its length octet.
const std::uint8_t* ftgasn(const std::uint8_t** out, int index);
const std::uint8_t* ftgdtn(const std::uint8_t** out, int code);
int ftgdti(int* index, const std::uint8_t* oid);
int ftgcti(int start, int value, int* doctype);
int ftgtsn(int doctype);
int ftgasi(int* index, const std::uint8_t* oid);

// ---------------------------------------------------------------------------
// The codec's part of the FTAM entity.

// Entity start: completes the decode tables and exits and raises the
// entity's largest decoded-PDU size to what the decoders write in LPDUP.
void ftmstart();

// Special events 50 (element memory: refused) and 50 + n (decode exit n);
// returns the exit record's result word. Other codes: -1, not the codec's.
int ftmspec(int code, void* p);

// The room of LPDUP that the decoders rely on: at least `need` octets.
bool ftmroom(std::int32_t need);
