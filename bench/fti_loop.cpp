// The local side of the initiator's transfer loops on an FTAM-3 file of
// 256 MiB: the send loop's packing of the file into transfer buffers of
// 1024-octet strings (fti_packunit), against read() of the same file in
// 65536-octet pieces; and the receive loop's writing of 7000-octet data units
// (fti_rcvunit), against write() of the same pieces. The directory is
// BENCH_DIR, or /dev/shm. Every run checks the octet count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/ratio.h"
#include "fti/ftilf.h"
#include "fti/ftiloop.h"
#include "fti/ftiscid.h"

namespace {

constexpr size_t TOTAL = 256u << 20;
constexpr size_t PIECE = 7000;

std::string where(const char* name) {
    const char* d = std::getenv("BENCH_DIR");
    return std::string(d && *d ? d : "/dev/shm") + "/" + name + std::to_string(getpid());
}

const std::string& source() {
    static std::string p = [] {
        std::string s = where("fti_loop_src");
        std::vector<uint8_t> b(1 << 16);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = uint8_t(i * 131 + 7);
        int fd = open(s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (size_t off = 0; off < TOTAL; off += b.size())
            if (write(fd, b.data(), b.size()) != ssize_t(b.size())) std::abort();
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

ftidocp ftam3{0, 4, {}, 0, 2};

void ftam3type() {
    *CID = scid{};
    CID->doctype = DT_FTAM3;
    CID->docparm = &ftam3;
    CID->dusize = fti_dusize(DT_FTAM3, &ftam3);
}

void BM_pack_base(benchmark::State& state) {
    std::vector<uint8_t> buf(TRFRECSZ);
    const std::string& p = source();
    for (auto _ : state) {
        int fd = open(p.c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), TRFBUFSZ)) > 0)
            total += size_t(n);
        close(fd);
        if (total != TOTAL) state.SkipWithError("short");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_pack(benchmark::State& state) {
    std::vector<uint8_t> buf(TRFRECSZ);
    const std::string& p = source();
    ftam3type();
    for (auto _ : state) {
        nbytes = 0;
        CID->strleft = 0;
        if (fti_lopen(p.c_str(), DT_FTAM3, 32, 2) != 1) state.SkipWithError("open");
        int n = 0;
        for (bool eof = false; !eof;) {
            int fill = 0;
            for (bool first = true;; first = false) {
                n = fti_packunit(CID, buf.data(), &fill, first);
                if (n < 0) break;
            }
            eof = n == LF_EOF;
            if (n == LF_ERROR) break;
        }
        fti_lclose();
        if (nbytes != int64_t(TOTAL)) state.SkipWithError("short");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

std::vector<uint8_t>& unit() {
    static std::vector<uint8_t> u = [] {
        std::vector<uint8_t> v(PIECE + 3);
        v[0] = 0;
        v[1] = 1;
        v[2] = 4;
        for (size_t i = 3; i < v.size(); i++)
            v[i] = uint8_t(i * 17);
        return v;
    }();
    return u;
}

void BM_unpack_base(benchmark::State& state) {
    std::string p = where("fti_loop_base");
    for (auto _ : state) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (size_t off = 0; off < TOTAL; off += PIECE)
            if (write(fd, unit().data() + 3, PIECE) != ssize_t(PIECE)) state.SkipWithError("write");
        if (close(fd) != 0) state.SkipWithError("close");
        unlink(p.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

void BM_unpack(benchmark::State& state) {
    std::string p = where("fti_loop_sys");
    ftam3type();
    for (auto _ : state) {
        nbytes = 0;
        if (fti_lopen(p.c_str(), DT_FTAM3, 128, 2) != 1) state.SkipWithError("open");
        fti_rcvbegin(CID);
        for (size_t off = 0; off < TOTAL; off += PIECE)
            if (fti_rcvunit(CID, unit().data(), unit().size(), false) != 0)
                state.SkipWithError("unit");
        if (fti_rcvend(CID) != 0 || fti_lclose() != 1) state.SkipWithError("close");
        unlink(p.c_str());
        if (nbytes < int64_t(TOTAL)) state.SkipWithError("short");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TOTAL));
}

} // namespace

BENCHMARK(BM_pack_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unpack_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

OSIBENCH_MAIN()
