/*
 * Turns ended touches into click reports for the delegate. Each ended touch raises a generation
 * number, and a waiting single-click task carries the number it was posted with, so a later touch
 * makes that task stale without taking it off the run loop.
 */
#include "widgets/RHClickDetectedView.h"

#include "platform/dispatch/RunLoop.h"

namespace rh {

RHClickDetectedView::RHClickDetectedView(Rect frame) : View(frame) { awakeFromNib(); }

void RHClickDetectedView::awakeFromNib() {
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(true);
}

void RHClickDetectedView::cancelPendingSingleClick() {
    ++generation_;
    pending_ = false;
}

void RHClickDetectedView::touchesEnded(const TouchSet& touches, const Event& event) {
    cancelPendingSingleClick();
    if (touches.empty()) return;
    const Touch* touch = touches.front();
    const Point location = touch->locationInView(this);
    auto delegate = delegate_.lock();
    if (!delegate) {
        View::touchesEnded(touches, event);
        return;
    }
    if (touch->tapCount() == 1) {
        pending_ = true;
        const uint64_t generation = generation_;
        std::weak_ptr<RHClickDetectedView> weak = std::static_pointer_cast<RHClickDetectedView>(shared());
        RunLoop::main().postAfter(kSingleTapDelay, [weak, generation] {
            auto self = weak.lock();
            // When a second tap ends during the delay, generation_ has moved on, say from 1 to 2,
            // so the task posted with 1 stops here and leaves pending_ alone.
            if (!self || self->generation_ != generation) return;
            self->pending_ = false;
            // Looked up again because the delegate may have gone or changed during the delay.
            auto d = self->delegate_.lock();
            if (d && (d->clickEventsAnswered() & ClickEventDelegate::SingleClicked)) d->singleClicked(*self);
        });
    } else if (touch->tapCount() == 2) {
        if (delegate->clickEventsAnswered() & ClickEventDelegate::DoubleClicked) delegate->doubleClicked(*this);
        if (delegate->clickEventsAnswered() & ClickEventDelegate::DoubleClickedLocation)
            delegate->doubleClickedLocation(*this, location);
    }
}

}  // namespace rh
