/*
 * Builds, compares and archives a bounded float setting. The stored number is kept as given and
 * limited only when currentValue reads it; comparison and archiving use the raw number, so an
 * out-of-range value survives a save and load.
 */
#include "media/RHAudioEffectParameter.h"

#include <cmath>
#include <cstring>

namespace rh {

std::shared_ptr<RHAudioEffectParameter> RHAudioEffectParameter::parameterWithDefaultValue(
    float defaultValue, float minValue, float maxValue, float stepLength, std::string name) {
    auto p = std::make_shared<RHAudioEffectParameter>();
    p->defaultValue_ = defaultValue;
    p->minValue_ = minValue;
    p->maxValue_ = maxValue;
    p->stepLength_ = stepLength;
    p->currentValue_ = defaultValue;
    p->name_ = std::move(name);
    return p;
}

// With a range of 0 to 2, a stored 3 reads as 2 and a stored -1 as 0. NaN fails both comparisons
// and falls through.
float RHAudioEffectParameter::currentValue() const {
    if (currentValue_ < minValue_) return minValue_;
    if (currentValue_ > maxValue_) return maxValue_;
    return currentValue_;
}

namespace {
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
}  // namespace

bool RHAudioEffectParameter::isEqual(const RHAudioEffectParameter& o) const {
    return className() == o.className() && sameFloat(defaultValue_, o.defaultValue_) &&
           sameFloat(minValue_, o.minValue_) && sameFloat(maxValue_, o.maxValue_) &&
           sameFloat(stepLength_, o.stepLength_) && sameFloat(currentValue_, o.currentValue_) && name_ == o.name_;
}

// Each key must match the one read in decode. Widening float to double loses nothing, so the cast
// back in decode restores the same number.
void RHAudioEffectParameter::encodeStoredProperties(KeyedArchiver& a) const {
    a.encodeDouble(defaultValue_, "defaultValue");
    a.encodeDouble(minValue_, "minValue");
    a.encodeDouble(maxValue_, "maxValue");
    a.encodeDouble(stepLength_, "stepLength");
    a.encodeDouble(currentValue_, "currentValue");
    a.encodeString(name_, "name");
}

std::shared_ptr<Archivable> RHAudioEffectParameter::decode(KeyedUnarchiver& u) {
    // The version check comes before any property is read; a refused archive yields null.
    if (!acceptModelVersion(u)) return nullptr;
    auto p = std::make_shared<RHAudioEffectParameter>();
    p->defaultValue_ = float(u.decodeDouble("defaultValue"));
    p->minValue_ = float(u.decodeDouble("minValue"));
    p->maxValue_ = float(u.decodeDouble("maxValue"));
    p->stepLength_ = float(u.decodeDouble("stepLength"));
    p->currentValue_ = float(u.decodeDouble("currentValue"));
    p->name_ = u.decodeString("name");
    return p;
}

}  // namespace rh
