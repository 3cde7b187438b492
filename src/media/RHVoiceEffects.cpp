// Archive registration of the voice-effect classes. Presets are the only way effects come into
// being, so every class must decode even if no shipped preset uses it.
#include <mutex>

#include "media/RHAbstractAudioEffect.h"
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
// T must offer kClassName, the name its archives are looked up by, and be a type decodeEffect can
// build. The lambda captures nothing; the class to decode is fixed by the template argument.
template <class T>
void registerEffect() {
    ArchiveRegistry::registerClass(T::kClassName, [](KeyedUnarchiver& u) {
        return RHAbstractAudioEffect::decodeEffect<T>(u);
    });
}
}  // namespace

// May be called repeatedly and from several threads: the first call registers, and a concurrent
// one waits until the list is complete. A new effect class needs its own line here before archives
// holding it can be decoded.
void registerVoiceEffectClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Parameters are registered directly with their own decode function, as they do not go
        // through the effect template.
        ArchiveRegistry::registerClass(RHAudioEffectParameter::kClassName, &RHAudioEffectParameter::decode);
        registerEffect<RHPresetAudioEffect>();
        registerEffect<RHDelayAudioEffect>();
        registerEffect<RHDistortionAudioEffect>();
        registerEffect<RHReverbAudioEffect>();
        registerEffect<RHNoiseCancelEffect>();
        registerEffect<RHBadBussMojoAudioEffect>();
        registerEffect<RHEventHorizonAudioEffect>();
        registerEffect<RHFairlyChildishAudioEffect>();
        registerEffect<RHThreeBandEQAudioEffect>();
        registerEffect<RHTremoloAudioEffect>();
        registerEffect<RHFlangeBabyAudioEffect>();
        registerEffect<RHFlangerAudioEffect>();
        registerEffect<RHSuperPitchAudioEffect>();
    });
}

}  // namespace rh
