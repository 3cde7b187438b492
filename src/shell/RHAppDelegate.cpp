/*
 * Drives the app's start and relays system events to the parts that act on them. A launch makes
 * the window, may stop early for lack of disk space, and otherwise sizes the image caches, runs
 * setUp, hands over a launch push and shows the window. Router, push, sharing and messaging work
 * goes through a process-wide set of optional functions, each tested before its call, so the
 * delegate runs with them left empty; they must be set before launch for the launch steps to use
 * them. deliver pairs a lifecycle callback with the matching Application post.
 */
#include "shell/RHAppDelegate.h"
#include "shell/ShellDialogSinks.h"

#include <exception>

#include "content/ADTemplateZipHelper.h"
#include "content/RHDiskCleaner.h"
#include "content/RHKlippetReadHelper.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/ui/InterfaceOrientation.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/kits/AppLaunchKits.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/KitAnswer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHCrashReportLogger.h"
#include "services/RHFeatures.h"
#include "services/RHTimeSyncer.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHShellScenes.h"
#include "shell/RHShellStores.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"
#include "store/RHUserBasic.h"
#include "widgets/ImageCache.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace app_delegate_detail {
// The services and the exit handler are kept apart from the instance, so they can be set before
// the delegate exists.
struct DelegateGlobals {
    std::shared_ptr<RHAppDelegate> instance;
    RHAppDelegateServices services;
    std::function<void(int)> exitHandler;
};
// Never destroyed: the delegate and its window live until the process ends, and must not be torn
// down after the notification centre at exit.
DelegateGlobals& delegateGlobals() {
    static auto* globals = new DelegateGlobals;
    return *globals;
}
void launchStep(std::string_view name) { RH_LOG(Info) << "launch step: " << name; }

// One log line whenever any screen loads, appears or disappears (and a content view for each
// appearance), for the life of the process.
void installScreenLogging() {
    // Replaced rather than added again, so that a second set-up leaves one observer.
    static int observer = 0;
    if (observer != 0) ViewController::removeLifecycleObserver(observer);
    // Only the controller's class name is logged, and the events not listed fall through to
    // default without a log line.
    observer = ViewController::addLifecycleObserver([](ViewController& controller, LifecycleEvent event) {
        switch (event) {
            case LifecycleEvent::DidLoad: RHAnalyticsUtil::autolog(controller.className(), "viewDidLoad"); break;
            case LifecycleEvent::DidAppear: RHAnalyticsUtil::autolog(controller.className(), "viewDidAppear:"); break;
            case LifecycleEvent::DidDisappear:
                RHAnalyticsUtil::autolog(controller.className(), "viewDidDisappear:");
                break;
            default: break;
        }
    });
}
}  // namespace app_delegate_detail

using app_delegate_detail::delegateGlobals;
using app_delegate_detail::launchStep;

std::shared_ptr<RHAppDelegate> RHAppDelegate::sharedInstance() {
    auto& globals = delegateGlobals();
    if (!globals.instance) globals.instance = std::make_shared<RHAppDelegate>();
    return globals.instance;
}

void RHAppDelegate::resetForTesting() {
    auto& globals = delegateGlobals();
    globals.instance = nullptr;
    globals.services = {};
    globals.exitHandler = nullptr;
}
RH_TESTING_RESET(Screens, [] { RHAppDelegate::resetForTesting(); });

void RHAppDelegate::setServices(RHAppDelegateServices services) { delegateGlobals().services = std::move(services); }

// Gives a reference into the process-wide state, so a later setServices changes what a holder of
// it sees.
const RHAppDelegateServices& RHAppDelegate::services() { return delegateGlobals().services; }

// The handler takes the place of std::exit in the disk space dialog; an empty function brings
// std::exit back.
void RHAppDelegate::setExitHandler(std::function<void(int)> handler) {
    delegateGlobals().exitHandler = std::move(handler);
}

// The comparison is strict: a device with exactly kLargeDeviceMemoryThreshold bytes gets the small
// limit, and one byte more gets the large one.
uint64_t RHAppDelegate::animatedMemoryLimitForDeviceMemory(uint64_t physicalMemory) {
    return physicalMemory > kLargeDeviceMemoryThreshold ? kAnimatedMemoryLimitLargeDevice
                                                        : kAnimatedMemoryLimitSmallDevice;
}

void RHAppDelegate::makeWindow() {
    window_ = std::make_shared<Window>(Screen::mainBounds());
    // The main storyboard opens on the launch screen; without it (a program that registered no
    // scenes) the window gets a plain root.
    std::shared_ptr<ViewController> root;
    if (Storyboard::hasScene(kMainStoryboard, kLaunchScreenScene))
        root = Storyboard::instantiateInitialViewController(kMainStoryboard);
    // Also catches a storyboard that has the launch scene but yields no initial controller, so the
    // window is never given a null root.
    if (!root) root = std::make_shared<ViewController>();
    window_->setRootViewController(root);
}

bool RHAppDelegate::didFinishLaunchingWithOptions(const Value& launchOptions) {
    // Comes first because both ways on from here need the window: the disk space stop swaps its
    // root, and the normal path shows it at the end.
    makeWindow();
    // The interface turns within the app delegate's mask (every orientation while a web video plays).
    InterfaceOrientation::setSupportedOrientationsProvider(
        [](Window*) { return RHAppDelegate::sharedInstance()->supportedInterfaceOrientationsForWindow(); });
    HotPatchKit::startWithDebugMode(false);
    launchStep("hot-patch kit started");

    if (enableDiskCacheCleanOnStartUp()) {
        auto& cleaner = RHDiskCleaner::sharedInstance();
        if (cleaner.needStartUpClean()) {
            cleaner.clean();
            launchStep("disk check: caches cleaned");
        } else {
            launchStep("disk check: enough space");
        }
        // Asked after the cleaning step, whether or not that step cleaned anything, and this
        // answer alone decides if the launch stops.
        if (cleaner.needCloseAppClean()) {
            showNoEnoughSpace();
            // Leaving here skips the cache sizing, setUp, the push hand-over and the Facebook
            // launch. The window is already visible, since showNoEnoughSpace shows it itself.
            return true;
        }
    }

    sizeImageCaches();
    // Shake-to-edit is the window's own: a shake reaches the first responder (Window::injectShake).
    launchStep("shake-to-edit on");
    // Must run before the launch push is handed over, because the deep-link router and the
    // messaging engine that a push can lead to are set up in it.
    setUp();
    // The object-mapping layer logs no network traffic of its own here.
    launchStep("object-mapping network log off");
    const Value& push = launchOptions[kLaunchOptionsRemoteNotificationKey];
    if (!push.isNull()) {
        launchStep("launch push handed to the push helper");
        // The true marks the push that launched the app; pushes that arrive later go through
        // didReceiveRemoteNotification with false.
        if (services().didReceiveRemoteNotification) services().didReceiveRemoteNotification(push, true);
    }
    FacebookAppKit::enableUpdatesOnAccessTokenChange(true);
    FacebookAppKit::didFinishLaunching(launchOptions);
    launchStep("Facebook kit launched");
    // Shown only now, so that the sign-in checker and the dialog sinks from setUp are in place
    // when the first screen appears.
    window_->makeKeyAndVisible();
    return true;
}

// Replaces the whole interface with a white page and an alert whose added button leads to the
// storage settings. It takes the window from makeWindow, so it can't run before that.
void RHAppDelegate::showNoEnoughSpace() {
    stoppedForDiskSpace_ = true;
    auto blank = std::make_shared<ViewController>();
    blank->view()->setBackgroundColor(Color::white());
    window_->setRootViewController(blank);
    window_->makeKeyAndVisible();
    launchStep("disk check: not enough space, the app stops here");
    const Bundle& bundle = Bundle::main();
    auto alert = std::make_shared<AlertView>(
        bundle.localizedString("No Enough Space"),
        bundle.localizedString("Seems that you don't have enough space on your phone. Please go to iOS settings to "
                               "clear some storage and then open the app again."));
    alert->addButton(bundle.localizedString("open settings"), [] {
        Application::shared().openURL(kStorageSettingsURL);
        RH_LOG(Info) << "leaving for the storage settings";
        // Read when the button is tapped, not when the alert is built, so a handler set in between
        // still counts. With a handler, whether the process ends is up to the handler.
        auto& handler = delegateGlobals().exitHandler;
        if (handler)
            handler(0);
        else
            std::exit(0);
    });
    alert->show();
}

void RHAppDelegate::sizeImageCaches() {
    // The caches are made with the limits of this device's memory (ImageCaches); pictures are
    // decoded when shown, never ahead.
    ImageCaches::setUp();
    // The limits in the log line are read back from the cache, so they are the ones in force and
    // not the ones asked for. That is why setUp comes first.
    auto animated = ImageCaches::animatedImageCache();
    RH_LOG(Info) << "launch step: image caches sized (animated memory "
                 << animated->configuration().memoryCostLimit << " bytes, " << animated->configuration().diskCountLimit
                 << " files)";
}

// Runs the one-time preparations in a fixed order, before the window is shown. Several steps only
// start work, such as the template download and the clock sync, and the launch does not wait for
// their results.
void RHAppDelegate::setUp() {
    const auto& svc = services();
    if (svc.routerSetUp) svc.routerSetUp();
    launchStep("deep-link router set up");
    Application::shared().setNetworkActivityIndicatorVisible(false);
    launchStep("network activity indicator");
    // The image cache looks in the app's cache folder too (a read-only place of ImageCaches).
    launchStep("cache folder as an image source");
    ADTemplateZipHelper::downloadTemplate();
    launchStep("advert templates download started");
    RHAnalyticsUtil::setUp();
    RHLoggerUtil::setUp();
    // Placed after the analytics set-up, because the observer reports every screen event through
    // RHAnalyticsUtil.
    app_delegate_detail::installScreenLogging();
    launchStep("analytics and logger");
    RHObjectMapping::setUp();
    RHLocalObjectMapping::setUp();
    launchStep("object mappings");
    // With the feature off, this launch step leaves the stores unopened and writes no log line for
    // them.
    if (RHFeatures::sharedInstance().shouldInitDBOnAppLaunch()) {
        RHShellStores::openOnce();
        launchStep("stores opened");
    }
    // What the screens and dialogs need of the app before the first screen shows.
    installShellDialogSinks();
    installAnimationRecovery();
    // The gate gets a checker either way: the one from the services if set, else a question to the
    // current user. The fallback looks the user up at each check, so it follows sign-in and
    // sign-out.
    SignInGate::setChecker(svc.checkLoginStatus ? svc.checkLoginStatus
                                                : [] { return RHUserBasic::currentUser()->isLogin(); });
    if (svc.sharingKitSetUp) svc.sharingKitSetUp();
    launchStep("sharing kit set up");
    if (svc.messagingSetUp) svc.messagingSetUp();
    launchStep("messaging engine set up");
    auto user = RHUserBasic::currentUser();
    // The crash reporter gets an identifier only if somebody is signed in at launch; otherwise the
    // call is left out.
    if (user->isLogin()) {
        CrashReporter::shared().setUserIdentifier(user->userId());
        launchStep("crash reporter user");
    }
    RHTimeSyncer::sharedInstance().syncWithComplete();
    launchStep("server clock sync started");
}

// Called on resigning active and again on termination, so a single exit can start these fetches
// twice.
void RHAppDelegate::refetchRemoteSettings() {
    RHConfigParametersViewModel::sharedInstance()->fetchParametersFromServer();
    RHConfigItemViewModel::sharedInstance()->fetchArtistBlackListFromServer();
}

void RHAppDelegate::applicationWillResignActive() {
    refetchRemoteSettings();
    fixAudioSessionCrashWithActive(false);
}

void RHAppDelegate::applicationDidEnterBackground() {
    RHKlippetReadHelper::sendKlippetReadData();
    // iOS resigns an app before sending it to the background, so the session has normally been
    // deactivated once already; the call is repeated without checking for that.
    fixAudioSessionCrashWithActive(false);
}

void RHAppDelegate::applicationWillEnterForeground() {
    if (services().fireServerNotification) services().fireServerNotification();
    // Counterpart of the two deactivations above.
    fixAudioSessionCrashWithActive(true);
}

void RHAppDelegate::applicationDidBecomeActive() { FacebookAppKit::activateApp(); }

void RHAppDelegate::applicationWillTerminate() { refetchRemoteSettings(); }

void RHAppDelegate::applicationDidReceiveMemoryWarning() {
    auto cache = ImageCaches::imageCache();
    cache->clearMemory();
    // Clearing alone would let running downloads fill the memory again. The animated image cache
    // is left as it is.
    cache->cancelAllDownloads();
}

// In each case the delegate's own work runs first and the post follows, so observers see its
// effects. On returning to the foreground, for instance, the audio session has been dealt with
// before they hear of it.
void RHAppDelegate::deliver(AppLifecycleEvent event) {
    auto& app = Application::shared();
    switch (event) {
        case AppLifecycleEvent::DidBecomeActive:
            applicationDidBecomeActive();
            app.postDidBecomeActive();
            break;
        case AppLifecycleEvent::WillResignActive:
            applicationWillResignActive();
            app.postWillResignActive();
            break;
        case AppLifecycleEvent::DidEnterBackground:
            applicationDidEnterBackground();
            app.postDidEnterBackground();
            break;
        case AppLifecycleEvent::WillEnterForeground:
            applicationWillEnterForeground();
            app.postWillEnterForeground();
            break;
        case AppLifecycleEvent::WillTerminate:
            applicationWillTerminate();
            app.postWillTerminate();
            break;
        case AppLifecycleEvent::MemoryWarning:
            applicationDidReceiveMemoryWarning();
            app.postDidReceiveMemoryWarning();
            break;
    }
}

// Portrait is the rule; the other orientations are allowed only while isFull_ is set. The provider
// installed at launch asks this, so a change of the flag takes effect at the next question.
uint32_t RHAppDelegate::supportedInterfaceOrientationsForWindow() const {
    return isFull_ ? kOrientationMaskAll : kOrientationMaskPortrait;
}

// Compares the whole model code, not a prefix: "iPad3,3" is listed and gives true, while "iPad3,4"
// gives false.
bool RHAppDelegate::isAudioSessionWorkaroundDevice(const std::string& model) {
    static const char* const kModels[] = {"iPhone4,1", "iPhone4,2", "iPhone4,3", "iPad2,1", "iPad2,2",
                                          "iPad2,3",   "iPad2,4",   "iPad2,5",   "iPad2,6", "iPad2,7",
                                          "iPad3,1",   "iPad3,2",   "iPad3,3",   "iPod5,1"};
    for (const char* listed : kModels)
        if (model == listed) return true;
    return false;
}

// Sets the audio session active or inactive, but only on the listed older models running system 9
// or later; elsewhere it returns without touching the session. Failures end in analytics and the
// log, so the lifecycle callbacks that call it carry on regardless.
void RHAppDelegate::fixAudioSessionCrashWithActive(bool active) {
    if (!Device::systemVersionAtLeast("9") || !isAudioSessionWorkaroundDevice(Device::modelCode())) return;
    try {
        auto& session = AudioSession::sharedInstance();
        Status status = session.setActive(active);
        if (!status.ok()) {
            RHAnalyticsUtil::event("OldDeviceAudioSessionSetActiveFailed");
            RHAnalyticsUtil::logError(status.error());
            int retries = 0;
            // Retries follow one another without a pause on the calling thread. Counting the first
            // try, setActive runs at most kAudioSessionRetryLimit + 1 times.
            while (!status.ok() && retries < kAudioSessionRetryLimit) {
                ++retries;
                status = session.setActive(active);
            }
            if (!status.ok()) {
                // The wording names the state the session is left in: a failed activation logs
                // "inactive", a failed deactivation "active".
                RH_LOG(Warning) << "the audio session stays " << (active ? "inactive" : "active") << " after "
                                << kAudioSessionRetryLimit << " retries";
                return;
            }
        }
        RHAnalyticsUtil::event("OldDeviceAudioSessionSetActiveSuccessedAfterRetry");
    } catch (const std::exception& e) {
        RH_LOG(Warning) << "audio session: " << e.what();
    }
}

bool RHAppDelegate::openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation) {
    const auto& svc = services();
    // The router is asked first, so a link it accepts does not reach the Facebook or sharing kits,
    // even if it begins with "fb".
    if (svc.routerAcceptsURL && svc.routerAcceptsURL(url)) {
        if (svc.routerPostURL) svc.routerPostURL(url, Value{{"url", url}, {"sourceApplication", sourceApplication}});
        return true;
    }
    // True only when the text starts with "fb"; a later "fb" does not count.
    if (url.rfind("fb", 0) == 0) {
        if (Device::compareVersions(Device::systemVersion(), "9") < 0)
            return FacebookAppKit::openURL(url, sourceApplication, annotation);
        // From system 9 on the kit gets the link half a second later. The call has returned true
        // by then, so the kit's own answer is not passed on, and the arguments are captured by
        // value because the caller's references may have ended.
        RunLoop::main().postAfter(0.5, [url, sourceApplication, annotation] {
            FacebookAppKit::openURL(url, sourceApplication, annotation);
        });
        return true;
    }
    return SharingKitURLs::handleOpenURL(url, sourceApplication, annotation);
}

void RHAppDelegate::didRegisterUserNotificationSettings(const Value& settings) {
    if (services().didRegisterUserNotificationSettings) services().didRegisterUserNotificationSettings(settings);
}

void RHAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) {
    if (services().didRegisterForRemoteNotifications) services().didRegisterForRemoteNotifications(token);
}

void RHAppDelegate::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    if (services().didFailToRegisterForRemoteNotifications) services().didFailToRegisterForRemoteNotifications(error);
}

void RHAppDelegate::didReceiveRemoteNotification(const Value& payload) {
    // The false tells the handler that this push did not launch the app, so it has to judge by the
    // application state.
    if (services().didReceiveRemoteNotification) services().didReceiveRemoteNotification(payload, false);
}

void RHAppDelegate::didReceiveLocalNotification(const Value& notification) {
    if (services().didReceiveLocalNotification) services().didReceiveLocalNotification(notification);
}

}  // namespace rh
