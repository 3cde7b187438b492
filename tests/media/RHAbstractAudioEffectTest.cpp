/*
 * Checks the voice effects from the single parameter up to whole presets. The render tests take an
 * effect's channel filter, prepare it for a stream format and push buffers through it in place, so
 * the effect serves channel 0 and a clone serves each further channel. Expected output mostly
 * comes from a second effect run alone on the same signal, which works because clones and copies
 * share parameter objects but keep their own signal state. The archive tests save or encode a
 * preset, load it again and compare by equality, or feed the loader damaged or too new data and
 * expect nothing back.
 */
#include "media/RHAbstractAudioEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "media/EffectRunner.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHBadBussMojoAudioEffect.h"
#include "media/RHEventHorizonAudioEffect.h"
#include "media/RHFairlyChildishAudioEffect.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHNoiseCancelEffect.h"
#include "media/RHPresetAudioEffect.h"
#include "media/RHSuperPitchAudioEffect.h"
#include "media/RHThreeBandEQAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"

namespace rh {
namespace {

using test::EffectTest;

// With two channels the effect itself handles the first and one clone the second; the mono format
// below needs no clone.
const AudioStreamDescription kStereo = AudioStreamDescription::float32NonInterleaved(44100, 2);
const AudioStreamDescription kMono = AudioStreamDescription::float32NonInterleaved(44100, 1);

// Leaves the buffers untouched and reports success, so the filter processes exactly the samples
// the test put there.
class PassProducer final : public AudioProducer {
public:
    Status produce(AudioBufferList&, uint32_t&) override { return okStatus(); }
};

// Reports an error before any audio exists, to show that the filter then skips the effect.
class FailingProducer final : public AudioProducer {
public:
    Status produce(AudioBufferList&, uint32_t&) override { return Error::invalidArgument("no audio"); }
};

// Runs the effect's channel filter over two channels.
void runStereo(AudioFilter& filter, std::vector<float>& left, std::vector<float>& right, AudioProducer& producer) {
    // Each channel has its own buffer, and the filter works directly in the vectors' memory, so
    // the results replace the input. The frame count comes from the left vector, so the right one
    // must be at least as long.
    AudioBufferList list;
    list.count = 2;
    list.buffers[0] = {left.data(), uint32_t(left.size() * sizeof(float)), 1};
    list.buffers[1] = {right.data(), uint32_t(right.size() * sizeof(float)), 1};
    uint32_t frames = uint32_t(left.size());
    filter.render(producer, AudioTimeStamp{}, frames, list);
    EXPECT_EQ(list.count, 2u);
    // The filter may rearrange the list while it hands single channels to the clones, but the
    // caller must get it back with the same count and pointers.
    EXPECT_EQ(list.buffers[0].data, left.data()) << "the buffers are back in their places";
}

// The order is part of the contract: the table test pairs its rows with these positions by index,
// and the preset tests expect effect 1 to keep its class name and effect 3 to be renamed.
RHAbstractAudioEffect::Effects everyEffect() {
    return {RHDelayAudioEffect::make(),        RHDistortionAudioEffect::make(),     RHReverbAudioEffect::make(),
            RHNoiseCancelEffect::make(),       RHBadBussMojoAudioEffect::make(),    RHEventHorizonAudioEffect::make(),
            RHFairlyChildishAudioEffect::make(), RHThreeBandEQAudioEffect::make(),  RHTremoloAudioEffect::make(),
            RHFlangeBabyAudioEffect::make(),   RHFlangerAudioEffect::make(),        RHSuperPitchAudioEffect::make()};
}

TEST(RHAudioEffectParameterTest, ReadingClampsWithoutChangingTheStoredValue) {
    struct Case {
        float stored, read;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The range is 0 to 100, so a stored 150 reads as 100 and a stored -5 as 0, while the stored
    // value stays as it was set. The infinities check that the clamp also holds at the extremes of
    // float.
    for (const Case& c : {Case{150, 100}, Case{-5, 0}, Case{50, 50}, Case{inf, 100}, Case{-inf, 0}}) {
        auto p = RHAudioEffectParameter::parameterWithDefaultValue(50, 0, 100, 1, "level");
        EXPECT_EQ(p->currentValue(), 50);
        p->setCurrentValue(c.stored);
        EXPECT_EQ(p->currentValue(), c.read) << c.stored;
        EXPECT_EQ(p->storedCurrentValue(), c.stored);
    }
    auto p = RHAudioEffectParameter::parameterWithDefaultValue(50, 0, 100, 1, "level");
    // NaN compares false with both limits and is not equal to itself, so it needs its own check
    // with isnan instead of a row in the table above.
    p->setCurrentValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(p->currentValue())) << "NaN is answered unchanged";
}

TEST_F(EffectTest, EveryEffectHasItsTableAndAClassNameAsDefaultName) {
    struct Case {
        std::shared_ptr<RHAbstractAudioEffect> effect;
        const char* name;
        size_t count;
        const char* first;
    };
    auto effects = everyEffect();
    // Each row ties a position in everyEffect() to a class name, a parameter count and the name of
    // parameter 0. Adding or moving an effect there means changing the matching row here.
    const Case cases[] = {
        {effects[0], "RHDelayAudioEffect", 4, "EqPow Crossfade"},
        {effects[1], "RHDistortionAudioEffect", 16, "Delay"},
        {effects[2], "RHReverbAudioEffect", 7, "DryWetMix"},
        {effects[3], "RHNoiseCancelEffect", 1, "Noise suppress"},
        {effects[4], "RHBadBussMojoAudioEffect", 8, "Pos. Thresh (dB)"},
        {effects[5], "RHEventHorizonAudioEffect", 4, "Threshold"},
        {effects[6], "RHFairlyChildishAudioEffect", 6, "Threshold (dB)"},
        {effects[7], "RHThreeBandEQAudioEffect", 8, "lo drive%"},
        {effects[8], "RHTremoloAudioEffect", 2, "frequency (Hz)"},
        {effects[9], "RHFlangeBabyAudioEffect", 8, "Flange (Delay)"},
        {effects[10], "RHFlangerAudioEffect", 5, "length (ms)"},
        {effects[11], "RHSuperPitchAudioEffect", 8, "Pitch adjust (cents)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.effect->name(), c.name);
        EXPECT_EQ(c.effect->className(), c.name);
        // This has to stop the test on a mismatch, because the next line reads element 0.
        ASSERT_EQ(c.effect->parameters().size(), c.count) << c.name;
        EXPECT_EQ(c.effect->parameters()[0]->name(), c.first);
        for (auto& p : c.effect->parameters()) EXPECT_EQ(p->currentValue(), p->defaultValue());
    }
    // A preset has no parameters of its own; it only carries a chain, so it is checked apart from
    // the table.
    auto preset = RHPresetAudioEffect::make();
    EXPECT_TRUE(preset->parameters().empty());
    EXPECT_EQ(preset->name(), "RHPresetAudioEffect");
}

// Clones appear in prepare, not when the filter is made and not during rendering. Two channels
// give one clone, since channel 0 runs through the effect itself.
TEST_F(EffectTest, EachChannelGetsItsOwnCloneMadeBeforeRendering) {
    auto effect = RHFlangeBabyAudioEffect::make();
    auto filter = effect->filterObject();
    EXPECT_TRUE(effect->clones().empty());
    filter->prepare(kStereo);
    ASSERT_EQ(effect->clones().size(), 1u);
    // The address is kept to prove later that rendering reuses this same object.
    const auto* clone = effect->clones()[0].get();
    EXPECT_TRUE(clone->isEqual(*effect));
    EXPECT_EQ(clone->parameters()[0].get(), effect->parameters()[0].get()) << "clones share the parameters";

    // Different signals on the two channels: each comes out as if it had been processed alone.
    const auto voice = test::voice(4096);
    // The channels get unlike signals so that any state leaking between them would change the
    // output.
    const auto noise = test::noise(4096, 0.3f);
    auto aloneLeft = RHFlangeBabyAudioEffect::make();
    auto aloneRight = RHFlangeBabyAudioEffect::make();
    PassProducer producer;
    // The two reference effects live outside the loop, so their state advances buffer by buffer
    // just as the filter's does. Buffers two and three therefore also prove that state carries
    // over. The comparison is exact, because the same code runs on the same samples.
    for (int buffer = 0; buffer < 3; ++buffer) {
        auto left = voice, right = noise;
        runStereo(*filter, left, right, producer);
        EXPECT_EQ(left, test::runEffect(*aloneLeft, voice, 4096));
        EXPECT_EQ(right, test::runEffect(*aloneRight, noise, 4096));
        EXPECT_EQ(effect->clones()[0].get(), clone) << "the clone is reused";
    }

    // A preset run as one filter gives each channel copies of its whole chain.
    auto preset = RHPresetAudioEffect::make();
    // The chain is cloned as a whole: the clone holds two different effect objects, yet their
    // parameters are the very ones of the original chain, so one change reaches both channels.
    preset->setEffects({RHFlangeBabyAudioEffect::make(), RHSuperPitchAudioEffect::make()});
    auto presetFilter = preset->filterObject();
    presetFilter->prepare(kStereo);
    ASSERT_EQ(preset->clones().size(), 1u);
    auto* presetClone = static_cast<RHPresetAudioEffect*>(preset->clones()[0].get());
    ASSERT_EQ(presetClone->effects().size(), 2u);
    EXPECT_NE(presetClone->effects()[0].get(), preset->effects()[0].get());
    EXPECT_EQ(presetClone->effects()[0]->parameters()[0].get(), preset->effects()[0]->parameters()[0].get());
    auto voiced = voice;
    // Channel 1 is pure silence and must stay at exactly zero, which fails if the cloned chain
    // picks up anything from the voice on channel 0.
    std::vector<float> silent(voice.size(), 0.0f);
    runStereo(*presetFilter, voiced, silent, producer);
    EXPECT_EQ(test::peak(silent), 0.0f);
    EXPECT_GT(test::peak(voiced), 0.01f);

    auto mono = RHFlangeBabyAudioEffect::make();
    mono->filterObject()->prepare(kMono);
    EXPECT_TRUE(mono->clones().empty());
}

// A rename replaces the clones while the filter is in use. The effect keeps its signal state and
// the new clone starts empty, so the two channels differ afterwards even for equal input.
TEST_F(EffectTest, ANameChangeRebuildsTheClonesWithFreshState) {
    auto effect = RHSuperPitchAudioEffect::make();
    test::setParameters(*effect, {{1, 5}});
    auto filter = effect->filterObject();
    filter->prepare(kStereo);
    PassProducer producer;
    const auto first = test::voice(2048);
    // Both channels get the same first block, so both hold the same history before the rename.
    auto left = first, right = first;
    runStereo(*filter, left, right, producer);
    const auto* oldClone = effect->clones()[0].get();

    effect->setName("renamed");
    ASSERT_EQ(effect->clones().size(), 1u);
    EXPECT_NE(effect->clones()[0].get(), oldClone);
    EXPECT_EQ(effect->clones()[0]->name(), "renamed");

    const auto second = test::noise(2048, 0.2f);
    // The copy shares the changed parameter but has processed nothing; parameterDidChange makes it
    // compute its settings from that value before it serves as the reference.
    auto fresh = effect->copy();
    fresh->parameterDidChange();
    // Equal input again: channel 1 must match the fresh copy, while channel 0 still carries the
    // voice from the first block and must not.
    left = second, right = second;
    runStereo(*filter, left, right, producer);
    EXPECT_EQ(right, test::runEffect(*fresh, second, 2048)) << "channel 1 starts again from silence";
    EXPECT_NE(left, right) << "channel 0 kept its state";
}

TEST_F(EffectTest, ParameterChangesReachTheEffectAndEveryClone) {
    auto effect = RHTremoloAudioEffect::make();
    auto filter = effect->filterObject();
    // Three channels need two clones, so this also covers a clone beyond the first.
    filter->prepare(AudioStreamDescription::float32NonInterleaved(44100, 3));
    ASSERT_EQ(effect->clones().size(), 2u);
    test::setParameters(*effect, {{0, 10}, {1, 0}});  // 10 Hz, full depth

    AudioBufferList list;
    // 4410 frames at 44100 Hz are 0.1 s, one full cycle at 10 Hz. On a constant input of 1 the
    // output is the gain itself: 1 at frame 0 and 0 at frame 2205, half a cycle later.
    std::vector<std::vector<float>> channels(3, std::vector<float>(4410, 1.0f));
    list.count = 3;
    // The size is in bytes: 4410 floats of 4 bytes make 17640.
    for (int c = 0; c < 3; ++c) list.buffers[c] = {channels[c].data(), 4410 * 4, 1};
    uint32_t frames = 4410;
    PassProducer producer;
    filter->render(producer, AudioTimeStamp{}, frames, list);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(channels[c][0], 1.0f, 1e-6);
        EXPECT_NEAR(channels[c][2205], 0.0f, 1e-3) << "channel " << c << " is modulated";
    }

    // The same filter, still set to full depth, now gets a failing producer; the samples must stay
    // exactly 0.5, so the effect may not run over them.
    FailingProducer failing;
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    runStereo(*filter, left, right, failing);
    EXPECT_EQ(left, std::vector<float>(64, 0.5f)) << "a producer error leaves the buffer alone";
}

// A copy holds the same parameter objects, so setting a value through one is visible in the other.
// Equality looks at values instead of identity: a separately made effect becomes equal once its
// value matches, and stops being equal when the name, the class or the parameter list differs.
TEST_F(EffectTest, CopiesShareParametersAndEqualityFollowsStoredProperties) {
    auto a = RHEventHorizonAudioEffect::make();
    auto b = a->copy();
    EXPECT_EQ(b->className(), a->className());
    EXPECT_TRUE(a->isEqual(*b));
    a->parameters()[0]->setCurrentValue(-12);
    EXPECT_EQ(b->parameters()[0]->currentValue(), -12);
    EXPECT_TRUE(a->isEqual(*b));

    auto c = RHEventHorizonAudioEffect::make();
    EXPECT_FALSE(a->isEqual(*c)) << "a parameter value differs";
    c->parameters()[0]->setCurrentValue(-12);
    EXPECT_TRUE(a->isEqual(*c));
    c->setName("other");
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_FALSE(a->isEqual(*RHTremoloAudioEffect::make()));
    // One side has no parameters at all, so a comparison that walked only the shorter list would
    // wrongly find them equal.
    auto shorter = RHEventHorizonAudioEffect::make();
    shorter->setParameters({});
    EXPECT_FALSE(shorter->isEqual(*RHEventHorizonAudioEffect::make()));
}

// Builds a preset with all twelve effects, altered values and a mix of given and default names, as
// a demanding input for the archive tests.
std::shared_ptr<RHPresetAudioEffect> richPreset() {
    auto preset = RHPresetAudioEffect::make();
    preset->setName("everything");
    auto effects = everyEffect();
    for (size_t i = 0; i < effects.size(); ++i) {
        auto& p = effects[i]->parameters()[0];
        // Sets the first parameter a quarter of the way up its range; 0 to 100 would give 25. This
        // stays within the limits whatever the effect's range is.
        p->setCurrentValue(p->minValue() + (p->maxValue() - p->minValue()) * 0.25f);
        // Renames effects 0, 3, 6 and 9; the others go into the archive under their class name.
        if (i % 3 == 0) effects[i]->setName("effect " + std::to_string(i));
    }
    preset->setEffects(effects);
    return preset;
}

TEST_F(EffectTest, PresetsRoundTripThroughTheArchive) {
    registerVoiceEffectClasses();
    auto preset = richPreset();
    const std::string path = home_.file("rich.rhae");
    ASSERT_TRUE(preset->saveToPath(path).ok());
    auto loaded = RHPresetAudioEffect::loadFromPath(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqual(*preset));
    ASSERT_EQ(loaded->effects().size(), 12u);
    EXPECT_EQ(loaded->effects()[1]->name(), "RHDistortionAudioEffect") << "unnamed effects archive their class name";
    EXPECT_EQ(loaded->effects()[3]->name(), "effect 3");
    // Loading must build new effects, not hand back the ones that were saved.
    EXPECT_NE(loaded->effects()[5].get(), preset->effects()[5].get());

    // The same round trip in memory, without a file.
    auto fromData = RHPresetAudioEffect::loadFromData(KeyedArchiver::archivedData(*preset));
    ASSERT_TRUE(fromData);
    EXPECT_TRUE(fromData->isEqual(*preset));
}

// An archive written by a "newer" build: the same class names with another model version.
class FutureObject : public Archivable {
public:
    // Without a model version the key is left out of the archive altogether, which is not the same
    // as writing 0.
    FutureObject(std::string name, std::optional<int32_t> modelVersion, int32_t classVersion = 0,
                 std::vector<std::shared_ptr<FutureObject>> children = {})
        : name_(std::move(name)), modelVersion_(modelVersion), classVersion_(classVersion), children_(std::move(children)) {}
    // The archive records this name as the object's class, so the loader builds the real effect or
    // preset from what this stand-alone type wrote.
    std::string className() const override { return name_; }
    int32_t classVersion() const override { return classVersion_; }
    // Writes the keys the real classes read. Only an object named as the preset writes child
    // effects, and the parameter list is empty throughout.
    void encode(KeyedArchiver& a) const override {
        if (modelVersion_) a.encodeInt32(*modelVersion_, "RHModelVersion");
        a.encodeString(name_ == "RHPresetAudioEffect" ? "future" : name_, "name");
        a.encodeObjects(std::vector<std::shared_ptr<FutureObject>>{}, "parameters");
        if (name_ == "RHPresetAudioEffect") a.encodeObjects(children_, "effects");
    }

private:
    std::string name_;
    std::optional<int32_t> modelVersion_;
    int32_t classVersion_;
    std::vector<std::shared_ptr<FutureObject>> children_;
};

TEST_F(EffectTest, NewerModelVersionsAreRefusedAndMissingVersionsReadAsZero) {
    auto tremolo = [](std::optional<int32_t> v) { return std::make_shared<FutureObject>("RHTremoloAudioEffect", v); };
    struct Case {
        const char* what;
        FutureObject root;
        bool loads;
    };
    // Version 0 and a missing version both load; version 1 is refused wherever it stands. One
    // effect that is too new rejects the whole preset, even next to one that could be read. The
    // last row raises the class version instead of the model version, which is checked separately.
    const Case cases[] = {
        {"version 0", FutureObject("RHPresetAudioEffect", 0, 0, {tremolo(0)}), true},
        {"no version anywhere", FutureObject("RHPresetAudioEffect", std::nullopt, 0, {tremolo(std::nullopt)}), true},
        {"preset at version 1", FutureObject("RHPresetAudioEffect", 1, 0, {tremolo(0)}), false},
        {"effect at version 1", FutureObject("RHPresetAudioEffect", 0, 0, {tremolo(0), tremolo(1)}), false},
        {"class version 1", FutureObject("RHPresetAudioEffect", 0, 1, {}), false},
    };
    for (const Case& c : cases) {
        auto loaded = RHPresetAudioEffect::loadFromData(KeyedArchiver::archivedData(c.root));
        EXPECT_EQ(bool(loaded), c.loads) << c.what;
        if (loaded) {
            EXPECT_EQ(loaded->name(), "future");
            // Both rows that load contain exactly one tremolo.
            ASSERT_EQ(loaded->effects().size(), 1u);
            EXPECT_EQ(loaded->effects()[0]->className(), "RHTremoloAudioEffect");
        }
    }
}

TEST_F(EffectTest, MissingOrDamagedPresetsGiveNothing) {
    const std::string path = home_.file("p.rhae");
    ASSERT_TRUE(richPreset()->saveToPath(path).ok());
    // The intact bytes are kept in memory, because each damaged variant below overwrites the same
    // path.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the next load.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
    };
    write(bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(RHPresetAudioEffect::loadFromPath(path));
    std::string flipped = bytes;
    // XOR with a nonzero value always changes the byte, so the file keeps its length but not its
    // content.
    flipped[flipped.size() / 2] ^= 0x5a;
    write(flipped);
    EXPECT_FALSE(RHPresetAudioEffect::loadFromPath(path));
    write("");
    EXPECT_FALSE(RHPresetAudioEffect::loadFromPath(path));
    EXPECT_FALSE(RHPresetAudioEffect::loadFromPath(home_.file("missing.rhae")));
    // This archive is intact, but its root is a parameter and not a preset.
    auto parameter = RHAudioEffectParameter::parameterWithDefaultValue(1, 0, 2, 1, "p");
    EXPECT_FALSE(RHPresetAudioEffect::loadFromData(KeyedArchiver::archivedData(*parameter))) << "wrong root class";
}

TEST_F(EffectTest, DecodedPresetsRecomputeFromTheirStoredValues) {
    // The values are set without parameterDidChange, so the original still runs with its old
    // settings. Only a loader that recomputes from the stored values gives a tremolo at 10 Hz and
    // full depth, with gain 0 at frame 2205.
    auto preset = RHPresetAudioEffect::make();
    auto tremolo = RHTremoloAudioEffect::make();
    tremolo->parameters()[0]->setCurrentValue(10);
    tremolo->parameters()[1]->setCurrentValue(0);  // the effect was never told: it still runs its defaults
    preset->setEffects({tremolo});
    auto loaded = RHPresetAudioEffect::loadFromData(KeyedArchiver::archivedData(*preset));
    ASSERT_TRUE(loaded);
    const auto out = test::runEffect(*loaded->effects()[0], std::vector<float>(4410, 1.0f));
    EXPECT_NEAR(out[2205], 0.0f, 1e-3) << "10 Hz at full depth after loading";
    // The preset itself runs its chain in order over the same buffers.
    auto twice = RHPresetAudioEffect::make();
    // Each of the two effects doubles the signal, so 0.1 becomes 0.2 and then 0.4. A chain that
    // ran only one of them, or gave both the original input, would stop at 0.2.
    auto doubler = RHBadBussMojoAudioEffect::make();
    test::setParameters(*doubler, {{6, 100}});
    auto doubler2 = RHBadBussMojoAudioEffect::make();
    test::setParameters(*doubler2, {{6, 100}});
    twice->setEffects({doubler, doubler2});
    EXPECT_EQ(test::runEffect(*twice, {0.1f, -0.2f}), (std::vector<float>{0.4f, -0.8f}));
}

}  // namespace
}  // namespace rh
