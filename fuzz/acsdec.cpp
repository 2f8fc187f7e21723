// Decodes arbitrary octets as a peer's APDU or EXTERNAL with every ACSE
// decoder, and as user information with and without a CP's definition
// list at hand; the first octet picks. Nothing may leak or crash, and a
// refused decode leaves no output behind.
#include "acs/acscod.h"
#include "acs/acsusi.h"
#include "fuzz/pstfuzz.h"
#include "pst/pstsyn.h"

using namespace pstfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Outs o;
    boot();
    if (size < 1 || size > 8192) return 0;
    const inuse before;
    bcb* in = input(data + 1, std::int32_t(size - 1));
    o.clear();
    int rc = 0;
    const char* kinds = "";
    switch (data[0] % 8) {
    case 0:
        rc = call<DAARQ_N>(DAARQ, &in, o), kinds = "iuabibibiiiiibibiiiiiiuaibibibib";
        break;
    case 1:
        rc = call<DAARE_N>(DAARE, &in, o), kinds = "iuabiiiiibibiiiiiiuaibibibib";
        break;
    case 2:
        rc = call<DRLRQ_N>(DRLRQ, &in, o), kinds = "iiib";
        break;
    case 3:
        rc = call<DRLRQ_N>(DRLRE, &in, o), kinds = "iiib";
        break;
    case 4:
        rc = call<DABRT_N>(DABRT, &in, o), kinds = "iiiib";
        break;
    case 5:
        rc = call<DEXTERNAL_N>(DEXTERNAL, &in, o), kinds = "ibiiibibbb";
        break;
    default: {
        // Case 7 decodes during a CP that proposed contexts 1 (by row) and 3 (inline).
        static const std::uint8_t list[] = {0x05, 0x03, 0x00, 0x01, 0x00, 0x01, 0x09, 0x00,
                                            0x00, 0x03, 0x80, 0x01, 0x2A, 0x00, 0x01, 0x51};
        if (data[0] % 8 == 7) pscdlt = input(list, sizeof list);
        GBP = in;
        in = nullptr;
        if (acsdusi() == 1) osirelb(&GBP);
        check(GBP == nullptr);
        osirelb(&pscdlt);
        break;
    }
    }
    if (rc != 0) check(o.empty(kinds));
    o.release(kinds);
    osirelb(&in);
    check(inuse() == before);
    return 0;
}
