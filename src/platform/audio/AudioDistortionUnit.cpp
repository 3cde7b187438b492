/*
 * Distorts a signal in a fixed chain: comb delay, sample holding and rounding, polynomial shaping,
 * ring modulation and a soft clip, followed by a blend with the untouched input.
 * parametersChanged() converts percentages, decibels, milliseconds and hertz into the factors that
 * process() uses for each sample. The delay line, held sample and oscillator phases are kept per
 * channel and written back after each buffer, so there is no break between buffers.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/EffectUnits.h"

namespace rh {

namespace {
// The bounds here are the same ones parametersChanged() clamps to, so the two have to change
// together.
constexpr AudioUnitParameterInfo kDistortionParameters[] = {
    {"Delay", 0.1f, 500, 0.1f},
    {"Decay", 0.1f, 50, 1},
    {"DelayMix", 0, 100, 50},
    {"Decimation", 0, 100, 0},
    {"Rounding", 0, 100, 0},
    {"DecimationMix", 0, 100, 50},
    {"LinearTerm", 0, 1, 1},
    {"SquaredTerm", 0, 20, 0},
    {"CubicTerm", 0, 20, 0},
    {"PolynomialMix", 0, 100, 50},
    {"RingModFreq1", 0.5f, 8000, 100},
    {"RingModFreq2", 0.5f, 8000, 100},
    {"RingModBalance", 0, 100, 50},
    {"RingModMix", 0, 100, 0},
    {"SoftClipGain", -80, 20, -6},
    {"FinalMix", 0, 100, 50},
};
constexpr double kTwoPi = 2.0 * std::numbers::pi;

float percent(float v) { return std::clamp(v / 100.0f, 0.0f, 1.0f); }
}  // namespace

std::span<const AudioUnitParameterInfo> AudioDistortionUnit::parameterTable() { return kDistortionParameters; }

AudioDistortionUnit::AudioDistortionUnit(const AudioStreamDescription& format)
    : AudioUnit(effectComponent(kAudioUnitSubTypeDistortion), format, kDistortionParameters) {
    length_ = uint32_t(std::ceil(double(kMaxDelaySeconds) * sampleRate())) + 2;
    for (uint32_t c = 0; c < std::min<uint32_t>(format.channels, kMaxAudioChannels); ++c) {
        channels_[c].line.assign(length_, 0.0f);
    }
}

void AudioDistortionUnit::parametersChanged(const float* v) {
    const double delayMs = std::clamp(double(v[Delay]), 0.1, 500.0);
    // At least one sample, since a delay of 0 would read the oldest cell of the line. The shortest
    // setting, 0.1 ms, is 4.8 samples at 48000 Hz and becomes 5.
    delay_ = uint32_t(std::clamp(std::round(delayMs / 1000.0 * sampleRate()), 1.0, double(length_ - 1)));
    const double decay = std::clamp(double(v[Decay]), 0.1, 50.0);
    // The comb's feedback stays below 1, so its echoes die out: a decay of 1 gives 0.001 and 50
    // gives about 0.87.
    comb_ = float(std::pow(10.0, -3.0 / decay));
    delayMix_ = percent(v[DelayMix]);
    // 0 percent holds each sample for one frame, which changes nothing; 100 percent holds it for
    // kMaxHold frames.
    hold_ = 1 + uint32_t(std::lround(percent(v[Decimation]) * (kMaxHold - 1)));
    const float rounding = percent(v[Rounding]);
    // Steps per unit of amplitude, falling exponentially: 50 percent gives about 181 steps and 100
    // percent gives 1, leaving whole numbers only. The value 0 means that rounding is off.
    levels_ = rounding > 0 ? float(std::exp2(15.0 - double(rounding) * 15.0)) : 0.0f;
    decimationMix_ = percent(v[DecimationMix]);
    linear_ = std::clamp(v[LinearTerm], 0.0f, 1.0f);
    squared_ = std::clamp(v[SquaredTerm], 0.0f, 20.0f);
    cubic_ = std::clamp(v[CubicTerm], 0.0f, 20.0f);
    polyMix_ = percent(v[PolynomialMix]);
    inc1_ = kTwoPi * std::clamp(double(v[RingModFreq1]), 0.5, 8000.0) / sampleRate();
    inc2_ = kTwoPi * std::clamp(double(v[RingModFreq2]), 0.5, 8000.0) / sampleRate();
    balance_ = percent(v[RingModBalance]);
    ringMix_ = percent(v[RingModMix]);
    // Decibels to a linear factor: -6 dB is about 0.5. It is never 0, so process() can divide by
    // it.
    clipGain_ = float(std::pow(10.0, std::clamp(double(v[SoftClipGain]), -80.0, 20.0) / 20.0));
    finalMix_ = percent(v[FinalMix]);
}

void AudioDistortionUnit::process(uint32_t channel, float* s, uint32_t frames) {
    Channel& ch = channels_[channel];
    if (ch.line.empty()) return;
    float* line = ch.line.data();
    uint32_t write = ch.write, holdCount = ch.holdCount;
    float held = ch.held;
    double p1 = ch.phase1, p2 = ch.phase2;
    const uint32_t length = length_;
    const float inverseClip = 1.0f / clipGain_;
    for (uint32_t n = 0; n < frames; ++n) {
        const float x = s[n];
        // Comb delay.
        uint32_t read = write + length - delay_;
        if (read >= length) read -= length;
        const float d = line[read];
        // Written after the read, so `d` is the sample from delay_ frames ago and its echo feeds
        // back into the line.
        line[write] = x + comb_ * d;
        if (++write == length) write = 0;
        const float x1 = x + delayMix_ * (d - x);
        // Decimation: hold one sample for `hold_` samples, then round to the chosen precision.
        if (holdCount == 0) held = x1;
        // With hold_ at 3, one sample serves three frames. The comparison is >= because hold_ can
        // shrink between buffers while the count carries over.
        if (++holdCount >= hold_) holdCount = 0;
        float crushed = held;
        if (levels_ > 0) crushed = std::round(crushed * levels_) / levels_;
        const float x2 = x1 + decimationMix_ * (crushed - x1);
        // Polynomial shaper.
        const float poly = x2 * (linear_ + x2 * (squared_ + x2 * cubic_));
        const float x3 = x2 + polyMix_ * (poly - x2);
        // Ring modulation.
        const float carrier = float((1.0 - balance_) * std::sin(p1) + balance_ * std::sin(p2));
        p1 += inc1_;
        p2 += inc2_;
        // Wrapping keeps the phases small and precise over long runs. One subtraction is enough
        // while the frequency is below the sample rate.
        if (p1 >= kTwoPi) p1 -= kTwoPi;
        if (p2 >= kTwoPi) p2 -= kTwoPi;
        const float x4 = x3 + ringMix_ * (x3 * carrier - x3);
        // Soft clip.
        const float y = std::tanh(x4 * clipGain_) * inverseClip;
        s[n] = x + finalMix_ * (y - x);
    }
    ch.write = write;
    ch.holdCount = holdCount;
    ch.held = held;
    ch.phase1 = p1;
    ch.phase2 = p2;
}

}  // namespace rh
