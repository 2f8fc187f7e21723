// Decodes arbitrary octets as a peer's PPDU or list element with every
// presentation decoder and walks the context-list conversions over them;
// the first octet picks the decoder. Nothing may leak or crash, and a
// refused decode leaves no output behind.
#include "fuzz/pstfuzz.h"
#include "pst/pstcod.h"
#include "pst/pstsyn.h"

using namespace pstfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Outs o;
    boot();
    if (size < 1 || size > 8192) return 0;
    const inuse before;
    std::int32_t n = std::int32_t(size - 1);
    bcb* in = input(data + 1, n);
    o.clear();
    int rc = 0;
    const char* kinds = "";
    switch (data[0] % 22) {
    case 0:
        rc = call<DCP_N>(DCP, &in, o), kinds = "ibiuaiaiabiiaiaiuaiiuaib";
        break;
    case 1:
        rc = call<DCPA_N>(DCPA, &in, o), kinds = "ibiuaiaibiuaiiuaib";
        break;
    case 2:
        rc = call<DCPR_N>(DCPR, &in, o), kinds = "ibiuaiiaibiiiiib";
        break;
    case 3:
        rc = call<DARU_N>(DARU, &in, o), kinds = "ibib";
        break;
    case 4:
        rc = call<DARP_N>(DARP, &in, o), kinds = "iiii";
        break;
    case 5:
        rc = call<DTAC_N>(DTAC, &in, o), kinds = "ibibib";
        break;
    case 6:
        rc = call<DTACA_N>(DTACA, &in, o), kinds = "ibibib";
        break;
    case 7:
        rc = call<DRS_N>(DRS, &in, o), kinds = "ibib";
        break;
    case 8:
        rc = call<DRS_N>(DRSA, &in, o), kinds = "ibib";
        break;
    case 9:
        rc = call<DUSD_N>(DUsD, &in, o), kinds = "ibb";
        break;
    case 10:
        rc = call<DPDVL_N>(DPDVL, &in, o), kinds = "iiaiibbb";
        break;
    case 11:
        rc = call<DPSCILE_N>(DPsCILe, &in, o), kinds = "iia";
        break;
    case 12:
        rc = call<DCXLE_N>(DCxLe, &in, o), kinds = "iiab";
        break;
    case 13:
        rc = call<DRELE_N>(DReLe, &in, o), kinds = "iiiaii";
        break;
    case 14:
        rc = call<DTRSN_N>(DTrSN, &in, o), kinds = "ia";
        break;
    case 15:
        rc = call<DINT_N>(DPsCI, &in, o), kinds = "i";
        break;
    case 16: {
        bcb* out = nullptr;
        int reason = 0, ll = 0;
        std::int32_t count = 0;
        psdcdl(&in, &out, &reason, &ll, &count, data[0] & 0x20 ? 1 : 0, data[0] & 0x40,
               data[0] & 0x80);
        osirelb(&out);
        break;
    }
    case 17: {
        // The octets as a proposal and as the results answering it.
        bcb* prop = nullptr;
        if (in) check(osicpyb(&prop, in) == 0);
        bcb* out = nullptr;
        int reason = 0;
        std::int32_t acc = 0;
        psdcdrl(&in, prop, &out, &reason, &acc, data[0] >> 5);
        osirelb(&out);
        osirelb(&prop);
        break;
    }
    case 18: {
        bcb* out = nullptr;
        std::int32_t count = 0;
        if (pckcdl(&in, &out, &count, data[0] & 0x20 ? 1 : 0, data[0] & 0x40)) osirelb(&out);
        break;
    }
    case 19: {
        bcb* out = nullptr;
        std::int32_t acc = 0;
        if (pckcdrl(&in, &out, &acc, data[0] & 0x40)) osirelb(&out);
        break;
    }
    case 20: {
        bcb* out = nullptr;
        static const std::uint8_t ftam[] = {0x85, 0x28, 0xC2, 0x7B, 0x02, 0x01};
        psascan(in, data[0] & 0x20 ? 0 : 3, ftam, &out);
        osirelb(&out);
        break;
    }
    default: {
        // Every element of the list taken off in turn, as a definition list
        // or as a context identifier list.
        for (int k = 0; in && k < 64; ++k) {
            int asrow = 0, count = 8;
            bcb* asid = nullptr;
            bcb* ids[8] = {};
            std::int32_t pcid = 0;
            std::uint8_t flags = 0, rows[8], row = 0;
            int rc = data[0] & 0x20 ? psagcil(&in, &pcid, &row, &asid)
                                    : psagctx(&in, &asrow, &asid, &pcid, &flags, &count, rows, ids);
            osirelb(&asid);
            for (int i = 0; i < count && !(data[0] & 0x20); ++i)
                osirelb(&ids[i]);
            if (rc != 0) break;
        }
        break;
    }
    }
    if (rc != 0) check(o.empty(kinds));
    o.release(kinds);
    osirelb(&in);
    check(inuse() == before);
    return 0;
}
