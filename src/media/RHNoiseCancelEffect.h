// RHNoiseCancelEffect: noise suppression by the speexdsp preprocessor, run on one-sample frames at
// the session's sample rate. "Noise suppress" is stored and archived but never handed to the
// preprocessor; parameterDidChange() does nothing. One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread; the preprocessor state is
// made and destroyed on the main thread).
#pragma once

#include <cstdint>

#include "media/RHAbstractAudioEffect.h"

struct SpeexPreprocessState_;

namespace rh {

class RHNoiseCancelEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHNoiseCancelEffect)
public:
    RHNoiseCancelEffect();
    ~RHNoiseCancelEffect() override;
    void parameterDidChange() override {}
    void process(float* samples, uint32_t numFrames) override;

    // The 16-bit sample the preprocessor receives for x (NaN feeds 0).
    static int16_t quantize(float x);

private:
    SpeexPreprocessState_* state_ = nullptr;
};

}  // namespace rh
