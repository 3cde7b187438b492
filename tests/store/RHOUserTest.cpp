/*
 * Checks where the signed-in user is kept: in memory, in that user's own database and, for the
 * token, in the keychain. Tests that need a database open it with initUserInstance, change the
 * user through RHOUser, then compare currentUser() with a direct read of the file.
 * updateCurrentUser only queues its write, so a test has to flush before it reads. The user in
 * memory and the notification center outlive a single test, so the fixture clears the user on both
 * sides and removes its observers.
 */
#include "store/RHOUser.h"

#include "KVStoreManagerFixture.h"
#include "common/NotificationCenterAutoSysthesis.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh::test {
namespace {

class RHOUserTest : public KVStoreManagerTest {
protected:
    void SetUp() override {
        KVStoreManagerTest::SetUp();
        RHOUser::resetForTesting();
        auto& center = NotificationCenter::defaultCenter();
        // Both names append to one list, so posted_ keeps logins and logouts in the order they
        // were sent, and its size shows that nothing extra was posted.
        center.addObserver(this, std::string(kUserDidLoginNotification),
                           [this](const rh::Notification& n) { posted_.push_back(n); });
        center.addObserver(this, std::string(kUserDidLogoutNotification),
                           [this](const rh::Notification& n) { posted_.push_back(n); });
    }
    void TearDown() override {
        // The observer blocks capture this, so they go before the fixture does; a later post would
        // otherwise write to a destroyed posted_.
        NotificationCenter::defaultCenter().removeObserver(this);
        RHOUser::resetForTesting();
        KVStoreManagerTest::TearDown();
    }

    static std::shared_ptr<RHOUser> user(int64_t id, const std::string& nick) {
        auto u = std::make_shared<RHOUser>();
        u->setUserId(Value(id));
        u->setNickName(nick);
        return u;
    }
    // Waits for the writes queued so far on a database (a synchronous write runs behind them).
    static void flush(const std::shared_ptr<RHOKVStoreManager>& m) {
        // The empty transaction changes nothing; only its place in the queue matters. A failed
        // ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(m->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    }
    static std::shared_ptr<const RHOUser> stored(const std::shared_ptr<RHOKVStoreManager>& m) {
        std::shared_ptr<const RHOUser> out;
        // EXPECT is used because ASSERT only compiles in functions that return void. A missing
        // entry leaves out null, which is how the tests recognise an empty store.
        EXPECT_TRUE(m->bgReadonlyConnection()
                        ->read([&out](KVReadTransaction& tx) {
                            if (auto o = tx.object("currentUser", "Important")) out = o->as<RHOUser>();
                        })
                        .ok());
        return out;
    }

    std::vector<rh::Notification> posted_;
};

TEST_F(RHOUserTest, UpdatedUserIsCurrentAtOnceAndStoredForTheNextLaunch) {
    auto db = RHOKVStoreManager::initUserInstance("42");
    ASSERT_TRUE(db);
    auto u = user(42, "Ann");
    RHOUser::updateCurrentUser(u);
    EXPECT_EQ(RHOUser::currentUser().get(), u.get());  // from memory, whether or not the write landed
    flush(db);
    auto onDisk = stored(db);
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->isEqual(*u));

    // A relaunch: nothing in memory, no open database; the session's user id reopens it.
    RHOUser::resetForTesting();
    RHOKVStoreManager::resetForTesting();
    session_->set("42");
    auto reread = RHOUser::currentUser();
    ASSERT_TRUE(reread);
    // A different object with equal contents proves that the user was rebuilt from the file and
    // not kept somewhere in memory.
    EXPECT_NE(reread.get(), u.get());
    EXPECT_TRUE(reread->isEqual(*u));
    EXPECT_EQ(reread->nickName(), "Ann");
    EXPECT_EQ(RHOUser::currentUser().get(), reread.get());  // now in memory
    auto errors = analytics_->taken();
    ASSERT_EQ(errors.size(), 1u);  // the reopening is recorded as error -2
    EXPECT_EQ(errors[0].code(), -2);
}

TEST_F(RHOUserTest, NoUserWithoutADatabaseOrAStoredUser) {
    EXPECT_EQ(RHOUser::currentUser(), nullptr);  // no database, no session
    RHOUser::updateCurrentUser(user(5, "x"));    // kept in memory only
    EXPECT_TRUE(RHOUser::currentUser());
    RHOUser::resetForTesting();
    auto db = RHOKVStoreManager::initUserInstance("5");
    EXPECT_EQ(RHOUser::currentUser(), nullptr);  // nothing was written anywhere
    EXPECT_EQ(stored(db), nullptr);
}

TEST_F(RHOUserTest, ClearingEmptiesAtOnceAndRemovesFromTheLeavingUsersFile) {
    auto db = RHOKVStoreManager::initUserInstance("42");
    RHOUser::updateCurrentUser(user(42, "Ann"));
    flush(db);
    // Sign-out: nil, then the user database is reset before the queued removal has run.
    RHOUser::updateCurrentUser(nullptr);
    RHOKVStoreManager::resetUserInstance();
    EXPECT_EQ(RHOUser::currentUser(), nullptr);
    // db still holds the manager after the reset, so the removal queued on its connection can be
    // waited for and the old file read.
    flush(db);
    EXPECT_EQ(stored(db), nullptr);
    // The next user's database never saw the removal or the user.
    auto other = RHOKVStoreManager::initUserInstance("43");
    ASSERT_NE(other, db);
    EXPECT_EQ(stored(other), nullptr);
}

TEST_F(RHOUserTest, AuthTokenIsReadOncePerObject) {
    auto& keychain = KeychainStore::appSharedKeychain();
    auto u = user(1, "a");
    EXPECT_EQ(u->authToken(), "");  // none stored
    ASSERT_TRUE(keychain.setString("tok-1", "token").ok());
    EXPECT_EQ(u->authToken(), "");  // cached, even the empty answer
    auto fresh = user(1, "a");
    EXPECT_EQ(fresh->authToken(), "tok-1");
    ASSERT_TRUE(keychain.setString("tok-2", "token").ok());
    EXPECT_EQ(fresh->authToken(), "tok-1");
    auto copy = fresh->copy();  // the cache stays behind: a copy reads afresh
    EXPECT_EQ(copy->authToken(), "tok-2");
    EXPECT_TRUE(copy->isEqual(*fresh));  // the token is no part of equality
}

TEST_F(RHOUserTest, ModelSignInStoresUserAndTokenAndPostsWithoutChangingTheCurrentUser) {
    RHOKVStoreManager::initUserInstance("42");
    auto before = user(42, "Before");
    RHOUser::updateCurrentUser(before);
    auto signedIn = RHOUser::loginUserWithResponse(Value::fromJson(R"({"userId":42,"nickName":"Ann"})").value(),
                                                   "session-token");
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().debugDescription();
    auto db = RHOKVStoreManager::userInstance();
    // There is no flush here: the sign-in's own write has to be readable when the call returns.
    // Finding Ann also shows that the earlier queued write of Before did not land on top of it.
    auto onDisk = stored(db);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->nickName(), "Ann");
    EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey("token"), "session-token");
    // File and memory now differ: the store holds Ann, while currentUser() still answers the
    // object set before the sign-in.
    EXPECT_EQ(RHOUser::currentUser().get(), before.get());
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, "UserDidLogin");
    EXPECT_EQ(posted_[0].object.ifReference<RHOUser>(), signedIn.value());

    // The model's sign-out: memory and store emptied, the keychain token kept, "UserDidLogout" posted.
    EXPECT_EQ(signedIn.value()->authToken(), "session-token");
    signedIn.value()->logout();
    EXPECT_EQ(RHOUser::currentUser(), nullptr);
    EXPECT_EQ(stored(db), nullptr);
    EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey("token"), "session-token");
    ASSERT_EQ(posted_.size(), 2u);
    EXPECT_EQ(posted_[1].name, "UserDidLogout");
    EXPECT_TRUE(posted_[1].object.isNull());
}

TEST_F(RHOUserTest, ModelSignInThatCannotNameItsOwnDatabaseTouchesNothing) {
    // The rows run from a body that is no user, through an id that is absent or not a whole
    // number, to an id whose database cannot be had. The text "42" counts as missing, while -4
    // passes the id check and fails only at the database step.
    struct Case {
        const char* what;
        const char* json;
        const char* currentDatabase;  // opened before the sign-in, or nullptr
        RHOUserErrorCode code;
    } cases[] = {
        {"an array", R"([{"userId":42}])", nullptr, RHOUserErrorCode::NotAUser},
        {"a wrong nested type", R"({"userId":42,"userSettingDTO":"x"})", nullptr, RHOUserErrorCode::NotAUser},
        {"no id", R"({"nickName":"Ann"})", nullptr, RHOUserErrorCode::MissingUserId},
        {"a text id", R"({"userId":"42"})", nullptr, RHOUserErrorCode::MissingUserId},
        {"a fractional id", R"({"userId":4.5})", nullptr, RHOUserErrorCode::MissingUserId},
        {"a negative id", R"({"userId":-4})", nullptr, RHOUserErrorCode::DatabaseUnavailable},
        {"another user's database current", R"({"userId":42})", "7", RHOUserErrorCode::DatabaseUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closes the database opened by an earlier row, so a row with nullptr really starts
        // without one.
        RHOKVStoreManager::resetUserInstance();
        if (c.currentDatabase) RHOKVStoreManager::initUserInstance(std::string(c.currentDatabase));
        auto r = RHOUser::loginUserWithResponse(Value::fromJson(c.json).value(), "tok");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kRHOUserErrorDomain, c.code)) << r.error().debugDescription();
        if (c.currentDatabase) {
            EXPECT_EQ(stored(RHOKVStoreManager::userInstance()), nullptr);
        }
    }
    // Nothing in the loop clears the keychain or posted_, so one check here covers all the rows.
    EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey("token"), std::nullopt);
    EXPECT_TRUE(posted_.empty());
}

}  // namespace
}  // namespace rh::test
