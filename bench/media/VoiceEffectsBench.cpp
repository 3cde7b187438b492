// Each voice effect and each voice preset over 60 s of stereo voice, rendered offline through the
// voice-effect engine in 512-frame buffers: the real-time factor (audio seconds per second of
// work) and the worst time for one buffer beside its real-time budget (512 / 44,100 s = 11.6 ms).
// The first row is the engine with an empty chain, the baseline the effects add to.
//
// Wall-clock worst cases on a shared machine include time the thread spent preempted, so the
// worst buffer is also given in thread CPU time, and the 99.9th percentile of the wall time; each
// figure is the best of three passes.
//
//   media_voice_effects_bench [seconds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <ctime>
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

namespace {

using namespace rh;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBuffer = 512;
constexpr double kRate = 44100;
constexpr double kBudgetMs = 1000.0 * kBuffer / kRate;

std::vector<float> voice(size_t frames) {
    std::vector<float> out(frames);
    double phase = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double f0 = 150 * (1 + 0.02 * std::sin(2 * std::numbers::pi * 5 * double(n) / kRate));
        phase += 2 * std::numbers::pi * f0 / kRate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        out[n] = float(0.2 * v);
    }
    return out;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct Row {
    std::string name;
    std::function<RHAbstractAudioEffect::Effects()> chain;
};

struct Pass {
    double rtf, worstMs, worstCpuMs, p999Ms;
};

Pass runPass(const Row& row, const std::vector<float>& input, double seconds) {
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = kBuffer},
                                SyntheticAudioSource::samples({input}, true));
    engine.setEffects(row.chain());
    // Let the effect units come into being and receive their parameters.
    (void)engine.audioController()->renderOffline(kBuffer);
    RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);

    const auto buffers = size_t(seconds * kRate / kBuffer);
    Pass pass{0, 0, 0, 0};
    double totalMs = 0;
    std::vector<double> times;
    times.reserve(buffers);
    for (size_t i = 0; i < buffers; ++i) {
        const double cpuStart = threadCpuMs();
        const auto start = Clock::now();
        (void)engine.audioController()->renderOffline(kBuffer);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        pass.worstCpuMs = std::max(pass.worstCpuMs, threadCpuMs() - cpuStart);
        pass.worstMs = std::max(pass.worstMs, ms);
        totalMs += ms;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    pass.p999Ms = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.999))];
    pass.rtf = 1000.0 * double(buffers * kBuffer) / kRate / totalMs;
    return pass;
}

// The best of three passes: the worst buffer of a pass also holds whatever else the machine did.
void measure(const Row& row, const std::vector<float>& input, double seconds) {
    Pass best{0, 1e9, 1e9, 1e9};
    for (int i = 0; i < 3; ++i) {
        const Pass p = runPass(row, input, seconds);
        best.rtf = std::max(best.rtf, p.rtf);
        best.worstMs = std::min(best.worstMs, p.worstMs);
        best.worstCpuMs = std::min(best.worstCpuMs, p.worstCpuMs);
        best.p999Ms = std::min(best.p999Ms, p.p999Ms);
    }
    std::printf("%-30s %10.1f %10.3f %10.3f %10.3f %8.1f %7.1f%% %7.1f%%\n", row.name.c_str(), best.rtf, best.worstMs,
                best.worstCpuMs, best.p999Ms, kBudgetMs, 100.0 * best.worstMs / kBudgetMs,
                100.0 * best.worstCpuMs / kBudgetMs);
}

template <class T>
std::function<RHAbstractAudioEffect::Effects()> one() {
    return [] { return RHAbstractAudioEffect::Effects{T::make()}; };
}

}  // namespace

int main(int argc, char** argv) {
    RunLoop::resetMainForTesting(true);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
    const auto input = voice(size_t(10 * kRate));
    std::vector<Row> rows = {
        {"(empty chain: baseline)", [] { return RHAbstractAudioEffect::Effects{}; }},
        {"RHDelayAudioEffect", one<RHDelayAudioEffect>()},
        {"RHDistortionAudioEffect", one<RHDistortionAudioEffect>()},
        {"RHReverbAudioEffect", one<RHReverbAudioEffect>()},
        {"RHNoiseCancelEffect", one<RHNoiseCancelEffect>()},
        {"RHBadBussMojoAudioEffect", one<RHBadBussMojoAudioEffect>()},
        {"RHEventHorizonAudioEffect", one<RHEventHorizonAudioEffect>()},
        {"RHFairlyChildishAudioEffect", one<RHFairlyChildishAudioEffect>()},
        {"RHThreeBandEQAudioEffect", one<RHThreeBandEQAudioEffect>()},
        {"RHTremoloAudioEffect", one<RHTremoloAudioEffect>()},
        {"RHFlangeBabyAudioEffect", one<RHFlangeBabyAudioEffect>()},
        {"RHFlangerAudioEffect", one<RHFlangerAudioEffect>()},
        {"RHSuperPitchAudioEffect", one<RHSuperPitchAudioEffect>()},
    };
    for (const auto& name : RHAudioEngineWrapper::presetNames()) {
        rows.push_back({"preset \"" + name + "\"", [name] { return composeVoicePreset(name)->effects(); }});
    }
    std::printf("%.0f s of stereo voice at 44.1 kHz in %u-frame buffers, offline, one thread\n", seconds, kBuffer);
    std::printf("%-30s %10s %10s %10s %10s %8s %8s %8s\n", "chain", "x realtime", "worst ms", "worst cpu", "p99.9 ms",
                "budget", "worst/b", "cpu/b");
    for (const Row& row : rows) measure(row, input, seconds);
    std::printf("goal: every preset's worst buffer within 25%% of its budget\n");
    return 0;
}
