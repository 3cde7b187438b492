/*
 * Runs a three-page horizontal pager in which a single player view is moved from page to page
 * instead of each page owning one. loadView builds the scroll view and the fixed captions, dots
 * and button above it, and viewDidLoad then fills the pages. A page change arrives from a finished
 * swipe or from the next button, and both call moveToPage for the captions and dots, then
 * startPlayerAtPage for the video or the sign-in screen. The page stored in paging_ is the shared
 * state: viewDidAppear and the return to the foreground read it to decide what to resume.
 */
#include "shell/RHWizardViewController.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "widgets/AppLook.h"

namespace rh {

namespace wizard_detail {
// video is a base name without extension, tips and desc are keys looked up in the bundle, and
// credit is shown as it stands.
struct WizardPage {
    const char* image;
    const char* video;
    const char* tips;
    const char* desc;
    const char* credit;
};
// The sign-in page has no entry, so an index must be checked to be below 2 first.
constexpr WizardPage kWizardPages[2] = {
    {"onboarding_lipsync.jpg", "onboarding_lipsync", "lip sync", "with your favorite songs", "@lina.sings"},
    {"onboard_live.jpg", "onboard_live", "live moment", "some moments in life last forever and ever", "@toby.moments"},
};
// The cast drops the fraction, so a page counts once its origin is reached: 319 gives 0, 320 gives
// 1, 640 gives 2.
int pageAtOffset(double x) { return int(x / RHWizardViewController::kPageWidth); }
}  // namespace wizard_detail

// The notification handlers hold a bare this, so they must be gone before the object is, even if
// viewDidDisappear never ran.
RHWizardViewController::~RHWizardViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

// Later subviews lie above earlier ones, so the captions, dots and button stay put over the
// scrolling pages.
void RHWizardViewController::loadView() {
    setView(std::make_shared<View>(Screen::mainBounds()));
    const Rect bounds = view()->bounds();
    content_ = std::make_shared<ScrollView>(bounds);
    content_->setPagingEnabled(true);
    view()->addSubview(content_);
    maskView_ = std::make_shared<View>(bounds);
    // The mask covers the whole pager; with interaction on it would take the swipes and the taps
    // meant for the sign-in page.
    maskView_->setUserInteractionEnabled(false);
    view()->addSubview(maskView_);
    // Each label is inset 20 points on both sides and is 8 points taller than its font size.
    auto label = [this](double y, double size) {
        auto l = std::make_shared<Label>(Rect(20, y, view()->bounds().size.width - 40, size + 8));
        l->setFont(AppFont::appFontRegularWithSize(size));
        l->setTextColor(Color::white());
        l->setTextAlignment(TextAlignment::Center);
        view()->addSubview(l);
        return l;
    };
    tips_ = label(bounds.size.height - 170, 24);
    desc_ = label(bounds.size.height - 136, 15);
    userCredit_ = label(40, 13);
    // The dots stop short of the next button at the right (the same inset on both sides).
    paging_ = std::make_shared<PageControl>(Rect(60, bounds.size.height - 60, std::max(0.0, bounds.size.width - 120), 37));
    // It shows the page; the sign-in page's skip button below it keeps its taps.
    paging_->setUserInteractionEnabled(false);
    paging_->setNumberOfPages(3);
    view()->addSubview(paging_);
    // At a width of 320 this starts at x = 260, exactly where the dots end (60 + 200).
    nextButton_ = std::make_shared<Button>(Rect(bounds.size.width - 60, bounds.size.height - 64, 44, 44));
    view()->addSubview(nextButton_);
}

// Reads skipBoardingVideo_ here and through addContentAtPage, so the flag must be set before the
// view loads. Nothing plays yet: moveToPage just records the page, and viewDidAppear starts it.
void RHWizardViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    automaticallyAdjustsScrollViewInsets = false;
    content_->setDelegate(std::dynamic_pointer_cast<ScrollViewDelegate>(shared_from_this()));
    const Size size = view()->bounds().size;
    content_->setContentSize({size.width * 3, size.height});
    for (int page = 0; page < 3; ++page) addContentAtPage(page);
    player_ = RHShellNeighbours::dequeuePlayerInstance();
    player_->setKlippet(nullptr);
    player_->setShouldShowDetail(false);
    const int page = skipBoardingVideo_ ? 2 : 0;
    if (skipBoardingVideo_) content_->setContentOffset({2 * kPageWidth, 0});
    moveToPage(page);
    if (!skipBoardingVideo_) RHAnalyticsUtil::event("onboarding");
    auto chevron = appIconWithCode(std::string("chevron-right"), 21);
    nextButton_->setImage(chevron.image(Color::white()), ControlStates::Normal);
    // The button belongs to this controller, so a strong capture in its action would keep both
    // alive for good.
    std::weak_ptr<RHWizardViewController> weak = std::static_pointer_cast<RHWizardViewController>(shared_from_this());
    nextButton_->addAction("nextTapped:", [weak](Control&) {
        if (auto self = weak.lock()) self->nextTapped();
    }, ControlEvent::TouchUpInside);
}

// Pages 0 and 1 get a still image, which startPlayerAtPage later covers with the player's view.
// Page 2 embeds the sign-in controller as a child.
void RHWizardViewController::addContentAtPage(int page) {
    const Size size = view()->bounds().size;
    if (page < 2) {
        auto image = std::make_shared<ImageView>(Rect(kPageWidth * page, 0, size.width, size.height));
        image->setImage(imageNamed(wizard_detail::kWizardPages[page].image));
        image->setContentMode(ContentMode::ScaleAspectFill);
        content_->addSubview(image);
        return;
    }
    loginVC_ = Storyboard::instantiateViewControllerWithIdentifier(kLoginStoryboard, "login");
    // Without the scene the third page stays blank and loginVC_ stays null, which pauseLogin and
    // startLogin tolerate.
    if (!loginVC_) {
        RH_LOG(Error) << "no sign-in scene";
        return;
    }
    // The flags are handed over before the controller's view is first asked for below, so they are
    // already set if that call loads it.
    if (auto* login = dynamic_cast<RHLoginScreen*>(loginVC_.get())) {
        login->setHasWizard(true);
        login->setIsAfterLogout(skipBoardingVideo_);
    }
    addChildViewController(loginVC_);
    loginVC_->view()->setFrame(Rect(2 * kPageWidth, 0, size.width, size.height));
    content_->addSubview(loginVC_->view());
    loginVC_->didMoveToParentViewController(this);
}

// The cast gives null both for a missing controller and for one that is not an RHLoginScreen;
// either way nothing happens.
void RHWizardViewController::pauseLogin() {
    RH_DCHECK_MAIN_THREAD();
    if (auto* login = dynamic_cast<RHLoginScreen*>(loginVC_.get())) login->pause();
}

void RHWizardViewController::startLogin() {
    RH_DCHECK_MAIN_THREAD();
    if (auto* login = dynamic_cast<RHLoginScreen*>(loginVC_.get())) login->startPlay();
}

void RHWizardViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    startPlayerAtPage(paging_->currentPage());
    auto& center = NotificationCenter::defaultCenter();
    // Clearing first keeps a second appearance without a disappearance between from registering
    // the handlers twice.
    center.removeObserver(this);
    center.addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                       [this](const Notification&) { appBecomeActive(); });
    center.addObserver(this, std::string(kApplicationDidEnterBackgroundNotification),
                       [this](const Notification&) { appEnterBackground(); });
    // Tapping must not pause the demo videos. The player is shared, so viewWillDisappear turns the
    // behaviour on again.
    player_->setShouldPauseWhenTapped(false);
}

void RHWizardViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    player_->pause();
    pauseLogin();
    player_->setShouldPauseWhenTapped(true);
}

void RHWizardViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Pauses whatever was running first, so a demo video and the sign-in screen do not play together.
// For a demo page it then moves the player's view there and loads that page's video from the start
// of the list.
void RHWizardViewController::startPlayerAtPage(int page) {
    player_->pause();
    if (page == 2) {
        startLogin();
        return;
    }
    pauseLogin();
    auto controller = player_->controller();
    controller->view()->removeFromSuperview();
    // The shared player's controller may still be the child of another screen; it has to leave
    // that parent before it joins this one.
    if (controller->parentViewController() != this) {
        if (controller->parentViewController()) controller->removeFromParentViewController();
        addChildViewController(controller);
    }
    const Size size = view()->bounds().size;
    controller->view()->setFrame(Rect(kPageWidth * page, 0, size.width, size.height));
    content_->addSubview(controller->view());
    const char* video = wizard_detail::kWizardPages[page == 1 ? 1 : 0].video;
    // If the bundle lacks the resource, the bare file name is used, for example
    // "onboard_live.mp4".
    player_->setAsset(Bundle::main().pathForResource(video, "mp4").value_or(std::string(video) + ".mp4"));
    player_->startPlay();
}

// Updates the controls and neither scrolls nor plays; callers do that themselves. page must not be
// negative, as it indexes the table.
void RHWizardViewController::moveToPage(int page) {
    RH_DCHECK_MAIN_THREAD();
    paging_->setCurrentPage(page);
    if (page < 2) {
        const auto& p = wizard_detail::kWizardPages[page];
        const Bundle& bundle = Bundle::main();
        nextButton_->setHidden(false);
        tips_->setText(bundle.localizedString(p.tips));
        desc_->setText(bundle.localizedString(p.desc));
        userCredit_->setText(p.credit);
    } else {
        nextButton_->setHidden(true);
        tips_->setText("");
        desc_->setText("");
        userCredit_->setText("");
    }
}

void RHWizardViewController::scrollViewDidScroll(ScrollView& scrollView) {
    // Strictly greater: at exactly 640 the labels are still shown, and the empty texts set by
    // moveToPage are what clears them.
    const bool hide = scrollView.contentOffset().x > 2 * kPageWidth;
    userCredit_->setHidden(hide);
    tips_->setHidden(hide);
    desc_->setHidden(hide);
}

void RHWizardViewController::scrollViewDidEndDecelerating(ScrollView& scrollView) {
    const int page = wizard_detail::pageAtOffset(scrollView.contentOffset().x);
    moveToPage(page);
    startPlayerAtPage(page);
}

void RHWizardViewController::nextTapped() {
    const int page = wizard_detail::pageAtOffset(content_->contentOffset().x);
    // The next page's origin on the 320-point grid. (Scrolling a 320-point rectangle into view
    // stops short of it on screens wider than 320 points, and the next tap then computes the same
    // page again.)
    content_->setContentOffset({kPageWidth * (page + 1), 0}, true);
    // The strong reference keeps the screen alive until the delayed block has run.
    auto self = std::static_pointer_cast<RHWizardViewController>(shared_from_this());
    // Uses the page read before the scroll began, not the offset at that later moment: a tap on
    // page 0 scrolls to 320 and then settles on page 1.
    RunLoop::main().postAfter(kNextDelay, [self, page] {
        self->scrollViewDidScroll(*self->content_);
        self->moveToPage(page + 1);
        self->startPlayerAtPage(page + 1);
    });
}

void RHWizardViewController::appBecomeActive() {
    // Just the two notification handlers take lock_. startPlayerAtPage must not take it as well,
    // since std::mutex is not recursive.
    std::lock_guard guard(lock_);
    startPlayerAtPage(paging_->currentPage());
}

// Pauses both sources whatever the page is; appBecomeActive restarts the one that belongs to the
// current page.
void RHWizardViewController::appEnterBackground() {
    std::lock_guard guard(lock_);
    player_->pause();
    pauseLogin();
}

}  // namespace rh
