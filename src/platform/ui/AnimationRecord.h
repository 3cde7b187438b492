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
// bits, so a hit gives exactly what the arithmetic would. Only a progress that applies is kept
// (a record read before its begin without filling backwards leaves timing 0, which no record has).
struct LastProgress {
    uint64_t now = 0, timing = 0;  // timing 0: nothing kept
    double progress = 0;
};
inline constinit thread_local LastProgress tLastProgress;

struct Record {
    // What a read needs when the progress is known, first: the value is from + delta * progress,
    // delta being to - from (worked out once: the same double the read would work out).
    uint64_t timing;
    double from, delta;
    uint8_t key, curve;  // the layer's key of the value it drives; the curve (a TimingCurve)
    bool fillsBackwards;
    double begin, duration;
    const double* samples;  // the named curve's samples, nullptr for linear
    double to;

    static Record make(double begin, double duration, double from, double to, const double* samples, uint8_t key,
                       uint8_t curve, bool fillsBackwards) {
        LastTiming& last = tLastTiming;
        const uint64_t b = std::bit_cast<uint64_t>(begin), d = std::bit_cast<uint64_t>(duration);
        if (last.timing == 0 || b != last.begin || d != last.duration || samples != last.samples ||
            fillsBackwards != last.fillsBackwards)
            last = {b, d, samples, fillsBackwards, gNextTiming.fetch_add(1, std::memory_order_relaxed)};
        return {last.timing, from, to - from, key, curve, fillsBackwards, begin, duration, samples, to};
    }

    // The value at `now` (BasicAnimation::valueAt's arithmetic for such an animation, to the bit):
    // false before `begin` unless it fills backwards.
    bool valueAt(double now, double& out) const noexcept {
        LastProgress& last = tLastProgress;
        if (((std::bit_cast<uint64_t>(now) ^ last.now) | (timing ^ last.timing)) != 0) [[unlikely]]
            if (!progressAt(now, last)) return false;
        out = from + delta * last.progress;
        return true;
    }

private:
    // The linear progress is t / duration in [0, 1), then 1; sampledCurveAt's clamp and its ends
    // are left out where the progress cannot reach them. Keeps it in `last` when it applies.
    // Out of line: a read that finds the progress kept then reads it from `last` itself. Never
    // throws, so that an inlined read leaves its caller no unwinding edge.
    [[gnu::noinline, gnu::cold]] bool progressAt(double now, LastProgress& last) const noexcept {
        double t = now - begin;
        if (t < 0) {
            if (!fillsBackwards) {
                last.timing = 0;
                return false;
            }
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
        last = {std::bit_cast<uint64_t>(now), timing, progress};
        return true;
    }
};

}  // namespace rh::animation_record
