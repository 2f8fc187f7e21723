// File contents through the FTAM codec: 64 MiB of FTAM-3 (unstructured
// binary) data in 64 KiB values, each framed as one OCTET STRING by the
// sender and taken apart by the receiver's resumable decoder, against
// memcpy of the same 64 MiB. The file's octets travel by reference: each
// run checks that none of them was copied (every contents octet handed on
// still lies in the memory it came from). Run-length compression and
// expansion of INTAP-1 records are measured against memcpy of their input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

namespace {

// 64 MiB in values of 64 KiB makes 1024 values a pass. TOTAL has to stay a multiple of VALUE, or
// the last part of the file would be left out.
constexpr std::size_t TOTAL = 64u << 20;
constexpr std::size_t VALUE = 64u << 10;
constexpr std::size_t NVALUES = TOTAL / VALUE;
// 65536 is 0x010000, one more than two length octets can hold, so the length takes the long form
// with three (83, then 01 00 00). A change of VALUE has to be carried into this constant and into
// the header that wire() writes.
constexpr std::size_t HDR = 5; // 04 83 01 00 00

void none() {}
void quiet(std::uint8_t*, int) {}
int spec(int code, void* p) {
    if (code == SPINIT) ftmstart();
    if (code >= SPCODEC) return ftmspec(code, p);
    return 0;
}
// Static because the kernel's global bmrbuf goes on pointing here after boot() returns.
std::uint8_t bmr[512];

ftassoc asc{};
ftfcrec rec{};
// An alias into rec, so the state the decode run passes to ftdfcq is the one reached from ftcur
// through asc.fstack.
ftfcst& st = rec.st;

// Each codec benchmark calls this, and only the first call does the work. The configuration comes
// before osiinit, and the walk over GCB.clecbch after it, to leave GLP at the entry with id 62.
void boot() {
    static bool done = false;
    if (done) return;
    done = true;
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = quiet;
    confftropa(none, nullptr, spec);
    osiinit(nullptr);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == 62) GLP = e;
    asc.fstack = &rec;
    ftcur = &asc;
    // Done once, not for each value: the same decoder state then serves all values and all passes.
    ftdfci(&st);
}

// Foreign memory goes back to its owner through the retrieve list.
void retrieve() {
    // The loop ends at the first null pointer. The addresses are dropped, not freed, because the
    // wrapped memory belongs to the static vectors of file() and wire().
    void* m = nullptr;
    std::int32_t kind = 0;
    do
        osirtvb(&m, &kind);
    while (m);
}

// Built on the first call and kept, so buffers may point into it for the whole run. The generator
// wraps modulo 2^32 and gives bits 16 to 23 of each state: from 1 it goes to 0x41C67EA6, so the
// first octet is 0xC6.
std::vector<std::uint8_t>& file() {
    static std::vector<std::uint8_t> v = [] {
        std::vector<std::uint8_t> x(TOTAL);
        std::uint32_t s = 1;
        for (auto& o : x) {
            s = s * 1103515245u + 12345u;
            o = std::uint8_t(s >> 16);
        }
        return x;
    }();
    return v;
}

// The values as they arrive: each element's header, then its contents.
std::vector<std::uint8_t>& wire() {
    static std::vector<std::uint8_t> v = [] {
        std::vector<std::uint8_t> x;
        // 1024 elements of 65541 octets are 67113984 in all, reserved at once so that the vector
        // does not reallocate while it grows.
        x.reserve(NVALUES * (HDR + VALUE));
        for (std::size_t i = 0; i < NVALUES; ++i) {
            const std::uint8_t h[HDR] = {0x04, 0x83, 0x01, 0x00, 0x00};
            x.insert(x.end(), h, h + HDR);
            x.insert(x.end(), file().begin() + long(i * VALUE),
                     file().begin() + long((i + 1) * VALUE));
        }
        return x;
    }();
    return v;
}

// Octets of the chain that do not lie in [lo, hi).
std::size_t outside(const bcb* b, const std::uint8_t* lo, const std::uint8_t* hi) {
    // A fragment that lies only partly in the range counts with its full length. A null chain
    // gives 0.
    std::size_t n = 0;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt) {
            const std::uint8_t* p = f->bufddptr + f->bufdoff;
            if (p < lo || p + f->bufdulg > hi) n += std::size_t(f->bufdulg);
        }
    return n;
}

void BM_ftam3_encode(benchmark::State& state) {
    boot();
    std::uint8_t* src = file().data();
    std::size_t copied = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < NVALUES; ++i) {
            bcb* b = nullptr;
            // Wraps the value where it lies in the file, so a fragment that still points into src
            // shows that its octets were not moved.
            osibcre(&b, src + i * VALUE, VALUE, VALUE, 0, 5);
            ftbfcq(3, &b, 0, 0);
            // The five header octets are new and lie outside the file, so they are taken off: a
            // value framed in place adds 5 - 5 = 0, one copied whole adds 65536.
            copied += outside(b, src, src + TOTAL) - HDR;
            benchmark::DoNotOptimize(b);
            osirelb(&b);
        }
        retrieve();
    }
    if (copied) state.SkipWithError("file octets were copied");
    state.counters["copied"] = double(copied);
    state.SetBytesProcessed(std::int64_t(state.iterations() * TOTAL));
}

// Each element is handed over whole, so one ftdfcq call must end in FTFC_DONE. Nothing is taken
// off the count from outside() here, since the contents come straight from the wire and no octet
// of them should lie elsewhere.
void BM_ftam3_decode(benchmark::State& state) {
    boot();
    std::uint8_t* w = wire().data();
    const std::size_t n = wire().size();
    std::size_t copied = 0, got = 0;
    bool bad = false;
    for (auto _ : state) {
        for (std::size_t i = 0; i < NVALUES; ++i) {
            bcb* in = nullptr;
            std::int32_t len = std::int32_t(HDR + VALUE);
            osibcre(&in, w + i * (HDR + VALUE), len, len, 0, 5);
            bcb* out = nullptr;
            std::uint8_t id = 0;
            if (ftdfcq(3, &st, in, &out, &id) != FTFC_DONE) bad = true;
            copied += outside(out, w, w + n);
            got += out ? std::size_t(out->bufulg) : 0;
            osirelb(&out);
        }
        retrieve();
    }
    // A header left in the output would give 65541 octets a value in place of 65536, so the total
    // also shows that the framing was removed.
    if (bad || got != state.iterations() * TOTAL) state.SkipWithError("contents lost");
    if (copied) state.SkipWithError("file octets were copied");
    state.counters["copied"] = double(copied);
    state.SetBytesProcessed(std::int64_t(state.iterations() * TOTAL));
}

void BM_ftam3_encode_base(benchmark::State& state) {
    // Static, so the destination is allocated and zero-filled before the timed loop and not in it.
    static std::vector<std::uint8_t> dst(TOTAL);
    for (auto _ : state) {
        std::memcpy(dst.data(), file().data(), TOTAL);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * TOTAL));
}

// The same copy under a second name, because decoding moves the same 64 MiB as encoding.
void BM_ftam3_decode_base(benchmark::State& state) {
    BM_ftam3_encode_base(state);
}

// Records with runs and literals, as text files give them.
std::vector<std::uint8_t>& records() {
    static std::vector<std::uint8_t> v = [] {
        std::vector<std::uint8_t> x;
        std::uint32_t s = 7;
        while (x.size() < (1u << 20)) {
            s = s * 1103515245u + 12345u;
            // Three draws in four give a single letter, the fourth a run of 1 to 40.
            std::size_t run = (s >> 16) % 4 ? 1 : 1 + (s >> 20) % 40;
            x.insert(x.end(), run, std::uint8_t('a' + (s >> 8) % 26));
        }
        // The last run can overshoot by up to 39 octets; the cut makes the size exactly 1 MiB,
        // which the baseline's dst relies on.
        x.resize(1u << 20);
        return x;
    }();
    return v;
}

// Gives a new buffer on each call, which the caller releases with osirelb.
bcb* bufof(const std::vector<std::uint8_t>& v) {
    bcb* b = nullptr;
    nosigetb(&b, std::int32_t(v.size()), 0);
    osiwrb(b, v.data(), std::int32_t(v.size()));
    srdvbm(b, nullptr, 0);
    return b;
}

void BM_rle_compress(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        state.PauseTiming();
        // ftcfcq gets the address of b and may leave another buffer there, so each pass starts
        // from a new one. Building and releasing it happen with the clock stopped.
        bcb* b = bufof(records());
        state.ResumeTiming();
        ftcfcq(&b);
        state.PauseTiming();
        osirelb(&b);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * records().size()));
}

void BM_rle_expand(benchmark::State& state) {
    boot();
    // The input is made once by the codec's own compressor and kept as plain octets, from which
    // each pass builds its buffer.
    bcb* z = bufof(records());
    ftcfcq(&z);
    std::vector<std::uint8_t> code(std::size_t(z->bufulg));
    srdvbm(z, nullptr, 0);
    osirdb(z, code.data(), z->bufulg);
    osirelb(&z);
    for (auto _ : state) {
        state.PauseTiming();
        bcb* b = bufof(code);
        state.ResumeTiming();
        ftufcq(&b);
        state.PauseTiming();
        if (!b || b->bufulg != std::int32_t(records().size()))
            state.SkipWithError("expansion lost");
        osirelb(&b);
        state.ResumeTiming();
    }
    // Counts the expanded octets, not the shorter compressed ones, so the rate refers to the same
    // 1 MiB as compression and the baselines.
    state.SetBytesProcessed(std::int64_t(state.iterations() * records().size()));
}

void BM_rle_compress_base(benchmark::State& state) {
    static std::vector<std::uint8_t> dst(1u << 20);
    for (auto _ : state) {
        // The length comes from dst, so dst must not be larger than records().
        std::memcpy(dst.data(), records().data(), dst.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * records().size()));
}

void BM_rle_expand_base(benchmark::State& state) {
    BM_rle_compress_base(state);
}

} // namespace

BENCHMARK(BM_ftam3_encode_base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ftam3_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ftam3_decode_base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ftam3_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rle_compress_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rle_compress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rle_expand_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rle_expand)->Unit(benchmark::kMicrosecond);

OSIBENCH_MAIN()
