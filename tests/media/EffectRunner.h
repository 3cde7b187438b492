// Helpers for voice-effect tests: run an effect over mono samples in buffers of a given size,
// set parameters by position, and a fixture with a virtual main run loop and a fresh home.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/RHAbstractAudioEffect.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSignals.h"
#include "platform/dispatch/RunLoop.h"
#include "support/TestHome.h"

namespace rh::test {

// Processes `samples` (one channel) through the effect's own processInPlaceWithBufferList.
inline std::vector<float> runEffect(RHAbstractAudioEffect& effect, std::vector<float> samples, uint32_t split = 512) {
    for (size_t at = 0; at < samples.size(); at += split) {
        const auto n = uint32_t(std::min<size_t>(split, samples.size() - at));
        AudioBufferList list;
        list.count = 1;
        list.buffers[0] = {samples.data() + at, n * uint32_t(sizeof(float)), 1};
        effect.processInPlaceWithBufferList(list, n, 1);
    }
    return samples;
}

inline void setParameters(RHAbstractAudioEffect& effect, std::initializer_list<std::pair<size_t, float>> values) {
    for (auto [i, v] : values) effect.parameters().at(i)->setCurrentValue(v);
    effect.parameterDidChange();
}

class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        AudioSession::resetForTesting();
    }
    void TearDown() override { AudioSession::resetForTesting(); }
    TestHome home_;
};

}  // namespace rh::test
