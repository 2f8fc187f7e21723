// P-DATA of 64 KiB from one ACSE user to another through two stack daemons
// over loopback (presentation, session and transport on both, the users on
// the daemons' mailboxes): the sending user asks for the ready indication
// with every unit and keeps no more units outstanding than the session's
// send window takes, the receiving user frees the flow after every
// indication and answers each 8 MiB with one octet; against plain TCP
// carrying the same 8 MiB in 64 KiB writes and the same answer.
#include "bench/ratio.h"
#include "bench/tcp_pair.h"
#include "bench/pst_pair.h"

namespace {

using namespace assocflow;
using pstpair::Run;

constexpr size_t UNIT = 64 * 1024;
constexpr int UNITS = 128; // units per answer: 8 MiB
// Units handed down before their ready indication came: one below the
// session's default send window, so that none is refused.
constexpr int WINDOW = 4;
constexpr uint16_t PDATRQ = 0x2202, RDYWANT = 0x0080, PRDYID = 0x121a;
constexpr int ROUNDS = 4, REPS = 3;

// 8 MiB in units, then the answer.
bool stream(Initiator& i, uint64_t& at) {
    Prim p;
    int out = 0;
    for (int k = 0; k < UNITS || out;) {
        if (k < UNITS && out < WINDOW) {
            if (!i.unit(1, 1, at, UNIT, UNIT, PDATRQ | RDYWANT)) return false;
            at += UNIT;
            ++k;
            ++out;
            continue;
        }
        if (!i.u.expect(p, PRDYID)) return false;
        --out;
    }
    return i.u.expect(p, 0x1202) && i.send(1, 0x2218, NOPARM);
}

// One pair of daemons and one association for every repetition: this
// process attaches one pool only.
void BM_pst_data(benchmark::State& st) {
    static Run run(UNIT * UNITS);
    if (run.why) {
        st.SkipWithError(run.why);
        return;
    }
    Initiator& i = *run.i;
    uint64_t at = run.at;
    for (auto _ : st) {
        if (!stream(i, at)) {
            st.SkipWithError("a unit not taken or not answered");
            break;
        }
    }
    st.SetBytesProcessed(int64_t(at - run.at));
    run.at = at;
    if (++run.reps < REPS) return;
    Seen s;
    if (const char* why = run.release(&s)) st.SkipWithError(why);
    // How the units came up to the receiving user.
    st.counters["ind/unit"] = double(s.inds) * UNIT / double(run.at);
    st.counters["buf/unit"] = double(s.bufs) * UNIT / double(run.at);
}
BENCHMARK(BM_pst_data)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

void BM_pst_data_base(benchmark::State& st) {
    tcpbase::Pair p(UNIT, UNIT, UNITS);
    for (auto _ : st)
        p.one();
    st.SetBytesProcessed(int64_t(st.iterations() * UNIT * UNITS));
}
BENCHMARK(BM_pst_data_base)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

} // namespace

OSIBENCH_MAIN();
