// Known signals and measurements for audio tests: tones, impulses, noise, RMS, the amplitude of
// one frequency (Goertzel over a Hann window) and the strongest frequency in a range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace rh::test {

inline constexpr double kRate = 44100;

inline std::vector<float> sine(double frequency, double amplitude, size_t frames, double rate = kRate) {
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) out[n] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * n / rate));
    return out;
}

inline std::vector<float> impulse(size_t frames, size_t at = 0, float value = 1) {
    std::vector<float> out(frames, 0.0f);
    if (at < frames) out[at] = value;
    return out;
}

inline std::vector<float> noise(size_t frames, float amplitude, uint32_t seed = 7) {
    std::vector<float> out(frames);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (float(seed >> 8) / float(1u << 23) - 1.0f);
    }
    return out;
}

// A voice-like test signal: a 150 Hz sawtooth-ish harmonic series with a slow vibrato.
inline std::vector<float> voice(size_t frames, double amplitude = 0.3, double rate = kRate) {
    std::vector<float> out(frames);
    double phase = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double f0 = 150 * (1 + 0.02 * std::sin(2 * std::numbers::pi * 5 * n / rate));
        phase += 2 * std::numbers::pi * f0 / rate;
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        out[n] = float(amplitude * 0.6 * v);
    }
    return out;
}

inline double rms(std::span<const float> s) {
    if (s.empty()) return 0;
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return std::sqrt(sum / double(s.size()));
}

inline float peak(std::span<const float> s) {
    float m = 0;
    for (float v : s) m = std::max(m, std::fabs(v));
    return m;
}

// Amplitude of the sinusoid at `frequency` in `s` (Hann window, amplitude-corrected).
inline double toneAmplitude(std::span<const float> s, double frequency, double rate = kRate) {
    const size_t n = s.size();
    if (n < 2) return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    double re = 0, im = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        re += hann * s[i] * std::cos(w * double(i));
        im -= hann * s[i] * std::sin(w * double(i));
        windowSum += hann;
    }
    return 2 * std::sqrt(re * re + im * im) / windowSum;
}

// The frequency in [lo, hi] (scanned in `step` Hz) with the largest amplitude.
inline double dominantFrequency(std::span<const float> s, double lo, double hi, double step = 2, double rate = kRate) {
    double best = lo, bestAmp = -1;
    for (double f = lo; f <= hi; f += step) {
        const double a = toneAmplitude(s, f, rate);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

// Share of the signal's energy that is not the tone at `frequency` (0 for a clean tone).
inline double energyOutsideTone(std::span<const float> s, double frequency, double rate = kRate) {
    const double total = rms(s);
    if (total == 0) return 0;
    const double tone = toneAmplitude(s, frequency, rate) / std::sqrt(2.0);
    return std::max(0.0, 1 - (tone * tone) / (total * total));
}

inline bool allFinite(std::span<const float> s) {
    return std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace rh::test
