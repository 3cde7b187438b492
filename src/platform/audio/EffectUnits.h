// The three effect units of the engine. Each documents its parameters in number order; the
// numbering is the units' public contract (voice effects set them by number).
//
// Threads: as AudioUnit (made on the control thread, rendered on the render thread).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/audio/AudioUnit.h"

namespace rh {

// 'dely': an echo. Per channel: a delay line of up to 2 s; the delayed signal passes a one-pole
// low-pass (unity gain at 0 Hz) and is fed back into the line.
//   0 "EqPow Crossfade"  0..100 %, default 50: equal-power dry/wet balance (0 = dry only)
//   1 "DelayTime"        0..2 s, default 1: the echo comes this many seconds (rounded to whole
//                        samples) after the sound; 0 passes the low-passed input through
//   2 "Feedback"         -100..100 %, default 50: each echo is this fraction of the one before
//   3 "LopassCutoff"     10..22000 Hz, default 15000: cutoff of the low-pass in the echo path
class AudioDelayUnit final : public AudioUnit {
public:
    enum Parameter : uint32_t { WetDryMix = 0, DelayTime = 1, Feedback = 2, LopassCutoff = 3 };
    static constexpr float kMaxDelaySeconds = 2.0f;
    static std::span<const AudioUnitParameterInfo> parameterTable();

    explicit AudioDelayUnit(const AudioStreamDescription& format);

private:
    void parametersChanged(const float* values) override;
    void process(uint32_t channel, float* samples, uint32_t frames) override;

    struct Line {
        std::vector<float> samples;
        uint32_t write = 0;
        float lowpass = 0;
    };
    std::array<Line, kMaxAudioChannels> lines_;
    uint32_t length_ = 0;
    uint32_t delay_ = 0;
    float feedback_ = 0, dry_ = 1, wet_ = 0, lowpassA_ = 0;
};

// 'dist': a multi-stage distortion. Per sample and channel, in this order: a short comb delay, a
// decimator (sample-and-hold and bit rounding), a polynomial shaper, a ring modulator with two
// oscillators, and a soft clipper; the result is mixed with the dry input.
//   0 "Delay" 0.1..500 ms (0.1)         comb delay
//   1 "Decay" 0.1..50 (1)               echoes of the comb until they fall by 60 dB
//   2 "DelayMix" 0..100 % (50)
//   3 "Decimation" 0..100 % (0)         0 keeps every sample, 100 holds each for 32 samples
//   4 "Rounding" 0..100 % (0)           0 keeps full precision, 100 rounds to 1 bit
//   5 "DecimationMix" 0..100 % (50)
//   6 "LinearTerm" 0..1 (1)             shaper: a*x + b*x^2 + c*x^3
//   7 "SquaredTerm" 0..20 (0)
//   8 "CubicTerm" 0..20 (0)
//   9 "PolynomialMix" 0..100 % (50)
//  10 "RingModFreq1" 0.5..8000 Hz (100)
//  11 "RingModFreq2" 0.5..8000 Hz (100)
//  12 "RingModBalance" 0..100 % (50)    0 = first oscillator only, 100 = second only
//  13 "RingModMix" 0..100 % (0)
//  14 "SoftClipGain" -80..20 dB (-6)    drive into tanh; small signals keep their level
//  15 "FinalMix" 0..100 % (50)          0 = dry input only
class AudioDistortionUnit final : public AudioUnit {
public:
    enum Parameter : uint32_t {
        Delay = 0, Decay, DelayMix, Decimation, Rounding, DecimationMix, LinearTerm, SquaredTerm, CubicTerm,
        PolynomialMix, RingModFreq1, RingModFreq2, RingModBalance, RingModMix, SoftClipGain, FinalMix
    };
    static constexpr float kMaxDelaySeconds = 0.5f;
    static constexpr uint32_t kMaxHold = 32;
    static std::span<const AudioUnitParameterInfo> parameterTable();

    explicit AudioDistortionUnit(const AudioStreamDescription& format);

private:
    void parametersChanged(const float* values) override;
    void process(uint32_t channel, float* samples, uint32_t frames) override;

    struct Channel {
        std::vector<float> line;
        uint32_t write = 0;
        uint32_t holdCount = 0;
        float held = 0;
        double phase1 = 0, phase2 = 0;  // ring oscillators, the same on every channel
    };
    std::array<Channel, kMaxAudioChannels> channels_;
    uint32_t length_ = 0;
    uint32_t delay_ = 1;
    float comb_ = 0, delayMix_ = 0;
    uint32_t hold_ = 1;
    float levels_ = 0;  // 0: no rounding
    float decimationMix_ = 0;
    float linear_ = 1, squared_ = 0, cubic_ = 0, polyMix_ = 0;
    double inc1_ = 0, inc2_ = 0;
    float balance_ = 0, ringMix_ = 0;
    float clipGain_ = 1, finalMix_ = 0;
};

// 'rvb2': a reverberation of eight damped comb filters feeding two all-pass diffusers per channel.
// The comb delays are spread between the minimum and maximum delay times by a pattern chosen by
// "RandomizeReflections"; each comb's feedback and damping give the requested decay times at 0 Hz
// and at the Nyquist frequency.
//   0 "DryWetMix" 0..100 % (100)
//   1 "Gain" -20..20 dB (0)                   level of the reverberation
//   2 "MinDelayTime" 0.0001..1 s (0.008)
//   3 "MaxDelayTime" 0.0001..1 s (0.05)
//   4 "DecayTimeAt0Hz" 0.001..20 s (1)         time to fall by 60 dB
//   5 "DecayTimeAtNyquist" 0.001..20 s (0.5)
//   6 "RandomizeReflections" 1..1000 (1)
class AudioReverbUnit final : public AudioUnit {
public:
    enum Parameter : uint32_t {
        DryWetMix = 0, Gain, MinDelayTime, MaxDelayTime, DecayTimeAt0Hz, DecayTimeAtNyquist, RandomizeReflections
    };
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 2;
    static std::span<const AudioUnitParameterInfo> parameterTable();

    explicit AudioReverbUnit(const AudioStreamDescription& format);

private:
    void parametersChanged(const float* values) override;
    void process(uint32_t channel, float* samples, uint32_t frames) override;

    struct Comb {
        std::vector<float> line;
        uint32_t write = 0;
        float damp = 0;
    };
    struct AllPass {
        std::vector<float> line;
        uint32_t write = 0;
    };
    struct Channel {
        std::array<Comb, kCombs> combs;
        std::array<AllPass, kAllPasses> allPasses;
    };
    std::vector<Channel> channels_;  // one per format channel, sized once
    uint32_t combLength_ = 0;
    std::array<std::array<uint32_t, kCombs>, kMaxAudioChannels> delays_{};
    std::array<float, kCombs> feedback_{};
    std::array<float, kCombs> dampA_{};
    float dry_ = 0, wet_ = 1;
};

}  // namespace rh
