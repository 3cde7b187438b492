#include "discover/RHDiscoverViewController.h"

#include <algorithm>

#include "common/RHWeakTimer.h"
#include "discover/DiscoverLook.h"
#include "discover/RHCustomSearchBar.h"
#include "discover/RHDiscoveryViewController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"

namespace rh {

namespace look = discover_look;

RHDiscoverViewController::RHDiscoverViewController() { setUp(); }

RHDiscoverViewController::~RHDiscoverViewController() {
    if (timer_) timer_->invalidate();
}

// The tab's navigation controller is the app's own, as every tab's: the screen on top chooses the
// status bar's style (light over the dark bar, dark over the open search's white one), and a
// klippet viewer pushed here opens its authors' profiles through it.
std::shared_ptr<NavigationController> RHDiscoverViewController::makeNavScene() {
    return RHNavigationController::withRoot(ViewController::make<RHDiscoverViewController>());
}

void RHDiscoverViewController::setUp() {
    customSearchBar = std::make_shared<RHCustomSearchBar>();
    customSearchBar->setAccessibilityIdentifier("customSearchBar");
    cancelSearchButton = std::make_shared<Button>();
    cancelSearchButton->setAccessibilityIdentifier("cancelSearchButton");
    cancelSearchButton->setTitle(Bundle::main().localizedString("cancel"), ControlStates::Normal);
    cancelSearchButton->setTitleColor(look::searchCancelColor(), ControlStates::Normal);
    cancelSearchButton->titleLabel()->setFont(AppFont::appFontRegularWithSize(look::kSearchFontSize));
    findFriendButton = std::make_shared<Button>();
    findFriendButton->setAccessibilityIdentifier("findFriendButton");
    seg = std::make_shared<SegmentedControl>();
    seg->setHidden(true);
    cancelSearchButton->setHidden(true);
    customSearchBar->setHidden(false);
}

std::string RHDiscoverViewController::searchFieldText() const {
    return customSearchBar ? customSearchBar->text() : std::string();
}

void RHDiscoverViewController::setSearchFieldPlaceholder(const std::string& placeholder) {
    if (customSearchBar) customSearchBar->setPlaceholderAttribute(placeholder);
}

void RHDiscoverViewController::resignSearchField() {
    if (customSearchBar) customSearchBar->resignFirstResponder();
}

RHDiscoverSearchScreen* RHDiscoverViewController::searchScreen() const {
    return dynamic_cast<RHDiscoverSearchScreen*>(searchController_.get());
}

void RHDiscoverViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    View& root = *view();
    root.setBackgroundColor(Color::black());
    containerView = std::make_shared<View>(root.bounds());
    containerView->setBackgroundColor(Color::black());
    containerView->setAccessibilityIdentifier("containerView");
    root.addSubview(containerView);
    embedDiscoveryList();

    std::weak_ptr<RHDiscoverViewController> weak = std::static_pointer_cast<RHDiscoverViewController>(shared());
    customSearchBar->setDelegate(std::weak_ptr<TextFieldDelegate>(std::static_pointer_cast<RHDiscoverViewController>(shared())));
    customSearchBar->addAction(
        "customSearchBarContentChange:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->customSearchBarContentChange();
        },
        ControlEvent::EditingChanged);
    cancelSearchButton->addAction(
        "handleCancelButtonClick:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->handleCancelButtonClick();
        },
        ControlEvent::TouchUpInside);
    findFriendButton->addAction(
        "findFriendTapped:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->findFriendTapped();
        },
        ControlEvent::TouchUpInside);

    // The bar: find friends on the left, the field and the cancel button in the middle.
    findFriendButton->setAttributedTitle(appIconWithCode(std::string("user-plus"), look::kFindFriendIconSize)
                                             .attributedString(Color::white()),
                                         ControlStates::Normal);
    findFriendButton->setBackgroundColor(Color::clear());
    findFriendButton->setFrame(Rect(0, 0, look::kFindFriendButtonSide, look::kFindFriendButtonSide));
    navigationItem().setLeftBarButtonItem(BarButtonItem::withCustomView(findFriendButton));
    searchRow_ = std::make_shared<View>(Rect(0, 0, look::kSearchRowWidth, look::kSearchRowHeight));
    searchRow_->setAccessibilityIdentifier("searchRow");
    searchRow_->addSubview(customSearchBar);
    searchRow_->addSubview(cancelSearchButton);
    layoutSearchRow();
    navigationItem().setTitleView(searchRow_);
    root.addSubview(seg);

    addSearchController();
}

void RHDiscoverViewController::embedDiscoveryList() {
    auto list = std::dynamic_pointer_cast<RHDiscoveryViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(), "discovery"));
    if (!list) {
        RH_LOG(Error) << "discover: the discovery list is not there";
        return;
    }
    list->fillPreparedData();
    discoveryList_ = list;
    addChildViewController(list);
    list->view()->setFrame(containerView->bounds());
    containerView->addSubview(list->view());
    list->didMoveToParentViewController(this);
}

void RHDiscoverViewController::addSearchController() {
    auto screen =
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(), kSearchSceneIdentifier);
    if (!screen || !dynamic_cast<RHDiscoverSearchScreen*>(screen.get())) {
        RH_LOG(Error) << "discover: the search screen is not there";
        return;
    }
    searchController_ = screen;
    addChildViewController(screen);
    view()->addSubview(screen->view());
    screen->didMoveToParentViewController(this);
    searchScreen()->setFatherController(shared());
    screen->view()->setHidden(true);
    view()->sendSubviewToBack(screen->view().get());
}

void RHDiscoverViewController::deleteSearchController() {
    if (!searchController_ || !searchController_->isViewLoaded()) return;
    searchController_->view()->setHidden(true);
    view()->sendSubviewToBack(searchController_->view().get());
}

void RHDiscoverViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect bounds = view()->bounds();
    // The grid starts below the search bar: its banner shows whole, not under the bars.
    auto* nav = navigationController();
    const double top = nav && !nav->isNavigationBarHidden() ? nav->navigationBar().frame().maxY() : 0;
    if (containerView)
        containerView->setFrame(Rect(bounds.x(), bounds.y() + top, bounds.width(), std::max(0.0, bounds.height() - top)));
    if (discoveryList_ && discoveryList_->isViewLoaded()) discoveryList_->view()->setFrame(containerView->bounds());
    if (searchController_ && searchController_->isViewLoaded()) searchController_->view()->setFrame(bounds);
    layoutSearchRow();
    customSearchBar->setupUI();
}

void RHDiscoverViewController::layoutSearchRow() {
    if (!searchRow_) return;
    double width = look::kSearchRowWidth;
    if (auto* nav = navigationController()) {
        const double barWidth = nav->navigationBar().bounds().width();
        if (barWidth > 0) width = std::max(0.0, barWidth - look::kSearchRowInset);
    }
    searchRow_->setFrame(Rect(searchRow_->frame().x(), searchRow_->frame().y(), width, look::kSearchRowHeight));
    customSearchBar->setFrame(Rect(0, 0, std::max(0.0, width - searchBarRightConstraints), look::kSearchRowHeight));
    cancelSearchButton->setFrame(Rect(width - kOpenMargin + 1, 0, kOpenMargin - 1, look::kSearchRowHeight));
}

void RHDiscoverViewController::setNavagationUI() {
    auto* nav = navigationController();
    if (nav) {
        NavigationBar& bar = nav->navigationBar();
        nav->setNavigationBarHidden(false, false);
        bar.translucent = false;
        bar.titleColor = Color::white();
        if (!isSearchOpen_) {
            bar.setBackgroundImage(imageNamed("nav_bar_bg"), BarMetrics::Default);
            bar.titleFont = AppFont::appFontDemiBoldWithSize(look::kDiscoverTitleFontSize);
            bar.shadowImage = nullptr;
            bar.barTintColor.reset();
            if (auto* parent = parentViewController(); parent && parent->isViewLoaded()) {
                parent->view()->setNeedsLayout();
                parent->view()->layoutIfNeeded();
            }
        } else {
            bar.setBackgroundImage(imageWithColor(Color::white()), BarMetrics::Default);
            bar.barTintColor = Color::white();
            bar.shadowImage = imageNamed("search_barline");
            bar.setTintColor(Color::white());
        }
        bar.setNeedsLayout();
    }
    setNeedsStatusBarAppearanceUpdate();
}

void RHDiscoverViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    setNavagationUI();
}

void RHDiscoverViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    customSearchBar->resignFirstResponder();
    StatusBar::shared().setStatusBarStyle(StatusBarStyle::LightContent);
}

void RHDiscoverViewController::textFieldDidBeginEditing(TextField&) {
    if (isSearchOpen_) return;
    RHAnalyticsUtil::event("search", std::string("start search"));
    isSearchOpen_ = true;
    setNavagationUI();
    findFriendButton->setHidden(true);
    searchBarRightConstraints = kOpenMargin;
    layoutSearchRow();
    cancelSearchButton->setHidden(false);
    customSearchBar->beginSetEditingUI();
    customSearchBar->setPlaceholder(Bundle::main().localizedString("search people"));
    if (searchController_) {
        // Below the bar, which the open search makes opaque: the results' tabs stay in sight.
        View& searchView = *searchController_->view();
        auto* nav = navigationController();
        const double top = nav && !nav->isNavigationBarHidden() ? nav->navigationBar().frame().maxY() : 0;
        const Rect bounds = view()->bounds();
        searchView.setFrame(Rect(bounds.origin.x, bounds.origin.y + top, bounds.size.width,
                                 std::max(0.0, bounds.size.height - top)));
        searchView.setHidden(false);
        view()->bringSubviewToFront(&searchView);
    }
}

std::optional<bool> RHDiscoverViewController::textFieldShouldReturn(TextField& field) {
    field.resignFirstResponder();
    return false;
}

void RHDiscoverViewController::customSearchBarContentChange() {
    if (timer_) timer_->invalidate();
    timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval(
        kSearchDelay, std::weak_ptr<RHDiscoverViewController>(std::static_pointer_cast<RHDiscoverViewController>(shared())),
        &RHDiscoverViewController::_delayedSearch, false, TimerModes::Common);
}

void RHDiscoverViewController::_delayedSearch(Timer&) {
    timer_.reset();
    auto* screen = searchScreen();
    if (!screen) return;
    const std::string text = customSearchBar->text();
    if (text.empty()) {
        screen->reset();
    } else {
        screen->searchBykeyWord(text, false);
    }
}

void RHDiscoverViewController::handleCancelButtonClick() {
    isSearchOpen_ = false;
    setNavagationUI();
    searchBarRightConstraints = kClosedMargin;
    cancelSearchButton->setHidden(true);
    findFriendButton->setHidden(false);
    std::weak_ptr<RHDiscoverViewController> weak = std::static_pointer_cast<RHDiscoverViewController>(shared());
    View::animateWithDuration(look::kSearchMoveDuration, [weak] {
        if (auto self = weak.lock()) {
            self->layoutSearchRow();
            self->view()->layoutIfNeeded();
        }
    });
    customSearchBar->endEditingUI();
    deleteSearchController();
    customSearchBar->resignFirstResponder();
    if (auto* screen = searchScreen()) screen->reset();
}

void RHDiscoverViewController::findFriendTapped() {
    auto screen = Storyboard::instantiateViewControllerWithIdentifier("Friends", "findFriendsTable2");
    auto* entry = dynamic_cast<RHFindFriendsEntry*>(screen.get());
    if (!screen || !entry) {
        RH_LOG(Error) << "discover: the find-friends screen is not there";
        return;
    }
    entry->setIsFromProfile(true);
    entry->fillPreparedData();
    presentViewController(RHNavigationController::withRoot(screen), true);
}

void RHDiscoverSearchStandIn::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::white());
}

void RHDiscoverSearchStandIn::setFatherController(const std::shared_ptr<ViewController>& f) {
    father = f;
    calls.push_back("father");
}

void RHDiscoverSearchStandIn::searchBykeyWord(const std::string& text, bool withHud) {
    calls.push_back("search " + text + (withHud ? " hud" : " nohud"));
}

void RHDiscoverSearchStandIn::reset() { calls.push_back("reset"); }

}  // namespace rh
