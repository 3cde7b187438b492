// The messaging records: the envelope's errors, the user's chatter id and storage, dates.
#include <gtest/gtest.h>

#include <filesystem>

#include "messaging/MQKVStoreManager.h"
#include "messaging/MQModel.h"
#include "platform/foundation/AppFolders.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVObject.h"
#include "platform/kvstore/KVTransaction.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// The store manager is shared by the process, so it is dropped before and after each test;
// otherwise a test could go on working with a store opened by an earlier one.
class MQRecordsTest : public test::TestHomeTest {
protected:
    void SetUp() override { MQKVStoreManager::resetForTesting(); }
    void TearDown() override { MQKVStoreManager::resetForTesting(); }
};

TEST_F(MQRecordsTest, EnvelopeErrors) {
    auto ok = MQResponse::fromJson(Value{{"success", true}, {"result", Value{{"a", 1}}}});
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE((*ok)->isSuccess());

    auto failed = MQResponse::fromJson(Value{{"success", false}, {"errorCode", "56001"}, {"errorMsg", "m"}});
    // Parsing succeeds although the request failed: the failure is part of the envelope and is
    // read through isSuccess().
    ASSERT_TRUE(failed.ok());
    EXPECT_FALSE((*failed)->isSuccess());
    Error e = MQResponse::errorFor(*failed);
    EXPECT_EQ(e.domain(), "MQErrorDomain");
    EXPECT_EQ(e.code(), 56001);
    EXPECT_EQ(e.localizedDescription(), "m");
    // The error carries the response itself, so a handler can get at its other fields.
    EXPECT_EQ(e.userInfo()["MQResponseObjectKey"].ifReference<MQResponse>(), *failed);

    auto bare = MQResponse::fromJson(Value{{"success", false}});
    Error b = MQResponse::errorFor(*bare);
    EXPECT_EQ(b.code(), 0);
    // Without a message the key is left out, not stored as an empty text.
    EXPECT_FALSE(b.userInfo().contains("NSLocalizedDescription"));

    // Only the number 1 is success; a code that is no number gives 0.
    EXPECT_FALSE((*MQResponse::fromJson(Value{{"success", "true"}}))->isSuccess());
    // Success is no mere test for non-zero: 2 fails, while the JSON value true above passes as 1.
    EXPECT_FALSE((*MQResponse::fromJson(Value{{"success", 2}}))->isSuccess());
    // The digit in "x1" is not picked out; the code is 0, not 1.
    EXPECT_EQ(MQResponse::errorFor(*MQResponse::fromJson(Value{{"success", 0}, {"errorCode", "x1"}})).code(), 0);
    // A numeric code counts as its text does (the clock resync looks for 56001).
    auto numeric = MQResponse::fromJson(Value{{"success", false}, {"errorCode", 56001}});
    ASSERT_TRUE(numeric.ok());
    EXPECT_EQ((*numeric)->errorCode, std::optional<std::string>("56001"));
    EXPECT_EQ(MQResponse::errorFor(*numeric).code(), 56001);
    // An array is no envelope, so here the parse itself fails, unlike for a response with success
    // false.
    EXPECT_FALSE(MQResponse::fromJson(Value::array()).ok());
}

TEST_F(MQRecordsTest, UsersAreStoredByChatterId) {
    int posted = 0;
    // The block captures a local by reference, so the observer has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kMQUserUpdatedNotification),
                                                    [&](const Notification&) { ++posted; });

    auto x = MQUser::fromJson(Value{{"name", "x"}, {"userId", 7}, {"nickName", "Ex"}});
    ASSERT_TRUE(x);
    // With no directAccount, the name serves as the id.
    EXPECT_EQ(x->murmoUsername(), "x");
    x->save();
    auto found = MQUser::findUserWithMurmoUsername("x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->userID, 7);
    EXPECT_EQ(found->nickname, "Ex");

    // With both given, directAccount wins: the user is found under "rh8" and not under "y".
    auto full = MQUser::fromJson(Value{{"name", "y"}, {"directAccount", "rh8"}, {"userId", 8}, {"icon", 5}});
    EXPECT_EQ(full->murmoUsername(), "rh8");
    EXPECT_FALSE(full->iconURL);  // a number where a text belongs reads as empty
    full->save();
    EXPECT_TRUE(MQUser::findUserWithMurmoUsername("rh8"));
    EXPECT_FALSE(MQUser::findUserWithMurmoUsername("y"));

    // This user has neither a name nor a directAccount. Saving it still posts the notification,
    // which makes the third after x and rh8.
    auto nobody = MQUser::fromJson(Value{{"userId", 9}});
    nobody->save();
    EXPECT_EQ(posted, 3);
    NotificationCenter::defaultCenter().removeObserver(this);

    // The store is one file for the device, and survives a relaunch.
    MQKVStoreManager::resetForTesting();
    // The manager was just dropped, so this user has to be read back from the file.
    EXPECT_TRUE(MQUser::findUserWithMurmoUsername("x"));
    EXPECT_TRUE(std::filesystem::exists(AppFolders::privateDataPath() + "/mq.kvs"));
}

TEST_F(MQRecordsTest, TheUIConnectionMovesOnEveryChangeAndSaysSo) {
    auto store = MQKVStoreManager::sharedInstance();
    ASSERT_TRUE(store->database());
    std::vector<std::string> posted;
    std::shared_ptr<MQKVStoreManager> sender;
    bool hadChanges = false;
    for (const char* name : {kMQUIDatabaseConnectionWillUpdateNotification, kMQUIDatabaseConnectionDidUpdateNotification})
        NotificationCenter::defaultCenter().addObserver(this, name, [&, name](const Notification& n) {
            posted.push_back(name);
            sender = n.object.ifReference<MQKVStoreManager>();
            if (n.userInfo["notifications"].isReference()) hadChanges = true;
        });
    MQUser::fromJson(Value{{"directAccount", "rh5"}, {"userId", 5}})->save();
    // Reads through the UI connection itself, so it shows what that connection's snapshot holds
    // and not what the file already contains.
    auto seenByUi = [&] {
        bool found = false;
        (void)store->uiReadonlyConnection()->read([&](KVReadTransaction& t) { found = bool(t.object("rh5", "MQUser")); });
        return found;
    };
    EXPECT_FALSE(seenByUi());  // the UI connection stays on its snapshot until the change is handled
    // The result of the wait is not checked here: if a notification fails to come within the
    // limit, the comparison of the names below fails. That comparison also fixes the order, will
    // before did.
    RunLoop::main().runUntil([&] { return posted.size() == 2; }, 20);
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(posted, (std::vector<std::string>{kMQUIDatabaseConnectionWillUpdateNotification,
                                                kMQUIDatabaseConnectionDidUpdateNotification}));
    EXPECT_EQ(sender, store);
    // Set if either notification carried the list of changes.
    EXPECT_TRUE(hadChanges);
    EXPECT_TRUE(seenByUi());
}

TEST_F(MQRecordsTest, Dates) {
    // JSON dates count milliseconds: 1500 becomes 1.5 s, and on the way back 2.25 s becomes 2250.
    auto d = mqDateFromJson(Value(1500));
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->secondsSince1970(), 1.5);
    // A number given as text is refused here, although the envelope's error code accepts both
    // forms.
    EXPECT_FALSE(mqDateFromJson(Value("1500")));
    EXPECT_FALSE(mqDateFromJson(Value()));
    EXPECT_DOUBLE_EQ(mqDateToJson(Date::fromSeconds(2.25)).doubleValue(), 2250.0);
    EXPECT_TRUE(mqDateToJson(std::nullopt).isNull());
}

}  // namespace
}  // namespace rh
