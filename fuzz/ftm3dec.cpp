// Decodes arbitrary octets as a received bulk-data PDU, FADU structure
// element, node name or document-type parameter. The first octet picks the
// decoder (and whether diagnostics are converted); what a decoder hands over
// or leaves queued is released as the protocol machine would, and afterwards
// no buffer may be left in use.
#include "ftm/ftmblk.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>
#include <cstring>

namespace {

using ftmfuzz::boot;

const int tops[] = {FT3_RDQ, FT3_WRQ, FT3_DEQ, FT3_TEQ, FT3_TES,     FT3_CNQ,
                    FT3_CNS, FT3_NDQ, FT3_NSQ, FT3_XSQ, FT3_NODENAME};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* ftam = boot();
    if (size < 2) return 0;
    GLP = ftam;
    ftassoc asc{};
    asc.fadu = 3;
    ftcur = &asc;
    ftparm[0] = data[0] & 0x80;
    int which = (data[0] & 0x7F) % 23;
    bcb* in = nullptr;
    if (nosigetb(&in, std::int32_t(size - 1), 0) != 0) return 0;
    osiwrb(in, data + 1, std::int32_t(size - 1));
    bcb* a = nullptr;
    std::int32_t kind = 0;
    int rc = 0, top = which < 11 ? tops[which] : 0;
    switch (which) {
    case 0:
        rc = ftdrdq(&in, &a);
        break;
    case 1:
        rc = ftdwrq(&in, &a);
        break;
    case 2:
        rc = ftddeq(&in, &a);
        break;
    case 3:
        rc = ftdteq(&in);
        break;
    case 4:
        rc = ftdtes(&in, &a);
        break;
    case 5:
        rc = ftdcnq(&in, &a);
        break;
    case 6:
        rc = ftdcns(&in, &a);
        break;
    case 7:
        rc = ftdndq(&in, &a, &kind);
        break;
    case 8:
        rc = ftdnsq(&in);
        break;
    case 9:
        rc = ftdxsq(&in);
        break;
    case 10:
        ftdnnp(&in);
        break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: {
        static const std::uint8_t codes[] = {1, 3, 6, 10, 11, 8, 9};
        const std::uint8_t entry[3] = {0, 0, codes[which - 11]};
        ftddtp(&in, &a, entry);
        break;
    }
    default: {
        asc.dta = in;
        in = nullptr;
        int (*const k[])() = {ftkdeq, ftkndq, ftknsq, ftkxsq, ftkteq};
        k[which - 18]();
    }
    }
    if (rc == 1 && top && top != FT3_NODENAME) asnabort(ft3dsm.data(), top, LPDUP);
    osirelb(&in);
    osirelb(&a);
    osirelb(&asc.fpsdu);
    osirelb(&asc.dta);
    ftcur = nullptr;
    if (edbbuff || ftb301 || ftb302 || ftb103 || buf_dtp || ftrwip()) std::abort();
    return 0;
}
