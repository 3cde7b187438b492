/*
 * Shows recording progress as a fill view whose width follows a fraction, with marks placed on it
 * from a list of fractions. The public setters only post; applyProgress and applyHistoryPercents
 * do the view work, and the marks need the fill that the first of them makes.
 */
#include "capture/RHCaptureProgressBar.h"

#include "platform/dispatch/RunLoop.h"

namespace rh {

RHCaptureProgressBar::RHCaptureProgressBar(Rect frame) : Button(frame) { setUserInteractionEnabled(false); }

void RHCaptureProgressBar::setTintColor(std::optional<Color> color) {
    View::setTintColor(color);
    if (progressIndicator_) progressIndicator_->setBackgroundColor(tintColor());
}

void RHCaptureProgressBar::setProgress(float progress) {
    // Needs the bar to be owned by a shared_ptr, so a setter cannot be called from the
    // constructor.
    std::weak_ptr<RHCaptureProgressBar> weak = std::static_pointer_cast<RHCaptureProgressBar>(shared_from_this());
    RunLoop::main().post(weak, [progress](RHCaptureProgressBar& bar) { bar.applyProgress(progress); });
}

void RHCaptureProgressBar::setHistoryPercents(std::vector<double> percents) {
    // Whether the fill exists is decided by the posted update, on the main queue, so nothing is read
    // across threads and the marks still follow every progress posted before them.
    std::weak_ptr<RHCaptureProgressBar> weak = std::static_pointer_cast<RHCaptureProgressBar>(shared_from_this());
    RunLoop::main().post(weak, [percents = std::move(percents)](RHCaptureProgressBar& bar) mutable {
        bar.applyHistoryPercents(std::move(percents));
    });
}

void RHCaptureProgressBar::applyProgress(float progress) {
    progress_ = progress;
    const Rect b = bounds();
    if (!progressIndicator_) {
        progressIndicator_ = std::make_shared<View>(b);
        progressIndicator_->setAlpha(1);
        progressIndicator_->setUserInteractionEnabled(false);
        progressIndicator_->setBackgroundColor(tintColor());
        insertSubviewAtIndex(progressIndicator_, 0);
    }
    // A progress of 0.25 on a bar 320 wide gives a fill of 80.
    progressIndicator_->setFrame(Rect(b.x(), b.y(), b.width() * double(progress), b.height()));
}

void RHCaptureProgressBar::applyHistoryPercents(std::vector<double> percents) {
    if (!progressIndicator_) return;  // no progress yet: the marks are dropped
    historyPercents_ = std::move(percents);
    // Hiding the marks returns them to the pool that the loop below draws from.
    for (const auto& mark : progressIndicator_->subviews()) mark->setHidden(true);
    const double width = bounds().width();
    for (double v : historyPercents_) {
        auto mark = dequeueClipIndicatorView();
        if (!mark) return;
        Point c = mark->center();
        // Measured on the bar's full width, not the fill's: 0.5 on a bar 320 wide lies at 160,
        // however far the fill has grown.
        c.x = v * width;
        mark->setCenter(c);
        // Showing the mark also takes it out of the pool; otherwise the next round would get the
        // same one.
        mark->setHidden(false);
    }
}

std::shared_ptr<View> RHCaptureProgressBar::dequeueClipIndicatorView() {
    if (!progressIndicator_) return nullptr;
    for (const auto& mark : progressIndicator_->subviews()) {
        if (mark->isHidden()) return mark;
    }
    const Rect b = bounds();
    auto mark = std::make_shared<View>(Rect(b.x(), b.y(), kClipIndicatorWidth, b.height()));
    // Stays hidden until the caller has placed it, so it does not flash at the left edge.
    mark->setHidden(true);
    mark->setUserInteractionEnabled(false);
    mark->setBackgroundColor(Color::white());
    progressIndicator_->addSubview(mark);
    return mark;
}

}  // namespace rh
