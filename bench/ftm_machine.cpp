// F-SEND requests through the FTAM machine: given by the user to the
// dispatcher, which hands them to the automaton, which looks up the row of
// the context's state and runs its action; against a direct call of the
// same action on the same block. Each request carries one buffer of user
// data, taken from the pools and released by the action in both runs. The
// heap allocations per event in steady state are counted (goal 0).
#include "bench/ratio.h"
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>

#include "bench/allocs.h"

namespace {

lecb* ftam = nullptr;
lecb* high = nullptr;
Channel* up = nullptr;
ftctx* cx = nullptr;

// A responder context answering a cancel (TR_CAN_PD), where the user's
// F-SEND requests are taken and their data dropped.
void boot() {
    static std::uint8_t bmr[512];
    osireset();
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = [](std::uint8_t*, int) {};
    confftropa(ftautom, ftshow, ftspec);
    osiinit(nullptr);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt) {
        if (e->lecblid == 62) ftam = e;
        if (e->lecblid == 80) high = e;
    }
    GLP = ftam;
    up = getchcb(1, 3);
    up->chup.state = CHACTIVE;
    Channel* dn = getchcb(0, 2);
    dn->chup.state = CHACTIVE;
    cx = reinterpret_cast<ftctx*>(osigxcb());
    cx->hdr.dumsta = TR_CAN_PD;
    cx->cond = FCMAYSEND;
    cx->upchan = up;
    cx->dnchan = dn;
    attach(cx, up);
    attach(cx, dn);
}

bcb* data() {
    bcb* b = nullptr;
    nosigetb(&b, 256, 0);
    return b;
}

void report(benchmark::State& state, long n, unsigned long before) {
    long steady = n > 1000 ? n - 1000 : 0;
    state.counters["allocs_per_event"] = steady ? double(nallocs - before) / double(steady) : 0.0;
    state.SetItemsProcessed(n);
}

// The whole way: the user's block through the dispatcher into the machine.
void FSend(benchmark::State& state) {
    boot();
    unsigned long before = 0;
    long n = 0;
    for (auto _ : state) {
        if (n == 1000) before = nallocs;
        GLP = high;
        xferb(up, data(), nullptr, 0, FSNDRQ);
        osiact(nullptr, nullptr);
        ++n;
    }
    if (cx->hdr.dumsta != TR_CAN_PD) state.SkipWithError("the context left its state");
    report(state, n, before);
    osireset();
}

// One block given the same request again and again, to fn.
void onblock(benchmark::State& state, void (*fn)()) {
    boot();
    intcb* i = osigetint();
    unsigned long before = 0;
    long n = 0;
    for (auto _ : state) {
        if (n == 1000) before = nallocs;
        i->intevnt = FSNDRQ;
        i->intbf1p = data();
        GIP = i;
        GCP = up;
        GCCP = cx;
        GLP = ftam;
        fn();
        ++n;
    }
    report(state, n, before);
    relinter(i);
    osireset();
}

// The automaton alone, called as the dispatcher calls it.
void FSendAutomaton(benchmark::State& state) {
    onblock(state, ftautom);
}

// The row's action called directly on the same block.
void direct(benchmark::State& state) {
    onblock(state, ftfdrp);
}

void FSend_base(benchmark::State& state) {
    direct(state);
}
void FSendAutomaton_base(benchmark::State& state) {
    direct(state);
}

BENCHMARK(FSend_base);
BENCHMARK(FSend);
BENCHMARK(FSendAutomaton_base);
BENCHMARK(FSendAutomaton);

} // namespace

OSIBENCH_MAIN()
