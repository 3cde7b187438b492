// RHAVUIEffect: one option of an option strip (a voice preset, a time effect or a colour filter),
// shared by the capture and preview screens and carried into the media engine.
//
// Text fields may be absent (nil). `image`, when set, wins over the bundle picture `imageName`.
// `startTime` is where a time effect begins; invalid until the preview screen sets it. Copies carry
// name, display name, image name, start time and the animated flag, never `image` or `extraMsg`
// (a copied filter option falls back to its image name). Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "media/TimeMachineEffect.h"
#include "platform/media/MediaTime.h"

namespace rh {

class RHAVUIEffect {
public:
    RHAVUIEffect() = default;
    virtual ~RHAVUIEffect() = default;

    // initWithImage:displayName:imageName: (the first argument is the name, whatever the selector says).
    static std::shared_ptr<RHAVUIEffect> initWithImage(std::optional<std::string> name, std::optional<std::string> displayName,
                                                       std::optional<std::string> imageName);
    // initWithImage:displayName:imageName:gif:
    static std::shared_ptr<RHAVUIEffect> initWithImage(std::optional<std::string> name, std::optional<std::string> displayName,
                                                       std::optional<std::string> imageName, bool gif);
    // initWithTwoName:displayName:
    static std::shared_ptr<RHAVUIEffect> initWithTwoName(std::optional<std::string> name, std::optional<std::string> displayName);

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> v) { name_ = std::move(v); }
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> v) { displayName_ = std::move(v); }
    const std::optional<std::string>& imageName() const { return imageName_; }
    void setImageName(std::optional<std::string> v) { imageName_ = std::move(v); }
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr v) { image_ = std::move(v); }
    const std::optional<std::string>& extraMsg() const { return extraMsg_; }
    void setExtraMsg(std::optional<std::string> v) { extraMsg_ = std::move(v); }
    bool gif() const { return gif_; }
    void setGif(bool v) { gif_ = v; }
    const MediaTime& startTime() const { return startTime_; }
    void setStartTime(MediaTime t) { startTime_ = t; }

    // genSegments: the time-effect plan of this option's name from its start time (zero when the
    // start time is not valid) over a composed video of `avDuration`; nullopt when no effect has
    // that name or the effect refuses.
    std::optional<SegmentList> genSegments(const MediaTime& avDuration);

    // copyWithZone: an object of the receiver's own class.
    std::shared_ptr<RHAVUIEffect> copy() const;
    // mutableCopyWithZone: always a plain RHAVUIEffect.
    std::shared_ptr<RHAVUIEffect> mutableCopy() const;
    // "<RHAVUIEffect: 0x...>{name:N,displayName:D,imageName=I,gif=true|false}", "(null)" for absent texts.
    std::string description() const;

protected:
    // A new, empty object of the receiver's own class (subclasses override it so copies keep their class).
    virtual std::shared_ptr<RHAVUIEffect> makeEmptyOfSameClass() const;
    virtual const char* className() const { return "RHAVUIEffect"; }

private:
    void copyInto(RHAVUIEffect& target) const;

    std::optional<std::string> name_;
    std::optional<std::string> displayName_;
    std::optional<std::string> imageName_;
    ImagePtr image_;
    std::optional<std::string> extraMsg_;
    bool gif_ = false;
    MediaTime startTime_ = MediaTime::invalid();
};

using RHAVUIEffectRef = std::shared_ptr<RHAVUIEffect>;

}  // namespace rh
