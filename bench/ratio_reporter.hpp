#pragma once

// The console report of a benchmark run, followed by the ratio of the times
// of named pairs of benchmarks.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints "<label> = <numerator's time / denominator's time>" for each
    // pair that ran.
    struct Ratio {
        std::string label;
        std::string numerator;
        std::string denominator;
    };

    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_) {
            auto a = times_.find(r.numerator);
            auto b = times_.find(r.denominator);
            if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
            std::printf("%s = %.2f\n", r.label.c_str(), a->second / b->second);
        }
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

}  // namespace qv::bench
