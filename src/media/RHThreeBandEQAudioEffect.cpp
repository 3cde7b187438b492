/*
 * Splits each sample into low, mid and high bands with two one-pole low-pass filters, then mixes
 * every band as a blend of itself and its sine, times the band's gain. parameterDidChange() works
 * out a whole coefficient set and publishes it through a RealtimeHandoff; process() picks the set
 * up and leaves the samples untouched while there is none. The filter memories carry over from one
 * block to the next.
 */
#include "media/RHThreeBandEQAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kThreeBandEQSpecs[] = {
    {"lo drive%", 0, 0, 100, 0.1f},      {"lo gain", 0, -12, 12, 0.1f},
    {"mid drive%", 0, 0, 100, 0.1f},     {"mid gain", 0, -12, 12, 0.1f},
    {"hi drive%", 0, 0, 100, 0.1f},      {"hi gain", 0, -12, 12, 0.1f},
    {"low-mid freq", 240, 60, 680, 1},   {"mid-high freq", 2400, 720, 12000, 10},
};
}  // namespace

RHThreeBandEQAudioEffect::RHThreeBandEQAudioEffect() : RHSampleAudioEffect(kThreeBandEQSpecs) {}

void RHThreeBandEQAudioEffect::parameterDidChange() {
    const double sr = sampleRate();
    Coefficients c{};
    const float mixl = parameterValue(0) / 100, mixm = parameterValue(2) / 100, mixh = parameterValue(4) / 100;
    c.al = std::min(double(parameterValue(6)), sr) / sr;
    // The upper crossover may not fall below the lower one. At 48000 Hz the default frequencies
    // give al 0.005 and ah 0.05.
    c.ah = std::max(std::min(double(parameterValue(7)), sr) / sr, c.al);
    const float mixl1 = 1 - mixl, mixm1 = 1 - mixm, mixh1 = 1 - mixh;
    const float gainl = std::exp(parameterValue(1) * db2log);
    const float gainm = std::exp(parameterValue(3) * db2log);
    const float gainh = std::exp(parameterValue(5) * db2log);
    c.mixlg = mixl * gainl;
    c.mixmg = mixm * gainm;
    c.mixhg = mixh * gainh;
    c.mixlg1 = mixl1 * gainl;
    c.mixmg1 = mixm1 * gainm;
    c.mixhg1 = mixh1 * gainh;
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHThreeBandEQAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    const double hps = halfpiscaled;
    for (uint32_t n = 0; n < numFrames; ++n) {
        const double x = s[n];
        lfh_ = x + lfh_ - c->ah * lfh_;
        lfl_ = x + lfl_ - c->al * lfl_;
        const double hi = x - c->ah * lfh_;
        const double lo = c->al * lfl_;
        // Mid is whatever the two filters leave, so the bands sum to x.
        const double mid = x - lo - hi;
        s[n] = float(c->mixlg * std::sin(lo * hps) + c->mixlg1 * lo + c->mixmg * std::sin(mid * hps) +
                     c->mixmg1 * mid + c->mixhg * std::sin(hi * hps) + c->mixhg1 * hi);
    }
}

}  // namespace rh
