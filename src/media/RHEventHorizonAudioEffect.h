// RHEventHorizonAudioEffect: a clipper with a soft knee below its ceiling. "Soft clip ratio" is
// stored and archived but does not change the sound. One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHEventHorizonAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHEventHorizonAudioEffect)
public:
    RHEventHorizonAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

private:
    struct Coefficients {
        float threshdb, ceiling, ceildb, makeup, sc, scv, peakdb, scmult;
    };
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
