// One F-SELECT through the initiator's engine: the request primitive builds
// its block, the event loop runs the dispatcher, a stand-in for the FTAM
// machine answers with the confirmation at once, and the handler records
// it. Baseline: the same dispatcher turns with a bare block each way and
// no engine around them.
#include "bench/ratio.h"

#include "fti/fticnf.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstring>

namespace {

// Entity 62: every request goes back up as its confirmation, a success.
void answer() {
    intcb* i = GIP;
    GIP = nullptr;
    osirelb(&i->intbf1p);
    osirelb(&i->intbf2p);
    i->intevnt = uint16_t((i->intevnt & 0x0fff) + 1) | 0x1000;
    std::memset(i->intparm, 0, 8);
    osixfer(i, GCP);
}
int nospec(int code, void*) {
    return code;
}

Channel* boot() {
    static bool done = false;
    static Channel* k = nullptr;
    if (done) return k;
    done = true;
    osireset();
    confftropa(answer, nullptr, nospec);
    osiinit(nullptr);
    GLP = GCB.clecbih;
    k = getchcb(0, 3);
    CID->asc.chan = k;
    return k;
}

void SelectConfirmed(benchmark::State& st) {
    boot();
    static const uint8_t conc[9] = {};
    for (auto _ : st) {
        xfselrq(CID, "a/remote/file.txt", 0x80, nullptr, "account", conc);
        if (fti_wait(CID, 0x1208) != 0x1208) st.SkipWithError("no confirmation");
    }
}
BENCHMARK(SelectConfirmed);

void SelectConfirmed_base(benchmark::State& st) {
    Channel* k = boot();
    for (auto _ : st) {
        GLP = GCB.clecbih;
        xfer(k, 0, 0x2207);
        intcb* i = nullptr;
        while (!i)
            osiact(&i, nullptr);
        benchmark::DoNotOptimize(i->intevnt);
        relinter(i);
    }
}
BENCHMARK(SelectConfirmed_base);

} // namespace

OSIBENCH_MAIN()
