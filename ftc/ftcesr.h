// The error-status record of the initiator's calls, the routines that fill
// it and print it, the printers of status codes and normal messages, the
// keyword look-up of the interactive initiator, and every text table of the
// FTAM user processes.
#pragma once

#include <cstddef>
#include <cstdint>

struct esr {
    uint32_t type;   // ESNONE .. ESINIT
    uint32_t status; // index into errmes (type ESINIT: into warmes)
    uint32_t recoverable;
    uint32_t connection;
    int32_t detail;
    uint8_t resv[128];
};
static_assert(sizeof(esr) == 148);
static_assert(offsetof(esr, detail) == 16 && offsetof(esr, resv) == 20);

inline constexpr uint32_t ESNONE = 0;
inline constexpr uint32_t ESLOCAL = 1;
inline constexpr uint32_t ESSYSTEM = 2;
inline constexpr uint32_t ESDIAG = 3;
inline constexpr uint32_t ESEVENT = 4;
inline constexpr uint32_t ESINIT = 5;

inline constexpr int DIAGNONE = 9999; // detail of no diagnostic

// The process's first status code.
extern int fti_errno;

// The process's message routines: one text, one text and a line end.
// Each program puts its own; by default they write to standard output.
extern void (*fti_dpl)(const char* text);
extern void (*fti_dpln)(const char* text);

void setstatus(esr* e, int status, int detail);
void settype(esr* e, int value);
void setcnxs(esr* e, int value);
void ftiesmsg(const esr* e);
int ftidmsg(int status, int detail, int unused, int label, int value);
int ftimsg(int status);
int fticmsg(int status, int c);
int ftixmsg(int status, int n);
int ftid0msg(int status, int n);
int ftismsg(int status, const char* s);
void ftinor(int index);
void ftisnor(int index, const char* s);
void ftidnor(int index, int n);
void fti3dnor(int index, int64_t bytes, double seconds, double rate);
int ftifkw(const char* word, const char* const* table, int count);

// The text of errmes[status], or unknerr outside the table.
const char* errtext(int status);

extern const char* const sysmes[7];
extern const char* const typmes[2];
extern const char* const cnxmes[2];
extern const char* const warmes[2];
extern const char* const errmes[82];
extern const char* const normes[30];
extern const char* const lerrmsg[32];
extern const char* const diagmsg[7][42];
extern const int diaglast[7]; // last index of each diagnostic group
extern const char* const commands[27];
extern const char* const helpmsg1;
extern const char* const helpmsg2;
extern const char* const helpmsg3;
extern const char* const rdbsubcmds[7];
extern const char* const trfsubcmds[3];
extern const char* const hyphen;
extern const char* const qmark;
extern const char* const rdbmes[11];
extern const char* const dttext[15];
extern const char* const patext[8];
extern const char* const sttext[3];
extern const char* const unknerr;
extern const char* const diagnone;
