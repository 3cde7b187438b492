/*
 * Replaces the plain bubble's look and touch handling with a coachmark view that covers it. The
 * base class still keeps the bubble's own state, so both overrides call into it: showing runs it
 * before the animation, and dismissing runs it after.
 */
#include "capture/RHPopoverCoachmarkBubble.h"

#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "widgets/RHPopoverCoachmark.h"
#include "widgets/UIHelpers.h"

namespace rh {

RHPopoverCoachmarkBubble::RHPopoverCoachmarkBubble(Rect frame, std::string text) : PreviewBubble(frame, text) {
    // The mark takes the taps and the plain label's place; one recogniser answers a tap.
    const std::vector<std::shared_ptr<GestureRecognizer>> own = gestureRecognizers();
    // The list was copied first because removing a recogniser changes the view's own list during
    // the loop.
    for (const auto& recognizer : own) removeGestureRecognizer(recognizer.get());
    textLabel()->setHidden(true);
    coachmark_ = std::make_shared<RHPopoverCoachmark>(Rect(0, 0, frame.width(), frame.height()));
    coachmark_->setText(std::move(text));
    coachmark_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // The mark lives inside this bubble: a raw pointer back to it cannot dangle.
    coachmark_->setOnClickActionBlcok([this](RHPopoverCoachmark&) {
        if (!onTap) return;
        // The callback may release the bubble or replace onTap, so both are held locally until it
        // returns.
        auto keep = shared_from_this();
        auto block = onTap;
        block();
    });
    addSubview(coachmark_);
}

std::shared_ptr<PreviewBubble> RHPopoverCoachmarkBubble::make(Rect frame, std::string text) {
    return std::make_shared<RHPopoverCoachmarkBubble>(frame, std::move(text));
}

void RHPopoverCoachmarkBubble::popOver() {
    PreviewBubble::popOver();
    rh::popOver(*this);
}

void RHPopoverCoachmarkBubble::dismiss(std::function<void()> done) {
    std::weak_ptr<View> weak = shared();
    dismissPopOver(*this, [weak, done = std::move(done)] {
        auto self = std::static_pointer_cast<RHPopoverCoachmarkBubble>(weak.lock());
        // The base gets no completion, since done runs below even if the bubble is already gone.
        if (self) self->PreviewBubble::dismiss(nullptr);
        if (done) done();
    });
}

}  // namespace rh
