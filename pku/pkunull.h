// Stand-ins for the daemon's entities 50 and 60 while the session and
// presentation layers are not there: they keep those entities' calling
// contract and refuse every connection with an abort.
#pragma once

#include "gen/osiker.h"

// Event function: a connection or data on a channel is answered with the
// abort of the channel's service toward where it came from; everything else
// is dropped with its buffers.
void pkunlev();
// Special function: every code comes back unchanged.
int pkunlspec(int code, void* p);

// The four functions as confkaltra takes them.
inline constexpr entfns pkunull = {pkunlev, nullptr, nullptr, pkunlspec};
