// RHBadBussMojoAudioEffect: a waveshaper with soft positive and negative thresholds, a drive
// stage ("Mod A") and a sine shaper ("Mod B"). One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHBadBussMojoAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHBadBussMojoAudioEffect)
public:
    RHBadBussMojoAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

private:
    struct Coefficients {
        float pt, nt, pl, nl, pts, nts, ptt, ntt, ptsv, ntsv;
        float mixa, mixa1, mixb, mixb1, drivea1, drivea2;
    };
    static constexpr float halfpi = 1.5707964f;
    float drive_ = 0;
    float diff_ = 0, mult_ = 0;  // render thread
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
