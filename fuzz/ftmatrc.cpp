// Arbitrary octets through the FTAM PDU trace: the first octet picks the
// title (a PDU, file contents, file contents that may continue) and the name
// tables, the second how many buffers the rest is cut into, the cut points
// come from the input too; each buffer is traced in turn, as the machine
// traces what it sends and receives.
#include "ftm/ftmatrc.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"

#include <cstdlib>
#include <vector>

namespace {

const char* const titles[] = {"F-INITIALIZE-request", "File_Cont", "File_Cont_Inc",
                              "F-END-GROUP-request"};
const char* const selectors[] = {"f", "A", "m", nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb* ftam = ftmfuzz::boot();
    if (size < 2) return 0;
    GLP = ftam;
    const char* title = titles[data[0] & 3];
    const char* sel = selectors[(data[0] >> 2) & 3];
    int pieces = 1 + data[1] % 4;
    data += 2;
    size -= 2;
    std::size_t from = 0;
    for (int i = 0; i < pieces; ++i) {
        std::size_t to = size;
        if (i + 1 < pieces && from < size) {
            std::size_t n = 1 + data[from] % 128;
            to = from + n < size ? from + n : size;
        }
        bcb* b = nullptr;
        if (to > from) {
            if (nosigetb(&b, std::int32_t(to - from), 0) != 0) std::abort();
            osiwrb(b, data + from, std::int32_t(to - from));
            srdvbm(b, nullptr, 0);
        }
        asntrace(b, title, sel);
        osirelb(&b);
        from = to;
    }
    // Whatever was kept of a cut element goes with the next PDU trace.
    asntrace(nullptr, "F-TERMINATE-request", "f");
    return 0;
}
