// What the initiator's association record and the responder's context share:
// the user's diagnostic records, the diagnostic list of an indication or a
// group, and the fields the common request primitives use. Both records
// hold an `ftcasc` so that one set of primitives serves both roles.
#pragma once

#include <cstddef>
#include <cstdint>

struct Channel;

// One FTAM diagnostic as the user hands it to the primitives; the records of
// a primitive are linked through `next`.
struct ftdiagrec {
    int32_t dtype;    // 1 transient, 2 permanent
    int32_t ident;    // FTAM error identifier
    int32_t observer; // error observer
    int32_t source;   // error source
    int32_t delayp;   // suggested delay present
    int32_t delay;    // suggested delay
    char details[128];
    ftdiagrec* next;
};
static_assert(sizeof(ftdiagrec) == 160);

// One answered indication of the diagnostic list.
struct grpent {
    uint32_t code;  // primitive code of the indication
    uint8_t result; // 0 success, 1 failure, 16 no action result of its own
    uint8_t dtype;  // 0 unset, 1 transient, 2 permanent
    uint8_t r6[2];
    ftdiagrec diag;
};
static_assert(sizeof(grpent) == 168 && offsetof(grpent, diag) == 8);

inline constexpr int GRPENTS = 5;

// The diagnostic list (848 octets): a header and five entries; outside a
// group only the first is used.
struct grpstat {
    uint8_t grperr; // inside a group, an entry failed
    uint8_t err;    // an error (a diagnostic) was recorded
    uint8_t r2[2];
    int32_t index; // the current entry
    grpent ent[GRPENTS];
};
static_assert(sizeof(grpstat) == 848 && offsetof(grpstat, ent) == 8);

// The fields of an association that the common request primitives use.
struct ftcasc {
    Channel* chan = nullptr; // every primitive of the association goes to it
    int64_t cksend = 0;      // checkpoint to go with the next data request, 0 none
    int64_t ckack = 0;       // checkpoint the next F-RECEIVE acknowledges, 0 none
    uint8_t cancres = 0;     // highest cancel action result issued
};
