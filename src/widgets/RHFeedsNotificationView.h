// RHFeedsNotificationView: the pill at the top of a feed page that announces new klippets (the
// refresh icon and "new"; the count itself is not shown). A nonzero count flies a hidden pill in
// from just above the top edge to the centre (160, 59) in 0.5 s and otherwise only replaces the
// text; a zero count flies a visible pill out; flyOutAndThen moves it back above the top edge in
// 0.5 s, hides it and runs the completion (nothing, completion included, when already hidden).
// The centre's x stays at 160 whatever the page's width. Hidden when made.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Control.h"

namespace rh {

class RHFeedsNotificationView : public Button {
public:
    static constexpr double kCentreX = 160;
    static constexpr double kShownCentreY = 59;
    static constexpr double kFlySeconds = 0.5;

    explicit RHFeedsNotificationView(Rect frame = Rect(0, 0, 90, 30));
    static std::shared_ptr<RHFeedsNotificationView> make(Rect frame = Rect(0, 0, 90, 30));

    void upateNumber(int32_t number);
    void flyOutAndThen(std::function<void()> completion);
    const std::shared_ptr<Label>& feedsNo() const { return feedsNo_; }

private:
    std::shared_ptr<Label> feedsNo_;
};

}  // namespace rh
