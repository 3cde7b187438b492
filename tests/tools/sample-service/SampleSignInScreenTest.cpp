// The e-mail log-in screen against the sample service: the account signs in through the screen as a
// person would, with its e-mail address, over the app's pinned and signed pipeline; a wrong password
// is refused and signs nobody in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SampleServiceFixture.h"
#include "accounts/AccountsScenes.h"
#include "accounts/RHEmailLoginViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// A test sees the result of a log-in in two places: announcements_, which the observer raises for
// each UserLoginStatusChange, and the alert on top. logIn drives the fields and the button through
// driver_ and returns once one of the two has shown, and the tests then say which one it had to
// be.
class SampleSignInScreenTest : public SampleServiceFixture {
protected:
    // logIn steps the main run loop by whole seconds with advance, which needs a clock the test
    // controls instead of real time.
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        // The base set-up comes first because the next line checks the server_ it leaves behind;
        // without a service there is nothing to sign in to.
        SampleServiceFixture::SetUp();
        ASSERT_TRUE(server_);
        RHUserBasic::resetForTesting();
        Device::setScreen(Size{320, 568}, 2);
        registerAccountsScenes();
        // The lambda holds this, so TearDown has to remove the observer before the fixture is
        // destroyed.
        NotificationCenter::defaultCenter().addObserver(this, "UserLoginStatusChange",
                                                        [this](const Notification&) { ++announcements_; });
        nav_ = NavigationController::withRootViewController(std::make_shared<ViewController>());
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        while (auto alert = AlertView::topAlert()) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex().value_or(0));
        window_->setRootViewController(nullptr);
        RHUserBasic::resetForTesting();
        SampleServiceFixture::TearDown();
    }

    std::string accountUserId() const {
        // The id comes from the generated world, not from the app, so the comparison in the test
        // has an independent side. An unknown bid gives an empty string.
        for (const auto& user : *world_->users.ifArray())
            if (user["bid"].stringValue() == world_->accountBid) return user["userId"].stringValue();
        return {};
    }
    // Opens the log-in screen, types the name and the password and taps "log in"; waits for the
    // announcement or an alert.
    void logIn(const std::string& name, const std::string& password) {
        // The cast gives null if the storyboard builds another class under this identifier, and
        // the assertion after it stops the helper there.
        auto screen = std::dynamic_pointer_cast<RHEmailLoginViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(), "emailLogin"));
        ASSERT_TRUE(screen);
        nav_->pushViewController(screen, false);
        RunLoop::main().runUntilIdle();
        RunLoop::main().advance(1.0);
        // The driver types into whatever has the focus, so the name reaches the right field only
        // if the screen has focused it by itself. The password field is tapped first for the same
        // reason.
        ASSERT_TRUE(screen->emailTextField->isFirstResponder());
        ASSERT_TRUE(driver_.type(name).ok());
        ASSERT_TRUE(driver_.tap(*screen->passwordTextField).ok());
        ASSERT_TRUE(driver_.type(password).ok());
        // Read before the tap, so an announcement made during the tap itself still counts as new.
        const int before = announcements_;
        ASSERT_TRUE(driver_.tap(*screen->loginButton).ok());
        ASSERT_TRUE(waitFor([&] { return announcements_ > before || AlertView::topAlert(); }, 60));
        // The extra second lets a late alert or a second announcement arrive, so that the exact
        // counts of 1 and 0 in the tests mean something.
        RunLoop::main().advance(1.0);
        RunLoop::main().runUntilIdle();
    }
    static std::string alertTitle() {
        auto alert = AlertView::topAlert();
        return alert ? alert->title() : std::string();
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Initialised from window_, so it must stay declared after it: members are built in the order
    // of declaration.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<NavigationController> nav_;
    int announcements_ = 0;
};

TEST_F(SampleSignInScreenTest, TheAccountSignsInWithItsEmail) {
    logIn(world_->secrets.email, world_->secrets.password);
    EXPECT_EQ(alertTitle(), "");
    EXPECT_EQ(announcements_, 1);
    EXPECT_TRUE(RHUserBasic::currentUser()->isLogin());
    EXPECT_EQ(RHUserBasic::currentUser()->userId(), accountUserId());
    EXPECT_EQ(RHUserBasic::currentUser()->email(), world_->secrets.email);
}

TEST_F(SampleSignInScreenTest, AWrongPasswordIsRefusedAndSignsNobodyIn) {
    // One added letter makes the password differ from the right one whatever the world generated.
    logIn(world_->secrets.email, world_->secrets.password + "x");
    EXPECT_NE(alertTitle(), "");
    EXPECT_EQ(announcements_, 0);
    EXPECT_FALSE(RHUserBasic::currentUser()->isLogin());
}

}  // namespace
}  // namespace rh::test
