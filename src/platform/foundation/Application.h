// Application: the process-wide application state and its lifecycle notifications.
//
// The app shell drives the lifecycle with the post*() methods; each updates the state and posts
// the matching notification on NotificationCenter::defaultCenter() (object: none). Observers use
// the names below. Also: the icon badge number, the network-activity indicator, background tasks
// and the URL opener, each with a seam for tests.
//
// Main thread only (the state is readable from any thread).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rh {

inline constexpr std::string_view kApplicationDidFinishLaunchingNotification = "ApplicationDidFinishLaunching";
inline constexpr std::string_view kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";
inline constexpr std::string_view kApplicationWillResignActiveNotification = "ApplicationWillResignActive";
inline constexpr std::string_view kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackground";
inline constexpr std::string_view kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForeground";
inline constexpr std::string_view kApplicationDidReceiveMemoryWarningNotification =
    "ApplicationDidReceiveMemoryWarning";
inline constexpr std::string_view kApplicationWillTerminateNotification = "ApplicationWillTerminate";
inline constexpr std::string_view kApplicationProtectedDataWillBecomeUnavailableNotification =
    "ApplicationProtectedDataWillBecomeUnavailable";
inline constexpr std::string_view kApplicationProtectedDataDidBecomeAvailableNotification =
    "ApplicationProtectedDataDidBecomeAvailable";

class Application {
public:
    enum class State { Active, Inactive, Background };
    using BackgroundTaskId = int64_t;
    static constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

    static Application& shared();
    // Back to a fresh, inactive application (pending background tasks dropped, seams cleared).
    static void resetForTesting();

    State state() const { return state_.load(); }

    // Lifecycle, as the shell reports it. Each sets the state, then posts its notification.
    void postDidFinishLaunching();        // state Inactive
    void postDidBecomeActive();           // Active
    void postWillResignActive();          // Inactive
    void postDidEnterBackground();        // Background
    void postWillEnterForeground();       // Inactive
    void postDidReceiveMemoryWarning();   // state unchanged
    void postWillTerminate();             // Background
    // The device locked with data protection on, and unlocked again: state unchanged.
    void postProtectedDataWillBecomeUnavailable();
    void postProtectedDataDidBecomeAvailable();

    int64_t iconBadgeNumber() const;
    void setIconBadgeNumber(int64_t number);
    bool isNetworkActivityIndicatorVisible() const;
    void setNetworkActivityIndicatorVisible(bool visible);
    // Idle sleep: while the idle timer is disabled the device does not dim or lock for lack of
    // touches (the display window keeps the desktop's screen saver off). Off at start.
    bool isIdleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);

    // Background work that asks for time before suspension. The expiration handler runs if the
    // shell expires the task (expireBackgroundTasks) before endBackgroundTask.
    BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskId task);
    size_t backgroundTaskCount() const;
    // Runs and forgets the handlers of every open task (the shell, when time runs out).
    void expireBackgroundTasks();

    // URL opening goes through a handler the shell installs; without one nothing opens and
    // canOpenURL answers false. Every openURL call is recorded for tests.
    using UrlHandler = std::function<bool(const std::string& url)>;
    void setUrlOpener(UrlHandler open, UrlHandler canOpen);
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    std::vector<std::string> openedUrls() const;

private:
    Application() = default;
    void setStateAndPost(State state, std::string_view name, bool changeState = true);

    std::atomic<State> state_{State::Inactive};
    mutable std::mutex mutex_;
    int64_t badge_ = 0;
    bool networkIndicator_ = false;
    bool idleTimerDisabled_ = false;
    BackgroundTaskId nextTask_ = 1;
    std::map<BackgroundTaskId, std::function<void()>> tasks_;
    UrlHandler open_, canOpen_;
    std::vector<std::string> opened_;
};

}  // namespace rh
