// A running number animation as a layer keeps it for its presentation: one forward cycle over a
// finite duration, shaped by a named curve's samples, from one number to another. Layer.h holds
// these records; the named curves' samples are built by Animation.cpp (UIInternal.h).
//
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rh::animation_record {

// The layer's geometry key paths, by number (0: none of them). A record drives one of the
// numbers: kOpacity, kPositionX, kPositionY, kRotation, kScale.
enum GeometryKey : uint8_t {
    kNotGeometry = 0, kPosition, kPositionX, kPositionY, kBounds, kBoundsSize, kTransform, kRotation, kScale,
    kOpacity, kBackgroundColor
};

// The named curves are sampled at kCurveSamples + 1 evenly spaced x.
inline constexpr int kCurveSamples = 1024;

// A curve's value from its samples (nullptr: linear), linear between them (applyTimingCurve's
// arithmetic).
inline double sampledCurveAt(const double* y, double p) {
    p = std::clamp(p, 0.0, 1.0);
    if (p == 0 || p == 1 || !y) return p;
    double f = p * kCurveSamples;
    int i = std::min(kCurveSamples - 1, int(f));
    double t = f - i;
    return y[i] + (y[i + 1] - y[i]) * t;
}

struct Record {
    double begin, duration, from, to;
    const double* samples;  // the named curve's samples, nullptr for linear
    uint8_t key, curve;     // the layer's key of the value it drives; the curve (a TimingCurve)
    bool fillsBackwards;
    // The value at `now` (BasicAnimation::valueAt's arithmetic for such an animation, to the bit):
    // false before `begin` unless it fills backwards.
    // The linear progress is t / duration in [0, 1), then 1; sampledCurveAt's clamp and its ends
    // are left out where the progress cannot reach them.
    bool valueAt(double now, double& out) const {
        double t = now - begin;
        if (t < 0) {
            if (!fillsBackwards) return false;
            t = 0;
        }
        double progress = 1;
        if (!(t >= duration)) {
            progress = t / duration;
            if (progress > 0 && progress < 1 && samples) {
                double f = progress * kCurveSamples;
                int i = int(f);
                progress = samples[i] + (samples[i + 1] - samples[i]) * (f - i);
            }
        }
        out = from + (to - from) * progress;
        return true;
    }
};

}  // namespace rh::animation_record
