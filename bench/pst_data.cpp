// P-DATA of 64 KiB from one ACSE user to another through two stack daemons
// over loopback (presentation, session and transport on both, the users on
// the daemons' mailboxes), the receiving user answering each unit with one
// octet; against plain TCP carrying the same 64 KiB and the same answer.
#include "bench/ratio.h"
#include "bench/tcp_pair.h"
#include "tests/system/assoc_flow.h"

namespace {

using namespace assocflow;

constexpr size_t UNIT = 64 * 1024;
// Units per repetition.
constexpr int ROUNDS = 400, REPS = 3;

// Both daemons with a shared pool that holds several units in flight.
struct Run {
    Daemon a, b;
    Responder r;
    std::unique_ptr<Initiator> i;
    const char* why = nullptr;
    uint64_t at = 0; // octets sent so far
    int reps = 0;
    Run() {
        a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 4096\n";
        a.start("a", "SesA");
        b.start("b", "SesB");
        if (a.pid < 0 || b.pid < 0 || !a.listening() || !b.listening()) {
            why = "daemons do not start";
            return;
        }
        if (!r.start(b, 4, UNIT)) {
            why = "the responding user does not register";
            return;
        }
        if (!attach(a)) {
            why = "no pool";
            return;
        }
        i = std::make_unique<Initiator>(a, 0);
        Prim p;
        if (!i->u.reg || !i->request(b, 1) || !i->u.expect(p, 0x1201)) {
            why = "no association";
            return;
        }
        i->cxof[1] = p.h.id2;
    }
};

// One pair of daemons and one association for every repetition: this
// process attaches one pool only.
void BM_pst_data(benchmark::State& st) {
    static Run run;
    if (run.why) {
        st.SkipWithError(run.why);
        return;
    }
    Initiator& i = *run.i;
    Prim p;
    uint64_t at = run.at;
    for (auto _ : st) {
        if (!i.unit(1, 1, at, UNIT, UNIT) || !i.u.expect(p, 0x1202) || !i.send(1, 0x2218, NOPARM)) {
            st.SkipWithError("no answer to a unit");
            break;
        }
        at += UNIT;
    }
    st.SetBytesProcessed(int64_t(at - run.at));
    run.at = at;
    if (++run.reps < REPS) return;
    if (!i.send(1, 0x2205, std::string(1, char(255))) || !i.u.expect(p, 0x1806))
        st.SkipWithError("no release");
    Seen s = run.r.stop();
    if (s.bad || s.octets != run.at || s.released != 1) st.SkipWithError("octets lost or wrong");
    // How the units came up to the receiving user.
    st.counters["ind/unit"] = double(s.inds) * UNIT / double(run.at);
    st.counters["buf/unit"] = double(s.bufs) * UNIT / double(run.at);
}
BENCHMARK(BM_pst_data)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

void BM_pst_data_base(benchmark::State& st) {
    tcpbase::Pair p(UNIT, UNIT);
    for (auto _ : st)
        p.one();
    st.SetBytesProcessed(int64_t(st.iterations() * UNIT));
}
BENCHMARK(BM_pst_data_base)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

} // namespace

OSIBENCH_MAIN();
