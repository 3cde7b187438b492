/*
 * Drives the shared Application object by hand and checks what it reports. Lifecycle posts change
 * its state and then notify observers through the default notification center; background tasks
 * and URL opening are tried separately. The object is shared, so whatever a test leaves in it is
 * not tied to that test's scope.
 */
#include "platform/foundation/Application.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class ApplicationTest : public test::TestHomeTest {};

TEST_F(ApplicationTest, LifecyclePostsSetTheStateBeforeObserversRun) {
    auto& app = Application::shared();
    std::vector<std::pair<std::string, Application::State>> seen;
    // Its value is never read; its address identifies the observer when adding and removing it.
    int t;
    NotificationCenter::defaultCenter().addObserver(&t, "", [&](const Notification& n) {
        // The state is read during the callback, so a post that notified first would record the
        // previous state.
        seen.emplace_back(n.name, app.state());
    });
    app.postDidFinishLaunching();
    app.postDidBecomeActive();
    app.postWillResignActive();
    app.postDidEnterBackground();
    app.postDidReceiveMemoryWarning();
    app.postWillEnterForeground();
    app.postWillTerminate();
    using S = Application::State;
    // A memory warning leaves the state at Background, while termination moves it from Inactive to
    // Background.
    std::vector<std::pair<std::string, S>> expected = {
        {std::string(kApplicationDidFinishLaunchingNotification), S::Inactive},
        {std::string(kApplicationDidBecomeActiveNotification), S::Active},
        {std::string(kApplicationWillResignActiveNotification), S::Inactive},
        {std::string(kApplicationDidEnterBackgroundNotification), S::Background},
        {std::string(kApplicationDidReceiveMemoryWarningNotification), S::Background},
        {std::string(kApplicationWillEnterForegroundNotification), S::Inactive},
        {std::string(kApplicationWillTerminateNotification), S::Background},
    };
    EXPECT_EQ(seen, expected);
    // The callback refers to locals of this test, so it must be removed before they go out of
    // scope.
    NotificationCenter::defaultCenter().removeObserver(&t);
}

TEST_F(ApplicationTest, BackgroundTasksExpireUnlessEnded) {
    auto& app = Application::shared();
    int expired = 0;
    auto a = app.beginBackgroundTask([&] { ++expired; });
    // Adding 10 instead of 1 tells the handlers apart: a total of 10 means that this one ran and
    // the ended task's did not.
    app.beginBackgroundTask([&] { expired += 10; });
    EXPECT_NE(a, Application::kInvalidBackgroundTask);
    app.endBackgroundTask(a);
    app.expireBackgroundTasks();
    EXPECT_EQ(expired, 10);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, UrlsGoThroughTheInstalledOpenerAndAreRecorded) {
    auto& app = Application::shared();
    EXPECT_FALSE(app.openURL("prefs:root=General&path=USAGE"));
    EXPECT_FALSE(app.canOpenURL("instagram://app"));
    // The first function does the opening, the second answers canOpenURL by prefix.
    app.setUrlOpener([](const std::string&) { return true; },
                     [](const std::string& url) { return url.rfind("instagram:", 0) == 0; });
    EXPECT_TRUE(app.openURL("https://example.com/x"));
    EXPECT_TRUE(app.canOpenURL("instagram://app"));
    EXPECT_FALSE(app.canOpenURL("mailto:x"));
    // The first URL was refused but is still recorded, while canOpenURL questions leave no trace.
    EXPECT_EQ(app.openedUrls(), (std::vector<std::string>{"prefs:root=General&path=USAGE", "https://example.com/x"}));
    app.setIconBadgeNumber(-3);
    EXPECT_EQ(app.iconBadgeNumber(), 0);
}

}  // namespace
}  // namespace rh
