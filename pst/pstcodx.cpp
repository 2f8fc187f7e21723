// The shared steps of one coder call.
#include "pst/pstcodx.h"

#include "gen/osibuf.h"

#include <cstring>

namespace pstcodx {

namespace {
// Identifiers, lengths and short contents go through this area; longer
// contents and buffers are linked into the result.
std::uint8_t scratch[10];
constexpr int THRESHOLD = 3;

constexpr int MAXSLOTS = 32;
void* slots[MAXSLOTS];
} // namespace

int encode(int row, csm* table, asnval** vv, bcb** out) {
    return asncod(row, table, vv, out, scratch, sizeof scratch, THRESHOLD);
}

int decode(dsm* table, int row, int raw, bcb** in, void* const* out, int n,
           std::initializer_list<zero> z) {
    if (!in || !*in) {
        asnerror = asneOVRBOUND;
        return 4;
    }
    if (n > MAXSLOTS) {
        asnerror = asneBAD_MATRIX;
        return 1;
    }
    for (int i = 0; i < n; ++i)
        slots[i] = out[i];
    for (const zero& e : z) {
        void* p = slots[e.slot];
        if (!p) continue;
        switch (e.kind) {
        case Z32:
            std::memset(p, 0, sizeof(std::int32_t));
            break;
        case Z8:
            *static_cast<std::uint8_t*>(p) = 0;
            break;
        case ZBUF:
            *static_cast<bcb**>(p) = nullptr;
            break;
        }
    }
    if (raw) table[raw].dsmdisp = ASN_ASANY;
    std::int32_t len = 0;
    memProv->read(*in, nullptr, 0);
    memProv->length(*in, &len);
    int rc = asndec(table, row, slots, in, len);
    if (rc != 0) {
        // Nothing the failed decode cut from the input stays behind.
        std::int32_t err = asnerror, index = asnindex;
        asnabort(table, row, slots);
        asnerror = err;
        asnindex = index;
        rc = 1;
    }
    if (raw && table[raw].dsmdisp == ASN_ASANY) table[raw].dsmdisp = ASN_DECODE;
    return rc;
}

} // namespace pstcodx
