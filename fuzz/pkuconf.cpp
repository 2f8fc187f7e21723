// The readers of ftam.conf and of the network daemon's stknetd.conf on
// arbitrary file contents, then the init script written from what they read.
#include "pku/pkuconf.h"
#include "pku/pkuinit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int memfd = -1;
char path[64];
FILE* sink;

void check(const BString& b) {
    if (b.len < 0 || b.len > BSTRING_MAX || b.text[b.len] != '\0') __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The readers report every bad line on standard error; the sanitizers
    // write to the descriptor itself, so only our chatter goes.
    if (FILE* quiet = fopen("/dev/null", "w")) stderr = quiet;
    sink = fopen("/dev/null", "w");
    memfd = memfd_create("pkuconf", 0);
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (memfd < 0 || !sink || ftruncate(memfd, 0) != 0) return 0;
    if (size && pwrite(memfd, data, size, 0) != ssize_t(size)) return 0;
    static CmipConf conf;
    conf = CmipConf();
    snprintf(conf.mConfPath, sizeof conf.mConfPath, "%s", path);
    snprintf(conf.mOsiPath, sizeof conf.mOsiPath, "%s", path);
    conf.LoadFromConfFile();
    conf.LoadSubnetSelFromOsi("\x7f\0\0\x01", 4);
    for (const BString* b :
         {&conf.mPresSel, &conf.mCommonTrsSel, &conf.mCommonSesSel, &conf.mCommonIniPrsSel,
          &conf.mCommonRspPrsSel, &conf.mSubnetCONSSel, &conf.mSubnetCLNPSel, &conf.mSubnetTCPSel})
        check(*b);
    if (conf.mMemoryPoolSize < MemoryPoolSizeBound.min ||
        conf.mMemoryPoolSize > MemoryPoolSizeBound.max)
        __builtin_trap();
    WriteOsiDaemonInit(sink, conf, size ? data[0] % 3 : 0);
    return 0;
}
