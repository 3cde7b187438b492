// RHSuperPitchAudioEffect: a pitch shifter. It writes the input into a circular window of
// "Window size (ms)" and reads it back at the pitch ratio; where the reader meets the writer it
// cross-fades with a second head an overlap length ahead and jumps forward. An optional low-pass
// keeps aliasing down (on the input when shifting up, on the output when shifting down). One
// channel per instance.
//
// Mended: the read and write positions are wrapped into the window whatever the ratio (up to
// 2^9 for 8 octaves up) and whenever the window shrinks, so no read leaves the sample memory.
// Threads: as RHAbstractAudioEffect (process() on the render thread).
#pragma once

#include <vector>

#include "media/RHAbstractAudioEffect.h"

namespace rh {

class RHSuperPitchAudioEffect : public RHSampleAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHSuperPitchAudioEffect)
public:
    static constexpr uint32_t kMemorySize = 64000;
    static constexpr uint32_t bufloc0 = 10000;

    RHSuperPitchAudioEffect();
    void parameterDidChange() override;
    void process(float* samples, uint32_t numFrames) override;

    // Main thread: the values in force.
    uint32_t bufferSize() const { return bufsize_; }
    double crossfadeLength() const { return xfade_; }
    double pitch() const { return pitch_; }

private:
    struct Coefficients {
        uint32_t bufsize;
        double xfade, pitch;
        bool filter;
        float a1, a2, a3, b1, b2;
        float wetmix, drymix;
    };
    float lowpass(float s);

    static constexpr float denorm = 1e-20f;
    // Main thread.
    uint32_t bufsize_ = 0;
    double xfade_ = 100, pitch_ = 1;
    // Render thread.
    std::vector<float> buffer_;
    uint32_t buffer0_ = bufloc0;
    uint32_t renderBufsize_ = 0;
    double v0_ = bufloc0;
    double renderPitch_ = 1;
    float h01_ = 0, h02_ = 0, h03_ = 0, h04_ = 0, t0_ = 0;
    float a1_ = 0, a2_ = 0, a3_ = 0, b1_ = 0, b2_ = 0;
    RealtimeHandoff<Coefficients> coefficients_;
};

}  // namespace rh
