/*
 * Picks the view of a photo message: the base class's view once an image is there, a "download
 * failed" panel when there is an error instead, and null while there is neither.
 */
#include "messaging/MQPhotoMediaItem.h"

#include "messaging/MQViewModels.h"

namespace rh {

std::shared_ptr<View> MQPhotoMediaItem::mediaView() {
    if (image()) return ChatPhotoMediaItem::mediaView();
    if (!error) return nullptr;
    // Built on first need and then reused, so the panel keeps the size and bubble direction it had
    // at that time.
    if (!errorView_) {
        const Size s = mediaViewDisplaySize();
        auto v = std::make_shared<View>(Rect(0, 0, s.width, s.height));
        // Hue 0.6667, saturation 0.02, brightness 0.92.
        v->setBackgroundColor(Color::rgba(0.92 * 0.98, 0.92 * 0.98, 0.92, 1));
        auto label = std::make_shared<Label>();
        label->setFrame(Rect(5, 5, s.width - 10, s.height - 10));
        label->setBackgroundColor(Color::clear());
        label->setText(mqLocalized("download failed"));
        label->setFont(Font("AvenirNext-DemiBold", 14));
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(Color::white(2.0 / 3.0));
        label->setMinimumScaleFactor(0.5);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setCenter({s.width / 2, s.height / 2});
        label->setAccessibilityIdentifier("chat.downloadFailed");
        v->addSubview(label);
        // Applied last, once the panel has its full size and its label.
        ChatMediaViewMasker::applyBubbleImageMaskToMediaView(*v, appliesMediaViewMaskAsOutgoing);
        errorView_ = v;
    }
    return errorView_;
}

}  // namespace rh
