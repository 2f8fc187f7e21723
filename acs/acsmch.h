// The ACSE machine: responses, releases and the abort on a bad APDU.
#pragma once

#include <cstdint>

struct bcb;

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
