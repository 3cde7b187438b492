/*
 * Shows one of several feed pages at a time under a segmented header, with either three feeds or
 * two depending on a switch. loadView builds both headers, setUp makes the pages for the active
 * mode, and a change of segment leads through goToPage or, for the nearby feed, through a location
 * request to gotoNearBy. Both swap the page's view in with showPage and then call bringToFront,
 * because the newly added view would cover the header. Notifications light dots on the segments,
 * and a lit dot makes the next visit refresh that feed. Each appearance also runs the tutorial,
 * terms and language checks.
 */
#include "feed/RHFeedsHomeViewController.h"

#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHSmoothVideoLoopViewController.h"

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "common/NotificationCenterAddition.h"
#include "feed/RHFeedsViewController.h"
#include "lists/RHFeedsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeedsSwitchManager.h"
#include "services/RHLocalizationHelper.h"
#include "services/RHOLocationManager.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHTabBarViewController.h"
#include "store/RHUserBasic.h"
#include "store/SessionLock.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace feeds_home_detail {

// The terms screen on systems before 8: held for the process once added to the window.
std::shared_ptr<ViewController>& heldTermsScreen() {
    static std::shared_ptr<ViewController> held;
    return held;
}
// A fresh launch holds none (tests of one program each start as one).
RH_TESTING_RESET(Screens, [] { heldTermsScreen().reset(); });

// Adapts an action without parameters to the control's callback. The control keeps the action, so
// callers capture their screen weakly.
void addAction(Control& control, const char* name, std::function<void()> action, ControlEvents events) {
    control.addAction(name, [action = std::move(action)](Control&) { action(); }, events);
}

}  // namespace feeds_home_detail

// ---- The header's controls ----

RHFeedsSegmentedControl::RHFeedsSegmentedControl(std::vector<std::string> titles, Rect frame)
    : SegmentedControl(std::move(titles)) {
    setFrame(frame);
    // Half the height gives fully round ends: a 28-point control gets a radius of 14. Clipping is
    // needed for the background images to follow that shape.
    layer().setCornerRadius(frame.height() / 2);
    setClipsToBounds(true);
    // The same faint image serves as the normal background and as the dividers, so the dividers do
    // not stand out between segments.
    auto light = imageWithColor(Color::black(0.05));
    setBackgroundImage(light, ControlStates::Normal);
    setBackgroundImage(imageWithColor(Color::black(0.25)), ControlStates::Selected);
    setDividerImage(light, ControlStates::Normal, ControlStates::Normal);
    setDividerImage(light, ControlStates::Selected, ControlStates::Normal);
    setDividerImage(light, ControlStates::Normal, ControlStates::Selected);
    TextAttributes normal, selected;
    normal.font = AppFont::appFontRegularWithSize(13);
    normal.color = Color::white();
    selected.font = AppFont::appFontBoldWithSize(13);
    selected.color = Color::white();
    setTitleTextAttributes(normal, ControlStates::Normal);
    setTitleTextAttributes(selected, ControlStates::Selected);
}

RHFeedsSlideSegement::RHFeedsSlideSegement(std::vector<std::string> titles, Rect frame)
    : SegmentedControl(std::move(titles)) {
    setFrame(frame);
    // Fully transparent images replace the backgrounds and dividers in both states, leaving the
    // titles and the underline drawn by the home to mark the choice.
    auto clear = imageWithColor(Color::black(0));
    setBackgroundImage(clear, ControlStates::Normal);
    setBackgroundImage(clear, ControlStates::Selected);
    setDividerImage(clear, ControlStates::Normal, ControlStates::Normal);
    setDividerImage(clear, ControlStates::Selected, ControlStates::Normal);
    setDividerImage(clear, ControlStates::Normal, ControlStates::Selected);
    TextAttributes normal, selected;
    normal.font = AppFont::appFontDemiBoldWithSize(13);
    selected.font = AppFont::appFontBoldWithSize(13);
    setTitleTextAttributes(normal, ControlStates::Normal);
    setTitleTextAttributes(selected, ControlStates::Selected);
}

RHFeedsBadge::RHFeedsBadge(Rect frame) : Button(frame) {
    setClipsToBounds(true);
    layer().setCornerRadius(3);
}

// ---- The home ----

RHFeedsHomeViewController::RHFeedsHomeViewController() = default;

// Observers are added only in the three-feed mode, where setUp sets observing_. They are
// registered under this raw pointer and so must not outlive it.
RHFeedsHomeViewController::~RHFeedsHomeViewController() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

// The feed page's scene is registered first, since makePage instantiates it by identifier. The
// home itself is made as the root of a navigation controller.
void RHFeedsHomeViewController::registerScene() {
    RHFeedsViewController::registerScene();
    if (Storyboard::hasScene(AppStoryboard::mainStoryboard(), kNavSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), kNavSceneIdentifier, [] {
        return NavigationController::withRoot<RHNavigationController>(std::make_shared<RHFeedsHomeViewController>());
    });
}

// The left edge of the underline is (segment + inset) thirds of the width. At width 300, segment 2
// starts at 200 plus 100 times the inset. loadView makes the line narrower by twice the inset,
// which centres it under its segment.
float RHFeedsHomeViewController::underlineX(double width, int segment) {
    return float(double(segment) * width / 3 + (width * kUnderlineInset) / 3);
}

std::weak_ptr<RHFeedsHomeViewController> RHFeedsHomeViewController::weakSelf() {
    return std::static_pointer_cast<RHFeedsHomeViewController>(shared());
}

bool RHFeedsHomeViewController::threeFeedsSwitch() { return RHFeedsSwitchManager::openThreeFeeds(); }

// Decides whether the three-feed home opens on the follow feed. A missing, zero or negative limit
// turns this off, as does having no current user. The comparison is strict: with a limit of 10, a
// user following 10 accounts starts on popular and one following 11 starts on follow.
bool RHFeedsHomeViewController::showFollowTabSwitch() const {
    auto settings = RHConfigParametersViewModel::sharedInstance();
    if (!settings) return false;
    auto limit = settings->show_followtab_following_limit();
    if (!limit || *limit <= 0) return false;
    auto user = RHUserBasic::currentUser();
    return user && user->followNum() > *limit;
}

// Both headers are built whatever the mode, so code such as gotoNearBy can move both underlines
// without null checks. bringToFront later hides the one not in use.
void RHFeedsHomeViewController::loadView() {
    const Rect bounds = Screen::mainBounds();
    auto root = std::make_shared<View>(bounds);
    root->setBackgroundColor(Color::black());
    const double w = bounds.width();
    // The underline is 2 points high and fills the bottom of the header; the hairline lies 1 point
    // lower, within the underline's height.
    const double lineY = kHeaderHeight - 2;

    // Three-feed header: the pill control over a hairline, the underline and the two dots.
    feedsView = std::make_shared<View>(Rect(0, 0, w, kHeaderHeight));
    feedsView->setAccessibilityIdentifier("feedsView");
    feedsSegmentControl =
        std::make_shared<RHFeedsSegmentedControl>(std::vector<std::string>{"follow", "popular", "nearby"},
                                                  Rect(0, 8, w, 28));
    feedsSegmentControl->setAccessibilityIdentifier("feedsSegmentControl");
    // Drawn in the tint: a faint outline and a light fill under the chosen feed.
    feedsSegmentControl->setTintColor(Color::white(1, 0.25));
    feedsView->addSubview(feedsSegmentControl);
    longLine = std::make_shared<View>(Rect(0, lineY + 1, w, 0.5));
    longLine->setBackgroundColor(Color::white(1, 0.2));
    feedsView->addSubview(longLine);
    // A third of the width less the inset on both sides, matching the offset that underlineX adds
    // on the left.
    const double lineWidth = w / 3 * (1 - 2 * kUnderlineInset);
    // Starts under the middle segment; the first layout moves it if the follow feed is the one to
    // open.
    shortLine = std::make_shared<View>(Rect(underlineX(w, 1), lineY, lineWidth, 2));
    shortLine->setBackgroundColor(Color::white());
    shortLine->setAccessibilityIdentifier("shortLine");
    feedsView->addSubview(shortLine);
    // The constant repeats the frame's x, so the first constraint pass leaves the line where it
    // was drawn.
    shortLineLeftConstraint = LayoutConstraint::constraintWithItem(shortLine, LayoutAttribute::Left, LayoutRelation::Equal,
                                                                   feedsView, LayoutAttribute::Left, 1, shortLine->frame().x());
    feedsView->addConstraint(shortLineLeftConstraint);
    followBadge = std::make_shared<RHFeedsBadge>(Rect(0, 12, kBadgeSize, kBadgeSize));
    popularBadge = std::make_shared<RHFeedsBadge>(Rect(0, 12, kBadgeSize, kBadgeSize));
    followBadge->setAccessibilityIdentifier("followBadge");
    popularBadge->setAccessibilityIdentifier("popularBadge");
    for (const auto& badge : {followBadge, popularBadge}) {
        badge->setBackgroundColor(AppColor::appTintColor());
        // The dots lie over the segmented control, so touches must pass through them to the
        // segment below.
        badge->setUserInteractionEnabled(false);
        feedsView->addSubview(badge);
    }
    // The 0 is a placeholder position: calculateBadgeLeadingForDifferentSegmentTitle sets the real
    // distances once the width of the control is known.
    followBadgeLeadingConstrant =
        LayoutConstraint::constraintWithItem(followBadge, LayoutAttribute::Leading, LayoutRelation::Equal,
                                             feedsSegmentControl, LayoutAttribute::Leading, 1, 0);
    popularBadgeLeadingConstraint =
        LayoutConstraint::constraintWithItem(popularBadge, LayoutAttribute::Leading, LayoutRelation::Equal,
                                             feedsSegmentControl, LayoutAttribute::Leading, 1, 0);
    feedsView->addConstraints({followBadgeLeadingConstrant, popularBadgeLeadingConstraint});
    root->addSubview(feedsView);

    // Two-feed header: the plain control, its hairline and underline.
    oldFeedsView = std::make_shared<View>(Rect(0, 0, w, kHeaderHeight));
    oldFeedsView->setAccessibilityIdentifier("oldFeedsView");
    oldFeedsSegmentControl =
        std::make_shared<RHFeedsSlideSegement>(std::vector<std::string>{"feeds", "nearby"}, Rect(0, 8, w, 28));
    oldFeedsSegmentControl->setAccessibilityIdentifier("oldFeedsSegmentControl");
    oldFeedsSegmentControl->setTintColor(Color::white());
    oldFeedsView->addSubview(oldFeedsSegmentControl);
    longLineOld = std::make_shared<View>(Rect(0, lineY + 1, w, 0.5));
    longLineOld->setBackgroundColor(Color::white(1, 0.2));
    oldFeedsView->addSubview(longLineOld);
    // With two segments the underline takes half the width and starts at 0, under the first feed.
    shortLineOld = std::make_shared<View>(Rect(0, lineY, w / 2, 2));
    shortLineOld->setBackgroundColor(Color::white());
    shortLineOld->setAccessibilityIdentifier("shortLineOld");
    oldFeedsView->addSubview(shortLineOld);
    shortLineOldLeftConstraint = LayoutConstraint::constraintWithItem(
        shortLineOld, LayoutAttribute::Left, LayoutRelation::Equal, oldFeedsView, LayoutAttribute::Left, 1, 0);
    oldFeedsView->addConstraint(shortLineOldLeftConstraint);
    root->addSubview(oldFeedsView);
    setView(root);
}

void RHFeedsHomeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    automaticallyAdjustsScrollViewInsets = false;
    // The controls belong to this screen, so their actions hold it weakly to avoid a cycle.
    auto weak = weakSelf();
    feeds_home_detail::addAction(*feedsSegmentControl, "feedsSourceChanged:", [weak] {
        if (auto s = weak.lock()) s->feedsSourceChanged();
    }, ControlEvent::ValueChanged);
    feeds_home_detail::addAction(*oldFeedsSegmentControl, "feedsSourceChangedOld:", [weak] {
        if (auto s = weak.lock()) s->feedsSourceChangedOld();
    }, ControlEvent::ValueChanged);
    // Comes last because it selects a segment and needs the headers that loadView made.
    setUp();
}

// Makes a page and gives it the list for its type: 0 the combined feeds, 1 popular, 2 follow, and
// any other value nearby, for which setUp passes 3.
std::shared_ptr<RHFeedsViewController> RHFeedsHomeViewController::makePage(const char* title, int type) {
    auto page = std::dynamic_pointer_cast<RHFeedsViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHFeedsViewController::kSceneIdentifier));
    // The cast gives null when the scene yields nothing or a screen of another class; the page is
    // then built directly.
    if (!page) page = RHFeedsViewController::makeFromScene();
    page->setTitle(title);
    page->type = type;
    switch (type) {
        case 0: page->feedsFetchResultController = std::make_shared<RHFeedsFetchResultsController>(); break;
        case 1: page->feedsFetchResultController = std::make_shared<RHFeedsPopularFetchResultsController>(); break;
        case 2: page->feedsFetchResultController = std::make_shared<RHFeedsForMeFetchResultsController>(); break;
        default: page->feedsFetchResultController = std::make_shared<RHFeedsNeabyFetchResultsController>(); break;
    }
    return page;
}

// Creates the pages for the active mode and opens the first one. The nearby page is common to both
// modes. The pages of the other mode stay null, which showPage, goToPage and the forwarding
// methods at the end tolerate.
void RHFeedsHomeViewController::setUp() {
    nearbyVC = makePage("nearby", 3);
    if (threeFeedsSwitch()) {
        followVC = makePage("follow", 2);
        popularVC = makePage("popular", 1);
        // The index doubles as the segment number: 0 is follow, 1 is popular.
        const int first = showFollowTabSwitch() ? 0 : 1;
        feedsSegmentControl->setSelectedSegmentIndex(first);
        showPage(first == 0 ? followVC : popularVC);
        // Gives locationFailed a segment to return to even if the user's first choice is nearby.
        tagBeforeMyCity = first;
        // Both dots stay hidden until a notification brings a count other than 0.
        followBadge->setHidden(true);
        popularBadge->setHidden(true);
        addChildViewController(popularVC);
        addChildViewController(followVC);
        NotificationCenterAddition::registerNewFeedsPopularNumberNotificationWithSelector(
            &RHFeedsHomeViewController::newFeedsReadyForPopular, this);
        NotificationCenterAddition::registerNewFeedsForMeNumberNotificationWithSelector(
            &RHFeedsHomeViewController::newFeedsReadyForFollow, this);
        // Tells the destructor that there are observers to remove.
        observing_ = true;
    } else {
        feedsVC = makePage("feeds", 0);
        oldFeedsSegmentControl->setSelectedSegmentIndex(0);
        showPage(feedsVC);
        popularBadge->setHidden(true);
        addChildViewController(feedsVC);
    }
    addChildViewController(nearbyVC);
    // Must follow showPage, which has just added the page's view above both headers.
    bringToFront();
}

// Raises the header of the active mode above the page and hides the other. The switch is read
// afresh here, so its answer has to match the one setUp used when it chose which pages to make.
void RHFeedsHomeViewController::bringToFront() {
    const bool three = threeFeedsSwitch();
    View& shown = three ? *feedsView : *oldFeedsView;
    view()->bringSubviewToFront(&shown);
    feedsView->setHidden(!three);
    oldFeedsView->setHidden(three);
}

std::shared_ptr<RHFeedsViewController> RHFeedsHomeViewController::currentPage() {
    // Pages of the other mode are null and are skipped. isViewLoaded is asked before view(), so
    // that looking for the page does not load the views of unopened ones.
    for (const auto& page : {followVC, popularVC, nearbyVC, feedsVC})
        if (page && page->isViewLoaded() && page->view()->superview() == view().get()) return page;
    return nullptr;
}

// Leaves only the given page's view in place. The other pages remain as objects, so they keep
// their lists and come back as they were.
void RHFeedsHomeViewController::showPage(const std::shared_ptr<RHFeedsViewController>& page) {
    if (!page) return;
    for (const auto& other : {followVC, popularVC, nearbyVC, feedsVC})
        if (other && other != page && other->isViewLoaded()) other->view()->removeFromSuperview();
    // A page already on view is not added again, so its frame and its place under the header do
    // not change.
    if (page->view()->superview() != view().get()) {
        page->view()->setFrame(view()->bounds());
        view()->addSubview(page->view());
    }
}

void RHFeedsHomeViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // Runs for the first layout only. Later layouts must not send the underline back to the
    // opening segment after the user has moved on.
    if (initialShortLine) return;
    initialShortLine = true;
    shortLineLeftConstraint->setConstant(underlineX(feedsView->bounds().width(), showFollowTabSwitch() ? 0 : 1));
    calculateBadgeLeadingForDifferentSegmentTitle();
}

// Places each dot at the right end of its title: the centre of the segment plus half the title's
// width. With a control 360 wide, the segment centres are at 60 and 180, so a first title 40 wide
// puts its dot at 80 and a second title 50 wide puts its dot at 205.
void RHFeedsHomeViewController::calculateBadgeLeadingForDifferentSegmentTitle() {
    const double c = feedsSegmentControl->bounds().width();
    // Measured in the bold face of the selected state, so the dot does not depend on which segment
    // is chosen.
    const Font bold = AppFont::appFontBoldWithSize(13);
    auto titleWidth = [&](size_t index) {
        // The huge width limit keeps the title on one line, so the result is its full width.
        return AttributedString(feedsSegmentControl->titleForSegmentAtIndex(index)).boundingSize(1e6, bold).width;
    };
    followBadgeLeadingConstrant->setConstant(c / 6 + titleWidth(0) / 2);
    popularBadgeLeadingConstraint->setConstant(c / 3 + c / 6 + titleWidth(1) / 2);
}

// ---- Choosing a feed ----

void RHFeedsHomeViewController::feedsSourceChanged() {
    // The control has already moved to the new segment when this runs, so a refused choice has to
    // be undone by hand.
    auto& control = *feedsSegmentControl;
    switch (control.selectedSegmentIndex()) {
        case 2:
            // Nearby and follow need a login. Without one the selection goes to popular, which
            // does not, and the page on view is left alone.
            if (!RHLoginUtil::checkLoginStatus()) {
                control.setSelectedSegmentIndex(1);
                return;
            }
            nearByTapped();
            break;
        case 1: gotoPopular(); break;
        case 0:
            if (!RHLoginUtil::checkLoginStatus()) {
                control.setSelectedSegmentIndex(1);
                return;
            }
            gotoFollow();
            break;
        default: break;
    }
    // Nearby is not remembered, because it is only reached once a position arrives. If the request
    // fails, this value restores the segment used before it.
    if (control.selectedSegmentIndex() != 2) tagBeforeMyCity = control.selectedSegmentIndex();
}

void RHFeedsHomeViewController::feedsSourceChangedOld() {
    auto& control = *oldFeedsSegmentControl;
    // The two-feed counterpart: only nearby needs a login, and a refusal returns to segment 0.
    if (control.selectedSegmentIndex() == 1) {
        if (!RHLoginUtil::checkLoginStatus()) {
            control.setSelectedSegmentIndex(0);
            return;
        }
        nearByTapped();
    } else if (control.selectedSegmentIndex() == 0) {
        gotoFeeds();
    }
}

// Animates the line's frame and copies the final x into the constraint afterwards, so that the
// next layout pass does not pull the line back to its old place.
void RHFeedsHomeViewController::slideUnderline(SegmentedControl& control, View& line,
                                               const std::shared_ptr<LayoutConstraint>& constraint, double x) {
    // Touches stay off during the slide, so a second choice cannot start another one over it. The
    // completion turns them on again.
    control.setUserInteractionEnabled(false);
    // The completion holds the control and the constraint weakly and does nothing for either one
    // that has gone in the meantime.
    std::weak_ptr<View> weakControl = control.shared();
    std::weak_ptr<LayoutConstraint> weakConstraint = constraint;
    View::animateWithDuration(
        kSwitchSeconds, [&line, x] { resetOriginX(line, x); },
        [weakControl, weakConstraint, x](bool) {
            if (auto c = weakConstraint.lock()) c->setConstant(x);
            if (auto v = weakControl.lock()) v->setUserInteractionEnabled(true);
        });
}

// The common path to every feed except nearby. A null page, as in the mode that did not create it,
// changes nothing and is not counted as an event.
void RHFeedsHomeViewController::goToPage(const std::shared_ptr<RHFeedsViewController>& page, const char* label,
                                         SegmentedControl& control, View& line,
                                         const std::shared_ptr<LayoutConstraint>& constraint, double x,
                                         RHFeedsBadge* badge) {
    if (!page) return;
    RHAnalyticsUtil::event("Hometabs", std::string(label));
    slideUnderline(control, line, constraint, x);
    showPage(page);
    page->playCurrentItemForceReplay(true);
    // showPage may have put the page above the header, so the header is raised again.
    bringToFront();
    if (!badge) return;
    // A visible dot means new klippets were announced, and only then is the feed refreshed. The
    // test must come before the dot is hidden on the next step. The combined feed has no dot and
    // passes null.
    if (!badge->isHidden()) page->refreshFeeds();
    badge->setHidden(true);
}

void RHFeedsHomeViewController::gotoFollow() {
    goToPage(followVC, "follow", *feedsSegmentControl, *shortLine, shortLineLeftConstraint,
             underlineX(feedsView->bounds().width(), 0), followBadge.get());
}

void RHFeedsHomeViewController::gotoPopular() {
    goToPage(popularVC, "featured", *feedsSegmentControl, *shortLine, shortLineLeftConstraint,
             underlineX(feedsView->bounds().width(), 1), popularBadge.get());
}

void RHFeedsHomeViewController::gotoFeeds() {
    // Passes 0 as the underline's x, since this is the first segment, and no badge.
    goToPage(feedsVC, "feed", *oldFeedsSegmentControl, *shortLineOld, shortLineOldLeftConstraint, 0, nullptr);
}

// Asks for the position first and changes the page only when it arrives. Until then the old page
// stays, while the control already shows the new segment.
void RHFeedsHomeViewController::nearByTapped() {
    // A spinner still on view from an earlier tap is reused, so repeated taps do not stack
    // several.
    auto hud = ProgressHUD::HUDForView(*view());
    if (!hud) {
        hud = ProgressHUD::showHUDAddedTo(*view(), true);
        hud->labelFont = AppFont::appFontMediumWithSize(15);
        hud->opacity = 0.9;
        hud->setProgress(0);
    }
    std::weak_ptr<ProgressHUD> weakHud = hud;
    auto weak = weakSelf();
    RHLocationManager::sharedInstance().fetchLocationWithCompletion(
        [weak, weakHud](std::optional<Location> location, std::optional<Error> error) {
            // The spinner is hidden before the home is checked, so it goes away on success, on
            // failure and when the home no longer exists.
            if (auto h = weakHud.lock()) h->hide(true);
            auto s = weak.lock();
            if (!s) return;
            if (error) {
                s->locationFailed(*error);
                return;
            }
            s->gotoNearBy(location.value_or(Location{}));
        });
}

// Explains the failure if there is something to say and returns the control to the feed still on
// view. The underline needs no correction, because gotoNearBy, which moves it, did not run.
void RHFeedsHomeViewController::locationFailed(const Error& error) {
    RH_LOG(Warning) << "nearby: no position: " << error.debugDescription();
    // The title doubles as a flag: left empty, no alert is shown.
    std::string title = "No Location Access", message;
    bool settingsButton = false;
    // An error from outside the location manager is logged for analytics and gets a general text.
    // The manager's own errors are told apart by code below.
    if (error.domain() != kRHOLocationManagerErrorDomain) {
        RHAnalyticsUtil::logError(error);
        title = "Can’t Read Location";
        message = "Sorry, there is a problem accessing your location. Please try again later.";
    } else {
        switch (error.code()) {
            case RHOLocationManagerErrorReasonAuthDeny:
                message = "We are unable to read your location. Please go to settings to give reelhop access to your "
                          "location data.";
                // The link that opens the app's own settings exists from system version 8 on, so
                // older systems get only the dismiss button.
                settingsButton = Device::systemVersionAtLeast("8");
                break;
            case RHOLocationManagerErrorReasonServiceNotEnabled:
                message = "We are unable to read your location. Please go to settings to enable location service.";
                break;
            case RHOLocationManagerErrorReasonAuthRestricted:
                message = "We are unable to read your location. Your device has access control turned on. ";
                break;
            // Other codes from the manager are passed over without an alert, but the selection is
            // still restored.
            default: title.clear(); break;
        }
    }
    if (!title.empty()) {
        auto alert = std::make_shared<AlertView>(title, message);
        alert->addButton("got it", {}, AlertButtonRole::Cancel);
        if (settingsButton)
            alert->addButton("go to settings", [] { Application::shared().openURL("app-settings:"); });
        alert->show();
    }
    // In three-feed mode this is 0 or 1, the last feed other than nearby. In two-feed mode the
    // only other feed is 0.
    if (threeFeedsSwitch())
        feedsSegmentControl->setSelectedSegmentIndex(tagBeforeMyCity);
    else
        oldFeedsSegmentControl->setSelectedSegmentIndex(0);
}

void RHFeedsHomeViewController::gotoNearBy(const Location& location) {
    RHAnalyticsUtil::event("Hometabs", std::string("my city"));
    // Both underlines are moved without asking for the mode. One belongs to the hidden header,
    // where the slide is not seen.
    slideUnderline(*feedsSegmentControl, *shortLine, shortLineLeftConstraint,
                   underlineX(feedsView->bounds().width(), 2));
    // Nearby is the second of two segments here, so its line starts at half the width.
    slideUnderline(*oldFeedsSegmentControl, *shortLineOld, shortLineOldLeftConstraint,
                   oldFeedsView->bounds().width() / 2);
    nearbyVC->refreshPlayerList(true);
    showPage(nearbyVC);
    bringToFront();
    if (auto tabs = RHTabBarViewController::currentTabBarVC()) tabs->awakeFeedsTimer();
    // The list needs its position before refreshFeeds below starts the refresh. The cast gives
    // null for a list of another class, which is then refreshed without a position.
    if (auto source = std::dynamic_pointer_cast<RHFeedsNeabyFetchResultsController>(nearbyVC->feedsFetchResultController))
        source->setLocation(RHLocation{location.latitude, location.longitude});
    nearbyVC->refreshFeeds();
}

// ---- New-klippet dots ----

void RHFeedsHomeViewController::newFeedsReadyForFollow(const Notification& notification) {
    // No dot is lit for the feed whose segment is selected. For the others the dot also serves as
    // the note to goToPage that a refresh is due.
    if (feedsSegmentControl->selectedSegmentIndex() == 0) return;
    // A count that is not a number counts 0.
    const int64_t count = notification.object.isNumber() ? notification.object.int64Value() : 0;
    // A count of 3 shows the dot; a count of 0 hides one that was lit before.
    followBadge->setHidden(count == 0);
}

void RHFeedsHomeViewController::newFeedsReadyForPopular(const Notification& notification) {
    // The same rule for the popular segment, including the treatment of a count that is not a
    // number.
    if (feedsSegmentControl->selectedSegmentIndex() == 1) return;
    const int64_t count = notification.object.isNumber() ? notification.object.int64Value() : 0;
    popularBadge->setHidden(count == 0);
}

// ---- Appearing ----

void RHFeedsHomeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Repeated on each appearance, when the header has its final width.
    calculateBadgeLeadingForDifferentSegmentTitle();
    auto& settings = RHConfigurationUtil::sharedInstance();
    // The tag shows that the hint is already over the view, so appearing again before it is
    // dismissed does not add a second one.
    if (!settings.shownFeedsTutorial().boolValue() && !view()->viewWithTag(kFeedsCoachMarkTag)) {
        auto weak = weakSelf();
        showFeedsTutorialWithCompletion(
            *this,
            [weak] {
                // The flag is set when the hint completes, not when it opens, so a hint cut short
                // by the end of the app is shown again next time. The tab bar returns at the same
                // moment.
                RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
                View::animateWithDuration(0.2, 0, AnimationOption::CurveEaseIn, [weak] {
                    auto s = weak.lock();
                    if (!s) return;
                    if (auto* tabs = s->tabBarController()) tabs->setTabBarHidden(false, false);
                });
            },
            nullptr);
    }
    auto user = RHUserBasic::currentUser();
    // The steps below use the current user without checking it again, so they must stay behind
    // this test.
    if (!user || !user->isLogin()) return;
    // Reloaded first because both steps below decide from stored fields, the policy version and
    // the language code.
    user->loadFromDisk();
    presentTermsIfNeeded();
    updateLanguageIfNeeded();
}

void RHFeedsHomeViewController::presentTermsIfNeeded() {
    auto user = RHUserBasic::currentUser();
    // Any version other than 0 ends here, so the terms come up only for a user with no version
    // recorded.
    if (user->policyVersion() != 0) return;
    // Guards both ways of showing the terms: a presented screen on newer systems and the held one
    // on older systems. Without it, each appearance would add another copy.
    if (presentedViewController() || feeds_home_detail::heldTermsScreen()) return;
    auto terms = Storyboard::hasInitialScene(AppStoryboard::legalStoryboard())
                     ? Storyboard::instantiateInitialViewController(AppStoryboard::legalStoryboard())
                     : nullptr;
    if (!terms) {
        RH_LOG(Error) << "terms: the \"Legal\" storyboard has no initial screen";
        return;
    }
    // From version 8 the terms are presented as a screen. On older systems their view is laid
    // directly over the key window.
    if (Device::systemVersionAtLeast("8")) {
        presentTermsScreen(terms, 0);
        return;
    }
    Window* window = Window::keyWindow();
    if (!window) {
        RH_LOG(Error) << "terms: no window to show them in";
        return;
    }
    // The window keeps only the view, so the controller behind it needs an owner of its own.
    feeds_home_detail::heldTermsScreen() = terms;
    terms->view()->setFrame(Screen::mainBounds());
    window->addSubview(terms->view());
}

void RHFeedsHomeViewController::presentTermsScreen(const std::shared_ptr<ViewController>& terms, int attempt) {
    // Checked again on every attempt, because the home may have left the window or presented
    // something else while the timer ran.
    if (!isViewLoaded() || !view()->window() || presentedViewController()) return;
    // The home appears as its containers end their own transitions (the tab bar coming over the
    // launch screen, say): the terms wait until none of them runs one.
    bool busy = false;
    auto moving = [](const ViewController* c) { return c->isBeingPresented() || c->isBeingDismissed(); };
    // Starts with the home itself and climbs through its containers; one of them in transition is
    // enough to wait. The topmost presented screen is not among the parents and is tested
    // separately.
    for (ViewController* c = this; c; c = c->parentViewController()) busy = busy || moving(c);
    if (auto* top = view()->window()->topPresentedController()) busy = busy || moving(top);
    if (!busy) {
        presentViewController(terms, true);
        return;
    }
    // Attempts count from 0, so a limit of 3 would allow tries 0 to 3 with three waits between
    // them. After giving up nothing is held, and a later viewDidAppear starts again from 0.
    if (attempt >= kTermsAttempts) {
        RH_LOG(Warning) << "terms: the screen stayed busy; shown on a later appearance";
        return;
    }
    auto weak = weakSelf();
    // The timer keeps the terms screen alive between tries but holds the home weakly, so a home
    // that has gone ends the retries.
    Timer::scheduled(kTermsRetrySeconds, false, [weak, terms, attempt](Timer&) {
        if (auto s = weak.lock()) s->presentTermsScreen(terms, attempt + 1);
    });
}

// Fills in country, language and time zone for a session that has no language yet, stores them and
// sends them to the server. The language code alone decides whether this is needed.
void RHFeedsHomeViewController::updateLanguageIfNeeded() {
    auto session = RHUserBasic::currentUser();
    {
        // The lock covers only the read and is released at the end of the block, before the
        // setters run.
        std::lock_guard lock(sessionMutex());
        // An empty language counts as present.
        if (!session->valueForKey("languageCode").isNull()) return;
    }
    session->setCountryCode(RHLocalizationHelper::currentCountry());
    // With no known language an empty string is stored. It counts as present in the check above,
    // so the update is not repeated on every appearance.
    session->setLanguageCode(RHLocalizationHelper::currentLanguage().value_or(""));
    session->setTimeZone(RHLocalizationHelper::currentTimeZone());
    // Archived at once: the next appearance reloads the session from disk and must find them set,
    // so a failed update is not sent again.
    (void)session->saveToDisk();
    auto request = RHRequest::requestWithSuccessBlock(
        [](const MappingResult& result) {
            auto answer = RHUserBasic::answeredUser(result);
            // The answer is read in the callback, but it is copied into the current user on the
            // main queue. The user is looked up again at that point, as it is the session at that
            // time that receives the answer.
            mainQueue().post([answer] { (void)RHUserBasic::currentUser()->copyFromAnsweredUser(answer); });
        },
        [](const Error& error) {
            RH_LOG(Error) << "change private account failed! " << error.debugDescription();
        });
    // Fills the request from the session, so it has to follow the setters above and come before
    // the request is queued.
    editUser(*request, session);
    RHClient::sharedClient()->enqueueRequest(request);
}

// ---- Older callers ----

void RHFeedsHomeViewController::setIndexPath(IndexPath path) {
    // This and the following forwarding methods address the popular page, whichever page is on
    // view. In two-feed mode that page is null and the calls do nothing.
    if (popularVC) popularVC->indexPath = path;
}
void RHFeedsHomeViewController::refreshPlayerList(bool toTop) {
    if (popularVC) popularVC->refreshPlayerList(toTop);
}
void RHFeedsHomeViewController::hideDetail(bool hide) {
    if (popularVC) popularVC->hideDetail(hide);
}
void RHFeedsHomeViewController::pauseCurrentItemForceNoAutoPlay() {
    if (popularVC) popularVC->pauseCurrentItemForceNoAutoPlay();
}
void RHFeedsHomeViewController::playCurrentItemForceReplay(bool force) {
    if (popularVC) popularVC->playCurrentItemForceReplay(force);
}
void RHFeedsHomeViewController::hidePlayer(bool hide) {
    if (popularVC) popularVC->hidePlayer(hide);
}
ImagePtr RHFeedsHomeViewController::currentPlayerFrame() {
    // The picture comes from the shared current player, not from a page, so it works in both
    // modes. The result is null when nothing is playing through that player.
    auto player = RHKlippetPlayerManager::currentPlayer();
    return player ? player->screenshotFromPlayer() : nullptr;
}

}  // namespace rh
