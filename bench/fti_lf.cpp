// The initiator's local file layer on an FTAM-3 file of 256 MiB: written in
// 64 KiB octet strings (f_writebyte) and read back in 64 KiB pieces of
// 64 KiB strings (f_readbyte), against plain write() and read() of the same
// octets in 64 KiB on the same file system. The directory is BENCH_DIR, or
// /dev/shm, so that the disk's write-back does not drown the layer's own
// cost. Every read run checks the octet count.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/ratio.h"
#include "fti/ftilf.h"
#include "fti/ftiscid.h"

namespace {

constexpr size_t TOTAL = 256u << 20;
constexpr size_t UNIT = 64u << 10;

std::string where(const char* name) {
    const char* d = std::getenv("BENCH_DIR");
    return std::string(d && *d ? d : "/dev/shm") + "/" + name + std::to_string(getpid());
}

std::vector<uint8_t>& block() {
    static std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(UNIT);
        for (size_t i = 0; i < UNIT; i++)
            v[i] = uint8_t(i * 131 + 7);
        return v;
    }();
    return b;
}

// The file both readers read, written once.
const std::string& source() {
    static std::string p = [] {
        std::string s = where("fti_lf_src");
        int fd = open(s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (size_t off = 0; off < TOTAL; off += UNIT)
            if (write(fd, block().data(), UNIT) != ssize_t(UNIT)) std::abort();
        close(fd);
        // The name outlives the string: the handler runs after the
        // function-local statics are destroyed.
        static char name[512];
        std::snprintf(name, sizeof name, "%s", s.c_str());
        std::atexit([] { unlink(name); });
        return s;
    }();
    return p;
}

void BM_ftam3_write_base(benchmark::State& state) {
    std::string p = where("fti_lf_base");
    for (auto _ : state) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t off = 0; off < TOTAL; off += UNIT)
            if (write(fd, block().data(), UNIT) != ssize_t(UNIT)) state.SkipWithError("write");
        if (close(fd) != 0) state.SkipWithError("close");
        unlink(p.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_ftam3_write(benchmark::State& state) {
    std::string p = where("fti_lf_sys");
    *CID = scid{};
    CID->doctype = DT_FTAM3;
    for (auto _ : state) {
        if (fti_lopen(p.c_str(), DT_FTAM3, 128, 0) != 1) state.SkipWithError("open");
        for (size_t off = 0; off < TOTAL; off += UNIT)
            if (f_writebyte(block().data(), int(UNIT)) != int(UNIT)) state.SkipWithError("write");
        if (fti_lclose() != 1) state.SkipWithError("close");
        unlink(p.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_ftam3_read_base(benchmark::State& state) {
    std::vector<uint8_t> buf(UNIT);
    const std::string& p = source();
    for (auto _ : state) {
        int fd = open(p.c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), UNIT)) > 0)
            total += size_t(n);
        close(fd);
        if (total != TOTAL) state.SkipWithError("short");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_ftam3_read(benchmark::State& state) {
    std::vector<uint8_t> buf(UNIT);
    const std::string& p = source();
    *CID = scid{};
    CID->doctype = DT_FTAM3;
    CID->dusize = int64_t(UNIT);
    for (auto _ : state) {
        CID->strleft = 0;
        if (fti_lopen(p.c_str(), DT_FTAM3, 16, 0) != 1) state.SkipWithError("open");
        size_t total = 0;
        int n, end;
        while ((n = f_readbyte(buf.data(), int(UNIT), &end)) > 0)
            total += size_t(n);
        fti_lclose();
        if (n != LF_EOF || total != TOTAL) state.SkipWithError("short");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

} // namespace

BENCHMARK(BM_ftam3_write_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ftam3_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ftam3_read_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ftam3_read)->Unit(benchmark::kMillisecond)->UseRealTime();

OSIBENCH_MAIN()
