// The sign-in landing: the remote skip switch and the legal line, the first-appearance event, the
// China mode and the language's legal width, the looping player alone and in the pager, Twitter
// sign-in through the scripted kit and the service double (its events, form and "sign"), refused
// authorisations and failed requests, the e-mail sheet, skipping and the legal page's road.
#include <algorithm>

#include "SignInTestSupport.h"
#include "accounts/RHEmailLoginViewController.h"
#include "accounts/RHEmailRegisterViewController.h"
#include "accounts/RHLoginViewController.h"
#include "accounts/RHSettingsTableViewController.h"
#include "platform/base/Digest.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/media/Asset.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/SharingKit.h"
#include "shell/RHShellNeighbours.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/TextHelpers.h"

namespace rh::test {
namespace {

// Opens the landing on the navigation stack of the base fixture and scripts the sign-in kits. The
// kits and the shell neighbours are reached through static calls, so their state would pass from
// one test to the next if the fixture did not reset them.
class LandingTest : public SignInTest {
protected:
    // The base is set up first, then the neighbours and kits are reset, so a test starts with no
    // script or player left from an earlier one.
    void SetUp() override {
        SignInTest::SetUp();
        RHShellNeighbours::resetForTesting();
        SharingKit::resetForTesting();
        FacebookKit::resetForTesting();
    }
    // The neighbours are reset after the base is torn down, so the shared player still exists
    // while the base clears its screens away.
    void TearDown() override {
        FacebookKit::resetForTesting();
        SharingKit::resetForTesting();
        SignInTest::TearDown();
        RHShellNeighbours::resetForTesting();
    }
    // Both flags are set before the push, so they are in place when the screen appears. A second
    // call pushes another landing on top of the first and does not replace it. Returns null when
    // the scene is of another class, hence the ASSERT after the calls.
    std::shared_ptr<RHLoginViewController> open(bool hasWizard = false, bool afterLogout = false) {
        auto screen = std::dynamic_pointer_cast<RHLoginViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(), "login"));
        // A function that returns a value cannot use ASSERT, so the failure is recorded here and
        // the null is returned by hand.
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        screen->setHasWizard(hasWizard);
        screen->setIsAfterLogout(afterLogout);
        nav_->pushViewController(screen, false);
        settle();
        return screen;
    }
    // Hands the test the same player that the landing has put into its view, so it is called after
    // open(). The result is null if the neighbours supply a player of another class.
    std::shared_ptr<RHLoopPlayerPlaceholder> player() {
        return std::dynamic_pointer_cast<RHLoopPlayerPlaceholder>(RHShellNeighbours::dequeuePlayerInstance());
    }
    // std::count gives a signed number. The cast lets it be compared with 1u without a sign
    // warning.
    static size_t count(const std::vector<std::string>& list, const std::string& name) {
        return size_t(std::count(list.begin(), list.end(), name));
    }
    // The title of the presented legal page's first screen.
    static std::string legalPageTitle(ViewController& screen) {
        // "(none)" stands for no presented page, which keeps that case apart from a page whose
        // title is empty, the value expected for the terms.
        auto* nav = dynamic_cast<NavigationController*>(screen.presentedViewController());
        if (!nav || nav->viewControllers().empty()) return "(none)";
        return nav->viewControllers().front()->title();
    }
    // With false the session stays unset and the log-in fails. The answer comes on a worker
    // thread, so a test has to wait for its effect after the tap and cannot check it at once.
    static void scriptTwitter(bool succeed) {
        TwitterScript script;
        if (succeed) script.session = TwitterSession{"Kim K", "tw-77", "tok", "sec"};
        script.thread = KitAnswerThread::Worker;
        TwitterKit::shared().setScript(script);
    }
};

// Skip button and legal line exclude each other: one is hidden whenever the other shows. The
// switch is turned on and off again to prove that the swap works in both directions.
TEST_F(LandingTest, TheSkipSwitchSwapsSkipAndLegalLineAtTheNextStartPlay) {
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->btnSkipLogin->isHidden());
    EXPECT_TRUE(screen->legalLabel->isHidden());
    // The new remote value alone must leave the visible screen as it is. A landing that listened
    // for the change would fail the next check.
    setRemote(R"({"skip-login":true})");
    EXPECT_FALSE(screen->btnSkipLogin->isHidden()) << "applied at the next startPlay only";
    screen->startPlay();
    EXPECT_TRUE(screen->btnSkipLogin->isHidden());
    EXPECT_FALSE(screen->legalLabel->isHidden());
    setRemote(R"({"skip-login":false})");
    screen->startPlay();
    EXPECT_FALSE(screen->btnSkipLogin->isHidden());
    EXPECT_TRUE(screen->legalLabel->isHidden());
}

// The event is already due when open() shows the landing, so the extra startPlay() checks that it
// is not logged again. The second landing is opened with the after-logout flag and must leave the
// count at 1.
TEST_F(LandingTest, TheFirstAppearanceIsLoggedOnceAndNeverAfterALogout) {
    auto screen = open();
    ASSERT_TRUE(screen);
    screen->startPlay();
    EXPECT_EQ(count(events(), "loginPage"), 1u);
    auto again = open(false, true);
    ASSERT_TRUE(again);
    again->startPlay();
    EXPECT_EQ(count(events(), "loginPage"), 1u);
}

// Region and languages are set before the landing they concern is opened. The widths are 160 for
// "en" and 280 for "zh-Hans".
TEST_F(LandingTest, RegionAndLanguageShapeTheScreen) {
    Device::setPreferredLanguages({"en"});
    auto english = open();
    ASSERT_TRUE(english);
    EXPECT_EQ(english->legalLabelWidth, 160);
    // The label itself is measured too, since the width field could be right without having been
    // applied to the layout.
    EXPECT_EQ(english->legalLabel->frame().width(), 160);
    EXPECT_FALSE(english->facebookButton->isHidden());
    EXPECT_FALSE(english->termsView->isHidden());

    // Region and language change together here, so the checks below show their joint result and do
    // not tell which of the two caused what.
    Device::setRegionCode("CN");
    Device::setPreferredLanguages({"zh-Hans"});
    auto china = open();
    ASSERT_TRUE(china);
    EXPECT_EQ(china->legalLabelWidth, 280);
    EXPECT_TRUE(china->facebookButton->isHidden());
    EXPECT_TRUE(china->twitterButton->isHidden());
    EXPECT_TRUE(china->termsView->isHidden());
}

// Without the pager the landing drives its own player: appearing starts it, entering the
// background or being covered stops it, and returning to the foreground starts it again.
TEST_F(LandingTest, AloneThePlayerFollowsAppearanceAndTheApplication) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto loop = player();
    ASSERT_TRUE(loop);
    // The container is found by its tag. The player's view must sit directly in it and carry the
    // same frame, origin included.
    auto host = screen->view()->viewWithTag(RHLoginViewController::kPlayerViewTag);
    ASSERT_TRUE(host);
    EXPECT_EQ(loop->view()->superview(), host.get());
    EXPECT_EQ(loop->view()->frame(), host->frame());
    EXPECT_NE(std::find(loop->calls.begin(), loop->calls.end(), "setShouldShowDetail NO"), loop->calls.end());
    // No startPlay() was called by the test, so the playing state comes from the appearance alone.
    EXPECT_TRUE(loop->playing);
    // The bundle's clip (a few seconds of video, no sound) and the still behind it while it loads.
    ASSERT_EQ(loop->asset, Bundle::main().pathForResource("homeVideo", "mp4").value_or("none"));
    auto clip = URLAsset::make(loop->asset);
    // The tracks and the duration are read after load() has succeeded, so a damaged or missing
    // clip stops the test here.
    ASSERT_TRUE(clip->load().ok());
    EXPECT_EQ(clip->tracksWithMediaType(MediaType::Video).size(), 1u);
    EXPECT_TRUE(clip->tracksWithMediaType(MediaType::Audio).empty());
    EXPECT_GE(clip->duration().seconds(), 2.0);
    auto still = screen->backgroundImageView->image();
    ASSERT_TRUE(still);
    EXPECT_EQ(still, imageNamed("home_video_screen"));
    EXPECT_EQ(still->size(), Size(320, 568));
    // The observers run inside post(), which is why the player's state is checked straight after
    // it without settling.
    auto& center = NotificationCenter::defaultCenter();
    center.post(kApplicationDidEnterBackgroundNotification);
    EXPECT_FALSE(loop->playing);
    center.post(kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(loop->playing);
    // Any pushed controller will do, as it is the disappearance of the landing that must stop the
    // player.
    nav_->pushViewController(std::make_shared<ViewController>(), false);
    settle();
    EXPECT_FALSE(loop->playing);
}

// With the wizard flag set, neither appearance nor application notifications may touch the player.
// Just startPlay() and pause() change its state.
TEST_F(LandingTest, InThePagerOnlyThePagerDrivesThePlayer) {
    auto screen = open(true);
    ASSERT_TRUE(screen);
    auto loop = player();
    ASSERT_TRUE(loop);
    EXPECT_FALSE(loop->playing);
    // The player is stopped at this point, so a landing that still obeyed the foreground
    // notification would start it and be caught.
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(loop->playing);
    screen->startPlay();
    EXPECT_TRUE(loop->playing);
    // The reverse check needs a running player, hence the startPlay() before it: the background
    // notification must not pause it.
    NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(loop->playing);
    screen->pause();
    EXPECT_FALSE(loop->playing);
}

// Follows one sign-in from the tap through the kit's session and the posted form to the signed-in
// user, checking the events and the announcement on the way.
TEST_F(LandingTest, TwitterSignsInWithItsEventsFormAndSign) {
    scriptTwitter(true);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_->tap(*screen->twitterButton).ok());
    // The kit answers later from its worker, so the landing must already be busy when the tap
    // returns.
    EXPECT_TRUE(screen->isBusy());
    // The announcement comes at the end of a successful sign-in, so waiting for it covers both the
    // kit's answer and the service's.
    ASSERT_TRUE(waitFor([&] { return !announcements_.empty(); }));
    settle();
    // The search text leaves out the first letter because the names differ in case:
    // "TwitterSignUp" but "twitterSignSuccess". Other events of the landing are filtered out, and
    // the order is kept.
    std::vector<std::string> twitterEvents;
    for (const auto& e : events())
        if (e.find("witter") != std::string::npos) twitterEvents.push_back(e);
    EXPECT_EQ(twitterEvents, (std::vector<std::string>{"TwitterSignUp", "twitterSignTokenSuccess", "twitterSignSuccess"}));
    // The list is copied, so the reference to its first form stays valid for the checks that
    // follow.
    const auto logins = api_->model().logins;
    ASSERT_EQ(logins.size(), 1u);
    const Value& form = logins[0];
    EXPECT_EQ(form["social"].stringValue(), "twitter");
    EXPECT_EQ(form["socialId"].stringValue(), "tw-77");
    // The token and the secret travel in one field, joined by a space: "tok" and "sec" become "tok
    // sec".
    EXPECT_EQ(form["socialToken"].stringValue(), "tok sec");
    EXPECT_EQ(form["socialScreenname"].stringValue(), "Kim K");
    EXPECT_EQ(form["remember_me"].stringValue(), "on");
    // The sign is the MD5 of the sign text, id, token field and screen name joined by colons, in
    // that order. It covers the joined "tok sec" exactly as sent, so changing either field's
    // format changes the sign too.
    EXPECT_EQ(form["sign"].stringValue(), md5Hex(std::string(kSignInSignText) + ":tw-77:tok sec:Kim K"));
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(RHUserBasic::currentUser()->userId(), "900");
}

// Facebook: the kit's token and the Graph name make the form; a cancelled log-in or a failed Graph
// request is the connection alert with nothing sent.
TEST_F(LandingTest, FacebookSignsInWithItsEventsFormAndSignOrTellsTheFailure) {
    struct Case {
        const char* name;
        bool cancelled;
        bool graphFails;
    };
    // The two failures come first and the success last. The failures require that no form has been
    // sent and nobody is signed in, which would no longer hold after a success.
    for (const Case& c : {Case{"cancelled", true, false}, Case{"graph refused", false, true}, Case{"signed in", false, false}}) {
        SCOPED_TRACE(c.name);
        // Events from the previous turn would otherwise be counted in this one's list.
        AnalyticsKit::resetForTesting();
        FacebookScript script;
        script.cancelled = c.cancelled;
        // A good token is scripted even for the cancelled case, so it is the cancelled flag alone
        // that makes it fail.
        script.token = FacebookAccessToken{"fb-tok", "fb-55", std::nullopt};
        if (c.graphFails) script.graphError = Error(std::string("test.graph"), int64_t(190), std::string_view("expired"));
        script.graphResult = Value{{"name", "Kim F"}};
        script.thread = KitAnswerThread::Worker;
        FacebookKit::shared().setScript(script);
        auto screen = open();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(driver_->tap(*screen->facebookButton).ok());
        std::vector<std::string> facebookEvents;
        if (c.cancelled || c.graphFails) {
            ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
            EXPECT_EQ(alertTitle(), "Login");
            EXPECT_EQ(alertMessage(), "Connection failed. Please try again");
            // An alert left open would satisfy the next turn's wait for an alert before its own
            // had appeared.
            closeAlerts();
            EXPECT_FALSE(screen->isBusy());
            // Gives a request sent by mistake time to arrive before the list of forms is checked
            // to be empty.
            drain();
            EXPECT_TRUE(api_->model().logins.empty());
            EXPECT_FALSE(signedIn());
            for (const auto& e : events())
                if (e.find("acebook") != std::string::npos) facebookEvents.push_back(e);
            // The tap is logged before the kit answers, so the first event remains, while both
            // success events must be absent.
            EXPECT_EQ(facebookEvents, std::vector<std::string>{"facebookSignUp"});
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !announcements_.empty(); }));
        settle();
        for (const auto& e : events())
            if (e.find("acebook") != std::string::npos) facebookEvents.push_back(e);
        EXPECT_EQ(facebookEvents,
                  (std::vector<std::string>{"facebookSignUp", "facebookSignTokenSuccess", "facebookSignSuccess"}));
        const auto logins = api_->model().logins;
        ASSERT_EQ(logins.size(), 1u);
        const Value& form = logins[0];
        EXPECT_EQ(form["social"].stringValue(), "facebook");
        EXPECT_EQ(form["socialId"].stringValue(), "fb-55");
        // Facebook has no secret, so the field holds the bare token without a joining space.
        EXPECT_EQ(form["socialToken"].stringValue(), "fb-tok");
        EXPECT_EQ(form["socialScreenname"].stringValue(), "Kim F");
        EXPECT_EQ(form["remember_me"].stringValue(), "on");
        EXPECT_EQ(form["sign"].stringValue(), md5Hex(std::string(kSignInSignText) + ":fb-55:fb-tok:Kim F"));
        EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
        EXPECT_TRUE(signedIn());
    }
}

// Unlike Twitter and Facebook, these two go through the sharing kit and log no events. The list of
// forms grows over both turns, so the checks look at its last entry.
TEST_F(LandingTest, WeiboAndQQSignInWithoutEventsAfterSigningTheSessionOut) {
    // Weibo's secret is empty, so its token field must be "wb-tok" with no trailing space, while
    // QQ's becomes "qq-tok qq-sec".
    SharingKit::shared().setScript(1, SharingScript{SharingUser{"wb", {"wb-uid", "wb-tok", "", std::nullopt}}});
    // Here 6 is the sharing kit's number for QQ. In the user's linked accounts 6 means Twitter, so
    // the two numberings must not be mixed.
    SharingKit::shared().setScript(6, SharingScript{SharingUser{"qq", {"qq-uid", "qq-tok", "qq-sec", std::nullopt}}});
    struct Case {
        bool weibo;
        const char* social;
        const char* token;
    };
    for (const Case& c : {Case{true, "sinaweibo", "wb-tok"}, Case{false, "qqspace", "qq-tok qq-sec"}}) {
        SCOPED_TRACE(c.social);
        auto screen = open();
        ASSERT_TRUE(screen);
        // A session signed in while the screen shows is signed out by the tap first.
        signIn();
        // Drops whatever signing in has announced, so that the entries below come from the tap.
        announcements_.clear();
        const size_t eventsBefore = events().size();
        ASSERT_TRUE(driver_->tap(c.weibo ? *screen->weiboButton : *screen->qqButton).ok());
        // Checked without waiting: the sign-out happens inside the tap, ahead of the network's
        // answer. The wait that follows therefore looks for a second announcement.
        EXPECT_EQ(announcements_, std::vector<std::string>{"-"}) << "the sign-out";
        // On a timeout the message shows the last form sent, or nothing if none went out, which
        // tells a refused sign-in from one that was not requested.
        ASSERT_TRUE(waitFor([&] { return announcements_.size() > 1; })) << (api_->model().logins.empty() ? std::string() : api_->model().logins.back().toJson());
        settle();
        EXPECT_EQ(api_->model().logins.back()["social"].stringValue(), c.social);
        EXPECT_EQ(api_->model().logins.back()["socialToken"].stringValue(), c.token);
        EXPECT_TRUE(signedIn());
        EXPECT_EQ(events().size(), eventsBefore);
    }
}

// The kit answers without a session. The user gets the connection alert, the landing is ready
// again and the service receives no form.
TEST_F(LandingTest, ACancelledAuthorisationIsToldAndSendsNothing) {
    scriptTwitter(false);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_->tap(*screen->twitterButton).ok());
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(alertTitle(), "Login");
    EXPECT_EQ(alertMessage(), "Connection failed. Please try again");
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"OK"});
    EXPECT_FALSE(screen->isBusy());
    // The alert may appear before a stray request would reach the service, so the queue is drained
    // first.
    drain();
    EXPECT_TRUE(api_->model().logins.empty());
}

// One landing serves the three cases, so each later tap also proves that the failure before it
// left the button usable.
TEST_F(LandingTest, AFailedRequestOrAnAnswerOfNobodyClearsTheAccountAndReadiesTheButtons) {
    auto screen = open();
    ASSERT_TRUE(screen);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The cases build on each other and must keep their order. First the service expects another
    // sign text; then it expects the right one but the app's own is removed; last the app's text
    // is put back and the service accepts the form but names nobody.
    const std::vector<Case> cases = {
        {"refused sign", [&] { api_->withModel([](OlderApiDouble::Model& m) { m.socialSignText = "another"; }); }},
        {"no sign text", [&] {
             api_->withModel([](OlderApiDouble::Model& m) { m.socialSignText = kSignInSignText; });
             AppConfiguration::shared().set("socialSignText", Value());
         }},
        {"nobody", [&] {
             AppConfiguration::shared().set("socialSignText", kSignInSignText);
             api_->withModel([](OlderApiDouble::Model& m) { m.loginAnswersNobody = true; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        scriptTwitter(true);
        ASSERT_TRUE(driver_->tap(*screen->twitterButton).ok());
        // A failure makes no announcement, so the end of the busy state is what can be waited for.
        ASSERT_TRUE(waitFor([&] { return !screen->isBusy(); }));
        // Type 6 is Twitter. The account object itself remains after the failure, with its id,
        // token and sign emptied.
        auto account = RHUserBasic::currentUser()->socialMedia(6);
        ASSERT_TRUE(account);
        EXPECT_TRUE(account->socialId().empty());
        EXPECT_TRUE(account->socialToken().empty());
        EXPECT_TRUE(account->sign().empty());
        EXPECT_FALSE(signedIn());
        EXPECT_FALSE(RHUserBasic::currentUser()->getSliderShowCookie());
        EXPECT_TRUE(announcements_.empty());
    }
}

// A refused network sign-in leaves nothing of the refused account in the home: not the token the
// link stored in the keychain, not the network kit's session, not its id in the archive, and a next
// launch restores no linked account. The same when the landing has gone before the refusal arrives,
// for a network with a kit of its own (Twitter, Facebook) and one through the sharing kit (Weibo).
TEST_F(LandingTest, ARefusedNetworkSignInLeavesNothingOfTheAccountInTheHome) {
    // The service now expects a sign text that the app does not use, so it refuses the sign-in on
    // each of the turns below.
    api_->withModel([](OlderApiDouble::Model& m) { m.socialSignText = "another"; });
    // What differs between the networks: the linked account's type, the button, the form of the
    // stored token and the kit to script. The button is a function because each turn opens a
    // landing of its own.
    struct Network {
        const char* name;
        int64_t type;
        std::function<View&(RHLoginViewController&)> button;
        bool withSecret;  // the link keeps "<token> <secret>" under "Service<type>"/id, else the token
        std::function<void(const std::string& id, const std::string& token, const std::string& secret)> script;
    };
    const std::vector<Network> networks = {
        {"twitter", 6, [](RHLoginViewController& s) -> View& { return *s.twitterButton; }, true,
         [](const std::string& id, const std::string& token, const std::string& secret) {
             TwitterKit::shared().setScript(TwitterScript{TwitterSession{"Kim K", id, token, secret}, {}, KitAnswerThread::Worker});
         }},
        {"facebook", 5, [](RHLoginViewController& s) -> View& { return *s.facebookButton; }, false,
         [](const std::string& id, const std::string& token, const std::string&) {
             FacebookScript script;
             script.token = FacebookAccessToken{token, id, std::nullopt};
             script.graphResult = Value{{"name", "Kim F"}};
             FacebookKit::shared().setScript(script);
         }},
        {"weibo", 1, [](RHLoginViewController& s) -> View& { return *s.weiboButton; }, true,
         [](const std::string& id, const std::string& token, const std::string& secret) {
             SharingKit::shared().setScript(1, SharingScript{SharingUser{"wb", {id, token, secret, std::nullopt}}});
         }},
    };
    for (const auto& network : networks) {
        // The first two letters of the name keep the traces apart: Twitter gets "tw-5150",
        // "tw-token-5150" and "tw-secret-5150", Facebook the same with "fa". A leftover found in a
        // file thus points to its network.
        const std::string prefix = std::string(network.name).substr(0, 2);
        const std::string id = prefix + "-5150", token = prefix + "-token-5150", secret = prefix + "-secret-5150";
        // The keychain service is built from the account type, "Service6" for Twitter.
        const std::string service = "Service" + std::to_string(network.type);
        for (bool leaveFirst : {false, true}) {
            SCOPED_TRACE(std::string(network.name) + (leaveFirst ? ", landing gone before the refusal" : ", landing there"));
            network.script(id, token, secret);
            // The forms of earlier turns stay in the list, so the wait below looks for growth from
            // this count.
            const size_t asked = api_->model().logins.size();
            auto screen = open();
            ASSERT_TRUE(screen);
            // The answer is held back from before the tap. Otherwise the refusal could arrive
            // first and clear the keychain before the stored token had been seen there.
            api_->setHeldRoute("login.do");
            ASSERT_TRUE(driver_->tap(network.button(*screen)).ok());
            ASSERT_TRUE(waitFor([&] { return api_->model().logins.size() > asked; }));
            // The link stored the token before the session request went out.
            EXPECT_EQ(Keychain::shared().password(service, id),
                      std::optional<std::string>(network.withSecret ? token + " " + secret : token));
            if (leaveFirst) {
                // The weak reference shows whether the landing is really gone. The test's own
                // pointer has to be released as well as the stack's, and the pending request must
                // not keep the screen alive.
                std::weak_ptr<RHLoginViewController> weak = screen;
                nav_->popToRootViewControllerAnimated(false);
                screen.reset();
                settle();
                ASSERT_TRUE(weak.expired());
            }
            // Releases the held refusal, which now finds the landing either present or destroyed.
            // The clean-up must work in both cases and so cannot depend on the screen.
            api_->setHeldRoute("");
            // The refusal has been handled once the landing is ready again and the link's token is gone.
            EXPECT_TRUE(waitFor([&] { return (!screen || !screen->isBusy()) && !Keychain::shared().password(service, id); }));
            settle();
            EXPECT_FALSE(signedIn());
            // Both kits are checked whichever network was used, so a session left by an earlier
            // turn is noticed as well.
            EXPECT_FALSE(TwitterKit::shared().session());
            EXPECT_FALSE(FacebookKit::shared().currentAccessToken());
            // Token and secret are searched for separately, which also finds them inside the
            // joined "token secret" form.
            for (const std::string& trace : {token, secret})
                EXPECT_EQ(homeFilesHolding(trace), std::vector<std::string>{}) << trace;
            // The next launch: a new session read from the home's files.
            RHUserBasic::resetForTesting();
            Keychain::resetForTesting();
            // The user object is fetched again after the reset. The one used during the sign-in
            // would show its own memory and not what was loaded.
            auto next = RHUserBasic::currentUser();
            (void)next->loadFromDisk();
            ASSERT_TRUE(next->socialMedia(network.type));
            EXPECT_EQ(next->socialMedia(network.type)->socialId(), "");
            EXPECT_EQ(next->socialMedia(network.type)->socialToken(), "");
            EXPECT_TRUE(announcements_.empty());
        }
    }
}

// Signed in through a linked account, then signed out from the settings: no token of the linked
// account or of the session is left in any file of the home nor in the keychain, and a next launch
// restores nobody and no linked account.
TEST_F(LandingTest, SignOutLeavesNoTokenInTheHome) {
    // The values are long and unlike each other, so a match in a file cannot come from unrelated
    // text.
    const std::string id = "tw-6160", token = "tw-token-6160", secret = "tw-secret-6160";
    api_->withModel([](OlderApiDouble::Model& m) { m.token = "session-token-6160"; });
    TwitterScript script;
    script.session = TwitterSession{"Kim K", id, token, secret};
    script.thread = KitAnswerThread::Worker;
    TwitterKit::shared().setScript(script);
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_->tap(*screen->twitterButton).ok());
    ASSERT_TRUE(waitFor([&] { return !announcements_.empty(); }));
    settle();
    ASSERT_TRUE(signedIn());
    // The linked account's token and the session token are first shown to be present. Without this
    // their absence after the sign-out would prove nothing.
    EXPECT_EQ(Keychain::shared().password("Service6", id), std::optional<std::string>(token + " " + secret));
    EXPECT_EQ(RHUserBasic::currentUser()->getSliderShowCookie(), std::optional<std::string>("session-token-6160"));

    auto settings = std::dynamic_pointer_cast<RHSettingsTableViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(), "settings"));
    ASSERT_TRUE(settings);
    nav_->pushViewController(settings, false);
    settle();
    // The row is found by comparing cells with the log-out cell, so the test survives rows being
    // added or moved in the settings.
    std::optional<IndexPath> signOut;
    for (size_t section = 0; section < settings->staticSections.size(); ++section)
        for (size_t row = 0; row < settings->staticSections[section].cells.size(); ++row)
            if (settings->staticSections[section].cells[row] == settings->logoutCell) signOut = IndexPath(section, row);
    ASSERT_TRUE(signOut);
    ASSERT_TRUE(driver_->tapRow(*settings->tableView(), *signOut).ok());
    // The tap only starts the sign-out as far as the test can tell, so it waits for the user's
    // state before looking for leftovers.
    ASSERT_TRUE(waitFor([] { return !RHUserBasic::currentUser()->isLogin(); }));
    settle();

    EXPECT_FALSE(Keychain::shared().password("Service6", id));
    EXPECT_FALSE(TwitterKit::shared().session());
    // The session token is searched for along with the linked account's two values, as it was
    // issued by the service and not by the kit.
    for (const std::string& trace : {token, secret, std::string("session-token-6160")})
        EXPECT_EQ(homeFilesHolding(trace), std::vector<std::string>{}) << trace;
    RHUserBasic::resetForTesting();
    Keychain::resetForTesting();
    auto next = RHUserBasic::currentUser();
    EXPECT_FALSE(next->isLogin());
    (void)next->loadFromDisk();
    ASSERT_TRUE(next->socialMedia(6));
    EXPECT_EQ(next->socialMedia(6)->socialToken(), "");
}

// China mode hides the terms area, not skip: with "skip-login" absent or NO it shows and answers.
TEST_F(LandingTest, InChinaModeSkipStillShowsAndAnnounces) {
    Device::setRegionCode("CN");
    Device::setPreferredLanguages({"zh-Hans"});
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->termsView->isHidden());
    ASSERT_TRUE(driver_->tap(*screen->btnSkipLogin).ok());
    EXPECT_EQ(announcements_, std::vector<std::string>{"skipped"});
    // The remote switch still rules in this mode: once it is on, the next startPlay() hides the
    // skip button here too.
    setRemote(R"({"skip-login":true})");
    screen->startPlay();
    EXPECT_TRUE(screen->btnSkipLogin->isHidden());
}

TEST_F(LandingTest, TheEmailSheetPushesSignUpAndLogIn) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // Choosing an entry closes the sheet, so it is opened again from the e-mail button on each
    // turn.
    for (const char* button : {"sign up", "log in"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(driver_->tap(*screen->emailButton).ok());
        ASSERT_TRUE(driver_->pressSheetButton(button).ok());
        settle();
        auto* top = nav_->topViewController();
        if (std::string(button) == "sign up") { EXPECT_TRUE(dynamic_cast<RHEmailRegisterViewController*>(top)); }
        else EXPECT_TRUE(dynamic_cast<RHEmailLoginViewController*>(top));
        // Returns to the landing, whose e-mail button the next turn taps.
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

// The announcement is compared as a whole list, so a second "skipped" from the same tap would
// fail, as would a second event.
TEST_F(LandingTest, SkipAnnouncesSkippedThenLogsIt) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(reviewScreenshot("login_landing"));
    ASSERT_TRUE(driver_->tap(*screen->btnSkipLogin).ok());
    EXPECT_EQ(announcements_, std::vector<std::string>{"skipped"});
    EXPECT_EQ(count(events(), "skipLogin"), 1u);
}

TEST_F(LandingTest, TheLegalLinksOpenTheLegalPageByScene) {
    // Set before the landing opens, so the legal line with its links is visible from the start
    // without a startPlay().
    setRemote(R"({"skip-login":true})");
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_FALSE(screen->legalLabel->isHidden());
    ASSERT_TRUE(screen->legalLabel->tapLinkWithText("Terms of Use"));
    settle();
    // The calls are recorded in order, so this also requires the address to be set before the page
    // is told that it is presented.
    EXPECT_EQ(LegalPageStandIn::calls(), (std::vector<std::string>{"setUrl /term.html", "setPresented YES"}));
    ASSERT_TRUE(screen->presentedViewController());
    screen->dismissViewControllerAnimated(false);
    settle();
    // The record is shared and keeps growing. It is cleared so that the next comparison sees the
    // privacy page's calls alone.
    LegalPageStandIn::calls().clear();
    ASSERT_TRUE(screen->legalLabel->tapLinkWithText("Privacy Policy"));
    settle();
    EXPECT_EQ(LegalPageStandIn::calls(), (std::vector<std::string>{"setUrl /privacy.html", "setPresented YES"}));
    EXPECT_EQ(legalPageTitle(*screen), "privacy policy");
    screen->dismissViewControllerAnimated(false);
    settle();

    // The actions themselves: the terms keep the page's own title, the privacy policy gets its own.
    for (const bool privacy : {false, true}) {
        SCOPED_TRACE(privacy ? "privacy" : "terms");
        LegalPageStandIn::calls().clear();
        // Called directly, without the label, so a fault in the link handling can be told from one
        // in the action itself.
        if (privacy) screen->privacy();
        else screen->termOfUse();
        settle();
        EXPECT_EQ(LegalPageStandIn::calls(), (std::vector<std::string>{privacy ? "setUrl /privacy.html" : "setUrl /term.html",
                                                                       "setPresented YES"}));
        EXPECT_EQ(legalPageTitle(*screen), privacy ? "privacy policy" : "");
        // The page has to be dismissed before the next turn, since a controller presents one
        // screen at a time.
        screen->dismissViewControllerAnimated(false);
        settle();
    }
}

}  // namespace
}  // namespace rh::test
