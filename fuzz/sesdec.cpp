// Arbitrary octets as a TSDU piece into the session's SPDU decoder: the
// first octet chooses the connection's version and the second its
// available tokens. The decoder must neither crash, nor read past the
// piece, nor keep a buffer.
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"
#include "seskern.h"

#include <cstdint>
#include <cstdlib>

using sesfuzz::inuse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = sesfuzz::start(entfns{});
    if (!ready) std::abort();
    if (size < 2) return 0;
    int base = inuse();
    sdrec* r = sdr();
    r->version = uint8_t(1 + (data[0] & 1));
    r->token_mask = data[1];
    bcb* piece = nullptr;
    auto n = int32_t(size - 2);
    if (n > 0 && nosigetb(&piece, n, 0) == 0) osiwrb(piece, data + 2, n);
    int got = sdecode(&piece);
    if (got < 0 || got > SNNF) std::abort();
    if (got && piece) std::abort();
    osirelb(&r->buf1);
    osirelb(&r->buf2);
    osirelb(&piece);
    if (inuse() != base) std::abort();
    return 0;
}
