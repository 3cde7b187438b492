/*
 * Runs an ordered chain of audio effects as one effect, and copies, compares, saves and loads that
 * chain. Processing and parameter changes pass to the children in order, so each child works on
 * the buffers its predecessor left. The chain holds no null entries, because setting and decoding
 * both strip them, and the loops dereference without a check.
 */
#include "media/RHPresetAudioEffect.h"

namespace rh {

RHPresetAudioEffect::RHPresetAudioEffect() : RHAbstractAudioEffect(std::span<const RHParameterSpec>()) {}

void RHPresetAudioEffect::setEffects(Effects effects) {
    std::erase(effects, nullptr);
    effects_ = std::move(effects);
    storedPropertiesChanged();
}

// The cast at the end requires `fresh` to be a preset. Each copied child gets its own
// parameterDidChange here, since nothing later in this method notifies the new chain.
void RHPresetAudioEffect::copyStoredPropertiesTo(RHAbstractAudioEffect& fresh) const {
    RHAbstractAudioEffect::copyStoredPropertiesTo(fresh);
    Effects copies;
    copies.reserve(effects_.size());
    for (const auto& effect : effects_) {
        auto copy = effect->copy();
        copy->parameterDidChange();
        copies.push_back(std::move(copy));
    }
    static_cast<RHPresetAudioEffect&>(fresh).effects_ = std::move(copies);
}

void RHPresetAudioEffect::parameterDidChange() {
    for (auto& effect : effects_) effect->parameterDidChange();
}

void RHPresetAudioEffect::processInPlaceWithBufferList(AudioBufferList& buffers, uint32_t bufferSize,
                                                       uint32_t numberOfChannels) {
    for (auto& effect : effects_) effect->processInPlaceWithBufferList(buffers, bufferSize, numberOfChannels);
}

// Order counts: the same effects in another sequence compare unequal. The base comparison comes
// first because the cast is valid only when `other` is a preset.
bool RHPresetAudioEffect::isEqual(const RHAbstractAudioEffect& other) const {
    if (!RHAbstractAudioEffect::isEqual(other)) return false;
    const auto& o = static_cast<const RHPresetAudioEffect&>(other);
    if (effects_.size() != o.effects_.size()) return false;
    for (size_t i = 0; i < effects_.size(); ++i) {
        if (!effects_[i]->isEqual(*o.effects_[i])) return false;
    }
    return true;
}

void RHPresetAudioEffect::encodeStoredProperties(KeyedArchiver& archiver) const {
    RHAbstractAudioEffect::encodeStoredProperties(archiver);
    archiver.encodeObjects(effects_, "effects");
}

bool RHPresetAudioEffect::decodeStoredProperties(KeyedUnarchiver& u) {
    if (!RHAbstractAudioEffect::decodeStoredProperties(u)) return false;
    effects_ = u.decodeObjectsOfClass<RHAbstractAudioEffect>("effects");
    std::erase(effects_, nullptr);
    // Checked after the array is read, so a failure while decoding the children rejects the whole
    // preset.
    return !u.hasFailed();
}

Status RHPresetAudioEffect::saveToPath(const std::string& path) const {
    return KeyedArchiver::archiveRootObject(*this, path, 0644);
}

std::shared_ptr<RHPresetAudioEffect> RHPresetAudioEffect::loadFromData(const Bytes& data) {
    registerVoiceEffectClasses();
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<RHPresetAudioEffect>(data);
    if (!decoded.ok()) return nullptr;
    auto preset = std::move(decoded).value();
    // Decoding restores stored properties only, so the children must be notified before the preset
    // is used.
    preset->parameterDidChange();
    return preset;
}

std::shared_ptr<RHPresetAudioEffect> RHPresetAudioEffect::loadFromPath(const std::string& path) {
    registerVoiceEffectClasses();
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClassWithFile<RHPresetAudioEffect>(path);
    if (!decoded.ok()) return nullptr;
    auto preset = std::move(decoded).value();
    preset->parameterDidChange();
    return preset;
}

}  // namespace rh
