// Sign-in and sign-out end to end: the session with the app's seams installed (the token for the
// request pipelines, the bridge into the newer data layer), against recorders of the requests,
// the messaging engine, the analytics events and the sign-in notification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppStartup.h"
#include "api/RHSessionToken.h"
#include "common/AppFileManager.h"
#include "common/NotificationCenterAddition.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "services/RHServiceSeams.h"
#include "shell/RHLoginUtil.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/Klippet.h"
#include "store/Notification.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHUserSocialMedia.h"
#include "store/SessionTestSupport.h"
#include "store/StoreSeams.h"
#include "support/HomeFiles.h"

namespace rh {
namespace {

// One list takes the effects of all recorders, so their order across messaging, analytics and
// requests can be compared. The lock allows entries from other threads.
struct EffectLog {
    std::mutex mu;
    std::vector<std::string> effects;
    void add(std::string e) {
        std::lock_guard lock(mu);
        effects.push_back(std::move(e));
    }
    // Hands over the list and leaves it empty, so each check sees only what happened since the one
    // before.
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(effects, {});
    }
};

// Both completions run inside the call, so what follows a login is logged before the session goes
// on. A set loginError makes the login fail.
struct RecordingMessaging : RHMessagingEngine {
    explicit RecordingMessaging(EffectLog& log) : log(log) {}
    EffectLog& log;
    bool enabled = true;
    std::optional<Error> loginError;
    bool isEnabled() const override { return enabled; }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        log.add("messaging.login");
        completion(Value(), loginError);
    }
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        log.add("messaging.logout");
        if (completion) completion(std::nullopt);
    }
};

// Events are logged as "name:label". Errors are left out so that they do not disturb the expected
// order.
struct RecordingAnalytics : StoreAnalytics {
    explicit RecordingAnalytics(EffectLog& log) : log(log) {}
    EffectLog& log;
    void logError(const Error&) override {}
    void event(std::string_view name, std::string_view label) override {
        log.add(std::string(name) + ":" + std::string(label));
    }
};

class SessionSignInOutTest : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        RHOUser::resetForTesting();
        // The app's own seams go in first and the recorders after them, because a later setter
        // replaces an earlier one. In the other order the recorders could be overwritten.
        AppStartup::installSeams();
        StoreSeams::setMessagingEngine(messaging_);
        StoreSeams::setAnalytics(std::make_shared<RecordingAnalytics>(log_));
        // The three server requests become log entries. The deletion answers at once as
        // deleteSucceeds_ says, so what deleteAccount() does with the answer is over when it
        // returns.
        StoreSeams::setSessionRequests(StoreSessionRequests{
            [this](std::shared_ptr<RHUserBasic>) { log_.add("logoutUser"); },
            [this](std::function<void(Status)> done) {
                log_.add("deleteMe");
                done(deleteSucceeds_ ? Status() : Status(Error(std::string("service"), 500, std::string_view("no"))));
            },
            [this](std::shared_ptr<RHUserBasic>) { log_.add("editUser"); }});
        NotificationCenter::defaultCenter().addObserver(this, std::string(kUserLoginStatusChangeNotification),
                                                        [this](const Notification&) {
                                                            log_.add("UserLoginStatusChange");
                                                            // The hook runs inside the notification, which lets
                                                            // a test look at the state in the middle of a
                                                            // sign-out.
                                                            if (atStatusChange_) atStatusChange_();
                                                        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        RHSessionToken::resetForTesting();
        RHServiceSeams::resetForTesting();
        RHOUser::resetForTesting();
        SessionTest::TearDown();
    }

    static KeychainStore& appKeychain() { return KeychainStore::appSharedKeychain(); }
    // Reads the raw bytes, so a secret can be searched for whatever the file format. A file that
    // cannot be opened gives an empty string.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The sign-in answer: the service sets the cookie, the answer is mapped into a user.
    std::shared_ptr<RHUserBasic> signIn(const std::string& token = "new-token-1") {
        // The token comes with the cookie alone: the returned user below carries none.
        answerSignIn({validCookie(token)});
        auto returned = std::make_shared<RHUserBasic>();
        returned->setUserId("7007");
        returned->setNickName("Gil");
        returned->setEmail("gil@example.test");
        returned->setFansNum(3);
        auto session = RHUserBasic::currentUser();
        // The answer is passed to the session that is already current, so `session` and not
        // `returned` is the object the tests go on with.
        session->loginWithReturnedUser(returned);
        // The bridge's copies run in the background: let them finish inside the test.
        EXPECT_TRUE(RunLoop::main().runUntil(
            [] {
                return hasObject(RHOKVStoreManager::userInstance(), "migrator", "notification") &&
                       hasObject(RHOKVStoreManager::commonInstance(), "migrator", "configItem");
            },
            60));
        RunLoop::main().runUntilIdle();
        return session;
    }

    // The user's database may not be open yet while signIn() is polling, so a null one counts as
    // "not there yet".
    static bool hasObject(const std::shared_ptr<RHOKVStoreManager>& database, const char* collection, const char* key) {
        if (!database) return false;
        bool found = false;
        EXPECT_TRUE(database->bgReadonlyConnection()
                        ->read([&](KVReadTransaction& tx) { found = tx.hasObject(key, collection); })
                        .ok());
        return found;
    }

    // Declared before messaging_, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    EffectLog log_;
    std::shared_ptr<RecordingMessaging> messaging_ = std::make_shared<RecordingMessaging>(log_);
    bool deleteSucceeds_ = true;
    std::function<void()> atStatusChange_;
};

TEST_F(SessionSignInOutTest, SignInStoresAnnouncesAndBridges) {
    // What a failed deletion leaves behind: the last account's token, also as a legacy default.
    ASSERT_TRUE(appKeychain().setString("stale-token-0", kSliderShowCookieKey).ok());
    UserDefaults::standard().setString("stale-default-0", kSliderShowCookieKey);
    // The e-mail sign-in typed a password into the session for its request.
    RHUserBasic::currentUser()->setPassword("typed-password-1");

    // A stored inbox notification of the account, which the bridge copies into its database.
    auto row = NotificationEntity::insertInManagedObjectContext(*remote());
    ASSERT_TRUE(row.ok());
    row.value()->setNotifyId(std::string("n-1"));
    // The same user id that signIn() uses, so the row belongs to the account signing in.
    row.value()->setNotifyTo(std::string("7007"));
    row.value()->setNotifyTime(Date::fromSeconds(1000));
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());

    auto session = signIn("new-token-1");
    // Messaging has answered before the sign-in is announced, so observers of the notification
    // find that step finished.
    EXPECT_EQ(log_.take(), (std::vector<std::string>{"messaging.login", "MurmoLogin:success", "UserLoginStatusChange"}));
    EXPECT_EQ(session->getSliderShowCookie(), std::optional<std::string>("new-token-1"));
    // The token is stored under two keychain names, the session's own and "token" for the newer
    // layer. The stale item is overwritten, and the old default is removed and not updated.
    EXPECT_EQ(appKeychain().stringForKey(kSliderShowCookieKey), std::optional<std::string>("new-token-1"));
    EXPECT_EQ(appKeychain().stringForKey("token"), std::optional<std::string>("new-token-1"));
    EXPECT_TRUE(UserDefaults::standard().objectForKey(kSliderShowCookieKey).isNull());
    EXPECT_EQ(RHSessionToken::current(), "new-token-1");
    EXPECT_EQ(session->password(), "");
    // The typed password must be gone from the saved session as well as from memory.
    EXPECT_EQ(fileBytes(AppFileManager::userdataFilePath()).find("typed-password-1"), std::string::npos);
    EXPECT_TRUE(session->isLogin());
    EXPECT_EQ(StoreSeams::currentUserId(), std::optional<std::string>("7007"));
    ASSERT_TRUE(RHServiceSeams::signedInUser().has_value());

    // Both own rows, the crash reporter's identity, the newer layer's user and database.
    EXPECT_NE(session->userRemoteData(), nullptr);
    EXPECT_NE(session->userLocalData(), nullptr);
    EXPECT_EQ(CrashReporter::shared().userIdentifier(), "7007");
    EXPECT_EQ(CrashReporter::shared().userName(), "Gil");
    EXPECT_EQ(CrashReporter::shared().userEmail(), "gil@example.test");
    auto newer = RHOUser::currentUser();
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->userIdString(), std::optional<std::string>("7007"));
    // The row stored before the sign-in has been copied under its notification id.
    EXPECT_TRUE(hasObject(RHOKVStoreManager::userInstance(), "RHONotification", "n-1"));
}

TEST_F(SessionSignInOutTest, MessagingOnlyWhenEnabled) {
    struct Case {
        bool enabled;
        bool fails;
        std::vector<std::string> effects;
    } cases[] = {
        {true, false, {"messaging.login", "MurmoLogin:success", "UserLoginStatusChange"}},
        {true, true, {"messaging.login", "MurmoLogin:fail", "UserLoginStatusChange"}},
        {false, false, {"UserLoginStatusChange"}},
    };
    // A failed messaging login changes the analytics label only, and the sign-in is announced all
    // the same. With messaging off, neither a login nor an analytics event appears.
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.fails);
        messaging_->enabled = c.enabled;
        messaging_->loginError = c.fails ? std::optional<Error>(Error(std::string("im"), 1, std::string_view("x")))
                                         : std::nullopt;
        // Each case needs a fresh session, since the one before is still signed in.
        RHUserBasic::resetForTesting();
        signIn();
        EXPECT_EQ(log_.take(), c.effects);
    }
}

TEST_F(SessionSignInOutTest, SignOutClearsInOrder) {
    auto session = signIn("new-token-2");
    session->socialMedia(7)->setSocialId("ig-9");
    session->socialMedia(7)->setSocialToken("ig-token-9");
    // Writes the linked account's token out, so the search through the home at the end has
    // something that must have been removed.
    session->saveToDisk();
    auto liked = Klippet::insertInManagedObjectContext(*remote());
    ASSERT_TRUE(liked.ok());
    liked.value()->setLiked(true);
    liked.value()->setLikedNum(int64_t(5));
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    // A cookie of the same name for another host: signing out may clear the service's cookies
    // only.
    CookieStorage::shared()->setCookie(
        HttpCookie{kSessionTokenCookieName, "elsewhere", "other.test", "/", Date::now().addingSeconds(3600)});
    log_.take();

    // The shell marks the session signed out first: the logout request still carries the token.
    session->logoutNoAction();
    EXPECT_FALSE(session->isLogin());
    EXPECT_EQ(RHSessionToken::current(), "new-token-2");
    EXPECT_EQ(StoreSeams::currentUserId(), std::nullopt);

    // Shows that the hook ran. Without it a missing notification would skip every check inside
    // unnoticed.
    bool checked = false;
    atStatusChange_ = [&] {
        checked = true;
        // When the change is announced, the saved session, the service's cookies and the keychain
        // token are already gone, and a new empty session is current. Observers that read the
        // current user therefore never meet the old one.
        EXPECT_FALSE(std::filesystem::exists(AppFileManager::userdataFilePath()));
        EXPECT_TRUE(CookieStorage::shared()->cookiesForHost("127.0.0.1").empty());
        EXPECT_EQ(CookieStorage::shared()->cookiesForHost("other.test").size(), 1u);
        EXPECT_EQ(appKeychain().stringForKey(kSliderShowCookieKey), std::nullopt);
        auto next = RHUserBasic::currentUser();
        EXPECT_NE(next, session);
        EXPECT_FALSE(next->isLogin());
        ASSERT_EQ(next->socialMediaList().size(), 11u);
        // Joining the two strings checks both at once: the result is empty only if each of them
        // is.
        for (auto& slot : next->socialMediaList()) EXPECT_EQ(slot->socialId() + slot->socialToken(), "");
        // The hearts, the newer layer's user and its database are still there at this moment. They
        // are cleared after the notification, as the checks below show.
        auto stillLiked = remote()->fetch<Klippet>(FetchRequest(Klippet::kEntityName, Predicate::equal("liked", Value(true))));
        ASSERT_TRUE(stillLiked.ok());
        EXPECT_EQ(stillLiked.value().size(), 1u);
        EXPECT_NE(RHOUser::currentUser(), nullptr);
        EXPECT_NE(RHOKVStoreManager::userInstance(), nullptr);
    };
    session->logout();
    // The hook refers to local variables of this test, so it is dropped before they go out of
    // scope.
    atStatusChange_ = nullptr;
    EXPECT_TRUE(checked);
    // The server is told first, while the token still exists, and messaging is left last, after
    // the announcement.
    EXPECT_EQ(log_.take(), (std::vector<std::string>{"logoutUser", "UserLoginStatusChange", "messaging.logout"}));

    EXPECT_EQ(RHSessionToken::current(), "");
    EXPECT_EQ(RHOUser::currentUser(), nullptr);
    EXPECT_EQ(RHOKVStoreManager::userInstance(), nullptr);
    // The old session object is still held here, and its linked account has been emptied too.
    EXPECT_FALSE(session->socialMedia(7)->isAuthenticated());
    // No token of the account is left: not the newer layer's copy, not the linked account's item,
    // in the keychain or in any file of the home.
    EXPECT_EQ(appKeychain().stringForKey("token"), std::nullopt);
    EXPECT_EQ(Keychain::shared().password("Service7", "ig-9"), std::nullopt);
    for (const char* token : {"new-token-2", "ig-token-9"})
        EXPECT_EQ(test::filesHolding(home_.path(), token), std::vector<std::string>{}) << token;
    // Unliking changes the flag alone: the public count of 5 stays as it was.
    EXPECT_EQ(liked.value()->likedNum(), std::optional<int64_t>(5));

    // The unliking reached the file: a relaunch shows no hearts.
    RHCoreDataManager::resetForTesting();
    // The stack was reset just above, so this fetch reads what was saved and not objects still in
    // memory.
    auto reopened = AppContext::remoteContext()->fetch<Klippet>(
        FetchRequest(Klippet::kEntityName, Predicate::equal("liked", Value(true))));
    ASSERT_TRUE(reopened.ok());
    EXPECT_TRUE(reopened.value().empty());
}

TEST_F(SessionSignInOutTest, DeleteAccount) {
    auto session = signIn("new-token-3");
    log_.take();
    deleteSucceeds_ = false;
    session->deleteAccount();
    // A refused deletion stops after the request. The file, the session, the token and the login
    // state all stay, so the user can try again.
    EXPECT_EQ(log_.take(), std::vector<std::string>{"deleteMe"});
    EXPECT_TRUE(std::filesystem::exists(AppFileManager::userdataFilePath()));
    EXPECT_EQ(RHUserBasic::currentUser(), session);
    EXPECT_EQ(RHSessionToken::current(), "new-token-3");
    EXPECT_TRUE(session->isLogin());

    // A failed deletion that the shell had marked signed out: the next account gets its own token.
    session->logoutNoAction();
    // This one fails as well and leaves the token of the old account behind, which the next
    // sign-in has to replace in both layers.
    session->deleteAccount();
    log_.take();
    signIn("newer-account-4");
    EXPECT_EQ(RHSessionToken::current(), "newer-account-4");
    EXPECT_EQ(appKeychain().stringForKey("token"), std::optional<std::string>("newer-account-4"));
    log_.take();

    deleteSucceeds_ = true;
    RHUserBasic::currentUser()->deleteAccount();
    // A successful deletion runs the whole sign-out after its own request, in the same order as an
    // ordinary one.
    EXPECT_EQ(log_.take(),
              (std::vector<std::string>{"deleteMe", "logoutUser", "UserLoginStatusChange", "messaging.logout"}));
    EXPECT_FALSE(std::filesystem::exists(AppFileManager::userdataFilePath()));
    EXPECT_EQ(RHSessionToken::current(), "");
}

TEST_F(SessionSignInOutTest, BridgeWithoutTokenRemovesTheStaleOne) {
    // Only the newer layer's item is set and the session has no cookie, so the bridge has no token
    // to copy. It must then remove the item, or the newer layer would go on with another account's
    // token.
    ASSERT_TRUE(appKeychain().setString("stale-newer-token", "token").ok());
    auto session = RHUserBasic::currentUser();
    session->setUserId("9009");
    // Called directly, without a sign-in: the user id alone is enough for the newer layer to get
    // its current user.
    RHLoginUtil::migratorCoreDataAndUseNewNetworkStack();
    EXPECT_EQ(appKeychain().stringForKey("token"), std::nullopt);
    ASSERT_NE(RHOUser::currentUser(), nullptr);
    EXPECT_EQ(RHOUser::currentUser()->userIdString(), std::optional<std::string>("9009"));
    // Nobody is signed in without a token, so only the device's copy runs.
    EXPECT_TRUE(RunLoop::main().runUntil(
        [] { return hasObject(RHOKVStoreManager::commonInstance(), "migrator", "configItem"); }, 60));
    RunLoop::main().runUntilIdle();
}

TEST_F(SessionSignInOutTest, RequestsWithoutBuildersAreNeverSuccesses) {
    // Replaces the recorders from SetUp with an empty set, so none of the three requests can be
    // sent. The sign-in still completes.
    StoreSeams::setSessionRequests({});
    auto session = signIn();
    // Drops what the sign-in logged, so the messages below come from the two calls under test.
    clearLogs();
    session->deleteAccount();
    EXPECT_TRUE(logged("deleteMe: no request builder installed")) << allLogs();
    // A deletion that could not be sent counts as failed, so nothing is cleared on this device.
    EXPECT_TRUE(std::filesystem::exists(AppFileManager::userdataFilePath()));
    session->logoutWithServer();
    EXPECT_TRUE(logged("logoutUser: no request builder installed"));
}

}  // namespace
}  // namespace rh
