// Cutting, copying and assembling 1 MiB of payload held in 2 KiB buffers,
// against memcpy of the same bytes. The copied_per_byte counter is the
// number of payload bytes that left their data elements, per payload byte,
// found by checking which areas the resulting fragments name.
#include "bench/ratio.h"
#include "gen/osibuf.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr int32_t BUFLEN = 2048;
constexpr int NBUF = 512; // 1 MiB
constexpr size_t PAYLOAD = size_t(BUFLEN) * NBUF;

struct Payload {
    std::vector<bcb*> bufs;
    std::set<const md*> areas; // the data elements that hold the payload

    Payload() {
        std::vector<unsigned char> bytes(BUFLEN, 0x5a);
        for (int i = 0; i < NBUF; ++i) {
            bcb* b = nullptr;
            nosigetb(&b, BUFLEN, 0);
            osiwrb(b, bytes.data(), BUFLEN);
            for (fcb* f = b->buffirst; f; f = f->bufdnxt)
                areas.insert(f->bufdmptr);
            bufs.push_back(b);
        }
    }
    ~Payload() {
        for (bcb*& b : bufs)
            osirelb(&b);
    }

    // Bytes of b that lie outside the payload's own data elements.
    int64_t moved(const bcb* b) const {
        int64_t n = 0;
        for (; b; b = b->bufnxt)
            for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
                if (!areas.count(f->bufdmptr)) n += f->bufdulg;
        return n;
    }
};

void memcpybase(benchmark::State& state) {
    std::vector<unsigned char> src(PAYLOAD, 0x5a), dst(PAYLOAD);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), PAYLOAD);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAYLOAD));
}

void report(benchmark::State& state, int64_t moved) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAYLOAD));
    state.counters["copied_per_byte"] = double(moved) / double(PAYLOAD);
}

// A copy of every buffer, then the copies released.
void BufCopy(benchmark::State& state) {
    Payload p;
    int64_t moved = 0;
    std::vector<bcb*> copies(NBUF);
    for (auto _ : state) {
        for (int i = 0; i < NBUF; ++i)
            osicpyb(&copies[size_t(i)], p.bufs[size_t(i)]);
        state.PauseTiming();
        moved = 0;
        for (bcb* c : copies)
            moved += p.moved(c);
        state.ResumeTiming();
        for (bcb*& c : copies)
            osirelb(&c);
    }
    report(state, moved);
}

// Every buffer appended to one 1 MiB buffer (each is linked: a full data
// element has no room behind). The 2 KiB buffers are remade untimed.
void BufAssemble(benchmark::State& state) {
    Payload p;
    int64_t moved = 0;
    for (auto _ : state) {
        bcb* all = nullptr;
        for (bcb*& b : p.bufs)
            osiasmb(&all, &all, &b);
        state.PauseTiming();
        moved = p.moved(all);
        fcb* f = osiumkb(&all);
        for (bcb*& b : p.bufs) {
            fcb* first = f;
            for (int32_t n = f->bufdulg; n < BUFLEN; n += f->bufdulg)
                f = f->bufdnxt;
            fcb* next = f->bufdnxt;
            f->bufdnxt = nullptr;
            b = osimkb(first);
            f = next;
        }
        state.ResumeTiming();
    }
    report(state, moved);
}

// The 1 MiB buffer cut back into 2 KiB buffers, at data element boundaries.
void BufCut(benchmark::State& state) {
    Payload p;
    int64_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bcb* all = nullptr;
        for (bcb*& b : p.bufs)
            osiasmb(&all, &all, &b);
        state.ResumeTiming();
        for (bcb*& b : p.bufs) {
            bcb* tail = nullptr;
            osifrgb(&b, &tail, &all, BUFLEN);
            all = tail;
        }
        state.PauseTiming();
        moved = 0;
        for (bcb* b : p.bufs)
            moved += p.moved(b);
        state.ResumeTiming();
    }
    report(state, moved);
}

// A copy of every buffer cut inside a data element, both pieces released.
void BufCopyCut(benchmark::State& state) {
    Payload p;
    int64_t moved = 0;
    std::vector<bcb*> heads(NBUF), tails(NBUF);
    for (auto _ : state) {
        for (int i = 0; i < NBUF; ++i) {
            bcb* c = nullptr;
            osicpyb(&c, p.bufs[size_t(i)]);
            osifrgb(&heads[size_t(i)], &tails[size_t(i)], &c, BUFLEN / 2 - 24);
        }
        state.PauseTiming();
        moved = 0;
        for (int i = 0; i < NBUF; ++i)
            moved += p.moved(heads[size_t(i)]) + p.moved(tails[size_t(i)]);
        state.ResumeTiming();
        for (int i = 0; i < NBUF; ++i) {
            osirelb(&heads[size_t(i)]);
            osirelb(&tails[size_t(i)]);
        }
    }
    report(state, moved);
}

} // namespace

BENCHMARK(BufCopy);
BENCHMARK(memcpybase)->Name("BufCopy_base");
BENCHMARK(BufAssemble);
BENCHMARK(memcpybase)->Name("BufAssemble_base");
BENCHMARK(BufCut);
BENCHMARK(memcpybase)->Name("BufCut_base");
BENCHMARK(BufCopyCut);
BENCHMARK(memcpybase)->Name("BufCopyCut_base");

OSIBENCH_MAIN()
