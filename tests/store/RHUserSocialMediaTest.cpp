/*
 * Tests the social accounts linked to the session: the table of networks, what counts as
 * authenticated, where tokens are kept, the signed form and the linking itself. The Facebook,
 * Twitter and sharing kits answer from scripts that a test sets first; link() then starts auth()
 * on a slot and runs the main loop until the handler is called. The outcome is read from several
 * sides, among them the slot, the sharing kit's credential, the user rows, the logs and a reloaded
 * archive. The kits, the configuration and the session are shared, so a test that runs many links
 * resets them between cases.
 */
#include "store/RHUserSocialMedia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RHUserBasic.h"
#include "store/SessionTestSupport.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh {
namespace {

// Keeps what the store reports so that a test can look at it later. The methods take the lock, so
// a report made on a kit's thread can arrive while the test is reading the count.
struct RecordingStoreAnalytics : StoreAnalytics {
    std::mutex mu;
    std::vector<Error> errors;
    std::vector<std::pair<std::string, std::string>> events;
    void logError(const Error& e) override {
        std::lock_guard lock(mu);
        errors.push_back(e);
    }
    void event(std::string_view name, std::string_view label) override {
        std::lock_guard lock(mu);
        events.emplace_back(name, label);
    }
    size_t errorCount() {
        std::lock_guard lock(mu);
        return errors.size();
    }
};

class RHUserSocialMediaTest : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        StoreSeams::setAnalytics(analytics_);
        // Of the three requests just the last is given a function. It notes the Instagram name at
        // the moment of the call, so an edit sent before the session has the new name would be
        // recorded with the old one.
        StoreSeams::setSessionRequests(StoreSessionRequests{
            nullptr, nullptr, [this](std::shared_ptr<RHUserBasic> session) {
                std::lock_guard lock(editsMutex_);
                editedInstagramIDs_.push_back(session->instagramID());
            }});
        auto s = RHUserBasic::currentUser();
        // The id comes before the request for the own row, and
        // InstagramLinkUpdatesEveryCopyOfTheName gives its server-data row the same 6006 so that
        // both belong to this user.
        s->setUserId("6006");
        ASSERT_NE(s->userLocalData(), nullptr);
    }

    // Links the slot and waits for the handler; answers what it was called with.
    std::vector<bool> link(const std::shared_ptr<RHUserSocialMedia>& slot) {
        // The list, lock and counter are shared pointers that the handler holds by value, so a
        // call arriving after the wait has ended still writes to live memory.
        auto calls = std::make_shared<std::vector<bool>>();
        auto mu = std::make_shared<std::mutex>();
        auto count = std::make_shared<std::atomic<int>>(0);
        // The answer is stored before the counter goes up, so the waiting loop cannot see a count
        // without its answer.
        slot->auth([calls, mu, count](bool ok) {
            std::lock_guard lock(*mu);
            calls->push_back(ok);
            ++*count;
        });
        // The wait has a limit. If the handler is not called in time, the test fails here and the
        // list returned is normally empty.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return count->load() > 0; }, 20));
        // The loop runs on after the first answer so that a second call of the handler would be
        // caught: the list would then have two entries and not equal the single one the tests
        // expect.
        RunLoop::main().runUntilIdle();
        std::lock_guard lock(*mu);
        return *calls;
    }

    std::shared_ptr<RecordingStoreAnalytics> analytics_ = std::make_shared<RecordingStoreAnalytics>();
    std::mutex editsMutex_;
    std::vector<std::string> editedInstagramIDs_;
};

// Types 0 and 11 lie just outside the known range of 1 to 10 and must give no name and share type
// 0. Share types are not unique, since vine and snapchat both use 99 and whatsapp and fbmsg both
// use 43, so a type cannot be worked out from its share type.
TEST_F(RHUserSocialMediaTest, NetworkTable) {
    struct Case {
        int64_t type;
        const char* en;
        const char* cn;
        int shareType;
    } cases[] = {
        {0, nullptr, nullptr, 0},
        {1, "sinaweibo", "新浪微博", 1},
        {2, "qqspace", "QQ", 6},
        {3, "weixin_session", "微信好友", 22},
        {4, "vine", "vine", 99},
        {5, "facebook", "facebook", 10},
        {6, "twitter", "twitter", 11},
        {7, "instagram", "instagram", 15},
        {8, "snapchat", "snapchat", 99},
        {9, "whatsapp", "whatsapp", 43},
        {10, "fbmsg", "fbmsg", 43},
        {11, nullptr, nullptr, 0},
    };
    // Turns a null name into an absent value, which is different from an empty name.
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(RHUserSocialMedia::enNameOfType(c.type), opt(c.en));
        EXPECT_EQ(RHUserSocialMedia::cnNameOfType(c.type), opt(c.cn));
        EXPECT_EQ(RHUserSocialMedia::sharingKitTypeWithType(c.type), c.shareType);
        // The Chinese name needs the first language to be exactly "zh-Hans". For type 1 that gives
        // 新浪微博, while "zh-Hans-CN" gives "sinaweibo" just as "en" does.
        for (const char* language : {"zh-Hans", "en", "zh-Hans-CN"}) {
            UserDefaults::standard().setObject(Value(Value::Array{Value(language)}), kAppleLanguagesKey);
            bool chinese = std::string(language) == "zh-Hans";
            EXPECT_EQ(RHUserSocialMedia::nameOfType(c.type), opt(chinese ? c.cn : c.en)) << language;
        }
        auto made = RHUserSocialMedia::initWithType(c.type);
        EXPECT_EQ(made->mediaType(), c.type);
        // An unknown type has no name in the table, but the slot made for it holds empty text.
        EXPECT_EQ(made->mediaName(), c.en ? c.en : "");
        EXPECT_EQ(made->remember_me(), "on");
        EXPECT_EQ(made->accountIndex(), -1);
        EXPECT_FALSE(made->isAutoPublish());
        // The keychain service is built from the type number, as in "Service7". Changing the
        // numbering or the prefix would cut saved tokens off from their slots.
        EXPECT_EQ(made->keychainServiceName(), "Service" + std::to_string(c.type));
    }
}

// A link counts when the slot has both a token and an id and the sharing kit holds a credential
// for the network. Each of the first three cases takes away one of them.
TEST_F(RHUserSocialMediaTest, IsAuthenticatedNeedsCredentialTokenAndId) {
    struct Case {
        const char* name;
        std::string token, id;
        bool credential;
        bool authenticated;
    } cases[] = {
        {"token without id", "tok", "", true, false},
        {"id without token", "", "uid", true, false},
        {"no kit credential", "tok", "uid", false, false},
        {"all three", "tok", "uid", true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = RHUserSocialMedia::initWithType(2);
        slot->setSocialToken(c.token);
        slot->setSocialId(c.id);
        // The credential lives in the shared kit and not in the slot, so a new slot does not clear
        // it. The 6 is the share type that NetworkTable gives for media type 2.
        SharingKit::shared().cancelAuthorize(6);
        if (c.credential) {
            ASSERT_TRUE(SharingKit::shared().registerCredential(6, {"uid", "tok", "", std::nullopt}).ok());
        }
        EXPECT_EQ(slot->isAuthenticated(), c.authenticated);
        if (c.authenticated) {
            slot->setSign("s");
            // Clearing must remove the kit's credential along with the slot's own fields, but keep
            // the type and the name so that the slot can be linked again.
            slot->clearUserInfo();
            EXPECT_FALSE(slot->isAuthenticated());
            EXPECT_FALSE(SharingKit::shared().hasAuthorized(6));
            EXPECT_EQ(slot->mediaType(), 2);
            EXPECT_EQ(slot->mediaName(), "qqspace");
            // The joined text is empty only when all four parts are, so one comparison covers
            // them.
            EXPECT_EQ(slot->socialId() + slot->socialToken() + slot->nickName() + slot->sign(), "");
        }
    }
}

// Saving the session writes each token to the keychain with the network's service and the social
// id as account. A reload finds it again through the id kept in the archive.
TEST_F(RHUserSocialMediaTest, TokenLivesInTheKeychainItemOfItsNetwork) {
    auto session = RHUserBasic::currentUser();
    auto instagram = session->socialMedia(7);
    instagram->setSocialId("ig-1");
    instagram->setSocialToken("ig-tok-777");
    auto noId = session->socialMedia(3);
    // A token without an id has no account to be stored under, so it must not reach the keychain
    // and is gone after the reload.
    noId->setSocialToken("orphan-token");
    ASSERT_TRUE(session->saveToDisk());
    EXPECT_EQ(Keychain::shared().password("Service7", "ig-1"), std::optional<std::string>("ig-tok-777"));
    EXPECT_EQ(Keychain::shared().password("Service3", ""), std::nullopt);

    test::TestHome::resetSharedState();
    RHUserBasic::resetForTesting();
    auto back = RHUserBasic::currentUser();
    ASSERT_TRUE(back->loadFromDisk());
    EXPECT_EQ(back->socialMedia(7)->socialToken(), "ig-tok-777");
    EXPECT_EQ(back->socialMedia(3)->socialToken(), "");
    // A keychain item that is gone gives no token.
    ASSERT_TRUE(Keychain::shared().deletePassword("Service7", "ig-1").ok());
    // The session is dropped once more because the one in memory still holds the token it loaded
    // before the item was deleted.
    RHUserBasic::resetForTesting();
    ASSERT_TRUE(RHUserBasic::currentUser()->loadFromDisk());
    EXPECT_EQ(RHUserBasic::currentUser()->socialMedia(7)->socialToken(), "");
}

// The id stays in the archive after the token is cleared, so a keychain item left behind would be
// found through it at the next load and bring the expired token back.
TEST_F(RHUserSocialMediaTest, ATokenClearedAndSavedStaysClearedAfterARelaunch) {
    auto session = RHUserBasic::currentUser();
    auto snapchat = session->socialMedia(8);
    snapchat->setSocialId("ann");
    snapchat->setSocialToken("snap-tok-1");
    ASSERT_TRUE(session->saveToDisk());
    // An expired token is cleared (the id stays) and the session saved.
    snapchat->setSocialToken("");
    // This save must delete the item that the first one wrote; just skipping an empty token would
    // leave "snap-tok-1" in place.
    ASSERT_TRUE(session->saveToDisk());
    EXPECT_EQ(Keychain::shared().password("Service8", "ann"), std::nullopt);

    test::TestHome::resetSharedState();
    RHUserBasic::resetForTesting();
    ASSERT_TRUE(RHUserBasic::currentUser()->loadFromDisk());
    EXPECT_EQ(RHUserBasic::currentUser()->socialMedia(8)->socialId(), "ann");
    EXPECT_EQ(RHUserBasic::currentUser()->socialMedia(8)->socialToken(), "");
}

TEST_F(RHUserSocialMediaTest, SignedSocialSignInForm) {
    auto slot = RHUserSocialMedia::initWithType(6);
    slot->setSocialId("42");
    // The token has two parts with a space between them, the shape AuthPaths expects for networks
    // that also give a secret.
    slot->setSocialToken("tok sec");
    slot->setNickName("Ann");
    // Asked before the sign text is configured, so the form must fail with NoSignText and not go
    // out with a sign made from an empty text.
    auto missing = slot->socialSignInForm();
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kSocialMediaErrorDomain, SocialMediaErrorCode::NoSignText));

    AppConfiguration::shared().set("socialSignText", std::string("0123456789abcdef0123456789abcdef"));
    auto form = slot->socialSignInForm();
    ASSERT_TRUE(form.ok());
    // MD5 of "0123456789abcdef0123456789abcdef:42:tok sec:Ann", computed apart from this code.
    EXPECT_EQ(form.value()["sign"], Value("fb24fef6ee023ff88651fca4691ce0e4"));
    // Making the form also leaves the sign on the slot, so the call changes the slot as well as
    // answering.
    EXPECT_EQ(slot->sign(), "fb24fef6ee023ff88651fca4691ce0e4");
    EXPECT_EQ(form.value()["social"], Value("twitter"));
    EXPECT_EQ(form.value()["socialScreenname"], Value("Ann"));
    EXPECT_EQ(form.value()["socialToken"], Value("tok sec"));
    EXPECT_EQ(form.value()["remember_me"], Value("on"));
}

// Runs each kit's way of linking with success and several kinds of failure, then checks every
// trace that a link leaves. At the end it compares the exact order of the calls made for Facebook.
TEST_F(RHUserSocialMediaTest, AuthPaths) {
    // The Facebook and Twitter credentials are expected with this fixed expiry, while those from
    // the sharing kit keep the absent expiry of their script.
    const Date expiry = Date::fromSeconds(kSocialCredentialExpiry);
    AppConfiguration::shared().set("weiboOfficialAccount", std::string("reelhop_official"));
    // Just this one remote setting has a value; the others answer null. It is what the login
    // behaviour checked at the end depends on.
    StoreSeams::setRemoteSettingProvider([](std::string_view key) { return key == "skip_fb_login" ? Value(true) : Value(); });

    struct Case {
        const char* name;
        int64_t type;
        std::function<void()> script;
        bool success;
        std::string nick, id, token;
        // The share type that goes with the media type, for example 10 for Facebook's type 5. The
        // kit keeps its credentials under this number.
        int platform;
        std::optional<SharingCredential> credential;
        const char* log;       // a line of the app's log, "" for none
        const char* crashLog;  // a line of the crash reporter's log, "" for none
        bool loggedError;
    };
    FacebookScript fbOk;
    fbOk.token = {"fb-tok-1", "fb-uid", std::nullopt};
    // The nickname comes from the graph request and not from the login, so a link is complete only
    // after both have answered.
    fbOk.graphResult = Value{{"name", "Fay"}};
    // The failing scripts are copies of the good one with a single fault added. They still carry a
    // token and a user id, so the empty fields expected below show that these were not taken over.
    FacebookScript fbError = fbOk;
    fbError.loginError = Error(std::string("fb"), 190, std::string_view("bad login"));
    FacebookScript fbCancel = fbOk;
    fbCancel.cancelled = true;
    // Here the login works and the request for the name fails. The log says "Logged in", yet the
    // link must count as failed and leave no credential.
    FacebookScript fbGraph = fbOk;
    fbGraph.graphError = Error(std::string("graph"), 2, std::string_view("graph down"));
    fbGraph.thread = KitAnswerThread::Main;

    // The description, code and level set here reappear in the crash reporter's line as "denied,
    // 20003, 2".
    Error weiboError("sharing", 20003, Value{{"NSLocalizedDescription", "denied"}, {"level", int64_t(2)}});
    // When a kit gives a secret, the slot's token is both parts joined by a space, as in "tw-tok
    // tw-sec", while the credential keeps them apart. With an empty secret the token stays
    // "wb-tok", without a trailing space. The last case has no script at all and must still call
    // its handler, with false.
    Case cases[] = {
        {"facebook", 5, [&] { FacebookKit::shared().setScript(fbOk); }, true, "Fay", "fb-uid", "fb-tok-1", 10,
         SharingCredential{"fb-uid", "fb-tok-1", "", expiry}, "Logged in", "", false},
        {"facebook error", 5, [&] { FacebookKit::shared().setScript(fbError); }, false, "", "", "", 10, std::nullopt,
         "Process error", "", true},
        {"facebook cancel", 5, [&] { FacebookKit::shared().setScript(fbCancel); }, false, "", "", "", 10, std::nullopt,
         "Cancelled", "", false},
        {"facebook graph error", 5, [&] { FacebookKit::shared().setScript(fbGraph); }, false, "", "", "", 10,
         std::nullopt, "Logged in", "", false},
        {"twitter", 6,
         [] { TwitterKit::shared().setScript(TwitterScript{TwitterSession{"tw", "tw-uid", "tw-tok", "tw-sec"}, Error(), KitAnswerThread::Main}); },
         true, "tw", "tw-uid", "tw-tok tw-sec", 11, SharingCredential{"tw-uid", "tw-tok", "tw-sec", expiry},
         "signed in as tw", "", false},
        {"twitter none", 6, [] { TwitterKit::shared().setScript(TwitterScript{}); }, false, "", "", "", 11,
         std::nullopt, "", "failed to auth with TwittkerKit", true},
        {"weibo without secret", 1,
         [] { SharingKit::shared().setScript(1, SharingScript{SharingUser{"wb", {"wb-uid", "wb-tok", "", std::nullopt}}}); },
         true, "wb", "wb-uid", "wb-tok", 1, SharingCredential{"wb-uid", "wb-tok", "", std::nullopt}, "", "", false},
        {"qq with secret", 2,
         [] {
             // The script is filed under share type 6, not media type 2, and answers on the Caller
             // setting where the Twitter script uses Main, so the handler is tried with different
             // answering threads.
             SharingKit::shared().setScript(
                 6, SharingScript{SharingUser{"qq", {"qq-uid", "qq-tok", "qq-sec", std::nullopt}}, Error(), KitAnswerThread::Caller});
         },
         true, "qq", "qq-uid", "qq-tok qq-sec", 6, SharingCredential{"qq-uid", "qq-tok", "qq-sec", std::nullopt}, "",
         "", false},
        {"instagram", 7,
         [] { SharingKit::shared().setScript(15, SharingScript{SharingUser{"insta", {"ig-uid", "ig-tok", "", std::nullopt}}}); },
         true, "insta", "ig-uid", "ig-tok", 15, SharingCredential{"ig-uid", "ig-tok", "", std::nullopt}, "", "", false},
        {"sharing failure", 1, [&] { SharingKit::shared().setScript(1, SharingScript{std::nullopt, weiboError}); },
         false, "", "", "", 1, std::nullopt, "", "loginWithSocialAccount with ERROR Info: denied, 20003, 2", false},
        {"no kit answer", 4, [] {}, false, "", "", "", 99, std::nullopt, "", "not available on this platform", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FacebookKit::resetForTesting();
        TwitterKit::resetForTesting();
        SharingKit::resetForTesting();
        // Several cases use the same platform. The credential that the Facebook success leaves
        // under 10 would otherwise still be there when the error case expects none.
        SharingKit::shared().cancelAuthorize(c.platform);
        SocialKitCalls::resetForTesting();
        CrashReporter::resetForTesting();
        // The recorder is kept for the whole test, so a case is judged by whether the count has
        // grown and not by its value.
        size_t errorsBefore = analytics_->errorCount();
        clearLogs();
        c.script();
        RHUserBasic::resetForTesting();
        auto session = RHUserBasic::currentUser();
        // The reset left a session without an id, so the user of SetUp is put back before linking.
        session->setUserId("6006");
        auto slot = session->socialMedia(c.type);

        // Comparing the whole list checks two things: the answer, and that the handler was called
        // once.
        EXPECT_EQ(link(slot), std::vector<bool>{c.success});
        EXPECT_EQ(slot->nickName(), c.nick);
        EXPECT_EQ(slot->socialId(), c.id);
        EXPECT_EQ(slot->socialToken(), c.token);
        EXPECT_EQ(SharingKit::shared().credential(c.platform), c.credential);
        EXPECT_EQ(slot->isAuthenticated(), c.success);
        // An empty string means that no line is expected; its first character is the terminating
        // zero, which makes the condition false.
        if (*c.log) {
            EXPECT_TRUE(logged(c.log)) << allLogs();
        }
        if (*c.crashLog) {
            bool found = false;
            for (auto& line : CrashReporter::shared().logLines()) found = found || line.find(c.crashLog) != std::string::npos;
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(analytics_->errorCount() > errorsBefore, c.loggedError);
        // No token reaches the log.
        if (!c.token.empty()) {
            // Cases without a token are skipped because a search for empty text matches at
            // position 0 and would fail this check.
            EXPECT_EQ(allLogs().find(c.token), std::string::npos);
        }
        if (c.success) {
            // Archived: a reopened session has the link and its token.
            RHUserBasic::resetForTesting();
            // The test itself does not save after linking, so a slot that comes back filled shows
            // that auth() wrote the archive and the keychain item.
            auto back = RHUserBasic::currentUser();
            ASSERT_TRUE(back->loadFromDisk());
            EXPECT_EQ(back->socialMedia(c.type)->socialId(), c.id);
            EXPECT_EQ(back->socialMedia(c.type)->socialToken(), c.token);
        }
    }

    // The Facebook path asked with the recorded permissions and the behaviour of skip_fb_login.
    FacebookKit::shared().setScript(fbOk);
    SocialKitCalls::resetForTesting();
    link(RHUserBasic::currentUser()->socialMedia(5));
    auto names = SocialKitCalls::names();
    // The order is compared exactly. The log-out comes before the login, the access token is set
    // once before and once after it, and the credential is registered last, when the graph request
    // has been made.
    std::vector<std::string> expected = {"facebook.renewSystemCredentials", "facebook.logOut",
                                         "facebook.setCurrentAccessToken", "facebook.logIn",
                                         "facebook.setCurrentAccessToken", "facebook.graphRequest",
                                         "sharing.registerCredential"};
    EXPECT_EQ(names, expected);
    for (auto& call : SocialKitCalls::all()) {
        if (call.call == "logIn") {
            // This is the login behaviour expected while the skip_fb_login setting is true.
            EXPECT_EQ(call.details["loginBehavior"], Value(int64_t(1)));
        }
        // The recorded details of the calls must be free of the token, just like the log.
        EXPECT_EQ(call.details.toJson().find("fb-tok-1"), std::string::npos);
    }
}

// A new Instagram name has to reach four places: the session, the own row, the server-data row and
// the edit request sent for the session.
TEST_F(RHUserSocialMediaTest, InstagramLinkUpdatesEveryCopyOfTheName) {
    auto made = User::insertInManagedObjectContext(*remote());
    ASSERT_TRUE(made.ok());
    // The server-data row must exist before the link, or there would be nothing to update. The own
    // row was already made in SetUp.
    made.value()->setUserID(6006);
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    SharingKit::shared().setScript(15, SharingScript{SharingUser{"insta", {"ig-uid", "ig-tok", "", std::nullopt}}});
    auto slot = RHUserBasic::currentUser()->socialMedia(7);
    EXPECT_EQ(link(slot), std::vector<bool>{true});
    EXPECT_EQ(RHUserBasic::currentUser()->instagramID(), "insta");
    EXPECT_EQ(RHUserBasic::currentUser()->userLocalData()->instagramID(), std::optional<std::string>("insta"));
    EXPECT_EQ(made.value()->instagramID(), std::optional<std::string>("insta"));
    // The request may be recorded on another thread, hence the lock. Comparing the whole list also
    // shows that a single edit was sent.
    std::lock_guard lock(editsMutex_);
    EXPECT_EQ(editedInstagramIDs_, std::vector<std::string>{"insta"});
}

TEST_F(RHUserSocialMediaTest, SharingOptionsFollowTheConfiguredWeiboAccount) {
    AppConfiguration::shared().set("weiboOfficialAccount", std::string("reelhop_official"));
    // No script is set and the answer is ignored, because the test is about the options handed to
    // the kit and not about the outcome.
    link(RHUserBasic::currentUser()->socialMedia(1));
    auto calls = SocialKitCalls::all();
    ASSERT_FALSE(calls.empty());
    const Value& options = calls.front().details["options"];
    EXPECT_EQ(options["followAccountOnSinaWeibo"], Value("reelhop_official"));
    EXPECT_EQ(options["viewStyle"], Value(int64_t(2)));
    // The scopes are keyed by share type written as text, so "10" is the entry for Facebook in
    // NetworkTable.
    EXPECT_EQ(options["scopes"]["10"].size(), 4u);
}

}  // namespace
}  // namespace rh
