#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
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

struct Goal {
    std::string path;
    std::string ours;
    std::string baseline;
    std::string suffix;
    double goal;
};

std::vector<Goal>& goals() {
    static std::vector<Goal> list;
    return list;
}

// One time series (real or CPU time per iteration, in nanoseconds) of one benchmark instance.
struct Series {
    std::vector<double> iterations;
    std::map<std::string, double> aggregates;  // "median", "mean"...

    double value() const {
        if (auto it = aggregates.find("median"); it != aggregates.end()) return it->second;
        if (auto it = aggregates.find("mean"); it != aggregates.end()) return it->second;
        if (iterations.empty()) return 0;
        // The median of the repetitions reported one by one.
        std::vector<double> sorted = iterations;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

struct Measurement {
    Series real;
    Series cpu;
    double value() const { return real.value(); }
    double cpuValue() const { return cpu.value(); }
};

bool& comparedInTurns() {
    static bool on = false;
    return on;
}

// Ours / baseline. In a program that compares in turns, two sides reported run by run in equal
// numbers are compared turn by turn: the median of the turns' ratios.
double ratioOf(const Series& ours, const Series& base) {
    const size_t n = ours.iterations.size();
    if (comparedInTurns() && ours.aggregates.empty() && base.aggregates.empty() && n >= 2 &&
        base.iterations.size() == n) {
        std::vector<double> ratios;
        for (size_t i = 0; i < n; ++i)
            if (base.iterations[i] > 0) ratios.push_back(ours.iterations[i] / base.iterations[i]);
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            const size_t m = ratios.size();
            return m % 2 ? ratios[m / 2] : (ratios[m / 2 - 1] + ratios[m / 2]) / 2;
        }
    }
    const double b = base.value();
    return b > 0 ? ours.value() / b : 0.0;
}


// Prints like the console reporter and keeps every instance's real time per iteration.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double ns = run.GetAdjustedRealTime() * scale;
            const double cpuNs = run.GetAdjustedCPUTime() * scale;
            Measurement& m = measurements_[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_unit == benchmark::kTime) {
                    m.real.aggregates[run.aggregate_name] = ns;
                    m.cpu.aggregates[run.aggregate_name] = cpuNs;
                }
            } else {
                m.real.iterations.push_back(ns);
                m.cpu.iterations.push_back(cpuNs);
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

void printSummaryRatios(const std::string& path, double oursNs, double baselineNs, double ratio, double cpuRatio,
                        double goal) {
    std::printf("RH-SUMMARY | %s | %s | %s | %.2fx | %.2fx | %.2fx | %s\n", path.c_str(), formatTime(oursNs).c_str(),
                formatTime(baselineNs).c_str(), ratio, cpuRatio, goal, ratio <= goal ? "met" : "missed");
}

void printComparisons(const std::map<std::string, Measurement>& measurements) {
    if (pairs().empty()) return;
    std::printf(
        "\nOurs against baseline (median real and CPU time per iteration; ratio = ours / baseline, below 1 is "
        "faster)\n");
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
            std::printf("  %-40s %14s   %-40s %14s   ratio %.3f (cpu %.3f)\n", name.c_str(), formatTime(o).c_str(),
                        base->first.c_str(), formatTime(b).c_str(), ratioOf(ours.real, base->second.real),
                        ratioOf(ours.cpu, base->second.cpu));
        }
        if (!any) {
            std::printf("  %s against %s: not both run (filtered out or failed)\n", pair.ours.c_str(),
                        pair.baseline.c_str());
        }
    }
    std::fflush(stdout);
}

// "/2/iterations:1000" is instance "/2"; "/20" is not.
bool suffixMatches(const std::string& suffix, const std::string& wanted) {
    if (suffix.compare(0, wanted.size(), wanted) != 0) return false;
    return suffix.size() == wanted.size() || suffix[wanted.size()] == '/';
}

void printGoals(const std::map<std::string, Measurement>& measurements) {
    for (const Goal& goal : goals()) {
        bool found = false;
        for (const auto& [name, ours] : measurements) {
            std::string suffix;
            if (!suffixInFamily(name, goal.ours, suffix) || !suffixMatches(suffix, goal.suffix)) continue;
            auto base = measurements.find(goal.baseline + suffix);
            if (base == measurements.end()) continue;
            printSummaryRatios(goal.path, ours.value(), base->second.value(), ratioOf(ours.real, base->second.real),
                               ratioOf(ours.cpu, base->second.cpu), goal.goal);
            found = true;
            break;
        }
        if (!found) std::printf("RH-SUMMARY | %s | - | - | - | - | %.2fx | not run\n", goal.path.c_str(), goal.goal);
    }
    std::fflush(stdout);
}

}  // namespace

void declareGoal(std::string path, std::string ours, std::string baseline, std::string suffix, double goal) {
    goals().push_back({std::move(path), std::move(ours), std::move(baseline), std::move(suffix), goal});
}


void printSummaryLine(const std::string& path, double oursNs, double baselineNs, double oursCpuNs,
                      double baselineCpuNs, double goal) {
    printSummaryRatios(path, oursNs, baselineNs, baselineNs > 0 ? oursNs / baselineNs : 0,
                       baselineCpuNs > 0 ? oursCpuNs / baselineCpuNs : 0, goal);
}

void compareInTurns() { comparedInTurns() = true; }

void registerInTurns(const std::vector<TurnSide>& sides,
                     const std::function<void(benchmark::internal::Benchmark*)>& options, int turns,
                     double turnSeconds) {
    for (int turn = 0; turn < turns; ++turn) {
        for (const TurnSide& side : sides) {
            benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(side.name.c_str(), side.run);
            if (turnSeconds > 0) b->MinTime(turnSeconds);
            if (options) options(b);
            b->Repetitions(1);
        }
    }
    compareInTurns();
}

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
    printGoals(reporter.measurements());
    benchmark::Shutdown();
    return 0;
}

}  // namespace rh::bench

int main(int argc, char** argv) {
    return rh::bench::runMain(argc, argv);
}
