// RHThreeBandEQAudioEffect: a three-band equaliser (crossovers "low-mid freq" and
// "mid-high freq") with a gain and a sine drive per band. With every drive 0 and every gain 0 dB
// the bands add back to the input exactly. One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHThreeBandEQAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHThreeBandEQAudioEffect)
public:
    RHThreeBandEQAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

private:
    struct Coefficients {
        double al, ah;
        float mixlg, mixmg, mixhg, mixlg1, mixmg1, mixhg1;
    };
    static constexpr float halfpiscaled = 2.2188127f;
    double lfl_ = 0, lfh_ = 0;  // render thread
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
