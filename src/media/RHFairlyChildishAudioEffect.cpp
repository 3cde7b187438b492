/*
 * Turns the six parameters into one block of coefficients and applies it sample by sample: squared
 * input, running average, level over the threshold, smoothed level, ratio, gain.
 * parameterDidChange() builds a whole new block and hands it over through coefficients_; process()
 * acquires one block at its start and uses it for the full buffer, so a buffer does not mix two
 * settings. The running levels live in members and carry on from one buffer to the next.
 */
#include "media/RHFairlyChildishAudioEffect.h"

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kFairlyChildishSpecs[] = {
    {"Threshold (dB)", 0, -60, 0, 0.01f},
    {"Bias", 70, 0.1f, 100, 0.1f},
    {"Makeup gain", 0, -30, 30, 0.1f},
    {"AGC", 0, 0, 1, 1},
    {"Time Constant", 1, 1, 6, 1},
    {"Level detector RMS window", 100, 1, 10000, 1},
};
constexpr double kFairlyChildishLevelScale = 2.081368923187256;
struct TimePair {
    float constant;
    double attack, release;
};
constexpr TimePair kTimes[] = {{1, 0.0002, 0.3}, {2, 0.0002, 0.8}, {3, 0.0004, 2},
                               {4, 0.0008, 5},   {5, 0.0002, 10},  {6, 0.0004, 25}};
}  // namespace

RHFairlyChildishAudioEffect::RHFairlyChildishAudioEffect() : RHSampleAudioEffect(kFairlyChildishSpecs) {}

void RHFairlyChildishAudioEffect::parameterDidChange() {
    const double sr = sampleRate();
    Coefficients c{};
    c.thresh = parameterValue(0);
    c.threshv = std::exp(c.thresh * db2log);
    c.ratio = 20;
    c.bias = parameterValue(1) * 80 / 100;
    c.makeup = parameterValue(2);
    c.makeupv = std::exp(c.makeup * db2log);
    c.timeconstant = parameterValue(4);
    for (const TimePair& t : kTimes) {
        if (c.timeconstant == t.constant) {
            attime_ = t.attack;
            reltime_ = t.release;
        }
    }
    // One-pole smoothing: after the given time 1/e of the old distance is left. At 44,100 Hz,
    // 0.0002 s is 8.82 samples and the coefficient is about 0.893.
    c.atcoef = float(std::exp(-1 / (sr * attime_)));
    c.relcoef = float(std::exp(-1 / (sr * reltime_)));
    rmstime_ = parameterValue(5) / 1000000.0;
    c.rmscoef = float(std::exp(-1 / (sr * rmstime_)));
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

void RHFairlyChildishAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    for (uint32_t n = 0; n < numFrames; ++n) {
        const float x = s[n];
        const float maxspl = std::fabs(x);
        const float square = maxspl * maxspl;
        runave_ = square + c->rmscoef * (runave_ - square);
        const float det = std::sqrt(std::max(runave_, 0.0f));
        const float over = std::max(0.0f, float(std::log(double(det / c->threshv)) * kFairlyChildishLevelScale * log2db));
        rundb_ = over + (over > rundb_ ? c->atcoef : c->relcoef) * (rundb_ - over);
        overdb_ = std::max(rundb_, 0.0f);
        // The ratio grows with the overshoot and is 1, so no cut, at or below the threshold. With
        // "Bias" 70 the divisor is 56: an overdb_ of 14 gives 1 + 19 * 0.5 = 10.5 and a cut of 14
        // * 9.5 / 10.5, about 12.7.
        cratio_ = c->bias == 0 ? c->ratio
                               : 1 + (c->ratio - 1) * std::sqrt((overdb_ + dcoffset) / (c->bias + dcoffset));
        const float gain = std::exp(-overdb_ * (cratio_ - 1) / cratio_ * db2log);
        s[n] = x * gain * c->makeupv;
    }
}

}  // namespace rh
