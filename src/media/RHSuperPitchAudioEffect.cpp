/*
 * Shifts pitch by reading a circular buffer at another speed than it is written.
 * parameterDidChange turns the controls into one Coefficients block and publishes it, and process
 * picks it up once per call, so a block of samples is rendered with one consistent set. Reader,
 * writer and filter history carry over between calls, which makes the sound continuous across
 * blocks.
 */
#include "media/RHSuperPitchAudioEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rh {

namespace {
// The row order is the index used by parameterValue(n), so moving a row changes which control
// parameterDidChange reads.
constexpr RHParameterSpec kSuperPitchSpecs[] = {
    {"Pitch adjust (cents)", 0, -100, 100, 1},
    {"Pitch adjust (semitones)", 0, -12, 12, 1},
    {"Pitch adjust (octaves)", 0, -8, 8, 0.1f},
    {"Window size (ms)", 50, 1, 200, 1},
    {"Overlap size (ms)", 50, 0.05f, 50, 0.5f},
    {"Wet mix (dB)", 0, -120, 6, 1},
    {"Dry mix (dB)", 0, -120, 6, 1},
    {"Filter (On/Off)", 0, 0, 1, 1},
};
// 64000 - 10000 - 2 = 53998, so the largest window ends at 63998, inside the sample memory.
constexpr uint32_t kMaxWindow = RHSuperPitchAudioEffect::kMemorySize - RHSuperPitchAudioEffect::bufloc0 - 2;
}  // namespace

RHSuperPitchAudioEffect::RHSuperPitchAudioEffect()
    : RHSampleAudioEffect(kSuperPitchSpecs), bufsize_(uint32_t(sampleRate())), buffer_(kMemorySize, 0.0f) {}

void RHSuperPitchAudioEffect::parameterDidChange() {
    const double sr = sampleRate();
    Coefficients c{};
    c.filter = parameterValue(7) > 0.5f;
    const double n = std::trunc(std::min(double(parameterValue(3)), 1000.0) * 0.001 * sr);
    c.bufsize = uint32_t(std::clamp(n, 2.0, double(kMaxWindow)));
    c.xfade = std::trunc(double(parameterValue(4)) * 0.001 * sr);
    // The overlap may not exceed half the window. At 48000 Hz the defaults give a window of 2400
    // samples and an overlap of 2400, cut to 1200.
    if (c.xfade > c.bufsize * 0.5) c.xfade = c.bufsize * 0.5;
    // The three controls add up in octaves: 12 semitones give a ratio of 2, and -12 give 0.5.
    c.pitch = std::exp2(parameterValue(2) + (parameterValue(1) + parameterValue(0) * 0.01) / 12);
    // fc is the cutoff as a fraction of half the sample rate. A ratio of 2 and one of 0.5 both
    // give 0.5, hence k = 1, a1 = 1/3, b1 = 0 and b2 = 1/3. The lower bound keeps tan() away from
    // zero.
    double fc = c.pitch > 1 ? 1 / c.pitch : c.pitch;
    fc = std::max(fc, 0.1 / sr);
    const float k = float(1 / std::tan(fc * std::numbers::pi * 0.5));
    c.a1 = 1 / (1 + k + k * k);
    c.a2 = 2 * c.a1;
    c.a3 = c.a1;
    c.b1 = 2 * (1 - k * k) * c.a1;
    c.b2 = (1 - k + k * k) * c.a1;
    // Dividing by 6 makes 6 dB a factor of two: 0 dB gives 1 and -6 dB gives 0.5.
    c.drymix = float(std::exp2(parameterValue(6) / 6.0));
    c.wetmix = float(std::exp2(parameterValue(5) / 6.0));
    bufsize_ = c.bufsize;
    xfade_ = c.xfade;
    pitch_ = c.pitch;
    coefficients_.publish(std::make_unique<Coefficients>(c));
    RHAbstractAudioEffect::parameterDidChange();
}

float RHSuperPitchAudioEffect::lowpass(float s) {
    t0_ = s;
    // h01_ and h02_ hold the last two inputs, h03_ and h04_ the last two outputs; the older one of
    // a pair must be moved first. The tiny constant keeps the feedback out of denormal numbers,
    // which can be slow to compute.
    const float y = a1_ * s + a2_ * h01_ + a3_ * h02_ - b1_ * h03_ - b2_ * h04_ + denorm;
    h02_ = h01_;
    h01_ = s;
    h04_ = h03_;
    h03_ = y;
    return y;
}

void RHSuperPitchAudioEffect::process(float* s, uint32_t numFrames) {
    const Coefficients* c = coefficients_.acquire();
    if (c == nullptr) return;
    if (c->bufsize != renderBufsize_) {
        renderBufsize_ = c->bufsize;
        // The writer stays where it is unless the window no longer holds it.
        if (buffer0_ >= bufloc0 + renderBufsize_) buffer0_ = bufloc0 + (buffer0_ - bufloc0) % renderBufsize_;
        // The reader restarts half a window from the writer, the greatest distance in a circle, so
        // a resize does not begin inside a collision.
        v0_ = buffer0_ + renderBufsize_ * 0.5;
        if (v0_ > bufloc0 + renderBufsize_) v0_ -= renderBufsize_;
    }
    if (c->pitch != renderPitch_) {
        renderPitch_ = c->pitch;
        // The history belongs to the old coefficients, and the filter may also move between input
        // and output when the ratio crosses 1.
        h01_ = h02_ = h03_ = h04_ = 0;
    }
    a1_ = c->a1;
    a2_ = c->a2;
    a3_ = c->a3;
    b1_ = c->b1;
    b2_ = c->b2;
    const uint32_t size = renderBufsize_;
    const uint32_t end = bufloc0 + size;
    const double pitch = renderPitch_;
    const double xfade = c->xfade;
    const double b0 = bufloc0;
    const double e = end;
    // With a window of 10000 to 12400, 12500 becomes 10100 and 9900 becomes 12300. fmod keeps the
    // sign, hence the added size for negatives; the last test catches a sum rounded up to the end.
    auto wrap = [&](double v) {
        if (v >= b0 && v < e) return v;
        if (!std::isfinite(v)) return b0;
        v = b0 + std::fmod(v - b0, double(size));
        if (v < b0) v += size;
        return v >= e ? b0 : v;
    };
    v0_ = wrap(v0_);
    float* buf = buffer_.data();
    for (uint32_t n = 0; n < numFrames; ++n) {
        const float x = s[n];
        // Linear interpolation between two neighbouring samples; the neighbour of the window's
        // last sample is its first.
        const auto i = uint32_t(v0_);
        const float f = float(v0_ - i);
        const uint32_t j = i >= end - 1 ? i + 1 - size : i + 1;
        float out = (1 - f) * buf[i] + f * buf[j];

        const double writer = buffer0_;
        double u = v0_;
        bool zone = false;
        double w = 0;
        // Below 1 the writer catches up with the reader, so u is unrolled to lie ahead of the
        // writer; otherwise the reader catches up and u lies behind. w falls to 0 as they meet:
        // with an overlap of 1200 and a distance of 300 it is 0.25. An overlap of 0 leaves the
        // zone empty, so w is never divided by zero.
        if (pitch < 1) {
            if (v0_ < writer) u += size;
            if (writer <= u && u < writer + xfade) {
                zone = true;
                w = (u - writer) / xfade;
            }
        } else {
            if (v0_ > writer) u -= size;
            if (writer - xfade <= u && u < writer) {
                zone = true;
                w = (writer - u) / xfade;
            }
        }
        if (zone) {
            double q = v0_ + xfade;
            if (q >= e) q -= size;
            const auto k = uint32_t(q);
            const uint32_t k2 = q >= e - 1 ? bufloc0 : uint32_t(q + 1);
            const float out2 = (1 - f) * buf[k] + f * buf[k2];
            out = float(w * out + (1 - w) * out2);
            // When the next step would cross the writer, the reader jumps to the second head,
            // which by then carries nearly the whole mix, so the jump is hardly heard.
            if ((pitch < 1 && u + pitch < writer + 1) || (pitch >= 1 && u + pitch > writer + 1)) v0_ += xfade;
        }
        v0_ = wrap(v0_ + pitch);

        float in = x;
        // Shifting up filters what is stored; the dry part below still uses the untouched x.
        if (c->filter && pitch > 1) in = lowpass(x);
        buf[buffer0_] = in;
        float o = out * c->wetmix;
        if (c->filter && pitch < 1) o = lowpass(o);
        s[n] = o + x * c->drymix;
        if (++buffer0_ >= end) buffer0_ -= size;
    }
}

}  // namespace rh
