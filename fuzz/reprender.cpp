// Renders arbitrary octets as a report message: the log daemon renders
// records read from files and from other processes.
#include "gen/osirep.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

int discard(char*, int len) {
    return len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static char text[512];
    osimes(text, int(sizeof text), nullptr, nullptr);
    // Without a routine the text stays and the buffer runs short.
    operexit(size && (data[0] & 1) ? discard : nullptr);
    // An exact copy, so that any read past the message is seen.
    std::vector<uint8_t> msg(data, data + size);
    bintxt(msg.data(), int(msg.size()));
    return 0;
}
