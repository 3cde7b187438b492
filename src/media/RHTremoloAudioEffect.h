// RHTremoloAudioEffect: a cosine tremolo ("frequency (Hz)", depth "amount (dB)"). Its phase starts
// at 0 and is never wrapped. One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHTremoloAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHTremoloAudioEffect)
public:
    RHTremoloAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

private:
    struct Coefficients {
        double adv, amount, sc;
    };
    double pos_ = 0;  // render thread
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
