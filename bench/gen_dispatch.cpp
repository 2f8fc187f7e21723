// Interactions handed low -> 62 -> high and back through the dispatcher,
// against a direct call chain of three functions doing the same hand-over;
// the heap allocations per interaction in steady state; and the cost of the
// interface trace's hooks, off and on.
#include "bench/ratio.h"
#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstdlib>
#include <cstring>

#include "bench/allocs.h"

namespace {

// Entity 62: relays every interaction to the other channel in its block.
struct relayctx {
    conteXt h;
    Channel* a;
    Channel* b;
};

void relay() {
    relayctx* cx;
    if (GCCP == GDCP) {
        cx = reinterpret_cast<relayctx*>(osigxcb());
        cx->a = GCP;
        attach(cx, GCP);
        cx->b = getchcb(1, 3);
        attach(cx, cx->b);
    } else {
        cx = static_cast<relayctx*>(GCCP);
    }
    intcb* i = GIP;
    GIP = nullptr;
    osixfer(i, GCP == cx->a ? cx->b : cx->a);
}

Channel* chlow = nullptr;
Channel* chhigh = nullptr;

void boot() {
    static uint8_t bmr[512];
    osireset();
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = [](uint8_t*, int) {};
    confftropa(relay, nullptr, nullptr);
    osiinit(nullptr);
    static int lctx;
    osicreate(&lctx, &chlow, 1, 2);
    GLP = GCB.clecbch;
    xfer(chlow, 0, 0x1100);
    intcb* up = nullptr;
    osiact(&up, nullptr);
    chhigh = tstchp;
    relinter(up);
}

// setup runs on the fresh kernel before the loop.
void dispatch(benchmark::State& state, void (*setup)() = nullptr) {
    boot();
    if (setup) setup();
    intcb* i = osigetint();
    i->intlength = 1;
    unsigned long before = 0;
    long n = 0;
    for (auto _ : state) {
        if (n == 1000) before = nallocs; // steady state from here
        i->intevnt = 0x1201;
        GLP = GCB.clecbch;
        osixfer(i, chlow);
        osiact(&i, nullptr);
        i->intevnt = 0x2201;
        GLP = GCB.clecbih;
        osixfer(i, chhigh);
        osiact(&i, nullptr);
        ++n;
    }
    benchmark::DoNotOptimize(i);
    long steady = n > 1000 ? n - 1000 : 0;
    state.counters["allocs_per_interaction"] =
        steady ? double(nallocs - before) / double(2 * steady) : 0.0;
    state.SetItemsProcessed(2 * n);
    relinter(i);
    osireset();
    itf_skip = false;
}

void Dispatch(benchmark::State& state) {
    dispatch(state);
}
BENCHMARK(Dispatch);

// The interface trace off, against the dispatcher without its trace hooks;
// and the service-boundary lines of the two primitives of each round that
// cross the users' boundary, against the trace off.
void TraceOff(benchmark::State& state) {
    dispatch(state);
}
void TraceOff_base(benchmark::State& state) {
    dispatch(state, [] { itf_skip = true; });
}
void TraceOn(benchmark::State& state) {
    dispatch(state, [] { GCB.clecbih->lecbcdp->dumflag[1] = 0x01; });
}
void TraceOn_base(benchmark::State& state) {
    dispatch(state);
}
BENCHMARK(TraceOff_base);
BENCHMARK(TraceOff);
BENCHMARK(TraceOn_base);
BENCHMARK(TraceOn);

// The same three hand-overs as plain calls.
struct msg {
    uint16_t evt;
    uint8_t parm[INTPARMLG];
};
msg* out = nullptr;

__attribute__((noinline)) void highfn(msg* m) {
    out = m;
}
__attribute__((noinline)) void lowfn(msg* m) {
    out = m;
}
__attribute__((noinline)) void midfn(msg* m) {
    if (m->evt & EVUP)
        highfn(m);
    else
        lowfn(m);
}
__attribute__((noinline)) void fromlow(msg* m) {
    midfn(m);
}
__attribute__((noinline)) void fromhigh(msg* m) {
    midfn(m);
}

void Dispatch_base(benchmark::State& state) {
    msg m{};
    long n = 0;
    for (auto _ : state) {
        m.evt = 0x1201;
        fromlow(&m);
        benchmark::DoNotOptimize(out);
        m.evt = 0x2201;
        fromhigh(&m);
        benchmark::DoNotOptimize(out);
        ++n;
    }
    state.SetItemsProcessed(2 * n);
}
BENCHMARK(Dispatch_base);

} // namespace

OSIBENCH_MAIN()
