// RHPopoverCoachmark: a hint label on the popover bubble picture ("pop_over", repeated as the
// label's pattern background under the text), its text centred, white, in the app's regular font
// at 16 points. A tap
// runs the click action with the mark when one is set; without one a tap does nothing and the mark
// stays. The screen that shows it gives the frame, the text and the action. Made in code or from a
// scene (awakeFromNib), both through the same set-up.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Control.h"

namespace rh {

class RHPopoverCoachmark : public Label {
public:
    static constexpr const char* kBubbleImage = "pop_over";
    static constexpr double kFontSize = 16;

    using ClickAction = std::function<void(RHPopoverCoachmark&)>;

    explicit RHPopoverCoachmark(Rect frame = {});
    void awakeFromNib();

    void setOnClickActionBlcok(ClickAction action) { onClickActionBlcok_ = std::move(action); }
    const ClickAction& onClickActionBlcok() const { return onClickActionBlcok_; }
    void tapped();

private:
    void setUp();
    bool setUp_ = false;
    ClickAction onClickActionBlcok_;
};

}  // namespace rh
