// The per-sample voice effects on known signals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/EffectRunner.h"
#include "media/RHBadBussMojoAudioEffect.h"
#include "media/RHEventHorizonAudioEffect.h"
#include "media/RHFairlyChildishAudioEffect.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHNoiseCancelEffect.h"
#include "media/RHSuperPitchAudioEffect.h"
#include "media/RHThreeBandEQAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"

namespace rh {
namespace {

using test::EffectTest;
using test::runEffect;
using test::setParameters;

TEST_F(EffectTest, BadBussMojoShapesByItsSettings) {
    const auto in = test::sine(220, 0.45, 8192);
    {
        auto e = RHBadBussMojoAudioEffect::make();
        EXPECT_EQ(runEffect(*e, in), in) << "defaults pass the signal unchanged";
    }
    {
        auto e = RHBadBussMojoAudioEffect::make();
        setParameters(*e, {{6, 100}});
        const auto out = runEffect(*e, in);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], 2 * in[i]) << "Mod A at 100 doubles every sample";
    }
    {
        auto e = RHBadBussMojoAudioEffect::make();
        setParameters(*e, {{7, 100}});
        const auto out = runEffect(*e, in);
        // The shaper maps x to sin(x * pi / 2), so the 0.45 peak becomes about 0.649. A step of 97
        // samples meets the wave at changing phases.
        for (size_t i = 0; i < in.size(); i += 97) {
            ASSERT_NEAR(out[i], std::sin(in[i] * 1.5707964f), 1e-6) << "Mod B at 100 is the sine shaper";
        }
    }
    {
        // A positive threshold of -12 dB with a knee and full nonlinearity squashes positive peaks only.
        auto e = RHBadBussMojoAudioEffect::make();
        // -12 dB is an amplitude of about 0.251, so the 0.45 positive peaks lie above the
        // threshold and have to drop below 0.35. The negative peaks keep their -0.45, so the two
        // polarities are shaped separately.
        setParameters(*e, {{0, -12}, {2, 2}, {4, 3}});
        const auto out = runEffect(*e, in);
        float maxOut = 0, minOut = 0;
        for (float v : out) maxOut = std::max(maxOut, v), minOut = std::min(minOut, v);
        EXPECT_LT(maxOut, 0.35f);
        EXPECT_NEAR(minOut, -0.45f, 1e-3);
    }
}

TEST_F(EffectTest, EventHorizonNeverExceedsItsCeiling) {
    for (float ceilingDb : {-0.1f, -6.0f, -20.0f}) {
        auto e = RHEventHorizonAudioEffect::make();
        setParameters(*e, {{0, -10}, {1, ceilingDb}});
        // db2log turns decibels into a natural-log amplitude, so exp gives the linear ceiling: -6
        // dB is about 0.501 and -20 dB is 0.1.
        const float ceiling = std::exp(ceilingDb * RHAbstractAudioEffect::db2log);
        auto loud = test::noise(20000, 4.0f);
        // Zero has no finite logarithm and infinity no finite level; both are planted in noise far
        // above full scale to reach the ends of the gain computation.
        loud[100] = 0;
        loud[200] = std::numeric_limits<float>::infinity();
        const auto out = runEffect(*e, loud);
        EXPECT_EQ(out[100], 0.0f) << "zero stays zero";
        EXPECT_LE(test::peak(out), ceiling + 1e-6f) << ceilingDb;
        // Without a lower bound an effect that returned silence would pass the ceiling check.
        EXPECT_GT(test::peak(out), 0.5f * ceiling);
    }
    // Quiet input only gets the makeup gain (ceiling - threshold).
    auto e = RHEventHorizonAudioEffect::make();
    // The 0.1 sine stays under the -6 dB threshold (about 0.501), so the gain is constant: -1 -
    // (-6) = 5 dB, a factor of about 1.778.
    setParameters(*e, {{0, -6}, {1, -1}});
    const auto quiet = test::sine(300, 0.1, 4096);
    const auto out = runEffect(*e, quiet);
    const float makeup = std::exp(5.0f * RHAbstractAudioEffect::db2log);
    for (size_t i = 0; i < quiet.size(); i += 31) ASSERT_NEAR(out[i], quiet[i] * makeup, 1e-6);
}

TEST_F(EffectTest, FairlyChildishChoosesItsTimesAndCompressesAboveThreshold) {
    struct Case {
        float constant;
        double attack, release;
    };
    auto e = RHFairlyChildishAudioEffect::make();
    EXPECT_DOUBLE_EQ(e->attackTime(), 0.0002);
    EXPECT_DOUBLE_EQ(e->releaseTime(), 0.3);
    // One effect runs through the whole list, and the last case returns to constant 1 and must
    // give the starting times again, so nothing of the earlier constants may remain. 2.5 takes the
    // times of 3, so this halfway value goes up.
    for (const Case& c : {Case{2, 0.0002, 0.8}, Case{3, 0.0004, 2}, Case{2.5, 0.0004, 2}, Case{4, 0.0008, 5},
                          Case{5, 0.0002, 10}, Case{6, 0.0004, 25}, Case{1, 0.0002, 0.3}}) {
        setParameters(*e, {{4, c.constant}});
        EXPECT_DOUBLE_EQ(e->attackTime(), c.attack) << c.constant;
        EXPECT_DOUBLE_EQ(e->releaseTime(), c.release) << c.constant;
    }

    auto compressor = RHFairlyChildishAudioEffect::make();
    setParameters(*compressor, {{0, -20}});
    const auto loud = test::sine(440, 0.9, 44100);
    const auto out = runEffect(*compressor, loud);
    // The first half second is skipped so that settled compression is measured. -20 dB is 0.1 and
    // the 0.9 tone peaks about 19 dB above it; halving the RMS asks for at least 6 dB of
    // reduction.
    const auto tail = std::span<const float>(out).subspan(22050);
    EXPECT_LT(test::rms(tail), 0.5 * test::rms(std::span<const float>(loud).subspan(22050)));
    const auto quiet = test::sine(440, 0.02, 44100);
    const auto quietOut = runEffect(*RHFairlyChildishAudioEffect::make(), quiet);
    EXPECT_NEAR(test::rms(quietOut), test::rms(quiet), 0.05 * test::rms(quiet)) << "below 0 dB nothing happens";
}

TEST_F(EffectTest, ThreeBandEQReproducesItsInputWhenFlatAndShapesBands) {
    const auto in = test::voice(20000);
    const auto flat = runEffect(*RHThreeBandEQAudioEffect::make(), in);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(flat[i], in[i], 1e-7) << "lo + mid + hi = x at " << i;

    struct Case {
        size_t gainIndex;
        double frequency;
        double expectedGainDb;
    };
    // One-pole crossovers: "low-mid freq" 240 puts the low band's corner near 38 Hz and
    // "mid-high freq" 2400 the high band's near 380 Hz.
    for (const Case& c : {Case{1, 10, 12}, Case{3, 120, 12}, Case{5, 12000, -12}, Case{5, 12000, 6}}) {
        // A new effect for each case keeps the gains from adding up. 10 Hz lies below both
        // corners, 120 Hz between them and 12000 Hz above both; parameters 1, 3 and 5 are the
        // gains of those bands.
        auto e = RHThreeBandEQAudioEffect::make();
        setParameters(*e, {{c.gainIndex, float(c.expectedGainDb)}});
        const auto tone = test::sine(c.frequency, 0.1, 44100);
        const auto out = runEffect(*e, tone);
        // Dividing by the input amplitude 0.1 gives a linear gain, about 3.98 for 12 dB. The 1.5
        // dB tolerance leaves room for the shallow one-pole slopes, which let neighbouring bands
        // mix.
        const double gain = test::toneAmplitude(std::span<const float>(out).subspan(22050), c.frequency) / 0.1;
        EXPECT_NEAR(20 * std::log10(gain), c.expectedGainDb, 1.5) << c.frequency;
    }
    auto driven = RHThreeBandEQAudioEffect::make();
    // Drive bends the waveform and so adds harmonics to a pure tone; a linear band would leave
    // almost no energy outside 5000 Hz.
    setParameters(*driven, {{4, 100}});
    EXPECT_GT(test::energyOutsideTone(runEffect(*driven, test::sine(5000, 0.9, 16384)), 5000), 0.02);
}

TEST_F(EffectTest, TremoloSwingsByItsAmount) {
    const std::vector<float> ones(44100, 1.0f);
    auto subtle = RHTremoloAudioEffect::make();  // -120 dB
    for (float v : runEffect(*subtle, ones)) {
        // The input is a constant 1, so the output is the gain itself. Depth halves per 6 dB: -120
        // dB gives 2^-20, about 0.00000095, the furthest the gain may fall below 1.
        ASSERT_GE(v, 1.0f - std::exp2(-20.0f) - 1e-7f);
        ASSERT_LE(v, 1.0f);
    }
    auto full = RHTremoloAudioEffect::make();
    setParameters(*full, {{0, 5}, {1, 0}});
    // At 44100 samples a second a 5 Hz cycle lasts 8820 samples, and at 0 dB the depth is 1: full
    // gain at sample 0, silence at 4410, full gain again at 8820.
    const auto out = runEffect(*full, ones);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[4410], 0.0f, 1e-6) << "half a period of 5 Hz";
    EXPECT_NEAR(out[8820], 1.0f, 1e-6);
    EXPECT_GE(*std::min_element(out.begin(), out.end()), -1e-6f);
}

TEST_F(EffectTest, NoiseCancelFeedsClampedSamplesAndStaysInRange) {
    struct Case {
        float in;
        int16_t fed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Samples are scaled by 32768, so 0.5 gives 16384 and -1 fits as -32768, while +1 would be
    // 32768, one above the largest int16_t, and becomes 32767. NaN has no integer value and is
    // mapped to 0.
    for (const Case& c : {Case{1.0f, 32767}, Case{7.5f, 32767}, Case{-1.0f, -32768}, Case{-3.0f, -32768},
                          Case{0.5f, 16384}, Case{-0.25f, -8192}, Case{0.0f, 0}, Case{nan, 0},
                          Case{std::numeric_limits<float>::infinity(), 32767}}) {
        EXPECT_EQ(RHNoiseCancelEffect::quantize(c.in), c.fed) << c.in;
    }
    auto e = RHNoiseCancelEffect::make();
    const auto out = runEffect(*e, test::noise(44100, 3.0f));
    for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
}

TEST_F(EffectTest, NoiseCancelSuppressionIsMeasured) {
    // Reported, not asserted: at one-sample frames the preprocessor suppresses what it suppresses.
    auto e = RHNoiseCancelEffect::make();
    const size_t n = 44100 * 4;
    const auto tone = test::sine(440, 0.3, n);
    const auto noise = test::noise(n, 0.1f, 99);
    std::vector<float> noisy(n);
    for (size_t i = 0; i < n; ++i) noisy[i] = tone[i] + noise[i];
    const auto out = runEffect(*e, noisy);
    auto snrDb = [&](std::span<const float> signal) {
        // The last of four seconds is measured, which gives the preprocessor three seconds to
        // adapt.
        const auto last = signal.subspan(n - 44100);
        const double toneRms = test::toneAmplitude(last, 440) / std::sqrt(2.0);
        const double total = test::rms(last);
        // A sine of amplitude A has an RMS of A / sqrt(2). Total power less the tone's power
        // counts as noise, and the floor of 1e-12 keeps rounding from giving a zero or negative
        // divisor.
        return 10 * std::log10(toneRms * toneRms / std::max(1e-12, total * total - toneRms * toneRms));
    };
    const double before = snrDb(noisy), after = snrDb(out);
    RecordProperty("snr_before_db", std::to_string(before));
    RecordProperty("snr_after_db", std::to_string(after));
    std::printf("noise suppression on a 440 Hz tone in white noise: SNR %.2f dB -> %.2f dB\n", before, after);
    EXPECT_TRUE(test::allFinite(out));
}

using Maker = std::shared_ptr<RHAbstractAudioEffect> (*)();
// Ties a factory to the parameter index and value pairs to apply. The factories are lambdas
// without captures, so they convert to a plain function pointer, and they return the base class
// pointer that the shared tests work through.
struct Family {
    const char* name;
    Maker make;
    std::vector<std::pair<size_t, float>> settings;  // away from the defaults
};
const Family kFamily[] = {
    {"noise cancel", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHNoiseCancelEffect::make()); }, {}},
    {"bad buss mojo", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHBadBussMojoAudioEffect::make()); },
     {{0, -10}, {2, 1.5f}, {4, 2}, {6, 40}, {7, 30}}},
    {"event horizon", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHEventHorizonAudioEffect::make()); }, {{0, -12}}},
    {"fairly childish", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHFairlyChildishAudioEffect::make()); },
     {{0, -24}, {4, 3}}},
    {"three band", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHThreeBandEQAudioEffect::make()); },
     {{0, 50}, {3, -6}, {4, 30}}},
    {"tremolo", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHTremoloAudioEffect::make()); }, {{0, 7}, {1, -3}}},
    {"flange baby", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHFlangeBabyAudioEffect::make()); },
     {{2, 0.5f}, {3, 2}, {7, 1}}},
    {"flanger", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHFlangerAudioEffect::make()); },
     {{1, -6}, {4, 3}}},
    {"super pitch", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHSuperPitchAudioEffect::make()); },
     {{1, 5}, {3, 30}, {4, 10}, {6, -120}, {7, 1}}},
    {"super pitch down", [] { return std::shared_ptr<RHAbstractAudioEffect>(RHSuperPitchAudioEffect::make()); },
     {{1, -9}, {3, 25}, {7, 1}}},
};

TEST_F(EffectTest, OutputDoesNotDependOnTheBufferSplit) {
    const auto in = test::voice(30000);
    for (const Family& f : kFamily) {
        SCOPED_TRACE(f.name);
        auto reference = f.make();
        for (auto [i, v] : f.settings) reference->parameters()[i]->setCurrentValue(v);
        reference->parameterDidChange();
        const auto expected = runEffect(*reference, in, 4096);
        // An effect that passed its input through would match at any split, so the chosen settings
        // have to change the signal.
        EXPECT_NE(expected, in);
        for (uint32_t split : {1u, 2u, 13u, 512u, 4095u}) {
            auto e = f.make();
            for (auto [i, v] : f.settings) e->parameters()[i]->setCurrentValue(v);
            e->parameterDidChange();
            // Equality is exact: no rounding may depend on where a buffer ends. A fresh effect per
            // split starts from the same state as the reference did.
            ASSERT_EQ(runEffect(*e, in, split), expected) << "split " << split;
        }
    }
}

TEST_F(EffectTest, EveryParameterValueKeepsReadsInBounds) {
    // Each parameter at its minimum, its maximum, NaN, and with its stored bounds damaged (a preset
    // file can carry any numbers): loud noise through the effect in odd buffer sizes. Under
    // AddressSanitizer any read outside an effect's memory stops the test.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto loud = test::noise(30000, 2.0f);
    for (const Family& f : kFamily) {
        SCOPED_TRACE(f.name);
        for (int mode = 0; mode < 5; ++mode) {
            auto e = f.make();
            for (auto& p : e->parameters()) {
                switch (mode) {
                    case 0: p->setCurrentValue(p->minValue()); break;
                    case 1: p->setCurrentValue(p->maxValue()); break;
                    case 2: p->setCurrentValue(nan); break;
                    // The bounds go first, so 1e30 lies inside the parameter's own range and the
                    // effect's own limits have to hold.
                    case 3: p->setMinValue(-1e30f), p->setMaxValue(1e30f), p->setCurrentValue(1e30f); break;
                    case 4: p->setMinValue(-1e30f), p->setMaxValue(1e30f), p->setCurrentValue(-1e30f); break;
                }
            }
            e->parameterDidChange();
            const auto out = runEffect(*e, loud, 777);
            // Finite output is asked for with NaN parameters alone; the extreme values exercise
            // memory access, not the sound.
            if (mode == 2) {
                EXPECT_TRUE(test::allFinite(out)) << "NaN parameters read as defaults";
            }
        }
        // Parameters changing between buffers (window and pitch changes re-centre the readers).
        auto e = f.make();
        std::vector<float> block(300);
        // 60 blocks of 300 use the first 18000 samples, through one effect object, so changed
        // parameters meet an effect that has already been running.
        for (int step = 0; step < 60; ++step) {
            for (size_t i = 0; i < e->parameters().size(); ++i) {
                auto& p = e->parameters()[i];
                // The factor moves between 0 and 1 in tenths: step 0 puts parameters 0, 1 and 2 at
                // 0, 0.3 and 0.6 of their range, step 1 at 0.7, 1.0 and 0.2. Because 7 and 11
                // share no divisor, a parameter meets all eleven positions in eleven steps.
                p->setCurrentValue(p->minValue() + (p->maxValue() - p->minValue()) * float((step * 7 + i * 3) % 11) / 10);
            }
            e->parameterDidChange();
            std::copy(loud.begin() + step * 300, loud.begin() + step * 300 + 300, block.begin());
            (void)runEffect(*e, block, 300);
        }
    }
}

}  // namespace
}  // namespace rh
