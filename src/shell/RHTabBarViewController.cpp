/*
 * Builds the five-slot main screen, draws its own tappable items on the platform's bar and opens
 * the create menu from the middle. Taps and programmatic selections pass through handleItemTap,
 * which checks sign-in, switches the slot and restyles the bar, with previousIndex_ as the slot
 * being left. Meanwhile a timer polls for new feeds; the count notifications stop and restart it,
 * and a null feedTimer_ means polling is off. Instances come from create, so that setUp runs;
 * viewDidLoad wires up the rest, and tearDown takes it apart after a sign-out.
 */
#include "shell/RHTabBarViewController.h"

#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeedsSwitchManager.h"
#include "shell/RHNavigationController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/SharedWidgets.h"

namespace rh {

namespace tab_bar_detail {
// Set in viewDidLoad, so a newly loaded tab bar replaces the former one here; being weak, it keeps
// neither alive.
std::weak_ptr<RHTabBarViewController>& currentTab() {
    static std::weak_ptr<RHTabBarViewController> current;
    return current;
}
struct SlotIcon {
    const char* glyph;
    double size;
};
// Indexed by slot number. Slot 2 has no glyph because the create button takes its place, and
// recreateTabBarItems tests for that null.
constexpr SlotIcon kSlotIcons[5] = {{"home", 24}, {"search", 19}, {nullptr, 0}, {"bolt", 25}, {"user", 27}};
// Home stays open to signed-out users. Slot 2 is turned away in handleItemTap before this is
// asked.
bool slotNeedsSignIn(int slot) { return slot == 1 || slot == 3 || slot == 4; }
uint32_t countOf(const Notification& n) {
    // A notification without an object counts as 0, which the handlers take as nothing new and so
    // keep polling.
    if (n.object.isNull()) return 0;
    return uint32_t(n.object.int64Value());
}
}  // namespace tab_bar_detail

std::shared_ptr<RHTabBarViewController> RHTabBarViewController::create() {
    RH_DCHECK_MAIN_THREAD();
    auto tab = std::make_shared<RHTabBarViewController>();
    tab->setUp();
    return tab;
}

// The app-active observer captures a raw this and must not outlive the object. The timer is ended
// here too, for a tab bar that goes away without tearDown.
RHTabBarViewController::~RHTabBarViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (feedTimer_) feedTimer_->invalidate();
}

std::shared_ptr<RHTabBarViewController> RHTabBarViewController::currentTabBarVC() {
    return tab_bar_detail::currentTab().lock();
}

void RHTabBarViewController::setUp() {
    if (!RHConfigurationUtil::sharedInstance().shownFeedsTutorial().boolValue()) setTabBarHidden(true, false);
}

bool RHTabBarViewController::threeFeedsSwitch() { return RHFeedsSwitchManager::openThreeFeeds(); }

// Gives the badge text, or nothing when the badge should be hidden: 7 gives "7", 99 and 250 both
// give "99", and 0, a negative count or no count gives none.
std::optional<std::string> RHTabBarViewController::badgeTitleFor(std::optional<int64_t> count) {
    if (!count || *count <= 0) return std::nullopt;
    return *count < 100 ? std::to_string(*count) : std::string("99");
}

void RHTabBarViewController::viewDidLoad() {
    TabBarController::viewDidLoad();
    auto self = std::static_pointer_cast<RHTabBarViewController>(shared_from_this());
    tab_bar_detail::currentTab() = self;
    // The order matters from here on. The slots come first, since the create button is placed with
    // them; the icons come before the style, which reads tabItemImages_ and finds the items by
    // tag; the badge comes before the subscription, whose callback drops a number when it finds no
    // badge.
    setupViewControllers();
    setDelegate(std::static_pointer_cast<TabBarControllerDelegate>(self));
    TabBar& bar = tabBar();
    bar.itemTitleFont = AppFont::appFontRegularWithSize(11);
    bar.itemTitleColorNormal = Color::white(1, 0.6);
    bar.itemTitleColorSelected = Color::white();
    bar.barTintColor = Color::white();
    bar.selectedImageTintColor = Color::white();
    recreateTabBarItems();
    applyFeedsViewTabStyle();
    createCustomerBadge();
    // The switch decides once, at load, which handlers listen: two separate counts when it is on,
    // a single one when it is off.
    if (threeFeedsSwitch()) {
        NotificationCenterAddition::registerNewFeedsPopularNumberNotificationWithSelector(
            &RHTabBarViewController::newFeedsPopularReady, this);
        NotificationCenterAddition::registerNewFeedsForMeNumberNotificationWithSelector(
            &RHTabBarViewController::newFeedsForMeReady, this);
    } else {
        NotificationCenterAddition::registerNewFeedsNumberNotificationWithSelector(
            &RHTabBarViewController::newFeedsReady, this);
    }
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationDidBecomeActiveNotification),
                                                    [this](const Notification&) { appBecomeActive(); });
    feedTimer_ = RHShellNeighbours::setupServerNotification();
    // Also decided once, at load: a tab bar made for a signed-out user has no unread count, and a
    // sign-in gets a new tab bar from the launch screen.
    if (RHUserBasic::currentUser()->isLogin()) {
        unreadVM_ = RHTabbarNotificationUnreadCountViewModel::create();
        std::weak_ptr<RHTabBarViewController> weak = self;
        badgeSubscription_ = unreadVM_->badgeNumber().value().subscribe([weak](const int64_t& number) {
            auto tab = weak.lock();
            if (!tab) return;
            auto badge = tab->messageBadge();
            if (!badge) return;
            // One value drives both text and visibility: a number of 0 leaves the old title in
            // place but hides the badge.
            auto title = badgeTitleFor(number);
            if (title) badge->setTitle(*title, ControlStates::Normal);
            badge->setHidden(!title);
        });
    }
}

void RHTabBarViewController::setupViewControllers() {
    std::vector<std::shared_ptr<ViewController>> slots;
    // A scene that cannot be made is replaced by an empty controller, so there are five slots in
    // any case and the fixed indexes 0 to 4 keep their meaning.
    auto scene = [](const char* storyboard, const char* identifier) {
        auto controller = Storyboard::instantiateViewControllerWithIdentifier(storyboard, identifier);
        return controller ? controller : std::make_shared<ViewController>();
    };
    slots.push_back(scene(kMainStoryboard, "feedsHomeNav"));
    slots.push_back(scene(kDiscoveryStoryboard, "segDiscoverViewCtrlNav"));
    // Holds index 2 for the create button; handleItemTap refuses that slot.
    slots.push_back(std::make_shared<ViewController>());
    slots.push_back(scene(kNotificationStoryboard, "inbox"));
    auto profile = scene(kProfileStoryboard, "userProfileColletionNav");
    // Keeps the bar visible on the profile's root screen. The cast skips the empty fallback
    // controller, which is no navigation controller.
    if (auto* nav = dynamic_cast<NavigationController*>(profile.get()); nav && !nav->viewControllers().empty())
        nav->viewControllers().front()->hidesBottomBarWhenPushed = false;
    slots.push_back(profile);
    setViewControllers(std::move(slots));
    createCaptureControllerBtn();
}

void RHTabBarViewController::createCaptureControllerBtn() {
    auto image = imageNamed("create_button_new");
    // Falls back to 64 by 44 points, so the button keeps a tappable area when the image is
    // missing.
    const Size size = image ? image->size() : Size{64, 44};
    auto button = std::make_shared<Button>(Rect(0, 0, size.width, size.height));
    button->setBackgroundImage(image, ControlStates::Normal);
    const Rect barBounds = tabBar().bounds();
    // A bar that has no width yet borrows the screen's: 320 points put the button's centre at x
    // 160.
    const double width = barBounds.size.width > 0 ? barBounds.size.width : Device::screenSize().width;
    button->setCenter({width / 2, kItemHeight / 2});
    std::weak_ptr<RHTabBarViewController> weak = std::static_pointer_cast<RHTabBarViewController>(shared_from_this());
    button->addAction("createTapped:", [weak](Control&) {
        if (auto self = weak.lock()) self->createTapped();
    }, ControlEvent::TouchUpInside);
    tabBar().addSubview(button);
    // The create button takes the middle slot's place: that slot's own item takes no touches.
    if (const auto& items = tabBar().itemViews(); items.size() > 2) items[2]->setUserInteractionEnabled(false);
}

// A fifth of the bar, 64 points on a 320-point one. It uses the same fallback as the create
// button, so the two line up before the bar has a width.
double RHTabBarViewController::itemWidth() const {
    const double width = tabBar().bounds().size.width;
    return (width > 0 ? width : Device::screenSize().width) / 5;
}

// Fills tabItemImages_ in pairs: index 2 * slot holds the dimmed image and 2 * slot + 1 the white
// one, so slot 3 owns 6 and 7. The two style methods rely on this layout.
void RHTabBarViewController::recreateTabBarItems() {
    RH_DCHECK_MAIN_THREAD();
    tabItemImages_.clear();
    tabItemImages_.reserve(10);
    for (int slot = 0; slot < 5; ++slot) {
        const auto& icon = tab_bar_detail::kSlotIcons[slot];
        if (!icon.glyph) {
            // Two clear images fill positions 4 and 5; without them slots 3 and 4 would read the
            // wrong pairs.
            tabItemImages_.push_back(Image::filledWithColor(Color::clear(), {1, 1}));
            tabItemImages_.push_back(Image::filledWithColor(Color::clear(), {1, 1}));
            continue;
        }
        ImagePtr white = appIconWithCode(std::string(icon.glyph), icon.size).image(Color::white());
        ImagePtr dimmed = white ? imageWithOverColor(*white, Color::white(1, 0.6)) : nullptr;
        tabItemImages_.push_back(dimmed);
        tabItemImages_.push_back(white);
    }
    std::weak_ptr<RHTabBarViewController> weak = std::static_pointer_cast<RHTabBarViewController>(shared_from_this());
    for (int slot : {0, 1, 3, 4}) {
        auto item = std::make_shared<RHTappedImageView>(Rect(itemWidth() * slot, 0, itemWidth(), kItemHeight));
        item->setUserInteractionEnabled(true);
        // Sign-in is checked per slot in handleItemTap, so the view itself is told not to ask for
        // it.
        item->noNeedLogin = true;
        item->imageTapped = [weak](RHTappedImageView& view) {
            if (auto self = weak.lock()) self->handleItemTap(view.tag() - kItemTagBase);
        };
        item->setContentMode(ContentMode::Center);
        item->setTag(kItemTagBase + slot);
        // Home starts selected and takes index 1, its white image; slots 1, 3 and 4 take 2, 6 and
        // 8, the dimmed ones.
        item->setImage(tabItemImages_[size_t(2 * slot + (slot == 0 ? 1 : 0))]);
        tabBar().addSubview(item);
    }
}

std::shared_ptr<View> RHTabBarViewController::itemView(int slot) const {
    return tabBar().viewWithTag(kItemTagBase + slot);
}

// Takes the same path as a tap and meets the same refusals: an index out of range, slot 2, the
// current slot or a failed sign-in check changes nothing.
void RHTabBarViewController::setSelectedTabIndex(int slot) {
    RH_DCHECK_MAIN_THREAD();
    handleItemTap(slot);
}

void RHTabBarViewController::handleItemTap(int slot) {
    if (slot < 0 || slot > 4 || slot == 2) return;
    if (uint32_t(slot) == previousIndex_) return;
    // Checked before anything changes, so a refused tap leaves the selection, the style and
    // previousIndex_ as they were.
    if (tab_bar_detail::slotNeedsSignIn(slot) && !SignInGate::checkLoginStatus()) return;
    // Must precede the style calls: applyOtherViewTabStyle reads selectedIndex() as the slot being
    // entered.
    setSelectedIndex(slot);
    // Marks the profile for reload whenever its slot is entered; the casts pass over a slot that
    // holds the fallback or another kind of screen.
    if (slot == 4 && size_t(slot) < viewControllers().size()) {
        if (auto* nav = dynamic_cast<NavigationController*>(viewControllers()[4].get());
            nav && !nav->viewControllers().empty())
            if (auto* profile = dynamic_cast<RHProfileScreen*>(nav->viewControllers().front().get()))
                profile->setNeedReload(true);
    }
    // The styles read previousIndex as the slot being left.
    if (slot == 0)
        applyFeedsViewTabStyle();
    else
        applyOtherViewTabStyle();
    // Updated last. Going from 0 to 4, the style gives item 4 image 9 and item 0 image 0 while
    // previousIndex_ is still 0; only then does it become 4.
    previousIndex_ = uint32_t(slot);
}

void RHTabBarViewController::applyFeedsViewTabStyle() {
    TabBar& bar = tabBar();
    bar.backgroundImage = imageNamed("tab_bar_shadow");
    bar.shadowImage = Image::filledWithColor(Color::clear(), {1, 1});
    const double screenWidth = Device::screenSize().width;
    // The tag lookup keeps a repeated call from adding a second hairline; the indicator below
    // works alike, and applyOtherViewTabStyle removes both by the same tags.
    if (!bar.viewWithTag(kHairlineTag)) {
        auto hairline = std::make_shared<View>(Rect(0, 0, screenWidth, 0.5));
        hairline->setBackgroundColor(Color::white(1, 0.2));
        hairline->setTag(kHairlineTag);
        bar.addSubview(hairline);
    }
    if (!bar.viewWithTag(kIndicatorTag)) {
        // Sits at x 0 along the bottom edge and is one item wide, so it underlines the home slot.
        auto indicator = std::make_shared<View>(Rect(0, kItemHeight - 2, itemWidth(), 2));
        indicator->setBackgroundColor(Color::white());
        indicator->setTag(kIndicatorTag);
        bar.addSubview(indicator);
    }
    // Resets the slot being left: coming from slot 3, its item gets image 6 and loses its dark
    // background. With previousIndex_ at 0 there is none to reset.
    if (previousIndex_ != 0) {
        if (auto previous = std::dynamic_pointer_cast<ImageView>(itemView(int(previousIndex_)))) {
            previous->setBackgroundColor(Color::clear());
            previous->setImage(tabItemImages_[2 * previousIndex_]);
        }
    }
    if (auto home = std::dynamic_pointer_cast<ImageView>(itemView(0))) home->setImage(tabItemImages_[1]);
}

void RHTabBarViewController::applyOtherViewTabStyle() {
    TabBar& bar = tabBar();
    if (auto hairline = bar.viewWithTag(kHairlineTag)) hairline->removeFromSuperview();
    if (auto indicator = bar.viewWithTag(kIndicatorTag)) indicator->removeFromSuperview();
    bar.backgroundImage = imageWithColor(Color::rgba(0.2, 0.2, 0.2, 1));
    bar.shadowImage = nullptr;
    const int selected = selectedIndex();
    if (auto item = std::dynamic_pointer_cast<ImageView>(itemView(selected))) {
        item->setImage(tabItemImages_[size_t(2 * selected + 1)]);
        item->setBackgroundColor(Color::rgb255(25, 25, 25));
    }
    // When both are the same slot this is skipped, as it would dim the item that was just
    // highlighted.
    if (int(previousIndex_) != selected)
        if (auto previous = std::dynamic_pointer_cast<ImageView>(itemView(int(previousIndex_)))) {
            previous->setImage(tabItemImages_[2 * previousIndex_]);
            previous->setBackgroundColor(Color::clear());
        }
}

// On a 375-point bar itemWidth() is 75, so the badge lands at x 263, which is 75 * 3 + 38.
void RHTabBarViewController::createCustomerBadge() {
    // At the inbox slot's upper right: x 230 on a 320-point bar, the same place in the slot on a
    // wider one.
    auto badge = std::make_shared<Button>(Rect(itemWidth() * 3 + 38, 5, 20, 20));
    // Stays hidden until the unread subscription delivers a number above 0.
    badge->setHidden(true);
    badge->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(12));
    badge->titleLabel()->setTextAlignment(TextAlignment::Center);
    // Lets a touch on the badge reach the inbox item beneath it.
    badge->setUserInteractionEnabled(false);
    badge->setBackgroundImage(imageNamed("badge_background"), ControlStates::Normal);
    tabBar().addSubview(badge);
    messageBadge_ = badge;
}

void RHTabBarViewController::createTapped() { configCreateView(); }

// Takes the menu weakly, so a block that fires after the menu is gone does nothing.
void RHTabBarViewController::removeCreateView(const std::weak_ptr<ViewController>& weakMenu) {
    auto menu = weakMenu.lock();
    if (!menu) return;
    menu->view()->removeFromSuperview();
    menu->removeFromParentViewController();
}

// A prepared controller is presented as it is, and the two names then go unused; otherwise the
// scene is made here, and a missing one opens nothing.
void RHTabBarViewController::openScene(const char* storyboard, const char* scene,
                                       std::shared_ptr<ViewController> prepared) {
    RH_DCHECK_MAIN_THREAD();
    auto controller = prepared ? prepared : Storyboard::instantiateViewControllerWithIdentifier(storyboard, scene);
    if (!controller) return;
    // Presents from the selected slot, or from the tab bar itself when no slot is selected.
    ViewController* host = selectedViewController();
    (host ? host : this)->presentViewController(controller, true);
}

// The member pointer lets the three import entries share one set-up. tapped_ keeps the coordinator
// beyond this call, and the next import replaces it.
void RHTabBarViewController::openImport(void (RHLibraryImport::*entry)()) {
    RH_DCHECK_MAIN_THREAD();
    tapped_ = RHShellNeighbours::makeLibraryImport();
    tapped_->setBelongingViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    ((*tapped_).*entry)();
}

void RHTabBarViewController::configCreateView() {
    // The tagged view doubles as the open state: a second tap on create finds it and closes the
    // menu instead of stacking another one.
    if (auto open = view()->viewWithTag(kCreateMenuTag)) {
        open->removeFromSuperview();
        for (const auto& child : childViewControllers())
            if (dynamic_cast<RHCreateMenu*>(child.get())) {
                // The loop ends right after the removal, which may change the list being walked.
                child->removeFromParentViewController();
                break;
            }
        return;
    }
    auto menu = Storyboard::instantiateViewControllerWithIdentifier(kSharedStoryboard, "createVC");
    // A raw pointer into menu, usable while menu lives. The cast covers a missing scene as well,
    // since a null menu gives null.
    auto* handlers = dynamic_cast<RHCreateMenu*>(menu.get());
    if (!handlers) {
        RH_LOG(Error) << "no create menu scene";
        return;
    }
    menu->view()->setFrame(view()->bounds());
    menu->view()->setTag(kCreateMenuTag);
    addChildViewController(menu);
    view()->addSubview(menu->view());
    menu->didMoveToParentViewController(this);

    // The menu stores the blocks set below, so a strong capture of the menu in them would keep it
    // alive through itself.
    std::weak_ptr<ViewController> weakMenu = menu;
    auto self = std::static_pointer_cast<RHTabBarViewController>(shared_from_this());
    std::weak_ptr<RHTabBarViewController> weak = self;
    handlers->disappearBlock = [weak, weakMenu] {
        if (auto tab = weak.lock()) tab->removeCreateView(weakMenu);
    };
    handlers->selectMusicBlock = [weak, weakMenu] {
        if (auto tab = weak.lock()) {
            tab->removeCreateView(weakMenu);
            tab->openScene(kMusicStoryboard, "selectMusicTagsNav");
        }
    };
    handlers->shootFirstBlock = [weak, weakMenu] {
        auto tab = weak.lock();
        if (!tab) return;
        tab->removeCreateView(weakMenu);
        auto capture = std::dynamic_pointer_cast<RHNavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "captureNav"));
        // The menu is already closed by now; a missing scene or one of another type ends the tap
        // with nothing opened.
        if (!capture) return;
        // The klippet is handed over before the presentation, and openScene then presents this
        // very controller rather than making a second one.
        capture->setKlippet(RHShellNeighbours::produceRandomKlippet());
        tab->openScene(kMainStoryboard, "captureNav", capture);
    };
    handlers->originalSoundBlock = [weak, weakMenu] {
        auto tab = weak.lock();
        if (!tab) return;
        tab->removeCreateView(weakMenu);
        auto capture = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "captureNav"));
        if (!capture) return;
        // The flag goes to the root capture screen before it is presented; with another kind of
        // root the scene opens without it.
        if (!capture->viewControllers().empty())
            if (auto* screen = dynamic_cast<RHCaptureScreen*>(capture->viewControllers().front().get()))
                screen->setOriginalSoundCapture(true);
        tab->openScene(kMainStoryboard, "captureNav", capture);
    };
    // The import entries keep the tab bar alive until they have stored their coordinator.
    handlers->importVideoBlock = [self, weakMenu] {
        self->removeCreateView(weakMenu);
        self->openImport(&RHLibraryImport::videoTapped);
    };
    handlers->importPhotoMomentBlock = [self, weakMenu] {
        self->removeCreateView(weakMenu);
        self->openImport(&RHLibraryImport::photoMomentTapped);
    };
    handlers->importPhotoSlideshowBlock = [self, weakMenu] {
        self->removeCreateView(weakMenu);
        self->openImport(&RHLibraryImport::photoSlideshowTapped);
    };
}

// The timer is cleared as well as ended, because the handlers read a null feedTimer_ as polling
// being off.
void RHTabBarViewController::stopPolling() {
    if (feedTimer_) feedTimer_->invalidate();
    feedTimer_ = nullptr;
}

// Expects feedTimer_ to be null, since the assignment does not invalidate a running timer; the
// callers in this class test for that first.
void RHTabBarViewController::restartPolling() { feedTimer_ = RHShellNeighbours::setupServerNotification(); }

// A single non-zero count ends the polling; a later zero, or the app becoming active, starts it
// again.
void RHTabBarViewController::newFeedsReady(const Notification& n) {
    const uint32_t count = tab_bar_detail::countOf(n);
    if (count != 0) {
        newFeedsNum_ = count;
        stopPolling();
    } else {
        newFeedsNum_ = 0;
        if (!feedTimer_) restartPolling();
    }
}

// With two counts, polling ends only once both are non-zero: popular 3 with for-me 0 keeps it
// running, and a for-me count of 2 then stops it in newFeedsForMeReady. A zero from either one
// restarts it.
void RHTabBarViewController::newFeedsPopularReady(const Notification& n) {
    const uint32_t count = tab_bar_detail::countOf(n);
    if (count != 0) {
        newFeedsPopularNum_ = count;
        if (feedTimer_ && newFeedsForMeNum_ != 0) stopPolling();
    } else {
        newFeedsPopularNum_ = 0;
        if (!feedTimer_) restartPolling();
    }
}

void RHTabBarViewController::newFeedsForMeReady(const Notification& n) {
    const uint32_t count = tab_bar_detail::countOf(n);
    if (count != 0) {
        newFeedsForMeNum_ = count;
        if (newFeedsPopularNum_ != 0 && feedTimer_) stopPolling();
    } else {
        newFeedsForMeNum_ = 0;
        if (!feedTimer_) restartPolling();
    }
}

// Resumes even while a count is still non-zero, so returning to the app starts polling again.
void RHTabBarViewController::appBecomeActive() {
    if (!feedTimer_) restartPolling();
}

void RHTabBarViewController::awakeFeedsTimer() {
    if (!feedTimer_) restartPolling();
}

StatusBarStyle RHTabBarViewController::preferredStatusBarStyle() const {
    if (auto* selected = selectedViewController()) return selected->preferredStatusBarStyle();
    return StatusBarStyle::Default;
}

void RHTabBarViewController::viewDidDisappear(bool animated) {
    // Only the dismissal of the tab bar itself by a sign-out ends it; covering it changes nothing.
    if (isBeingDismissed() && !RHUserBasic::currentUser()->isLogin()) tearDown();
    TabBarController::viewDidDisappear(animated);
}

// The observers go first, so that no count or app-active notification can restart the timer while
// the rest is taken apart.
void RHTabBarViewController::tearDown() {
    RH_DCHECK_MAIN_THREAD();
    NotificationCenter::defaultCenter().removeObserver(this);
    badgeSubscription_ = {};
    stopPolling();
    for (const auto& slot : viewControllers())
        if (auto* nav = dynamic_cast<NavigationController*>(slot.get())) nav->popToRootViewControllerAnimated(false);
    // Taken before the slots are emptied, while the selection can still be matched to its owner.
    // The strong reference keeps that controller alive until its views are detached below.
    std::shared_ptr<ViewController> remembered;
    if (auto* selected = selectedViewController())
        for (const auto& slot : viewControllers())
            if (slot.get() == selected) remembered = slot;
    // With no slot left there is nothing to select (the platform ignores the selection of 0).
    setViewControllers({});
    if (remembered) {
        if (auto* nav = dynamic_cast<NavigationController*>(remembered.get()); nav && nav->topViewController()) {
            nav->topViewController()->view()->removeFromSuperview();
            nav->topViewController()->removeFromParentViewController();
        }
        remembered->view()->removeFromSuperview();
        remembered->removeFromParentViewController();
    }
    tabItemImages_.clear();
    // Walks a copy of the list, because each removal changes the bar's own.
    auto subviews = tabBar().subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) (*it)->removeFromSuperview();
    setDelegate({});
    tornDown_ = true;
}

}  // namespace rh
