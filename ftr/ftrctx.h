// The responder context and the process globals of the responder that the
// local filestore reads and moves. The context holds here the fields the
// filestore uses, in their order of the full record; the association,
// selection, open and transfer fields join them with their handlers.
#pragma once

#include "ftc/ftcasc.h"
#include "ftc/ftcshf.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>

// A document-parameter record: the form of the shadow record's parameters.
struct dtparm {
    uint8_t flags;
    uint8_t r1;
    int16_t uclass; // universal class number
    uint8_t r4[4];
    int64_t maxlen; // maximum string length, 0 unbounded
    int64_t sig;    // string significance: 0 variable, 1 fixed, 2 not significant
};
static_assert(sizeof(dtparm) == 24 && offsetof(dtparm, maxlen) == 8 && offsetof(dtparm, sig) == 16);
static_assert(sizeof(dtparm) == sizeof(shfrec::dtparm));

// The responder context (its filestore fields).
struct scrd {
    grpstat* grp;        // the diagnostic list
    uint8_t rattn[3];    // read-attribute names
    uint8_t locst;       // FTAM-2 locate state
    int32_t recno;       // FTAM-2 record number, -1 unknown
    int64_t maxstr;      // maximum string length, 0 unbounded
    int64_t strrem;      // octets of the current string still to read
    uint8_t truncated;   // the file was emptied in this open
    uint8_t created;     // the file was created or replaced in this regime
    uint8_t crpend;      // line conversion: a CR held or an LF owed
    int64_t stroct;      // octets of the current record written so far
    int64_t recrem;      // octets of the current INTAP-1 record still to read
    int16_t nbs9;        // directories presented as type 13
    uint32_t nxtent;     // the directory reader reads the next entry
    uint32_t attidx;     // next attribute element of the current entry
    struct dirent* dent; // the current directory entry
    shfrec* dshadow;     // shadow attributes of the current entry
};

extern grpstat Grp_Status;
extern scrd* CRD;

// The selected file, the open's document type and parameters.
extern char rlocname[1024];
extern int32_t rdoctyp;
extern const dtparm* rparmdoc;

inline constexpr int32_t defdoctyp = 3;
inline constexpr uint8_t defperact[2] = {0xbf, 0x00};
extern const dtparm defparmdoc[11];
// The shadow record of a file without shadow attributes.
extern const shfrec rdefshadow;
