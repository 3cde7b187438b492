// The copy of entity-store notifications and configuration items into the key-value databases. The
// copies run on the global queue, so these tests carry the concurrency label.
#include "store/RHCoreDataToKVStoreMigrator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "common/CommonSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/ConfigItem.h"
#include "store/Notification.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/RHOUser.h"
#include "store/StoreSeams.h"
#include "store/User.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Copies rows seeded in the server-data store into key-value databases and inspects what arrived.
// Notifications go to the signed-in user's own database, configuration items to the common one
// shared by all users of the device. Each copy leaves a flag in the "migrator" collection of its
// target, and a set flag makes later runs skip the work. The usual course is to seed, save, run a
// copy while pumping the main loop, then read whole collections back. The session class here
// supplies the current user id under a lock, because copies running in the background may ask for
// it while a test switches users.
class MigratorSession : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override {
        std::lock_guard lock(mu_);
        return userId_;
    }
    void set(std::optional<std::string> id) {
        std::lock_guard lock(mu_);
        userId_ = std::move(id);
    }

private:
    // Mutable because the const getter has to lock it as well.
    mutable std::mutex mu_;
    std::optional<std::string> userId_;
};

class RHCoreDataToKVStoreMigratorTest : public ::testing::Test {
protected:
    // Clears the process-wide state first, then installs the session and signs in user 42, so each
    // test begins with an open user database and no flags from another test.
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        RHCoreDataManager::resetForTesting();
        RHOKVStoreManager::resetForTesting();
        StoreSeams::resetForTesting();
        StoreSeams::setSessionSource(session_);
        signIn("42");
    }
    void TearDown() override {
        // Lets work already queued on the main loop finish while the managers it may use still
        // exist; only then are they reset.
        RunLoop::main().runUntilIdle();
        RHOKVStoreManager::resetForTesting();
        RHCoreDataManager::resetForTesting();
        StoreSeams::resetForTesting();
        CommonSeams::resetForTesting();
    }

    // The id changes first, then the old user's database is dropped and the new one opened, so
    // session and database agree on return. Tests call it again to switch users.
    void signIn(const std::string& id) {
        session_->set(id);
        RHOKVStoreManager::resetUserInstance();
        ASSERT_TRUE(RHOKVStoreManager::initUserInstance(id));
    }
    // All seeding goes through this context. The helpers only insert, and a test calls save() once
    // its rows are complete.
    std::shared_ptr<ManagedObjectContext> remote() { return AppContext::remoteContext(); }

    // One notification row of the server-data store.
    void seed(std::optional<std::string> notifyId, const std::string& notifyTo, std::optional<double> time,
              std::optional<std::string> notifyBy = {}, std::optional<std::string> notifyByBid = {},
              std::optional<std::string> notifyByName = {}, std::optional<bool> notifyBySecret = {}) {
        auto row = NotificationEntity::insertInManagedObjectContext(*remote());
        ASSERT_TRUE(row.ok());
        auto& n = *row.value();
        n.setNotifyId(std::move(notifyId));
        n.setNotifyTo(notifyTo);
        // Without a time the attribute stays unset, which differs from setting second 0; the field
        // copy test relies on that.
        if (time) n.setNotifyTime(Date::fromSeconds(*time));
        n.setNotifyBy(std::move(notifyBy));
        n.setNotifyByBid(std::move(notifyByBid));
        n.setNotifyByName(std::move(notifyByName));
        n.setNotifyBySecret(notifyBySecret);
    }
    void seedUser(int64_t id, const std::string& bid, const std::string& nick) {
        auto u = User::insertInManagedObjectContext(*remote());
        ASSERT_TRUE(u.ok());
        u.value()->setUserIDValue(id);
        u.value()->setBid(bid);
        u.value()->setNickName(nick);
    }
    // A nullopt content creates an item that exists but has no content, which is not the same as
    // having no item.
    void seedConfigItem(const std::string& key, std::optional<std::string> content) {
        auto item = ConfigItem::insertInManagedObjectContext(*remote());
        ASSERT_TRUE(item.ok());
        item.value()->setItemKey(key);
        item.value()->setContent(std::move(content));
    }
    void save() { ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok()); }

    void runNotificationCopy() {
        // Atomic because the callback may run on another thread than the one waiting. The
        // callback's result is ignored: tests judge a copy by what is in the database.
        std::atomic<bool> done{false};
        RHCoreDataToKVStoreMigrator::shareInstance().processNotificationMigrator([&done](Result<void>) { done = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 120));
    }
    void runConfigCopy() {
        // Waits in the same way as runNotificationCopy, so no copy is still using the local flag
        // when this returns normally.
        std::atomic<bool> done{false};
        RHCoreDataToKVStoreMigrator::shareInstance().processConfigItemMigrator([&done](Result<void>) { done = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 120));
    }

    // Reads the whole collection in one transaction and returns a map of its own, so callers can
    // look at it after the transaction has ended. An absent collection gives an empty map.
    static std::map<std::string, KVObjectPtr> collection(const std::shared_ptr<RHOKVStoreManager>& db,
                                                         const std::string& name) {
        std::map<std::string, KVObjectPtr> out;
        EXPECT_TRUE(db->bgReadonlyConnection()
                        ->read([&](KVReadTransaction& tx) {
                            tx.enumerateKeysAndObjectsInCollection(
                                name, [&out](const std::string& key, const KVObjectPtr& o, bool&) { out[key] = o; });
                        })
                        .ok());
        return out;
    }
    static bool flag(const std::shared_ptr<RHOKVStoreManager>& db, const std::string& key) {
        auto flags = collection(db, "migrator");
        // count() comes first because operator[] would insert a null pointer for a missing key,
        // which would then be followed. A missing flag therefore reads as false.
        return flags.count(key) && flags[key]->value() == Value(true);
    }
    // Returns null when the key is absent, so callers assert on the pointer before reading fields.
    static std::shared_ptr<const RHONotification> notificationAt(const std::shared_ptr<RHOKVStoreManager>& db,
                                                                 const std::string& key) {
        auto all = collection(db, "RHONotification");
        return all.count(key) ? all[key]->as<RHONotification>() : nullptr;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the managers are
    // reset while the home is still there.
    test::TestHome home_;
    std::shared_ptr<MigratorSession> session_ = std::make_shared<MigratorSession>();
};

TEST_F(RHCoreDataToKVStoreMigratorTest, CopiesTheNewest500AndSetsTheFlag) {
    // Times run from 1000 to 1699, so the newest 500 rows are 200 to 699; row 199, at time 1199,
    // is the first one left out.
    for (int i = 0; i < 700; ++i) seed(std::to_string(i), "42", double(1000 + i));
    seed("9000", "43", 5000.0);  // addressed to someone else
    save();
    runNotificationCopy();
    auto db = RHOKVStoreManager::userInstance();
    auto copied = collection(db, "RHONotification");
    EXPECT_EQ(copied.size(), 500u);
    EXPECT_TRUE(copied.count("699") && copied.count("200"));
    EXPECT_FALSE(copied.count("199"));
    // This row has the latest time of all, so only its addressee can have kept it out.
    EXPECT_FALSE(copied.count("9000"));
    EXPECT_TRUE(flag(db, "notification"));

    // With the flag set a later copy reads nothing more.
    seed("800", "42", 9000.0);
    save();
    runNotificationCopy();
    // Row 800 is now the newest one addressed to 42, so another copy would have picked it up; the
    // unchanged count shows that none ran.
    EXPECT_EQ(collection(db, "RHONotification").size(), 500u);
}

TEST_F(RHCoreDataToKVStoreMigratorTest, FieldCopyOfEachRow) {
    // Only two users are stored: one is to be found by the id 1001, the other by the bid "bidX".
    // The other references below lead nowhere.
    seedUser(1001, "b1001", "ById");
    seedUser(2002, "bidX", "ByBid");
    // Newest first: the later of two id-less rows (the older) keeps the key "xxx".
    seed(std::nullopt, "42", 300.0, std::string("1001"));
    seed(std::nullopt, "42", 200.0, std::string("1002"));
    // Has neither a time nor a numeric user id. The copy must still arrive, with second 0 as its
    // time and no causing user.
    seed(std::string("n3"), "42", std::nullopt, std::string("abc"));
    seed(std::string("n4"), "42", 150.0, std::nullopt, std::string("bidX"));
    // An empty notifyBy counts as no id, and the bid that remains matches no stored user.
    seed(std::string("n5"), "42", 140.0, std::string(""), std::string("bidY"));
    // Names no id and no bid, only a name and the secret mark, so the causing user has to be built
    // from the row's own fields.
    seed(std::string("n6"), "42", 130.0, std::nullopt, std::nullopt, std::string("Nm"), true);
    save();
    {
        // The rest of the field copy on one row.
        FetchRequest r(NotificationEntity::kEntityName, Predicate::equal("notifyId", Value("n6")));
        auto rows = remote()->fetch<NotificationEntity>(r);
        ASSERT_TRUE(rows.ok() && rows.value().size() == 1u);
        // Refers to the object held by rows, so rows has to stay alive while it is being filled
        // in.
        auto& n6 = *rows.value()[0];
        n6.setNotifyToImgPath(std::string("me.jpg"));
        n6.setNotifyTypeValue(15);
        n6.setCheckedValue(true);
        n6.setMessage(std::string("m"));
        n6.setRefBid(std::string("rb"));
        n6.setRefId(std::string("ri"));
        n6.setRefImgPath(std::string("rp"));
        n6.setSubject(std::string("s"));
        n6.setUrl(std::string("u"));
        n6.setNotifyByImgPath(std::string("not-copied"));
        save();
    }
    runNotificationCopy();
    auto db = RHOKVStoreManager::userInstance();

    auto xxx = notificationAt(db, "xxx");
    ASSERT_TRUE(xxx);
    // Both rows without an id are written under "xxx". The one at 300 goes first and the one at
    // 200 overwrites it.
    EXPECT_EQ(xxx->notifyTime(), Date::fromSeconds(200));
    EXPECT_EQ(xxx->notifyBy(), nullptr);  // id 1002 not stored

    struct Case {
        const char* key;
        std::optional<std::string> byNick;
    } cases[] = {
        {"n3", std::nullopt},  // a non-numeric id finds no row
        {"n4", "ByBid"},
        {"n5", std::nullopt},  // bid not found
    };
    for (const auto& c : cases) {
        auto n = notificationAt(db, c.key);
        ASSERT_TRUE(n) << c.key;
        // No causing user and a user without a nickname both come out as nullopt here, so one
        // comparison serves all cases.
        EXPECT_EQ(n->notifyBy() ? n->notifyBy()->nickName() : std::nullopt, c.byNick) << c.key;
    }
    EXPECT_EQ(notificationAt(db, "n3")->notifyTime(), Date::fromSeconds(0));

    auto n6 = notificationAt(db, "n6");
    ASSERT_TRUE(n6 && n6->notifyBy() && n6->notifyTo());
    EXPECT_EQ(n6->notifyBy()->nickName(), "Nm");
    EXPECT_EQ(n6->notifyBy()->secret(), Value(true));
    // With no id in the row the built user carries 0 rather than nothing, while the missing bid
    // stays absent.
    EXPECT_EQ(n6->notifyBy()->userId(), Value(0));
    EXPECT_EQ(n6->notifyBy()->bid(), std::nullopt);
    // The addressee is kept as the text "42" in the row and arrives as the number 42.
    EXPECT_EQ(n6->notifyTo()->userId(), Value(42));
    EXPECT_EQ(n6->notifyTo()->icon(), "me.jpg");
    EXPECT_EQ(n6->notifyType(), Value(15));
    EXPECT_EQ(n6->checked(), Value(true));
    EXPECT_EQ(n6->message(), "m");
    EXPECT_EQ(n6->refBid(), "rb");
    EXPECT_EQ(n6->refId(), "ri");
    EXPECT_EQ(n6->refImgPath(), "rp");
    EXPECT_EQ(n6->subject(), "s");
    EXPECT_EQ(n6->url(), "u");

    // The causing user found by id, converted from its row.
    seed(std::string("n7"), "42", 100.0, std::string("1001"));
    save();
    // The first run set the flag in this same database. Unless it is removed, the next run would
    // copy nothing and n7 would be missing.
    ASSERT_TRUE(db->bgReadwriteConnection()
                    ->readWrite([](KVReadWriteTransaction& tx) { tx.removeObject("notification", "migrator"); })
                    .ok());
    runNotificationCopy();
    auto n7 = notificationAt(db, "n7");
    ASSERT_TRUE(n7 && n7->notifyBy());
    EXPECT_EQ(n7->notifyBy()->nickName(), "ById");
    EXPECT_EQ(n7->notifyBy()->userId(), Value(1001));
}

TEST_F(RHCoreDataToKVStoreMigratorTest, ConfigItemsCopyOncePerDeviceWithTheFlagAlwaysSet) {
    // The four optional texts are the stored contents, where nullopt means the item is not seeded
    // at all. The four sets are the keys expected in the collections afterwards.
    struct Case {
        const char* what;
        std::optional<std::string> parameters, topSong, topUser, banners;
        std::set<std::string> parameterKeys, songKeys, userKeys, bannerKeys;
    } cases[] = {
        {"every item",
         R"({"video-bit-rate":2500000,"flag":true})",
         R"([{"trackId":7,"song":"A"},{"song":"no id"},{"trackId":"8"},{"trackId":9,"author":{"x":1}}])",
         R"([{"bid":"u1","nickName":"U"},{"nickName":"no bid"},{"bid":"","nickName":"empty"}])",
         R"([{"tag":"t1","position":1},{"position":2},"garbage"])",
         {"video-bit-rate", "flag"},
         {"7", "9"},
         {"u1"},
         {"t1"}},
        {"an array of parameters", R"([1,2])", std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}},
        {"garbage everywhere", "not json{", "{}", R"({"bid":"u"})", "7", {}, {}, {}, {}},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one common database, so it is emptied each time. That also removes the
        // flag, without which only the first case would be copied.
        auto common = RHOKVStoreManager::commonInstance();
        ASSERT_TRUE(common->bgReadwriteConnection()
                        ->readWrite([](KVReadWriteTransaction& tx) { tx.removeAllObjectsInAllCollections(); })
                        .ok());
        auto existing = remote()->fetch<ConfigItem>(RHCoreDataToKVStoreMigrator::configItemFetchRequest());
        ASSERT_TRUE(existing.ok());
        // Items of the previous case are deleted as well, so that a nullopt in the table really
        // means that no such item is stored.
        for (auto& item : existing.value()) ASSERT_TRUE(remote()->deleteObject(item).ok());
        if (c.parameters) seedConfigItem("parameters", c.parameters);
        if (c.topSong) seedConfigItem("topSong", c.topSong);
        if (c.topUser) seedConfigItem("topUser", c.topUser);
        if (c.banners) seedConfigItem("banners", c.banners);
        save();
        runConfigCopy();
        auto keys = [&](const std::string& name) {
            std::set<std::string> out;
            for (auto& [k, v] : collection(common, name)) out.insert(k);
            return out;
        };
        // Each member of a JSON object becomes one entry. An array or text that does not parse
        // gives none.
        EXPECT_EQ(keys("parameters"), c.parameterKeys);
        // Songs are stored under a numeric trackId: 7 and 9 arrive, while the entry without an id
        // and the one with the text "8" are dropped.
        EXPECT_EQ(keys("RHOTopSong"), c.songKeys);
        // A user needs a non-empty bid, so of the three entries only "u1" is left.
        EXPECT_EQ(keys("topUser"), c.userKeys);
        // The tag is the key, so an entry without one is skipped, as is an element that is not an
        // object. Neither stops the valid entry from being copied.
        EXPECT_EQ(keys("RHOBanner"), c.bannerKeys);
        // Holds in every case, even with unreadable or missing content: bad data is not tried
        // again on the next run.
        EXPECT_TRUE(flag(common, "configItem"));
        // True only for the first case, the one with values worth reading back beyond their keys.
        if (c.parameterKeys.count("video-bit-rate")) {
            EXPECT_EQ(collection(common, "parameters")["video-bit-rate"]->value(), Value(2500000));
            auto song = collection(common, "RHOTopSong")["7"]->as<RHOTopSong>();
            ASSERT_TRUE(song);
            EXPECT_EQ(song->song(), "A");
            EXPECT_TRUE(collection(common, "topUser")["u1"]->as<RHOUser>());
            EXPECT_EQ(collection(common, "RHOBanner")["t1"]->as<RHOBanner>()->position(), 1);
        }
    }
}

TEST_F(RHCoreDataToKVStoreMigratorTest, ASecondUserGetsTheirNotificationsButNoSecondConfigCopy) {
    seed(std::string("a"), "42", 10.0);
    seed(std::string("b"), "43", 20.0);
    seedConfigItem("parameters", R"({"k":1})");
    save();
    runNotificationCopy();
    runConfigCopy();
    // Held before the switch, because signing in replaces the user instance; the pointer keeps the
    // first database readable for the comparison below.
    auto first = RHOKVStoreManager::userInstance();

    // Another user signs in on the device; the stored item changed meanwhile.
    auto item = ConfigItem::getByItemKeyLocal("parameters");
    ASSERT_TRUE(item);
    // Changes the value of "k" and adds a key, so a second configuration copy would show up both
    // in the value and in the count.
    item->setContent(std::string(R"({"k":2,"new":true})"));
    save();
    signIn("43");
    runNotificationCopy();
    runConfigCopy();
    auto second = RHOKVStoreManager::userInstance();
    // Two users must have two databases; otherwise the checks on their keys would mean nothing.
    ASSERT_NE(first, second);
    auto firstKeys = collection(first, "RHONotification");
    auto secondKeys = collection(second, "RHONotification");
    EXPECT_EQ(firstKeys.size(), 1u);
    EXPECT_TRUE(firstKeys.count("a"));
    EXPECT_EQ(secondKeys.size(), 1u);
    EXPECT_TRUE(secondKeys.count("b"));
    EXPECT_TRUE(flag(second, "notification"));
    // The flag for configuration items sits in the common database and outlives the change of
    // user, so the first copy stands: one key, with "k" still 1.
    auto parameters = collection(RHOKVStoreManager::commonInstance(), "parameters");
    EXPECT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters["k"]->value(), Value(1));
}

TEST_F(RHCoreDataToKVStoreMigratorTest, ACopyRacingSignOutWritesOnlyIntoItsOwnUsersFile) {
    // The first letter of the id marks the owner, "a" for 42 and "b" for 43, so a row in the wrong
    // file can be recognised by its key alone.
    for (int i = 0; i < 50; ++i) seed("a" + std::to_string(i), "42", double(i));
    for (int i = 0; i < 5; ++i) seed("b" + std::to_string(i), "43", double(i));
    save();
    // Taken before the copy starts, since after the sign-out there is no other way here to reach
    // the first user's database.
    auto first = RHOKVStoreManager::userInstance();
    std::atomic<bool> done{false};
    // Started without waiting, so that the steps below can fall before, between or after the
    // copy's own look-ups.
    RHCoreDataToKVStoreMigrator::shareInstance().processNotificationMigrator([&done](Result<void>) { done = true; });
    // Sign-out and the next user's sign-in while the copy may be running.
    RHOUser::updateCurrentUser(nullptr);
    RHOKVStoreManager::resetUserInstance();
    session_->set("43");
    auto second = RHOKVStoreManager::initUserInstance("43");
    // Nothing is checked until the copy has reported back, and the callback writes to a local
    // variable that must still exist then.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 120));
    // The first user's database has to accept a transaction even after the sign-out, as this test
    // still holds it.
    ASSERT_TRUE(first->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    // The loop passes on an empty collection, which is right: the copy may have run for the other
    // user or for none.
    for (auto& [key, object] : collection(first, "RHONotification")) EXPECT_EQ(key[0], 'a') << key;
    for (auto& [key, object] : collection(second, "RHONotification")) EXPECT_EQ(key[0], 'b') << key;
    // Whichever user's copy ran (if the switch fell between its look-ups, none), it was whole.
    size_t copiedFirst = collection(first, "RHONotification").size();
    size_t copiedSecond = collection(second, "RHONotification").size();
    // All or nothing: either no row is there, or all 50 are and the flag is set. A count such as
    // 20, or 50 rows without the flag, fails.
    EXPECT_TRUE(copiedFirst == 0u || (copiedFirst == 50u && flag(first, "notification")));
    EXPECT_TRUE(copiedSecond == 0u || (copiedSecond == 5u && flag(second, "notification")));
}

TEST_F(RHCoreDataToKVStoreMigratorTest, AnInterruptedCopyRunsAgainAndAnEmptyOneOnlySetsTheFlag) {
    auto db = RHOKVStoreManager::userInstance();
    // An earlier copy that never committed its last transaction left no flag.
    ASSERT_TRUE(db->bgReadwriteConnection()
                    ->readWrite([](KVReadWriteTransaction& tx) {
                        // Carries nothing but its id, so a causing user found under this key later
                        // can only come from the new copy.
                        auto stale = std::make_shared<RHONotification>();
                        stale->setNotifyId(std::string("1"));
                        tx.setObject(std::static_pointer_cast<const Archivable>(stale), "1", "RHONotification");
                    })
                    .ok());
    seed(std::string("1"), "42", 50.0, std::nullopt, std::nullopt, std::string("fresh"));
    seed(std::string("2"), "42", 60.0);
    save();
    runNotificationCopy();
    // Row 1 replaces the stale entry under the same key and row 2 is added, which makes two
    // entries and not three.
    EXPECT_EQ(collection(db, "RHONotification").size(), 2u);
    EXPECT_EQ(notificationAt(db, "1")->notifyBy()->nickName(), "fresh");
    EXPECT_TRUE(flag(db, "notification"));

    signIn("44");  // nobody wrote to 44: only the flag
    runNotificationCopy();
    // Fetched after signIn, which opened a new database for user 44; db still refers to that of
    // user 42.
    auto empty = RHOKVStoreManager::userInstance();
    EXPECT_TRUE(collection(empty, "RHONotification").empty());
    EXPECT_TRUE(flag(empty, "notification"));

    // Without a signed-in user nothing is copied anywhere.
    session_->set(std::nullopt);
    // No database is opened after this reset, so the copy meets neither a user id nor a user
    // instance.
    RHOKVStoreManager::resetUserInstance();
    // The callback has to come even when there is nothing to do; without it the wait inside would
    // run into its limit and fail the test.
    runNotificationCopy();
}

}  // namespace
}  // namespace rh
