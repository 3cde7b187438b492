// RHFairlyChildishAudioEffect: a compressor with an RMS level detector, a biased ratio and
// attack/release pairs chosen by "Time Constant" (1..6; any other value keeps the pair in force).
// "AGC" is stored and archived but does not change the sound. One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHFairlyChildishAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHFairlyChildishAudioEffect)
public:
    RHFairlyChildishAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

    // Main thread: the attack and release times in force, in seconds.
    double attackTime() const { return attime_; }
    double releaseTime() const { return reltime_; }

private:
    struct Coefficients {
        float thresh, threshv, ratio, bias, makeup, makeupv, timeconstant;
        float atcoef, relcoef, rmscoef;
    };
    // Main thread.
    double attime_ = 0.0002, reltime_ = 0.3, rmstime_ = 0.00005;
    // Render thread.
    float runave_ = 0, rundb_ = 0, overdb_ = 0, cratio_ = 0;
    static constexpr float dcoffset = 0;
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
