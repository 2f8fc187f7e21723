// The scanner of presentation user data that arrives in session segments:
// PDV values are cut out of the received buffers, never copied.
#pragma once

#include <cstdint>

// GBP holds one segment (its bufpri1 non-zero when it ends the SSDU) of
// the current connection's user data. 0: the user data is complete and GBP
// holds the chunks still to deliver; 2: more segments follow, GBP holds the
// chunks completed so far (possibly none); 1: malformed, everything
// released; 3: a PDV in a context outside the defined context set, released
// likewise.
int psddta();

// Resets the current connection's scanner; returns x.
int ini_frgdecpst(int x);

// Nesting records a connection's scanner holds at most.
constexpr int PS_MAXNEST = 64;

// GBP holds the raw User-data element of a connection-phase PPDU; count:
// the defined contexts that apply. While a CP is decoded pscdlt holds its
// definition list. 0: GBP holds the user-data chain; 1: refused, released.
int psdusd(std::int32_t count);
