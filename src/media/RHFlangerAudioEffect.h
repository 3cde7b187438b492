// RHFlangerAudioEffect: a flanger whose delay sweeps with a sine wave over a delay line of
// "length (ms)" (up to 500,000 samples of memory). The line has ceil(length) positions, one float
// each; the read position wraps over all of them and a fractional position is resolved by linear
// interpolation between its two stored neighbours, so an impulse comes back whole. A length of 0
// reads nothing (only the dry part is heard). One channel per instance.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include <vector>

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHFlangerAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHFlangerAudioEffect)
public:
    static constexpr uint32_t kMemorySize = 500000;

    RHFlangerAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

    // Main thread: the delay line's length in samples (may be fractional).
    double delayLength() const { return delaylen_; }

private:
    struct Coefficients {
        double delaylen, dppossc, dpbacksc;
        float wetmix, wetmix2, drymix2;
        uint32_t positions;  // whole positions of the line: ceil(delaylen)
    };
    double delaylen_ = 0;  // main thread
    // Render thread.
    std::vector<float> buffer_;
    uint32_t delaypos_ = 0;
    double dppos_ = 0;
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
