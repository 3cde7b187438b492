#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace rh::bench {

namespace {

struct Pair {
    std::string ours;
    std::string baseline;
};

std::vector<Pair>& pairs() {
    static std::vector<Pair> list;  // filled by static initialisers: a function-local static
    return list;
}

// Real time per iteration of one benchmark instance, in nanoseconds.
struct Measurement {
    std::vector<double> iterations;
    std::map<std::string, double> aggregates;  // "median", "mean"...

    double value() const {
        if (auto it = aggregates.find("median"); it != aggregates.end()) return it->second;
        if (auto it = aggregates.find("mean"); it != aggregates.end()) return it->second;
        double sum = 0;
        for (double v : iterations) sum += v;
        return iterations.empty() ? 0 : sum / static_cast<double>(iterations.size());
    }
};

// Prints like the console reporter and keeps every instance's real time per iteration.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double ns = run.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
            Measurement& m = measurements_[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_unit == benchmark::kTime) m.aggregates[run.aggregate_name] = ns;
            } else {
                m.iterations.push_back(ns);
            }
        }
    }

    const std::map<std::string, Measurement>& measurements() const { return measurements_; }

private:
    std::map<std::string, Measurement> measurements_;
};

// "BM_A/10000/real_time" in family "BM_A" -> "/10000/real_time"; false when not in the family.
bool suffixInFamily(const std::string& name, const std::string& family, std::string& suffix) {
    if (name == family) {
        suffix.clear();
        return true;
    }
    if (name.size() > family.size() && name.compare(0, family.size(), family) == 0 && name[family.size()] == '/') {
        suffix = name.substr(family.size());
        return true;
    }
    return false;
}

std::string formatTime(double ns) {
    const char* unit = "ns";
    double v = ns;
    if (v >= 1e9) {
        v /= 1e9;
        unit = "s";
    } else if (v >= 1e6) {
        v /= 1e6;
        unit = "ms";
    } else if (v >= 1e3) {
        v /= 1e3;
        unit = "us";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f %s", v, unit);
    return buf;
}

void printComparisons(const std::map<std::string, Measurement>& measurements) {
    if (pairs().empty()) return;
    std::printf("\nOurs against baseline (real time per iteration; ratio = ours / baseline, below 1 is faster)\n");
    for (const Pair& pair : pairs()) {
        bool any = false;
        for (const auto& [name, ours] : measurements) {
            std::string suffix;
            if (!suffixInFamily(name, pair.ours, suffix)) continue;
            auto base = measurements.find(pair.baseline + suffix);
            if (base == measurements.end()) continue;
            any = true;
            const double o = ours.value();
            const double b = base->second.value();
            std::printf("  %-40s %14s   %-40s %14s   ratio %.3f\n", name.c_str(), formatTime(o).c_str(),
                        base->first.c_str(), formatTime(b).c_str(), b > 0 ? o / b : 0.0);
        }
        if (!any) {
            std::printf("  %s against %s: not both run (filtered out or failed)\n", pair.ours.c_str(),
                        pair.baseline.c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

void comparePair(std::string ours, std::string baseline) {
    pairs().push_back({std::move(ours), std::move(baseline)});
}

int runMain(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printComparisons(reporter.measurements());
    benchmark::Shutdown();
    return 0;
}

}  // namespace rh::bench

int main(int argc, char** argv) {
    return rh::bench::runMain(argc, argv);
}
