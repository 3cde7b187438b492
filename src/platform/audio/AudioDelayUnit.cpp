/*
 * Echoes a signal through one circular line per channel, with a low-pass filter inside the
 * feedback loop so that each repeat is duller than the one before. parametersChanged() turns the
 * user-facing values into per-sample coefficients, and process() applies them in place. The write
 * position and filter state stay in the channel's line, so the echo carries on across buffers.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/EffectUnits.h"

namespace rh {

namespace {
constexpr AudioUnitParameterInfo kDelayParameters[] = {
    {"EqPow Crossfade", 0, 100, 50},
    {"DelayTime", 0, 2, 1},
    {"Feedback", -100, 100, 50},
    {"LopassCutoff", 10, 22000, 15000},
};
}  // namespace

std::span<const AudioUnitParameterInfo> AudioDelayUnit::parameterTable() { return kDelayParameters; }

AudioDelayUnit::AudioDelayUnit(const AudioStreamDescription& format)
    : AudioUnit(effectComponent(kAudioUnitSubTypeDelay), format, kDelayParameters) {
    // The extra cell lets the longest delay, length_ - 1, still read a cell other than the one
    // being written.
    length_ = uint32_t(std::ceil(double(kMaxDelaySeconds) * sampleRate())) + 1;
    for (uint32_t c = 0; c < std::min<uint32_t>(format.channels, kMaxAudioChannels); ++c) {
        lines_[c].samples.assign(length_, 0.0f);
    }
}

void AudioDelayUnit::parametersChanged(const float* v) {
    // Equal-power crossfade: at 50 both gains are about 0.707, so their squares add up to 1. The
    // ends are set to exactly 0.
    const double mix = std::clamp(double(v[WetDryMix]) / 100.0, 0.0, 1.0);
    dry_ = mix >= 1.0 ? 0.0f : float(std::cos(mix * std::numbers::pi / 2));
    wet_ = mix <= 0.0 ? 0.0f : float(std::sin(mix * std::numbers::pi / 2));
    const double samples = std::round(std::clamp(double(v[DelayTime]), 0.0, double(kMaxDelaySeconds)) * sampleRate());
    delay_ = uint32_t(std::clamp(samples, 0.0, double(length_ - 1)));
    feedback_ = std::clamp(v[Feedback] / 100.0f, -1.0f, 1.0f);
    const double cutoff = std::clamp(double(v[LopassCutoff]), 10.0, 22000.0);
    // One-pole coefficient: 15000 Hz at 48000 Hz gives about 0.14, and lower cutoffs move it
    // towards 1, which means heavier smoothing.
    lowpassA_ = float(std::exp(-2.0 * std::numbers::pi * cutoff / sampleRate()));
}

void AudioDelayUnit::process(uint32_t channel, float* s, uint32_t frames) {
    Line& line = lines_[channel];
    if (line.samples.empty()) return;
    float* mem = line.samples.data();
    uint32_t write = line.write;
    float lp = line.lowpass;
    const uint32_t length = length_, delay = delay_;
    for (uint32_t n = 0; n < frames; ++n) {
        const float x = s[n];
        float d;
        // With no delay the read position would be the write cell, which holds the oldest sample.
        // The input is used directly instead, and the line and feedback are bypassed.
        if (delay == 0) {
            d = x;
        } else {
            // Adding `length` first keeps the unsigned value from going below zero: with length
            // 10, delay 5 and write 2 it reads cell 7, and with write 8 it reads 13 - 10 = 3.
            uint32_t read = write + length - delay;
            if (read >= length) read -= length;
            d = mem[read];
        }
        lp = d + lowpassA_ * (lp - d);
        if (delay != 0) {
            mem[write] = x + feedback_ * lp;
            if (++write == length) write = 0;
        }
        s[n] = dry_ * x + wet_ * lp;
    }
    line.write = write;
    line.lowpass = lp;
}

}  // namespace rh
