// The responder's bulk-data file side on a 256 MiB FTAM-3 file: send
// records filled with elements of 1024-octet strings (ftr_fillsnd) against
// read() of the same file in 65536-octet pieces, and received elements of
// 7000 octets written through the receive buffer (ftr_putel) against
// write() of the same pieces.
#include "bench/ftr_file.h"

#include "ftr/ftrhnd.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ftrbench;

namespace {

constexpr size_t ELEM = 7000;

void FtrSend(benchmark::State& st) {
    ftam3(1024);
    std::vector<uint8_t> rec(SNDRECLG);
    for (auto _ : st) {
        if (ftr_lopen(path().c_str(), 3, PM_READ, 2) != 1) st.SkipWithError("open");
        ftr_sndinit(CRD, 0);
        size_t got = 0;
        while (CRD->sndst == 0) {
            int n = ftr_fillsnd(CRD, rec.data());
            if (n < 0) st.SkipWithError("fill");
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got != FILESIZE + FILESIZE / 1024 * 5) st.SkipWithError("size");
        ftr_lclose();
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtrSend_base(benchmark::State& st) {
    std::vector<uint8_t> buf(SNDPAYLG);
    for (auto _ : st) {
        int fd = open(path().c_str(), O_RDONLY);
        size_t got = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            got += size_t(n);
        if (got != FILESIZE) st.SkipWithError("read");
        close(fd);
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

std::vector<uint8_t>& element() {
    static std::vector<uint8_t> e = [] {
        std::vector<uint8_t> v(ELEM + 3);
        v[0] = EL_DATA;
        v[1] = 1;
        v[2] = 4;
        for (size_t i = 3; i < v.size(); i++)
            v[i] = uint8_t(i * 131 + 7);
        return v;
    }();
    return e;
}

void FtrReceive(benchmark::State& st) {
    ftam3(0);
    for (auto _ : st) {
        if (ftr_lopen(path().c_str(), 3, PM_REPLACE, 2) != 1) st.SkipWithError("open");
        ftr_rcvinit(CRD);
        bool tr;
        for (size_t at = 0; at < FILESIZE; at += ELEM) {
            int len = int(std::min(ELEM, FILESIZE - at) + 3);
            if (ftr_putel(CRD, element().data(), len, false, false, &tr)) st.SkipWithError("put");
        }
        if (ftr_rcvflush(CRD) || ftr_lclose() != 1) st.SkipWithError("close");
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtrReceive_base(benchmark::State& st) {
    for (auto _ : st) {
        int fd = open(path().c_str(), O_WRONLY | O_TRUNC);
        for (size_t at = 0; at < FILESIZE; at += ELEM) {
            size_t n = std::min(ELEM, FILESIZE - at);
            if (write(fd, element().data() + 3, n) != ssize_t(n)) st.SkipWithError("write");
        }
        close(fd);
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

BENCHMARK(FtrSend_base)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrSend)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrReceive_base)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(FtrReceive)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv, element().data() + 3, ELEM);
}
