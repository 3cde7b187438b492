/*
 * Builds a dimmed overlay with two hint lines and a button, lays it over a host screen and takes
 * it away again at a tap. showCameraTutorialWithCompletion gets the guide from the storyboard,
 * stores the completion and attaches controller and view to the host. The builder set in
 * makeFromScene creates the labels, and viewDidLoad then fills in the styled hint and adds the
 * tap, so the builder has to run first. pressToDismiss detaches everything before it runs the
 * stored completion.
 */
#include "capture/RHShootGuideViewController.h"

#include <utility>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"

namespace rh {

// The spaces at the joins belong to the localization keys: "press & " + "hold" + " to record"
// reads "press & hold to record". A translation has to keep them, because append puts nothing
// between the runs.
AttributedString RHShootGuideViewController::hintText() {
    auto& bundle = Bundle::main();
    TextAttributes light;
    light.font = AppFont::appFontUltraLightWithSize(kHintPointSize);
    TextAttributes bold;
    bold.font = AppFont::appFontDemiBoldWithSize(kHintPointSize);
    bold.color = AppColor::appTintColor();
    AttributedString text(bundle.localizedString("press & "), light);
    text.append(bundle.localizedString("hold"), bold);
    text.append(bundle.localizedString(" to record"), light);
    return text;
}

void RHShootGuideViewController::viewDidLoad() {
    // The view holds the recognizer and the recognizer holds this closure, so a strong pointer to
    // the controller would form a cycle that keeps the guide alive.
    std::weak_ptr<RHShootGuideViewController> weak = std::static_pointer_cast<RHShootGuideViewController>(shared());
    auto tap = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock()) self->pressToDismiss();
    });
    view()->addGestureRecognizer(tap);
    if (auto label = hintLabel()) label->setAttributedText(hintText());
}

void RHShootGuideViewController::pressToDismiss() {
    auto keep = shared();  // the parent may hold the last reference
    // The check keeps a guide whose view was never loaded from asking for one just to remove it.
    if (isViewLoaded()) view()->removeFromSuperview();
    removeFromParentViewController();
    // The block is taken out of the member before it runs, so a second tap, or a block that
    // dismisses the guide again, finds null and runs nothing.
    if (auto block = std::exchange(complete_, nullptr)) block();
}

std::shared_ptr<RHShootGuideViewController> RHShootGuideViewController::makeFromScene() {
    auto vc = ViewController::make<RHShootGuideViewController>();
    // The builder gets the controller as an argument; capturing vc instead would make the
    // controller own a closure that owns it.
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHShootGuideViewController&>(c);
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setAccessibilityIdentifier("shootGuide");
        view->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
        // Laid out for the narrowest screen; the lines widen with the host and stay centred.
        auto hint = std::make_shared<Label>(Rect(20, 220, 280, 40));
        hint->setAutoresizingMask(Autoresizing::FlexibleWidth);
        hint->setAccessibilityIdentifier("shootGuideHint");
        hint->setTextAlignment(TextAlignment::Center);
        hint->setTextColor(Color::white());
        view->addSubview(hint);
        // The outlets are weak: the view tree owns the label from addSubview on, and the accessor
        // returns null once that tree is gone.
        self.hintLabel_ = hint;
        auto hint2 = std::make_shared<Label>(Rect(20, 262, 280, 50));  // two lines where one does not hold it
        hint2->setAutoresizingMask(Autoresizing::FlexibleWidth);
        hint2->setNumberOfLines(2);
        hint2->setAccessibilityIdentifier("shootGuideHint2");
        hint2->setTextAlignment(TextAlignment::Center);
        hint2->setTextColor(Color::white());
        hint2->setText(Bundle::main().localizedString("the longer you hold, the longer your klippet"));
        view->addSubview(hint2);
        self.hint2Label_ = hint2;
        // Centred in the 320 layout, 110 + 100 + 110; the two flexible margins below share any
        // extra width, so it stays centred on wider hosts.
        auto ok = std::make_shared<Button>(Rect(110, 480, 100, 40));
        ok->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin);
        ok->setAccessibilityIdentifier("shootGuideOK");
        // A ringed "got it": the tap that dismisses the guide has a place to land.
        ok->setTitle(Bundle::main().localizedString("got it"), ControlStates::Normal);
        ok->setTitleColor(Color::white(), ControlStates::Normal);
        ok->layer().setBorderColor(Color::white());
        ok->layer().setBorderWidth(1);
        // Half of the height of 40, which makes both ends full half circles.
        ok->layer().setCornerRadius(20);
        ok->setUserInteractionEnabled(false);  // a tap there dismisses like any other
        view->addSubview(ok);
        self.okButton_ = ok;
        return view;
    });
    return vc;
}

// A false return means the completion was dropped without running, so a caller that waits for it
// has to carry on by itself.
bool showCameraTutorialWithCompletion(ViewController& host, std::function<void()> completion) {
    const char* storyboard = AppStoryboard::mainStoryboard();
    if (!Storyboard::hasScene(storyboard, RHShootGuideViewController::kSceneIdentifier)) {
        RH_LOG(Error) << "camera tutorial: no \"" << RHShootGuideViewController::kSceneIdentifier << "\" scene";
        return false;
    }
    // Another class may be registered under the same identifier; the cast then gives null and the
    // host is left untouched.
    auto guide = std::dynamic_pointer_cast<RHShootGuideViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(storyboard, RHShootGuideViewController::kSceneIdentifier));
    if (!guide) {
        RH_LOG(Error) << "camera tutorial: the \"" << RHShootGuideViewController::kSceneIdentifier
                      << "\" scene is not the shoot guide";
        return false;
    }
    guide->setComplete(std::move(completion));
    host.addChildViewController(guide);
    // Replaces the 320 x 568 layout frame with the host's own bounds, so the dimming and the tap
    // cover the whole screen.
    guide->view()->setFrame(host.view()->bounds());
    host.view()->addSubview(guide->view());
    guide->didMoveToParentViewController(&host);
    return true;
}

}  // namespace rh
