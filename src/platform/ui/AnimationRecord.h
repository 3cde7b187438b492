// A running number animation as a layer keeps it for its presentation: one forward cycle over a
// finite duration, shaped by a named curve's samples, from one number to another. Layer.h holds
// these records; the named curves' samples are built by Animation.cpp (UIInternal.h).
//
// Main thread only.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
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

// A record's timing (begin, duration, curve, filling backwards) as one number: records made one
// after another with the same timing (the animations of one view-animation block) share it, and
// two records with the same number have the same timing.
inline std::atomic<uint64_t> gNextTiming{1};
struct LastTiming {
    uint64_t begin = 0, duration = 0;
    const double* samples = nullptr;
    bool fillsBackwards = false;
    uint64_t timing = 0;  // 0: none made yet on this thread
};
inline constinit thread_local LastTiming tLastTiming;

// The curved progress of the record read last on this thread, by its timing and the time: the
// records a frame reads at one time mostly come from one view-animation block, so the division
// and the curve's lookup are done once per frame, not once per layer. The time is compared by
// bits, so a hit gives exactly what the arithmetic would.
struct LastProgress {
    uint64_t now = 0, timing = 0;  // timing 0: nothing read yet
    bool applies = false;          // false: before the begin, not filling backwards
    double progress = 0;
};
inline constinit thread_local LastProgress tLastProgress;

struct Record {
    // What a read needs when the progress is known, first.
    uint64_t timing;
    double from, to;
    uint8_t key, curve;  // the layer's key of the value it drives; the curve (a TimingCurve)
    bool fillsBackwards;
    double begin, duration;
    const double* samples;  // the named curve's samples, nullptr for linear

    static Record make(double begin, double duration, double from, double to, const double* samples, uint8_t key,
                       uint8_t curve, bool fillsBackwards) {
        LastTiming& last = tLastTiming;
        const uint64_t b = std::bit_cast<uint64_t>(begin), d = std::bit_cast<uint64_t>(duration);
        if (last.timing == 0 || b != last.begin || d != last.duration || samples != last.samples ||
            fillsBackwards != last.fillsBackwards)
            last = {b, d, samples, fillsBackwards, gNextTiming.fetch_add(1, std::memory_order_relaxed)};
        return {last.timing, from, to, key, curve, fillsBackwards, begin, duration, samples};
    }

    // The value at `now` (BasicAnimation::valueAt's arithmetic for such an animation, to the bit):
    // false before `begin` unless it fills backwards.
    bool valueAt(double now, double& out) const {
        LastProgress& last = tLastProgress;
        if (std::bit_cast<uint64_t>(now) != last.now || timing != last.timing) [[unlikely]]
            last = progressAt(now);
        if (!last.applies) return false;
        out = from + (to - from) * last.progress;
        return true;
    }

private:
    // The linear progress is t / duration in [0, 1), then 1; sampledCurveAt's clamp and its ends
    // are left out where the progress cannot reach them.
    LastProgress progressAt(double now) const {
        LastProgress r{std::bit_cast<uint64_t>(now), timing, true, 1};
        double t = now - begin;
        if (t < 0) {
            if (!fillsBackwards) {
                r.applies = false;
                return r;
            }
            t = 0;
        }
        if (!(t >= duration)) {
            r.progress = t / duration;
            if (r.progress > 0 && r.progress < 1 && samples) {
                double f = r.progress * kCurveSamples;
                int i = int(f);
                r.progress = samples[i] + (samples[i + 1] - samples[i]) * (f - i);
            }
        }
        return r;
    }
};

}  // namespace rh::animation_record
