// The three voice effects with a delay line.
#include <gtest/gtest.h>

#include <cmath>

#include "media/EffectRunner.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHSuperPitchAudioEffect.h"

namespace rh {
namespace {

using test::EffectTest;
using test::runEffect;
using test::setParameters;

// Runs impulses, tones and noise through the flangers and the pitch shifter and compares the
// output with figures worked out from the delay in samples at 44100 Hz. Parameters go in as index
// and value pairs, then a whole signal passes through the effect, or single samples where the
// sweep itself is watched. An effect keeps its delay line between runs, so the first test can feed
// an impulse in one run and look for it in the next.
TEST_F(EffectTest, FlangeBabyWithMixZeroIsDryButFillsItsRing) {
    auto e = RHFlangeBabyAudioEffect::make();
    setParameters(*e, {{1, 0}, {4, 0}});  // no sweep depth, dry only; delay 5 ms = 220.5 samples
    const auto in = test::impulse(100);
    EXPECT_EQ(runEffect(*e, in), in);
    setParameters(*e, {{4, 1}});
    // The input is silent, so what comes out was stored while the mix was still zero.
    const auto out = runEffect(*e, std::vector<float>(300, 0.0f));
    // The impulse written at sample 0 comes back 220.5 samples later, interpolated.
    const size_t at = 220 - 100;
    // The read point falls midway between two samples, so the cubic weighs the impulse 9/16 in
    // each of two neighbouring outputs. One sample alone would stay below 0.8.
    EXPECT_GT(out[at] + out[at + 1], 0.8f);
    EXPECT_NEAR(out[at - 5], 0.0f, 1e-6);
}

TEST(RHFlangeBabyInterpolationTest, WrapsAroundTheRing) {
    std::vector<float> ring(RHFlangeBabyAudioEffect::kRingSize);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = float(i % 13) * 0.1f;
    // Catmull-Rom cubic: f = 0 gives y0 and f = 1 gives y1, while ym and y2 only shape the slopes.
    auto cubic = [](float ym, float y0, float y1, float y2, float f) {
        const float c1 = 0.5f * (y1 - ym), c2 = ym - 2.5f * y0 + 2 * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym) + 1.5f * (y0 - y1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    };
    const size_t last = ring.size() - 1;
    EXPECT_FLOAT_EQ(RHFlangeBabyAudioEffect::interpolate(ring.data(), 0.5f),
                    cubic(ring[last], ring[0], ring[1], ring[2], 0.5f));
    // Position last + 0.5 lies between the last element and element 0, so two of the four points
    // come from the start of the ring.
    EXPECT_FLOAT_EQ(RHFlangeBabyAudioEffect::interpolate(ring.data(), float(last) + 0.5f),
                    cubic(ring[last - 1], ring[last], ring[0], ring[1], 0.5f));
    EXPECT_FLOAT_EQ(RHFlangeBabyAudioEffect::interpolate(ring.data(), 700.0f), ring[700]);
}

TEST_F(EffectTest, FlangeBabySweepsInStepWithTheBeat) {
    auto e = RHFlangeBabyAudioEffect::make();  // speed 0, beat 1/4: 1/3 Hz
    EXPECT_FLOAT_EQ(e->rate(), 1.0f / 3);
    setParameters(*e, {{6, 1}});
    EXPECT_FLOAT_EQ(e->rate(), 1.0f / 12);
    // A speed other than 0 takes over from the beat setting.
    setParameters(*e, {{3, 2.5f}});
    EXPECT_FLOAT_EQ(e->rate(), 2.5f);

    // The triangle turns at delay ± depth once per half period.
    auto sweep = RHFlangeBabyAudioEffect::make();
    std::vector<size_t> turns;
    float previous = sweep->currentDelay();
    int direction = 0;
    std::vector<float> one(1);
    // Seven seconds hold at least four turns of a 3 s sweep, whatever its starting phase.
    for (size_t n = 0; n < 44100 * 7; ++n) {
        one[0] = 0;
        sweep->process(one.data(), 1);
        const float now = sweep->currentDelay();
        const int d = now > previous ? 1 : -1;
        // The first step only sets the direction, so it can't count as a turn.
        if (direction != 0 && d != direction) turns.push_back(n);
        direction = d;
        previous = now;
    }
    ASSERT_GE(turns.size(), 3u);
    // Turns 0 and 2 are the same kind of extreme, one whole period of 3 s or 132300 samples apart.
    EXPECT_NEAR(double(turns[2] - turns[0]) / 44100, 3.0, 0.01);
    EXPECT_NEAR(previous, 5.0f, 2.5f);
}

TEST_F(EffectTest, FlangerUsesItsLengthAndCanBeWetOnly) {
    auto e = RHFlangerAudioEffect::make();
    EXPECT_NEAR(e->delayLength(), 264.6, 1e-9);
    setParameters(*e, {{3, -120}, {2, 0}, {4, 0.001f}});  // dry -120 dB, wet 0 dB, nearly still
    const auto out = runEffect(*e, test::impulse(1000));
    EXPECT_LT(std::fabs(out[0]), 1e-5f) << "practically no dry signal";
    size_t loudest = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > std::fabs(out[loudest])) loudest = i;
    }
    EXPECT_NEAR(double(loudest), 132.3, 1.5) << "read half a line behind the writer";
    // Interpolation spreads the impulse over neighbouring samples, but their sum stays at the wet
    // gain of 1.
    double sum = 0;
    for (float v : out) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-3);

    auto none = RHFlangerAudioEffect::make();
    setParameters(*none, {{0, 0}, {3, 0}});
    EXPECT_EQ(none->delayLength(), 0);
    const auto in = test::noise(2000, 0.5f);
    EXPECT_EQ(runEffect(*none, in), in) << "a line of no length reads nothing";
}

TEST_F(EffectTest, SuperPitchAtUnityDelaysByHalfAWindow) {
    auto e = RHSuperPitchAudioEffect::make();
    // 20 ms at 44100 Hz is 882 samples, half of which is the delay of 441.
    setParameters(*e, {{3, 20}, {6, -120}});  // window 882 samples, dry -120 dB
    EXPECT_EQ(e->bufferSize(), 882u);
    const auto in = test::noise(5000, 0.5f);
    const auto out = runEffect(*e, in, 300);
    // Earlier outputs would need input from before sample 0.
    for (size_t n = 441; n < in.size(); ++n) ASSERT_NEAR(out[n], in[n - 441], 1e-5) << n;
}

TEST_F(EffectTest, SuperPitchShiftsATone) {
    struct Case {
        float semitones, octaves, cents;
    };
    for (const Case& c : {Case{12, 0, 0}, Case{-12, 0, 0}, Case{7, 0, 0}, Case{-7, 0, 0}, Case{0, 1, 0},
                          Case{0, -0.5f, 0}, Case{3, 0, 50}}) {
        auto e = RHSuperPitchAudioEffect::make();
        setParameters(*e, {{0, c.cents}, {1, c.semitones}, {2, c.octaves}, {6, -120}});
        const auto out = runEffect(*e, test::sine(440, 0.3, 44100));
        // Cents count as hundredths of a semitone: 3 semitones and 50 cents give 440 * 2^(3.5 /
        // 12), about 538.6 Hz.
        const double expected = 440 * std::exp2(c.octaves + (c.semitones + c.cents / 100) / 12);
        const double found = test::dominantFrequency(std::span<const float>(out).subspan(8192, 16384), 100, 2000);
        // Neighbouring semitones are about 6% apart, so 3% tells them apart.
        EXPECT_NEAR(found, expected, expected * 0.03) << c.semitones << " " << c.octaves << " " << c.cents;
    }
}

TEST_F(EffectTest, SuperPitchWindowAndFilter) {
    auto e = RHSuperPitchAudioEffect::make();
    setParameters(*e, {{3, 1}});
    // 44.1 samples are cut down to 44, and the crossfade may take at most half of that.
    EXPECT_EQ(e->bufferSize(), 44u);
    EXPECT_LE(e->crossfadeLength(), 22.0);

    // An octave up: with the filter on, a high tone is low-passed before it is written.
    auto rmsOut = [](float filter) {
        auto p = RHSuperPitchAudioEffect::make();
        setParameters(*p, {{1, 12}, {6, -120}, {7, filter}});
        // An octave above 15000 Hz is 30000 Hz, past the 22050 Hz limit, and would fold back to
        // 14100 Hz if it weren't filtered first.
        const auto out = runEffect(*p, test::sine(15000, 0.5, 44100));
        return test::rms(std::span<const float>(out).subspan(4410));
    };
    EXPECT_LT(rmsOut(1), 0.5 * rmsOut(0));
}

}  // namespace
}  // namespace rh
