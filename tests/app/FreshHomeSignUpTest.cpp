// A person's first run on a fresh home, through the real sign-in screens: the onboarding pages up to
// the sign-in landing, e-mail sign-up, a camera photo for the profile, continue, the follow
// suggestions' follow, and the tab bar; afterwards no file of the home holds the typed password.
#include <gtest/gtest.h>

#include <functional>

#include "ShellScreensTestSupport.h"
#include "accounts/AccountsScenes.h"
#include "accounts/RHEmailRegisterViewController.h"
#include "accounts/RHFollowFeaturedUsersViewController.h"
#include "accounts/RHLoginViewController.h"
#include "accounts/RHRegisterAvatarViewController.h"
#include "platform/kits/ImagePickerController.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "services/RHConfigurationUtil.h"
#include "store/RHUserBasic.h"
#include "widgets/SharedWidgets.h"
#include "support/HomeFiles.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {
namespace {

constexpr const char* kPhotoHost = "photos.outside.test";
constexpr const char* kPassword = "Fresh-Pass-77";

class FreshHomeSignUpTest : public ShellScreensTest {
protected:
    // The real sign-in scenes, before the shell's stand-ins.
    void registerRealScenes() override { registerAccountsScenes(); }
    void SetUp() override {
        ShellScreensTest::SetUp();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kPhotoHost}));
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"},
                                              {"ops.reelhop.test", "127.0.0.1"},
                                              {kOutsideHost, "127.0.0.1"},
                                              {kPlainOwnHost, "127.0.0.1"},
                                              {kPhotoHost, "127.0.0.1"}});
        // The service's remote settings, as a real one has them.
        double_->setConfigItem("parameters", Value{{"skip-login", "false"}});
        double_->setConfigItem("artistBlackList", Value(""));
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([&](OlderApiDouble::Model& m) {
            m.storageEndpoint = storage_->endpoint(kPhotoHost);
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"handle", "fresh_kim"}, {"nickName", "fresh_kim"}};
        });
    }
    void TearDown() override {
        while (auto alert = AlertView::topAlert()) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex().value_or(0));
        ShellScreensTest::TearDown();
        api_.reset();
        storage_.reset();
        // The next program's tests get the shell's stand-ins again.
        Storyboard::unregisterStoryboard("Login");
    }
    // The progress overlays in the key window.
    static size_t hudsShown() {
        size_t n = 0;
        std::function<void(View&)> walk = [&](View& v) {
            if (dynamic_cast<ProgressHUD*>(&v) && !v.isHidden() && v.alpha() > 0) ++n;
            for (auto& sub : v.subviews()) walk(*sub);
        };
        if (Window* w = Window::keyWindow()) walk(*w);
        return n;
    }
    template <class T>
    static std::shared_ptr<T> topOfOnboarding() {
        auto s = splash();
        if (!s || !s->loginVC() || !s->loginVC()->topViewController()) return nullptr;
        return std::dynamic_pointer_cast<T>(s->loginVC()->topViewController()->shared());
    }

    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
};

TEST_F(FreshHomeSignUpTest, OnboardingSignUpPhotoFollowAndTheTabBar) {
    launch();
    ASSERT_TRUE(wizard());
    UITestDriver driver(Window::keyWindow());
    // "" when the tap lands; else why not, with the alert in the way if there is one.
    auto tap = [&driver](const View& view) -> std::string {
        auto tapped = driver.tap(view);
        if (tapped.ok()) return "";
        auto alert = AlertView::topAlert();
        return tapped.error().debugDescription() + (alert ? " [" + alert->title() + " / " + alert->message() + "]" : "");
    };

    // The onboarding pages lead to the real landing.
    auto landing = std::dynamic_pointer_cast<RHLoginViewController>(wizard()->loginVC());
    ASSERT_TRUE(landing);
    while (!wizard()->nextButton()->isHidden()) {
        wizard()->nextTapped();
        settle();
    }
    EXPECT_EQ(wizard()->paging()->currentPage(), 2);
    EXPECT_FALSE(RHUserBasic::currentUser()->isLogin());

    // E-mail sign-up from the landing's sheet.
    ASSERT_EQ(tap(*landing->emailButton), "");
    ASSERT_TRUE(driver.pressSheetButton("sign up").ok());
    settle();
    auto form = topOfOnboarding<RHEmailRegisterViewController>();
    ASSERT_TRUE(form);
    ASSERT_EQ(tap(*form->emailTextField), "");
    ASSERT_TRUE(driver.type("fresh@example.com").ok());
    ASSERT_EQ(tap(*form->passwordTextField), "");
    ASSERT_TRUE(driver.type(kPassword).ok());
    ASSERT_EQ(tap(*form->nameTextField), "");
    ASSERT_TRUE(driver.type("fresh_kim").ok());
    ASSERT_EQ(tap(*form->registerButton), "");
    ASSERT_TRUE(waitUntil([] { return topOfOnboarding<RHRegisterAvatarViewController>() != nullptr; }));
    settle();
    const auto profiles = api_->model().profiles;
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0]["email"].stringValue(), "fresh@example.com");
    EXPECT_EQ(profiles[0]["handle"].stringValue(), "fresh_kim");
    EXPECT_TRUE(RHUserBasic::currentUser()->isLogin());
    EXPECT_FALSE(splash()->appTab()) << "no tab bar under the photo step";

    // A camera photo, uploaded and recorded as the icon; then continue.
    auto step = topOfOnboarding<RHRegisterAvatarViewController>();
    ASSERT_EQ(tap(*step->avatarButton), "");
    ASSERT_TRUE(driver.pressSheetButton("Camera").ok());
    settle();
    auto picker = step->lastPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->takePicture());
    ASSERT_TRUE(picker->choose());
    ASSERT_TRUE(waitUntil([&] { return !api_->model().changedIcons.empty(); }));
    const std::string icon = api_->model().changedIcons.front();
    ASSERT_TRUE(waitUntil([&] { return RHUserBasic::currentUser()->icon() == icon; }));
    EXPECT_EQ(storage_->uploads().size(), 1u);
    // The upload's progress overlay goes once the upload is through.
    EXPECT_TRUE(waitUntil([] { return hudsShown() == 0; })) << hudsShown() << " overlays left";
    settle();
    ASSERT_EQ(tap(*step->continueButton), "");
    step.reset();
    picker.reset();

    // The first sign-in on the device: the follow suggestions, then the tab bar after following.
    ASSERT_TRUE(waitUntil([] { return splash()->featureUserVC() != nullptr; }))
        << "tab " << bool(splash()->appTab()) << " login " << bool(splash()->loginVC()) << " top "
        << [] {
               auto login = splash()->loginVC();
               auto top = login ? login->topViewController() : nullptr;
               return top ? typeid(*top).name() : "-";
           }();
    settle();
    auto prompt = std::dynamic_pointer_cast<RHFollowFeaturedUsersViewController>(splash()->featureUserVC());
    ASSERT_TRUE(prompt);
    ASSERT_EQ(tap(*prompt->followAllButton), "");
    ASSERT_TRUE(waitForTabBar());
    settle();
    EXPECT_EQ(api_->model().followRandomCounts, std::vector<int64_t>{50});
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shownFeaturedUsers().boolValue());
    EXPECT_FALSE(splash()->featureUserVC());
    EXPECT_FALSE(splash()->loginVC());
    EXPECT_EQ(RHUserBasic::currentUser()->userId(), "900");

    // Nothing the home keeps holds the typed password.
    drain(0.3);
    const auto holding = filesHolding(home_.path(), kPassword);
    EXPECT_TRUE(holding.empty()) << holding.front();
}

}  // namespace
}  // namespace rh::test
