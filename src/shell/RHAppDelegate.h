// RHAppDelegate: the application delegate. It decides whether the app may start at all (free disk
// space), sizes the image caches, starts the app-wide services in a fixed order, makes the window
// with the main storyboard's initial scene (the launch screen) and forwards the lifecycle, URL and
// push callbacks to the services that own them. It builds no screen of the normal interface itself.
//
// The services that the deep-link router, the push helper, the count polling, the sharing set-up
// and the messaging engine provide reach the delegate through RHAppDelegateServices, installed by
// whoever builds them (unset entries do nothing). Every launch step writes one log line
// "launch step: <name>" (tests read the order from them).
//
// Main thread only, except that setUp's remote work runs inside the services themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

class Window;
class ViewController;

// The launch option that holds a remote notification's payload.
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "remoteNotification";
// The system page the "No Enough Space" alert opens.
inline constexpr const char* kStorageSettingsURL = "prefs:root=General&path=USAGE";
inline constexpr int kAudioSessionRetryLimit = 3;
inline constexpr uint64_t kAnimatedMemoryLimitSmallDevice = 104857600;   // 100 MiB
inline constexpr uint64_t kAnimatedMemoryLimitLargeDevice = 262144000;   // 250 MiB
inline constexpr uint64_t kLargeDeviceMemoryThreshold = 1572864000;      // more than this: large
inline constexpr size_t kAnimatedDiskCountLimit = 256;

struct RHAppDelegateServices {
    // The deep-link router: load the routing table and observe; whether a URL is one of the app's
    // own; post a URL with its user info (no sender).
    std::function<void()> routerSetUp;
    std::function<bool(const std::string& url)> routerAcceptsURL;
    std::function<void(const std::string& url, const Value& userInfo)> routerPostURL;
    // The push helper.
    std::function<void(const Value& payload, bool fromLaunch)> didReceiveRemoteNotification;
    std::function<void(const Value& settings)> didRegisterUserNotificationSettings;
    std::function<void(const std::string& deviceToken)> didRegisterForRemoteNotifications;
    std::function<void(const Error& error)> didFailToRegisterForRemoteNotifications;
    std::function<void(const Value& notification)> didReceiveLocalNotification;
    // The count polling's "refresh the notification counts" on returning to the foreground.
    std::function<void()> fireServerNotification;
    // The sharing kit's registration of every outside network.
    std::function<void()> sharingKitSetUp;
    // The messaging engine's start with the app's host adapter.
    std::function<void()> messagingSetUp;
    // The sign-in gate (asks the user to sign in when it answers NO); unset: the session's status.
    std::function<bool()> checkLoginStatus;
};

// The platform's lifecycle callbacks, as the process entry delivers them.
enum class AppLifecycleEvent { DidBecomeActive, WillResignActive, DidEnterBackground, WillEnterForeground, WillTerminate, MemoryWarning };

class RHAppDelegate {
public:
    static std::shared_ptr<RHAppDelegate> sharedInstance();
    static void resetForTesting();

    static void setServices(RHAppDelegateServices services);
    static const RHAppDelegateServices& services();
    // How the process ends (the storage alert's button); std::exit unless a test replaces it.
    static void setExitHandler(std::function<void(int status)> handler);

    // The launch sequence; always answers YES. Makes the window key and visible.
    bool didFinishLaunchingWithOptions(const Value& launchOptions);
    bool enableDiskCacheCleanOnStartUp() const { return true; }
    // The app-wide services, in order.
    void setUp();

    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    void applicationDidReceiveMemoryWarning();
    // As the platform does: the delegate's callback first, then the application's notification
    // (which the router, the tab bar, the in-memory context and others observe).
    void deliver(AppLifecycleEvent event);

    // Orientation masks: every orientation (30) while isFull, else portrait (2).
    static constexpr uint32_t kOrientationMaskAll = 30;
    static constexpr uint32_t kOrientationMaskPortrait = 2;
    uint32_t supportedInterfaceOrientationsForWindow() const;
    bool isFull() const { return isFull_; }
    void setIsFull(bool full) { isFull_ = full; }

    // The audio-session workaround for older devices on system 9 and later.
    void fixAudioSessionCrashWithActive(bool active);
    static bool isAudioSessionWorkaroundDevice(const std::string& model);

    bool openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);

    void didRegisterUserNotificationSettings(const Value& settings);
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token);
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error);
    void didReceiveRemoteNotification(const Value& payload);
    void didReceiveLocalNotification(const Value& notification);

    std::shared_ptr<Window> window() const { return window_; }
    // Whether the launch stopped at the "No Enough Space" alert.
    bool stoppedForDiskSpace() const { return stoppedForDiskSpace_; }
    // The animated-image cache's limits chosen by the launch (memory cost, disk file count).
    static uint64_t animatedMemoryLimitForDeviceMemory(uint64_t physicalMemory);

private:
    void makeWindow();
    void showNoEnoughSpace();
    void sizeImageCaches();
    void refetchRemoteSettings();

    std::shared_ptr<Window> window_;
    bool isFull_ = false;
    bool stoppedForDiskSpace_ = false;
};

}  // namespace rh
