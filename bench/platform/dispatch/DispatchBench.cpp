// Main-queue throughput: post N tasks to the main queue and run them, against a plain queue of
// std::function behind a mutex doing the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "support/BenchMain.h"

namespace {

void BM_MainQueuePost(benchmark::State& state) {
    const auto n = state.range(0);
    rh::RunLoop& loop = rh::RunLoop::main();
    rh::Executor& queue = rh::mainQueue();
    int64_t ran = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) queue.post([&ran] { ++ran; });
        loop.runUntilIdle();
    }
    if (ran != n * static_cast<int64_t>(state.iterations())) state.SkipWithError("lost tasks");
    state.SetItemsProcessed(ran);
}

void BM_MutexDequeBaseline(benchmark::State& state) {
    const auto n = state.range(0);
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    int64_t ran = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < n; ++i) {
            std::lock_guard lock(mu);
            tasks.emplace_back([&ran] { ++ran; });
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mu);
                if (tasks.empty()) break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    if (ran != n * static_cast<int64_t>(state.iterations())) state.SkipWithError("lost tasks");
    state.SetItemsProcessed(ran);
}

}  // namespace

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = [] {
    for (int64_t arg : {100, 10000}) {
        ::rh::bench::registerInTurns(
            {
                {"BM_MainQueuePost", BM_MainQueuePost},
                {"BM_MutexDequeBaseline", BM_MutexDequeBaseline},
            },
            [arg](benchmark::internal::Benchmark* b) { b->Arg(arg); },
            5, 0.5);
    }
    return true;
}();
RH_BENCH_COMPARE(BM_MainQueuePost, BM_MutexDequeBaseline);
RH_BENCH_GOAL("main-queue posting, 10,000 tasks (dispatch_bench)", BM_MainQueuePost, BM_MutexDequeBaseline, "/10000",
              2.0);
