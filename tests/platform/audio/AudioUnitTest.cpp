/*
 * Checks the delay, distortion and reverb units by feeding them known signals and measuring what
 * comes out. `makeUnit` builds a unit, `set` gives it its parameters, and `run` passes one channel
 * through it in buffers of a chosen size. Impulses show when echoes arrive and how they decay,
 * tones show what a stage adds or moves, and noise shows exact pass-through or stability. A unit
 * keeps its state from one buffer to the next, so tests make a fresh one for each signal they
 * compare.
 */
#include "platform/audio/AudioUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/AudioError.h"
#include "platform/audio/EffectUnits.h"
#include "platform/audio/AudioSignals.h"

namespace rh {
namespace {

using test::kRate;

const AudioStreamDescription kUnitStereo = AudioStreamDescription::float32NonInterleaved(kRate, 2);

// A failure is recorded with EXPECT because an ASSERT cannot be used in a function that returns a
// value. The caller then gets null.
std::unique_ptr<AudioUnit> makeUnit(uint32_t subType) {
    auto unit = AudioUnit::make(effectComponent(subType), kUnitStereo);
    EXPECT_TRUE(unit.ok());
    return unit.ok() ? std::move(unit).value() : nullptr;
}

// Runs one channel through the unit in buffers of `split` frames.
std::vector<float> run(AudioUnit& unit, std::vector<float> samples, uint32_t split) {
    // `samples` is the function's own copy: the unit overwrites it in place, piece by piece, and
    // the result is returned. The last piece may be shorter: 20000 samples in pieces of 333 end
    // with one of 20.
    for (size_t at = 0; at < samples.size(); at += split) {
        const auto n = uint32_t(std::min<size_t>(split, samples.size() - at));
        AudioBufferList list;
        list.count = 1;
        list.buffers[0] = {samples.data() + at, n * uint32_t(sizeof(float)), 1};
        unit.render(list, n);
    }
    return samples;
}

// A failed ASSERT leaves only this helper, not the test that called it; the test goes on with the
// remaining values unset.
void set(AudioUnit& unit, std::initializer_list<std::pair<uint32_t, float>> values) {
    for (auto [id, v] : values) ASSERT_TRUE(unit.setParameter(id, AudioUnitScope::Global, 0, v).ok()) << id;
}

// Adds up the samples from `from` on, stopping at the end of the signal if the window reaches past
// it. The sum measures an echo even when a filter has spread it over several samples.
double windowSum(const std::vector<float>& s, size_t from, size_t length) {
    double sum = 0;
    for (size_t i = from; i < std::min(s.size(), from + length); ++i) sum += s[i];
    return sum;
}

TEST(AudioUnitTest, MadeByComponentWithNumberedParameters) {
    struct Case {
        uint32_t subType;
        uint32_t count;
        std::vector<std::pair<uint32_t, std::string_view>> names;
    };
    // The names are samples from each unit's list, while the count covers all of its parameters.
    // Ids run from 0 to count - 1, so asking for the count itself must give null.
    const Case cases[] = {
        {kAudioUnitSubTypeDelay, 4, {{0, "EqPow Crossfade"}, {1, "DelayTime"}, {2, "Feedback"}, {3, "LopassCutoff"}}},
        {kAudioUnitSubTypeDistortion, 16, {{0, "Delay"}, {3, "Decimation"}, {10, "RingModFreq1"}, {13, "RingModMix"}, {15, "FinalMix"}}},
        {kAudioUnitSubTypeReverb2, 7, {{0, "DryWetMix"}, {2, "MinDelayTime"}, {4, "DecayTimeAt0Hz"}, {6, "RandomizeReflections"}}},
    };
    for (const Case& c : cases) {
        auto unit = makeUnit(c.subType);
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->parameterCount(), c.count);
        for (auto [id, name] : c.names) EXPECT_EQ(unit->parameterInfo(id)->name, name);
        EXPECT_EQ(unit->parameterInfo(c.count), nullptr);
    }
    // The first character goes into the highest byte: 'a' is 0x61, 'u' 0x75, 'f' 0x66 and 'x'
    // 0x78.
    EXPECT_EQ(fourCharCode("aufx"), 0x61756678u);

    // Type and manufacturer are valid here, so the unknown subtype alone causes the error.
    auto unknown = AudioUnit::make({kAudioUnitTypeEffect, fourCharCode("xxxx"), kAudioUnitManufacturerApple}, kUnitStereo);
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().is(kAudioErrorDomain, AudioErrorCode::UnknownComponent));
    auto noFormat = AudioUnit::make(effectComponent(kAudioUnitSubTypeDelay), AudioStreamDescription{});
    ASSERT_FALSE(noFormat.ok());
    EXPECT_TRUE(noFormat.error().is(kAudioErrorDomain, AudioErrorCode::InvalidFormat));
}

TEST(AudioUnitTest, ParametersAreClampedAndNonsenseIsRefused) {
    auto unit = makeUnit(kAudioUnitSubTypeDelay);
    EXPECT_FLOAT_EQ(unit->parameter(AudioDelayUnit::DelayTime), 1.0f);
    // A value out of range is not an error: the call succeeds and the nearest bound is stored, so
    // 9 seconds become 2 and a huge negative feedback becomes -100.
    EXPECT_TRUE(unit->setParameter(AudioDelayUnit::DelayTime, AudioUnitScope::Global, 0, 9).ok());
    EXPECT_FLOAT_EQ(unit->parameter(AudioDelayUnit::DelayTime), 2.0f);
    EXPECT_TRUE(unit->setParameter(AudioDelayUnit::Feedback, AudioUnitScope::Global, 0, -1e30f).ok());
    EXPECT_FLOAT_EQ(unit->parameter(AudioDelayUnit::Feedback), -100.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        uint32_t id;
        AudioUnitScope scope;
        uint32_t element;
        float value;
    };
    // One fault per entry: a value that is not a number and so has no nearest bound, an id one
    // past the delay's last, a scope other than Global, and an element other than 0.
    for (const Bad& b : {Bad{1, AudioUnitScope::Global, 0, nan}, Bad{4, AudioUnitScope::Global, 0, 1},
                         Bad{1, AudioUnitScope::Input, 0, 1}, Bad{1, AudioUnitScope::Global, 1, 1}}) {
        auto status = unit->setParameter(b.id, b.scope, b.element, b.value);
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(kAudioErrorDomain, AudioErrorCode::InvalidParameter));
    }
    // Two of the refused calls carried a valid value of 1 for this id, so the unchanged 2 shows
    // that a refusal stores nothing.
    EXPECT_FLOAT_EQ(unit->parameter(AudioDelayUnit::DelayTime), 2.0f);
}

TEST(AudioDelayUnitTest, EchoesAfterItsDelayDecayingByFeedback) {
    struct Case {
        float seconds;
        float feedbackPercent;
    };
    // Covers negative feedback, a delay much shorter than a 512-frame buffer, and the longest
    // delay the unit accepts.
    for (const Case& c : {Case{0.1f, 50}, Case{0.25f, -50}, Case{0.01f, 90}, Case{2.0f, 50}}) {
        SCOPED_TRACE(c.seconds);
        auto unit = makeUnit(kAudioUnitSubTypeDelay);
        set(*unit, {{AudioDelayUnit::WetDryMix, 100}, {AudioDelayUnit::DelayTime, c.seconds},
                    {AudioDelayUnit::Feedback, c.feedbackPercent}});
        // 0.1 s is 4410 frames and 2 s is 88200. Rounding is needed because a float such as 0.1f
        // is not exactly a tenth.
        const auto d = size_t(std::lround(c.seconds * kRate));
        // Echoes fall at d, 2d and 3d. A length of 4d + 100 leaves the 64-sample window of each
        // one inside the signal.
        auto out = run(*unit, test::impulse(4 * d + 100), 512);
        const double fb = c.feedbackPercent / 100.0;
        EXPECT_NEAR(windowSum(out, 0, d - 1), 0.0, 1e-6) << "nothing before the first echo";
        for (int k = 1; k <= 3; ++k) {
            // The low-pass in the echo path has unity gain at 0 Hz: each echo's samples sum to fb^(k-1).
            EXPECT_NEAR(windowSum(out, k * d, 64), std::pow(fb, k - 1), 1e-3) << "echo " << k;
        }
    }
}

TEST(AudioDelayUnitTest, MixOfZeroIsDryAndZeroDelayPassesThrough) {
    auto unit = makeUnit(kAudioUnitSubTypeDelay);
    set(*unit, {{AudioDelayUnit::WetDryMix, 0}, {AudioDelayUnit::DelayTime, 0.05f}, {AudioDelayUnit::Feedback, 80}});
    const auto in = test::noise(20000, 0.5f);
    // Exact equality: with the mix at 0, the feedback running in the echo path must not alter a
    // single bit of the dry signal.
    EXPECT_EQ(run(*unit, in, 333), in);

    auto zero = makeUnit(kAudioUnitSubTypeDelay);
    set(*zero, {{AudioDelayUnit::WetDryMix, 100}, {AudioDelayUnit::DelayTime, 0}, {AudioDelayUnit::LopassCutoff, 22000}});
    const auto tone = test::sine(440, 0.5, 8192);
    const auto out = run(*zero, tone, 512);
    // The wet path still contains the low-pass, so the tone's amplitude is measured with a
    // tolerance instead of comparing samples.
    EXPECT_NEAR(test::toneAmplitude(out, 440), 0.5, 0.02);
}

TEST(AudioDistortionUnitTest, EachStageMeasurablyChangesATone) {
    using P = AudioDistortionUnit;
    // Every stage neutral and the final mix fully wet: the tone comes out as it went in.
    const std::initializer_list<std::pair<uint32_t, float>> neutral = {
        {P::DelayMix, 0}, {P::DecimationMix, 0}, {P::PolynomialMix, 0}, {P::RingModMix, 0},
        {P::SoftClipGain, -80}, {P::FinalMix, 100}};
    const auto tone = test::sine(440, 0.5, 16384);
    {
        auto unit = makeUnit(kAudioUnitSubTypeDistortion);
        set(*unit, neutral);
        const auto out = run(*unit, tone, 512);
        // ASSERT stops at the first sample that differs instead of reporting thousands of them.
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], tone[i], 1e-4) << i;
    }
    struct Case {
        const char* stage;
        std::vector<std::pair<uint32_t, float>> values;
    };
    const Case cases[] = {
        {"cubic term", {{P::PolynomialMix, 100}, {P::CubicTerm, 10}}},
        {"squared term", {{P::PolynomialMix, 100}, {P::SquaredTerm, 5}}},
        {"decimation", {{P::DecimationMix, 100}, {P::Decimation, 100}}},
        {"rounding", {{P::DecimationMix, 100}, {P::Rounding, 90}}},
        {"soft clip", {{P::SoftClipGain, 20}}},
    };
    // Each case starts from a new neutral unit and turns up one stage, so any change in the tone
    // comes from that stage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        auto unit = makeUnit(kAudioUnitSubTypeDistortion);
        set(*unit, neutral);
        // `set` takes an initializer list and the case holds a vector, so the values are set one
        // by one here.
        for (auto [id, v] : c.values) ASSERT_TRUE(unit->setParameter(id, AudioUnitScope::Global, 0, v).ok());
        const auto out = run(*unit, tone, 512);
        // At least 2 percent of the energy must lie outside 440 Hz.
        EXPECT_GT(test::energyOutsideTone(out, 440), 0.02);
        EXPECT_TRUE(test::allFinite(out));
    }
    // Ring modulation moves the tone to the sum and difference frequencies.
    auto ring = makeUnit(kAudioUnitSubTypeDistortion);
    set(*ring, neutral);
    set(*ring, {{P::RingModMix, 100}, {P::RingModFreq1, 100}, {P::RingModFreq2, 100}});
    // Multiplying a 440 Hz tone by a 100 Hz one leaves 340 and 540 Hz, each at half the amplitude:
    // 0.5 / 2 = 0.25. The original frequency has to vanish.
    const auto out = run(*ring, tone, 512);
    EXPECT_LT(test::toneAmplitude(out, 440), 0.02);
    EXPECT_NEAR(test::toneAmplitude(out, 340), 0.25, 0.02);
    EXPECT_NEAR(test::toneAmplitude(out, 540), 0.25, 0.02);
}

TEST(AudioDistortionUnitTest, CombDelayEchoesAfterItsDelay) {
    using P = AudioDistortionUnit;
    auto unit = makeUnit(kAudioUnitSubTypeDistortion);
    set(*unit, {{P::DelayMix, 100}, {P::Delay, 10}, {P::Decay, 50}, {P::DecimationMix, 0}, {P::PolynomialMix, 0},
                {P::SoftClipGain, -80}, {P::FinalMix, 100}});
    // A delay of 10 ms is 441 frames. The first echo arrives there at full height, and the second,
    // at 882, is scaled by 10^(-3/50), about 0.87. The dry impulse at frame 0 must be gone.
    const auto out = run(*unit, test::impulse(2000), 64);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    EXPECT_NEAR(out[441], 1.0f, 1e-3);
    EXPECT_NEAR(out[882], std::pow(10.0, -3.0 / 50), 1e-3);
}

TEST(AudioReverbUnitTest, LeavesATailThatFollowsItsDecayTime) {
    using P = AudioReverbUnit;
    // Measures the level of the tail over 0.1 s, starting half a second after the impulse. Both
    // decay times get the same value so that low and high frequencies fade alike. The whole output
    // is returned too, for comparing reflection patterns.
    auto tailEnergy = [](float decaySeconds, float seed) {
        auto unit = makeUnit(kAudioUnitSubTypeReverb2);
        set(*unit, {{P::DryWetMix, 100}, {P::DecayTimeAt0Hz, decaySeconds}, {P::DecayTimeAtNyquist, decaySeconds},
                    {P::RandomizeReflections, seed}});
        auto out = run(*unit, test::impulse(44100), 512);
        return std::make_pair(test::rms(std::span<const float>(out).subspan(22050, 4410)), out);
    };
    auto [shortTail, shortOut] = tailEnergy(0.3f, 1);
    auto [longTail, longOut] = tailEnergy(3.0f, 1);
    EXPECT_GT(longTail, 10 * shortTail);
    // The ratio above would also hold if both tails were almost silent, so the long one needs a
    // level of its own.
    EXPECT_GT(longTail, 1e-4);
    auto [otherSeed, otherOut] = tailEnergy(3.0f, 500);
    EXPECT_NE(otherOut, longOut) << "the reflection pattern follows RandomizeReflections";

    auto dry = makeUnit(kAudioUnitSubTypeReverb2);
    set(*dry, {{P::DryWetMix, 0}});
    const auto in = test::noise(10000, 0.5f);
    EXPECT_EQ(run(*dry, in, 100), in);
}

TEST(AudioUnitTest, OutputDoesNotDependOnTheBufferSplit) {
    for (uint32_t subType : {kAudioUnitSubTypeDelay, kAudioUnitSubTypeDistortion, kAudioUnitSubTypeReverb2}) {
        const auto in = test::voice(20000);
        auto reference = makeUnit(subType);
        // Ring modulation and decimation depend on the position in the stream, so they are turned
        // up to reveal a restart at a buffer edge. The units compared with the reference below
        // need the same settings.
        if (subType == kAudioUnitSubTypeDistortion) {
            set(*reference, {{AudioDistortionUnit::RingModMix, 50}, {AudioDistortionUnit::Decimation, 30}});
        }
        const auto expected = run(*reference, in, 4096);
        // The sizes include single frames and 4095, one less than the reference buffer, so the
        // buffer edges drift apart. Equality is exact, so all state has to carry over from buffer
        // to buffer.
        for (uint32_t split : {1u, 7u, 512u, 4095u}) {
            auto unit = makeUnit(subType);
            if (subType == kAudioUnitSubTypeDistortion) {
                set(*unit, {{AudioDistortionUnit::RingModMix, 50}, {AudioDistortionUnit::Decimation, 30}});
            }
            EXPECT_EQ(run(*unit, in, split), expected) << "split " << split;
        }
    }
}

TEST(AudioUnitTest, StaysInsideItsMemoryAtEveryBound) {
    // Every parameter at its minimum, then at its maximum, then pushed far beyond both (clamped):
    // loud noise through every unit in odd buffer sizes must stay finite (and AddressSanitizer
    // watches every read).
    for (uint32_t subType : {kAudioUnitSubTypeDelay, kAudioUnitSubTypeDistortion, kAudioUnitSubTypeReverb2}) {
        for (float pick : {-1e30f, 0.0f, 1.0f, 1e30f, 0.5f}) {
            auto unit = makeUnit(subType);
            for (uint32_t id = 0; id < unit->parameterCount(); ++id) {
                const auto* info = unit->parameterInfo(id);
                // 0, 1 and 0.5 are only selectors: minimum, maximum and not-a-number. The last is
                // refused, so that round runs on the defaults, which is why the status is ignored.
                // The two huge values are passed on as they are.
                const float v = pick == 0.0f   ? info->minValue
                                : pick == 1.0f ? info->maxValue
                                : pick == 0.5f ? std::numeric_limits<float>::quiet_NaN()
                                               : pick;
                (void)unit->setParameter(id, AudioUnitScope::Global, 0, v);
            }
            // 977 does not divide 100000, so the run ends with a short buffer of 346 frames after
            // 102 full ones.
            const auto out = run(*unit, test::noise(100000, 1.0f), 977);
            EXPECT_TRUE(test::allFinite(out)) << subType << " " << pick;
        }
    }
}

}  // namespace
}  // namespace rh
