/*
 * Builds the named voice presets in code and writes each one to a file. A preset name selects a
 * chain of effects, each created with its class's starting values and then adjusted by parameter
 * name. The name is checked against the engine wrapper's list first, so that list decides which
 * presets exist and this code decides how they sound. A name added there also needs a branch in
 * the chain selection, or its preset is written with no effects.
 */
#include "media/RHVoicePresets.h"

#include <initializer_list>
#include <utility>

#include "media/RHAudioEngineWrapper.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHEventHorizonAudioEffect.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHSuperPitchAudioEffect.h"
#include "media/RHThreeBandEQAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"

namespace rh {

namespace {

using Values = std::initializer_list<std::pair<std::string_view, float>>;

// Parameters not listed keep the values that make() gave them. Names are compared exactly, and one
// that matches no parameter is passed over silently, so a misspelt name or unit suffix leaves the
// sound unchanged without an error.
template <class T>
std::shared_ptr<RHAbstractAudioEffect> effect(Values values) {
    auto e = T::make();
    for (auto [name, value] : values) {
        for (auto& p : e->parameters()) {
            if (p->name() == name) p->setCurrentValue(value);
        }
    }
    // Called once after all values are in place, so the effect sees the full set and not a
    // half-changed one.
    e->parameterDidChange();
    return e;
}

// Shared last stage of every chain except "mid", which sets its own threshold, ceiling and soft
// clip. A change here alters five presets.
std::shared_ptr<RHAbstractAudioEffect> limiter() {
    return effect<RHEventHorizonAudioEffect>({{"Threshold", -1}, {"Ceiling", -0.3f}, {"Soft clip (dB)", 3}});
}

// The order in each list is the order handed to the preset. An unknown name gives an empty list,
// not an error.
RHAbstractAudioEffect::Effects chain(std::string_view name) {
    if (name == "mid") {
        // The empty value list leaves the equalizer at its starting values.
        return {effect<RHThreeBandEQAudioEffect>({}),
                effect<RHEventHorizonAudioEffect>({{"Threshold", 0}, {"Ceiling", -0.1f}, {"Soft clip (dB)", 2}})};
    }
    if (name == "low") {
        // Seven semitones down multiplies frequency by 2^(-7/12), about 0.67, so a 200 Hz tone
        // lands near 133 Hz. A dry mix of -120 dB is a millionth of the amplitude, which in
        // practice leaves only the shifted voice.
        return {effect<RHSuperPitchAudioEffect>({{"Pitch adjust (semitones)", -7}, {"Window size (ms)", 60},
                                                 {"Overlap size (ms)", 20}, {"Wet mix (dB)", 0},
                                                 {"Dry mix (dB)", -120}, {"Filter (On/Off)", 1}}),
                effect<RHThreeBandEQAudioEffect>({{"lo gain", 4}, {"hi gain", -3}}), limiter()};
    }
    if (name == "high") {
        // The mirror of "low": seven semitones up is a factor of about 1.5, taking 200 Hz to about
        // 300 Hz, with shorter window and overlap and the equalizer gains reversed in sign.
        return {effect<RHSuperPitchAudioEffect>({{"Pitch adjust (semitones)", 7}, {"Window size (ms)", 40},
                                                 {"Overlap size (ms)", 15}, {"Wet mix (dB)", 0},
                                                 {"Dry mix (dB)", -120}, {"Filter (On/Off)", 1}}),
                effect<RHThreeBandEQAudioEffect>({{"lo gain", -4}, {"hi gain", 2}}), limiter()};
    }
    if (name == "ghost") {
        // Wet mix and filter are not listed for the pitch effect here, unlike in "low" and "high",
        // so they follow the class's starting values.
        return {effect<RHSuperPitchAudioEffect>({{"Pitch adjust (semitones)", 2}, {"Window size (ms)", 50},
                                                 {"Overlap size (ms)", 20}, {"Dry mix (dB)", -120}}),
                effect<RHFlangeBabyAudioEffect>({{"Flange (Delay)", 4}, {"Depth", 0.8f}, {"Feedback", 0.3f},
                                                 {"Speed (Hz, 0=tempo)", 0.3f}, {"Mix", 0.4f}, {"LFO Waveform", 1}}),
                effect<RHReverbAudioEffect>({{"DryWetMix", 55}, {"Gain", 3}, {"MinDelayTime", 0.02f},
                                             {"MaxDelayTime", 0.09f}, {"DecayTimeAt0Hz", 3.5f},
                                             {"DecayTimeAtNyquist", 1.2f}, {"RandomizeReflections", 7}}),
                effect<RHTremoloAudioEffect>({{"frequency (Hz)", 4}, {"amount (dB)", -8}}), limiter()};
    }
    if (name == "hallow") {
        return {effect<RHFlangerAudioEffect>({{"length (ms)", 8}, {"feedback (dB)", -4}, {"wet mix (dB)", -3},
                                              {"dry mix (dB)", -3}, {"rate (hz)", 0.15f}}),
                effect<RHDelayAudioEffect>({{"EqPow Crossfade", 35}, {"DelayTime", 0.14f}, {"Feedback", 40},
                                            {"LopassCutoff", 5000}}),
                effect<RHThreeBandEQAudioEffect>({{"mid gain", -9}, {"lo gain", 2}}),
                effect<RHReverbAudioEffect>({{"DryWetMix", 25}, {"MinDelayTime", 0.005f}, {"MaxDelayTime", 0.03f},
                                             {"DecayTimeAt0Hz", 0.8f}, {"DecayTimeAtNyquist", 0.4f},
                                             {"RandomizeReflections", 3}}),
                limiter()};
    }
    if (name == "robot") {
        // Delay and polynomial mixes are set to 0 explicitly, so the preset does not depend on the
        // distortion class's starting values for them.
        return {effect<RHDistortionAudioEffect>({{"Delay", 0.1f}, {"DelayMix", 0}, {"Decimation", 15},
                                                 {"Rounding", 40}, {"DecimationMix", 30}, {"PolynomialMix", 0},
                                                 {"RingModFreq1", 55}, {"RingModFreq2", 110},
                                                 {"RingModBalance", 30}, {"RingModMix", 100},
                                                 {"SoftClipGain", 6}, {"FinalMix", 100}}),
                effect<RHFlangeBabyAudioEffect>({{"Flange (Delay)", 3}, {"Depth", 0}, {"Feedback", 0.6f},
                                                 {"Speed (Hz, 0=tempo)", 0.01f}, {"Mix", 0.5f}}),
                limiter()};
    }
    return {};
}

}  // namespace

std::shared_ptr<RHPresetAudioEffect> composeVoicePreset(std::string_view name) {
    const auto& names = RHAudioEngineWrapper::presetNames();
    // Checked before anything is built, so an unknown name gives null and not a preset with an
    // empty chain.
    if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
    auto preset = RHPresetAudioEffect::make();
    preset->setName(std::string(name));
    preset->setEffects(chain(name));
    return preset;
}

Status writeVoicePresets(const std::string& folder) {
    for (const auto& name : RHAudioEngineWrapper::presetNames()) {
        // Never null here, because the names come from the same list that composeVoicePreset
        // checks.
        auto preset = composeVoicePreset(name);
        // The folder is given without a trailing slash, and the preset name becomes the file name.
        RH_TRY(preset->saveToPath(folder + "/" + name + "." + RHAudioEngineWrapper::kPresetType));
    }
    return okStatus();
}

}  // namespace rh
