// The operator command language: the table-driven command parser, the
// runtime's own command set and macros, the configuration statements and the
// administration show and vary operations.
//
// A command line walks a tree of command tables: each keyword selects an
// entry of the current table, the entry's parameters are checked against
// their types and ranges and stored into their value buffers, and a keyword
// parameter hands the rest of the line to a sub-table. Tables are static data
// of the units that own the commands.
#pragma once

#include <cstdint>

struct cafparm;

inline constexpr int CAFNPARM = 25; // parameters of one entry at most
inline constexpr int CAFBUFL = 512; // reply and token buffers of the callers

// Command entry: one row of a command table.
struct cafcmd {
    const char* name;
    void (*routine)(); // absent in entries that only lead to a sub-table
    cafcmd* next;
    cafparm* parm[CAFNPARM]; // ends at the first absent reference
    uint16_t flags;
};

inline constexpr uint16_t CAFHIDDEN = 0x01; // not listed, loses abbreviation ties

// Parameter descriptor. What the parser stores at value:
// - I, L: a 32-bit integer; S: 16-bit signed; B: 16-bit unsigned.
// - C (and Z in character form): a length octet, the characters, a NUL
//   (max + 2 octets); H (and Z in hexadecimal form): a length octet and the
//   octets (max + 1).
// - Fixed width (CAFFIX, or min equal to max): max octets, padded with the
//   fill byte, and for characters a NUL after them (CAFFIX) or after the
//   last character.
// - An optional string not given: 0xff as its first octet.
struct cafparm {
    char type;      // C H Z I L S B K
    uint8_t flags;  // CAFOPT, CAFFIX, CAFNOTG
    uint8_t defsel; // integers: default selector; fixed strings: fill byte
    int32_t min;
    int32_t max;
    const char* name;
    void* value; // the value buffer; for K the sub-table
};

inline constexpr uint8_t CAFOPT = 0x80;  // optional
inline constexpr uint8_t CAFNOTG = 0x20; // not yet given (while a group is read)
inline constexpr uint8_t CAFFIX = 0x01;  // fixed width, padded with the fill byte

// Default selectors of integers.
inline constexpr uint8_t DEFMIN = 0;
inline constexpr uint8_t DEFMAX = 1;
inline constexpr uint8_t DEFMINM1 = 2;
inline constexpr uint8_t DEFMAXP1 = 3;

// Descriptors of the tables: an integer, a string of a type, a keyword that
// leads to a sub-table.
constexpr cafparm pint(const char* name, int32_t min, int32_t max, int32_t* v, uint8_t flags = 0,
                       uint8_t def = DEFMIN) {
    return cafparm{'I', flags, def, min, max, name, v};
}
constexpr cafparm pstr(char type, const char* name, int32_t min, int32_t max, uint8_t* v,
                       uint8_t flags = 0, uint8_t fill = 0) {
    return cafparm{type, flags, fill, min, max, name, v};
}
constexpr cafparm pkey(cafcmd* sub) {
    return cafparm{'K', 0, 0, 0, 0, "", sub};
}

// Parse control block.
struct cafctl {
    char* line;
    int length;
    int position;
    int toklen;
    char* token; // at least tokl octets
    int tokl;
    char* reply; // at least replyl octets; the text is always terminated
    int replyl;
    int replyn; // octets of text in reply
    cafcmd* table;
    int reason;
    int mode;
};

inline constexpr int CAFKEYMODE = 0x01; // mode bit: name=value allowed

// Reason codes
inline constexpr int CRNUM = 1;
inline constexpr int CRRANGE = 2;
inline constexpr int CRLENGTH = 3;
inline constexpr int CRMISSING = 4;
inline constexpr int CRDUPL = 5;
inline constexpr int CRNOPARM = 6;
inline constexpr int CRODD = 7;
inline constexpr int CRFIRST = 8;
inline constexpr int CRNOKEY = 10;
inline constexpr int CRUNKNOWN = 11;
inline constexpr int CREMPTY = 13;

extern const char* const cafreason[14];
extern cafctl control;
extern int parmode;

// ---------------------------------------------------------------------------
// Parser (osicmdp.cpp)

cafcmd* get_command(cafctl* c);
void get_token(cafctl* c);
int get_char(cafctl* c);
int get_parm(cafctl* c, cafparm* p);
int get_k_par(cafctl* c, cafcmd* e, int* index);
int findcommand(cafcmd* table, const char* token, cafcmd** result);
void standard_help(cafcmd* e, cafctl* c, int index);
int hide_command(cafctl* c);
int deflong(cafparm* p);
void deftoken(cafparm* p);
int Match(cafctl* c, const char* name);
void copytoken(const char* src, char* dst, int n);

// Appends formatted text to the reply, within its buffer.
void cafapp(cafctl* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Commands and macros (osicmdm.cpp)

// Runs one command line: 1 when a command ran, 0 when the line did not
// parse (reply then holds the parser's text). The line is rewritten in
// place. reply and token are bufl octets each and may be the same buffer.
int osicommand(char* line, int length, char* reply, char* token, cafcmd* extra, int onlyextra,
               int bufl = CAFBUFL);
// Links a chain of entries into the top-level table right after "Debug".
cafcmd* osiadcom(cafcmd* table);
// Links a chain of entries into the "Define" table right after "Lecb_Title".
cafcmd* osiaddefine(cafcmd* table);
// Hides the entry a command path names: 1 done, 0 no such entry.
int osihidecmd(const char* path, cafcmd* extra, int unused);

void ostkmon();
void ostkmof();

inline constexpr int NMACRO = 10;
inline constexpr int MACNAMEL = 9;
inline constexpr int MACBODYL = 128;
inline constexpr int MACPARML = 20;
inline constexpr int MACEXPL = 330;

// A macro slot: a complete command entry, the name and the body.
struct macslot {
    cafcmd cmd; // free while its routine is absent
    char name[MACNAMEL + 1];
    char body[MACBODYL + 1];
};

extern macslot macros[NMACRO];
void m_exec();

// Forgets the macros, the tables added with osiadcom, hidden marks and
// keyword mode, so that a test starts from the tables as built.
void osicmdreset();

// ---------------------------------------------------------------------------
// Configuration statements (osicmdc.cpp). Strings are counted; an absent
// optional string is passed as null.

int osiverc();
// Define Sap: the nature's letters S, C, F and G set the nature bits; the
// rest of the statement is the same in both builds except for what
// ostsapopt decides.
void ostsap(int sap, int map, const uint8_t* suf, int hent, int lent, int serv,
            const uint8_t* nature, const uint8_t* priv, int hiam, int liam,
            const uint8_t* features);
void ostent(int ent, int ctx, int cnx, int cntr);
void ostpol(int bufq, int desize, int deq);
void ostint(int count);
void ostpre(const uint8_t* pref);
void ostsfpr(int sap, const uint8_t* suf, const uint8_t* priv);
void ostali(int sap, const uint8_t* suf, int pos);
void ostltit(int ent, const uint8_t* title);
void ostthh(int lowde, int lowce, int highde, int highce);

// What each build makes of a Define Sap nature that was given, beyond its
// nature bits (osicmdcd.cpp in the stack daemon, osicmdcu.cpp in the user
// processes): the SAP's new mount word, OSTKEEP to leave it as it is, or
// OSTREFUSE when the statement must be refused. s is the SAP entry being
// defined; nature is counted, or null when not given.
struct sapent;
inline constexpr int OSTKEEP = -1;
inline constexpr int OSTREFUSE = -2;
int ostsapopt(const sapent* s, const uint8_t* nature);

// Octets that a "Suf" parameter (Define Sap, Define Suffix, Define Alias)
// and the "Rem_Add" of Find Ctx take: the stack daemon's selectors are
// longer than the user processes'. ostsufmax is this build's figure.
inline constexpr int SUFMAXD = 71;
inline constexpr int SUFMAXU = 51;
extern const int32_t ostsufmax;

// ---------------------------------------------------------------------------
// Administration show and vary (osicmds.cpp)

// Entity parameter descriptor: static data of each entity, chained from
// dumnxt of its data record; the values are the octets of parm.
struct dumprm {
    dumprm* next;
    const char* name;
    uint8_t min;
    uint8_t max;
    uint16_t mult; // low octet: multiplier of a time parameter; DPPREV, DPNEXT
};

inline constexpr uint16_t DPPREV = 0x100; // adds the previous parameter's term
inline constexpr uint16_t DPNEXT = 0x200; // adds the next parameter's term

// Criteria of Find Ctx, handed to the entity's lecbspec (event -2) at LPDUP.
struct fctxcrit {
    const uint8_t* remadd; // counted; first octet 0xff: any
    int32_t locsap;        // -1: any
    int32_t hichn;         // 0: any
    int32_t lochn;         // 0: any
    int32_t qos;           // -1: any
    const uint8_t* opt1;   // as remadd
    const uint8_t* opt2;
};

inline constexpr uint16_t CXTEST = 0x2000; // dumctrl: the entity tests the criteria
inline constexpr uint16_t CXSEL = 0x4000;  // dumctrl: selected by the last Find Ctx
inline constexpr uint8_t SAPSEL = 0x80;    // sapnat: selected by the last Find Sap

void osiadm(int ent, int op, int sub, int n);
void oadshs(int addresses, int from, int to);
void oshthh();
void osiprad(int sap);
void osfsap(int show, int offset, int wanted, const uint8_t* suf, int hent, int lent, int serv,
            int map, int build);
void osfctx(int ent, int show, int offset, int wanted, const uint8_t* remadd, int locsap, int hichn,
            int lochn, int qos, const uint8_t* opt1, const uint8_t* opt2);
void admshow(int ent, int sub, int n);
// The stack daemon's additions: items of a SAP's listing after its private
// octets, and the counters of an entity summary (cx null; reset: its
// "Reset_stats") or of a context answer. Null in the user processes.
struct sapent;
struct lecb;
struct conteXt;
extern void (*oadshsx)(const sapent* s);
extern void (*admshowx)(lecb* e, conteXt* cx, int reset);
void admvary(int ent, int sub, int n);
