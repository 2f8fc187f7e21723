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
#include "ftm/ftmactx.h"
#include "ftm/ftmselrec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// The association as these coders see it: the protocol machine's context.
// They read and write its functional units fu (fadu-locking is 0x80 of
// fu[1]), attribute groups atg (0x80 storage, 0x40 security, 0x20 private),
// the initiator bit of cond, the FADU context fadu, the open contents type
// sctn and the input queue fpsdu/lpsdu (what follows a decoded PDU goes
// first). ftselcur is ftacx when set (a view the caller holds), else the
// dispatcher's current context of entity 62, else an initiator that
// negotiated no attribute group.
using ftasv = ftctx;
extern ftasv* ftacx;
ftasv& ftselcur();
// Whether the local side accepted the association.
inline bool ftselresp() {
    return !(ftselcur().cond & FCINIT);
}

// A new buffer holding the octets (null for none), and a buffer's octets.
bcb* ftselbuf(const std::uint8_t* o, std::size_t n);
std::vector<std::uint8_t> ftseloct(bcb* b);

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

// ---------------------------------------------------------------------------
// Group 5: file selection.
enum ft5node : int {
    FT5_PASSWORDS = 15,
    FT5_DIAGNOSTIC = 36,
    FT5_ANAMES = 53, // Attribute-Names, the NBS-9 parameter
    FT5_SLQ = 60,
    FT5_SLS = 66,
    FT5_DSQ = 68,
    FT5_DSS = 73,
    FT5_CRQ = 82,
    FT5_CRS = 88,
    FT5_DLQ = 90,
    FT5_DLS = 95,
    FT5_RAQ = 97,
    FT5_RAS = 101,
    FT5_CAQ = 103,
    FT5_CAS = 107,
    FT5_PDU = 120,
    FT5_END = 121,
    FT5_ROWS = 122,
};
constexpr int FT5_DEFSIZE = 27;

extern std::array<csm, FT5_ROWS> ft5_csm;
extern std::array<dsm, FT5_ROWS> ft5dsm;
extern const std::uint8_t ft5_def[FT5_DEFSIZE];
void* ft5dsc(void* p);
void* fteft5(void* p);
std::int32_t ftlft5();

// Clears in place the attribute-name bits of groups the association did not
// negotiate (three octets, bit 0 = 0x80 of the first).
void ftuanp(std::uint8_t* three);

// Encoders; attribute sets are complete elements. A create password is a
// 6-octet header whose fifth octet chooses the form, then the octets.
int ftbslq(bcb** out, bcb* sattrs, std::uint8_t access, bcb* pwds, const std::uint8_t* conc,
           int sai, bcb* account);
int ftbsls(bcb** out, std::int32_t state, std::int32_t action, bcb* sattrs, int sai, bcb* diag);
int ftbdsq(bcb** out, int sai);
int ftbdss(bcb** out, std::int32_t action, bcb* charging, int sai, bcb* diag);
int ftbcrq(bcb** out, std::int32_t override_, bcb* cattrs, bcb* createpw, std::uint8_t access,
           bcb* pwds, const std::uint8_t* conc, int sai, bcb* account);
int ftbcrs(bcb** out, std::int32_t state, std::int32_t action, bcb* cattrs, int sai, bcb* diag);
int ftbdlq(bcb** out, int sai);
int ftbdls(bcb** out, std::int32_t action, int sai, bcb* charging, bcb* diag);
int ftbraq(bcb** out, const std::uint8_t* names);
int ftbras(bcb** out, std::int32_t action, bcb* rattrs, bcb* diag);
int ftbcaq(bcb** out, bcb* chattrs);
int ftbcas(bcb** out, std::int32_t action, bcb* chattrs, bcb* diag);
int ftbanp(bcb** out, bcb** param);

// What the attribute set of a file-selection PDU gives (items as the
// attribute-set decoders below write them); what a set does not carry
// stays null.
struct ftsetout {
    bcb* names;      // file names, one buffer each
    bcb* main;       // contents type, availability, permitted actions, size, future size
    bcb* ac;         // access-control items
    bcb* dates;      // Read-Attributes only
    bcb* identities; // Read-Attributes only
    bcb* account;
    bcb* legal;
    bcb* priv;
    bcb* param;      // the raw document-type parameter of the contents type
    std::uint8_t pa; // the first permitted-actions octet of Create-Attributes
};

// Decoders; the attribute set of the PDU is decoded into the area behind
// its record. A F-READ-ATTRIBUTE or F-CHANGE-ATTRIBUTE response whose
// only element is a diagnostic gives no set and the diagnostic chain.
int ftdslq(bcb** in, ftsetout* set, bcb** pwds);
int ftdsls(bcb** in, ftsetout* set, bcb** diag);
int ftddsq(bcb** in);
int ftddss(bcb** in, bcb** charging, bcb** diag);
int ftdcrq(bcb** in, ftsetout* set, bcb** pwds);
int ftdcrs(bcb** in, ftsetout* set, bcb** diag);
int ftddlq(bcb** in);
int ftddls(bcb** in, bcb** charging, bcb** diag);
int ftdraq(bcb** in);
int ftdras(bcb** in, ftsetout* set, bcb** diag);
int ftdcaq(bcb** in, ftsetout* set);
int ftdcas(bcb** in, ftsetout* set, bcb** diag);
// Releases what a decoder handed over in the set.
void ftsetfree(ftsetout* set);
// The NBS-9 parameter: 28 octets, the attribute names masked at offset 4.
int ftddta(bcb** param, bcb** out);
// A Diagnostic list alone; rec of 16 octets.
int ftddip(bcb** in, std::uint8_t* rec, bcb** diag);
// Internal forms: concurrency control {8, the eight locks}, 0 when a lock
// is outside 0..3; one password {0 0 0 0, kind, length, octets}, 0 when
// the password is longer than its length octet counts.
int ftdccp(const ftconc* cc, std::uint8_t* out9);
int ftdcwp(ftalt* pw, bcb** out);

// ---------------------------------------------------------------------------
// Group 6: shared types, attribute sets and titles.
enum ft6node : int {
    FT6_APTITLE = 3,
    FT6_AEQUAL = 6,
    FT6_CT = 98, // Contents-Type-Attribute
    FT6_CREATE = 115,
    FT6_READ = 155,
    FT6_CHANGE = 178,
    FT6_SELECT = 180,
    FT6_END = 181,
    FT6_ROWS = 182,
};

extern std::array<csm, FT6_ROWS> ft6_csm;
extern std::array<dsm, FT6_ROWS> ft6dsm;
void* ft6dsc(void* p);
void* fteft6(void* p);

// Attribute-set encoders. A file name is a buffer of components {2
// octets, length, text}; the attribute stream five fields {length, kind,
// value} (contents type, file availability, permitted actions, filesize,
// future filesize; kind 0 no value available, 1 no value, 2 a value); the
// storage account, legal qualification and private use one field each.
// Every slot is emptied; the first permitted-actions octet goes to *pa.
int ftbsla(bcb** out, bcb** fname);
int ftbcra(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** account, bcb** legal, bcb** priv,
           bcb** param, std::uint8_t* pa);
// Read-Attributes (dates and identities: four fields each, in the order
// creation, modification, read access, attribute change; creator,
// modifier, reader, attribute modifier) and Change-Attributes.
int ftbraa(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** dates, bcb** ids, bcb** account,
           bcb** legal, bcb** priv, bcb** param);
int ftbcaa(bcb** out, bcb** fname, bcb** stream, bcb** ac, bcb** account, bcb** legal, bcb** priv);
// The AP title as an OBJECT IDENTIFIER element and the AE qualifier (-1:
// none) as an INTEGER element.
int ftbtqp(bcb* oid, std::int32_t qualifier, bcb** title, bcb** qual);
// A buffer of one GraphicString element per file-name component.
bcb* ftbfna(bcb** fname);

// Attribute-set decoders over the raw set (consumed), into area. Items
// are {0} absent, {1, 0} no value available, {1, 1} not supported, {n+1,
// 2, value}; main items contents type, availability, permitted actions,
// size, future size. An attribute of a group the association did not
// negotiate, or an invalid value, refuses the set (diagnostic 1010).
int ftdsla(bcb** raw, std::uint8_t* area, bcb** names);
int ftdcra(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** account,
           bcb** legal, bcb** priv, bcb** param, std::uint8_t* pa);
int ftdraa(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** dates,
           bcb** identities, bcb** account, bcb** legal, bcb** priv, bcb** param);
int ftdcaa(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** account,
           bcb** legal, bcb** priv);
int ftdtqp(bcb** oid, std::int32_t* qualifier, bcb** oidelem, bcb** intelem);
std::int32_t ftlsla();
std::int32_t ftlcra();
std::int32_t ftlraa();
std::int32_t ftlcaa();

// One NBS-9 directory entry from the head of the buffer: the engine's
// result, 0 with its Read-Attributes element, whole, in the area's first
// slot for ftdraa and what follows the entry left in *buf; otherwise the
// buffer as it was; 4 (engine error 16) without a buffer.
int DNbs9_DE(bcb** buf, std::uint8_t* area);

extern bcb* ftb504;
asnreq* fte504(asnreq* x);
int ftselspec6(int exit, asnreq* x);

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
