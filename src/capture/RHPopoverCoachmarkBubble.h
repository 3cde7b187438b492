// RHPopoverCoachmarkBubble: the preview screen's tutorial bubble drawn as the app's hint bubble (an
// RHPopoverCoachmark filling the bubble, in place of the plain label). It pops over with the
// widgets' grow-and-settle animation and dismisses by shrinking away, then runs the completion; a tap
// on the mark runs the bubble's onTap once. The app installs it through PreviewSeams::setBubbleFactory.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "capture/PreviewSeams.h"

namespace rh {

class RHPopoverCoachmark;

class RHPopoverCoachmarkBubble : public PreviewBubble {
public:
    RHPopoverCoachmarkBubble(Rect frame, std::string text);
    static std::shared_ptr<PreviewBubble> make(Rect frame, std::string text);

    const std::shared_ptr<RHPopoverCoachmark>& coachmark() const { return coachmark_; }
    void popOver() override;
    void dismiss(std::function<void()> done) override;

private:
    std::shared_ptr<RHPopoverCoachmark> coachmark_;
};

}  // namespace rh
