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
// both sides and their ratio (ours / baseline: below 1 means ours is faster). Instances are
// matched by what follows the name ("BM_A/10000" with "BM_B/10000"); with repetitions the median
// is used.
#pragma once

#include <string>

namespace rh::bench {

// Declares that benchmark family `ours` is measured against family `baseline`. Safe to call from
// static initialisers (as RH_BENCH_COMPARE does) or from a main() of one's own before runMain().
void comparePair(std::string ours, std::string baseline);

// Initialises Google Benchmark from the command line, runs the benchmarks and prints the
// comparisons. Returns the process exit code.
int runMain(int argc, char** argv);

}  // namespace rh::bench

#define RH_BENCH_CONCAT_INNER(a, b) a##b
#define RH_BENCH_CONCAT(a, b) RH_BENCH_CONCAT_INNER(a, b)
#define RH_BENCH_COMPARE(ours, baseline)                                            \
    [[maybe_unused]] static const bool RH_BENCH_CONCAT(rhBenchPair_, __LINE__) = \
        (::rh::bench::comparePair(#ours, #baseline), true)
