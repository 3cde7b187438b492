/*
 * Wraps system audio units as voice effects and pushes parameter values into them. Each concrete
 * effect pairs a parameter table with a unit subtype. The unit may not exist yet when a parameter
 * changes, so parameterDidChange either sends the values or schedules itself to try again.
 */
#include "media/RHAudioUnitEffect.h"

#include "platform/dispatch/RunLoop.h"

namespace rh {

namespace {

// Row order matters in these tables: parameterDidChange uses the row index as the unit's parameter
// ID, so LopassCutoff, the fourth row, is sent as parameter 3.
constexpr RHParameterSpec kDelaySpecs[] = {
    {"EqPow Crossfade", 50, 0, 100, 0.01f},
    {"DelayTime", 1, 0, 2, 0.01f},
    {"Feedback", 50, -100, 100, 0.1f},
    {"LopassCutoff", 15000, 10, 22000, 1},
};

// Sixteen rows, IDs 0 to 15; inserting one in the middle would shift every later value to another
// parameter.
constexpr RHParameterSpec kDistortionSpecs[] = {
    {"Delay", 0.1f, 0.1f, 500, 0.1f},
    {"Decay", 1, 0.1f, 50, 0.1f},
    {"DelayMix", 50, 0, 100, 1},
    {"Decimation", 0, 0, 100, 1},
    {"Rounding", 0, 0, 100, 1},
    {"DecimationMix", 50, 0, 100, 1},
    {"LinearTerm", 1, 0, 1, 0.1f},
    {"SquaredTerm", 0, 0, 20, 0.1f},
    {"CubicTerm", 0, 0, 20, 0.1f},
    {"PolynomialMix", 50, 0, 100, 0.1f},
    {"RingModFreq1", 100, 0.5f, 8000, 0.5f},
    {"RingModFreq2", 100, 0.5f, 8000, 0.5f},
    {"RingModBalance", 50, 0, 100, 0.1f},
    {"RingModMix", 0, 0, 100, 0.1f},
    {"SoftClipGain", -6, -80, 20, 0.1f},
    {"FinalMix", 50, 0, 100, 0.1f},
};

constexpr RHParameterSpec kReverbSpecs[] = {
    {"DryWetMix", 100, 0, 100, 1},
    {"Gain", 0, -20, 20, 0.1f},
    {"MinDelayTime", 0.008f, 0.0001f, 1, 0.0001f},
    {"MaxDelayTime", 0.05f, 0.0001f, 1, 0.0001f},
    {"DecayTimeAt0Hz", 1, 0.001f, 20, 0.001f},
    {"DecayTimeAtNyquist", 0.5f, 0.001f, 20, 0.001f},
    {"RandomizeReflections", 1, 1, 1000, 1},
};

}  // namespace

RHAudioUnitEffect::RHAudioUnitEffect(std::span<const RHParameterSpec> specs, uint32_t subType)
    : RHAbstractAudioEffect(specs), filter_(std::make_shared<AudioUnitFilter>(effectComponent(subType))) {}

void RHAudioUnitEffect::parameterDidChange() {
    AudioUnit* unit = filter_->audioUnit();
    if (unit == nullptr) {
        // One pending retry is enough, because it reads the values when it runs and so picks up
        // changes made meanwhile.
        if (retryScheduled_) return;
        retryScheduled_ = true;
        RunLoop* loop = RunLoop::current();
        // A thread without a run loop of its own retries on the main one.
        if (loop == nullptr) loop = &RunLoop::main();
        // Held weakly so that a waiting retry does not keep a discarded effect alive.
        std::weak_ptr<RHAbstractAudioEffect> weak = weak_from_this();
        loop->postAfter(kRetryInterval, [weak] {
            auto self = std::static_pointer_cast<RHAudioUnitEffect>(weak.lock());
            if (!self) return;
            // Cleared before the call, or the nested call would return early and no further retry
            // would be scheduled.
            self->retryScheduled_ = false;
            self->parameterDidChange();
        });
        return;
    }
    // Sends the whole set each time, so it does not matter which parameter changed or how many
    // changes were missed while the unit was absent.
    for (size_t i = 0; i < parameterSpecs().size(); ++i) {
        (void)unit->setParameter(uint32_t(i), AudioUnitScope::Global, 0, parameterValue(i));
    }
}

RHDelayAudioEffect::RHDelayAudioEffect() : RHAudioUnitEffect(kDelaySpecs, kAudioUnitSubTypeDelay) {}
RHDistortionAudioEffect::RHDistortionAudioEffect() : RHAudioUnitEffect(kDistortionSpecs, kAudioUnitSubTypeDistortion) {}
RHReverbAudioEffect::RHReverbAudioEffect() : RHAudioUnitEffect(kReverbSpecs, kAudioUnitSubTypeReverb2) {}

}  // namespace rh
