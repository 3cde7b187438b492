/*
 * Runs one feed page: a full-screen list of klippets held as a child controller, with a
 * new-klippet banner and a close button above it. The page's type, fetch controller and optional
 * start index must be set before the view loads, because viewDidLoad builds and configures the
 * list from them. Counts arrive through the notification center and set the banner; tapping it
 * refreshes the list, and a finished refresh sends the count back to 0. Playback and refresh calls
 * from outside are passed on to the list and do nothing while there is none.
 */
#include "feed/RHFeedsViewController.h"

#include <algorithm>

#include "common/NotificationCenterAddition.h"
#include "feed/FeedSeams.h"
#include "feed/RHFeedsCoachMarkViewController.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHUniversalListViewController.h"
#include "lists/RHFetchResultsController.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/RHFeedsNotificationView.h"

namespace rh {

RHFeedsViewController::RHFeedsViewController() = default;

// observing_ becomes true only in viewDidLoad, so a page whose view never loaded has nothing to
// remove.
RHFeedsViewController::~RHFeedsViewController() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RHFeedsViewController> RHFeedsViewController::makeFromScene() {
    return std::make_shared<RHFeedsViewController>();
}

// Registers the scenes the page depends on first, then its own. The hasScene test makes repeated
// calls harmless.
void RHFeedsViewController::registerScene() {
    RHKlippetsTableViewController::registerScene();
    RHUniversalListViewController::registerScene();
    RHFeedsCoachMarkViewController::registerScene();
    if (Storyboard::hasScene(AppStoryboard::mainStoryboard(), kSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), kSceneIdentifier, [] { return makeFromScene(); });
}

// Types without a count notification, such as 3, give an empty name. Callers test for that and
// then neither observe nor post.
std::string RHFeedsViewController::countNotificationName(int type) {
    switch (type) {
        case 0: return std::string(kNewFeedsNumberNotification);
        case 1: return std::string(kNewFeedsPopularNumberNotification);
        case 2: return std::string(kNewFeedsForMeNumberNotification);
        default: return {};
    }
}

// Types 2 and 3 take their id from the shared settings, or -1 when there are none; every other
// type gives 0.
int64_t RHFeedsViewController::defaultKlippetID() const {
    auto settings = RHConfigParametersViewModel::sharedInstance();
    if (type == 2) return settings ? settings->follow_default_klippet_id() : -1;
    if (type == 3) return settings ? settings->nearby_default_klippet_id() : -1;
    return 0;
}

void RHFeedsViewController::loadView() {
    auto root = std::make_shared<View>(Screen::mainBounds());
    root->setBackgroundColor(Color::black());
    // Added before the banner and the close button, so the list placed inside it later stays
    // beneath both.
    maskView_ = std::make_shared<View>(root->bounds());
    root->addSubview(maskView_);
    banner_ = RHFeedsNotificationView::make();
    root->addSubview(banner_);
    closeButton_ = std::make_shared<Button>(Rect(8, 24, 44, 44));
    closeButton_->setTitle(std::string("✕"), ControlStates::Normal);
    closeButton_->setTitleColor(Color::white(), ControlStates::Normal);
    root->addSubview(closeButton_);
    setView(root);
}

void RHFeedsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    automaticallyAdjustsScrollViewInsets = false;
    RHKlippetPlayerManager::stopPlayers();
    banner_->setHidden(true);

    // The handlers below hold the page weakly. A strong reference kept by the notification center
    // would keep the page alive, and the destructor that removes the observers would never run.
    std::weak_ptr<RHFeedsViewController> weak = std::dynamic_pointer_cast<RHFeedsViewController>(shared());
    auto& center = NotificationCenter::defaultCenter();
    if (auto name = countNotificationName(type); !name.empty())
        center.addObserver(this, name, [weak](const Notification& n) {
            if (auto s = weak.lock()) s->newFeedsReady(n);
        });
    // The notification's object is read as a bool and becomes the toTop argument of the refresh.
    center.addObserver(this, std::string(kKlippetUploadSuccessNotification), [weak](const Notification& n) {
        if (auto s = weak.lock()) s->refreshPlayerList(n.object.boolValue());
    });
    observing_ = true;
    banner_->addAction(
        "newFeedsTapped",
        [weak](Control&) {
            if (auto s = weak.lock()) s->newFeedsTapped();
        },
        ControlEvent::TouchUpInside);
    closeButton_->addAction(
        "close",
        [weak](Control&) {
            if (auto s = weak.lock()) s->close();
        },
        ControlEvent::TouchUpInside);

    RHKlippetsTableViewController::registerScene();
    auto list = std::dynamic_pointer_cast<RHKlippetsTableViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), RHKlippetsTableViewController::kSceneIdentifier));
    // Without a list the page still shows its banner and close button; containerVC_ stays unset,
    // which is why the other methods test containerVC() first.
    if (!list) return;
    list->setFetchedResultsController(feedsFetchResultController);
    auto user = RHUserBasic::currentUser();
    const bool signedIn = user && user->isLogin();
    // Pulling to refresh and loading further pages are offered to signed-in users only.
    list->shouldInitWithPullToRefresh = signedIn;
    list->shouldInitWithInfiniteScroll = signedIn;
    list->defaultKlippetID = defaultKlippetID();
    list->autoPlay = true;
    list->preLoad = false;
    // The start index is used once: it is copied and cleared, then applied after the list's view
    // is loaded, since it needs a table to act on. The fetch controller and flags above are
    // assigned before this because the view may load here.
    if (indexPath) {
        auto start = *indexPath;
        indexPath.reset();
        list->loadViewIfNeeded();
        list->setIndexPath(start);
    }
    std::weak_ptr<RHKlippetsTableViewController> weakList = list;
    list->avatarTappedBlock = [weak](std::shared_ptr<User> author) {
        auto s = weak.lock();
        if (!s || !author) return;
        // The tap opens a profile only when the page sits in an RHNavigationController; under any
        // other parent it does nothing.
        if (auto nav = dynamic_cast<RHNavigationController*>(s->navigationController())) nav->openUserProfile(author->bid());
    };
    list->songTappedBlock = [weak](std::shared_ptr<Klippet> klippet) {
        auto s = weak.lock();
        if (!s || !klippet) return;
        // The song screen is reached through the URL scheme dispatcher, with this page as target.
        // The "track" entry is added only when the klippet has a song.
        Value::Dictionary info{{"url", Value("reelhop://song")}, {"klippet", Value::reference(klippet)}};
        if (auto song = klippet->song()) info["track"] = Value::reference(song);
        RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSchemeTarget>(s), Value(std::move(info)));
    };
    list->commentsTappedBlock = [weak](std::shared_ptr<Klippet> klippet) {
        if (auto s = weak.lock()) FeedSeams::presentComments(*s, klippet);
    };
    const int pageType = type;
    // A finished refresh clears the banner and posts 0 under the page's own count name, so other
    // observers of that name reset too. This page receives the post as well, which just sets 0
    // again. Type 3 has no name and clears only its banner.
    list->refreshCompletionBlock = [weak, pageType] {
        auto s = weak.lock();
        if (!s) return;
        s->banner_->upateNumber(0);
        if (auto name = countNotificationName(pageType); !name.empty())
            NotificationCenter::defaultCenter().post(name, Value(0));
    };

    // Containment order matters: the child is added first, its view is then loaded and placed, and
    // didMoveToParentViewController closes the sequence.
    addChildViewController(list);
    auto listView = list->view();
    listView->setFrame(view()->bounds());
    list->tableView()->setFrame(view()->bounds());
    if (auto placeholder = list->placeholderView()) placeholder->setFrame(view()->bounds());
    maskView_->addSubview(listView);
    list->didMoveToParentViewController(this);
    containerVC_ = list;

    // Fetches at once only when a signed-in user would otherwise see an empty list; klippets
    // already fetched are shown as they are.
    if (signedIn && feedsFetchResultController && feedsFetchResultController->fetchedObjects().empty())
        list->autoRefresh();
}

void RHFeedsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Inside a tab bar the page is a root screen with nothing to dismiss, so the button shows only
    // when there is no tab bar controller.
    closeButton_->setHidden(tabBarController() != nullptr);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

void RHFeedsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    // Stores the row of the last visible cell as the last viewed index. It stays 0 when there is
    // no list, no visible cell or no path for the cell.
    int64_t row = 0;
    if (auto list = containerVC()) {
        auto cells = list->tableView()->visibleCells();
        if (!cells.empty())
            if (auto path = list->tableView()->indexPathForCell(*cells.back())) row = int64_t(path->row);
    }
    RHConfigurationUtil::sharedInstance().setLastFeedViewIndex(Value(row));
}

void RHFeedsViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    auto list = containerVC();
    if (!list) return;
    const Rect screen = Screen::mainBounds();
    size_t rows = feedsFetchResultController ? feedsFetchResultController->fetchedObjects().size() : 0;
    // Each klippet takes one full screen of height: 5 rows on a screen 667 points high give 3335.
    // Without a fetch controller the height is 0.
    list->tableView()->setContentSize({screen.width(), screen.height() * double(rows)});
    list->tableView()->setFrame(Rect(0, 0, screen.width(), screen.height()));
}

// Stops playback before the refresh, so no player keeps running for a klippet the refresh may
// replace.
void RHFeedsViewController::refreshFeeds() {
    RHKlippetPlayerManager::stopPlayers();
    if (auto list = containerVC()) list->autoRefresh();
    banner_->setHidden(true);
}

void RHFeedsViewController::pauseCurrentItemForceNoAutoPlay() {
    if (auto list = containerVC()) list->pauseCurrentItemForceNoAutoPlay();
}

void RHFeedsViewController::playCurrentItemForceReplay(bool force) {
    if (auto list = containerVC()) list->playCurrentItemForceReplay(force);
}

void RHFeedsViewController::refreshPlayerList(bool toTop) {
    if (auto list = containerVC()) list->refreshPlayerList(toTop);
}

void RHFeedsViewController::hideDetail(bool hide) {
    if (auto list = containerVC()) list->hideDetail(hide);
}

void RHFeedsViewController::hidePlayer(bool hide) {
    if (auto list = containerVC()) list->hidePlayer(hide);
}

void RHFeedsViewController::newFeedsReady(const Notification& notification) {
    // A count that is not a number counts 0.
    int64_t count = notification.object.isNumber() ? notification.object.int64Value() : 0;
    // Keeps the banner within 0 to 99: 150 becomes 99 and -3 becomes 0.
    count = std::clamp<int64_t>(count, 0, 99);
    // A count that arrives while the page is not in a view hierarchy is dropped, not stored for
    // later. isViewLoaded is tested first so that view() is not asked for a view that does not
    // exist yet.
    if (!isViewLoaded() || !view()->superview()) return;
    banner_->upateNumber(int32_t(count));
}

void RHFeedsViewController::newFeedsTapped() {
    std::weak_ptr<RHFeedsViewController> weak = std::dynamic_pointer_cast<RHFeedsViewController>(shared());
    // The refresh waits until the banner has flown out. The page may be gone by then, hence the
    // weak reference.
    banner_->flyOutAndThen([weak] {
        auto s = weak.lock();
        if (!s) return;
        RHKlippetPlayerManager::stopPlayers();
        if (auto list = s->containerVC()) list->autoRefresh();
    });
}

void RHFeedsViewController::close() {
    // Inside a navigation controller the whole stack is dismissed, not just this page.
    if (auto nav = navigationController()) nav->dismissViewControllerAnimated(true);
    else dismissViewControllerAnimated(true);
}

}  // namespace rh
