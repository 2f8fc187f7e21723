// The BER engine's common interface: node-table rows and type codes shared by
// both directions, the value vector the generated coders fill, the encoder's
// entries, the codec buffer provider and hooks, and the BER primitives
// (identifiers, lengths, REAL, strings, object identifiers) that the encoder
// and the decoder are built from.
//
// The engine keeps its state in process-wide variables: one encoding or
// decoding at a time per process, and nothing called from inside one (an
// exit, a hook, a provider operation) starts another.
#pragma once

#include <cstddef>
#include <cstdint>

struct bcb; // buffer control block of the buffer manager
struct dsm; // decode-table row

// Type codes of the node tables (both directions).
enum asncode : std::uint8_t {
    ASN_BOOLEAN = 0,
    ASN_INTEGER = 1,
    ASN_OCTETS = 2,     // OCTET STRING (any string tag) held in memory
    ASN_OID = 3,        // OBJECT IDENTIFIER held in memory
    ASN_BITS = 4,       // BIT STRING held in memory
    ASN_OCTETS_BUF = 5, // string carried in a buffer
    ASN_BITS_BUF = 6,   // BIT STRING carried in a buffer
    ASN_OID_BUF = 7,    // OBJECT IDENTIFIER carried in a buffer
    ASN_ANY = 8,        // complete elements, inserted unchanged
    ASN_REAL = 9,       // IEEE 754 double
    ASN_RETAG = 10,     // complete element re-tagged with this row's identifier
    ASN_REF = 11,       // the son row under this row's tag
    ASN_NULL = 21,
    ASN_SEQ = 22, // SEQUENCE (also EXTERNAL)
    ASN_SET = 23,
    ASN_EXPLICIT = 24, // explicit tag around the son row
    ASN_CHOICE = 25,
    ASN_SEQOF = 26,
    ASN_SETOF = 27,
    ASN_SEQOF_CHAIN = 28, // SEQUENCE OF decoded into chained element records
    ASN_SETOF_CHAIN = 29,
    ASN_SEQ_PERM = 30, // SEQUENCE decoded permissively
    ASN_SET_PERM = 31, // SET decoded permissively
    ASN_END = 99,      // end of a table or of a module inside one
};

// Identifier class bits; ASN_UNTAGGED on rows without a tag of their own.
enum : std::uint8_t {
    ASN_UNIVERSAL = 0x00,
    ASN_APPLICATION = 0x40,
    ASN_CONTEXT = 0x80,
    ASN_PRIVATE = 0xC0,
    ASN_UNTAGGED = 0xFF,
    ASN_CONSTRUCTED = 0x20,
};

// Table modes (row 0's csmson / dsmson).
enum : std::int32_t {
    ASN_MODE_COUNTED = 0, // value records with repetition
    ASN_MODE_FLAT = 1,    // strings over several slots, SEQUENCE OF encoded once
    ASN_MODE_STRUCT = 2,  // values taken from a decoder-style record
    ASN_MODE_EXIT = 3,    // a callback per node
};

// Presence markers of rows of code 20 and above.
enum : std::int32_t {
    ASN_ABSENT = 0,
    ASN_IFANY = 1, // present, left out when its contents come out empty
    ASN_PRESENT = 2,
    ASN_INDEF = 18, // present, indefinite length form
};

// Encode-table row. Components of a constructed type are listed from the
// last to the first: csmson names the last one, csmlink the previous sibling.
struct csm {
    std::uint8_t csmtype;
    std::uint8_t csmclass;
    std::int32_t csmtag;
    std::int32_t csmson;
    std::int32_t csmlink;
};

// One slot of a value record: a reference or a 32-bit integer. Slot 0 holds
// the record's count, slots 1..count the values, the last pushed on top.
union asnval {
    void* ref;
    std::int32_t num;
};

// The value vector: entry n is the value record of row n.
using asnvec = asnval**;

// A coder pushes in the forward order of the PDU; the encoder consumes from
// the top, so repeated elements come out in the order they were pushed.
inline void asnpush(asnval* rec, const void* ref) {
    rec[++rec[0].num].ref = const_cast<void*>(ref);
}
inline void asnpushn(asnval* rec, std::int32_t num) {
    rec[++rec[0].num].num = num;
}

// String values of codes 2 and 3 (mode 0): a 32-bit length, then the octets;
// code 4: the number of data octets, the unused-bit count, the data octets.
// The decoder stores them the same way.
struct asnostr {
    std::int32_t len;
    std::uint8_t data[1];
};
struct asnbstr {
    std::int32_t len;
    std::uint8_t unused;
    std::uint8_t data[1];
};
static_assert(offsetof(asnostr, data) == 4);
static_assert(offsetof(asnbstr, unused) == 4 && offsetof(asnbstr, data) == 5);

// Exit area shared by the exit-mode encoder and decoder.
struct ituarea {
    std::int32_t present;     // 0 = absent
    std::int32_t alternative; // CHOICE: 1-based position in the decode table's order
    union {
        std::uint8_t b; // BOOLEAN
        std::int32_t i; // INTEGER
        double r;       // REAL
        bcb* buf;       // codes 5 to 8 and 10, elements delivered as encoding
        struct {
            std::int32_t len;    // codes 2, 3, 4: length or number of data octets
            std::uint8_t unused; // code 4: unused-bit count
        } s;
        std::uint64_t raw;
    } value;
    void* data; // codes 2, 3, 4: the octets
};
static_assert(offsetof(ituarea, value) == 8 && sizeof(ituarea::value) == 8);

// Callback record of the exit modes.
struct iturout {
    int (*exit)(int n, ituarea* area, int row, void* user);
    int (*alloc)(void** where, std::int32_t n);
    void* user;
};

// ---------------------------------------------------------------------------
// Encoder. All entries return 0 on success and 1 on failure.

// Encodes the element of `row` and prepends its octets to *buffer. `scratch`
// of `size` octets (at least 10) collects small items; strings longer than
// `threshold` (below size) and buffer values are linked in without copying.
int asncod(int row, csm* table, asnvec vv, bcb** buffer, std::uint8_t* scratch, int size,
           int threshold);

// Exit mode: the encode table's mode is 3 and every value comes through the
// exit area from the exit routine that the decode table names for its row.
// Uses its own 10-octet scratch area; on failure the chain is left as it was.
int excod(csm* ctable, dsm* dtable, int row, bcb** buffer, iturout* cb);

// Type patches for one node: asnytTLV makes it take a ready element (code 8),
// asnytV ready contents in a buffer (code 5); asnrestore undoes asnytTLV.
csm* asnytTLV(csm* table, int row, std::uint8_t* saved);
csm* asnytV(csm* table, int row, std::uint8_t* saved);
csm* asnrestore(csm* table, int row, std::uint8_t* saved);

// Prepends one identifier octet (tags up to 30) and a definite length;
// returns the number of octets prepended, or -1 when the buffer write fails.
int asnchl(std::uint8_t id, std::uint8_t cons, std::int32_t len, bcb** buffer);

// Reverses a null-terminated chain of records linked through their first word.
void* asnRevChaining(void* chain);

// ---------------------------------------------------------------------------
// Codec buffer provider: every buffer operation of the engine goes through it.
struct asnprov {
    int (*write)(bcb** chain, const void* octets, std::int32_t n); // in front
    int (*read)(bcb* chain, void* dest, std::int32_t n);           // or skip
    int (*assemble)(bcb** a, bcb** b);                             // a then b
    int (*cut)(bcb** chain, bcb** out, std::int32_t skip, std::int32_t keep);
    int (*length)(bcb* chain, std::int32_t* len);
    int (*unused)(bcb* chain, int value); // BIT STRING unused-bit count; 0xFF reads only
};

extern const asnprov vbmvbf; // over the buffer manager
extern const asnprov* memProv;

// Makes `p` the provider in force; the engine's entries put vbmvbf back.
const asnprov* asnvbai(const asnprov* p);

int spwvbm(bcb** chain, const void* octets, std::int32_t n);
int srdvbm(bcb* chain, void* dest, std::int32_t n);
int asmvbm(bcb** a, bcb** b);
int cutvbm(bcb** chain, bcb** out, std::int32_t skip, std::int32_t keep);
int lngvbm(bcb* chain, std::int32_t* len);
int privbm(bcb* chain, int value);

// Hooks into the current entity's special-event routine (codes 50, 50 + n).
struct asnreq {
    std::int32_t op; // in: 0 allocate or exit, 1 release; out: 0 success
    void* ref;
    std::int32_t arg; // size, or the exit's integer argument
};
int Xasnallocmem(void** ref, std::int32_t size);
void* Xasnfreemem(void* mem, std::int32_t size);
int Xasnexit(int n, void* ref, std::int32_t arg);

// Support routines.
void OMPspb(bcb* buf, int mask);
void OMPspbc(bcb* chain, int mask);
int OMPIsprintable(const char* text, int len);
void debprint(const char* text); // a kernel text report
int MPPMaxSetRLimit();

// ---------------------------------------------------------------------------
// Decoder position, shared by the decoder and the reading primitives.
extern bcb* asnibuffer;                 // input chain, octets before asniindex cut off
extern std::int32_t asnindex;           // octets consumed since the decoding began
extern std::int32_t asniindex;          // index of the first octet still in asnibuffer
extern std::uint8_t asnsr_ead[20];      // look-ahead area
extern std::int32_t asnlfahead;         // octets still unread in it
extern std::int32_t asnlaend;           // end of its filled part
extern const std::uint8_t* asnidefault; // DEFAULT value decoded in place of input
extern std::uint8_t asnhead[8];         // identifier just read, constructed bit cleared
extern std::int32_t asnhleng;
extern std::uint8_t asnform;    // its constructed bit
extern std::int32_t asnh_index; // index of its first octet
extern std::int32_t asnerror;   // reason of the last failure
extern char asntemp[81];        // trace line
extern int asncol;              // its column, 0 = empty
extern int asnlevel;            // nesting level shown on it

// Exchangeable getters: the input routines or the DEFAULT routines.
extern int (*asngtbyte)(std::uint8_t* o, std::int32_t bound);
extern int (*asnog_byte)(std::uint8_t* o);
extern int (*asnget_string)(void* dest, std::int32_t end);
extern int (*asncut_buf)(std::int32_t end, dsm* row, bcb** buf);

// Length that stands for the indefinite form.
constexpr std::int32_t ASN_INDEFINITE = 2147483647;

int asnigbyte(std::uint8_t* o, std::int32_t bound);
int asniog_byte(std::uint8_t* o);
int asnd_oget_byte(std::uint8_t* o);
int asndchead(std::int32_t bound);
int asndlength(int indef_ok, std::int32_t* len, std::int32_t bound);

// Readers that work on decode rows and the decoder's own state (as-ANY row,
// exit mode, output address); they are defined with the decoder.
int HeadNotMatch(dsm* row);
int asni_cut_buf(std::int32_t end, dsm* row, bcb** buf);
int asnd_cut_buf(std::int32_t end, dsm* row, bcb** buf);
int asnigstring(void* dest, std::int32_t end);
int asndgstring(void* dest, std::int32_t end);
void* asnmk_son_of_line(dsm* row, std::uint8_t* base, void** link);

// The ASN.1 trace is on while the current entity's trace mask is set.
bool asntraceon();
void asnprbeg(int);
void asnprerr();                 // ends the trace with the error line
void asntrput(const char* text); // appends to the trace line
void asntrflush();               // writes out the pending trace line

// REAL. asncod_real writes contents backwards into the encoder's scratch
// area (10 octets free) and returns their number; the others split and
// rebuild doubles for the binary and decimal forms.
int asncod_real(const double* v);
void get_mantissa(double v, std::uint8_t mant[7], int* sign);
// get_exponent: `exp` receives the exponent of the kept significand octets,
// `kept` their number (trailing 0x00 octets of `mant` dropped).
void get_exponent(double v, int* exp, int* special, std::uint8_t* mant, int* kept);
int asndc_bin_real(std::uint8_t first, std::int32_t* exp, std::uint8_t mant[20], std::int32_t n,
                   std::int32_t* mlen, std::int32_t* shift, int* sign, std::int32_t bound);
int put_mantissa(const std::uint8_t* mant, std::int32_t mlen, int sign, std::int32_t shift,
                 double* v);
int put_exponent(std::int32_t biased, double* v);
void put_infinity(std::uint8_t first, double* v);
int nrdecreal(double* v, std::int32_t n, int form);
// The REAL contents of n octets, read with the contents octet getter.
int asndcreal(double* v, std::int32_t n);

// Object identifiers: dotted text to contents octets and back.
int OMPencodeOID(std::uint8_t* out, int size, const char* text);
int OMPencodeOIDlong(std::uint8_t* out, std::uint32_t value);
int OMPdecodeOID(const std::uint8_t* oid, int n, char* text, int size);
