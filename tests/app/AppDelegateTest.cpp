// The application delegate: the launch sequence (each step's order, signed out and in), the disk
// check and the "No Enough Space" stop, the image caches' limits by device memory, the lifecycle
// callbacks, incoming URLs, orientation masks and the audio-session workaround.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppStartup.h"
#include "AppShellTestSupport.h"
#include "../api/ApiTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "common/CommonSeams.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/AppLaunchKits.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/KitAnswer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHAppDelegate.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHShellStores.h"
#include "store/RHUserBasic.h"
#include "support/TestHome.h"
#include "widgets/ImageCache.h"
#include "widgets/ImageLoader.h"

namespace rh::test {
namespace {

// Step names a full launch logs after "shake-to-edit on". The order matters, because the launch
// test compares the whole log by equality. The first entry also serves the disk test as the sign
// that set-up ran at all, so a renamed step must change in both places.
const std::vector<std::string> kSetUpSteps = {
    "deep-link router set up",     "network activity indicator", "cache folder as an image source",
    "advert templates download started", "analytics and logger", "object mappings",
    "sharing kit set up",          "messaging engine set up"};

// Runs real launches against the loopback service double. SetUp prepares the app's start-up but
// not the delegate's launch: each test calls didFinishLaunchingWithOptions itself, after setting
// the disk space, memory or services it wants. Results are read from three records: the step log,
// the kit calls and calls_.
class AppDelegateLaunchTest : public ApiServerTest {
protected:
    // A round trip to the loopback double, on a loaded two-core sanitizer run, gets a minute.
    static bool waitFor(const std::function<bool()>& done, double seconds = 60.0) {
        // The qualified name matters: this function hides the base one, and an unqualified call
        // would recurse into itself.
        return ApiServerTest::waitFor(done, seconds);
    }
    // The base SetUp comes first because the web address needs the double's port. The address and
    // the disk space are set after the reset, so the reset can't drop them.
    void SetUp() override {
        ApiServerTest::SetUp();
        serveNewerDataLayer();
        resetDelegateWorld();
        AppConfiguration::shared().set("webBaseURL", "https://127.0.0.1:" + std::to_string(double_->server().port()));
        // 8000 MiB free is far above the levels the disk check acts on, so a test that says
        // nothing about the disk gets the normal launch.
        AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
        AppStartup::launch();
    }
    void TearDown() override {
        // Every launch starts the advert templates download on the download manager's threads:
        // cancel it and wait for its operation, or it runs on into the next test or the process's
        // exit, using what is torn down meanwhile.
        QFBlobDownloadManager::resetForTesting();
        resetDelegateWorld();
        ApiServerTest::TearDown();
        resetServices();
    }
    std::shared_ptr<RHAppDelegate> delegate() { return RHAppDelegate::sharedInstance(); }
    // Services that only write a line to calls_ instead of doing their work. The lambdas capture
    // the fixture, so they must not be called once it is gone. The two router URL hooks stay
    // unset: the tests that use this deliver no incoming URL.
    RHAppDelegateServices recordingServices() {
        RHAppDelegateServices services;
        services.routerSetUp = [this] { calls_.push_back("router"); };
        services.sharingKitSetUp = [this] { calls_.push_back("sharing"); };
        services.messagingSetUp = [this] { calls_.push_back("messaging"); };
        services.didReceiveRemoteNotification = [this](const Value& payload, bool fromLaunch) {
            calls_.push_back("push " + payload["url"].stringValue() + (fromLaunch ? " launch" : ""));
        };
        services.fireServerNotification = [this] { calls_.push_back("counts"); };
        return services;
    }
    // Service calls in the order they came. Tests that launch more than once must clear it
    // themselves between launches, since the delegate reset doesn't touch it.
    std::vector<std::string> calls_;
};

// Compares the full log, so a step added, dropped or moved fails here. Signed out the log has 16
// entries (4 + 8 + 4); signed in it has 17, with the crash reporter's user placed between the
// set-up steps and the last four.
TEST_F(AppDelegateLaunchTest, StepsRunInOrderSignedOutAndSignedIn) {
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        // SetUp's reset covers only the first pass; the second launch needs its own clean
        // delegate.
        resetDelegateWorld();
        calls_.clear();
        if (signedIn) {
            // Signing in follows the reset and precedes the launch, because the launch itself
            // hands the user's id to the crash reporter.
            signInForTesting("7007");
        }
        RHAppDelegate::setServices(recordingServices());
        // Made just before the launch, so that names() can be compared whole with this pass's
        // steps.
        LaunchStepLog log;
        Value options{{kLaunchOptionsRemoteNotificationKey, Value{{"url", "reelhop://tag?name=x"}}}};
        EXPECT_TRUE(delegate()->didFinishLaunchingWithOptions(options));

        std::vector<std::string> expected = {"hot-patch kit started", "disk check: enough space", "image caches sized",
                                             "shake-to-edit on"};
        expected.insert(expected.end(), kSetUpSteps.begin(), kSetUpSteps.end());
        if (signedIn) expected.push_back("crash reporter user");
        for (const char* step : {"server clock sync started", "object-mapping network log off",
                                 "launch push handed to the push helper", "Facebook kit launched"})
            expected.push_back(step);
        EXPECT_EQ(log.names(), expected);
        // Of the set-up steps only three go through the injected services, and the push comes
        // after them. "counts" must not appear: that call belongs to the return to the foreground.
        EXPECT_EQ(calls_, (std::vector<std::string>{"router", "sharing", "messaging", "push reelhop://tag?name=x launch"}));
        EXPECT_EQ(CrashReporter::shared().userIdentifier(), signedIn ? "7007" : "");
        EXPECT_TRUE(HotPatchKit::isStarted());
        EXPECT_FALSE(HotPatchKit::debugMode());
        EXPECT_TRUE(FacebookAppKit::updatesOnAccessTokenChange());
        // Only the two ends of the kit log are fixed: the hot-patch kit starts first and the
        // Facebook kit is told of the launch last. What other kits log in between may change
        // freely.
        const auto kitCalls = SocialKitCalls::names();
        EXPECT_EQ(kitCalls.front(), "hotpatch.start");
        EXPECT_EQ(kitCalls.back(), "facebook.didFinishLaunching");
        ASSERT_TRUE(delegate()->window());
        EXPECT_TRUE(delegate()->window()->isKeyWindow());
        EXPECT_FALSE(delegate()->stoppedForDiskSpace());
        EXPECT_FALSE(RHShellStores::opened()) << "the launch screen opens the stores, not the delegate";
        EXPECT_TRUE(waitFor([this] { return !double_->service().requestsTo("rest/v2/time").empty(); }))
            << "one server-clock sync";
    }
}

// After the launch the common layer's alerts and overlays are the kit's dialogs.
TEST_F(AppDelegateLaunchTest, CommonAlertsAndOverlaysBecomeTheKitsDialogs) {
    RHAppDelegate::setServices(recordingServices());
    EXPECT_TRUE(delegate()->didFinishLaunchingWithOptions({}));
    // Runs what the launch queued on the main loop before the alert is shown and looked up as the
    // top one.
    RunLoop::main().runUntilIdle();
    CommonSeams::showAlert("Oops", "Unknown Error", {"got it"});
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Oops");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"got it"});
    alert->dismissWithClickedButtonIndex(0);
    auto overlay = CommonSeams::makeHud();
    ASSERT_TRUE(overlay);
    // isShown() is read straight after show and hide, with no turn of the run loop, so both have
    // to take effect within the call.
    overlay->show(false);
    overlay->setProgress(0.5f);
    EXPECT_TRUE(overlay->isShown());
    overlay->hide(false);
    EXPECT_FALSE(overlay->isShown());
}

// One row of the disk check. The free space is read before the clean to decide whether to clean,
// and again after it to decide whether to stop, which is why a row carries two values.
struct DiskCase {
    const char* name;
    uint64_t freeBefore;
    std::optional<uint64_t> freeAfter;  // what the clean leaves; nullopt: unchanged
    uint64_t imageCacheBytes;
    bool cleaned;
    // Expected stoppedForDiskSpace(). In the table a stop comes only after a clean.
    bool stops;
};

// The two 500 MiB rows differ only in cache size, 1,600 against 10 MiB, so the caches alone decide
// that clean. For the stop, the space after the clean counts: 300 MiB rising to 399 stops the
// launch, while 390 rising to 420 lets it go on, though both started under 400.
TEST_F(AppDelegateLaunchTest, DiskCheckCleansAndStopsByFreeSpace) {
    const DiskCase cases[] = {
        {"420 MiB free: clean, then the normal launch", 420 * kMiB, std::nullopt, 0, true, false},
        {"500 MiB free, 1,600 MiB of caches: clean", 500 * kMiB, std::nullopt, 1600 * kMiB, true, false},
        {"500 MiB free, small caches: nothing", 500 * kMiB, std::nullopt, 10 * kMiB, false, false},
        {"still under 400 MiB after the clean: stop", 300 * kMiB, 399 * kMiB, 0, true, true},
        {"390 MiB free, 420 MiB after the clean: go on", 390 * kMiB, 420 * kMiB, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDelegateWorld();
        calls_.clear();
        RHAppDelegate::setServices(recordingServices());
        // -1 means the handler was never called; 0 couldn't serve, as it is the status the button
        // exits with.
        int exits = -1;
        // Takes the place of ending the process, which would end the test run too. It writes to
        // this row's local, so each row installs its own.
        RHAppDelegate::setExitHandler([&exits](int status) { exits = status; });
        AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(c.freeBefore), Result<uint64_t>(64000 * kMiB));
        bool cleanedCaches = false;
        // Reports the row's cache size without any files on disk.
        CommonSeams::setImageCacheDiskSizeProvider([&c] { return c.imageCacheBytes; });
        // Stands in for the clean and changes the free space from inside it, so the delegate's
        // second reading sees freeAfter. When that is nullopt the override stays, and the second
        // reading equals the first: 420 MiB is cleaned at, yet still enough to go on.
        CommonSeams::setImageCacheCleaner([&] {
            cleanedCaches = true;
            if (c.freeAfter)
                AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(*c.freeAfter), Result<uint64_t>(64000 * kMiB));
        });
        LaunchStepLog log;
        Value options{{kLaunchOptionsRemoteNotificationKey, Value{{"url", "reelhop://tag?name=x"}}}};
        EXPECT_TRUE(delegate()->didFinishLaunchingWithOptions(options));
        const auto steps = log.names();
        EXPECT_EQ(cleanedCaches, c.cleaned);
        // Index 1 because the hot-patch kit's step comes before the disk check. at() throws on a
        // log that is too short instead of reading past its end.
        EXPECT_EQ(steps.at(1), c.cleaned ? "disk check: caches cleaned" : "disk check: enough space");
        EXPECT_EQ(delegate()->stoppedForDiskSpace(), c.stops);
        const bool setUpRan = std::find(steps.begin(), steps.end(), "deep-link router set up") != steps.end();
        EXPECT_EQ(setUpRan, !c.stops);
        // The launches that go on finish here; the checks after this block are for the stopped
        // one.
        if (!c.stops) {
            EXPECT_EQ(steps.back(), "Facebook kit launched");
            EXPECT_TRUE(AlertView::visibleAlerts().empty());
            continue;
        }
        // Only the white root and the alert; no set-up, no push hand-over, no Facebook kit.
        EXPECT_EQ(steps.size(), 3u);
        EXPECT_TRUE(calls_.empty());
        EXPECT_TRUE(SocialKitCalls::names() == std::vector<std::string>{"hotpatch.start"});
        auto root = delegate()->window()->rootViewController();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->view()->backgroundColor(), std::optional<Color>(Color::white()));
        auto alert = AlertView::topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "No Enough Space");
        EXPECT_EQ(alert->message(),
                  "Seems that you don't have enough space on your phone. Please go to iOS settings to clear some "
                  "storage and then open the app again.");
        EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"open settings"});
        EXPECT_EQ(exits, -1) << "only the button ends the process";
        // The press does two things: it opens the storage settings and calls the exit handler with
        // 0. Both are checked without running the loop, so neither may be deferred.
        alert->dismissWithClickedButtonIndex(0);
        EXPECT_EQ(Application::shared().openedUrls(), std::vector<std::string>{kStorageSettingsURL});
        EXPECT_EQ(exits, 0);
    }
}

// A failed reading counts as too little space, not as enough. The override keeps failing after the
// clean, so the second reading fails as well and the launch stops.
TEST_F(AppDelegateLaunchTest, UnreadableFreeSpaceCleansAndStops) {
    AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(Error(std::string("reelhop.foundation"), int64_t(3),
                                                                  std::string_view("statvfs failed"))),
                                           std::nullopt);
    // An empty handler keeps the stopped launch from ending the test process.
    RHAppDelegate::setExitHandler([](int) {});
    LaunchStepLog log;
    delegate()->didFinishLaunchingWithOptions({});
    EXPECT_EQ(log.names().at(1), "disk check: caches cleaned");
    EXPECT_TRUE(delegate()->stoppedForDiskSpace());
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "No Enough Space");
}

// Checks the rule on its own first and then the cache after a launch, which tells a wrong limit
// from a right one that was never applied.
TEST_F(AppDelegateLaunchTest, AnimatedImageCacheLimitsFollowTheDeviceMemory) {
    // Each pair is the device memory in bytes and the expected memory limit. The edge is
    // 1,572,864,000 bytes, 1500 * 1,048,576: exactly that much still gets 100 MiB, and one byte
    // more gets 250 MiB. The other two rows lie well to either side.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {1572864000, 100 * kMiB}, {1572864001, 250 * kMiB}, {512 * kMiB, 100 * kMiB}, {4096 * kMiB, 250 * kMiB}};
    for (const auto& [memory, limit] : cases) {
        SCOPED_TRACE(memory);
        resetDelegateWorld();
        // Set again after each reset, so every launch passes the disk check.
        AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
        // Has to be set before the launch, which sizes the caches from it.
        Device::setPhysicalMemory(memory);
        EXPECT_EQ(RHAppDelegate::animatedMemoryLimitForDeviceMemory(memory), limit);
        delegate()->didFinishLaunchingWithOptions({});
        const auto& config = ImageCaches::animatedImageCache()->configuration();
        EXPECT_EQ(config.memoryCostLimit, limit);
        EXPECT_EQ(config.diskCountLimit, kAnimatedDiskCountLimit);
        // The line above ties the cache to the constant; this one pins the constant's own value.
        EXPECT_EQ(config.diskCountLimit, 256u);
    }
}

// Delivers the events in one run without resetting between them, so the request and activation
// counts add up from one event to the next and each expectation depends on those before it.
TEST_F(AppDelegateLaunchTest, LifecycleCallbacksReachTheirServices) {
    // The activation counts below depend on this model: for one that isn't listed, the audio
    // workaround makes no activation call.
    Device::setModelCode("iPhone4,1");
    RHAppDelegate::setServices(recordingServices());
    delegate()->didFinishLaunchingWithOptions({});
    // Waits for the launch's own clock request, so that the events start after it has reached the
    // service.
    ASSERT_TRUE(waitFor([this] { return !double_->service().requestsTo("rest/v2/time").empty(); }));
    // Reads the double's whole history at each call, so the result grows: two keys after resigning
    // active, four after terminating.
    auto configKeys = [this] {
        std::vector<std::string> keys;
        for (const auto& r : double_->service().requestsTo("rest/v2/config")) keys.push_back(r.param("key"));
        return keys;
    };
    // Collects the names and is also the observer's identity: its address is what removeObserver
    // takes at the end. The observers must go before this local does, or a later notification
    // would write to a dead vector.
    std::vector<std::string> notifications;
    for (auto name : {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                      kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                      kApplicationWillTerminateNotification, kApplicationDidReceiveMemoryWarningNotification})
        NotificationCenter::defaultCenter().addObserver(&notifications, std::string(name),
                                                        [&notifications](const Notification& n) {
                                                            notifications.push_back(n.name);
                                                        });
    auto& audio = AudioSession::sharedInstance();

    delegate()->deliver(AppLifecycleEvent::WillResignActive);
    EXPECT_TRUE(waitFor([&] { return configKeys().size() == 2; }));
    // Both requests are in flight together: the service may see them in either order.
    EXPECT_THAT(configKeys(), ::testing::UnorderedElementsAre("parameters", "artistBlackList"));
    // Resigning active makes one activation call and leaves the session inactive. Entering the
    // background and coming back to the foreground add one each, giving 2 and 3, and the last
    // leaves the session active.
    EXPECT_EQ(audio.activationCallCount(), 1);
    EXPECT_FALSE(audio.isActive());

    delegate()->deliver(AppLifecycleEvent::DidEnterBackground);
    EXPECT_EQ(audio.activationCallCount(), 2);
    EXPECT_EQ(Application::shared().state(), Application::State::Background);

    delegate()->deliver(AppLifecycleEvent::WillEnterForeground);
    // Only the last entry is compared, because calls_ still holds what the launch recorded.
    EXPECT_EQ(calls_.back(), "counts");
    EXPECT_EQ(audio.activationCallCount(), 3);
    EXPECT_TRUE(audio.isActive());

    delegate()->deliver(AppLifecycleEvent::DidBecomeActive);
    EXPECT_EQ(SocialKitCalls::names().back(), "facebook.activateApp");
    EXPECT_EQ(Application::shared().state(), Application::State::Active);

    delegate()->deliver(AppLifecycleEvent::WillTerminate);
    // Terminating sends two more config requests on top of the first two.
    EXPECT_TRUE(waitFor([&] { return configKeys().size() == 4; }));
    drain(0.3);  // the answers
    EXPECT_EQ(audio.activationCallCount(), 3) << "terminating leaves the audio session alone";

    auto cache = ImageCaches::imageCache();
    // Puts something in the memory cache first; without it, a cost of 0 after the warning would
    // prove nothing.
    cache->storeInMemory("https://127.0.0.1/a.png", Image::filledWithColor(Color::white(), Size{2, 2}));
    ASSERT_GT(cache->memoryCost(), 0u);
    delegate()->deliver(AppLifecycleEvent::MemoryWarning);
    EXPECT_EQ(cache->memoryCost(), 0u);
    // Whole-list equality shows that each event posted its notification once, in the order
    // delivered.
    EXPECT_EQ(notifications, (std::vector<std::string>{std::string(kApplicationWillResignActiveNotification),
                                                       std::string(kApplicationDidEnterBackgroundNotification),
                                                       std::string(kApplicationWillEnterForegroundNotification),
                                                       std::string(kApplicationDidBecomeActiveNotification),
                                                       std::string(kApplicationWillTerminateNotification),
                                                       std::string(kApplicationDidReceiveMemoryWarningNotification)}));
    NotificationCenter::defaultCenter().removeObserver(&notifications);
}

// The callbacks that need no launch: URLs, masks, audio; on the virtual clock.
class AppDelegateCallbackTest : public TestHomeTest {
protected:
    // The analytics utility is set up again after the kit's reset, so that events are recorded
    // from an empty list. The audio test repeats this pair for each row.
    void SetUp() override {
        resetDelegateWorld();
        resetServices();
        AnalyticsKit::resetForTesting();
        RHAnalyticsUtil::setUp();
    }
    void TearDown() override {
        resetDelegateWorld();
        resetServices();
    }
    std::shared_ptr<RHAppDelegate> delegate() { return RHAppDelegate::sharedInstance(); }
    // Names only, in the order recorded; the events' other details are left out of the comparison.
    static std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& e : AnalyticsKit::shared().records()) names.push_back(e.name);
        return names;
    }
};

// The url's beginning picks one receiver: the router for the app's own scheme, the Facebook kit
// for "fb", the sharing kit for the rest. Who gets the url and what openURL returns are checked
// apart, since from 9.0 on the answer for "fb" urls no longer comes from the kit.
TEST_F(AppDelegateCallbackTest, IncomingUrlsGoToTheRouterTheFacebookKitOrTheSharingKit) {
    std::vector<std::pair<std::string, Value>> posted;
    RHAppDelegateServices services;
    // rfind with position 0 can match only at the start, so this is a prefix test: the scheme
    // later in a url doesn't count.
    services.routerAcceptsURL = [](const std::string& url) { return url.rfind("reelhop://", 0) == 0; };
    services.routerPostURL = [&posted](const std::string& url, const Value& info) { posted.emplace_back(url, info); };
    RHAppDelegate::setServices(services);

    // Own scheme: always YES, posted with the source application.
    EXPECT_TRUE(delegate()->openURL("reelhop://profile?bid=9", "com.example.mail", {}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].second, (Value{{"url", "reelhop://profile?bid=9"}, {"sourceApplication", "com.example.mail"}}));

    // "fb..." below 9: the kit's own answer, at once.
    Device::setSystemVersion("8.4");
    FacebookAppKit::setOpenURLAnswerForTesting(false);
    EXPECT_FALSE(delegate()->openURL("fb123://authorize", "com.facebook", {}));
    FacebookAppKit::setOpenURLAnswerForTesting(true);
    EXPECT_TRUE(delegate()->openURL("fb123://authorize", "com.facebook", {}));
    EXPECT_EQ(SocialKitCalls::names(), (std::vector<std::string>{"facebook.openURL", "facebook.openURL"}));

    // 9.0: YES at once, the kit half a second later.
    SocialKitCalls::resetForTesting();
    Device::setSystemVersion("9.0");
    // The kit would answer NO, yet openURL returns YES below: the caller is answered before the
    // kit is asked.
    FacebookAppKit::setOpenURLAnswerForTesting(false);
    EXPECT_TRUE(delegate()->openURL("fb123://authorize", "com.facebook", {}));
    // The virtual clock stops at 0.49 s, just short of the delay, and then at 0.51 s, just past
    // it. The kit must have seen nothing at the first point and one call at the second.
    RunLoop::main().advance(0.49);
    EXPECT_TRUE(SocialKitCalls::names().empty());
    RunLoop::main().advance(0.02);
    EXPECT_EQ(SocialKitCalls::names(), std::vector<std::string>{"facebook.openURL"});
    EXPECT_EQ(SocialKitCalls::all()[0].details["url"], Value("fb123://authorize"));

    // Anything else: the sharing kit's answer.
    SocialKitCalls::resetForTesting();
    EXPECT_FALSE(delegate()->openURL("wx42://pay", "com.tencent.xin", {}));
    SharingKitURLs::setAnswerForTesting(true);
    EXPECT_TRUE(delegate()->openURL("wx42://pay", "com.tencent.xin", {}));
    EXPECT_EQ(SocialKitCalls::names(), (std::vector<std::string>{"sharing.handleOpenURL", "sharing.handleOpenURL"}));
    // Still the single post from the first url: neither the "fb" urls nor this one reached the
    // router.
    EXPECT_EQ(posted.size(), 1u);
}

// 2 is a single bit (1 << 1) and 30 is 2 + 4 + 8 + 16, so the wider mask contains the narrow one.
// The mask is worked out from the flag at each call, so clearing isFull brings 2 back.
TEST_F(AppDelegateCallbackTest, OrientationMaskFollowsIsFull) {
    EXPECT_EQ(delegate()->supportedInterfaceOrientationsForWindow(), 2u);
    delegate()->setIsFull(true);
    EXPECT_EQ(delegate()->supportedInterfaceOrientationsForWindow(), 30u);
    delegate()->setIsFull(false);
    EXPECT_EQ(delegate()->supportedInterfaceOrientationsForWindow(), 2u);
}

// One row of the audio workaround. The session refuses the first `failures` activations, and
// `calls` is how many the delegate should then make: failures + 1 on a listed device, never more
// than 4, and 0 where the workaround doesn't apply.
struct AudioCase {
    const char* version;
    const char* model;
    int failures;  // -1: never succeeds
    int calls;
    std::vector<std::string> events;
    bool active;
};

// With two failures the calls go fail, fail, succeed: three calls, one failed event however many
// failures there were, then one success event. With no failure the success event is sent all the
// same, without a failed one before it.
TEST_F(AppDelegateCallbackTest, AudioSessionWorkaroundByVersionAndModel) {
    // Compared letter for letter with what the delegate records, so the spelling here has to match
    // it.
    const std::string failed = "OldDeviceAudioSessionSetActiveFailed";
    const std::string retried = "OldDeviceAudioSessionSetActiveSuccessedAfterRetry";
    const AudioCase cases[] = {
        {"9.0", "iPhone4,1", 0, 1, {retried}, true},
        {"9.0", "iPad2,7", 0, 1, {retried}, true},
        {"9.3", "iPod5,1", 2, 3, {failed, retried}, true},
        {"9.0", "iPad3,3", 3, 4, {failed, retried}, true},
        {"9.0", "iPhone4,1", -1, 4, {failed}, false},  // the bound: three retries, no success event
        {"9.0", "iPhone7,2", 0, 0, {}, false},          // an unlisted model
        {"8.4", "iPhone4,1", 0, 0, {}, false},          // below 9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.model + " failures " + std::to_string(c.failures));
        // The activation count and the events would otherwise carry over from the row before.
        AudioSession::resetForTesting();
        AnalyticsKit::resetForTesting();
        RHAnalyticsUtil::setUp();
        Device::setSystemVersion(c.version);
        Device::setModelCode(c.model);
        // Comes after the session's reset, which would undo it, and before the call that uses it
        // up.
        AudioSession::sharedInstance().setFailsActivationsForTesting(c.failures);
        // Nothing advances the virtual clock between this call and the checks, so the retries have
        // to run inside it.
        delegate()->fixAudioSessionCrashWithActive(true);
        EXPECT_EQ(AudioSession::sharedInstance().activationCallCount(), c.calls);
        EXPECT_EQ(AudioSession::sharedInstance().isActive(), c.active);
        EXPECT_EQ(events(), c.events);
    }
}

}  // namespace
}  // namespace rh::test
