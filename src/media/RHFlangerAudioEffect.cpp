/*
 * Mixes the input with a copy read from a circular line at a distance that follows a sine, and
 * writes the input plus some of that copy back. parameterDidChange() converts lengths and levels
 * once; process() advances the sine, reads, writes and mixes for each sample.
 */
#include "media/RHFlangerAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kFlangerSpecs[] = {
    {"length (ms)", 6, 0, 200, 1},
    {"feedback (dB)", -120, -120, 6, 1},
    {"wet mix (dB)", -6, -120, 6, 1},
    {"dry mix (dB)", -6, -120, 6, 1},
    {"rate (hz)", 0.6f, 0.001f, 100, 0.1f},
};
}  // namespace

RHFlangerAudioEffect::RHFlangerAudioEffect() : RHSampleAudioEffect(kFlangerSpecs), buffer_(kMemorySize, 0.0f) {}

void RHFlangerAudioEffect::parameterDidChange() {
    const double sr = sampleRate();
    Coefficients c{};
    c.delaylen = std::min(double(parameterValue(0)) * sr / 1000, double(kMemorySize));
    c.positions = uint32_t(std::min(std::ceil(c.delaylen), double(kMemorySize)));
    // Every 6 dB doubles the gain: -6 gives 0.5 and 6 gives 2. wetmix scales what is fed back into
    // the line, wetmix2 what is heard.
    c.wetmix = float(std::exp2(parameterValue(1) / 6.0));
    c.wetmix2 = float(std::exp2(parameterValue(2) / 6.0));
    c.drymix2 = float(std::exp2(parameterValue(3) / 6.0));
    c.dppossc = parameterValue(4) * 6.283185307179586 / sr;
    // Multiplied by sin + 1, which runs from 0 to 2. At 44,100 Hz, 6 ms is 264.6 samples, so this
    // is 131.3 and the read trails the writer by 1 to 263.6 samples.
    c.dpbacksc = c.delaylen * 0.5 - 1;
    delaylen_ = c.delaylen;
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHFlangerAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    const uint32_t positions = c->positions;
    float* line = buffer_.data();
    for (uint32_t n = 0; n < numFrames; ++n) {
        const float x = s[n];
        dppos_ += c->dppossc;
        if (positions == 0) {
            s[n] = x * c->drymix2;
            continue;
        }
        if (delaypos_ >= positions) delaypos_ = 0;  // the line got shorter
        const double dpback = (std::sin(dppos_) + 1) * c->dpbacksc;
        double dpi = double(delaypos_) - dpback - 1;
        // Wrapped over the line's whole positions (a fractional length has ceil(length) of them),
        // so that the read keeps one distance from the writer across the wrap.
        if (dpi < 0) dpi += positions;
        // Keep the read inside the line whatever the sweep asks for.
        if (!std::isfinite(dpi)) dpi = 0;
        dpi = std::fmod(dpi, double(positions));
        if (dpi < 0) dpi += positions;
        // Adding positions to a tiny negative value can round up to positions itself. The clamp
        // then gives the last index with a fraction of 1, which reads line[0].
        const uint32_t i0 = std::min(uint32_t(dpi), positions - 1);
        const uint32_t i1 = i0 + 1 >= positions ? 0 : i0 + 1;
        const float frac = float(dpi - double(i0));
        const float r = line[i0] + frac * (line[i1] - line[i0]);
        line[delaypos_] = x + r * c->wetmix;
        if (double(++delaypos_) >= c->delaylen) delaypos_ = 0;
        s[n] = r * c->wetmix2 + x * c->drymix2;
    }
}

}  // namespace rh
