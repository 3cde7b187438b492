/*
 * Saves notifications into the key-value store of a test user and checks which views list them, in
 * which order, and what marking them as read changes. The fixture opens the database and registers
 * the filtered views under the names the tests look up. Saving and marking are queued on the
 * read-write connection, so a test calls flush() before it reads keys or objects back through the
 * read-only connection. Some entries are written straight through a transaction, to put objects
 * into the store that the views must leave out.
 */
#include "store/RHONotification.h"

#include <set>

#include "KVStoreManagerFixture.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh::test {
namespace {

class RHONotificationTest : public KVStoreManagerTest {
protected:
    // The factory is set before the user's database is opened, because "ntf_all" is not among the
    // views registered by hand below. Those need the open database and so come after it. Each
    // registered name has to match the one passed to keysIn().
    void SetUp() override {
        KVStoreManagerTest::SetUp();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        db_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(db_);
        auto& database = *db_->database();
        ASSERT_TRUE(database.registerExtension(RHONotification::databaseViewWithoutFollowRequest(),
                                               "ntf_AllWithoutFollowRequest")
                        .ok());
        ASSERT_TRUE(database.registerExtension(RHONotification::databaseViewImportant(), "ntf_important").ok());
        ASSERT_TRUE(database.registerExtension(RHONotification::databaseViewUnimportant(), "ntf_unimportant").ok());
        ASSERT_TRUE(database.registerExtension(RHONotification::databaseViewUnread(), "ntf_unread").ok());
        ASSERT_TRUE(
            database.registerExtension(RHONotification::databaseViewUserFollowRequire(), "ntf_userFollowRequire").ok());
    }

    // Left at its default, checked is an empty Value, meaning the notification has no read flag;
    // such an entry counts as unread. An empty type is allowed as well.
    static std::shared_ptr<RHONotification> notification(const std::string& id, Value type, Value checked = Value()) {
        auto n = std::make_shared<RHONotification>();
        n->setNotifyId(id);
        n->setNotifyType(std::move(type));
        n->setChecked(std::move(checked));
        return n;
    }
    // An empty synchronous transaction waits its turn behind the writes already queued on the same
    // connection, so they are done when it returns. A failed ASSERT here leaves only this
    // function, not the test that called it.
    void flush() { ASSERT_TRUE(db_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok()); }
    // The keys of a view's group "all", in view order.
    std::vector<std::string> keysIn(std::string_view view) {
        std::vector<std::string> keys;
        EXPECT_TRUE(db_->bgReadonlyConnection()
                        ->read([&](KVReadTransaction& tx) {
                            auto v = tx.ext(view);
                            EXPECT_TRUE(v) << view;
                            v.enumerateGroup("all", [&keys](const std::string&, const std::string& key,
                                                            const KVObjectPtr&, size_t, bool&) { keys.push_back(key); });
                        })
                        .ok());
        return keys;
    }
    // Gives nullptr when there is nothing under the key. The shared pointer is copied out, so the
    // object can be used after the transaction has ended.
    std::shared_ptr<const RHONotification> stored(const std::string& key) {
        std::shared_ptr<const RHONotification> out;
        EXPECT_TRUE(db_->bgReadonlyConnection()
                        ->read([&](KVReadTransaction& tx) {
                            if (auto o = tx.object(key, "RHONotification")) out = o->as<RHONotification>();
                        })
                        .ok());
        return out;
    }

    std::shared_ptr<RHOKVStoreManager> db_;
};

// The ids are chosen so that number order and text order differ, and the types and flags so that
// each filter both keeps and drops entries.
TEST_F(RHONotificationTest, ViewsSortByNumericIdAndFilterByTypeAndReadFlag) {
    RHONotification::saveNotifications({
        notification("9", Value()),           // no type: important
        notification("100", Value(0)),        // system message
        notification("10", Value(1)),         // new follower
        notification("xxx", Value(2)),        // like; an id without digits sorts as 0
        notification("3", Value(3), Value(true)),
        notification("4", Value(4), Value(false)),
        notification("15", Value(15)),
        notification("22", Value(22), Value(1)),
    });
    flush();
    // Highest number first. Ordered as text, "9" would come before "22", and "100" would fall
    // behind "15".
    EXPECT_EQ(keysIn("ntf_all"), (std::vector<std::string>{"100", "22", "15", "10", "9", "4", "3", "xxx"}));

    // The table spells out the filters. No type, 0 and 3 are important; 1, 2, 4 and 22 are
    // unimportant; 15 is neither and appears only among the unread and the follow requests. Unread
    // means the flag is missing or false: "3" with true and "22" with the number 1 both count as
    // read.
    struct Case {
        const char* key;
        bool withoutFollow, important, unimportant, unread, followRequire;
    } cases[] = {
        {"9", true, true, false, true, false},     {"100", true, true, false, true, false},
        {"10", true, false, true, true, false},    {"xxx", true, false, true, true, false},
        {"3", true, true, false, false, false},    {"4", true, false, true, true, false},
        {"15", false, false, false, true, true},   {"22", true, false, true, false, false},
    };
    // Only membership matters for the table, so the keys go into a set; their order is checked
    // separately.
    auto in = [this](std::string_view view) {
        auto keys = keysIn(view);
        return std::set<std::string>(keys.begin(), keys.end());
    };
    auto withoutFollow = in("ntf_AllWithoutFollowRequest"), important = in("ntf_important"),
         unimportant = in("ntf_unimportant"), unread = in("ntf_unread"), followRequire = in("ntf_userFollowRequire");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(withoutFollow.count(c.key) == 1, c.withoutFollow);
        EXPECT_EQ(important.count(c.key) == 1, c.important);
        EXPECT_EQ(unimportant.count(c.key) == 1, c.unimportant);
        EXPECT_EQ(unread.count(c.key) == 1, c.unread);
        EXPECT_EQ(followRequire.count(c.key) == 1, c.followRequire);
    }
    // The filtered views keep the order of "ntf_all".
    EXPECT_EQ(keysIn("ntf_unread"), (std::vector<std::string>{"100", "15", "10", "9", "4", "xxx"}));
}

// A view takes an entry only if both collection and class fit. Each of the three breaks one
// condition: a plain value with a notifyId, a user in the right collection, and a real
// notification in another one. readWrite() is synchronous, so no flush() is needed.
TEST_F(RHONotificationTest, OnlyNotificationsOfTheirOwnCollectionAreInTheViews) {
    ASSERT_TRUE(db_->bgReadwriteConnection()
                    ->readWrite([](KVReadWriteTransaction& tx) {
                        tx.setObject(Value{{"notifyId", Value(5)}}, "5", "RHONotification");  // a plain value
                        auto user = std::make_shared<RHOUser>();
                        tx.setObject(std::static_pointer_cast<const Archivable>(user), "6", "RHONotification");
                        auto n = std::make_shared<RHONotification>();
                        n->setNotifyId(std::string("7"));
                        tx.setObject(std::static_pointer_cast<const Archivable>(n), "7", "other");
                    })
                    .ok());
    for (const char* view : {"ntf_all", "ntf_unread", "ntf_important", "ntf_AllWithoutFollowRequest"}) {
        EXPECT_TRUE(keysIn(view).empty()) << view;
    }
}

TEST_F(RHONotificationTest, MarkAllAsReadRewritesOnlyUnreadEntriesAfterEarlierSaves) {
    // Read as the number 1: a rewrite would store the flag as true, which compares unequal.
    auto alreadyRead = notification("1", Value(3), Value(1));
    // Entry "2" has no flag and "3" has the number 0; both count as unread and have to be
    // rewritten.
    RHONotification::saveNotifications({alreadyRead, notification("2", Value(3)), notification("3", Value(3), Value(0))});
    RHONotification::markAllAsRead();  // queued behind the save
    flush();
    EXPECT_TRUE(keysIn("ntf_unread").empty());
    for (const char* key : {"2", "3"}) {
        auto n = stored(key);
        ASSERT_TRUE(n) << key;
        // Both forms of unread end as the boolean true, and the type checked next shows that the
        // rewrite kept the other fields.
        EXPECT_EQ(n->checked(), Value(true)) << key;
        EXPECT_EQ(n->notifyType(), Value(3)) << key;
    }
    // The entry already read was not rewritten: the stored object is the one saved.
    auto first = stored("1");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isEqual(*alreadyRead));

    // The mappings name their views over the single group "all".
    EXPECT_EQ(RHONotification::allNotificationMapping().view(), "ntf_all");
    EXPECT_EQ(RHONotification::unreadNotificationMapping().view(), "ntf_unread");
    EXPECT_EQ(RHONotification::importantNoficationMapping().view(), "ntf_important");
    EXPECT_EQ(RHONotification::unimportantNoficationMapping().allGroups(), std::vector<std::string>{"all"});
}

TEST_F(RHONotificationTest, NothingIsWrittenWithoutAUserDatabase) {
    // Only the manager's current instance is dropped. The fixture's db_ still holds the database,
    // so flush() and stored() can show that nothing was written to it.
    RHOKVStoreManager::resetUserInstance();  // and no session to reopen one
    RHONotification::saveNotifications({notification("1", Value(3))});
    RHONotification::markAllAsRead();
    flush();
    EXPECT_EQ(stored("1"), nullptr);
    // A JSON id of 123 is stored under "123".
    RHOKVStoreManager::initUserInstance("42");
    // The number in the JSON becomes the text "123" on reading, and that text is the key it is
    // stored under.
    auto fromJson = JSONAdapter::modelOfClass<RHONotification>(Value::fromJson(R"({"notifyId":123})").value());
    ASSERT_TRUE(fromJson.ok());
    RHONotification::saveNotifications({fromJson.value()});
    flush();
    EXPECT_TRUE(stored("123"));
}

}  // namespace
}  // namespace rh::test
