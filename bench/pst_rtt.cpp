// A 1 KiB P-DATA request and its one-octet answer in an open association
// between ACSE users on two stack daemons over loopback, one at a time;
// against plain TCP carrying the same 1 KiB write and one-octet answer.
#include "bench/pst_pair.h"
#include "bench/ratio.h"
#include "bench/tcp_pair.h"

namespace {

using namespace assocflow;
using pstpair::Run;

constexpr size_t UNIT = 1024;
constexpr uint16_t PDATRQ = 0x2202;
constexpr int ROUNDS = 2000, REPS = 3;

void BM_pst_rtt(benchmark::State& st) {
    static Run run(UNIT);
    if (run.why) {
        st.SkipWithError(run.why);
        return;
    }
    Initiator& i = *run.i;
    Prim p;
    for (auto _ : st) {
        if (!i.unit(1, 1, run.at, UNIT, UNIT, PDATRQ) || !i.u.expect(p, 0x1202) ||
            !i.send(1, 0x2218, NOPARM)) {
            st.SkipWithError("a unit not taken or not answered");
            break;
        }
        run.at += UNIT;
    }
    if (++run.reps < REPS) return;
    if (const char* why = run.release()) st.SkipWithError(why);
}
BENCHMARK(BM_pst_rtt)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

void BM_pst_rtt_base(benchmark::State& st) {
    tcpbase::Pair p(UNIT, UNIT);
    for (auto _ : st)
        p.one();
}
BENCHMARK(BM_pst_rtt_base)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

} // namespace

OSIBENCH_MAIN();
