// MQPhotoMediaItem: the picture of an image message in its bubble, always 110 x 110. With a picture
// the chat view's own image view shows it; without one but with an error, the error view ("download
// failed" on a light grey box, masked like a bubble); else nothing (the chat view's placeholder).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/base/Error.h"
#include "platform/uikits/ChatMessagesViewController.h"

namespace rh {

class MQPhotoMediaItem : public ChatPhotoMediaItem {
public:
    static constexpr double kSide = 110;
    explicit MQPhotoMediaItem(ImagePtr image = nullptr) : ChatPhotoMediaItem(std::move(image)) {}
    Size imageSize;
    std::optional<Error> error;
    Size mediaViewDisplaySize() const override { return {kSide, kSide}; }
    std::shared_ptr<View> mediaView() override;

private:
    std::shared_ptr<View> errorView_;
};

}  // namespace rh
