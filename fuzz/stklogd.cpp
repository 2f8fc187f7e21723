// The log daemon's readers of outside input: arbitrary octets as a chain of
// binary records from a partner (first octet 0), or as an .fsp message
// table (first octet 1) that then serves a few records. Without a table
// every rendered line stays within 80 columns.
#include "cmd/cmdlog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int memfd = -1;
char path[64];

void widths() {
    const std::string& m = stklog::currentmsg;
    size_t start = 0;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] == '\n') {
            if (i - start > 80) __builtin_trap();
            start = i + 1;
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (FILE* quiet = fopen("/dev/null", "w")) stderr = quiet;
    // No table directory: only the built-in tables and what an input loads.
    setenv("OSISYSROOT", "/nonexistent-fuzz-root", 1);
    setenv("TZ", "UTC", 1);
    memfd = memfd_create("stklogd", 0);
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd);
    stklog::msgprefix = "kaltra";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    stklog::currentmsg.clear();
    stklog::firstfsptext.clear();
    if (data[0] == 0) {
        bool ok = stklog::bintxt(data + 1, size - 1);
        // The kernel's texts are not wrapped; all else is.
        bool kernel = false;
        for (size_t at = 1; at + 8 <= size; at += 9)
            kernel |= data[at + 3] == 99;
        if (ok && !kernel) widths();
        return 0;
    }
    if (memfd < 0 || ftruncate(memfd, 0) != 0) return 0;
    if (size > 1 && pwrite(memfd, data + 1, size - 1, 0) != ssize_t(size - 1)) return 0;
    auto t = stklog::loadfsp(path, "fuzz.fsp");
    if (!t) return 0;
    int layer = t->layer & 0xff, am = t->am & 0xff;
    stklog::firstfsptext.push_back(std::move(t));
    for (int code = 0; code < 4; ++code) {
        uint8_t rec[] = {
            0, 0,   0, uint8_t(layer), uint8_t(am), 2, uint8_t(code), 0, 0x01, 0, 1, 7, 0x02, 1,
            2, 'a', 0, 0x06,           2,           1, 0xff,          0};
        stklog::bintxt(rec, sizeof rec);
    }
    return 0;
}
