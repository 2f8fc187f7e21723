// Binary administration commands from a partner: the input is one record
// run through osibcom on a started daemon kernel. Every answer is a report;
// nothing may crash, and the interpreter's class mask comes back.
#include "gen/osibcom.h"
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"
#include "pku/pkunull.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

uint8_t bmr[512];
void sink(uint8_t*, int) {}

void boot() {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = sink;
    GCBM = gcbm{};
    GCBM.alde = 200;
    GCBM.alce = 100;
    GCBM.sizede = 128;
    GCBM.lowdethresh = 50;
    GCBM.lowcethresh = 25;
    GCBM.highdethresh = 100;
    GCBM.highcethresh = 50;
    confkaltra(pkunull, pkunull);
    // The daemon's additions to the listings, as its administration sets them.
    oadshsx = oadshsd;
    admshowx = admshowd;
    // The start-up line goes to standard output, which the fuzzer keeps.
    int keep = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    osiinit(nullptr);
    std::fflush(stdout);
    dup2(keep, 1);
    close(null);
    close(keep);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (boot(), true);
    (void)ready;
    // The command language as the daemon starts it: a keyword mode or a
    // macro that an earlier record set must not change how this one reads.
    // The kernel itself stays: a fresh daemon kernel per record costs four
    // hundred times the record.
    osicmdreset();
    // The record as a session delivers it: in a buffer of its own length.
    std::vector<uint8_t> rec(data, data + size);
    osibcom(rec.data(), int(rec.size()));
    if (bmrmsk != BMRMSKOUT) std::abort();
    return 0;
}
