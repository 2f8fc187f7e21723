// 4 KiB P-DATA through the loop-back daemon with the interface trace off,
// against the same daemon with the dispatcher's trace hooks left out, as a
// build without them runs; and with the service-boundary line of every
// primitive that comes up to the users, against the trace off.
#include "bench/pkt_loop.h"

namespace {

using namespace pktloop;

void PData4KTraceOff(benchmark::State& st) {
    loopd("0");
    run(st, true);
}
void PData4KTraceOff_base(benchmark::State& st) {
    loopd("skip");
    run(st, true);
}
void PData4KTraceOn(benchmark::State& st) {
    loopd("1");
    run(st, true);
}
void PData4KTraceOn_base(benchmark::State& st) {
    loopd("0");
    run(st, true);
}

BENCHMARK(PData4KTraceOff_base)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PData4KTraceOff)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PData4KTraceOn_base)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PData4KTraceOn)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

OSIBENCH_MAIN()
