// The configuration tool's reader over a 2000-line fti.init, against a plain
// fgets loop over the same text; and its Apply (block, carried lines, synced
// rename), against writing the same octets to a file that is synced and
// renamed the same way.
#include "bench/ratio.h"

#include "cfgtool/cfgconf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

std::string sample() {
    std::string s;
    for (int i = 0; i < 250; ++i)
        s += "; a comment line\nvary entity 62 flag 0 4 off\nlog on\nOpi Subnet 2 rfcx\n"
             "vary entity 62 parm 1 112\ndr10 on\ndeb on\nvary entity 62 flag 1 1 off\n";
    return s;
}

void ScanFile(benchmark::State& st) {
    std::string text = sample();
    for (auto _ : st) {
        LocalConfig c;
        FILE* f = fmemopen(text.data(), text.size(), "r");
        scan_file(f, &c);
        fclose(f);
        benchmark::DoNotOptimize(c);
    }
}
void ScanFile_base(benchmark::State& st) {
    std::string text = sample();
    char buf[1000];
    for (auto _ : st) {
        size_t n = 0;
        FILE* f = fmemopen(text.data(), text.size(), "r");
        while (fgets(buf, sizeof buf, f))
            n += buf[0];
        fclose(f);
        benchmark::DoNotOptimize(n);
    }
}

struct tmpdir {
    tmpdir() {
        char t[] = "/tmp/benchconf.XXXXXX";
        path = mkdtemp(t);
        std::string hand;
        for (int i = 0; i < 200; ++i)
            hand += "Opi Subnet " + std::to_string(i) + " rfcx\n";
        std::ofstream(path + "/fti.init") << hand;
    }
    ~tmpdir() { std::filesystem::remove_all(path); }
    std::string path;
};

void Apply(benchmark::State& st) {
    tmpdir d;
    LocalConfig sel;
    sel.recovery = 0;
    for (auto _ : st)
        if (conf_write(d.path, "fti.init", sel, true, false, nullptr) != 0)
            st.SkipWithError("apply");
}
void Apply_base(benchmark::State& st) {
    tmpdir d;
    LocalConfig sel;
    sel.recovery = 0;
    std::string text = conf_text(sel, true);
    for (int i = 0; i < 200; ++i)
        text += "Opi Subnet " + std::to_string(i) + " rfcx\n";
    std::string tmp = d.path + "/base.tmp", target = d.path + "/base.init";
    for (auto _ : st) {
        FILE* f = fopen(tmp.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fflush(f);
        fsync(fileno(f));
        fclose(f);
        rename(tmp.c_str(), target.c_str());
    }
}

BENCHMARK(ScanFile);
BENCHMARK(ScanFile_base);
BENCHMARK(Apply);
BENCHMARK(Apply_base);

} // namespace

OSIBENCH_MAIN();
