// The log daemon's rendering of a binary record of four items into its line,
// against printf writing the same line; and a finished message through the
// rules into a log file, against stdio writing the same line to a file.
#include "bench/ratio.h"

#include "cmd/cmdlog.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const uint8_t rec[] = {0,    0,   0,   80, 0,    2,    14,   0,    0x81, 8,    2,    0x01, 0x00,
                       0x01, 0,   4,   0,  1,    0xe2, 0x40, 0x02, 0,    6,    'k',  'a',  'l',
                       't',  'r', 'a', 0,  0x06, 0,    4,    0xde, 0xad, 0xbe, 0xef, 0};

void RenderRecord(benchmark::State& st) {
    setenv("OSISYSROOT", "/nonexistent-bench-root", 1);
    stklog::msgprefix = "kaltra";
    stklog::msgtime = 0;
    for (auto _ : st) {
        stklog::currentmsg.clear();
        stklog::bintxt(rec, sizeof rec);
        benchmark::DoNotOptimize(stklog::currentmsg.data());
    }
}
void RenderRecord_base(benchmark::State& st) {
    char line[128];
    time_t t = 0;
    for (auto _ : st) {
        const char* c = ctime(&t);
        int n =
            snprintf(line, sizeof line, "%s %.8s[%.2d%1.1x%1.1x] SAP=%d %d %s %02x%02x%02x%02x \n",
                     "kaltra", c + 11, 80, 0, 14, 256, 123456, "kaltra", 0xde, 0xad, 0xbe, 0xef);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
    }
}

std::string tmpdir() {
    // Kept past the static destructors: the clean-up at exit needs it.
    static const std::string& d = *new std::string([] {
        char t[] = "/tmp/benchlog.XXXXXX";
        std::string s = mkdtemp(t);
        std::filesystem::create_directories(s + "/etc/HLVDconn/stknet");
        std::filesystem::create_directories(s + "/var/HLVDconn/stknet");
        std::ofstream(s + "/etc/HLVDconn/stknet/stklogd.conf")
            << "* find /never matches/ log other.log\n"
               "kaltra number 9999 log other.log\n"
               "* severity 0123 log alarms.log\n";
        setenv("OSISYSROOT", s.c_str(), 1);
        return s;
    }());
    static const bool once = [] {
        return atexit([] { std::filesystem::remove_all(tmpdir()); }) == 0;
    }();
    (void)once;
    return d;
}

const std::string msg = "xfrrespd 10:00:00[6200] starting daemon on network TCP-IP\n";

void LogLine(benchmark::State& st) {
    tmpdir();
    stklog::readcfg();
    stklog::msgprefix = "xfrrespd";
    stklog::severity = 2;
    for (auto _ : st)
        stklog::doaction(msg);
    stklog::closelogs();
}
void LogLine_base(benchmark::State& st) {
    FILE* f = fopen((tmpdir() + "/var/HLVDconn/stknet/base.log").c_str(), "w");
    for (auto _ : st) {
        fwrite(msg.data(), 1, msg.size(), f);
        fflush(f);
    }
    fclose(f);
}

BENCHMARK(RenderRecord_base);
BENCHMARK(RenderRecord);
BENCHMARK(LogLine);
BENCHMARK(LogLine_base);

} // namespace

OSIBENCH_MAIN()
