// Binary report messages, the operator text buffer and the rendering of
// reports as operator text.
//
// Everything the kernel and the entities tell an operator is built first as a
// binary report message: records of an 8-octet header and typed items, built
// into the one message buffer `bmrbuf` and handed on when flushed. User
// processes render a flushed message at once into lines of at most 80
// columns in the operator text buffer; the stack daemon passes it on in
// binary form (it installs its own `bmrout`).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Record layout

// Header offsets
inline constexpr int BMRTIMEH = 0; // bits 8-15 of GTIME (first record only)
inline constexpr int BMRTIMEL = 1; // bits 0-7 of GTIME (first record only)
inline constexpr int BMRSTACK = 2; // last octet of ulmar_id (first record only)
inline constexpr int BMRCOMP = 3;  // component: 99 kernel, else lecbname
inline constexpr int BMRSUB = 4;   // sub: 99 kernel, else the entity id
inline constexpr int BMRCLASS = 5;
inline constexpr int BMRCODE = 6;
inline constexpr int BMRFLAGS = 7;
inline constexpr int BMRHDRL = 8;

// Header flags
inline constexpr uint8_t BMRMORE = 0x80; // another record follows
inline constexpr uint8_t BMREOLS = 0x40; // end marker of an answer (not rendered)
inline constexpr uint8_t BMRSKIP = 0x20; // not rendered
inline constexpr uint8_t BMRCONT = 0x02; // continues a record cut in the previous message
inline constexpr uint8_t BMRCUT = 0x01;  // cut, continues in the next message

// Between items: a line break; after the items: the end octet.
inline constexpr uint8_t BMRBREAK = 0x40;
inline constexpr uint8_t BMREND = 0;

inline constexpr int BMRVALMAX = 255; // one length octet

// Item code flags (first octet); the second octet indexes the format array.
inline constexpr int ITPUB = 0x80; // format from pubfsp
inline constexpr int ITHEX = 0x04; // string in hexadecimal; scalar: 64-bit
inline constexpr int ITSTR = 0x02; // string value
inline constexpr int ITINT = 0x01; // scalar: integer (else one signed char);
                                   // hexadecimal string: first octet as flags

// Component and sub of the kernel and the operator interface.
inline constexpr int BMRKERNEL = 99;

// Class mask: outside operator commands, during a text command, and the base
// of a binary administration command (plus its reply class).
inline constexpr int BMRMSKOUT = 0xc0;
inline constexpr int BMRMSKCMD = 0x80;
inline constexpr int BMRMSKBIN = 0x40;

// Kernel report codes (component 99, sub 99).
inline constexpr int KRDELIV = 9;   // delivery trace header
inline constexpr int KRCHAN = 13;   // channel trace in osixfer, class 192
inline constexpr int KRUNKENT = 15; // unknown entity
inline constexpr int KRFATAL = 32;  // fatal error, class 199
inline constexpr int KRENDED = 34;  // entity ended, class 3
inline constexpr int KRREFUSE = 35; // refused: the kernel has started
inline constexpr int KRSTART = 42;  // kernel started, class 5
inline constexpr int KRPRIM = 73;   // primitive description
inline constexpr int KRDUMP = 74;   // user-data dump
inline constexpr int KRTRACE = 75;  // one-line trace (class 0) or debugger line (class 4)
inline constexpr int KRASN = 77;    // codec debugging text, class 192
inline constexpr int KRLINE = 99;   // service-boundary line

// Item codes of the kernel's reports.
inline constexpr int IPRIM = 33030;  // primitive code
inline constexpr int ICHN = 33028;   // channel number
inline constexpr int ICTX = 33027;   // context number
inline constexpr int ISAP = 33032;   // SAP index
inline constexpr int IENTNO = 33024; // entity id (unknown entity)
inline constexpr int IENDED = 33029; // entity id (entity ended)
inline constexpr int IENTID = 263;   // entity id (delivery trace)
inline constexpr int ITEXT = 33286;  // text
inline constexpr int IFATAL = 33033; // fatal error code
inline constexpr int IFTEXT = 518;   // fatal error text
inline constexpr int IPNAME = 519;   // parameter names
inline constexpr int IPVAL = 34310;  // parameter values
inline constexpr int IBPRI = 34312;  // buffer priorities
inline constexpr int IRAW = 1541;    // raw parameter octets
inline constexpr int IFRAG = 293;    // fragment index
inline constexpr int IMARK = 33804;  // 'S'/'T' or '_'
inline constexpr int IBUFL = 294;    // buffer length
inline constexpr int IDATA = 1542;   // data octets

inline constexpr char KVERSION[] = "V2.6D (July 95)";

// ---------------------------------------------------------------------------
// Builder state (process-wide). The process installs bmrbuf and bmrblg
// before the kernel emits anything.

extern uint8_t* bmrbuf;
extern int bmrblg;
extern uint8_t bmrnb;   // records in the open message; 0: none open
extern int bmrf;        // free octets left, the end octet already counted
extern uint8_t* bmrtlv; // write position
extern uint8_t* curbmr; // header of the open record
extern int bmrmsk;      // class mask

// Where osibflush hands a closed message (len counts the end octet).
using bmroutfn = void (*)(uint8_t* msg, int len);
extern bmroutfn bmrout; // initially osibtxt

// The library build's hand-over: renders the message with bintxt.
void osibtxt(uint8_t* msg, int len);

void osibhdr(int comp, int sub, int cls, int code);
void osibeols();
void osibint(int code, int32_t value);
void osi2bint(int code1, int32_t value1, int code2, int32_t value2);
void osiblong(int code, long value);
void osibchar(int code, int octet);
void osibcstr(int code, const char* text);
void osibastr(int code, const char* chars, int n);
void osibbstr(int code, const void* octets, int n);
void osibxhdr();
int osibflush(int pass);

// ---------------------------------------------------------------------------
// Operator text buffer

using operfn = int (*)(char* text, int len);

extern char* operbuf;
extern int operf;       // free octets
extern int operl;       // octets of text waiting
extern int opero;       // set once a shortage of text space was noted
extern operfn exitoper; // receives finished text
extern char temp[2048]; // scratch of the entity functions (the encoders use it)

inline constexpr int OPERLOW = 90; // at or below: shortage

void osimes(char* buf, int size, char** oldbuf, int* oldlen);
void operexit(operfn routine);
char* opercur();
char* ope2cur();
int opernok();
int operupd(int len);
void osigmes();
void hconv(char* dst, int octet);
char* operconv(const void* octets, int n);

// Formats text at opercur without overrunning it and without accounting for
// it (operupd does that). Returns the length written; text that does not fit
// is not written (0 is returned) and counts as a shortage.
int operfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Message tables and rendering

struct fsptext {
    uint16_t layer; // 99 kernel, 0 public table
    uint8_t nmsg;
    uint8_t nscal;
    uint8_t nstr;
    const char* const* msg;  // titles by report code (null: none)
    const char* const* scal; // scalar formats by index
    const char* const* str;  // string formats by index
};

extern const fsptext kerfsp;
extern const fsptext pubfsp;
extern const fsptext fsp0;  // entity 0 ("low")
extern const fsptext fsp80; // entity 80 ("high")
inline constexpr int NGENFSP = 10;
extern const fsptext* genfsp[NGENFSP]; // component 99, by 99 - sub

// Table for a record: component 99 from genfsp, else the current entity's.
const fsptext* getfsp(int comp, int sub);
int ostfsp(int slot, const fsptext* table);

// Format of an item (flags: the item code's first octet).
const char* getfs(const fsptext* table, int flags, int index);
// Estimated width of an item (item: its code, length and value).
int lgparm(const char* fmt, int flags, const uint8_t* item);
// Writes an item at opercur (not accounted); returns its width.
int pprint(const char* fmt, int flags, const uint8_t* item);
// The same into dst (room octets, NUL-terminated, cut when short).
int pprintb(char* dst, size_t room, const char* fmt, int flags, const uint8_t* item);
// A format holds at most one conversion, of the value's kind (str: "%s";
// else d, i, o, u, x, X or c with at most two l), its width and precision
// of at most FMTDIGITS digits each: then conv is that conversion (0 for
// none) and lmod its count of l.
inline constexpr int FMTDIGITS = 3;
bool fmtok(const char* f, bool str, char* conv, int* lmod);
// The value of a scalar item, sign-extended.
int64_t getscal(const uint8_t* item);
// An octet as eight flag characters, 'X' set, '-' clear, bit 7 first.
void form_fla(int octet, char* dst);
// The text of a string item: its characters, or hexadecimal, or flag
// characters, NUL-terminated in dst (room octets). Returns its length.
int stparm(int flags, const uint8_t* item, char* dst, int room);

// Head of a text line (11 columns for the usual values), written and
// accounted in the operator text buffer; returns its width.
int msghdr(const uint8_t* rec, int compflag, int contflag, int value);

// Renders every record of a flushed message of len octets.
void bintxt(const uint8_t* msg, int len);
