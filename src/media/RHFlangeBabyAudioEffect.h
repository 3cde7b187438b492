// RHFlangeBabyAudioEffect: a flanger whose delay sweeps with a triangle or a sine wave, or in step
// with a beat when "Speed" is 0. It reads a ring of 16,384 past samples with cubic interpolation.
// "Channel Offset" is stored and archived but does not change the sound (each channel has its own
// instance with the same delay). One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include <vector>

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHFlangeBabyAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHFlangeBabyAudioEffect)
public:
    static constexpr uint32_t kRingSize = 16384;

    RHFlangeBabyAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

    // Main thread: the sweep speed in force, in Hz.
    float rate() const { return rate_; }
    // Render thread (or a test after processing): the delay of the last sample, in milliseconds.
    float currentDelay() const { return tdelay0_; }
    // Cubic interpolation over ring positions i - 1 ... i + 2 (modulo the ring) at read position
    // `back` in [0, kRingSize).
    static float interpolate(const float* ring, float back);

private:
    struct Coefficients {
        float delay, depth, feedback, mix, beat, trate, sr;
        int lfo;
        uint64_t generation;
    };
    static constexpr int triangle = 0;
    static constexpr int sinusoid = 1;
    static constexpr float twopi = 6.2831855f;
    float rate_ = 0;  // main thread
    uint64_t generation_ = 0;
    // Render thread.
    std::vector<float> buffer_;
    uint32_t counter_ = 0;
    float sdelay0_ = 0, tdelay0_ = 5;
    int dir0_ = 0;
    double tpos_ = 0;
    uint64_t appliedGeneration_ = 0;
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
