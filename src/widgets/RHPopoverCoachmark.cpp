#include "widgets/RHPopoverCoachmark.h"

#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Widgets.h"
#include "widgets/AppLook.h"

namespace rh {

RHPopoverCoachmark::RHPopoverCoachmark(Rect frame) : Label(frame) { setUp(); }

void RHPopoverCoachmark::awakeFromNib() { setUp(); }

void RHPopoverCoachmark::setUp() {
    if (setUp_) return;
    setUp_ = true;
    // The bubble is the label's background colour, a pattern of the picture (one tile at the
    // marks' usual size).
    setBackgroundColor(Color::clear());
    setBackgroundPatternImage(imageNamed(kBubbleImage));
    setTextAlignment(TextAlignment::Center);
    setTextColor(Color::white());
    setFont(AppFont::appFontRegularWithSize(kFontSize));
    setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>();
    // The recogniser belongs to this label and never outlives it.
    tap->addTarget([this](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Ended) tapped();
    });
    addGestureRecognizer(tap);
}

void RHPopoverCoachmark::tapped() {
    RH_DCHECK_MAIN_THREAD();
    if (!onClickActionBlcok_) return;
    // The action may replace itself or drop the mark: run a copy on a held mark.
    auto keep = shared();
    ClickAction action = onClickActionBlcok_;
    action(*this);
}

}  // namespace rh
