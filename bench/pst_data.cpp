// P-DATA of 64 KiB from one ACSE user to another through two stack daemons
// over loopback (presentation, session and transport on both, the users on
// the daemons' mailboxes): the sending user asks for the ready indication
// with every unit and keeps no more units outstanding than the session's
// send window takes, the receiving user frees the flow after every
// indication and answers each 8 MiB with one octet; against plain TCP
// carrying the same 8 MiB in 64 KiB writes and the same answer. A second
// case spreads the same units over 200 associations open at once, a unit
// of each in turn with no more units outstanding in all than one
// association had, against the one association carrying them.
#include "bench/ratio.h"
#include "bench/tcp_pair.h"
#include "bench/pst_pair.h"

#include <cstdio>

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
constexpr uint32_t MANY = 200;
// The many-association pair is noisier: more rounds and repetitions.
constexpr int MROUNDS = 8, MREPS = 5;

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

// 8 MiB in units spread over the associations 2 on, each in turn from
// where the last pass stopped; nullptr, or what went wrong.
const char* spread(Run& run, uint32_t& next) {
    static char why[96];
    Initiator& i = *run.i;
    Prim p;
    int out = 0;
    for (int k = 0; k < UNITS || out;) {
        if (k < UNITS && out < WINDOW) {
            uint32_t w = 2 + next;
            next = (next + 1) % uint32_t(run.more.size());
            if (!i.unit(w, w, run.more[w - 2], UNIT, UNIT, PDATRQ | RDYWANT)) {
                snprintf(why, sizeof why, "a unit not taken by the daemon (word %u)", w);
                return why;
            }
            run.more[w - 2] += UNIT;
            ++k;
            ++out;
            continue;
        }
        if (!i.u.next(p)) return "no ready indication within 8 s";
        if (p.h.evnt == PRDYID) {
            --out;
        } else if (p.h.evnt != 0x1202 || !i.send(p.h.id1, 0x2218, NOPARM)) { // another's answer
            snprintf(why, sizeof why, "0x%04x on word %u instead of a ready indication",
                     unsigned(p.h.evnt), unsigned(p.h.id1));
            return why;
        }
    }
    return nullptr;
}

// One pair of daemons for every repetition of both cases: this process
// attaches one pool only.
Run& pair() {
    static Run run(UNIT * UNITS, int(MANY) + 1, "10240");
    return run;
}

void one(benchmark::State& st) {
    Run& run = pair();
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
}

void BM_pst_data(benchmark::State& st) {
    one(st);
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

void BM_pst_data_many_base(benchmark::State& st) {
    one(st);
}
BENCHMARK(BM_pst_data_many_base)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(MROUNDS)
    ->Repetitions(MREPS);

// The last case: its last repetition releases every association.
void BM_pst_data_many(benchmark::State& st) {
    Run& run = pair();
    if (run.why) {
        st.SkipWithError(run.why);
        return;
    }
    static uint32_t next = 0;
    if (run.more.empty()) {
        if (!run.open(MANY - 1)) {
            run.why = "an association refused";
            st.SkipWithError(run.why);
            return;
        }
        // Untimed, until every association has carried a unit: the first
        // unit of each costs more (its state and buffers are new), and the
        // first repetition would pay for all of them.
        for (uint32_t done = 0; done < MANY - 1; done += UNITS) {
            if ((run.why = spread(run, next))) {
                st.SkipWithError(run.why);
                return;
            }
        }
    }
    for (auto _ : st) {
        if (const char* why = spread(run, next)) {
            st.SkipWithError(why);
            break;
        }
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(UNIT * UNITS));
    if (++run.reps < MREPS) return;
    Seen s;
    if (const char* why = run.release(&s)) st.SkipWithError(why);
    // How the units came up to the receiving users, over both cases.
    uint64_t all = run.at;
    for (uint64_t m : run.more)
        all += m;
    st.counters["ind/unit"] = double(s.inds) * UNIT / double(all);
    st.counters["buf/unit"] = double(s.bufs) * UNIT / double(all);
}
BENCHMARK(BM_pst_data_many)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(MROUNDS)
    ->Repetitions(MREPS);

} // namespace

OSIBENCH_MAIN();
