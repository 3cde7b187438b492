/*
 * Routes between onboarding, follow suggestions and the tab bar, and primes the feed store.
 * viewDidLoad readies the stores, starts listening for login changes and preloads; viewDidAppear
 * then picks a branch from the current user. Later changes arrive in handleLogin, which swaps
 * child controllers or presents a fresh tab bar through presentNewTabBar. loginVC_ and
 * featureUserVC_ are non-null while their child is attached, and the branches test them, so
 * detaching a child and clearing its member go together. Completions that touch the controller
 * hold it weakly.
 */
#include "shell/RHSplashTransitionViewController.h"

#include <filesystem>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "api/UserTaskActions.h"
#include "common/NotificationCenterAddition.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHContext.h"
#include "services/RHFeatures.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "shell/RHShellStores.h"
#include "shell/RHTabBarViewController.h"
#include "shell/RHWizardViewController.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"

namespace rh {

namespace splash_detail {
// Weak, so the lookup keeps no launch screen alive; currentInstance answers null before
// viewDidLoad has stored one and after it is gone.
std::weak_ptr<RHSplashTransitionViewController>& currentSplash() {
    static std::weak_ptr<RHSplashTransitionViewController> current;
    return current;
}

bool isSignedIn() { return RHUserBasic::currentUser()->isLogin(); }

// Caches the first frame of the first feed row of a preload answer.
void preloadFirstFrame(const MappingResult& result, const std::string& keyPath) {
    const auto& rows = result.objectsForKeyPath(keyPath);
    RH_LOG(Debug) << "preload: " << rows.size() << " rows under " << keyPath;
    if (rows.empty()) return;
    auto feed = std::dynamic_pointer_cast<Feeds>(rows.front().managed);
    if (!feed) return;
    auto klippet = feed->klippet();
    if (!klippet || klippet->firstFrameURLIsCached()) return;
    auto url = klippet->firstFrameURLFullURL();
    auto cachePath = klippet->firstFrameURLCachePath();
    if (!url || !cachePath) return;
    RH_LOG(Debug) << "preload: first frame " << *url;
    // The callback captures the target path by value and nothing of the controller, so it stays
    // valid if the launch screen goes away before the download ends.
    QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
        *url, std::nullopt, {}, {}, {}, [target = *cachePath](bool success, const std::optional<std::string>& path) {
            if (!success || !path) return;
            std::error_code ec;
            // The folder must exist before the move. If it cannot be made, the rename into it
            // fails in turn, and that error is the one logged.
            std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
            std::filesystem::rename(*path, target, ec);
            if (ec) RH_LOG(Debug) << "first frame kept where it was downloaded: " << ec.message();
        });
}
}  // namespace splash_detail

std::shared_ptr<RHSplashTransitionViewController> RHSplashTransitionViewController::currentInstance() {
    return splash_detail::currentSplash().lock();
}

// viewDidLoad registers the observer with a raw this, so it must be removed before the object is
// gone.
RHSplashTransitionViewController::~RHSplashTransitionViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

bool RHSplashTransitionViewController::preloadUsesPopularFeed() {
    return RHConfigurationUtil::sharedInstance().hasLoginEver().boolValue();
}

void RHSplashTransitionViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    splash_detail::currentSplash() =
        std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
    // The stores must be ready before preloadFeeds looks for a Feeds row, so the step runs here
    // unless the feature flag moves it to app launch.
    if (!RHFeatures::sharedInstance().shouldInitDBOnAppLaunch()) RHShellStores::openOnce();
    NotificationCenterAddition::registerUserLoginStatusChangeNotificationWithSelector(
        &RHSplashTransitionViewController::handleLogin, this);
    automaticallyAdjustsScrollViewInsets = false;
    RHConfigParametersViewModel::sharedInstance()->fetchParametersFromServer();
    RHConfigItemViewModel::sharedInstance()->fetchArtistBlackListFromServer();
    auto& settings = RHConfigurationUtil::sharedInstance();
    // Covers a user who is signed in although the flag is unset. It has to come before
    // preloadFeeds, which reads the flag to choose between the popular and the hot feed.
    if (!settings.hasLoginEver().boolValue() && splash_detail::isSignedIn()) settings.setHasLoginEver(Value(1));
    preloadFeeds();
}

// Runs again whenever a covering screen leaves, so it decides afresh from the current user. With
// the onboarding already up and nobody signed in, it changes nothing but loaded_.
void RHSplashTransitionViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (loginVC_) {
        auto* top = loginVC_->topViewController();
        // The avatar step of the registration is on top: the onboarding stays, even if the user
        // already counts as signed in, and loaded_ keeps its value.
        if (top && dynamic_cast<RHRegisterAvatarScreen*>(top)) return;
    }
    if (splash_detail::isSignedIn()) {
        auto messaging = StoreSeams::messagingEngine();
        if (messaging && messaging->isEnabled() && Device::systemVersionAtLeast("8")) {
            // The result feeds the analytics event only; the tab bar is presented without waiting
            // for it.
            messaging->loginWithReelhopUserCompletion([](Value, std::optional<Error> error) {
                RHAnalyticsUtil::event("MurmoLogin", std::string(error ? "fail" : "success"));
            });
        }
        RHLoginUtil::migratorCoreDataAndUseNewNetworkStack();
        std::weak_ptr<RHSplashTransitionViewController> weak =
            std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
        presentNewTabBar([weak] {
            if (auto self = weak.lock()) self->setUpForLoginUser();
        });
    } else if (!loginVC_) {
        auto wizard = std::dynamic_pointer_cast<RHWizardViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(kLoginStoryboard, "wizards"));
        if (wizard) {
            // loaded_ is still false on the first appearance, so the video is skipped only when
            // the onboarding comes later, for example after a sign-out.
            if (loaded_) wizard->setSkipBoardingVideo(true);
            loginVC_ = RHNavigationController::withRoot(wizard);
            Rect frame = view()->frame();
            Rect below = frame;
            // Starts one screen height lower and slides up: with a frame at y 0 on a 568-point
            // screen, the view begins at y 568 and reaches 0 after half a second.
            below.origin.y += Device::screenSize().height;
            loginVC_->view()->setFrame(below);
            addChildViewController(loginVC_);
            view()->addSubview(loginVC_->view());
            loginVC_->didMoveToParentViewController(this);
            auto nav = loginVC_;
            View::animateWithDuration(0.5, [nav, frame] { nav->view()->setFrame(frame); });
        } else {
            RH_LOG(Error) << "no onboarding scene";
        }
    }
    loaded_ = true;
}

void RHSplashTransitionViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
}

StatusBarStyle RHSplashTransitionViewController::preferredStatusBarStyle() const {
    return statusBarTrigger_ ? StatusBarStyle::Default : StatusBarStyle::LightContent;
}

// Makes a new tab bar on each call and records it in appTab_ before it is on screen. The
// completion belongs to the presentation: when a postponed one is dropped, the completion goes
// with it.
std::shared_ptr<RHTabBarViewController> RHSplashTransitionViewController::presentNewTabBar(
    std::function<void()> completion) {
    RH_DCHECK_MAIN_THREAD();
    auto tab = RHTabBarViewController::create();
    appTab_ = tab;
    if (!presentedViewController()) {
        presentViewController(tab, true, std::move(completion));
        return tab;
    }
    // Appearing again while the dismissed tab bar is still leaving: present on the next turn.
    std::weak_ptr<RHSplashTransitionViewController> weak =
        std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
    RunLoop::main().post([weak, tab, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        // By the next turn a newer call may have replaced appTab_ or a sign-out cleared it; the
        // comparison keeps a stale tab bar off the screen.
        if (!self || self->appTab_ != tab || self->presentedViewController()) return;
        self->presentViewController(tab, true, std::move(completion));
    });
    return tab;
}

void RHSplashTransitionViewController::setUpForLoginUser() {
    RH_DCHECK_MAIN_THREAD();
    RHShellNeighbours::pushSetUp();
    UserTaskActions::getUserTasksSuccess([](const MappingResult&) {}, [](const Error&) {});
}

void RHSplashTransitionViewController::handleLogin(const Notification& notification) {
    // Checked before the user is looked at, so a skip leads to the tab bar without any of the
    // sign-in work.
    if (notification.object == Value("skipped")) {
        removeLoginView();
        return;
    }
    auto& settings = RHConfigurationUtil::sharedInstance();
    if (splash_detail::isSignedIn()) {
        settings.setLastFeedViewIndex(Value(0));
        setUpForLoginUser();
        if (!settings.hasLoginEver().boolValue()) settings.setHasLoginEver(Value(1));
        // One key per account: user id 42 gives "followFeaturedUser-42", so a second account on
        // the same device still gets the suggestions once.
        const std::string key = kFollowFeaturedUserKeyFormatPrefix + RHUserBasic::currentUser()->userId();
        auto& defaults = UserDefaults::standard();
        if (defaults.boolForKey(key)) {
            removeLoginView();
            return;
        }
        // Marked before the scene is made, so if the scene is missing this account goes straight
        // to the tab bar, now and at later sign-ins.
        defaults.setBool(true, key);
        (void)defaults.synchronize();
        featureUserVC_ = Storyboard::instantiateViewControllerWithIdentifier(kLoginStoryboard, "followFeaturedUser");
        if (!featureUserVC_) {
            RH_LOG(Error) << "no follow-suggestions scene";
            removeLoginView();
            return;
        }
        Rect frame = view()->frame();
        Rect below = frame;
        below.origin.y += Device::screenSize().height;
        featureUserVC_->view()->setFrame(below);
        addChildViewController(featureUserVC_);
        view()->addSubview(featureUserVC_->view());
        featureUserVC_->didMoveToParentViewController(this);
        // The onboarding goes at once here, not in a tab bar's completion, since the tab bar
        // follows only after the suggestions are dismissed.
        if (loginVC_) {
            loginVC_->view()->removeFromSuperview();
            loginVC_->removeFromParentViewController();
            loginVC_ = nullptr;
        }
        statusBarTrigger_ = true;
        setNeedsStatusBarAppearanceUpdate();
        auto suggestions = featureUserVC_;
        View::animateWithDuration(0.5, [suggestions, frame] { suggestions->view()->setFrame(frame); });
        std::weak_ptr<RHSplashTransitionViewController> weak =
            std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
        // This controller owns the suggestions and they keep the block, so a strong capture would
        // form a cycle.
        if (auto* screen = dynamic_cast<RHFollowFeaturedUsersScreen*>(featureUserVC_.get()))
            screen->setDismissBlock([weak] {
                if (auto self = weak.lock()) self->afterDismissFeatureUserView();
            });
        fetchRemoteLibraryToLocal();
        return;
    }
    // Signed out: the tab bar goes at once; the rows are cleared and preloaded on a later turn.
    appTab_ = nullptr;
    std::weak_ptr<RHSplashTransitionViewController> weak =
        std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
    RunLoop::main().post([weak] {
        if (auto self = weak.lock()) {
            // Clearing must come first: preloadFeeds returns early while a Feeds row is stored.
            self->clearFeeds();
            self->preloadFeeds();
        }
    });
}

void RHSplashTransitionViewController::removeLoginView() {
    RH_DCHECK_MAIN_THREAD();
    std::weak_ptr<RHSplashTransitionViewController> weak =
        std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
    // The onboarding stays attached until the tab bar is up, so the bare launch screen does not
    // show in between. With no onboarding attached the tab bar is still presented and the
    // completion does nothing.
    presentNewTabBar([weak] {
        auto self = weak.lock();
        if (!self || !self->loginVC_) return;
        if (auto* nav = self->navigationController()) {
            nav->popToRootViewControllerAnimated(false);
            nav->setNavigationBarHidden(true, false);
        }
        self->loginVC_->view()->removeFromSuperview();
        self->loginVC_->removeFromParentViewController();
        self->loginVC_ = nullptr;
    });
}

void RHSplashTransitionViewController::afterDismissFeatureUserView() {
    std::weak_ptr<RHSplashTransitionViewController> weak =
        std::static_pointer_cast<RHSplashTransitionViewController>(shared_from_this());
    // Follows the order of removeLoginView: the suggestions are detached in the completion, when
    // the tab bar is already above them.
    presentNewTabBar([weak] {
        auto self = weak.lock();
        if (!self || !self->featureUserVC_) return;
        self->featureUserVC_->view()->removeFromSuperview();
        self->featureUserVC_->removeFromParentViewController();
        self->featureUserVC_ = nullptr;
    });
}

void RHSplashTransitionViewController::fetchRemoteLibraryToLocal() {
    // Captures nothing, so the task may outlive this controller. With an empty bid no request goes
    // out.
    globalQueue().post([] {
        if (RHUserBasic::currentUser()->bid().empty()) return;
        rhbuild::send(
            RHClient::serverLocalClient(), [](RHRequest& r) { listMimeKlippets(r, std::nullopt, true); },
            [](const MappingResult&) {}, [](const Error&) {});
    });
}

void RHSplashTransitionViewController::preloadFeeds() {
    RH_DCHECK_MAIN_THREAD();
    // Comes before the early return, so the entry is dropped even when feed rows are stored.
    RHContext::sharedInstance().removeObject("LOGOUT_BID");
    auto context = AppContext::remoteContext();
    auto first = ActiveRecord::findFirstWithPredicate("Feeds", Predicate::alwaysTrue(), context);
    // Only a successful lookup that finds a row stops the preload; a failed lookup goes on to the
    // request.
    if (first.ok() && *first) return;
    // Read once and captured by value, so the request and the key path agree even if the flag
    // changes before the answer arrives.
    const bool popular = preloadUsesPopularFeed();
    const std::string keyPath = popular ? "result" : "result.content";
    rhbuild::send(
        RHClient::socialClient(),
        [popular](RHRequest& r) {
            if (popular)
                listFeedsPopularAtPage(r, std::nullopt, false, 0);
            else
                listHotFeeds(r);
        },
        [keyPath](const MappingResult& result) { splash_detail::preloadFirstFrame(result, keyPath); },
        [](const Error&) {});
}

void RHSplashTransitionViewController::clearFeeds() {
    auto context = AppContext::remoteContext();
    for (const char* entity : {"Feeds", "FeedsForMe", "FeedsNearby"}) {
        // Rows with a negative klippetID are left in place. A failure for one entity is logged and
        // the next is still tried; a single save at the end writes the deletions.
        auto status = ActiveRecord::deleteAllMatchingPredicate(
            entity, Predicate::compare("klippetID", PredicateOperator::GreaterOrEqual, Value(0)), context);
        if (!status.ok()) RH_LOG(Warning) << "clearing " << entity << ": " << status.error().debugDescription();
    }
    if (auto status = context->saveToPersistentStoreAndWait(); !status.ok())
        RH_LOG(Warning) << "saving the cleared feeds: " << status.error().debugDescription();
}

}  // namespace rh
