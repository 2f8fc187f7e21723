// The user exits: twelve functions that every responder program supplies
// (the stock responder the default ones, which accept everything), and the
// records the responder hands them. A record is valid only during the call.
#pragma once

#include <cstddef>
#include <cstdint>

// The reply record; a refusing exit puts an FTAM error identifier in ident.
struct ftrreply {
    int32_t w0;
    int32_t ident;
    char r8[128];
};
static_assert(sizeof(ftrreply) == 136 && offsetof(ftrreply, ident) == 4);

struct ftrinirec {
    char ident[128];   // initiator identity
    uint8_t fpas[128]; // the password's kind octet, then its characters
    char account[128];
};
static_assert(sizeof(ftrinirec) == 384);

struct ftrselrec {
    int32_t doctype;
    int32_t reqacc;
    char fname[1024];
    char account[128];
};
static_assert(sizeof(ftrselrec) == 1160 && offsetof(ftrselrec, fname) == 8);

struct ftrcrerec {
    int32_t doctype;
    int32_t reqacc;
    int64_t size; // future file size, -1 absent
    int32_t override;
    uint8_t perm[2];
    char fname[1024];
    char account[128];
    uint8_t r1174[2];
};
static_assert(offsetof(ftrcrerec, perm) == 20 && offsetof(ftrcrerec, fname) == 22);
static_assert(offsetof(ftrcrerec, account) == 1046);

struct ftrrcorec {
    int32_t doctype;
    int32_t trfnum;
    int32_t reqacc;
    char fname[1024];
    char account[128];
};
static_assert(offsetof(ftrrcorec, fname) == 12 && offsetof(ftrrcorec, account) == 1036);

struct ftrtrfrec {
    int32_t trfnum; // transfer number of the current docket, 0 none
};

// The one buffer all records live in (each handler clears what its record
// uses: 384, 2184, 2328 or 2188 octets), and the reply record.
inline constexpr size_t FTRAPTLG = 2328;
alignas(8) extern uint8_t ftrapt[FTRAPTLG];
extern void* ftrapi;
extern ftrreply ftrrst;
extern ftrreply* ftrrsp;

int ftr_connect(ftrinirec* rec, ftrreply* reply);
int ftr_disconnect(int reason);
int ftr_select(ftrselrec* rec, ftrreply* reply, uint8_t* perm);
int ftr_create(ftrcrerec* rec, ftrreply* reply);
int ftr_recover(ftrrcorec* rec, ftrreply* reply);
int ftr_read(ftrtrfrec* rec);
int ftr_write(ftrtrfrec* rec);
int ftr_transfer_end(int32_t count, int reason);
int ftr_ratt();
int ftr_rename(const char* newname);
int ftr_delete();
int ftr_deselect();
