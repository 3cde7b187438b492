// RHAudioEffectParameter: one named, bounded float parameter of a voice effect.
//
// Reading currentValue clamps the stored value into [minValue, maxValue] (a stored NaN is answered
// unchanged; the stored value itself is never changed by reading). Copies of an effect share their
// parameter objects, so a change reaches the effect and every copy at once.
//
// Threads: main thread (parameters are read only by parameterDidChange, never while rendering).
#pragma once

#include <memory>
#include <string>

#include "media/RHModel.h"

namespace rh {

class RHAudioEffectParameter : public RHModel {
public:
    static constexpr const char* kClassName = "RHAudioEffectParameter";

    static std::shared_ptr<RHAudioEffectParameter> parameterWithDefaultValue(float defaultValue, float minValue,
                                                                             float maxValue, float stepLength,
                                                                             std::string name);
    RHAudioEffectParameter() = default;
    // Decoding (registered with the archive registry).
    static std::shared_ptr<Archivable> decode(KeyedUnarchiver& unarchiver);

    float defaultValue() const { return defaultValue_; }
    void setDefaultValue(float v) { defaultValue_ = v; }
    float minValue() const { return minValue_; }
    void setMinValue(float v) { minValue_ = v; }
    float maxValue() const { return maxValue_; }
    void setMaxValue(float v) { maxValue_ = v; }
    float stepLength() const { return stepLength_; }
    void setStepLength(float v) { stepLength_ = v; }
    float currentValue() const;
    float storedCurrentValue() const { return currentValue_; }
    void setCurrentValue(float v) { currentValue_ = v; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Same class and equal stored properties (NaN equals NaN: the stored values are compared).
    bool isEqual(const RHAudioEffectParameter& other) const;

    std::string className() const override { return kClassName; }

protected:
    void encodeStoredProperties(KeyedArchiver& archiver) const override;

private:
    float defaultValue_ = 0, minValue_ = 0, maxValue_ = 0, stepLength_ = 0, currentValue_ = 0;
    std::string name_;
};

}  // namespace rh
