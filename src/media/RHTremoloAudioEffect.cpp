/*
 * Multiplies the samples by a raised cosine whose step and depth parameterDidChange() publishes as
 * one set for process(), which passes samples through while there is no set.
 */
#include "media/RHTremoloAudioEffect.h"

#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kTremoloSpecs[] = {
    {"frequency (Hz)", 6, 0, 200, 1},
    {"amount (dB)", -120, -120, 6, 1},
};
}  // namespace

RHTremoloAudioEffect::RHTremoloAudioEffect() : RHSampleAudioEffect(kTremoloSpecs) {}

void RHTremoloAudioEffect::parameterDidChange() {
    Coefficients c{};
    c.adv = parameterValue(0) * 6.283185307179586 / sampleRate();
    // Each 6 dB doubles a, and the gain swings between 1 and 1 - a: 1 to 0.5 at -6 dB, 1 to 0 at 0
    // dB.
    const double a = std::exp2(parameterValue(1) / 6.0);
    c.sc = a * 0.5;
    c.amount = 1 - a;
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHTremoloAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    for (uint32_t n = 0; n < numFrames; ++n) {
        s[n] = float(s[n] * ((std::cos(pos_) + 1) * c->sc + c->amount));
        pos_ += c->adv;
    }
}

}  // namespace rh
