/*
 * Builds, copies and prints the option objects of the strips, and turns an option into a
 * time-effect plan. The factories fill a default object, so whatever they are not given stays
 * absent. Both kinds of copy share one field-by-field helper and differ only in the class of the
 * object they start from.
 */
#include "media/RHAVUIEffect.h"

#include <cstdio>

namespace rh {

std::shared_ptr<RHAVUIEffect> RHAVUIEffect::initWithImage(std::optional<std::string> name,
                                                          std::optional<std::string> displayName,
                                                          std::optional<std::string> imageName) {
    auto e = std::make_shared<RHAVUIEffect>();
    e->name_ = std::move(name);
    e->displayName_ = std::move(displayName);
    e->imageName_ = std::move(imageName);
    return e;
}

std::shared_ptr<RHAVUIEffect> RHAVUIEffect::initWithImage(std::optional<std::string> name,
                                                          std::optional<std::string> displayName,
                                                          std::optional<std::string> imageName, bool gif) {
    auto e = initWithImage(std::move(name), std::move(displayName), std::move(imageName));
    e->gif_ = gif;
    return e;
}

std::shared_ptr<RHAVUIEffect> RHAVUIEffect::initWithTwoName(std::optional<std::string> name,
                                                            std::optional<std::string> displayName) {
    auto e = std::make_shared<RHAVUIEffect>();
    e->name_ = std::move(name);
    e->displayName_ = std::move(displayName);
    return e;
}

std::shared_ptr<RHAVUIEffect> RHAVUIEffect::makeEmptyOfSameClass() const { return std::make_shared<RHAVUIEffect>(); }

// Absent texts are skipped, so the target keeps its own; this matters when makeEmptyOfSameClass is
// overridden to return an object that already has texts. Start time and the animated flag are
// overwritten regardless.
void RHAVUIEffect::copyInto(RHAVUIEffect& target) const {
    if (name_) target.name_ = name_;
    if (displayName_) target.displayName_ = displayName_;
    if (imageName_) target.imageName_ = imageName_;
    target.startTime_ = startTime_;
    target.gif_ = gif_;
}

// The virtual call picks the class, but copyInto fills base fields only.
std::shared_ptr<RHAVUIEffect> RHAVUIEffect::copy() const {
    auto out = makeEmptyOfSameClass();
    copyInto(*out);
    return out;
}

std::shared_ptr<RHAVUIEffect> RHAVUIEffect::mutableCopy() const {
    auto out = std::make_shared<RHAVUIEffect>();
    copyInto(*out);
    return out;
}

std::string RHAVUIEffect::description() const {
    char base[64];
    // snprintf cuts a long class name to fit the 64 bytes; the texts are appended as strings and
    // are not cut.
    std::snprintf(base, sizeof base, "<%s: %p>", className(), static_cast<const void*>(this));
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
    return std::string(base) + "{name:" + text(name_) + ",displayName:" + text(displayName_) +
           ",imageName=" + text(imageName_) + ",gif=" + (gif_ ? "true" : "false") + "}";
}

std::optional<SegmentList> RHAVUIEffect::genSegments(const MediaTime& avDuration) {
    // A start that is no point in time (never set, indefinite, infinite) becomes zero, and stays so.
    if (!startTime_.isNumeric()) startTime_ = MediaTime::zero();
    // The name goes along even when absent.
    return TimeMachineEffectFactory::genSegments(name_, startTime_, avDuration);
}

}  // namespace rh
