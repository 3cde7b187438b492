/*
 * Builds the prompt that offers to follow featured users and brings both buttons to one outcome,
 * the dismiss block. loadView creates the controls and viewDidLoad styles and wires them, so the
 * buttons must exist by then. A press on follow puts up a progress HUD and sends the request; the
 * answer, good or bad, takes the HUD down and ends in finish(). A press on skip goes to finish()
 * directly. The blocks hold the prompt weakly, so a pending request does not keep it alive.
 */
#include "accounts/RHFollowFeaturedUsersViewController.h"

#include "accounts/SignInSupport.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "services/RHConfigurationUtil.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"

namespace rh {

namespace {
constexpr double kFollowWidth = 250;
constexpr double kFollowHeight = 44;
}  // namespace

void RHFollowFeaturedUsersViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::white());

    auto title = std::make_shared<Label>(Rect(10, 140, screen.width - 20, 60));
    title->setText(signInText("Welcome to reelhop!"));
    title->setFont(AppFont::appFontDemiBoldWithSize(22));
    title->setAdjustsFontSizeToFitWidth(true);
    title->setTextAlignment(TextAlignment::Center);
    title->setTextColor(Color::black());
    root->addSubview(title);
    auto detail = std::make_shared<Label>(Rect(30, 200, screen.width - 60, 60));
    detail->setText(signInText("Follow some of our favourite klipsters to fill your feed."));
    detail->setNumberOfLines(3);
    detail->setFont(AppFont::appFontRegularWithSize(15));
    detail->setTextAlignment(TextAlignment::Center);
    detail->setTextColor(signin_look::statementGrey());
    root->addSubview(detail);

    // Centred by taking half the button's width from the middle of the screen: on a screen 320
    // points wide x is 160 - 125 = 35, which leaves 35 points on the right as well.
    followAllButton = std::make_shared<RHBorderedButton>(
        Rect(screen.width / 2 - kFollowWidth / 2, 300, kFollowWidth, kFollowHeight));
    followAllButton->setTitle(signInText("follow featured klipsters"), ControlStates::Normal);
    followAllButton->setTitleColor(signin_look::tint(), ControlStates::Normal);
    followAllButton->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
    followAllButton->setAccessibilityIdentifier("followFeaturedAll");
    root->addSubview(followAllButton);

    skipButton = std::make_shared<Button>(Rect(screen.width / 2 - kFollowWidth / 2, 360, kFollowWidth, kFollowHeight));
    skipButton->setTitle(signInText("skip"), ControlStates::Normal);
    skipButton->setTitleColor(signin_look::statementGrey(), ControlStates::Normal);
    skipButton->titleLabel()->setFont(AppFont::appFontRegularWithSize(15));
    skipButton->setAccessibilityIdentifier("followFeaturedSkip");
    root->addSubview(skipButton);
    setView(root);
}

void RHFollowFeaturedUsersViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    followAllButton->layer().setBorderColor(signin_look::tint());
    followAllButton->layer().setBorderWidth(2);
    // A long translation may shrink to half of the 17-point font, 8.5 points, to stay on the
    // button.
    followAllButton->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    followAllButton->titleLabel()->setMinimumScaleFactor(0.5);
    std::weak_ptr<ViewController> weak = shared();
    followAllButton->addAction("followAll:", [weak](Control&) {
        if (auto prompt = std::static_pointer_cast<RHFollowFeaturedUsersViewController>(weak.lock())) prompt->followAll();
    }, ControlEvent::TouchUpInside);
    skipButton->addAction("skip:", [weak](Control&) {
        if (auto prompt = std::static_pointer_cast<RHFollowFeaturedUsersViewController>(weak.lock())) prompt->skip();
    }, ControlEvent::TouchUpInside);
}

void RHFollowFeaturedUsersViewController::finish() {
    if (dismissBlock) dismissBlock();
}

void RHFollowFeaturedUsersViewController::skip() { finish(); }

void RHFollowFeaturedUsersViewController::followAll() {
    hud = std::make_shared<ProgressHUD>(*view());
    hud->opacity = 0.9;
    hud->minSize = Size{100, 100};
    // Once hidden, the HUD also leaves the view; the hud member keeps pointing to it until another
    // press replaces it.
    hud->removeFromSuperViewOnHide = true;
    hud->show(true);
    std::weak_ptr<ViewController> weak = shared();
    auto request = RHRequest::requestWithSuccessBlock(
        [weak](const MappingResult&) {
            // Stored before the prompt is looked up, so the flag is set even when the prompt has
            // gone by the time the answer comes.
            RHConfigurationUtil::sharedInstance().setShownFeaturedUsers(Value(true));
            auto prompt = std::static_pointer_cast<RHFollowFeaturedUsersViewController>(weak.lock());
            if (!prompt) return;
            if (prompt->hud) prompt->hud->hide(true);
            prompt->finish();
        },
        [weak](const Error& error) {
            // A failure finishes the prompt too, so a bad connection does not hold the user here,
            // but shownFeaturedUsers is left as it was.
            RH_LOG(Info) << "follow suggestions failed: " << error.code();
            auto prompt = std::static_pointer_cast<RHFollowFeaturedUsersViewController>(weak.lock());
            if (!prompt) return;
            if (prompt->hud) prompt->hud->hide(true);
            prompt->finish();
        });
    // Fills the request made above with the count, so it has to run before the request is queued.
    followRandomUsers(*request, kFollowCount);
    RHClient::socialClient()->enqueueRequest(request);
}

}  // namespace rh
