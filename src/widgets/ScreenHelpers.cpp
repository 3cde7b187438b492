/*
 * Gives screens free functions that show a coach mark or a text-input sheet, dress a navigation
 * bar, or react to a cancelled back swipe. The two scene functions share a pattern: look the scene
 * up, cast it to the type this layer knows, fill its fields, then show it. They keep no state of
 * their own, so the returned pointer is the caller's handle on the scene.
 */
#include "widgets/ScreenHelpers.h"

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"

namespace rh {

namespace screen_helpers_detail {

// The coach mark of `scene`, or nullptr (logged) when the storyboard has none.
std::shared_ptr<RHCoachMarkScene> coachMark(const char* scene) {
    if (!Storyboard::hasScene(kCoachMarkStoryboard, scene)) {
        RH_LOG(Error) << "coach mark " << scene << " is not in the storyboard";
        return nullptr;
    }
    // The cast gives null for a scene of another class, so the caller sees the same nullptr as for
    // a missing scene and only the log tells them apart.
    auto guide = std::dynamic_pointer_cast<RHCoachMarkScene>(
        Storyboard::instantiateViewControllerWithIdentifier(kCoachMarkStoryboard, scene));
    if (!guide) RH_LOG(Error) << "scene " << scene << " is not a coach mark";
    return guide;
}

// Adds the guide as a child whose view lies over the host's view.
void addOver(ViewController& host, const std::shared_ptr<RHCoachMarkScene>& guide) {
    // The child is registered first and told of its move last, once its view is in the host's
    // tree, the usual order for controller containment. The frame comes from the host view's
    // bounds, not its frame, because the guide's view lies in the host view's own coordinates.
    host.addChildViewController(guide);
    const auto& hostView = host.view();
    const auto& guideView = guide->view();
    guideView->setFrame(hostView->bounds());
    hostView->addSubview(guideView);
    hostView->layoutIfNeeded();
    guide->didMoveToParentViewController(&host);
}

}  // namespace screen_helpers_detail

std::shared_ptr<RHCoachMarkScene> showFeedsTutorialWithCompletion(ViewController& host,
                                                                  std::function<void()> completion,
                                                                  std::shared_ptr<View> backgroundView) {
    auto guide = screen_helpers_detail::coachMark(kFeedsCoachMarkScene);
    if (!guide) {
        if (completion) completion();
        return nullptr;
    }
    // The scene holds this view weakly, so something else must keep it alive. It is set before
    // view() is called, so it is already there if that call loads the view.
    guide->backgroundView = backgroundView;
    const auto& guideView = guide->view();
    // Made transparent before it joins the host's view, so the guide cannot flash at full strength
    // before the fade.
    guideView->setAlpha(0);
    guideView->setTag(kFeedsCoachMarkTag);
    screen_helpers_detail::addOver(host, guide);
    guide->complete = std::move(completion);
    View* shown = guideView.get();
    View::animateWithDuration(kFeedsCoachMarkFade, 0, AnimationOption::CurveEaseIn, [shown] { shown->setAlpha(1); });
    return guide;
}

std::shared_ptr<RHTextInputScene> presentTextInputViewControllerWithTitle(
    ViewController& host, const std::string& title, const std::string& placeHolder, uint64_t limit,
    const std::string& oldText, std::function<void(const std::string& text, bool cancelled)> completion) {
    std::shared_ptr<RHTextInputScene> sheet;
    if (Storyboard::hasScene(kTextInputStoryboard, kTextInputScene)) {
        sheet = std::dynamic_pointer_cast<RHTextInputScene>(
            Storyboard::instantiateViewControllerWithIdentifier(kTextInputStoryboard, kTextInputScene));
    }
    // Covers both a missing scene and one of the wrong type. Unlike the coach mark, the completion
    // does not run here; the caller learns of the failure from the nullptr alone.
    if (!sheet) {
        RH_LOG(Error) << "no text-input sheet in the storyboard";
        return nullptr;
    }
    // The fields are filled before the sheet is wrapped and presented, so they are in place when
    // it appears.
    sheet->oldText = oldText;
    sheet->placeHolder = placeHolder;
    sheet->editorTitle = title;
    sheet->textNumber = limit;
    sheet->completion = std::move(completion);
    auto navigation = NavigationController::withRootViewController(sheet);
    navigation->view()->setTintColor(AppColor::appTintColor());
    host.presentViewController(navigation, true);
    return sheet;
}

void undoInteractiveSideEffect(ViewController& controller, std::function<void()> block) {
    if (!block || !Device::systemVersionAtLeast("7")) return;
    NavigationController* navigation = controller.navigationController();
    TransitionCoordinator* coordinator = navigation ? navigation->transitionCoordinator() : nullptr;
    // Without an interactive transition nothing can be given up midway, so the block is dropped
    // and never runs.
    if (!coordinator || !coordinator->isInteractive()) return;
    coordinator->notifyWhenInteractionChangesUsingBlock([block = std::move(block)](const TransitionContext& context) {
        // A swipe carried through leaves cancelled false, and the side effect stands.
        if (context.cancelled) block();
    });
}

void applyAppBarLook(NavigationBar& bar, double titleSize) {
    bar.setBackgroundImage(imageNamed("nav_bar_bg"), BarMetrics::Default);
    bar.translucent = false;
    bar.titleFont = AppFont::appFontDemiBoldWithSize(titleSize);
    bar.titleColor = Color::white();
}

void applyTintBarLook(NavigationController& nav, bool animated) {
    auto& bar = nav.navigationBar();
    bar.setBackgroundImage(imageWithColor(AppColor::appTintColor(), Size(1, 1)), BarMetrics::Default);
    bar.translucent = false;
    // In UIKit a custom shadow picture takes effect only together with a custom background
    // picture, so the two belong together.
    bar.shadowImage = Image::filledWithColor(Color::clear(), Size(1, 1));
    bar.titleFont = AppFont::appFontDemiBoldWithSize(18);
    bar.titleColor = Color::white();
    bar.barTintColor = AppColor::appTintColor();
    nav.view()->setTintColor(Color::white());
    nav.setNavigationBarHidden(false, animated);
}

}  // namespace rh
