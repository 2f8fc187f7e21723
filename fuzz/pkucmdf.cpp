// Arbitrary command files through the command-file reader. A statement
// beginning with "<" pushes the same file again, so nesting up to the
// stack's limit and its refusal are reached too.
#include "pku/pkucmdf.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int memfd = -1;
char path[64];
// Pushes per input, so that a file of many "<" lines cannot make the
// reading grow as a tree of nested files.
constexpr int MAXPUSH = 3 * CMDF_MAXFILES;
int pushes;

void deliver(const char* line, int len, void*) {
    if (len < 0 || len > CMDF_LINEMAX || line[len] != '\0') __builtin_trap();
    if (memchr(line, '\n', size_t(len))) __builtin_trap();
    if (len > 0 && line[0] == '<' && pushes < MAXPUSH) {
        pushes++;
        cmdf_setname(path);
        cmdf_push();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader reports refusals on standard output; the sanitizers write
    // to the descriptor itself, so only our chatter goes.
    if (FILE* quiet = fopen("/dev/null", "w")) stdout = quiet;
    memfd = memfd_create("pkucmdf", 0);
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (memfd < 0 || ftruncate(memfd, 0) != 0) return 0;
    if (size && pwrite(memfd, data, size, 0) != ssize_t(size)) return 0;
    pushes = 0;
    if (cmdf_setname(path) != 0 || !cmdf_push()) return 0;
    // Each step reads at least one character or ends a file, so the reading
    // ends within the input's length per open file.
    size_t limit = (size + 2) * (MAXPUSH + 1);
    size_t steps = 0;
    while (cmdf_line(deliver, nullptr) >= 0)
        if (++steps > limit) __builtin_trap();
    if (cmdf_depth != 0) __builtin_trap();
    return 0;
}
