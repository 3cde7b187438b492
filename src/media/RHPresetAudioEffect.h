// RHPresetAudioEffect: a voice preset, an effect whose only content is an ordered list of other
// effects. A preset file (type "rhae") is the keyed archive of one preset.
//
// Threads: main thread; processInPlaceWithBufferList on the render thread.
#pragma once

#include <memory>
#include <string>

#include "media/RHAbstractAudioEffect.h"
#include "platform/base/Value.h"

namespace rh {

class RHPresetAudioEffect : public RHAbstractAudioEffect {
    RH_VOICE_EFFECT_CLASS(RHPresetAudioEffect)
public:
    RHPresetAudioEffect();

    const Effects& effects() const { return effects_; }
    void setEffects(Effects effects);

    // Tells each effect of the chain, in order (not the clones of the preset itself).
    void parameterDidChange() override;
    // Runs every effect of the chain over the same buffers, in order.
    void processInPlaceWithBufferList(AudioBufferList& buffers, uint32_t bufferSize, uint32_t numberOfChannels) override;
    bool isEqual(const RHAbstractAudioEffect& other) const override;

    // Archives the preset and writes it atomically.
    Status saveToPath(const std::string& path) const;
    // The preset in the file, its effects' coefficients recomputed; nullptr when the file is
    // missing, damaged, of another root class, or of a newer model version.
    static std::shared_ptr<RHPresetAudioEffect> loadFromPath(const std::string& path);
    static std::shared_ptr<RHPresetAudioEffect> loadFromData(const Bytes& data);

protected:
    // A copy holds copies of the chain's effects (sharing their parameters), so that a preset run
    // as a channel filter keeps separate state per channel.
    void copyStoredPropertiesTo(RHAbstractAudioEffect& fresh) const override;
    void encodeStoredProperties(KeyedArchiver& archiver) const override;
    bool decodeStoredProperties(KeyedUnarchiver& unarchiver) override;

private:
    Effects effects_;
};

}  // namespace rh
