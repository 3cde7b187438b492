/*
 * Shapes one channel of samples in place. parameterDidChange() turns the parameter values into a
 * set of coefficients and publishes it; process() picks up one set per block and runs each sample
 * through the Mod A stage, the sine stage and then the thresholds. coefficients_ is the only state
 * the two share.
 */
#include "media/RHBadBussMojoAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
// parameterValue() takes a row's position here, so moving a row means changing the indexes in
// parameterDidChange().
constexpr RHParameterSpec kBadBussMojoSpecs[] = {
    {"Pos. Thresh (dB)", 0, -60, 0, 0.01f},
    {"Neg. Thresh (dB)", 0, -60, 0, 0.01f},
    {"Pos. Nonlinearity", 1, 1, 2, 0.001f},
    {"Neg. Nonlinearity", 1, 1, 2, 0.001f},
    {"Pos. Knee (dB)", 0, 0, 6, 0.01f},
    {"Neg. Knee (dB)", 0, 0, 6, 0.01f},
    {"Mod A", 0, 0, 100, 0.1f},
    {"Mod B", 0, 0, 100, 0.1f},
};
}  // namespace

RHBadBussMojoAudioEffect::RHBadBussMojoAudioEffect() : RHSampleAudioEffect(kBadBussMojoSpecs) {}

void RHBadBussMojoAudioEffect::parameterDidChange() {
    Coefficients c{};
    c.pt = parameterValue(0);
    c.nt = parameterValue(1);
    c.pl = parameterValue(2) - 1;
    c.nl = parameterValue(3) - 1;
    c.mixa = parameterValue(6) / 100;
    c.mixb = parameterValue(7) / 100;
    const float drivea = 1;
    c.mixa1 = 1 - c.mixa;
    c.drivea1 = 1 / (1 - drivea * 0.5f);
    c.drivea2 = drive_ * 0.5f;
    c.mixb1 = 1 - c.mixb;
    c.pts = parameterValue(4);
    c.nts = parameterValue(5);
    // Shaping starts a knee's width below the threshold: -6 dB with a 3 dB knee gives -9 dB, which
    // exp() below turns into a sample level.
    c.ptt = c.pt - c.pts;
    c.ntt = c.nt - c.nts;
    c.ptsv = std::exp(c.ptt * db2log);
    c.ntsv = -std::exp(c.ntt * db2log);
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHBadBussMojoAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    // Until a first set is published the samples pass unchanged.
    if (c == nullptr) return;
    for (uint32_t n = 0; n < numFrames; ++n) {
        float x = s[n];
        if (c->mixa > 0) {
            const float w = float(double(x * c->drivea1) * (1.0 - std::fabs(double(x * c->drivea2))));
            x = w * c->mixa + x * c->mixa1;
        }
        if (c->mixb > 0) {
            const float w = std::sin(x * halfpi);
            x = w * c->mixb + x * c->mixb1;
        }
        const float d = std::log(std::fabs(x)) * log2db;
        // ptsv comes from exp() and is above zero, so silence, whose logarithm is minus infinity,
        // takes neither branch. A knee of 0 gives mult_ 0, which avoids dividing by zero and
        // leaves x as it is; with a wider knee mult_ is 1, and a Nonlinearity of 2 (pl 1) halves
        // the excess over ptsv.
        if (x > c->ptsv) {
            diff_ = std::max(std::min(d - c->ptt, 0.0f), c->pts);
            mult_ = c->pts == 0 ? 0.0f : diff_ / c->pts;
            x = c->ptsv + (x - c->ptsv) / (mult_ * c->pl + 1);
        }
        if (x < c->ntsv) {
            diff_ = std::max(std::min(d - c->ntt, 0.0f), c->nts);
            mult_ = c->nts == 0 ? 0.0f : diff_ / c->nts;
            x = c->ntsv + (x - c->ntsv) / (mult_ * c->nl + 1);
        }
        s[n] = x;
    }
}

}  // namespace rh
