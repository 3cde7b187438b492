// Each voice effect and each voice preset over 60 s of stereo voice, rendered offline through the
// voice-effect engine in 512-frame buffers: the real-time factor (audio seconds per second of
// work) and the worst time for one buffer beside its real-time budget (512 / 44,100 s = 11.6 ms).
// The first row is the engine with an empty chain, the baseline the effects add to.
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

struct Row {
    std::string name;
    std::function<RHAbstractAudioEffect::Effects()> chain;
};

void measure(const Row& row, const std::vector<float>& input, double seconds) {
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = kBuffer},
                                SyntheticAudioSource::samples({input}, true));
    engine.setEffects(row.chain());
    // Let the effect units come into being and receive their parameters.
    (void)engine.audioController()->renderOffline(kBuffer);
    RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);

    const auto buffers = size_t(seconds * kRate / kBuffer);
    double worstMs = 0, totalMs = 0;
    for (size_t i = 0; i < buffers; ++i) {
        const auto start = Clock::now();
        (void)engine.audioController()->renderOffline(kBuffer);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
    }
    const double audioMs = 1000.0 * double(buffers * kBuffer) / kRate;
    std::printf("%-30s %10.1f %12.3f %10.1f %9.1f%%\n", row.name.c_str(), audioMs / totalMs, worstMs, kBudgetMs,
                100.0 * worstMs / kBudgetMs);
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
    std::printf("%-30s %10s %12s %10s %10s\n", "chain", "x realtime", "worst ms", "budget ms", "of budget");
    for (const Row& row : rows) measure(row, input, seconds);
    std::printf("goal: every preset's worst buffer within 25%% of its budget\n");
    return 0;
}
