/*
 * Shows and hides the pill with the view's hidden flag as its only state. The flag is cleared just
 * before the fly-in starts and set once the fly-out has ended, and both upateNumber and
 * flyOutAndThen branch on it.
 */
#include "widgets/RHFeedsNotificationView.h"

#include "platform/foundation/Bundle.h"
#include "widgets/AppLook.h"

namespace rh {

RHFeedsNotificationView::RHFeedsNotificationView(Rect frame) : Button(frame) {
    setClipsToBounds(true);
    layer().setCornerRadius(frame.height() / 2);
    setBackgroundColor(AppColor::appTintColor());
    feedsNo_ = std::make_shared<Label>(Rect(0, 0, frame.width(), frame.height()));
    feedsNo_->setTextAlignment(TextAlignment::Center);
    setHidden(true);
}

std::shared_ptr<RHFeedsNotificationView> RHFeedsNotificationView::make(Rect frame) {
    auto view = std::make_shared<RHFeedsNotificationView>(frame);
    // The constructor only creates the label; it is attached here, so a pill needs make() to show
    // its text.
    view->addSubview(view->feedsNo_);
    return view;
}

void RHFeedsNotificationView::upateNumber(int32_t number) {
    if (number == 0) {
        if (!isHidden()) flyOutAndThen(nullptr);
        return;
    }
    AttributedString text = appIconWithCode(std::string("refresh"), 11).attributedString(Color::white());
    TextAttributes words;
    words.font = AppFont::appFontBoldWithSize(13);
    words.color = Color::white();
    text.append(Bundle::main().localizedString("  ") + Bundle::main().localizedString("new"), words);
    feedsNo_->setAttributedText(text);
    if (!isHidden()) return;
    // A 30-point pill starts with its centre at -15, so its bottom edge touches 0. It is placed
    // before it is unhidden.
    setCenter({kCentreX, -bounds().height() / 2});
    setHidden(false);
    View::animateWithDuration(kFlySeconds, [this] { setCenter({kCentreX, kShownCentreY}); });
}

void RHFeedsNotificationView::flyOutAndThen(std::function<void()> completion) {
    if (isHidden()) return;
    std::weak_ptr<View> weak = shared();
    View::animateWithDuration(
        kFlySeconds, [this] { setCenter({kCentreX, -bounds().height() / 2}); },
        [weak, completion = std::move(completion)](bool) {
            // A pill destroyed during the flight skips its completion too.
            auto self = weak.lock();
            if (!self) return;
            self->setHidden(true);
            if (completion) completion();
        });
}

}  // namespace rh
