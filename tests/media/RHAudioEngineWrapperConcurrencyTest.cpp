// The voice-effect engine while it runs: presets loaded, chains swapped, parameters changed and
// the engine started and stopped from the main thread while the render thread processes audio
// (run under ThreadSanitizer by the concurrency build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/RHAudioEngineWrapper.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHPresetAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"
#include "media/RHVoicePresets.h"
#include "platform/dispatch/RunLoop.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Reads every sample the engine hands out, so that ThreadSanitizer would see another thread
// writing to the buffer at the same time. The fields are atomic because the callback and the test
// use them from different threads; relaxed order is enough, since no other data depends on them.
class Counter : public RHAudioEngineWrapperDelegate {
public:
    void audioEngine(RHAudioEngineWrapper&, const AudioTimeStamp*, uint32_t frames, const AudioBufferList* b) override {
        float sum = 0;
        for (uint32_t c = 0; c < b->count; ++c)
            for (uint32_t i = 0; i < frames; ++i) sum += b->channelFloats(c)[i];
        last.store(sum, std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> calls{0};
    std::atomic<float> last{0};
};

TEST(RHAudioEngineWrapperConcurrencyTest, ChainsChangeWhileTheEngineRuns) {
    test::TestHome home;
    RunLoop::resetMainForTesting(true);
    std::vector<std::shared_ptr<RHPresetAudioEffect>> presets;
    // The presets are written to files beforehand, so the loop only has to load them.
    for (const auto& name : RHAudioEngineWrapper::presetNames()) presets.push_back(composeVoicePreset(name));
    for (size_t i = 0; i < presets.size(); ++i) {
        ASSERT_TRUE(presets[i]->saveToPath(home.file(std::to_string(i) + ".rhae")).ok());
    }

    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = 64}, SyntheticAudioSource::noise(0.3f));
    auto counter = std::make_shared<Counter>();
    engine.setDeleagte(counter);
    // Starting and stopping three times covers the engine's restart as well as its steady run.
    for (int cycle = 0; cycle < 3; ++cycle) {
        engine.start();
        ASSERT_TRUE(engine.isRunning());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        int step = 0;
        while (std::chrono::steady_clock::now() < until) {
            // Rotates through four kinds of change, one about every 2 ms, so they fall at varying
            // points of the render cycle.
            switch (step % 4) {
                case 0: engine.load(home.file(std::to_string(step % presets.size()) + ".rhae")); break;
                case 1: {
                    // A parameter change and a rename on effects that are running.
                    for (auto& effect : engine.effects()) {
                        auto& p = effect->parameters().empty() ? nullptr : effect->parameters()[0];
                        // Moves the first parameter to 30 percent of its range, for example 30 in
                        // 0 to 100; parameterDidChange then makes the effect take it over.
                        if (p) p->setCurrentValue(p->minValue() + (p->maxValue() - p->minValue()) * 0.3f);
                        effect->parameterDidChange();
                    }
                    if (!engine.effects().empty()) engine.effects()[0]->setName("renamed " + std::to_string(step));
                    break;
                }
                case 2: engine.setEffects({RHTremoloAudioEffect::make(), RHDelayAudioEffect::make()}); break;
                // Moves the main run loop forward by one retry interval, so that work waiting for
                // a retry gets its turn between the other changes.
                case 3: RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval); break;
            }
            // Seven shares no factor with four, so setting the delegate again falls together with
            // each kind of change in turn.
            if (step % 7 == 0) engine.setDeleagte(counter);
            ++step;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        engine.stop();
    }
    // Shows that audio really was rendered during the changes; without it the test could pass with
    // an idle engine.
    EXPECT_GT(counter->calls.load(), 0);
}

}  // namespace
}  // namespace rh
