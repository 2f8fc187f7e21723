// Arbitrary file contents through the resumable file-contents decoder: the
// first octet picks the document type and whether INTAP-1 records are
// run-length compressed, the second how many values the rest is split into;
// the split points come from the input too. Every value is fed as the
// protocol machine would feed it, and at the end nothing may be held.
#include "ftm/ftmblk.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using ftmfuzz::boot;

const std::uint8_t doctypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* ftam = boot();
    if (size < 3) return 0;
    GLP = ftam;
    ftassoc asc{};
    ftfcrec rec{};
    ftfcst& st = rec.st;
    asc.fstack = &rec;
    rec.compmode = data[0] & 0x80 ? 2 : 0;
    ftcur = &asc;
    ftdfci(&st);
    std::uint8_t doctype = doctypes[(data[0] & 0x7F) % sizeof doctypes];
    int values = 1 + data[1] % 8;
    data += 2;
    size -= 2;
    // Split points: each value takes (next octet) octets, the last the rest.
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (int i = 1; i < values && size > 0; ++i) {
        std::size_t n = 1 + data[0] % 64;
        ++data;
        --size;
        at += n;
        if (at >= size) break;
        cuts.push_back(at);
    }
    cuts.push_back(size);
    std::uint8_t id = 0;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        bcb* in = nullptr;
        if (to > from) {
            if (nosigetb(&in, std::int32_t(to - from), 0) != 0) break;
            osiwrb(in, data + from, std::int32_t(to - from));
            srdvbm(in, nullptr, 0);
        }
        from = to;
        int rc;
        do {
            bcb* out = nullptr;
            rc = ftdfcq(doctype, &st, in, &out, &id);
            in = nullptr;
            osirelb(&out);
        } while (rc == FTFC_MORE);
        if (rc == FTFC_FAILED) break;
    }
    ftdfci(&st);
    ftcur = nullptr;
    if (edbbuff) std::abort();
    return 0;
}
