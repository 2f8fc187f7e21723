// Decodes arbitrary octets as a received FTAM-regime PDU. The first octet
// picks the decoder; what a decoder hands over and what its record holds is
// released as the protocol machine would, and afterwards no buffer may be
// left in use.
#include "ftm/ftm.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>
#include <cstring>

namespace {

using ftmfuzz::boot;

const int tops[] = {FT1_INQ, FT1_INS, FT1_TRQ, FT1_TRS, FT1_UAQ, FT1_PAQ};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* ftam = boot();
    if (size < 2) return 0;
    GLP = ftam;
    ftparm[0] = data[0] & 0x80; // the decoders that convert diagnostics and charging
    int which = (data[0] & 0x7F) % 6;
    bcb* in = nullptr;
    if (nosigetb(&in, std::int32_t(size - 1), 0) != 0) return 0;
    osiwrb(in, data + 1, std::int32_t(size - 1));
    bcb *a = nullptr, *b = nullptr;
    std::uint8_t ar = 0;
    int rc = 0;
    switch (which) {
    case 0:
        rc = ftdinq(&in, &a);
        break;
    case 1:
        rc = ftdins(&in, &a, &b);
        break;
    case 2:
        rc = ftdtrq(&in);
        break;
    case 3:
        rc = ftdtrs(&a, &in);
        break;
    case 4:
        ftduaq(&in, &ar, &b);
        rc = 1;
        break;
    default:
        ftdpaq(&in, &ar, &b);
        rc = 1;
    }
    if (rc == 1) asnabort(ft1dsm.data(), tops[which], LPDUP);
    osirelb(&in);
    osirelb(&a);
    osirelb(&b);
    if (edbbuff || ftb101 || ftb102 || ftb103 || ftrwip()) std::abort();
    return 0;
}
