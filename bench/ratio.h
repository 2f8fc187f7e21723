// Common main for the benchmark programs: runs the registered benchmarks and
// then prints, for every pair "<name>" and "<name>_base", how fast the system
// is against its baseline measured in the same run (baseline time / system
// time: above 1 the system is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace osibench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the mean of the repetitions counts,
        // not the last one.
        for (const auto& r : runs) {
            std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean") {
                times_[name] = r.GetAdjustedRealTime();
                means_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !means_[name]) {
                times_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : times_) {
            auto pos = name.find("_base");
            if (pos == std::string::npos) continue;
            std::string sys = name.substr(0, pos) + name.substr(pos + 5);
            auto it = times_.find(sys);
            if (it == times_.end() || it->second <= 0) continue;
            std::printf("RATIO %-50s %.3f (baseline time / system time)\n", sys.c_str(),
                        t / it->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> means_;
};

} // namespace osibench

#define OSIBENCH_MAIN()                                                                            \
    int main(int argc, char** argv) {                                                              \
        benchmark::Initialize(&argc, argv);                                                        \
        osibench::RatioReporter rep;                                                               \
        benchmark::RunSpecifiedBenchmarks(&rep);                                                   \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
