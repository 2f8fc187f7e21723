// Local diagnostics of the initiator: a local error (a system error number
// or a local code 40001-40031) turned into the FTAM diagnostic that a cancel
// or abort request carries, kept in the association's diagnostic list; and
// the initial-attribute record of F-CREATE.
#pragma once

#include "fti/ftiscid.h"

#include <cstddef>
#include <cstdint>

// One FTAM diagnostic as the user hands it to the primitives.
struct ftdiagrec {
    int32_t diagtype; // 1 transient, 2 permanent
    int32_t errid;
    int32_t observer;
    int32_t source;
    int32_t delaypres;
    int32_t delay;
    char further[128];
    ftdiagrec* next;
};
static_assert(sizeof(ftdiagrec) == 160);

struct ftgrpentry {
    uint32_t code;   // primitive code of the indication answered
    uint8_t result;  // result kind
    uint8_t typeoct; // diagnostic type octet
    uint8_t pad[2];
    ftdiagrec diag;
};
static_assert(sizeof(ftgrpentry) == 168 && offsetof(ftgrpentry, diag) == 8);

// The diagnostic list Grp_Status (848 octets): head, then five entries;
// outside a group only the first is used.
struct ftgrpstat {
    uint8_t grperr;
    uint8_t present; // a diagnostic is present
    uint8_t pad[2];
    int32_t index;
    ftgrpentry entry[5];
};
static_assert(sizeof(ftgrpstat) == 848 && offsetof(ftgrpstat, entry) == 8);

int fti_loc2FTAM(scid* c, int local, int kind);
int fti_diag(scid* c, int local, int unused, int kind);
void fti_bdiag(scid* c, int errid);
int fti_Reset1diag(scid* c);
int fti_Resetdiag(scid* c);

inline constexpr size_t XCATTLEN = 20;  // with a future size
inline constexpr size_t XCATT1LEN = 18; // without

// The create attributes for the document type, the two permitted-action
// octets and the future size (0: none); null for document type 0. The
// record is static and overwritten by the next call.
const uint8_t* fti_xcatt(int doctype, const uint8_t* peract, uint32_t size);
