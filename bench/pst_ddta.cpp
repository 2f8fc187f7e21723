// The user-data scanner over a stream of 64 KiB PDVs that arrives in
// 2048-octet session segments, against memcpy of the same octets, in the
// same run. The scanner only cuts the values out of the segments: before
// timing it is checked that no value octet was copied.
#include "bench/ratio.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstent.h"
#include "pst/pstudd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr std::size_t PDV = 64 * 1024, NPDV = 4, SEG = 2048;

pscx cx;
Def_ctx entity;
std::vector<std::uint8_t> stream;
std::vector<bcb*> segs; // the segments, kept; each run scans copies that share their data

void build() {
    stream = {0x61, 0x80};
    for (std::size_t k = 0; k < NPDV; ++k) {
        // 30 83 len  02 01 03  81 83 len  value
        std::uint32_t inner = 3 + 5 + std::uint32_t(PDV);
        for (std::uint8_t o :
             {std::uint8_t(0x30), std::uint8_t(0x83), std::uint8_t(inner >> 16),
              std::uint8_t(inner >> 8), std::uint8_t(inner), std::uint8_t(0x02), std::uint8_t(0x01),
              std::uint8_t(0x03), std::uint8_t(0x81), std::uint8_t(0x83), std::uint8_t(PDV >> 16),
              std::uint8_t(PDV >> 8), std::uint8_t(PDV)})
            stream.push_back(o);
        for (std::size_t i = 0; i < PDV; ++i)
            stream.push_back(std::uint8_t(i * 7 + k));
    }
    stream.push_back(0);
    stream.push_back(0);
    for (std::size_t at = 0; at < stream.size(); at += SEG) {
        std::size_t n = std::min(SEG, stream.size() - at);
        bcb* b = nullptr;
        if (nosigetb(&b, std::int32_t(n), 0) != 0) std::exit(1);
        osiwrb(b, stream.data() + at, std::int32_t(n));
        b->bufpri1 = at + n == stream.size() ? 0x80 : 0;
        segs.push_back(b);
    }
}

// One pass over the stream; the chunks go to sink (or are released).
std::size_t pass(std::vector<bcb*>* sink) {
    GCCP = &cx;
    cx.ndef = 2;
    ini_frgdecpst(0);
    std::size_t got = 0;
    for (bcb* s : segs) {
        bcb* c = nullptr;
        osicpyb(&c, s);
        c->bufpri1 = s->bufpri1;
        GBP = c;
        int rc = psddta();
        if (rc == 1) std::exit(2);
        for (bcb* b = GBP; b; b = b->bufnxt)
            got += std::size_t(b->bufulg);
        if (sink) {
            sink->push_back(GBP);
            GBP = nullptr;
        }
        osirelb(&GBP);
    }
    return got;
}

// Every value octet delivered lies in the memory of a segment.
void checkzerocopy() {
    std::set<const md*> own;
    for (bcb* s : segs)
        for (const fcb* f = s->buffirst; f; f = f->bufdnxt)
            own.insert(f->bufdmptr);
    std::vector<bcb*> out;
    std::size_t got = pass(&out);
    std::size_t copied = 0, frags = 0;
    for (bcb* c : out)
        for (bcb* b = c; b; b = b->bufnxt)
            for (const fcb* f = b->buffirst; f; f = f->bufdnxt) {
                ++frags;
                if (!own.count(f->bufdmptr)) copied += std::size_t(f->bufdulg);
            }
    for (bcb*& c : out)
        osirelb(&c);
    std::printf("pst_ddta: %zu value octets delivered in %zu fragments, %zu copied\n", got, frags,
                copied);
    if (got != NPDV * PDV || copied != 0) std::exit(3);
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    if (plpbcb() != 0 || ofinit() != 0) std::exit(1);
    psrecpool.pool.size = PS_RECSIZE;
    GDCP = &entity;
    build();
    checkzerocopy();
}

void Ddta(benchmark::State& state) {
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(pass(nullptr));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void memcpybase(benchmark::State& state) {
    setup();
    std::vector<std::uint8_t> dst(stream.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += SEG)
            std::memcpy(dst.data() + at, stream.data() + at, std::min(SEG, stream.size() - at));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

} // namespace

BENCHMARK(Ddta);
BENCHMARK(memcpybase)->Name("Ddta_base");

OSIBENCH_MAIN()
