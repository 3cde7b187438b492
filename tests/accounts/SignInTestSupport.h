// Shared fixture of the sign-in screens' tests: a fresh home over the virtual clock, the service
// double with the accounts "kim@example.com" / "@kim" (password "secret1", user 900 "me") and
// "@ab" ("secret1"), a loopback storage host for photos, the session token read from the cookie jar
// as the app does, a 320-point screen, a navigation controller in the key window and the UI test
// driver. The legal page is a recording stand-in under "Shared" "termsNav".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../api/ApiTestSupport.h"
#include "accounts/AccountsScenes.h"
#include "api/RHSessionToken.h"
#include "api/RHUploadManager.h"
#include "common/NotificationCenterAddition.h"
#include "content/RHAvatarUploadUtil.h"
#include "discover/DiscoverSeams.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kits/TwitterKit.h"
#include "platform/net/CookieStorage.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "support/HomeFiles.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {

// Builds the surroundings a sign-in screen needs and takes them down again. SetUp adds the photo
// storage double and the account model to the servers of ApiServerTest, then gives the app a
// session token provider, a window, the scenes and an empty navigation controller. A test pushes a
// screen, works it through the driver or retype(), lets time pass with settle(), and reads the
// outcome from alerts, events, announcements or the signed-in state. TearDown stops running
// requests before the doubles they talk to are destroyed.
inline constexpr const char* kSignInPhotoHost = "photos.outside.test";
// SetUp gives this to both the service model and the app configuration, so the two ends hold the
// same text.
inline constexpr const char* kSignInSignText = "0123456789abcdef0123456789abcdef";

// The legal page's stand-in: records what it was given.
class LegalPageStandIn final : public ViewController, public RHWebPageScreen {
public:
    void setUrl(std::string url) override { calls().push_back("setUrl " + url); }
    void setPresented(bool presented) override { calls().push_back(std::string("setPresented ") + (presented ? "YES" : "NO")); }
    // One list serves all instances, because the storyboard builds the page and a test holds no
    // pointer to it. The list outlives a test, so SetUp clears it.
    static std::vector<std::string>& calls() {
        static std::vector<std::string> recorded;
        return recorded;
    }
};

// The key window as the screen shows it; written for a person to look at when
// REELHOP_REVIEW_SHOTS names a folder.
inline ImagePtr reviewScreenshot(const std::string& name) {
    // Gives nullptr when there is no key window. The fixed clock text keeps the picture from
    // changing with the time of the run.
    Window* window = Window::keyWindow();
    if (!window) return nullptr;
    Renderer renderer(Screen::mainScale());
    renderer.setStatusBarClockText("9:41");
    ImagePtr shot = renderer.renderWindow(*window);
    const char* folder = std::getenv("REELHOP_REVIEW_SHOTS");
    // An unset or empty variable writes nothing. The result of writing is dropped, so an unusable
    // folder does not fail the test.
    if (shot && folder && *folder) (void)Screenshot::writePNG(*shot, std::string(folder) + "/" + name + ".png");
    return shot;
}

class SignInTest : public ApiServerTest {
protected:
    // ApiTest::SetUp asks for this when it recreates the main loop. settle() depends on it, since
    // it moves the clock forward instead of waiting.
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        ApiServerTest::SetUp();
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        RHUserBasic::resetForTesting();
        LibraryPicker::resetForTesting();
        AnalyticsKit::resetForTesting();
        TwitterKit::resetForTesting();
        CookieStorage::resetForTesting();
        LegalPageStandIn::calls().clear();
        // The certificate is issued by the base fixture's authority, the same one the session
        // below is given, so the photo host passes its certificate check.
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kSignInPhotoHost}));
        // The base fixture has already configured the session, but without the photo host; this
        // call adds the host's mapping to loopback.
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kSignInPhotoHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([&](OlderApiDouble::Model& m) {
            m.storageEndpoint = storage_->endpoint(kSignInPhotoHost);
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"handle", "kim"}, {"nickName", "Kim"},
                                  {"email", "kim@example.com"}};
            m.accounts["kim@example.com"] = {"secret1", "me"};
            m.accounts["@kim"] = {"secret1", "me"};
            m.accounts["@ab"] = {"secret1", "me"};
            m.socialSignText = kSignInSignText;
        });
        AppConfiguration::shared().set("socialSignText", kSignInSignText);
        // The cookie is looked up at each call, so signing in or out during a test takes effect at
        // once; without a cookie the token is empty.
        RHSessionToken::setProvider([] { return RHUserBasic::currentUser()->getSliderShowCookie().value_or(""); });
        Device::setScreen(Size{320, 568}, 2);
        window_ = std::make_shared<Window>();
        driver_ = std::make_unique<UITestDriver>(window_.get());
        // A registered scene can still be there from an earlier test in the same process, so it is
        // registered once.
        if (!Storyboard::hasScene(AppStoryboard::sharedStoryboard(), "termsNav")) {
            Storyboard::registerScene(AppStoryboard::sharedStoryboard(), "termsNav", [] {
                return NavigationController::withRootViewController(std::make_shared<LegalPageStandIn>());
            });
        }
        registerAccountsScenes();
        // Keeps the announcements in order. An object that is not a string is noted as "-", so the
        // announcement still counts.
        NotificationCenter::defaultCenter().addObserver(this, "UserLoginStatusChange", [this](const Notification& n) {
            announcements_.push_back(n.object.isString() ? n.object.stringValue() : std::string("-"));
        });
        nav_ = NavigationController::withRootViewController(std::make_shared<ViewController>());
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // Lets the work queued by showing the window finish before the test body starts.
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        // The observer block captures this fixture, so it goes first, before the resets below can
        // cause another announcement.
        NotificationCenter::defaultCenter().removeObserver(this);
        closeAlerts();
        window_->setRootViewController(nullptr);
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        LibraryPicker::resetForTesting();
        TwitterKit::resetForTesting();
        RHUserBasic::resetForTesting();
        RHConfigParametersViewModel::resetForTesting();
        // Cancels requests and runs their remaining blocks while both doubles still exist. The two
        // resets below must stay after it.
        resetPipeline();
        api_.reset();
        storage_.reset();
        CookieStorage::resetForTesting();
        RHSessionToken::resetForTesting();
        ApiServerTest::TearDown();
    }

    // Pushes scene `scene` of "Login" onto the navigation controller and lets it appear.
    template <class Screen>
    std::shared_ptr<Screen> push(const char* scene) {
        // The cast gives null for an unknown scene and for one of another class. The test is then
        // marked failed and the caller receives nullptr, which it must check before use.
        auto screen = std::dynamic_pointer_cast<Screen>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(), scene));
        EXPECT_TRUE(screen) << scene;
        if (!screen) return nullptr;
        nav_->pushViewController(screen, false);
        settle();
        return screen;
    }
    // Runs what is ready, then moves the virtual clock on by one second so that timed transitions
    // can end. No real second passes.
    void settle() {
        RunLoop::main().runUntilIdle();
        RunLoop::main().advance(1.0);
    }
    static std::string alertTitle() {
        auto alert = AlertView::topAlert();
        return alert ? alert->title() : std::string();
    }
    static std::string alertMessage() {
        auto alert = AlertView::topAlert();
        return alert ? alert->message() : std::string();
    }
    static void closeAlerts() {
        // Alerts can be stacked, so this closes the top one until none is left, using button 0
        // where an alert has no cancel button.
        while (auto alert = AlertView::topAlert())
            alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex().value_or(0));
    }
    static std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) out.push_back(r.name);
        return out;
    }
    // Replaces a field's whole text as typing would (through the delegate).
    static void retype(TextInputBase& input, const std::string& text) {
        // The range covers the present text from 0 to its length, so an empty field simply
        // receives the text.
        input.replaceRangeWithText(TextRange{0, input.length()}, text);
    }
    // A session as a sign-in leaves it: the service's cookie and user 900 "me".
    void signIn() {
        // The cookie is set for the own host, and the token provider from SetUp finds it there
        // through the current user.
        CookieStorage::shared()->setCookiesFromHeaders({SigningServiceDouble::sessionCookie("session-token")},
                                                       "https://" + std::string(kOwnHost) + "/");
        auto user = std::make_shared<RHUserBasic>();
        user->setUserId("900");
        user->setBid("me");
        RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(user);
    }
    // The files of the home whose bytes hold `text`.
    std::vector<std::string> homeFilesHolding(const std::string& text) const { return filesHolding(home_.path(), text); }
    static bool signedIn() { return RHUserBasic::currentUser()->isLogin(); }
    static void setRemote(const std::string& json) {
        // A fatal assertion leaves this helper only; the calling test runs on, marked as failed.
        ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()->storeParametersContent(json).ok());
        RunLoop::main().runUntilIdle();
    }

    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
    std::vector<std::string> announcements_;
    std::shared_ptr<NavigationController> nav_;
    std::shared_ptr<Window> window_;
    // Built from the raw window pointer and declared after window_, so it is destroyed before the
    // window.
    std::unique_ptr<UITestDriver> driver_;
};

}  // namespace rh::test
