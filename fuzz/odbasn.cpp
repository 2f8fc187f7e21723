// Arbitrary octets through the debugger's BER analyser, in pieces: each a
// control octet (the context, the restart flag, the depth limits, offset
// and length), a length octet and that many octets (the rest when fewer),
// so that elements left open by one piece meet the octets of the next. The
// first piece on each context restarts it: nothing of an earlier input
// counts. The analyser must never read outside the buffer nor lose a
// record.
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiodba.h"
#include "gen/osirep.h"

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(std::uint8_t*, int) {}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    static std::uint8_t bmr[2048];
    if (!ready) {
        check(plpbcb() == 0 && ofinit() == 0);
        bmrbuf = bmr;
        bmrblg = sizeof bmr;
        bmrout = quiet;
        ready = true;
    }
    if (size < 2 || size > 8192) return 0;
    bool used[NASNCTX] = {};
    for (std::size_t at = 0; at + 2 < size;) {
        std::uint8_t k = data[at];
        std::int32_t n = data[at + 1];
        at += 2;
        if (std::size_t(n) > size - at) n = std::int32_t(size - at);
        if (n == 0) continue;
        bcb* in = nullptr;
        check(nosigetb(&in, n, 0) == 0);
        osiwrb(in, data + at, n);
        at += std::size_t(n);
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst->bufdoff;
        int ctx = k % NASNCTX;
        int restart = (k & 0x08) || !used[ctx];
        used[ctx] = true;
        int depthlim = 1 + (k >> 4);
        int disp = (k >> 5) + 1;
        std::int32_t off = (k & 0x80) ? n / 3 : 0;
        std::int32_t len = (k & 0x40) ? n - off : 0;
        odbasn(in, ctx, depthlim, disp, len, off, restart);
        osirelb(&in);
    }
    return 0;
}
