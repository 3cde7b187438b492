/*
 * Draws a dimmed or blurred overlay with one arrow button and removes it again on an upward swipe
 * or a tap. loadView makes the bare view and the button, viewDidLoad adds the background and the
 * gestures, and both gestures lead to pressToDismiss. That method runs once per overlay, guarded
 * by dismissing_, and calls the completion after the view has left the screen.
 */
#include "feed/RHFeedsCoachMarkViewController.h"

#include "platform/foundation/Device.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "widgets/AppLook.h"

namespace rh {

std::shared_ptr<RHFeedsCoachMarkViewController> RHFeedsCoachMarkViewController::makeFromScene() {
    return std::make_shared<RHFeedsCoachMarkViewController>();
}

// The check makes repeated calls harmless and leaves a scene registered earlier in place.
void RHFeedsCoachMarkViewController::registerScene() {
    if (Storyboard::hasScene(kCoachMarkStoryboard, kFeedsCoachMarkScene)) return;
    Storyboard::registerScene(kCoachMarkStoryboard, kFeedsCoachMarkScene, [] { return makeFromScene(); });
}

// The button is 80 points square and centred: on a 320x568 screen its origin is (120, 244).
void RHFeedsCoachMarkViewController::loadView() {
    const Rect screen = Screen::mainBounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::black(0.6));
    hitButton_ = std::make_shared<Button>(Rect(screen.width() / 2 - 40, screen.height() / 2 - 40, 80, 80));
    root->addSubview(hitButton_);
    setView(root);
}

void RHFeedsCoachMarkViewController::viewDidLoad() {
    RHCoachMarkScene::viewDidLoad();
    hitButton_->setAttributedTitle(appIconWithCode(std::string("angle-double-up"), 36).attributedString(Color::white()),
                                   ControlStates::Normal);
    // backgroundView is held weakly, so a strong reference is taken here to keep the given view
    // alive.
    background_ = backgroundView.lock();
    // The black tint is cleared only when a blur replaces it; otherwise it would darken the blur
    // further. With no blur, the tint stays as the backdrop.
    if (!background_ && Device::systemVersionAtLeast("8") && !Device::isReduceTransparencyEnabled()) {
        view()->setBackgroundColor(Color::clear());
        auto blur = std::make_shared<VisualEffectView>(VisualEffectView::BlurStyle::Dark, view()->frame());
        blur->setAlpha(1);
        background_ = blur;
        backgroundView = blur;
    }
    if (background_) view()->insertSubviewAtIndex(background_, 0);

    // The recogniser and the button belong to this screen's view, so their handlers hold the
    // screen weakly to avoid a cycle.
    std::weak_ptr<RHFeedsCoachMarkViewController> weak =
        std::dynamic_pointer_cast<RHFeedsCoachMarkViewController>(shared());
    auto swipe = std::make_shared<SwipeGestureRecognizer>([weak](GestureRecognizer& r) {
        if (r.state() != kGestureRecognized) return;
        if (auto s = weak.lock()) s->pressToDismiss();
    });
    swipe->direction = SwipeUp;
    view()->addGestureRecognizer(swipe);
    hitButton_->addAction(
        "pressToDismiss", [weak](Control&) {
            if (auto s = weak.lock()) s->pressToDismiss();
        },
        ControlEvent::TouchUpInside);
}

void RHFeedsCoachMarkViewController::pressToDismiss() {
    // A tap and a swipe can both arrive during the animation; only the first one counts.
    if (dismissing_) return;
    dismissing_ = true;
    // The strong reference held by the completion block keeps the screen, and with it the raw view
    // pointer, valid until the animation has ended.
    auto self = std::dynamic_pointer_cast<RHFeedsCoachMarkViewController>(shared());
    View* v = view().get();
    View::animateWithDuration(
        kDismissSeconds, 0, 0.8, 1.0, AnimationOption::CurveEaseOut,
        [v] {
            v->setAlpha(0);
            Rect f = v->frame();
            v->setFrame(Rect(f.x(), -f.height(), f.width(), f.height()));
        },
        [self](bool) {
            self->view()->removeFromSuperview();
            self->removeFromParentViewController();
            // The callback is moved out and cleared before it runs, so it cannot run twice and
            // whatever it captured is released afterwards.
            auto complete = std::move(self->complete);
            self->complete = nullptr;
            if (complete) complete();
        });
}

}  // namespace rh
