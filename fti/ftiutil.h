// Small calls of the initiator library beside the file services: a shell
// command, the remote and local current directories, the transfers that
// have dockets, the shadow files, the one-line forms of file attributes
// and docket summaries, the document-type check of the file services and
// the terminal's password reader.
#pragma once

#include "ftc/ftcdock.h"
#include "ftc/ftcesr.h"
#include "ftc/ftcshf.h"

#include <cstddef>
#include <cstdint>

// The remote current directory, put before remote names.
extern char curdir[1024];

int fti_system(const char* line, esr* e);
int fti_pwd(const void* aid, char* buf, int unused, esr* e);
int fti_rcd(const void* aid, const char* path, int unused, esr* e);
int fti_lcd(const void* aid, char path[1024], int unused, esr* e);

int fti_trf_del(int num, esr* e);
int fti_trf_show(int num, dockshow* d, esr* e);
int fti_trf_list(int* num, uint8_t* more, esr* e);

// The failure of a transfer with checkpoints that ended the association
// once its open was on the way made recoverable: the responder may hold a
// docket of the open (kept after the provider's abort, or left by a killed
// responder) that only a recovery settles, by resuming the transfer or by
// refusing it and dropping the docket. A docket fault stays as it was.
void fti_cutkeep(uint8_t rcmode, esr* e);

int fti_shfput(const char* path, const shfrec* r, esr* e);
int fti_shfget(const char* path, shfrec* r, esr* e);

// The attribute columns of a listing; the length of the text written.
// `out` takes at least SHFPRTLG octets.
inline constexpr size_t SHFPRTLG = 64;
int shfprt(int doctype, int uclass, const uint8_t* perm, int64_t maxlen, int64_t signif, char* out);

// One date attribute value (length octet, 2, then "YYYYMMDDHHMM..."); the
// characters written (at most 16, "-" for no date). `out` takes 17.
int fti_ddate(const uint8_t* v, size_t len, char* out);

// The kernel attributes as counted elements: document type (-1 unknown),
// the two permitted-action octets and the future size. Nothing is read
// past `len`.
void fti_dcatt(const uint8_t* v, size_t len, int* doctype, uint8_t perm[2], uint64_t* size);

// Operations of the document-type check.
inline constexpr int OP_SEND = 3;
inline constexpr int OP_RECV = 4;
inline constexpr int OP_CREATE = 5;
inline constexpr int OP_READREC = 20;
inline constexpr int OP_DIR = 21;
int f_ckdoctyp(int doctype, int op);

// The docket summary line; `out` takes at least DOCKPRTLG octets.
inline constexpr size_t DOCKPRTLG = 1300;
int dockprt(int num, char role, const char* host, const char* rname, const char* lname, int doctype,
            int64_t a, int64_t b, int64_t c, int64_t d, char* out);

// A password read from the terminal without echo, or null when there is no
// terminal. The text lives until the next call.
const char* ftigetpass(const char* prompt);
