/*
 * Delays each sample by a slowly moving time and mixes it with the input, feeding part of the
 * delayed sound back into the ring. parameterDidChange() works out the sweep per sample and
 * publishes it with a new generation number; process() restarts the sweep when it sees a new
 * number, then for each sample reads, writes, mixes and moves the delay on.
 */
#include "media/RHFlangeBabyAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kFlangeBabySpecs[] = {
    {"Flange (Delay)", 5, 1, 10, 0.01f},
    {"Depth", 0.5f, 0, 1, 0.01f},
    {"Feedback", 0, -1, 1, 0.01f},
    {"Speed (Hz, 0=tempo)", 0, 0, 10, 0.01f},
    {"Mix", 0.5f, 0, 1, 0.01f},
    {"Channel Offset", 0, 0, 5, 0.01f},
    {"beatsync - fraction of whole note", 0.25f, 0.0625f, 4, 0.0625f},
    {"LFO Waveform", 0, 0, 1, 1},
};
// Works as a modulo only because the ring size is a power of two.
constexpr uint32_t kMask = RHFlangeBabyAudioEffect::kRingSize - 1;
}  // namespace

RHFlangeBabyAudioEffect::RHFlangeBabyAudioEffect()
    : RHSampleAudioEffect(kFlangeBabySpecs), buffer_(kRingSize, 0.0f) {}

void RHFlangeBabyAudioEffect::parameterDidChange() {
    const float sr = float(sampleRate());
    Coefficients c{};
    c.sr = sr;
    c.generation = ++generation_;
    c.delay = parameterValue(0);
    c.beat = parameterValue(6) * 240;
    c.feedback = parameterValue(2);
    c.depth = parameterValue(1) * (c.delay - 0.1f);
    c.mix = parameterValue(4);
    c.lfo = parameterValue(7) == 0 ? triangle : sinusoid;
    rate_ = parameterValue(3);
    // Speed 0 follows the beat: the default fraction 0.25 gives 60, so 20 / 60, one sweep every 3
    // s.
    if (rate_ == 0) rate_ = 20 / c.beat;
    // A triangle travels 4 * depth per cycle. Delay 5 and depth 0.5 give 2.45 ms, so it swings
    // between 2.55 and 7.45 ms.
    c.trate = c.lfo == triangle ? 4 * c.depth / (sr / rate_) : twopi / (sr / rate_);
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

float RHFlangeBabyAudioEffect::interpolate(const float* ring, float back) {
    if (!(back >= 0)) back = 0;  // also NaN
    const auto i = uint32_t(back);
    const float f = back - float(i);
    const float ym = ring[(i + kMask) & kMask];
    const float y0 = ring[i & kMask];
    const float y1 = ring[(i + 1) & kMask];
    const float y2 = ring[(i + 2) & kMask];
    // The cubic passes through its middle points: f = 0 gives y0 and f = 1 gives y1, so
    // neighbouring stretches join without a step.
    const float c0 = y0;
    const float c1 = 0.5f * (y1 - ym);
    const float c2 = ym - 2.5f * y0 + 2 * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym) + 1.5f * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + c0;
}

void RHFlangeBabyAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    // The longest delay the ring can serve; the sweep never asks for more at the rates the
    // session offers, but a read must never leave the ring whatever the rate.
    const float maxDelaySamples = float(kRingSize - 3);
    if (c->generation != appliedGeneration_) {
        appliedGeneration_ = c->generation;
        tdelay0_ = c->delay;
        tpos_ = 0;
        sdelay0_ = std::clamp(tdelay0_ / 1000 * c->sr, 0.0f, maxDelaySamples);
    }
    float* ring = buffer_.data();
    for (uint32_t n = 0; n < numFrames; ++n) {
        const float x = s[n];
        // The read comes before the write at counter_. With counter_ at 100 and a delay of 220.5
        // samples, -120.5 wraps to 16263.5.
        float back = float(counter_) - sdelay0_;
        if (back < 0) back += float(kRingSize);
        const float d = interpolate(ring, back);
        ring[counter_] = x + c->feedback * d;
        counter_ = (counter_ + 1) & kMask;
        const float out = x * (1 - c->mix) + c->mix * d;
        if (c->lfo == triangle) {
            tdelay0_ = dir0_ == 0 ? tdelay0_ - c->trate : tdelay0_ + c->trate;
            if (tdelay0_ >= c->delay + c->depth) dir0_ = 0;
            if (tdelay0_ <= c->delay - c->depth) dir0_ = 1;
        } else {
            tdelay0_ = float(c->delay + (c->delay - 0.1) * std::sin(tpos_));
            tpos_ += c->trate;
            if (tpos_ > twopi) tpos_ = 0;
        }
        sdelay0_ = std::clamp(tdelay0_ / 1000 * c->sr, 0.0f, maxDelaySamples);
        s[n] = out;
    }
}

}  // namespace rh
