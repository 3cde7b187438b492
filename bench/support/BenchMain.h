// The shared main() of every benchmark program (library reelhop_benchsupport).
//
// A benchmark measures our code beside a baseline that does the same work with the plain tool
// (raw SQLite, libcurl alone, a mutex and a deque...). Register both with Google Benchmark as
// usual, then declare the pair:
//
//   BENCHMARK(BM_MainQueuePost)->Arg(10000);
//   BENCHMARK(BM_MutexDequeBaseline)->Arg(10000);
//   RH_BENCH_COMPARE(BM_MainQueuePost, BM_MutexDequeBaseline);
//
// Linking reelhop_benchsupport provides main(): it runs the registered benchmarks (every
// --benchmark_* flag works), then prints, for each declared pair, the real time per iteration of
// both sides and their ratio (ours / baseline: below 1 means ours is faster), by real time and by
// CPU time. Instances are matched by what follows the name ("BM_A/10000" with "BM_B/10000"); with
// repetitions the median is used.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace rh::bench {

// Declares that benchmark family `ours` is measured against family `baseline`. Safe to call from
// static initialisers (as RH_BENCH_COMPARE does) or from a main() of one's own before runMain().
void comparePair(std::string ours, std::string baseline);

// Declares the goal of one path: instance `suffix` of the pair (ours, baseline), e.g. "/2" for
// "BM_A/2/..." against "BM_B/2/...", should run at most `goal` times the baseline. After the
// comparisons the program prints one summary line per goal, which ./scripts/bench gathers into its
// closing table:
//   RH-SUMMARY | <path> | <ours real> | <baseline real> | <ratio real> | <ratio cpu> | <goal> | met/missed
void declareGoal(std::string path, std::string ours, std::string baseline, std::string suffix, double goal);

// For programs that register each side's runs one at a time, ours and its baseline in turns (a
// registration with Repetitions(1) reports its one run): each pair's ratio is then the median of
// the turns' ratios, so that a machine whose speed swings between stretches of seconds cannot put
// one side's median in a fast stretch and the other's in a slow one. Pairs whose sides report
// aggregates, or unequal numbers of runs, compare their medians as always.
void compareInTurns();

// One side of a comparison taken in turns: the family name its runs report under, and its function.
struct TurnSide {
    std::string name;
    void (*run)(benchmark::State&);
};

// Registers `turns` single runs of each side, side after side within a turn and turn after turn
// (each run at least `turnSeconds`, as Google Benchmark sizes it; 0 for runs whose `options` fix
// their Iterations()), gives every registration `options` (arguments, unit, timers), and compares
// in turns (compareInTurns). The defaults are the script's five repetitions of the library's
// default length: the same runs as before, in a different order (a pass whose work grows with the
// run, as a store filled page by page, measures the same only at the same length). Put a baseline
// next to the side whose goal is tightest: the two then run back to back in every turn. Safe to
// call from a static initialiser.
void registerInTurns(const std::vector<TurnSide>& sides,
                     const std::function<void(benchmark::internal::Benchmark*)>& options, int turns = 5,
                     double turnSeconds = 0.5);

// Prints one summary line (the format above); for programs with a main() of their own.
void printSummaryLine(const std::string& path, double oursNs, double baselineNs, double oursCpuNs,
                      double baselineCpuNs, double goal);

// Initialises Google Benchmark from the command line, runs the benchmarks and prints the
// comparisons. Returns the process exit code.
int runMain(int argc, char** argv);

}  // namespace rh::bench

#define RH_BENCH_CONCAT_INNER(a, b) a##b
#define RH_BENCH_CONCAT(a, b) RH_BENCH_CONCAT_INNER(a, b)
#define RH_BENCH_COMPARE(ours, baseline)                                            \
    [[maybe_unused]] static const bool RH_BENCH_CONCAT(rhBenchPair_, __LINE__) = \
        (::rh::bench::comparePair(#ours, #baseline), true)
#define RH_BENCH_COMPARE_IN_TURNS()                                                         \
    [[maybe_unused]] static const bool RH_BENCH_CONCAT(rhBenchTurns_, __LINE__) = \
        (::rh::bench::compareInTurns(), true)
#define RH_BENCH_GOAL(path, ours, baseline, suffix, goal)                           \
    [[maybe_unused]] static const bool RH_BENCH_CONCAT(rhBenchGoal_, __LINE__) = \
        (::rh::bench::declareGoal(path, #ours, #baseline, suffix, goal), true)
