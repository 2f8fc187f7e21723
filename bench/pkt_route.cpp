// 4 KiB P-DATA from one partner to another through the stack daemon's
// routing (registrations, an association, loop-back entities), against the
// same two processes exchanging the same messages directly through the
// user processes' mailbox package.
#include "bench/pkt_loop.h"

namespace {

using namespace pktloop;

void PData4K(benchmark::State& st) {
    loopd();
    run(st, true);
}
void PData4K_base(benchmark::State& st) {
    loopd();
    run(st, false);
}

BENCHMARK(PData4K)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PData4K_base)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

OSIBENCH_MAIN()
