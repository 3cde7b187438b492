/*
 * Builds a reverberation for each channel by summing eight parallel feedback combs and sending the
 * sum through two all-pass stages in series, then mixes it with the dry input in place. The
 * constructor allocates the delay lines once, so a parameter change only moves read positions and
 * coefficients. process relies on parametersChanged having run first, which the base class's
 * render ensures.
 */
#include <algorithm>
#include <cmath>

#include "platform/audio/EffectUnits.h"

namespace rh {

namespace {
constexpr AudioUnitParameterInfo kReverbParameters[] = {
    {"DryWetMix", 0, 100, 100},
    {"Gain", -20, 20, 0},
    {"MinDelayTime", 0.0001f, 1, 0.008f},
    {"MaxDelayTime", 0.0001f, 1, 0.05f},
    {"DecayTimeAt0Hz", 0.001f, 20, 1},
    {"DecayTimeAtNyquist", 0.001f, 20, 0.5f},
    {"RandomizeReflections", 1, 1000, 1},
};
constexpr uint32_t kChannelSpread = 17;          // extra comb delay per channel, in samples
constexpr double kAllPassSeconds[] = {0.0126, 0.0100};
constexpr float kAllPassGain = 0.5f;
constexpr float kCombInput = 0.25f;
}  // namespace

std::span<const AudioUnitParameterInfo> AudioReverbUnit::parameterTable() { return kReverbParameters; }

AudioReverbUnit::AudioReverbUnit(const AudioStreamDescription& format)
    : AudioUnit(effectComponent(kAudioUnitSubTypeReverb2), format, kReverbParameters) {
    const uint32_t channels = std::min<uint32_t>(format.channels, kMaxAudioChannels);
    // One second of samples plus the largest channel offset and a small margin, so the longest
    // delay fits without reallocation.
    combLength_ = uint32_t(sampleRate()) + kChannelSpread * kMaxAudioChannels + 2;
    channels_.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        for (Comb& comb : channels_[c].combs) comb.line.assign(combLength_, 0.0f);
        for (int a = 0; a < kAllPasses; ++a) {
            // An all-pass reads and writes the same cell, so its line length is its delay: at
            // 44,100 Hz the first has 557 samples on channel 0 and 560 on channel 1.
            const auto length = uint32_t(std::lround(kAllPassSeconds[a] * sampleRate())) + 1 + 3 * c;
            channels_[c].allPasses[size_t(a)].line.assign(std::max<uint32_t>(length, 2), 0.0f);
        }
    }
}

void AudioReverbUnit::parametersChanged(const float* v) {
    const float mix = std::clamp(v[DryWetMix] / 100.0f, 0.0f, 1.0f);
    const float gain = float(std::pow(10.0, std::clamp(double(v[Gain]), -20.0, 20.0) / 20.0));
    dry_ = 1.0f - mix;
    wet_ = mix * gain;
    double lo = std::clamp(double(v[MinDelayTime]), 0.0001, 1.0);
    double hi = std::clamp(double(v[MaxDelayTime]), 0.0001, 1.0);
    if (lo > hi) std::swap(lo, hi);
    const double decay0 = std::clamp(double(v[DecayTimeAt0Hz]), 0.001, 20.0);
    const double decayNyquist = std::clamp(double(v[DecayTimeAtNyquist]), 0.001, 20.0);
    // A small linear congruential sequence seeded by the reflection pattern number; the comb
    // delays are stratified over [lo, hi] so that they never bunch together.
    uint32_t seed = uint32_t(std::clamp(std::lround(v[RandomizeReflections]), 1L, 1000L)) * 2654435761u;
    const double sr = sampleRate();
    for (int k = 0; k < kCombs; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits give u in [0, 1), keeping comb k in its own eighth of the range: for
        // 0.008 to 0.05 s, comb 0 lands between 8 and 13.25 ms.
        const double u = double(seed >> 8) / double(1u << 24);
        const double seconds = lo + (hi - lo) * (double(k) + u) / kCombs;
        const double samples = std::max(1.0, std::round(seconds * sr));
        const double actual = samples / sr;
        // The loop must lose 60 dB over the decay time: a 0.05 s delay with a 1 s decay gives
        // about 0.708, and 20 passes multiply to 0.001.
        const double g0 = std::pow(10.0, -3.0 * actual / decay0);
        const double gn = std::pow(10.0, -3.0 * actual / decayNyquist);
        const double q = std::min(1.0, gn / g0);  // wanted loop gain at Nyquist relative to 0 Hz
        feedback_[size_t(k)] = float(g0);
        // The damping low-pass has gain (1 - a) / (1 + a) at Nyquist, solved here for a: q = 0.708
        // gives about 0.171, and q = 1 gives 0, no damping.
        dampA_[size_t(k)] = float((1.0 - q) / (1.0 + q));
        for (size_t c = 0; c < kMaxAudioChannels; ++c) {
            delays_[c][size_t(k)] = std::min<uint32_t>(uint32_t(samples) + uint32_t(c) * kChannelSpread, combLength_ - 1);
        }
    }
}

void AudioReverbUnit::process(uint32_t channel, float* s, uint32_t frames) {
    if (channel >= channels_.size()) return;
    Channel& ch = channels_[channel];
    const auto& delays = delays_[channel];
    const uint32_t length = combLength_;
    for (uint32_t n = 0; n < frames; ++n) {
        const float x = s[n];
        const float in = x * kCombInput;
        float sum = 0;
        for (int k = 0; k < kCombs; ++k) {
            Comb& comb = ch.combs[size_t(k)];
            // Adding length first keeps the unsigned difference from wrapping below zero, and one
            // subtraction then brings the index back into the line.
            uint32_t read = comb.write + length - delays[size_t(k)];
            if (read >= length) read -= length;
            const float y = comb.line[read];
            // Damping shapes only what is fed back; the output sum takes the undamped y.
            comb.damp = y + dampA_[size_t(k)] * (comb.damp - y);
            comb.line[comb.write] = in + feedback_[size_t(k)] * comb.damp;
            if (++comb.write == length) comb.write = 0;
            sum += y;
        }
        float wet = sum;
        for (AllPass& ap : ch.allPasses) {
            const float delayed = ap.line[ap.write];
            const float v = wet + kAllPassGain * delayed;
            ap.line[ap.write] = v;
            if (++ap.write == ap.line.size()) ap.write = 0;
            wet = delayed - kAllPassGain * v;
        }
        s[n] = dry_ * x + wet_ * wet;
    }
}

}  // namespace rh
