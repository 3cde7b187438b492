// The voice effects built on the engine's effect units: RHDelayAudioEffect ('dely'),
// RHDistortionAudioEffect ('dist') and RHReverbAudioEffect ('rvb2').
//
// Each keeps one unit filter for its life and answers it from filterObject(); the unit processes
// every channel itself, so these effects have no clones. The unit exists only once the filter is
// attached to an engine that runs; until then parameterDidChange() schedules itself again after
// 0.5 s on the calling thread's run loop (the main loop for a thread without one), and keeps doing
// so until the unit exists. Then it sets unit parameter i (global scope, element 0) to parameter
// i's value, in list order; the unit's answer is ignored.
//
// Threads: main thread (the unit's parameters are atomics read by the render thread).
#pragma once

#include <memory>

#include "media/RHAbstractAudioEffect.h"
#include "platform/audio/AudioUnit.h"

namespace rh {

class RHAudioUnitEffect : public RHAbstractAudioEffect {
public:
    static constexpr double kRetryInterval = 0.5;

    std::shared_ptr<AudioFilter> filterObject() override { return filter_; }
    void parameterDidChange() override;

    const std::shared_ptr<AudioUnitFilter>& filter() const { return filter_; }
    bool isRetryScheduled() const { return retryScheduled_; }

protected:
    RHAudioUnitEffect(std::span<const RHParameterSpec> specs, uint32_t subType);

private:
    std::shared_ptr<AudioUnitFilter> filter_;
    bool retryScheduled_ = false;
};

class RHDelayAudioEffect : public RHAudioUnitEffect {
    RH_VOICE_EFFECT_CLASS(RHDelayAudioEffect)
public:
    RHDelayAudioEffect();
};

class RHDistortionAudioEffect : public RHAudioUnitEffect {
    RH_VOICE_EFFECT_CLASS(RHDistortionAudioEffect)
public:
    RHDistortionAudioEffect();
};

class RHReverbAudioEffect : public RHAudioUnitEffect {
    RH_VOICE_EFFECT_CLASS(RHReverbAudioEffect)
public:
    RHReverbAudioEffect();
};

}  // namespace rh
