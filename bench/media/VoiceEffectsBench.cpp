// Each voice effect and each voice preset over 60 s of stereo voice, rendered offline through the
// voice-effect engine in 512-frame buffers (one iteration = one buffer, 5,168 iterations = 60 s),
// against the same engine with an empty chain as the baseline.
//
// Counters: x_realtime (audio seconds rendered per second of work), worst_ms (the slowest buffer,
// wall clock), worst_cpu_ms (the same in thread CPU time, without the time the thread was
// preempted on a shared machine), budget_ms (512 / 44,100 s = 11.6 ms) and worst_pct (worst_ms as a
// share of the budget). Three repetitions; the "min" aggregate is the figure to read for worst
// cases. The label names the chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "media/RHAudioEngineWrapper.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHBadBussMojoAudioEffect.h"
#include "media/RHEventHorizonAudioEffect.h"
#include "media/RHFairlyChildishAudioEffect.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHNoiseCancelEffect.h"
#include "media/RHSuperPitchAudioEffect.h"
#include "media/RHThreeBandEQAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"
#include "media/RHVoicePresets.h"
#include "platform/dispatch/RunLoop.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;
using Clock = std::chrono::steady_clock;
using Effects = RHAbstractAudioEffect::Effects;

constexpr uint32_t kBuffer = 512;
constexpr double kRate = 44100;
constexpr double kBudgetMs = 1000.0 * kBuffer / kRate;
constexpr int64_t kBuffersPerMinute = int64_t(60 * kRate / kBuffer);

const std::vector<float>& voice() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(size_t(10 * kRate));
        double phase = 0;
        for (size_t n = 0; n < out.size(); ++n) {
            const double f0 = 150 * (1 + 0.02 * std::sin(2 * std::numbers::pi * 5 * double(n) / kRate));
            phase += 2 * std::numbers::pi * f0 / kRate;
            double v = 0;
            for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
            out[n] = float(0.2 * v);
        }
        return out;
    }();
    return samples;
}

struct Row {
    std::string name;
    std::function<Effects()> chain;
};

template <class T>
Row one() {
    return {T::kClassName, [] { return Effects{T::make()}; }};
}

const std::vector<Row>& rows() {
    static const std::vector<Row> all = [] {
        std::vector<Row> r = {
            one<RHDelayAudioEffect>(),         one<RHDistortionAudioEffect>(),   one<RHReverbAudioEffect>(),
            one<RHNoiseCancelEffect>(),        one<RHBadBussMojoAudioEffect>(),  one<RHEventHorizonAudioEffect>(),
            one<RHFairlyChildishAudioEffect>(), one<RHThreeBandEQAudioEffect>(), one<RHTremoloAudioEffect>(),
            one<RHFlangeBabyAudioEffect>(),    one<RHFlangerAudioEffect>(),      one<RHSuperPitchAudioEffect>(),
        };
        for (const auto& name : RHAudioEngineWrapper::presetNames()) {
            r.push_back({"preset " + name, [name] { return composeVoicePreset(name)->effects(); }});
        }
        return r;
    }();
    return all;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

void renderChain(benchmark::State& state, const Effects& chain, const std::string& label) {
    RunLoop::resetMainForTesting(true);
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = kBuffer},
                                SyntheticAudioSource::samples({voice()}, true));
    engine.setEffects(chain);
    // The effect units come into being and receive their parameters before timing starts.
    (void)engine.audioController()->renderOffline(kBuffer);
    RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);

    double worstMs = 0, worstCpuMs = 0, totalMs = 0;
    for (auto _ : state) {
        const double cpu = threadCpuMs();
        const auto start = Clock::now();
        if (!engine.audioController()->renderOffline(kBuffer).ok()) state.SkipWithError("render failed");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worstCpuMs = std::max(worstCpuMs, threadCpuMs() - cpu);
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
    }
    const double audioMs = 1000.0 * double(state.iterations()) * kBuffer / kRate;
    state.counters["x_realtime"] = totalMs > 0 ? audioMs / totalMs : 0;
    state.counters["worst_ms"] = worstMs;
    state.counters["worst_cpu_ms"] = worstCpuMs;
    state.counters["budget_ms"] = kBudgetMs;
    state.counters["worst_pct"] = 100.0 * worstMs / kBudgetMs;
    state.SetLabel(label);
}

void BM_VoiceChain(benchmark::State& state) {
    const Row& row = rows().at(size_t(state.range(0)));
    renderChain(state, row.chain(), row.name);
}

void BM_EmptyChainBaseline(benchmark::State& state) { renderChain(state, {}, "empty chain"); }

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void configure(benchmark::internal::Benchmark* b) {
    b->DenseRange(0, int64_t(rows().size()) - 1)
        ->Iterations(kBuffersPerMinute)
        ->Repetitions(3)
        ->ComputeStatistics("min", minimum)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_VoiceChain)->Apply(configure);
BENCHMARK(BM_EmptyChainBaseline)->Apply(configure);
RH_BENCH_COMPARE(BM_VoiceChain, BM_EmptyChainBaseline);
