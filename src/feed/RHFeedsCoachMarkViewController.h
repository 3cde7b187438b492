// RHFeedsCoachMarkViewController ("Main" scene "feedsCoachMark"): the one-time hint over the home
// feeds that klippets change by swiping up: a full-screen overlay with an upward double arrow,
// dismissed by an upward swipe or a tap on the arrow. Behind its content: the background view the
// presenter gave (used as it is), else a dark blur when the system can tell and reduce transparency
// is off, else nothing. Dismissal: a 0.5 s spring to alpha 0 and y = -height; then the view leaves
// its superview, the controller its parent, and `complete` runs once when set.
//
// Main thread only.
#pragma once

#include <memory>

#include "widgets/ScreenHelpers.h"

namespace rh {

class Button;

class RHFeedsCoachMarkViewController : public RHCoachMarkScene {
public:
    static constexpr double kDismissSeconds = 0.5;

    static std::shared_ptr<RHFeedsCoachMarkViewController> makeFromScene();
    static void registerScene();

    const std::shared_ptr<Button>& hitButton() const { return hitButton_; }
    // The background behind the content (given or made; nil when none), held strongly.
    const std::shared_ptr<View>& heldBackgroundView() const { return background_; }

    void pressToDismiss();

    void loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<Button> hitButton_;
    std::shared_ptr<View> background_;
    bool dismissing_ = false;
};

}  // namespace rh
