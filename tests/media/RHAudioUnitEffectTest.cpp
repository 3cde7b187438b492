/*
 * Checks how unit effects get their parameters and whether they shape the sound. An effect made
 * before its audio unit exists keeps a retry scheduled on the main run loop; the first render with
 * its filter in a channel creates the unit, and the next retry writes the parameters into it. The
 * tests therefore add the filter, render, advance the run loop and only then look at the unit or
 * the output.
 */
#include "media/RHAudioUnitEffect.h"

#include <gtest/gtest.h>

#include "media/EffectRunner.h"
#include "platform/audio/AudioController.h"

namespace rh {
namespace {

using test::EffectTest;

// A stereo controller with one channel that both receives the input and plays to the output, so
// captured sound runs through the channel's filters. The controller is declared first because the
// channel is built from it, and members are destroyed in reverse order.
struct Engine {
    Engine() : controller(AudioStreamDescription::float32NonInterleaved(44100, 2)) {
        channel = std::make_shared<AudioChannel>(controller);
        controller.addInputReceiver(channel);
        controller.addChannels({channel});
    }
    AudioController controller;
    std::shared_ptr<AudioChannel> channel;
};

TEST_F(EffectTest, UnitParametersArriveOnTheRetryAfterTheUnitExists) {
    struct Case {
        std::shared_ptr<RHAudioUnitEffect> effect;
        size_t index;
        float value;
    };
    const Case cases[] = {
        {RHDelayAudioEffect::make(), 1, 0.25f},
        {RHDistortionAudioEffect::make(), 13, 80},
        {RHReverbAudioEffect::make(), 6, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect->className());
        auto& loop = RunLoop::main();
        EXPECT_TRUE(c.effect->isRetryScheduled()) << "init found no unit";
        // The value is set while there is no unit to take it, so it has to survive in the effect
        // until a retry succeeds.
        c.effect->parameters()[c.index]->setCurrentValue(c.value);
        c.effect->parameterDidChange();
        loop.advance(5);  // no engine: it keeps retrying
        EXPECT_TRUE(c.effect->isRetryScheduled());
        EXPECT_EQ(c.effect->filter()->audioUnit(), nullptr);

        Engine engine;
        engine.channel->addFilter(c.effect->filterObject());
        EXPECT_TRUE(c.effect->clones().empty()) << "units process every channel themselves";
        ASSERT_TRUE(engine.controller.renderOffline(64).ok());
        AudioUnit* unit = c.effect->filter()->audioUnit();
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->parameter(uint32_t(c.index)), unit->parameterInfo(uint32_t(c.index))->defaultValue);

        // The run loop moves only when advanced. After 0.2 s the retry is not yet due and the unit
        // keeps its default; another 0.3 s makes 0.5 s in all and reaches it.
        loop.advance(0.2);
        EXPECT_EQ(unit->parameter(uint32_t(c.index)), unit->parameterInfo(uint32_t(c.index))->defaultValue);
        loop.advance(0.3);
        EXPECT_FLOAT_EQ(unit->parameter(uint32_t(c.index)), c.value) << "applied on the retry";
        EXPECT_FALSE(c.effect->isRetryScheduled());
        for (uint32_t i = 0; i < unit->parameterCount(); ++i) {
            EXPECT_FLOAT_EQ(unit->parameter(i), c.effect->parameters()[i]->currentValue()) << i;
        }
        // With the unit in place a change applies at once.
        c.effect->parameters()[0]->setCurrentValue(c.effect->parameters()[0]->minValue());
        c.effect->parameterDidChange();
        EXPECT_FLOAT_EQ(unit->parameter(0), c.effect->parameters()[0]->minValue());
    }
}

TEST_F(EffectTest, ARetryForAReleasedEffectDoesNothing) {
    auto effect = RHDelayAudioEffect::make();
    ASSERT_TRUE(effect->isRetryScheduled());
    effect.reset();
    // Two seconds lie well past the retry's due time. The pending callback must notice that its
    // effect is gone and not touch the freed object.
    RunLoop::main().advance(2);
    SUCCEED();
}

TEST_F(EffectTest, UnitEffectsSoundThroughTheEngine) {
    auto delay = RHDelayAudioEffect::make();
    test::setParameters(*delay, {{0, 100}, {1, 0.01f}, {2, 0}, {3, 22000}});
    Engine engine;
    ASSERT_TRUE(engine.controller.setInputSource(SyntheticAudioSource::samples({test::impulse(2000, 100)}, false)).ok());
    std::vector<float> heard;
    engine.channel->addFilter(delay->filterObject());
    engine.channel->addOutputReceiver(std::make_shared<AudioReceiver>(
        [&](const AudioTimeStamp&, uint32_t frames, const AudioBufferList& l) {
            heard.insert(heard.end(), l.channelFloats(1), l.channelFloats(1) + frames);
        }));
    // One frame is enough to create the unit. The impulse at sample 100 still lies ahead, so it
    // meets the delay with its parameters already applied: 0.01 s is 441 samples, and 100 + 441 =
    // 541.
    ASSERT_TRUE(engine.controller.renderOffline(1).ok());
    RunLoop::main().advance(0.5);
    ASSERT_TRUE(engine.controller.renderOffline(1999).ok());
    ASSERT_EQ(heard.size(), 2000u);
    // Wet only, echo after 10 ms: the impulse at sample 100 is heard at 541, not at 100.
    EXPECT_NEAR(heard[100], 0.0f, 1e-6);
    // The echo may be spread over several samples by the unit's filtering, so its sum is compared
    // with the impulse's 1 and not a single peak.
    double sum = 0;
    for (size_t i = 541; i < 600; ++i) sum += heard[i];
    EXPECT_NEAR(sum, 1.0, 1e-3);
}

}  // namespace
}  // namespace rh
