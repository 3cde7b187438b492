// The six voice presets the app ships as bundle resources "<name>.rhae" ("mid", "low", "high",
// "ghost", "hallow", "robot", in the capture screen's order). Their contents are composed here so
// that the resource files can be regenerated (the `voice_presets` target of resources/generators) and checked against
// this code (a test loads every file and compares it with the composition).
//
//   mid     the human voice: a flat equaliser and a gentle ceiling just under full scale
//   low     the monster: seven semitones down, warmer, limited
//   high    the cat: seven semitones up, thinner, limited
//   ghost   two semitones up, a slow sine flanger, a long dark reverberation and a soft tremolo
//   hallow  a resonant flanger, a short echo, a scooped middle band and a small room
//   robot   ring modulation at 55/110 Hz with light decimation, a fixed metallic comb, limited
//
// Threads: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "media/RHPresetAudioEffect.h"

namespace rh {

// nullptr for a name that is not one of the six.
std::shared_ptr<RHPresetAudioEffect> composeVoicePreset(std::string_view name);
// Writes all six into `folder` as "<name>.rhae".
Status writeVoicePresets(const std::string& folder);

}  // namespace rh
