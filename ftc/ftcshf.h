// Shadow attribute files: the FTAM document type, permitted actions and
// document-type parameters of a local file, kept in "<file>.shf" beside it
// or in the directory FTISHFD names.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SHFRECLG = 40;
inline constexpr int SHFTOOLONG = 40020; // "File name too long"

// The shadow record, in memory with the offsets of its file form; in the
// file its integers are big-endian.
struct shfrec {
    int32_t doctype;
    uint8_t perm[2]; // first two octets of the permitted-actions bit string
    uint8_t r6[2];
    int32_t w8; // cleared by the initiator
    uint8_t r12[4];
    uint8_t dtparm[24];
};
static_assert(sizeof(shfrec) == SHFRECLG);
static_assert(offsetof(shfrec, perm) == 4 && offsetof(shfrec, w8) == 8);
static_assert(offsetof(shfrec, dtparm) == 16);

// The default record of the directory type (NBS-9): read only.
extern const shfrec dshfN9;

void shfputrec(const shfrec& r, uint8_t out[SHFRECLG]);
void shfgetrec(const uint8_t in[SHFRECLG], shfrec* r);

int shfput(const char* name, const shfrec* r);
int shfget(const char* name, shfrec* r);
int shftst(const char* name);
int shfdel(const char* name);
int shfren(const char* oldname, const char* newname);
const char* shfname(const char* path);
// The shadow file name of name into the module's buffer; -1 when it does
// not fit.
int hash(const char* name);
extern char shfpath[1024];
