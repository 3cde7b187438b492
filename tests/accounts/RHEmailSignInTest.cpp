// The e-mail screens against the service double: log-in (the input rules, the handle form, the
// answers 401, 500 and none), password reset, sign-up (clean-up, check order, the request's
// "user.json", success into the photo step, refusal), the photo step and the follow prompt.
#include <filesystem>
#include <fstream>

#include "SignInTestSupport.h"
#include "accounts/RHEmailLoginViewController.h"
#include "accounts/RHEmailRegisterViewController.h"
#include "accounts/RHFollowFeaturedUsersViewController.h"
#include "accounts/RHRegisterAvatarViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/PhotoLibrary.h"
#include "widgets/UIHelpers.h"
#include "platform/ui/Control.h"

namespace rh::test {
namespace {

// Shared driver for the log-in tests. attempt() is a void function, so a failed ASSERT in it
// leaves only the helper; the calling test runs on and its own checks must hold the outcome.
class EmailLoginTest : public SignInTest {
protected:
    // Fills both fields, taps "log in" and waits for an alert or the announcement.
    void attempt(RHEmailLoginViewController& screen, const std::string& name, const std::string& password) {
        // An alert left from an earlier attempt would end the wait below at once, before the new
        // attempt has had any effect.
        closeAlerts();
        retype(*screen.emailTextField, name);
        retype(*screen.passwordTextField, password);
        // Counted before the tap, so that an announcement made during the tap is seen, and so that
        // a second attempt in one test is not satisfied by the first one's announcement.
        const size_t before = announcements_.size();
        ASSERT_TRUE(driver_->tap(*screen.loginButton).ok());
        // Either outcome ends the wait. Callers tell them apart by alertTitle(), which is empty
        // when the log-in went through without an alert.
        ASSERT_TRUE(waitFor([&] { return AlertView::topAlert() || announcements_.size() > before; }));
    }
};

// Each row breaks one rule only: bad names come with the good password "secret1", bad passwords
// with the good name "kim". The message and the focus can therefore be tied to a single check.
TEST_F(EmailLoginTest, MalformedInputNeverReachesTheServiceAndFocusesItsField) {
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    const std::string nameHint = "Please enter correct email address or username";
    const std::string lengthHint = "Password length should be between 6 and 20";
    struct Case {
        std::string name, password, message;
        bool onPassword;
    };
    // The name rows are one character, a closing dot, a leading "@", 21 characters, and an address
    // of 33 + 12 = 45 characters. The password rows sit just outside the allowed range of 6 to 20,
    // with 5 and 21 characters.
    const std::vector<Case> cases = {
        {"a", "secret1", nameHint, false},
        {"ab.", "secret1", nameHint, false},
        {"@ab", "secret1", nameHint, false},
        {std::string(21, 'a'), "secret1", nameHint, false},
        {std::string(33, 'a') + "@example.com", "secret1", nameHint, false},
        {"kim", "12345", lengthHint, true},
        {"kim", std::string(21, 'p'), lengthHint, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.password);
        attempt(*screen, c.name, c.password);
        EXPECT_EQ(alertTitle(), "Hint");
        EXPECT_EQ(alertMessage(), c.message);
        // The focus must land on the field at fault. attempt() typed into the password field last,
        // so for the name rows the screen has to move the focus back.
        auto* focused = c.onPassword ? screen->passwordTextField.get() : screen->emailTextField.get();
        EXPECT_TRUE(focused->isFirstResponder());
    }
    closeAlerts();
    // Checked once after the loop: the double keeps a log of log-ins, so a request from whichever
    // row would still be in it here.
    EXPECT_TRUE(api_->model().logins.empty());
    EXPECT_TRUE(announcements_.empty());
}

TEST_F(EmailLoginTest, AHandleIsSentWithItsSignAndTheAnsweredUserIsSignedIn) {
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    // Typed as a person would: the e-mail field has the focus on appearing.
    ASSERT_TRUE(screen->emailTextField->isFirstResponder());
    // There is no tap first: the text goes to whichever field has the focus, so this also proves
    // that the focus checked above really takes input.
    ASSERT_TRUE(driver_->type("ab").ok());
    ASSERT_TRUE(driver_->tap(*screen->passwordTextField).ok());
    ASSERT_TRUE(driver_->type("secret1").ok());
    ASSERT_TRUE(driver_->tap(*screen->loginButton).ok());
    ASSERT_TRUE(waitFor([&] { return !announcements_.empty(); }));
    const auto logins = api_->model().logins;
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["email"].stringValue(), "@ab");
    EXPECT_EQ(logins[0]["username"].stringValue(), "@ab");
    EXPECT_EQ(logins[0]["remember_me"].stringValue(), "on");
    // Comparing the whole vector also proves that the sign-in is announced exactly once.
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(RHUserBasic::currentUser()->userId(), "900");
    EXPECT_EQ(RHUserBasic::currentUser()->email(), "kim@example.com");
    // Success wipes the password from the user object. After a refusal it stays there until the
    // next attempt, as RefusalsAndFailuresAreToldAndSignNobodyIn shows.
    EXPECT_TRUE(RHUserBasic::currentUser()->password().empty());
    EXPECT_EQ(RHSessionToken::current(), "session-token");
    EXPECT_TRUE(homeFilesHolding("secret1").empty());
    EXPECT_EQ(alertTitle(), "");
}

// The accepting side of the limits: passwords of exactly 6 and 20 characters, and a dot inside a
// handle, where the malformed "ab." has it at the end.
TEST_F(EmailLoginTest, EdgeLengthsPassAndAHandleEmailIsNotKept) {
    api_->withModel([](OlderApiDouble::Model& m) {
        // An account maps the name as sent to a password and a user key. The handle's entry
        // therefore needs the "@" that the screen puts in front of "a.b", while the address is
        // stored as typed. Both lead to the user "me", whose e-mail is set to a handle here.
        m.users["me"].set("email", "@kim");
        m.accounts["@a.b"] = {"123456", "me"};
        m.accounts["kim@example.com"] = {std::string(20, 'p'), "me"};
    });
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    attempt(*screen, "a.b", "123456");
    EXPECT_EQ(alertTitle(), "");
    EXPECT_TRUE(RHUserBasic::currentUser()->email().empty()) << "an answered \"@\" address is none";
    // This attempt runs with a user already signed in and one announcement already made; attempt()
    // waits for one more than that.
    attempt(*screen, "kim@example.com", std::string(20, 'p'));
    EXPECT_EQ(alertTitle(), "");
    const auto logins = api_->model().logins;
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["email"].stringValue(), "@a.b");
    // A full address is sent unchanged, with no sign put in front.
    EXPECT_EQ(logins[1]["email"].stringValue(), "kim@example.com");
}

// Four failures follow one another on the same screen: a wrong password, an answer without a user,
// status 500, and no service at all. The first has its own alert; the other three share "Network
// Issue".
TEST_F(EmailLoginTest, RefusalsAndFailuresAreToldAndSignNobodyIn) {
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    attempt(*screen, "kim", "wrong-pass");
    EXPECT_EQ(alertTitle(), "Login failed");
    EXPECT_EQ(alertMessage(), "Please check your username and password and try again.");
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"got it"});
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(RHUserBasic::currentUser()->password(), "wrong-pass") << "kept until the next attempt";
    EXPECT_EQ(homeFilesHolding("wrong-pass"), std::vector<std::string>{}) << "in memory only";
    // The clock request follows the refusal on its own, so it may come after the alert that ended
    // attempt(); hence a wait and not a plain check.
    EXPECT_TRUE(waitFor([&] { return !double_->service().requestsTo("rest/v2/time").empty(); }))
        << "a refused log-in resynchronises the clock";

    // An answer without a user signs nobody in and leaves no session cookie behind.
    api_->withModel([](OlderApiDouble::Model& m) { m.loginAnswersNobody = true; });
    attempt(*screen, "kim", "secret1");
    EXPECT_EQ(alertTitle(), "Network Issue");
    EXPECT_FALSE(signedIn());
    EXPECT_TRUE(announcements_.empty());
    EXPECT_FALSE(RHUserBasic::currentUser()->getSliderShowCookie());

    // A server error and a refused connection.
    api_->withModel([](OlderApiDouble::Model& m) { m.loginAnswersNobody = false; });
    // From here the log-in route answers with status 500 and a failure envelope, whatever the name
    // and password are.
    double_->service().endpoint("POST", "v2/login.do", [](const RecordedRequest&) {
        ServiceDouble::Answer a;
        a.status = 500;
        a.body = ServiceDouble::envelope(false, Value(), "500", "down");
        return a;
    });
    attempt(*screen, "kim", "secret1");
    EXPECT_EQ(alertTitle(), "Network Issue");
    // Destroying the double takes the service away, so the next attempt finds nobody to answer.
    // This has to be the last case: double_ is null from here on, and the remaining checks look
    // only at the alert and the signed-in state.
    double_.reset();
    attempt(*screen, "kim", "secret1");
    EXPECT_EQ(alertTitle(), "Network Issue");
    EXPECT_FALSE(signedIn());
}

// One row for each outcome: a handle is stopped on the screen, a known address is confirmed, and
// an unknown address is sent but answered with "No Account Found".
TEST_F(EmailLoginTest, PasswordResetTakesAddressesOnly) {
    api_->withModel([](OlderApiDouble::Model& m) { m.accounts["known@example.com"] = {"secret1", "me"}; });
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    struct Case {
        std::string text, title;
    };
    // The range-for keeps the temporary vector alive until the loop ends, so the reference c stays
    // valid in every pass.
    for (const Case& c : std::vector<Case>{{"kim", "Hint"},
                                           {"known@example.com", "Check your email"},
                                           {"nobody@example.com", "No Account Found"}}) {
        SCOPED_TRACE(c.text);
        closeAlerts();
        retype(*screen->emailTextField, c.text);
        ASSERT_TRUE(driver_->tap(*screen->resetButton).ok());
        // The same wait serves the alert raised on the screen for "kim" and the alerts that follow
        // an answer. It relies on closeAlerts() at the top of each pass.
        ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
        EXPECT_EQ(alertTitle(), c.title);
    }
    // The list has both addresses in the order sent and lacks "kim", which proves that the handle
    // never left the screen.
    EXPECT_EQ(api_->model().forgotten, (std::vector<std::string>{"known@example.com", "nobody@example.com"}));
}

TEST_F(EmailLoginTest, LooksRight) {
    auto screen = push<RHEmailLoginViewController>("emailLogin");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "log in");
    ASSERT_TRUE(reviewScreenshot("email_login"));
}

// fill() only types and leaves the tap to the test, so a test can set up a held route or take a
// count around the moment of sending.
class EmailRegisterTest : public SignInTest {
protected:
    void fill(RHEmailRegisterViewController& screen, const std::string& email, const std::string& password,
              const std::string& handle) {
        closeAlerts();
        retype(*screen.emailTextField, email);
        retype(*screen.passwordTextField, password);
        retype(*screen.nameTextField, handle);
    }
};

// The rows are built to show the order. The first is wrong in all three fields and tells only of
// the e-mail; the second is wrong in password and handle and tells only of the password. The other
// four break the handle alone: 1 character, 21 characters, a "-" and an "@".
TEST_F(EmailRegisterTest, ChecksRunInOrderAndTellOnlyTheFirstFailure) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    const std::string badHandle = "Invalid Username";
    struct Case {
        std::string email, password, handle, title;
    };
    const std::vector<Case> cases = {
        {"not-an-address", "123", "x", "Invalid Email"},
        {"ab@cd.com", "123", "x", "Invalid Password"},
        {"ab@cd.com", "secret1", "k", badHandle},
        {"ab@cd.com", "secret1", std::string(21, 'k'), badHandle},
        {"ab@cd.com", "secret1", "a-b", badHandle},
        {"ab@cd.com", "secret1", "a@b", badHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email + " " + c.password + " " + c.handle);
        fill(*screen, c.email, c.password, c.handle);
        ASSERT_TRUE(driver_->tap(*screen->registerButton).ok());
        // Read straight after the tap, without a wait: the checks must run inside the tap itself.
        EXPECT_EQ(alertTitle(), c.title);
    }
    closeAlerts();
    // The last row failed on the handle, so its field must have the focus once the alert is
    // closed.
    EXPECT_TRUE(screen->nameTextField->isFirstResponder());
    EXPECT_TRUE(api_->model().profiles.empty());
}

TEST_F(EmailRegisterTest, ABlankInTheHandleBecomesAnUnderscoreAtTheEnd) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_->tap(*screen->nameTextField).ok());
    ASSERT_TRUE(driver_->type("kim").ok());
    // The cursor goes behind the "k". A plain replacement at the cursor would give "k_im"; the
    // expected "kim_" shows that the underscore is put at the end wherever the blank was typed.
    screen->nameTextField->setSelectedRange(TextRange{1, 0});
    ASSERT_TRUE(driver_->type(" ").ok());
    EXPECT_EQ(screen->nameTextField->text(), "kim_");
}

// Follows a sign-up from the form to the announcement: the cleaned input, the request's contents,
// the silent sign-in, the photo step that cannot be left backwards, and the announcement on
// "continue".
TEST_F(EmailRegisterTest, SuccessSignsInQuietlyAndShowsThePhotoStep) {
    // Region, language and time zone are fixed before the form opens, so that the values expected
    // in "userSettingDTO" do not depend on the machine running the test.
    Device::setRegionCode("DE");
    Device::setPreferredLanguages({"de-DE"});
    Device::setTimeZoneAbbreviation("CET");
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    // 2 and 20 characters pass.
    fill(*screen, " a b@cd.com ", "pw-Secret9", std::string(20, 'k'));
    ASSERT_TRUE(driver_->tap(*screen->registerButton).ok());
    EXPECT_EQ(screen->emailTextField->text(), "ab@cd.com");
    ASSERT_TRUE(waitFor([&] { return dynamic_cast<RHRegisterAvatarViewController*>(nav_->topViewController()) != nullptr; }));
    const auto profiles = api_->model().profiles;
    ASSERT_EQ(profiles.size(), 1u);
    const Value& sent = profiles[0];
    EXPECT_EQ(sent["email"].stringValue(), "ab@cd.com");
    EXPECT_EQ(sent["handle"].stringValue(), std::string(20, 'k'));
    EXPECT_EQ(sent["password"].stringValue(), "pw-Secret9");
    EXPECT_EQ(sent["userSettingDTO"]["countryCode"].stringValue(), "DE");
    EXPECT_EQ(sent["userSettingDTO"]["languageCode"].stringValue(), "de-DE");
    EXPECT_EQ(sent["userSettingDTO"]["timeZone"].stringValue(), "CET");
    // The log-in request carries "remember_me"; the sign-up request must not.
    EXPECT_FALSE(sent.contains("remember_me"));
    EXPECT_TRUE(signedIn());
    EXPECT_TRUE(announcements_.empty()) << "the photo step announces";
    auto list = events();
    // The event names must match letter by letter what the screen sends, including the spelling
    // "emailSingUp".
    EXPECT_NE(std::find(list.begin(), list.end(), "emailSingUp"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "emailSignUpSuccess"), list.end());
    // Taken as a shared pointer, so the step stays valid for the checks below whatever the
    // navigation does.
    auto step = std::dynamic_pointer_cast<RHRegisterAvatarViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(step);
    EXPECT_EQ(step->user->userId(), "900");
    settle();
    ASSERT_TRUE(reviewScreenshot("register_avatar"));

    // The step cannot go back to the form: no back button, and the back swipe does not begin.
    EXPECT_TRUE(step->navigationItem().hidesBackButton);
    (void)driver_->backSwipe(true);
    settle();
    // The swipe's own result is thrown away above; what counts is that the step is still on top
    // after everything has settled.
    EXPECT_EQ(nav_->topViewController(), step.get());

    // Continue without a photo announces the sign-in.
    ASSERT_TRUE(driver_->tap(*step->continueButton).ok());
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
    settle();
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(homeFilesHolding("pw-Secret9").empty()) << homeFilesHolding("pw-Secret9").front();
}

// Two ways to get no user, run on the same form: an outright refusal, and an answer that names
// nobody. Exactly one of the two flags is set in each pass.
TEST_F(EmailRegisterTest, ARefusalOrAnAnswerOfNobodyKeepsTheFormAndSignsNobodyIn) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    for (bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "nobody" : "refused");
        api_->withModel([nobody](OlderApiDouble::Model& m) {
            m.refuseRegister = !nobody;
            m.loginAnswersNobody = nobody;
        });
        // The request log still holds the first pass's request in the second pass, so the wait
        // needs a count to compare with.
        const size_t before = double_->service().requestsTo("rest/v2/users/register").size();
        fill(*screen, "ab@cd.com", "secret1", "kim");
        ASSERT_TRUE(driver_->tap(*screen->registerButton).ok());
        // Both conditions are needed: the request's arrival alone would let the checks run before
        // the answer is handled. The progress display being gone marks the end of that.
        ASSERT_TRUE(waitFor([&] {
            return double_->service().requestsTo("rest/v2/users/register").size() > before &&
                   (!screen->hud || !screen->hud->isShownToUser());
        }));
        settle();
        EXPECT_EQ(nav_->topViewController(), screen.get());
        EXPECT_EQ(screen->nameTextField->text(), "kim");
        EXPECT_FALSE(signedIn());
        EXPECT_FALSE(RHUserBasic::currentUser()->getSliderShowCookie());
    }
}

// While the sign-up request runs the form cannot be left: no back item, and the back swipe does
// not begin. Taken away all the same (the sign-in screens removed under it), the answered user is
// signed in and announced, and the typed password is in no file of the home.
TEST_F(EmailRegisterTest, TheFormCannotBeLeftWhileItSendsAndASignUpWithoutItIsAnnounced) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    // The starting point for the later check: without it, a missing back item during sending would
    // prove nothing.
    EXPECT_TRUE(driver_->findById("nav.back")) << "the form can be left before it sends";
    // Holds back the answer to the sign-up. The double still records the request, which is why the
    // wait below can see the profile while the form is kept in the sending state.
    api_->setHeldRoute("register");
    fill(*screen, "ab@cd.com", "pw-Held-2024", "kim");
    ASSERT_TRUE(driver_->tap(*screen->registerButton).ok());
    ASSERT_TRUE(waitFor([&] { return !api_->model().profiles.empty(); }));
    settle();
    EXPECT_TRUE(screen->isRequestRunning());
    EXPECT_FALSE(driver_->findById("nav.back"));
    (void)driver_->backSwipe(true);
    settle();
    // Called directly, since with the back item gone there is nothing to tap; the method itself
    // must refuse while the request runs.
    screen->doBack();
    settle();
    EXPECT_EQ(nav_->topViewController(), screen.get());

    std::weak_ptr<RHEmailRegisterViewController> weak = screen;
    nav_->popToRootViewControllerAnimated(false);
    // The test's own reference has to go as well, or the form would stay alive and the expiry
    // check below could not hold.
    screen.reset();
    settle();
    // The answer is released only after the form is proven gone, so the sign-in and the
    // announcement that follow cannot depend on the screen.
    ASSERT_TRUE(weak.expired());
    api_->setHeldRoute("");
    // Unlike the normal path, where the photo step announces, no step is there to do it here, so
    // the announcement must come from handling the answer.
    ASSERT_TRUE(waitFor([&] { return !announcements_.empty(); }));
    settle();
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(RHUserBasic::currentUser()->userId(), "900");
    EXPECT_EQ(homeFilesHolding("pw-Held-2024"), std::vector<std::string>{});
}

// A refused sign-up gives the form back: the back item returns.
TEST_F(EmailRegisterTest, ARefusedSignUpGivesTheBackItemBack) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseRegister = true; });
    fill(*screen, "ab@cd.com", "secret1", "kim");
    ASSERT_TRUE(driver_->tap(*screen->registerButton).ok());
    ASSERT_TRUE(waitFor([&] { return !screen->isRequestRunning(); }));
    settle();
    EXPECT_FALSE(screen->navigationItem().hidesBackButton);
    // hidesBackButton is only the setting; finding the item and tapping it shows that the form can
    // really be left again.
    auto back = driver_->findById("nav.back");
    ASSERT_TRUE(back);
    ASSERT_TRUE(driver_->tap(*back).ok());
    settle();
    EXPECT_NE(nav_->topViewController(), screen.get());
}

TEST_F(EmailRegisterTest, LooksRight) {
    auto screen = push<RHEmailRegisterViewController>("emailRegister");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(reviewScreenshot("email_register"));
}

class FollowPromptTest : public SignInTest {
protected:
    // Shows the prompt as the window's root and counts its closings in *dismissed, which must
    // outlive the prompt because the block keeps the pointer. With nullptr no block is set.
    // Returns null on failure, since ASSERT cannot be used in a function with a return value.
    std::shared_ptr<RHFollowFeaturedUsersViewController> open(int* dismissed) {
        auto prompt = std::dynamic_pointer_cast<RHFollowFeaturedUsersViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(), "followFeaturedUser"));
        EXPECT_TRUE(prompt);
        if (!prompt) return nullptr;
        if (dismissed) prompt->setDismissBlock([dismissed] { ++*dismissed; });
        window_->setRootViewController(prompt);
        settle();
        return prompt;
    }
};

TEST_F(FollowPromptTest, SkipClosesAtOnceAndSendsNothing) {
    int dismissed = 0;
    auto prompt = open(&dismissed);
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(driver_->tap(*prompt->skipButton).ok());
    // Checked before anything is drained: skipping closes within the tap.
    EXPECT_EQ(dismissed, 1);
    // Gives a wrongly sent request the time to arrive before the log is checked for it.
    drain();
    EXPECT_TRUE(double_->service().requestsTo("rest/v2/users/followRandom").empty());
    EXPECT_FALSE(RHConfigurationUtil::sharedInstance().shownFeaturedUsers().boolValue());
}

TEST_F(FollowPromptTest, FollowAsksForFiftyAndClosesAfterTheAnswer) {
    signIn();
    int dismissed = 0;
    auto prompt = open(&dismissed);
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(reviewScreenshot("follow_featured"));
    ASSERT_TRUE(driver_->tap(*prompt->followAllButton).ok());
    // The tap starts the request and shows progress, but the block must not run yet; closing waits
    // for the answer.
    EXPECT_TRUE(prompt->hud && prompt->hud->isShownToUser());
    EXPECT_EQ(dismissed, 0);
    ASSERT_TRUE(waitFor([&] { return dismissed > 0; }));
    // The wait ends at the first closing; this line catches a second one.
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(api_->model().followRandomCounts, std::vector<int64_t>{50});
    const auto sent = double_->service().requestsTo("rest/v2/users/followRandom");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shownFeaturedUsers().boolValue());
}

// The answer decides only the shownFeaturedUsers setting: a refusal leaves it false, yet the
// prompt closes all the same.
TEST_F(FollowPromptTest, ARefusalClosesWithoutTheSettingAndNoBlockStays) {
    signIn();
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseFollowRandom = true; });
    int dismissed = 0;
    auto prompt = open(&dismissed);
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(driver_->tap(*prompt->followAllButton).ok());
    ASSERT_TRUE(waitFor([&] { return dismissed > 0; }));
    EXPECT_FALSE(RHConfigurationUtil::sharedInstance().shownFeaturedUsers().boolValue());

    // Without a block both buttons leave it on screen; the request still goes.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseFollowRandom = false; });
    auto alone = open(nullptr);
    ASSERT_TRUE(alone);
    ASSERT_TRUE(driver_->tap(*alone->skipButton).ok());
    ASSERT_TRUE(driver_->tap(*alone->followAllButton).ok());
    ASSERT_TRUE(waitFor([&] { return api_->model().followRandomCounts.size() == 1; }));
    settle();
    // Closing is left entirely to the block. Without one, neither the skip nor the answered
    // request removes the prompt from the window.
    EXPECT_EQ(window_->rootViewController().get(), alone.get());
}

class PhotoStepTest : public SignInTest {
protected:
    // Signs in first, because the step works on the current user, then hands that user over as the
    // sign-up form would. Returns null when the screen cannot be pushed, which each test checks.
    std::shared_ptr<RHRegisterAvatarViewController> open() {
        signIn();
        auto step = push<RHRegisterAvatarViewController>("registerAvatar");
        if (step) step->setUser(RHUserBasic::currentUser());
        return step;
    }
    // Walks the whole library path: writes a photo to the library folder, opens the sheet, picks
    // the first asset and confirms it in the editor. On return the photo has been handed to the
    // step, but the upload may still be under way.
    void pickLibraryPhoto(RHRegisterAvatarViewController& step) {
        std::filesystem::create_directories(PhotoLibrary::libraryPath());
        // 300 by 200 pixels, so deliberately not square.
        auto jpeg = ImageCodec::encodeJPEG(*Image::filledWithColor(Color{0.2, 0.5, 0.8, 1}, Size{300, 200}), 0.9);
        ASSERT_TRUE(jpeg.ok());
        ASSERT_TRUE(ImageCodec::writeFileAtomically(PhotoLibrary::libraryPath() + "/portrait.jpg", *jpeg).ok());
        ASSERT_TRUE(driver_->tap(*step.avatarButton).ok());
        ASSERT_TRUE(driver_->pressSheetButton("Library").ok());
        // Moves the run loop's clock on by a second, so that the sheet can go and the picker can
        // come up before it is asked for.
        RunLoop::main().advance(1.0);
        auto picker = step.lastPicker();
        ASSERT_TRUE(picker);
        EXPECT_TRUE(picker->allowsEditing);
        ASSERT_TRUE(picker->pickAssetAtIndex(0));
        ASSERT_TRUE(picker->choose());
        RunLoop::main().runUntilIdle();
    }
};

TEST_F(PhotoStepTest, TheSheetOffersTheCameraOnlyWhenThereIsOne) {
    auto step = open();
    ASSERT_TRUE(step);
    ASSERT_TRUE(driver_->tap(*step->avatarButton).ok());
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), "Photo source");
    EXPECT_EQ(sheets[0]->buttonTitles(), (std::vector<std::string>{"Camera", "Library", "Cancel"}));
    // The first sheet must be closed before the second tap, or at(0) below could still be the old
    // one with the camera in it.
    ASSERT_TRUE(driver_->pressSheetButton("Cancel").ok());
    LibraryPicker::setSourceTypeAvailable(LibraryPickerSource::Camera, false);
    ASSERT_TRUE(driver_->tap(*step->avatarButton).ok());
    EXPECT_EQ(ActionSheet::visibleSheets().at(0)->buttonTitles(), (std::vector<std::string>{"Library", "Cancel"}));
    ASSERT_TRUE(driver_->pressSheetButton("Cancel").ok());
}

TEST_F(PhotoStepTest, APickedPhotoShowsUploadsAndBecomesTheIcon) {
    auto step = open();
    ASSERT_TRUE(step);
    pickLibraryPhoto(*step);
    // Checked before the wait for the upload: the picture shows at once and does not depend on the
    // service. The comparison is by image object, not by pixels.
    EXPECT_NE(step->avatarImageView->image(), imageNamed("profile_photo_register")) << "the local file shows";
    ASSERT_TRUE(waitFor([&] { return !api_->model().changedIcons.empty(); }));
    ASSERT_EQ(storage_->uploads().size(), 1u);
    const std::string address = api_->model().changedIcons.front();
    // The address the service was told and the one kept on the user must be the same.
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), address);
    ASSERT_TRUE(driver_->tap(*step->continueButton).ok());
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"});
}

// The camera's still goes the library pick's way: shown, squared by the editor, uploaded, the icon.
TEST_F(PhotoStepTest, ACameraStillShowsUploadsAndBecomesTheIcon) {
    auto step = open();
    ASSERT_TRUE(step);
    ASSERT_TRUE(driver_->tap(*step->avatarButton).ok());
    ASSERT_TRUE(driver_->pressSheetButton("Camera").ok());
    RunLoop::main().advance(1.0);
    auto picker = step->lastPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType, ImagePickerSourceType::Camera);
    EXPECT_TRUE(picker->allowsEditing);
    ASSERT_TRUE(picker->takePicture());
    ASSERT_TRUE(picker->choose());
    RunLoop::main().runUntilIdle();
    auto shown = step->avatarImageView->image();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown, imageNamed("profile_photo_register"));
    // Equal sides show that the step displays the edited picture and not the raw still.
    EXPECT_EQ(shown->pixelWidth(), shown->pixelHeight()) << "the editor's square";
    ASSERT_TRUE(waitFor([&] { return !api_->model().changedIcons.empty(); }));
    ASSERT_EQ(storage_->uploads().size(), 1u);
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), api_->model().changedIcons.front());
    settle();
    EXPECT_EQ(nav_->topViewController(), step.get()) << "the picker is gone, the step stays";
}

TEST_F(PhotoStepTest, ContinuingDuringTheUploadStillRecordsTheAddressLater) {
    auto step = open();
    ASSERT_TRUE(step);
    // Set before the photo is picked, so that the upload cannot finish before "continue" is
    // tapped.
    storage_->setHeld(true);
    pickLibraryPhoto(*step);
    // Asks in short slices of 0.01, so that waitFor can keep turning the run loop between them;
    // the upload must have reached the storage before the test goes on.
    ASSERT_TRUE(waitFor([&] { return storage_->waitForArrivals(1, 0.01); }));
    ASSERT_TRUE(driver_->tap(*step->continueButton).ok());
    EXPECT_EQ(announcements_, std::vector<std::string>{"-"}) << "announced at once";
    // The launch screen replaces the sign-in screens: the step is gone.
    std::weak_ptr<RHRegisterAvatarViewController> gone = step;
    // With the test's reference dropped and the stack replaced, nothing may keep the step alive,
    // not even the running upload.
    step.reset();
    nav_->setViewControllers({std::make_shared<ViewController>()}, false);
    settle();
    EXPECT_TRUE(gone.expired());
    storage_->setHeld(false);
    // The step is gone by now, so storing the address and telling the service must work without
    // it.
    ASSERT_TRUE(waitFor([&] { return !api_->model().changedIcons.empty(); }));
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), api_->model().changedIcons.front());
}

TEST_F(PhotoStepTest, AnUploadThatCannotStartPutsThePlaceholderBack) {
    auto step = open();
    ASSERT_TRUE(step);
    // Replaced only after open(), which needs a normal sign-in. The pick below then runs with no
    // token to hand out, so the upload fails at its start.
    RHSessionToken::setProvider([] { return std::string(); });
    pickLibraryPhoto(*step);
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty(); }));
    drain(0.1);
    // The picked photo was put on screen first, so the failure has to undo that. The same image
    // object as the named placeholder must be back.
    EXPECT_EQ(step->avatarImageView->image(), imageNamed("profile_photo_register"));
    EXPECT_TRUE(api_->model().changedIcons.empty());
}

}  // namespace
}  // namespace rh::test
