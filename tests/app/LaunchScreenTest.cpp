// The launch screen: routing at launch (signed out, signed in), the skip, a user's first and later
// sign-ins, the sign-out, the profile-photo step on top, a language change; the preload of the first
// feed page and its first frame; "SPLASH_VIEW_DISAPPEARED" at each covering.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "ShellScreensTestSupport.h"
#include "common/CachePaths.h"
#include "common/NotificationCenterAddition.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/AnalyticsKit.h"
#include "services/RHConfigurationUtil.h"
#include "store/Feeds.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "platform/foundation/Device.h"

namespace rh::test {
namespace {

// The tests read the launch screen through splash() and change the user around it. Sign-in state,
// stored settings and feed rows decide what it shows, so a test prepares them before launch() when
// it wants them to count at the first appearance.
class LaunchScreenTest : public ShellScreensTest {
protected:
    static RHConfigurationUtil& settings() { return RHConfigurationUtil::sharedInstance(); }
    // Carries no user of its own: a test changes the current user first and posts afterwards, so
    // that the launch screen finds the new state when it reacts.
    static void postLoginChange(Value object = {}) {
        NotificationCenterAddition::postUserLoginStatusChangeNotification(std::move(object));
    }
    // Holding a tab bar is not enough, it must also be the very controller presented. The null
    // checks come first, so the answer before a launch or after a sign-out is false and not a
    // crash.
    bool tabBarPresented() const {
        auto s = splash();
        return s && s->appTab() && s->presentedViewController() == s->appTab().get();
    }
};

// The launch steps and the launch screen's loading, in the order they happen. Steps may be logged
// on other threads: the order is kept under a lock.
class LaunchOrder {
public:
    // Two sources feed one list: the delegate's log lines and the launch screen's own DidLoad
    // event. That makes their positions comparable, but only for what happens after construction,
    // so the recorder has to exist before the launch begins.
    LaunchOrder() {
        sink_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            constexpr std::string_view prefix = "launch step: ";
            // A message shorter than the prefix gives a shorter view here, which simply compares
            // unequal, so no length check is needed.
            if (message.substr(0, prefix.size()) != prefix) return;
            std::string step(message.substr(prefix.size()));
            // Drops a trailing detail in brackets, so "stores opened (3 rows)" would be kept as
            // "stores opened". Without a bracket find() gives npos and the whole step stays.
            add(step.substr(0, step.find(" (")));
        });
        observer_ = ViewController::addLifecycleObserver([this](ViewController& c, LifecycleEvent e) {
            if (e == LifecycleEvent::DidLoad && dynamic_cast<RHSplashTransitionViewController*>(&c))
                add("launch screen loaded");
        });
    }
    // Both callbacks hold a bare this. They must go before the members do, or a later log line
    // would write into a destroyed list.
    ~LaunchOrder() {
        Log::removeSink(sink_);
        ViewController::removeLifecycleObserver(observer_);
    }
    // Hands out a copy taken under the lock, so callers can search it while other threads still
    // add steps.
    std::vector<std::string> steps() const {
        std::lock_guard lock(mu_);
        return order_;
    }
    // The position of a step (steps().size() when absent).
    size_t at(const std::string& step) const {
        // One copy serves both the search and the subtraction; two calls to steps() would give
        // iterators into different vectors. An absent step gets the largest position, so it fails
        // as the left side of EXPECT_LT.
        const auto order = steps();
        return size_t(std::find(order.begin(), order.end(), step) - order.begin());
    }

private:
    void add(std::string step) {
        std::lock_guard lock(mu_);
        order_.push_back(std::move(step));
    }

    int sink_ = 0, observer_ = 0;
    // Mutable because steps() is const and still has to lock.
    mutable std::mutex mu_;
    std::vector<std::string> order_;
};

// The launch screen loads when the window shows, after every step of the delegate: the hot-patch
// kit first, then the disk check and the set-up; the launch screen's stores and fetches follow.
// On the "No Enough Space" path nothing of the launch screen runs at all.
TEST_F(LaunchScreenTest, TheLaunchScreenLoadsAfterTheDelegatesStepsAndNeverWhenSpaceRunsOut) {
    {
        // The inner scope ends this recorder before the second launch, so each launch is judged by
        // its own list.
        LaunchOrder order;
        launch();
        const auto steps = order.steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), "hot-patch kit started");
        EXPECT_LT(order.at("disk check: enough space"), order.at("deep-link router set up"));
        // The launch screen opens the stores while it loads.
        EXPECT_LT(order.at("Facebook kit launched"), order.at("stores opened"));
        // The load event fires when loading is done, and the stores are opened within it. The two
        // entries must be neighbours: a step logged between them would break the +1.
        EXPECT_EQ(order.at("stores opened") + 1, order.at("launch screen loaded"));
        // A position below the size means that the event was recorded at all.
        EXPECT_LT(order.at("launch screen loaded"), steps.size());
    }
    resetDelegateWorld();
    RHShellStores::resetForTesting();
    // Requests of the first launch may still be on their way. They have to land before the count
    // below is taken, or they would look like fetches of the second launch.
    settle();
    const size_t configFetches = sentTo("rest/v2/config");
    {
        LaunchOrder order;
        // The not-enough-space path ends in the exit handler; an empty one keeps the test process
        // alive to look at the result.
        RHAppDelegate::setExitHandler([](int) {});
        AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(100 * kMiB), Result<uint64_t>(64000 * kMiB));
        // The delegate still answers true when it stops for space, so only stoppedForDiskSpace()
        // tells the two outcomes apart.
        EXPECT_TRUE(RHAppDelegate::sharedInstance()->didFinishLaunchingWithOptions({}));
        settle();
        EXPECT_TRUE(RHAppDelegate::sharedInstance()->stoppedForDiskSpace());
        EXPECT_EQ(order.steps().front(), "hot-patch kit started");
        EXPECT_EQ(order.steps().back(), "disk check: not enough space, the app stops here");
        EXPECT_EQ(order.at("launch screen loaded"), order.steps().size()) << "the launch screen never loads";
        EXPECT_FALSE(RHShellStores::opened());
        EXPECT_EQ(sentTo("rest/v2/config"), configFetches) << "no fetch leaves";
    }
    // The override is set through a static call and outlives the block, so a roomy 8000 MiB
    // replaces the 100 MiB before the test ends.
    AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
}

TEST_F(LaunchScreenTest, SignedOutLaunchShowsTheOnboardingAndTheSkipPresentsTheTabBar) {
    launch();
    auto s = splash();
    ASSERT_TRUE(s);
    EXPECT_EQ(RHAppDelegate::sharedInstance()->window()->rootViewController().get(), s.get());
    EXPECT_TRUE(RHShellStores::opened());
    ASSERT_TRUE(wizard());
    EXPECT_FALSE(wizard()->skipBoardingVideo());
    EXPECT_TRUE(waitUntil([&] { return s->loginVC()->view()->frame() == s->view()->frame(); }))
        << "slid up into place";
    EXPECT_FALSE(s->appTab());
    EXPECT_EQ(splashCovered_, 0);
    EXPECT_EQ(s->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    // No user has ever signed in on this device, so the preload asks for the hot klippets and not
    // for the popular feed.
    ASSERT_TRUE(waitUntil([this] { return sentTo("rest/v2/klippets/hot") == 1; }));
    // The request must carry a "_" parameter. Index 0 is valid because the wait above has already
    // seen one request.
    EXPECT_FALSE(double_->service().requestsTo("rest/v2/klippets/hot")[0].params.find("_") ==
                 double_->service().requestsTo("rest/v2/klippets/hot")[0].params.end());
    EXPECT_EQ(sentTo("rest/v2/klippets/popular"), 0u);

    ASSERT_TRUE(loginScreen());
    loginScreen()->skip();
    EXPECT_TRUE(waitForTabBar());
    settle();
    EXPECT_FALSE(s->loginVC()) << "the onboarding goes once the tab bar covers it";
    EXPECT_EQ(splashCovered_, 1);
    EXPECT_EQ(pushSetUps_, 0) << "skipping signs nobody in";
}

// A messaging engine that answers each sign-in with the next outcome.
class ScriptedMessaging : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    // Completes before it returns, so the sign-in count and the analytics record are already there
    // when launch() comes back.
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        ++logins;
        completion(Value(), fail ? std::optional<Error>(Error(std::string("mq"), int64_t(1), std::string_view("down")))
                                 : std::nullopt);
    }
    // The completion may be empty, and calling an empty std::function would throw.
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        if (completion) completion(std::nullopt);
    }
    int logins = 0;
    bool fail = false;
};

TEST_F(LaunchScreenTest, SignedInLaunchPresentsTheTabBarAndSetsUpTheUser) {
    signInForTesting("7007");
    auto messaging = std::make_shared<ScriptedMessaging>();
    // The engine has to be in place before the launch, because the messaging sign-in happens
    // during it.
    StoreSeams::setMessagingEngine(messaging);
    launch();
    // Checks that the launch kept this engine; otherwise the count below would belong to an object
    // nobody uses.
    EXPECT_EQ(StoreSeams::messagingEngine(), messaging) << Device::systemVersion();
    EXPECT_EQ(messaging->logins, 1);
    std::vector<std::pair<std::string, std::string>> murmo;
    for (const auto& r : AnalyticsKit::shared().records())
        if (r.name == "MurmoLogin") murmo.emplace_back(r.name, r.label.value_or(""));
    // Comparing the whole list catches a missing record, a second one and a wrong label at once. A
    // record without a label would show up as an empty string.
    EXPECT_EQ(murmo, (std::vector<std::pair<std::string, std::string>>{{"MurmoLogin", "success"}}));
    auto s = splash();
    ASSERT_TRUE(s);
    EXPECT_TRUE(tabBarPresented());
    EXPECT_FALSE(s->loginVC());
    EXPECT_EQ(pushSetUps_, 1);
    EXPECT_EQ(settings().hasLoginEver(), Value(1)) << "a signed-in user marks the device";
    EXPECT_EQ(splashCovered_, 1);
    ASSERT_TRUE(waitUntil([this] { return sentTo("rest/v2/klippets/popular") == 1; }))
        << "the device has seen a sign-in: the popular feed";
    EXPECT_EQ(sentTo("rest/v2/klippets/hot"), 0u);
}

TEST_F(LaunchScreenTest, FirstSignInShowsFollowSuggestionsOnceThenSignOutBringsTheSignInPageBack) {
    launch();
    auto s = splash();
    ASSERT_TRUE(s && wizard());
    // A value other than 0, so that the reset to 0 at the first sign-in can be seen.
    settings().setLastFeedViewIndex(Value(5));
    signInForTesting("42");
    postLoginChange();
    auto suggestions = std::dynamic_pointer_cast<RHFollowFeaturedUsersPlaceholder>(s->featureUserVC());
    ASSERT_TRUE(suggestions);
    EXPECT_FALSE(s->loginVC()) << "the onboarding disappears under the suggestions";
    // The flag is kept per user id. It is set as the suggestions show, and the later sign-in of
    // the same user 42 goes straight to the tab bar.
    EXPECT_TRUE(UserDefaults::standard().boolForKey("followFeaturedUser-42"));
    EXPECT_EQ(settings().lastFeedViewIndex(), Value(0));
    EXPECT_EQ(settings().hasLoginEver(), Value(1));
    EXPECT_EQ(s->preferredStatusBarStyle(), StatusBarStyle::Default);
    EXPECT_EQ(pushSetUps_, 1);
    EXPECT_FALSE(s->appTab());
    EXPECT_TRUE(waitUntil([&] { return suggestions->view()->frame() == s->view()->frame(); }));
    suggestions->done();
    EXPECT_TRUE(waitForTabBar());
    settle();
    EXPECT_FALSE(s->featureUserVC());

    // Sign-out: the tab bar is dropped at once, the rows go, the preload runs again (popular now).
    auto stores = RHCoreDataManager::sharedManager();
    auto context = AppContext::remoteContext();
    // A stored row makes the count of 0 after the sign-out mean something; with an empty table it
    // would hold anyway.
    auto row = ActiveRecord::createEntity("Feeds", context);
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*row)->setValueForKey("klippetID", Value(3)).ok());
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    // Keeps the old tab bar alive after the launch screen lets go of it, so that its teardown can
    // still be asked about.
    auto oldTab = s->appTab();
    RHUserBasic::currentUser()->logoutNoAction();
    postLoginChange();
    EXPECT_FALSE(s->appTab());
    // The notification only makes the launch screen forget its tab bar. The dismissal uncovers the
    // launch screen again, and its new appearance brings the onboarding back.
    s->dismissViewControllerAnimated(true);
    waitUntil([&] { return oldTab->isTornDown() && wizard(); });
    settle();
    EXPECT_TRUE(oldTab->isTornDown());
    EXPECT_EQ(*ActiveRecord::countOfEntities("Feeds", context), 0u);
    ASSERT_TRUE(waitUntil([this] { return sentTo("rest/v2/klippets/popular") == 1; }));
    ASSERT_TRUE(wizard());
    EXPECT_TRUE(wizard()->skipBoardingVideo()) << "after the first appearance: the sign-in page";
    EXPECT_EQ(wizard()->paging()->currentPage(), 2);

    // The same user again: the tab bar at once, no suggestions.
    signInForTesting("42");
    postLoginChange();
    EXPECT_FALSE(s->featureUserVC());
    EXPECT_TRUE(waitForTabBar());
    EXPECT_EQ(pushSetUps_, 2);
}

TEST_F(LaunchScreenTest, TheProfilePhotoStepOnTopKeepsEverythingAsItIs) {
    launch();
    auto s = splash();
    ASSERT_TRUE(s && s->loginVC());
    // An ordinary screen that also carries the type RHRegisterAvatarScreen, which sets it apart
    // from the other screens of the onboarding flow.
    class AvatarStep : public RHPlaceholderScreen, public RHRegisterAvatarScreen {};
    s->loginVC()->pushViewController(std::make_shared<AvatarStep>(), false);
    settle();
    signInForTesting("9");
    // A signed-in user at an appearance would normally lead to the tab bar and the push set-up.
    // Calling it by hand shows that the photo step holds both back.
    s->viewDidAppear(false);
    settle();
    EXPECT_FALSE(s->appTab());
    EXPECT_TRUE(s->loginVC());
    EXPECT_EQ(pushSetUps_, 0);
}

TEST_F(LaunchScreenTest, LanguageChangeRebuildsTheTabBarWithoutReopeningTheStores) {
    signInForTesting("7007");
    launch();
    auto s = splash();
    ASSERT_TRUE(waitForTabBar());
    auto first = s->appTab();
    ASSERT_TRUE(first);
    // Uncovering the launch screen while the user is still signed in makes it build another tab
    // bar. Holding the first one in `first` also keeps its address from being reused, so the
    // pointers can be compared.
    s->dismissViewControllerAnimated(false);
    waitUntil([&] { return s->appTab() && s->appTab() != first; });
    EXPECT_TRUE(waitForTabBar());
    ASSERT_TRUE(s->appTab());
    EXPECT_NE(s->appTab(), first);
    EXPECT_FALSE(first->isTornDown()) << "still signed in";
    EXPECT_EQ(pushSetUps_, 2);
    EXPECT_FALSE(RHShellStores::openOnce()) << "opened once per process";
    EXPECT_EQ(splashCovered_, 2);
}

TEST_F(LaunchScreenTest, StoredFeedRowsMeanNoPreload) {
    // The stores have to be open before a row can be saved, and the row has to be saved before the
    // launch looks for stored feeds.
    RHShellStores::openOnce();
    auto context = AppContext::remoteContext();
    auto row = ActiveRecord::createEntity("Feeds", context);
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*row)->setValueForKey("klippetID", Value(1)).ok());
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    launch();
    // Two config fetches show that the launch got as far as its requests. The extra 0.2 s gives an
    // unwanted preload time to show itself before its absence is checked.
    ASSERT_TRUE(waitUntil([this] { return sentTo("rest/v2/config") >= 2; }));
    drain(0.2);
    EXPECT_EQ(sentTo("rest/v2/klippets/hot"), 0u);
    EXPECT_EQ(sentTo("rest/v2/klippets/popular"), 0u);
}

TEST_F(LaunchScreenTest, ThePreloadCachesTheFirstFrameOfEitherFeed) {
    // The signed-out round comes first, because the second round sets the mark of an earlier
    // sign-in, which turns the preload to the popular feed.
    for (bool signedInBefore : {false, true}) {
        SCOPED_TRACE(signedInBefore ? "popular feed" : "hot klippets");
        const std::string frameUrl = "http://127.0.0.1:" + std::to_string(plain_->server().port()) + "/frames/" +
                                     (signedInBefore ? "p.jpg" : "h.jpg");
        plain_->answer("GET", signedInBefore ? "frames/p.jpg" : "frames/h.jpg", answerOf(Value{{"bytes", "x"}}));
        Value row{{"bid", signedInBefore ? "P1" : "H1"}, {"klippetId", signedInBefore ? 21 : 11},
                  {"thumbnailUri", frameUrl}};
        if (signedInBefore) {
            settings().setHasLoginEver(Value(1));
            // The two feeds answer in different shapes: popular gives the rows as a bare array,
            // hot wraps them in "content".
            double_->answer("GET", "rest/v2/klippets/popular", answerOf(ServiceDouble::envelope(true, Value::array({row}))));
        } else {
            double_->answer("GET", "rest/v2/klippets/hot",
                            answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array({row})}})));
        }
        RHAppDelegate::resetForTesting();
        launch();
        const auto cachePath = imageCachePath(frameUrl);
        ASSERT_TRUE(cachePath);
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(*cachePath); })) << *cachePath;
        // Next round starts from an empty feed again.
        splash()->clearFeeds();
    }
}

}  // namespace
}  // namespace rh::test
