// Decodes arbitrary octets as a peer's ROSE APDU with every ROSE decoder,
// the octets held in a buffer whose first fragment ends at a point the
// input picks, so that every element may straddle fragments. Nothing may
// leak or crash, and a refused decode leaves no output behind.
#include "fuzz/pstfuzz.h"
#include "ros/roscod.h"

using namespace pstfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    static Outs o;
    if (!ready) {
        check(plpbcb() == 0 && ofinit() == 0);
        ready = true;
    }
    if (size < 2 || size > 8192) return 0;
    const inuse before;
    const std::int32_t n = std::int32_t(size - 2);
    bcb* in = nullptr;
    if (n > 0) {
        // A first fragment shorter than the input: osiwrb grows the chain.
        check(nosigetb(&in, 1 + data[1] % n, 0) == 0);
        osiwrb(in, data + 2, n);
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst->bufdoff;
    }
    o.clear();
    int rc = 0;
    const char* kinds = "";
    switch (data[0] % 4) {
    case 0:
        rc = call<DROIV_N>(DROIV, &in, o), kinds = "iiiiibib";
        break;
    case 1:
        rc = call<DRORS_N>(DRORS, &in, o), kinds = "iiiibb";
        break;
    case 2:
        rc = call<DROER_N>(DROER, &in, o), kinds = "iiibib";
        break;
    default:
        rc = call<DRORJ_N>(DRORJ, &in, o), kinds = "iiiiiii";
        break;
    }
    if (rc != 0) check(o.empty(kinds));
    o.release(kinds);
    osirelb(&in);
    check(inuse() == before);
    return 0;
}
