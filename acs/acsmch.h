// The ACSE machine's abort on a bad APDU.
#pragma once

#include <cstdint>

// Builds into GBP the ARU that aborts the current association: its context
// identifier list names the ACSE context (ctx, high octet first) with the
// basic encoding rules, and when the session connection takes large abort
// data (sreq: the first octet of the session requirements in force) its
// user data is an ABRT with the given abort-source.
void acssdab(int source, const std::uint8_t ctx[2], std::uint8_t sreq);
