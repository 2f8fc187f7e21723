// The 256 MiB FTAM-3 file of the responder's file-side benches: a temporary
// file written once before the benchmarks run, the responder set to FTAM-3
// with a maximum string length, and the file removed at the end.
#pragma once

#include "bench/ratio.h"

#include "ftr/ftrfs.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace ftrbench {

inline constexpr size_t FILESIZE = 256u << 20;

inline const std::string& path() {
    static const std::string p = [] {
        char t[] = "/tmp/ftrbenchXXXXXX";
        int fd = mkstemp(t);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(t);
    }();
    return p;
}

inline void ftam3(int64_t maxstr) {
    static const dtparm parm{0, 0, 4, {}, 0, 2};
    rparmdoc = &parm;
    rdoctyp = 3;
    CRD->maxstr = maxstr;
}

// The file made of the piece repeated (the last one cut at FILESIZE), then
// the benchmarks with their ratios.
inline int run(int argc, char** argv, const uint8_t* piece, size_t len) {
    benchmark::Initialize(&argc, argv);
    int fd = open(path().c_str(), O_WRONLY | O_TRUNC);
    for (size_t at = 0; at < FILESIZE; at += len) {
        size_t n = std::min(len, FILESIZE - at);
        if (write(fd, piece, n) != ssize_t(n)) return 1;
    }
    close(fd);
    osibench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    unlink(path().c_str());
    return 0;
}

} // namespace ftrbench
