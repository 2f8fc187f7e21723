// The initiator's remote file management: create, delete, rename and read
// the attributes of a remote file, the parameter blocks these calls take,
// the attribute record they fill and its one-line forms.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/ftifs.h"
#include "fti/ftiscid.h"

#include <cstddef>
#include <cstdint>

// The management layout (delete, rename, read attributes). Texts are
// NUL-terminated.
struct ftiprmm {
    char account[128];
    char remote[1024];
    ftipwd pass;
    union {
        char newname[1024]; // rename
        uint8_t anames[3];  // read attributes: the attribute-name bits
    };
    uint8_t rest[5128 - 128 - 1024 - 128 - 1024];
};
static_assert(sizeof(ftiprmm) == 5128);

// The create layout.
struct ftiprmk {
    int64_t futsize;  // 0 none
    int32_t override; // 0 fail, 1 select old, 2 recreate with old, 3 with new attributes
    int32_t doctype;  // 0: from the shadow record or the default
    int32_t unused;
    uint8_t perm[2]; // permitted actions; first octet 0: from the shadow record or default
    char account[128];
    char remote[1024];
    ftipwd pass;
    char acctrl[128];  // carried, not read
    char shadow[1024]; // a local file whose shadow record gives type and actions
    uint8_t rest[5128 - 22 - 128 - 1024 - 128 - 128 - 1024];
};
static_assert(sizeof(ftiprmk) == 5128);

// The recover layout: its results lie where the transfer layout has them.
struct ftiprmr {
    int32_t unused;
    int32_t trfno;
    uint8_t area[2344 - 8];
    int64_t octets;
    double secs;
    double rate;
    uint8_t rest[5128 - 2368];
};
static_assert(offsetof(ftiprmr, octets) == offsetof(ftiprmt, octets));
static_assert(sizeof(ftiprmr) == 5128);

union mgtparms {
    ftiprmm m;
    ftiprmk k;
    ftiprmr r;
};
static_assert(sizeof(mgtparms) == 5128);

// The attributes of a remote file as fti_ratt gives them (2184 octets).
// Dates and identities are counted strings: a length octet, then the
// octets as received.
struct ras {
    char name[1024];
    uint8_t perm[2];
    uint8_t r2[2];
    int32_t doctype; // -1 when the contents type was not returned
    ftidocp docparm; // zero for directories or when not returned
    uint8_t flag;
    uint8_t r127[127];
    uint8_t dates[4][20]; // creation, modification, read, attribute change
    uint8_t ids[4][128];  // creator, modifier, reader, attribute changer
    uint8_t r8[8];
    uint64_t size;
    uint64_t cleared;
    uint8_t acctrl[128];
    uint8_t legal[256];
};
static_assert(sizeof(ras) == 2184);
static_assert(offsetof(ras, doctype) == 1028 && offsetof(ras, dates) == 1184);
static_assert(offsetof(ras, size) == 1784 && offsetof(ras, legal) == 1928);

int fti_create(void* id, mgtparms* g, int unused, esr* e);
int fti_delete(void* id, mgtparms* g, int unused, esr* e);
int fti_rename(void* id, mgtparms* g, int unused, esr* e);
int fti_ratt(void* id, mgtparms* g, int unused, ras* r, esr* e);
// The values of the last F-READ-ATTRIBUTE confirmation into r.
void fti_sattr(scid* c, ras* r);

// The listing line of a directory entry (the received entry's values, in
// the association's listing form) and of an attribute record in the given
// form: 0 short, 1 long, 2 full (a second line with the four dates). `out`
// takes at least DATTRLG octets; the length written.
inline constexpr size_t DATTRLG = 1400;
extern uint8_t dirform;
int fti_dattr(scid* c, char* out);
int fti_dattr2(int form, const ras* r, char* out);
