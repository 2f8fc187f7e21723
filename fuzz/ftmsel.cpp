// Decodes arbitrary octets as a received file-open-regime, grouping or
// file-selection PDU or attribute set, with hostile passwords, node names
// and attribute values.
// The first octet picks the decoder and the association's attribute groups;
// what a decoder hands over and what its record holds is released as the
// protocol machine would, and afterwards no buffer may be left in use.
#include "ftm/ftmsel.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>
#include <cstring>

namespace {

using ftmfuzz::boot;

void release(bcb** chain) {
    while (bcb* b = *chain) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
    }
}

struct decoder {
    dsm* table;
    int top;
};

const decoder decoders[] = {
    {ft4dsm.data(), FT4_OPQ},
    {ft4dsm.data(), FT4_OPS},
    {ft4dsm.data(), FT4_CLQ},
    {ft4dsm.data(), FT4_CLS},
    {ft4dsm.data(), FT4_BGQ},
    {ft4dsm.data(), FT4_BGS},
    {ft4dsm.data(), FT4_RCQ},
    {ft4dsm.data(), FT4_RCS},
    {ft4dsm.data(), FT4_LCQ},
    {ft4dsm.data(), FT4_LCS},
    {ft4dsm.data(), FT4_RSQ},
    {ft4dsm.data(), FT4_RSS},
    {ft5dsm.data(), FT5_SLQ},
    {ft5dsm.data(), FT5_SLS},
    {ft5dsm.data(), FT5_DSS},
    {ft5dsm.data(), FT5_CRQ},
    {ft5dsm.data(), FT5_CRS},
    {ft5dsm.data(), FT5_DLS},
    {ft5dsm.data(), FT5_RAQ},
    {ft5dsm.data(), FT5_RAS},
    {ft5dsm.data(), FT5_CAQ},
    {ft5dsm.data(), FT5_CAS},
    {nullptr, 0},
};
constexpr int NDEC = sizeof decoders / sizeof decoders[0];

ftsetout set{};

int decode(int which, bcb** in, bcb** a, bcb** b, std::uint8_t* o) {
    switch (which) {
    case 0:
        return ftdopq(in, a);
    case 1:
        return ftdops(in, b, a);
    case 2:
        return ftdclq(in, b);
    case 3:
        return ftdcls(in, b);
    case 4:
        return ftdbgq(in);
    case 5:
        return ftdbgs(in);
    case 6:
        return ftdrcq(in, a);
    case 7:
        return ftdrcs(in, a, b);
    case 8:
        return ftdlcq(in, a);
    case 9:
        return ftdlcs(in, a, b);
    case 10:
        return ftdrsq(in, a);
    case 11:
        return ftdrss(in, o, b);
    case 12:
        return ftdslq(in, &set, b);
    case 13:
        return ftdsls(in, &set, b);
    case 14:
        return ftddss(in, a, b);
    case 15:
        return ftdcrq(in, &set, b);
    case 16:
        return ftdcrs(in, &set, b);
    case 17:
        return ftddls(in, a, b);
    case 18:
        return ftdraq(in);
    case 19:
        return ftdras(in, &set, b);
    case 20:
        return ftdcaq(in, &set);
    case 21:
        return ftdcas(in, &set, b);
    case 22: {
        // The NBS-9 parameter alone.
        int rc = ftddta(in, a);
        return rc ? 2 : 0;
    }
    case 23: {
        static std::uint8_t area[16];
        return ftdsla(in, area, a) ? 2 : 0;
    }
    case 25: {
        static std::uint8_t area[752];
        bcb* items[8] = {};
        int rc = ftdraa(in, area, a, &items[0], &items[1], &items[2], &items[3], &items[4],
                        &items[5], &items[6], &items[7]);
        if (rc) asnabort(ft6dsm.data(), FT6_READ, area);
        for (bcb*& x : items)
            release(&x);
        return rc ? 2 : 0;
    }
    case 26: {
        static std::uint8_t area[1024];
        bcb* items[5] = {};
        int rc = ftdcaa(in, area, a, &items[0], &items[1], &items[2], &items[3], &items[4]);
        if (rc) asnabort(ft6dsm.data(), FT6_CHANGE, area);
        for (bcb*& x : items)
            release(&x);
        return rc ? 2 : 0;
    }
    default: {
        static std::uint8_t area[512];
        bcb *main = nullptr, *ac = nullptr, *sa = nullptr, *lq = nullptr, *pu = nullptr,
            *param = nullptr;
        int rc = ftdcra(in, area, a, &main, &ac, &sa, &lq, &pu, &param, o);
        if (rc) asnabort(ft6dsm.data(), FT6_CREATE, area);
        release(&ac);
        for (bcb** x : {&main, &sa, &lq, &pu, &param})
            osirelb(x);
        return rc ? 2 : 0;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* ftam = boot();
    if (size < 3) return 0;
    GLP = ftam;
    ftasv assoc{};
    assoc.cond = FCINIT;
    assoc.atg = data[1] & 0xE0;
    assoc.fu[1] = data[1] & 0x80;
    assoc.fadu = data[1] & 0x07;
    ftacx = &assoc;
    ftparm[0] = data[0] & 0x80;
    int which = (data[0] & 0x7F) % NDEC;
    bcb* in = nullptr;
    if (nosigetb(&in, std::int32_t(size - 2), 0) != 0) return 0;
    osiwrb(in, data + 2, std::int32_t(size - 2));
    bcb *a = nullptr, *b = nullptr;
    std::uint8_t o = 0;
    int rc = decode(which, &in, &a, &b, &o);
    if (rc == 1 && decoders[which].table)
        asnabort(decoders[which].table, decoders[which].top, LPDUP);
    osirelb(&in);
    release(&a);
    release(&b);
    release(&assoc.fpsdu);
    ftsetfree(&set);
    ftacx = nullptr;
    if (edbbuff || ftb101 || ftb102 || ftb103 || ftb402 || ftb504 || ftb509 || ftrwip())
        std::abort();
    return 0;
}
