// MarqueeLabel: a one-line label whose text, when wider than the label, scrolls sideways at a fixed
// rate (points per second) instead of being cut. Type 2 ("continuous") runs the text round and round
// with a gap of one fade length plus 20 points between the end and the next start; other types are
// shown still. The label starts scrolling `animationDelay` seconds after its text was set (or after
// the scrolling settings changed), on the main run loop's clock, so tests step it with the virtual
// clock. `fadeLength` is the width of the soft edges on either side.
//
// Main thread only.
#pragma once

#include <string>

#include "platform/ui/Control.h"

namespace rh {

class MarqueeLabel : public Label {
public:
    static constexpr int kTypeLeftRight = 0;
    static constexpr int kTypeRightLeft = 1;
    static constexpr int kTypeContinuous = 2;
    static constexpr double kContinuousGap = 20;

    using Label::Label;

    double rate() const { return rate_; }
    void setRate(double pointsPerSecond);
    int marqueeType() const { return type_; }
    void setMarqueeType(int type);
    double fadeLength() const { return fadeLength_; }
    void setFadeLength(double length) { fadeLength_ = length < 0 ? 0 : length; }
    double animationDelay() const { return animationDelay_; }
    void setAnimationDelay(double seconds);

    // Restarts the run (the delay counts again) with the new text.
    void setMarqueeText(std::string text);
    // The text's width in the label's font.
    double textWidth() const;
    // Whether the text is wider than the label (less its fade edges) and the type scrolls.
    bool scrolls() const;
    // How far the text has moved left now (0 while still, during the delay or without scrolling).
    double scrollOffset() const;

private:
    void restart();

    double rate_ = 0;
    int type_ = kTypeLeftRight;
    double fadeLength_ = 0;
    double animationDelay_ = 0;
    double startedAt_ = 0;
};

}  // namespace rh
