/*
 * Keeps one process-wide record of the application's state and passes lifecycle changes on to
 * observers. The lifecycle methods go through setStateAndPost, which stores the state and then
 * posts a name on the default notification center. The state is atomic, while the badge, flags,
 * tasks and URL handlers share mutex_. Handlers supplied by callers run after that mutex is
 * released, so they can call back into this object.
 */
#include "platform/foundation/Application.h"

#include "platform/foundation/NotificationCenter.h"

namespace rh {

Application& Application::shared() {
    static Application app;
    return app;
}

void Application::resetForTesting() {
    Application& a = shared();
    std::lock_guard lock(a.mutex_);
    a.state_ = State::Inactive;
    a.badge_ = 0;
    a.networkIndicator_ = false;
    a.idleTimerDisabled_ = false;
    // nextTask_ is not rewound: an id handed out before the reset can then never end a task begun
    // after it.
    a.tasks_.clear();
    a.open_ = nullptr;
    a.canOpen_ = nullptr;
    a.opened_.clear();
}

// With changeState false the state argument is ignored, so a value loaded by the caller is not
// written back over a change made meanwhile. The store comes before the post so that an observer
// reading state() finds the new value. mutex_ is not held here.
void Application::setStateAndPost(State state, std::string_view name, bool changeState) {
    if (changeState) state_ = state;
    NotificationCenter::defaultCenter().post(name);
}

void Application::postDidFinishLaunching() {
    setStateAndPost(State::Inactive, kApplicationDidFinishLaunchingNotification);
}
void Application::postDidBecomeActive() { setStateAndPost(State::Active, kApplicationDidBecomeActiveNotification); }
void Application::postWillResignActive() {
    setStateAndPost(State::Inactive, kApplicationWillResignActiveNotification);
}
void Application::postDidEnterBackground() {
    setStateAndPost(State::Background, kApplicationDidEnterBackgroundNotification);
}
void Application::postWillEnterForeground() {
    setStateAndPost(State::Inactive, kApplicationWillEnterForegroundNotification);
}
void Application::postDidReceiveMemoryWarning() {
    setStateAndPost(state_.load(), kApplicationDidReceiveMemoryWarningNotification, false);
}
void Application::postWillTerminate() {
    setStateAndPost(State::Background, kApplicationWillTerminateNotification);
}
void Application::postProtectedDataWillBecomeUnavailable() {
    setStateAndPost(state_.load(), kApplicationProtectedDataWillBecomeUnavailableNotification, false);
}
void Application::postProtectedDataDidBecomeAvailable() {
    setStateAndPost(state_.load(), kApplicationProtectedDataDidBecomeAvailableNotification, false);
}

int64_t Application::iconBadgeNumber() const {
    std::lock_guard lock(mutex_);
    return badge_;
}
void Application::setIconBadgeNumber(int64_t number) {
    std::lock_guard lock(mutex_);
    // A negative count is stored as 0, so the badge read back is never below zero.
    badge_ = number < 0 ? 0 : number;
}
bool Application::isNetworkActivityIndicatorVisible() const {
    std::lock_guard lock(mutex_);
    return networkIndicator_;
}
void Application::setNetworkActivityIndicatorVisible(bool visible) {
    std::lock_guard lock(mutex_);
    networkIndicator_ = visible;
}
bool Application::isIdleTimerDisabled() const {
    std::lock_guard lock(mutex_);
    return idleTimerDisabled_;
}
void Application::setIdleTimerDisabled(bool disabled) {
    std::lock_guard lock(mutex_);
    idleTimerDisabled_ = disabled;
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    std::lock_guard lock(mutex_);
    BackgroundTaskId id = nextTask_++;
    tasks_.emplace(id, std::move(expirationHandler));
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId task) {
    std::lock_guard lock(mutex_);
    // Erasing an unknown, already ended or expired id does nothing.
    tasks_.erase(task);
}

size_t Application::backgroundTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void Application::expireBackgroundTasks() {
    std::map<BackgroundTaskId, std::function<void()>> expiring;
    {
        std::lock_guard lock(mutex_);
        // The swap empties tasks_ in one step under the lock. A handler may then end its own task
        // harmlessly, and a task it begins waits for the next expiry instead of joining this pass.
        expiring.swap(tasks_);
    }
    for (auto& [id, handler] : expiring)
        if (handler) handler();
}

void Application::setUrlOpener(UrlHandler open, UrlHandler canOpen) {
    std::lock_guard lock(mutex_);
    open_ = std::move(open);
    canOpen_ = std::move(canOpen);
}

bool Application::openURL(const std::string& url) {
    UrlHandler open;
    {
        std::lock_guard lock(mutex_);
        // The URL is recorded before the opener is consulted, so it is listed even when nothing
        // opens it.
        opened_.push_back(url);
        open = open_;
    }
    return open ? open(url) : false;
}

bool Application::canOpenURL(const std::string& url) const {
    UrlHandler canOpen;
    {
        std::lock_guard lock(mutex_);
        canOpen = canOpen_;
    }
    return canOpen ? canOpen(url) : false;
}

std::vector<std::string> Application::openedUrls() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace rh
