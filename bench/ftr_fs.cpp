// A 256 MiB FTAM-3 file written and read through the responder's filestore
// in 64 KiB pieces (ftr_lopen, f_writebyte, f_readbyte, ftr_lclose),
// against plain write() and read() of the same file in 64 KiB.
#include "bench/ftr_file.h"

#include "ftr/ftrfs.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ftrbench;

namespace {

constexpr size_t PIECE = 64 * 1024;

std::vector<uint8_t>& data() {
    static std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(PIECE);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = uint8_t(i * 131 + 7);
        return v;
    }();
    return d;
}

void FtrWrite(benchmark::State& st) {
    ftam3(0);
    for (auto _ : st) {
        if (ftr_lopen(path().c_str(), 3, PM_REPLACE, 2) != 1) st.SkipWithError("open");
        for (size_t at = 0; at < FILESIZE; at += PIECE)
            if (f_writebyte(data().data(), int(PIECE)) != int(PIECE)) st.SkipWithError("write");
        if (ftr_lclose() != 1) st.SkipWithError("close");
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtrWrite_base(benchmark::State& st) {
    for (auto _ : st) {
        int fd = open(path().c_str(), O_WRONLY | O_TRUNC);
        for (size_t at = 0; at < FILESIZE; at += PIECE)
            if (write(fd, data().data(), PIECE) != ssize_t(PIECE)) st.SkipWithError("write");
        close(fd);
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtrRead(benchmark::State& st) {
    ftam3(0);
    std::vector<uint8_t> buf(PIECE);
    for (auto _ : st) {
        if (ftr_lopen(path().c_str(), 3, PM_READ, 2) != 1) st.SkipWithError("open");
        size_t got = 0;
        int end = 0, last = 0, n;
        while ((n = f_readbyte(buf.data(), int(PIECE), &end)) > 0) {
            got += size_t(n);
            last = end;
        }
        if (n != -2 || got != FILESIZE || !last) st.SkipWithError("read");
        ftr_lclose();
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtrRead_base(benchmark::State& st) {
    std::vector<uint8_t> buf(PIECE);
    for (auto _ : st) {
        int fd = open(path().c_str(), O_RDONLY);
        size_t got = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), PIECE)) > 0)
            got += size_t(n);
        if (got != FILESIZE) st.SkipWithError("read");
        close(fd);
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

BENCHMARK(FtrWrite_base)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrWrite)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrRead_base)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrRead)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv, data().data(), PIECE);
}
