/*
 * Computes how far a label's text has scrolled from the run loop's clock rather than from a stored
 * position. Changing a setting moves the start time, so scrolling begins again from zero.
 */
#include "platform/ui/MarqueeLabel.h"

#include <cmath>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"

namespace rh {

void MarqueeLabel::setRate(double pointsPerSecond) {
    RH_DCHECK_MAIN_THREAD();
    rate_ = pointsPerSecond < 0 ? 0 : pointsPerSecond;
    restart();
}

void MarqueeLabel::setMarqueeType(int type) {
    RH_DCHECK_MAIN_THREAD();
    type_ = type;
    restart();
}

void MarqueeLabel::setAnimationDelay(double seconds) {
    RH_DCHECK_MAIN_THREAD();
    animationDelay_ = seconds < 0 ? 0 : seconds;
    restart();
}

void MarqueeLabel::setMarqueeText(std::string text) {
    RH_DCHECK_MAIN_THREAD();
    setText(std::move(text));
    restart();
}

void MarqueeLabel::restart() { startedAt_ = RunLoop::main().now(); }

double MarqueeLabel::textWidth() const { return TextMeasurer::shared().widthOfString(text(), font()); }

bool MarqueeLabel::scrolls() const {
    if (type_ != kTypeContinuous || rate_ <= 0 || text().empty()) return false;
    // With bounds 100 wide and a fade of 10, text wider than 80 scrolls.
    return textWidth() > bounds().size.width - 2 * fadeLength_;
}

double MarqueeLabel::scrollOffset() const {
    if (!scrolls()) return 0;
    double running = RunLoop::main().now() - startedAt_ - animationDelay_;
    // Holds the text at its start until the delay has passed.
    if (running <= 0) return 0;
    double lap = textWidth() + fadeLength_ + kContinuousGap;
    // The remainder wraps each lap: at 50 points per second and a lap of 250, 6 seconds give 300,
    // so offset 50.
    return std::fmod(running * rate_, lap);
}

}  // namespace rh
