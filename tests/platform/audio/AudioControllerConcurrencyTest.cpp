// Start, stop, chain swaps and receiver changes while the render thread runs (run under
// ThreadSanitizer by the concurrency build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/AudioController.h"
#include "platform/audio/AudioUnit.h"

namespace rh {
namespace {

// The callback first pulls its input through the producer and then scales it in place. A failed
// pull returns before the count, so `runs` counts only buffers that were processed. The counter is
// held as a bare pointer, so it must stay valid for as long as the filter can be rendered.
std::shared_ptr<AudioFilter> gainFilter(float gain, std::atomic<int>* runs) {
    return std::make_shared<AudioCallbackFilter>(
        [gain, runs](AudioProducer& producer, const AudioTimeStamp&, uint32_t& frames, AudioBufferList& list) {
            if (!producer.produce(list, frames).ok()) return;
            for (uint32_t c = 0; c < list.count; ++c) {
                float* s = list.channelFloats(c);
                for (uint32_t i = 0; i < frames; ++i) s[i] *= gain;
            }
            runs->fetch_add(1, std::memory_order_relaxed);
        });
}

TEST(AudioControllerConcurrencyTest, ChainSwapsStartsAndStopsWhileRendering) {
    AudioController controller(AudioStreamDescription::float32NonInterleaved(44100, 2),
                               AudioControllerOptions{.framesPerBuffer = 64});
    ASSERT_TRUE(controller.setInputSource(SyntheticAudioSource::noise(0.5f)).ok());
    auto channel = std::make_shared<AudioChannel>(controller);
    controller.addInputReceiver(channel);
    controller.addChannels({channel});
    channel->setVolume(0);

    std::atomic<int> runs{0};
    std::atomic<int> received{0};
    auto receiver = std::make_shared<AudioReceiver>(
        [&](const AudioTimeStamp&, uint32_t, const AudioBufferList&) { received.fetch_add(1); });
    channel->addOutputReceiver(receiver);

    auto first = gainFilter(0.5f, &runs);
    channel->setFilters({first});
    // Three cycles also cover restarting: the second and third start run with whatever chain and
    // volume the cycle before left behind.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(controller.start().ok());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        int swaps = 0;
        while (std::chrono::steady_clock::now() < until) {
            std::vector<std::shared_ptr<AudioFilter>> chain;
            // `swaps % 4` runs from 0 to 3, so this loop adds one to four gain filters. With the
            // delay unit added below, each chain has two to five filters, and its length changes
            // on every swap.
            for (int i = 0; i <= swaps % 4; ++i) chain.push_back(gainFilter(0.9f, &runs));
            chain.push_back(std::make_shared<AudioUnitFilter>(effectComponent(kAudioUnitSubTypeDelay)));
            channel->setFilters(std::move(chain));
            channel->setVolume(float(swaps % 2));
            // Holds for swap 0 as well, so each cycle takes the receiver off and puts it back at
            // least once while the engine runs.
            if (swaps % 5 == 0) {
                channel->removeOutputReceiver(receiver);
                channel->addOutputReceiver(receiver);
            }
            ++swaps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        controller.stop();
    }
    // The counters add up over all three cycles and are read only after the last stop.
    EXPECT_GT(received.load(), 0);
    EXPECT_GT(runs.load(), 0);
    // Replaced chains were freed on this thread once the render thread let go of them.
    EXPECT_EQ(first.use_count(), 1);
}

}  // namespace
}  // namespace rh
