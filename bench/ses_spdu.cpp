// A GT+DT carrying 64 KiB of user data, built in front of the data and
// decoded back into its user-data buffer, against memcpy of the same bytes.
// The user data must be linked, never copied: copied_per_byte counts the
// octets of the decoded user data that lie outside the payload's own data
// elements, and the run fails when it is not 0.
#include "bench/ratio.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "ses/sesent.h"
#include "ses/sesspdu.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr int32_t PAYLOAD = 64 * 1024;
uint8_t bmr[2048];

void sink(uint8_t*, int) {}

bool kernel() {
    static bool up = [] {
        GCBM = gcbm{};
        GCBM.alde = 256;
        GCBM.alce = 128;
        GCBM.sizede = 4096;
        GCBM.lowdethresh = 16;
        GCBM.lowcethresh = 16;
        GCBM.highdethresh = 64;
        GCBM.highcethresh = 64;
        bmrbuf = bmr;
        bmrblg = sizeof bmr;
        bmrout = sink;
        confkaltra(sesfns, entfns{});
        osiboot(nullptr);
        osiinit(nullptr);
        return LPDUP != nullptr;
    }();
    return up;
}

void memcpybase(benchmark::State& state) {
    std::vector<unsigned char> src(PAYLOAD, 0x5a), dst(PAYLOAD);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), PAYLOAD);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * PAYLOAD);
}

void gtdt(benchmark::State& state) {
    if (!kernel()) {
        state.SkipWithError("kernel did not start");
        return;
    }
    std::vector<unsigned char> bytes(PAYLOAD, 0x5a);
    bcb* payload = nullptr;
    nosigetb(&payload, PAYLOAD, 0);
    osiwrb(payload, bytes.data(), PAYLOAD);
    std::set<const md*> areas;
    for (fcb* f = payload->buffirst; f; f = f->bufdnxt)
        areas.insert(f->bufdmptr);
    sdrec* r = sdr();
    r->version = 2;
    r->token_mask = 0x55;
    int64_t moved = 0;
    for (auto _ : state) {
        // The SSDU as the session user hands it over: a buffer over the
        // payload's data elements.
        bcb* t = nullptr;
        osicpyb(&t, payload);
        sbldta(&t, 0);
        if (sdecode(&t) != SNDT || r->buf2->bufulg != PAYLOAD) {
            state.SkipWithError("GT+DT did not decode");
            break;
        }
        state.PauseTiming();
        moved = 0;
        for (const fcb* f = r->buf2->buffirst; f; f = f->bufdnxt)
            if (!areas.count(f->bufdmptr)) moved += f->bufdulg;
        state.ResumeTiming();
        osirelb(&r->buf2);
    }
    osirelb(&payload);
    state.SetBytesProcessed(int64_t(state.iterations()) * PAYLOAD);
    state.counters["copied_per_byte"] = double(moved) / double(PAYLOAD);
    if (moved != 0) state.SkipWithError("user data was copied");
}

} // namespace

BENCHMARK(memcpybase)->Name("ses_gtdt_64k_base");
BENCHMARK(gtdt)->Name("ses_gtdt_64k");

OSIBENCH_MAIN();
