// The ACSE machine: responses, releases and the abort on a bad APDU.
#pragma once

#include "pst/pstin.h"

#include <cstdint>

struct bcb;
struct sapent;

// Builds into GBP the ARU that aborts the current association: its context
// identifier list names the ACSE context (ctx, high octet first) with the
// basic encoding rules, and when the session connection takes large abort
// data (sreq: the first octet of the session requirements in force) its
// user data is an ABRT with the given abort-source.
void acssdab(int source, const std::uint8_t ctx[2], std::uint8_t sreq);

// The items of an accepted-context count and the ACSE context's result in
// an interface-form definition result list (ctx: the identifier, pos: its
// position).
int acs_itemcount(const bcb* list);
int acs_ctxresult(const bcb* list, std::int32_t ctx, int pos);

// A-ASSOCIATE response (accept), on GIP: the AARE becomes the user data
// (intbf2p), the first chain the presentation layout. 1 done; 0 refused,
// everything released and the abort left in GBP.
int aasrs();

// A-ASSOCIATE response (refuse), on GIP: the AARE of a rejection by the
// user (result and diagnostic from the refusal's parameters); as aasrs.
int arfrs();

// A-RELEASE request and response, on GIP: the RLRQ or RLRE becomes
// intbf2p. 1 done; 0 refused, the abort left in GBP.
int arlrq();
int arlrs();

// A-ASSOCIATE request, on GIP: the AARQ becomes the user data (intbf2p) and
// the first chain the presentation layout, with the ACSE item of the
// definition list reduced to the basic encoding rules. 1 done; 0 no
// application context name, or user information that cannot be converted
// (everything released); 2 no definition list, or no usable ACSE context in
// it: the application context name is left as the user data.
int aasrq();

// A-ABORT request, on GIP: the ABRT becomes the user data (intbf2p) when
// the session connection takes large abort data, and the context
// identifier list (intbf1p) is made to name the ACSE context. 1.
int aabrq();

// The receiving procedures. Each takes the APDU as the user data that the
// presentation layer decoded, in GBP, and leaves in GBP the user
// information for the user (or, where it says so, the abort or the
// rejection to send); the items of the indication or confirmation replace
// GIP's intbf2p, in flag order, and go to its parameter block.
//
// AARQ of a CP; *rl: the definition list as received (interface form with
// the provider's results). 1 accepted for the user (*rl the list with the
// ACSE item reduced to the basic encoding rules); 0 aborted (the ARU in
// GBP); 2 refused: *reason 6 (the presentation refuses, *rl a result list
// rejecting every context) or 255 (the AARE of the rejection in GBP, *rl
// its result list).
int aasid(bcb** rl, std::uint8_t* reason);
// AARE of a CPA, rl the result list: 1 the confirmation built; 0 aborted
// (the ARU in GBP).
int aascf(bcb* rl);
// CPR with or without an AARE: reason the presentation provider-reason
// (255 none), rl the result list. 1 the refusal's confirmation built;
// 0 failure, everything released.
int arfcf(std::uint8_t reason, bcb* rl);
// RLRQ and RLRE; reason: the reason octet of the block (255 none). 1 built;
// 0 failure (arlid leaves the abort in GBP).
int arlid(std::uint8_t* reason);
int arlcf(std::uint8_t* reason);
// ARU's ABRT; il the context identifier list (interface form). 1 the ABRT
// decoded, or none expected (*source and *diag 0); 0 with *source 242 (the
// check failed) or 251 (the user data is not an ABRT).
int aabid(bcb* il, std::uint8_t* source, std::uint8_t* diag);

// The ACSE context of a definition list (interface form): found once with
// the basic encoding rules among its transfer syntaxes (and, received,
// accepted by the provider), its item reduced to them. 1 with *id (high
// octet first) and *pos; 0 none usable.
int acs_ctxcheck(std::uint8_t id[2], bcb** list, int sending, int* pos);
// Reduces the item of context id to the basic encoding rules; *pos the
// number of items before it that have an identifier. 1.
int acs_ctxber(bcb** list, const std::uint8_t id[2], int* pos);
// Rewrites a received definition list as the result list of a rejection by
// the user: the ACSE context (the pos-th item with an identifier) accepted
// with the basic encoding rules, every other accepted context rejected by
// the user, the provider's rejections kept.
void acs_rejlist(bcb** rl, int pos);

// Choosing the user SAP of an incoming association: osixbuild walks the
// SAPs above the presentation SAP with acsusaptest (set by the module that
// provides the selection rule; none set: no SAP is chosen) and the
// presentation's selection record (acsusel, pst/pstin.h) as its argument.
extern int (*acsusaptest)(sapent* s, const std::uint8_t* cand, const std::uint8_t* addr, void* arg,
                          int alias);
