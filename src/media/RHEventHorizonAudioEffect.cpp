/*
 * Derives the clipper's constants whenever a parameter changes and applies them to each sample in
 * place. parameterDidChange publishes a complete new set, and process acquires one set per block,
 * so a block is never computed from a mix of old and new values.
 */
#include "media/RHEventHorizonAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kEventHorizonSpecs[] = {
    {"Threshold", 0, -30, 0, 0.01f},
    {"Ceiling", -0.1f, -20, 0, 0.1f},
    {"Soft clip (dB)", 2, 0, 6, 0.01f},
    {"Soft clip ratio", 10, 3, 20, 0.1f},
};
constexpr double kEventHorizonLevelScale = 2.081368923187256;
}  // namespace

RHEventHorizonAudioEffect::RHEventHorizonAudioEffect() : RHSampleAudioEffect(kEventHorizonSpecs) {}

void RHEventHorizonAudioEffect::parameterDidChange() {
    Coefficients c{};
    c.threshdb = parameterValue(0);
    c.ceildb = parameterValue(1);
    c.ceiling = std::exp(c.ceildb * db2log);
    // The gain lifts the threshold to the ceiling: threshold -10 and ceiling -0.1 give 9.9 dB.
    c.makeup = std::exp((c.ceildb - c.threshdb) * db2log);
    c.sc = -parameterValue(2);
    c.scv = std::exp(c.sc * db2log);
    c.peakdb = c.ceildb + 25;
    // With the default values this is (-0.1 + 2) / (24.9 + 2), about 0.07.
    c.scmult = std::fabs((c.ceildb - c.sc) / (c.peakdb - c.sc));
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHEventHorizonAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    // Until a set has been published, the samples pass unchanged.
    if (c == nullptr) return;
    for (uint32_t n = 0; n < numFrames; ++n) {
        const float m = s[n] * c->makeup;
        const float a = std::fabs(m);
        const float sign = m > 0 ? 1.0f : (m < 0 ? -1.0f : 0.0f);
        float y = m;
        // Quieter samples get the gain alone. The knee level is above zero, so the logarithm never
        // sees zero.
        if (a > c->scv) {
            const double level = std::log(double(a)) * kEventHorizonLevelScale * log2db;
            y = sign * float(c->scv + std::exp((level - c->ceildb) * c->scmult) * db2log);
        }
        s[n] = sign * std::min(c->ceiling, std::fabs(y));
    }
}

}  // namespace rh
