// The sign-in gate, sign-out and account deletion, over a launch screen with the tab bar presented
// on it (as the app shows them), the push token unbound on the loopback double.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "api/ApiTestSupport.h"
#include "common/NotificationCenterAddition.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/PushCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHContext.h"
#include "shell/RHAPNSHelper.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellSeams.h"
#include "widgets/SharedWidgets.h"
#include "ShellTestSupport.h"

namespace rh::test {
namespace {

class RHLoginUtilTest : public ApiServerTest {
protected:
    // A round trip to the loopback double, on a loaded two-core sanitizer run, gets a minute.
    static bool waitFor(const std::function<bool()>& done, double seconds = 60.0) {
        return ApiServerTest::waitFor(done, seconds);
    }
    void SetUp() override {
        ApiServerTest::SetUp();
        resetShell();
        double_->answerOk("POST", "rest/v2/users/unbinddevice");
        double_->answerOk("POST", "rest/v2/users/binddevice");
        launch_ = std::make_shared<ViewController>();
        window_->setRootViewController(launch_);
        window_->makeKeyAndVisible();
        tabs_ = std::make_shared<TabBarController>();
        screen_ = std::make_shared<ViewController>();
        tabs_->setViewControllers({NavigationController::withRootViewController(screen_)});
        launch_->presentViewController(tabs_, false);
        RunLoop::main().runUntilIdle();
        NotificationCenter::defaultCenter().addObserver(this, std::string(kUserLoginStatusChangeNotification),
                                                        [this](const Notification&) {
                                                            ++loginChanges_;
                                                            changedOverTabBar_ = launch_->presentedViewController() != nullptr;
                                                        });
        // A download that stays running until the test ends.
        plain_->service().endpoint("GET", "slow.mp4", [this](const RecordedRequest&) {
            std::unique_lock lock(releaseMutex_);
            releaseDownload_.wait_for(lock, std::chrono::seconds(600), [this] { return released_; });
            return ServiceDouble::ok();
        });
        downloadUrl_ = plain_->baseUrl("127.0.0.1") + "slow.mp4";
    }
    void TearDown() override {
        {
            std::lock_guard lock(releaseMutex_);
            released_ = true;
        }
        releaseDownload_.notify_all();
        NotificationCenter::defaultCenter().removeObserver(this);
        QFBlobDownloadManager::resetForTesting();
        resetShell();
        ApiServerTest::TearDown();
    }
    static void resetShell() {
        resetShellState();
        SignInGate::setChecker(nullptr);
    }
    void startDownload() {
        QFBlobDownloadManager::sharedInstance().startDownloadWithURL(downloadUrl_, std::nullopt, {}, {}, {}, {});
    }
    bool downloading() const { return QFBlobDownloadManager::sharedInstance().isDownloading(downloadUrl_); }
    // A running download that is cancelled ends as soon as its transfer stops (the server holds it
    // until the test ends: a minute's wait, which a loaded machine needs, still tells a cancel from
    // the end of the download).
    bool downloadCancelled() const { return waitFor([this] { return !downloading(); }, 60); }
    static Value bodyOf(const RecordedRequest& request) {
        auto body = Value::fromJson(request.body);
        EXPECT_TRUE(body.ok()) << request.body;
        return body.ok() ? *body : Value();
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
    std::shared_ptr<ViewController> launch_, screen_;
    std::shared_ptr<TabBarController> tabs_;
    UITestDriver driver_{window_.get()};
    int loginChanges_ = 0;
    bool changedOverTabBar_ = false;
    std::string downloadUrl_;
    std::mutex releaseMutex_;
    std::condition_variable releaseDownload_;
    bool released_ = false;
};

TEST_F(RHLoginUtilTest, ASignedInUserPassesTheGateWithoutAnAlert) {
    signInSession("me", "7");
    EXPECT_TRUE(RHLoginUtil::checkLoginStatus());
    EXPECT_EQ(AlertView::topAlert(), nullptr);
    RHLoginUtil::installSignInGate();
    EXPECT_TRUE(SignInGate::checkLoginStatus());
}

TEST_F(RHLoginUtilTest, TheGateInvitesASignedOutUserAndLogInReturnsToSignIn) {
    EXPECT_FALSE(RHLoginUtil::checkLoginStatus());
    auto alert = AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Get Your Account!");
    EXPECT_EQ(alert->message(), "Join reelhop now to use this function.");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Log In", "Cancel"}));
    EXPECT_EQ(alert->cancelButtonIndex(), std::optional<size_t>(0));

    // "Cancel" changes nothing.
    ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(launch_->presentedViewController(), tabs_.get());
    EXPECT_EQ(loginChanges_, 0);

    // "Log In" dismisses the top-most screen's container (the tab bar), then announces the change.
    startDownload();
    EXPECT_TRUE(downloading());
    EXPECT_FALSE(RHLoginUtil::checkLoginStatus());
    ASSERT_TRUE(driver_.pressAlertButton("Log In").ok());
    EXPECT_TRUE(downloadCancelled());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(launch_->presentedViewController(), nullptr);
    EXPECT_EQ(loginChanges_, 1);
    EXPECT_FALSE(changedOverTabBar_);  // announced once the dismissal was done
}

TEST_F(RHLoginUtilTest, SignOutUnbindsWithTheLeavingUserThenEndsTheSession) {
    auto session = signInSession("leaving-bid", "77");
    UserDefaults::standard().setString("1234abcd", kDeviceTokenDefaultsKey);
    startDownload();

    EXPECT_TRUE(downloading());
    RHLoginUtil::logOut();
    // At once: the session marked signed out but not cleared, the leaving bid kept.
    EXPECT_FALSE(session->isLogin());
    EXPECT_EQ(RHUserBasic::currentUser(), session);
    EXPECT_EQ(session->bid(), "leaving-bid");
    EXPECT_EQ(RHContext::sharedInstance().getObject(kContextLogoutBidKey), Value("leaving-bid"));
    EXPECT_EQ(loginChanges_, 0);
    // The download, cancelled at once, ends as soon as its transfer stops (at once only when it had
    // not started yet).
    EXPECT_TRUE(downloadCancelled());

    // Once the tab bar is gone: the session is ended fully.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(launch_->presentedViewController(), nullptr);
    EXPECT_EQ(loginChanges_, 1);
    EXPECT_FALSE(changedOverTabBar_);
    EXPECT_NE(RHUserBasic::currentUser(), session);
    EXPECT_EQ(RHUserBasic::currentUser()->getSliderShowCookie(), std::nullopt);
    EXPECT_EQ(RHAPNSHelper::storedDeviceToken(), "1234abcd");  // the token survives sign-out

    ASSERT_TRUE(waitFor([&] { return !double_->service().requestsTo("rest/v2/users/unbinddevice").empty(); }));
    auto unbind = double_->service().requestsTo("rest/v2/users/unbinddevice").front();
    Value body = bodyOf(unbind);
    EXPECT_EQ(body["userId"], Value("leaving-bid"));
    EXPECT_EQ(body["deviceToken"], Value("1234abcd"));
}

class DeletionTest : public RHLoginUtilTest {
protected:
    void SetUp() override {
        RHLoginUtilTest::SetUp();
        StoreSeams::setSessionRequests(StoreSessionRequests{
            [this](std::shared_ptr<RHUserBasic>) { calls_.push_back("logoutUser"); },
            [this](std::function<void(Status)> done) {
                calls_.push_back(launch_->presentedViewController() ? "deleteMe over the tab bar" : "deleteMe");
                deleteSucceeds_ ? done(Status()) : done(Error(std::string("test"), int64_t(1), std::string_view("deletion refused")));
            },
            {}});
    }
    std::vector<std::string> calls_;
    bool deleteSucceeds_ = true;
};

TEST_F(DeletionTest, CancelKeepsTheSessionAndTheDownloads) {
    auto session = signInSession("me", "7");
    startDownload();
    RHLoginUtil::deleteAccount();
    auto alert = AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Delete Account");
    EXPECT_EQ(alert->message(), "Are you sure to delete this account?");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Cancel", "Yes"}));
    EXPECT_TRUE(session->isLogin());  // nothing before the answer
    ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
    drain(0.3);
    EXPECT_TRUE(downloading());
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(session->isLogin());
    EXPECT_EQ(launch_->presentedViewController(), tabs_.get());
    EXPECT_TRUE(calls_.empty());
}

TEST_F(DeletionTest, YesSignsOutDismissesThenDeletes) {
    auto session = signInSession("me", "7");
    startDownload();
    RHLoginUtil::deleteAccount();
    EXPECT_TRUE(downloading());
    ASSERT_TRUE(driver_.pressAlertButton("Yes").ok());
    EXPECT_TRUE(downloadCancelled());
    EXPECT_EQ(RHContext::sharedInstance().getObject(kContextLogoutBidKey), Value("me"));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(launch_->presentedViewController(), nullptr);
    EXPECT_EQ(calls_, (std::vector<std::string>{"deleteMe", "logoutUser"}));
    EXPECT_NE(RHUserBasic::currentUser(), session);
    EXPECT_EQ(AlertView::topAlert(), nullptr);
    EXPECT_EQ(loginChanges_, 1);
}

TEST_F(DeletionTest, AFailedDeletionSaysSoAndEndsTheSession) {
    deleteSucceeds_ = false;
    auto session = signInSession("me", "7");
    RHLoginUtil::deleteAccount();
    ASSERT_TRUE(driver_.pressAlertButton("Yes").ok());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls_, (std::vector<std::string>{"deleteMe", "logoutUser"}));
    auto alert = AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Account Not Deleted");
    // Not left signed out with the user's token and data: the session is ended fully.
    EXPECT_NE(RHUserBasic::currentUser(), session);
    EXPECT_EQ(RHUserBasic::currentUser()->getSliderShowCookie(), std::nullopt);
    EXPECT_FALSE(RHUserBasic::currentUser()->isLogin());
    EXPECT_EQ(loginChanges_, 1);
}

}  // namespace
}  // namespace rh::test
