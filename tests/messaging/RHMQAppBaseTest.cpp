// The app's host adapter: its one instance, availability, the signed-in user, profiles, opening
// conversations in the inbox slot, a picked person's chat, the blocked-you alert, the sign-in
// screens and the placeholder scenes.
#include <algorithm>
#include <fstream>

#include "messaging/EngineTestSupport.h"
#include "messaging/MQClient.h"
#include "messaging/MQConversationScreens.h"
#include "platform/foundation/AppConfiguration.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/RHMQAppBase.h"
#include "platform/foundation/Device.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "shell/RHShellScenes.h"
#include "shell/RHShellScreens.h"
#include "shell/RHTabBarViewController.h"
#include "store/RHUserBasic.h"
#include "support/TempDir.h"
#include "support/net/TestCertificates.h"
#include "platform/foundation/Keychain.h"
#include "widgets/SharedWidgets.h"
#include "widgets/WidgetControllers.h"

namespace rh::test {
namespace {

// Checks the app's messaging host adapter from outside. Notifications, picked people, profile
// requests and sign-in taps go into the adapter, and the tests read the result off the navigation
// stack, the alerts or the recorded calls. The engine fixture supplies the service doubles, while
// this class adds a fresh adapter instance, a key window and, on request, a tab bar whose fourth
// slot is the inbox. Much of the state is process-wide (the adapter instance, storyboards, the
// sign-in checker, configuration), so set-up and tear-down have to bracket each test. Screens move
// only when the run loop's virtual clock is advanced, which is why most actions are followed by an
// advance before anything is checked.
class RHMQAppBaseTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        MQAppBase::resetForTesting();
        // Asked for right after the reset, so the instance is created as this class for this test.
        // The cast would give null if another adapter class already held the shared slot.
        app_ = std::dynamic_pointer_cast<RHMQAppBase>(MQAppBase::sharedInstanceOf<RHMQAppBase>());
        MQSimpleActionViewController::registerScenes();
        RHMQAppBase::registerScenes();
        window_ = std::make_shared<Window>(Screen::mainBounds());
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        // The screens are let go first and the run loop is drained while the scenes and the
        // adapter still exist, so work queued by closing screens does not run against a torn-down
        // fixture. The base fixture goes last because it was set up first.
        tab_.reset();
        window_.reset();
        root_.reset();
        RunLoop::main().runUntilIdle();
        // Takes away the always-true answer that presentTabBar installs; left in place it would
        // count later tests as signed in.
        SignInGate::setChecker({});
        Storyboard::unregisterStoryboard(kNotificationStoryboard);
        Storyboard::unregisterStoryboard(RHMQAppBase::kChatStoryboard);
        Storyboard::unregisterStoryboard(RHMQAppBase::kSharedStoryboard);
        app_.reset();
        EngineTest::TearDown();
    }

    // The tab bar over the window, its inbox slot a navigation controller.
    NavigationController& presentTabBar() {
        // The inbox slot gets a plain placeholder as its root, so stack counts in the tests start
        // at one before messaging pushes anything.
        Storyboard::registerScene(kNotificationStoryboard, "inbox", [] {
            return NavigationController::withRootViewController(std::make_shared<RHTableViewPlaceholderViewController>());
        });
        RHShellScreens::registerScenes();
        // Reports a signed-in user without any session, so selecting the inbox slot is not held up
        // by a sign-in screen.
        SignInGate::setChecker([] { return true; });
        tab_ = RHTabBarViewController::create();
        root_->presentViewController(tab_, false);
        RunLoop::main().advance(1);
        // The slots count from zero, so 3 is the fourth one. The returned reference is owned
        // through tab_ and is valid only until tab_ is reset.
        return *dynamic_cast<NavigationController*>(tab_->viewControllers().at(3).get());
    }
    // Builds a record in memory only. Tests that need the adapter to find a user by chatter save
    // one through MQUser::fromJson instead.
    static std::shared_ptr<MQUser> user(int64_t id, const std::string& chatter) {
        auto u = std::make_shared<MQUser>();
        u->userID = id;
        u->setMurmoUsername(chatter);
        return u;
    }
    // Waits for answers from the doubles while moving the virtual clock, so animations end.
    static bool waitAdvancing(const std::function<bool()>& pred) {
        // Each round waits briefly for a real answer, then moves virtual time by 0.1, so a
        // condition that never holds gives up after 400 rounds, or 40 units of virtual time. The
        // condition runs many times and once more at the end, so it must have no side effects.
        for (int i = 0; i < 400 && !pred(); ++i) {
            RunLoop::main().runUntil(pred, 0.05);
            RunLoop::main().advance(0.1);
        }
        return pred();
    }
    void connect() {
        setUpEngine();
        signedIn();
        RunLoop::main().runUntilIdle();
        // A failed ASSERT returns from this helper only; the calling test carries on and fails at
        // its later checks.
        ASSERT_EQ(app_->rvm()->status().get(), MQReachabilityStatusConnected);
    }

    std::shared_ptr<RHMQAppBase> app_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    // Null until presentTabBar runs; tests without a tab bar leave it so.
    std::shared_ptr<RHTabBarViewController> tab_;
};

TEST_F(RHMQAppBaseTest, OneInstanceForTheFamilyAndItsAvailability) {
    EXPECT_EQ(MQAppBase::sharedInstance(), app_);
    EXPECT_EQ(app_->appKey(), "reelhop#reelhopchat");
    // 7 characters, the separator and 11 more: 7 + 1 + 11 = 19.
    EXPECT_EQ(app_->appKey().size(), 19u);
    EXPECT_EQ(app_->pushCertName(), "av_jgfa_xivk");
    EXPECT_EQ(app_->serverBaseURL(), "https://direct.reelhop.example/rest/direct/");
    EXPECT_EQ(app_->plainTextDataDetectorTypes(), 13u);
    EXPECT_EQ(app_->eventLogger(), app_.get());
    // The limit itself, 8.0, counts as enabled. 10.0 guards against comparing versions as text,
    // where "10.0" would sort before "8.0" and be refused.
    const std::pair<const char*, bool> versions[] = {{"8.0", true}, {"10.0", true}, {"7.1.2", false}};
    for (const auto& [version, enabled] : versions) {
        Device::setSystemVersion(version);
        EXPECT_EQ(RHMQAppBase::isEnabledOnThisSystem(), enabled) << version;
        // "ui-chat-show" missing from the remote settings: no messaging entries.
        EXPECT_FALSE(RHMQAppBase::shouldShowUIOnThisSystem()) << version;
    }
    // Nobody signed in: no user, and the messaging client sends nothing.
    EXPECT_FALSE(app_->currentUser());
    // Signed in: a new record from the session each time.
    auto returned = std::make_shared<RHUserBasic>();
    returned->setUserId("4242");
    returned->setNickName("Me");
    returned->setIcon("avatars/me.jpg");
    RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(returned);
    (void)KeychainStore::appSharedKeychain().setString("token-4242", kSliderShowCookieKey);
    auto me = app_->currentUser();
    ASSERT_TRUE(me);
    // The session keeps the id as the text "4242"; the messaging record carries it as a number.
    EXPECT_EQ(me->userID, 4242);
    EXPECT_EQ(me->nickname, "Me");
    EXPECT_EQ(me->iconURL, "avatars/me.jpg");
    // The token comes from the keychain entry stored above, not from the signed-in user's record.
    EXPECT_EQ(me->token, "token-4242");
    // Compares pointers, not contents: a second call has to build another object, so a caller
    // holding the first keeps an unchanged snapshot.
    EXPECT_NE(app_->currentUser(), me);
}

// A deployment that pins its own authority (a local run against the sample service) has the
// messaging client trust it as well: the messaging host lives under the same domain.
TEST_F(RHMQAppBaseTest, TheConfiguredAuthorityIsTrustedByTheMessagingClient) {
    // The client is reset on each call so that a new one is built and picks up the certificates
    // configured at that moment; an existing client would still show its earlier list.
    const auto trusts = [](const Bytes& der) {
        MQClient::resetForTesting();
        const auto& roots = MQClient::sharedInstance()->manager()->configuration().additionalTrustedCertificates;
        return std::find(roots.begin(), roots.end(), der) != roots.end();
    };
    MQEngine::sharedInstance().setUpWithApp(app_);
    TestCertificateAuthority authority("Local Service Authority");
    // The baseline before any configuration: it ties the later positive result to the configured
    // file.
    EXPECT_TRUE(app_->additionalTrustedCertificates().empty());
    EXPECT_FALSE(trusts(authority.certificateDer()));

    TempDir dir;
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the adapter reads it.
        std::ofstream(dir.file("authority.cer")) << authority.certificatePem();
    }
    AppConfiguration::shared().set("pinnedCertificatePath", Value(dir.file("authority.cer")));
    // The file holds PEM text, yet the list holds DER bytes, so this also covers the conversion.
    ASSERT_EQ(app_->additionalTrustedCertificates(), std::vector<Bytes>{authority.certificateDer()});
    EXPECT_TRUE(trusts(authority.certificateDer()));

    // A named file that cannot be read adds nothing.
    AppConfiguration::shared().set("pinnedCertificatePath", Value(dir.file("missing.cer")));
    // The earlier certificate is gone too: the list follows the current setting and keeps nothing
    // from the last successful read.
    EXPECT_TRUE(app_->additionalTrustedCertificates().empty());
    // Configuration and client are process-wide; without these resets later tests would inherit
    // the missing path and a client built under this one.
    AppConfiguration::resetForTesting();
    MQClient::resetForTesting();
}

TEST_F(RHMQAppBaseTest, ProfilesOpenThroughTheProfileScreenOrPopBackToIt) {
    std::vector<std::string> opened;
    // The opener is a pair of functions. The first opens a profile, here only noting the kind of
    // source screen, the id and the manner; the second tells whose profile a screen shows, or
    // nothing if it is no profile, which lets the adapter recognise one already in the stack.
    RHMQAppBase::setProfileOpener({[&](const std::shared_ptr<ViewController>& from, const std::string& id, bool present) {
                                       opened.push_back((dynamic_cast<NavigationController*>(from.get()) ? "nav " : "screen ") +
                                                        id + (present ? " present" : " push"));
                                   },
                                   [](const ViewController& screen) -> std::optional<int64_t> {
                                       // Searching backwards from position 0 tests for a prefix.
                                       // "profile " is 8 characters long, so "profile 42" leaves
                                       // "42", read as the number 42.
                                       if (screen.title().rfind("profile ", 0) != 0) return std::nullopt;
                                       return Value(screen.title().substr(8)).int64Value();
                                   }});
    // A screen outside any navigation: presented.
    auto lone = std::make_shared<ViewController>();
    app_->showProfileForUser(user(42, "rh42"), *lone);
    // A navigation of one screen: pushed on it.
    auto first = std::make_shared<ViewController>();
    auto nav = NavigationController::withRootViewController(first);
    app_->showProfileForUser(user(42, "rh42"), *first);
    // The same user's profile just below the chat: back to it; another user's: a new one.
    auto profile = std::make_shared<ViewController>();
    profile->setTitle("profile 42");
    auto chat = std::make_shared<ViewController>();
    // The profile lies directly below the chat, the position in which the adapter goes back
    // instead of opening a second copy.
    nav->setViewControllers({first, profile, chat}, false);
    app_->showProfileForUser(user(43, "rh43"), *chat);
    app_->showProfileForUser(user(42, "rh42"), *chat);
    // A null user is ignored: it adds no entry to the list checked below.
    app_->showProfileForUser(nullptr, *chat);
    RunLoop::main().advance(1);
    // Five calls leave three entries. The source is the navigation controller when it holds one
    // screen, but the chat itself in the deeper stack. The pop back to user 42 and the null user
    // never reach the opener.
    EXPECT_EQ(opened, (std::vector<std::string>{"screen 42 present", "nav 42 push", "screen 43 push"}));
    // Down from three screens: the chat was popped and the profile is on top.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), profile.get());

    // Without the profile screen installed the calls are logged and recorded.
    RHMQAppBase::setProfileOpener({});
    app_->showProfileForUser(user(42, "rh42"), *lone);
    EXPECT_EQ(RHMQAppBase::recordedProfileOpenings(), (std::vector<std::string>{"showMe:42 present:YES"}));
}

TEST_F(RHMQAppBaseTest, OpeningAConversationLandsInTheInboxSlot) {
    NavigationController& inbox = presentTabBar();
    // Stored so that the sender can be found; the missing connection is then the only reason no
    // chat opens.
    MQUser::fromJson(Value{{"directAccount", "rh12"}, {"userId", 12}})->save();
    // Not connected: the conversations home, no chat.
    app_->didReceiveRemoteNotification(Value{{"f", "rh12"}, {"t", "rh4242"}, {"m", "hi"}});
    RunLoop::main().advance(1);
    EXPECT_EQ(tab_->selectedIndex(), 3);
    // The placeholder root and the conversations home.
    ASSERT_EQ(inbox.viewControllers().size(), 2u);
    EXPECT_EQ(inbox.topViewController(), RHMQAppBase::conversationsHome().get());

    // Connected: the chat of the sender on top of the home.
    connect();
    // Local notifications name the chatter under "ConversationChatter", remote ones under "f";
    // both must lead to the same chat.
    app_->didReceiveLocalNotification(Value{{"MessageType", 0}, {"ConversationChatter", "rh12"}});
    RunLoop::main().advance(1);
    // Placeholder, home and chat. A fourth screen would mean that the home had been pushed twice.
    ASSERT_EQ(inbox.viewControllers().size(), 3u);
    auto* chat = dynamic_cast<MQMessagesViewController*>(inbox.topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->conversationModel()->chatter(), "rh12");

    // A chat on screen stays, whichever conversation it shows.
    MQUser::fromJson(Value{{"directAccount", "rh13"}, {"userId", 13}})->save();
    // rh13 is stored and the client is connected, so only the chat already on screen keeps a new
    // one from opening.
    app_->didReceiveRemoteNotification(Value{{"f", "rh13"}, {"t", "rh4242"}, {"m", "yo"}});
    RunLoop::main().advance(1);
    EXPECT_EQ(inbox.topViewController(), chat);
    // A chatter without a stored user: home without chat.
    inbox.popViewControllerAnimated(false);
    RunLoop::main().advance(1);
    app_->didReceiveRemoteNotification(Value{{"f", "nobody"}, {"t", "rh4242"}, {"m", "yo"}});
    RunLoop::main().advance(1);
    EXPECT_EQ(inbox.topViewController(), RHMQAppBase::conversationsHome().get());
}

TEST_F(RHMQAppBaseTest, APickedPersonsChatIsPushedAfterThePickerIsGone) {
    presentTabBar();
    connect();
    NavigationController& inbox = *dynamic_cast<NavigationController*>(tab_->viewControllers().at(3).get());
    // No user means the home alone, which has to be on screen because the picker is presented from
    // it.
    app_->openConversation(nullptr);
    RunLoop::main().advance(1);
    auto home = RHMQAppBase::conversationsHome();
    ASSERT_EQ(inbox.topViewController(), home.get());
    app_->showPickPeopleViewController();
    RunLoop::main().advance(1);
    auto picker = std::dynamic_pointer_cast<MQPickPeoplePlaceholder>(home->presentedViewController()->shared());
    ASSERT_TRUE(picker);

    // Calls the picker's callback directly, as if a person had been chosen, so no list has to be
    // filled or tapped.
    app_->pickPeopleViewControllerDidPickPeople(*picker, {user(12, "rh12")});
    // The overlay sits on the view around the picker. It is checked before the run loop turns, so
    // no answer can have removed it yet.
    View* host = picker->view()->superview();
    ASSERT_TRUE(host);
    EXPECT_TRUE(ProgressHUD::HUDForView(*host));
    // The answer arrives in real time but the picker's dismissal runs on the virtual clock, so
    // waiting on either alone could stall.
    ASSERT_TRUE(waitAdvancing([&] { return home->presentedViewController() == nullptr; }));
    RunLoop::main().advance(1);
    auto* chat = dynamic_cast<MQMessagesViewController*>(inbox.topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->conversationModel()->chatter(), "rh12");

    // A refusal: the overlay goes, the picker stays, nothing is pushed.
    inbox.popViewControllerAnimated(false);
    RunLoop::main().advance(1);
    app_->showPickPeopleViewController();
    RunLoop::main().advance(1);
    picker = std::dynamic_pointer_cast<MQPickPeoplePlaceholder>(home->presentedViewController()->shared());
    // Makes the service double refuse the chat with user 13, while user 12 above was accepted.
    api_->block(13, 4242);
    app_->pickPeopleViewControllerDidPickPeople(*picker, {user(13, "rh13")});
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty(); }));
    RunLoop::main().advance(1);
    // The same picker object must still be presented, so another person can be chosen in it.
    EXPECT_EQ(home->presentedViewController(), picker.get());
    EXPECT_EQ(inbox.topViewController(), home.get());
}

TEST_F(RHMQAppBaseTest, BlockedYouAlertAndTheSignInScreensButton) {
    app_->handleUserBlockedYou(user(12, "rh12"));
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Permission Needed");
    EXPECT_EQ(alert->message(), "Sorry, this user only allows direct messages from friends.");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"got it"}));
    // Closed here so that no alert is left on top for the sign-in part.
    alert->dismissWithClickedButtonIndex(0);

    setUpEngine();
    signInHost();
    // Held before the first tap; otherwise a quick answer could enable the button again before the
    // checks see it disabled.
    im_.holdLoginAnswers(true);
    for (auto screen : {app_->manualLoginViewController(), app_->forcedLogoutViewController()}) {
        auto* simple = dynamic_cast<MQSimpleActionViewController*>(screen.get());
        ASSERT_TRUE(simple);
        // The button is held weakly and exists only once the view has been loaded, so locking it
        // earlier would give null.
        screen->loadViewIfNeeded();
        auto button = simple->actionButton.lock();
        ASSERT_TRUE(button);
        simple->actionTapped(*button);
        EXPECT_FALSE(button->isEnabled());
        // Lets other pending work run, to show that the button waits for the sign-in answer and
        // not merely for the next turn of the loop.
        drain(0.3);
        EXPECT_FALSE(button->isEnabled());  // the sign-in has not answered
        im_.holdLoginAnswers(false);
        ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
        // Holding answers again and logging off puts the second screen in the same starting state
        // as the first: signed out, with its sign-in pending.
        im_.holdLoginAnswers(true);
        ImClient::shared().logoff(false);
    }
}

TEST_F(RHMQAppBaseTest, PlaceholderScenesLookRight) {
    auto empty = app_->emptyConversationsPlaceholderViewController();
    auto loading = app_->loadingConversationsPlaceholderViewController();
    ASSERT_TRUE(empty);
    ASSERT_TRUE(loading);
    EXPECT_TRUE(app_->emptyFriendListPlaceholderViewController());
    auto list = std::dynamic_pointer_cast<MQConversationsTableViewController>(app_->conversationsTableViewControllerWithFilter(2));
    ASSERT_TRUE(list);
    // The filter must be on the list as soon as it is returned, before its view is loaded.
    EXPECT_EQ(list->filter, 2u);
    root_->presentViewController(empty, false);
    RunLoop::main().advance(1);
    UITestDriver driver(window_.get());
    auto label = std::dynamic_pointer_cast<Label>(driver.findByText("no messages yet"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    // The label's own bounds are converted to window coordinates. The window covers the whole
    // screen, so they can be compared with the screen's rectangle.
    const Rect frame = label->convertRectToView(label->bounds(), nullptr);
    const Rect screen = Screen::mainBounds();
    // Centres are compared, with one point allowed for rounding: a label 100 wide on a screen 320
    // wide should start at 110, since 110 + 50 = 160.
    EXPECT_NEAR(frame.origin.x + frame.size.width / 2, screen.origin.x + screen.size.width / 2, 1);
    EXPECT_NEAR(frame.origin.y + frame.size.height / 2, screen.origin.y + screen.size.height / 2, 1);
    // Pictures are written only when this variable names a folder; in a normal run the test ends
    // with the layout checks.
    if (const char* out = std::getenv("RH_MQ_SCREENSHOTS")) {
        installRenderingHooks();
        for (const auto& [name, screenVC] : {std::pair{"empty", empty}, std::pair{"loading", loading}}) {
            // The empty scene is already presented from the checks above. The next one needs it
            // dismissed first, as a controller presents one screen at a time.
            if (screenVC != empty) {
                root_->dismissViewControllerAnimated(false);
                RunLoop::main().advance(1);
                root_->presentViewController(screenVC, false);
                RunLoop::main().advance(1);
            }
            auto picture = driver.screenshot();
            ASSERT_TRUE(picture);
            (void)Screenshot::writePNG(*picture, std::string(out) + "/" + name + ".png");
        }
    }
}

}  // namespace
}  // namespace rh::test
