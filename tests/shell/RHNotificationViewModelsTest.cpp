/*
 * Exercises the notification row and manager view models against a real key-value store, the
 * entity store that holds sender rows, and a loopback service double. A typical test stores
 * notifications, builds a row model from a stored one, triggers an action, and then checks three
 * places: what the row shows, what the store holds and what the service was asked. Answers have to
 * be registered with the double before the action that sends the request. Store changes and
 * service answers arrive asynchronously, so the tests wait on a condition before reading results.
 */
#include <thread>

#include "api/ApiTestSupport.h"
#include "api/RHSessionToken.h"
#include "common/CommonSeams.h"
#include "content/RHVideoCacheUtil.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/AppFolders.h"
#include "platform/kvstore/KVTransaction.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh::test {
namespace {

// A null sender leaves the notifyBy key out of the JSON altogether, so the notification has no
// sender rather than an empty one.
std::shared_ptr<RHONotification> notification(int64_t id, int64_t type, Value sender = Value()) {
    Value json{{"notifyId", id}, {"notifyType", type}, {"checked", 0}};
    if (!sender.isNull()) json.set("notifyBy", std::move(sender));
    return JSONAdapter::modelOfClass<RHONotification>(json).value();
}

// Adds a signed-in user's notification store to the API fixture. The current user has id 900 while
// the store belongs to user 42, so the two ids can be told apart in the tests.
class RHNotificationViewModelsTest : public ApiServerTest {
protected:
    // A round trip to the loopback double, on a loaded two-core sanitizer run, gets a minute.
    static bool waitFor(const std::function<bool()>& done, double seconds = 60.0) {
        return ApiServerTest::waitFor(done, seconds);
    }
    // The base fixture comes first because the later steps build on its environment. The view
    // factory is registered before the manager for user 42 is created.
    void SetUp() override {
        ApiServerTest::SetUp();
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHOKVStoreManager::resetForTesting();
        RHUserViewModelManager::resetInstance();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    // Undoes the process-wide hooks that single tests install, the clean-up handler and the
    // session source, so they cannot act on a later test's store. The view models and the manager
    // reference are dropped before the store state is reset.
    void TearDown() override {
        RHVideoCacheUtil::resetForTesting();
        StoreSeams::setSessionSource(nullptr);
        RHUserViewModelManager::resetInstance();
        manager_.reset();
        ApiServerTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    // Each row is keyed by its own notifyId, which must be present because it is dereferenced.
    // Storing an id twice replaces the earlier row.
    void store(const std::vector<std::shared_ptr<RHONotification>>& rows) {
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (const auto& n : rows) {
                t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
            }
        }).ok());
    }
    // Gives nullptr when the id is missing, so tests use it both to read a row and to check that
    // it is gone. The shared pointer keeps the object usable after the transaction ends.
    std::shared_ptr<const RHONotification> stored(int64_t id) {
        std::shared_ptr<const RHONotification> n;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            if (auto o = t.object(std::to_string(id), RHONotification::collectionName())) n = o->as<RHONotification>();
        }).ok());
        return n;
    }
    // Counts every notification in the collection whatever its type, follow requests included.
    size_t storedCount() {
        size_t n = 0;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            n = t.numberOfKeysInCollection(RHONotification::collectionName());
        }).ok());
        return n;
    }

    // The first `User` row of the server-data store with this public id (nullptr when none).
    static std::shared_ptr<User> userRow(const std::string& bid) {
        // A failed fetch, no match and an object of another class all come back as nullptr.
        FetchRequest request;
        request.entityName = "User";
        request.predicate = Predicate::equal("bid", Value(bid));
        auto row = AppContext::remoteContext()->fetchFirst(request);
        return row.ok() ? std::dynamic_pointer_cast<User>(*row) : nullptr;
    }
    // Inserts a sender row and saves it straight away, so the code under test meets a stored row
    // and not a pending insert.
    static std::shared_ptr<User> makeUserRow(const std::string& bid, int64_t userId, bool followed, bool requested,
                                             bool secret) {
        auto made = AppContext::remoteContext()->insertNewObject("User");
        auto row = std::dynamic_pointer_cast<User>(made.value());
        row->setBid(bid);
        row->setUserID(userId);
        row->setFollowed(followed);
        row->setFollowRequested(requested);
        row->setSecret(secret);
        EXPECT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        return row;
    }

    std::shared_ptr<RHOKVStoreManager> manager_;
};

// Reports the same id that SetUp opened the store for, so work done for the signed-in user lands
// on the fixture's manager.
class SignedInSession final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override { return "42"; }
};

// Two limits are checked at the edge: 500 important rows and 1000 rows overall. With 620 important
// rows, ids 121 to 620 stay. With 900 likes and 400 important rows, the important ones are under
// their limit, and the overall limit keeps ids 301 to 1300.
TEST_F(RHNotificationViewModelsTest, TheTrimKeepsTheNewestImportantAndTheNewestThousandOfAll) {
    struct Case {
        const char* name;
        int64_t important;  // the newest ids are important (type 10)
        int64_t likes;      // then the older ones are likes (type 2)
        // Excludes the extra follow request, which is why the count check below adds 1.
        size_t left;
        int64_t oldestKept;
    };
    const Case cases[] = {{"620 important", 620, 0, 500, 121}, {"400 important, 900 likes", 400, 900, 1000, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one database, so rows left by the first would distort the second's
        // counts.
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
            t.removeAllObjectsInCollection(RHONotification::collectionName());
        }).ok());
        std::vector<std::shared_ptr<RHONotification>> rows;
        const int64_t total = c.important + c.likes;
        // Ids rise with age reversed: in the second case 1 to 900 are likes and 901 to 1300 are
        // important.
        for (int64_t id = 1; id <= total; ++id) rows.push_back(notification(id, id > c.likes ? 10 : 2));
        rows.push_back(notification(0, 15));  // the oldest, a follow request: never trimmed
        store(rows);
        RHUserViewModelManager::shareInstance()->notificationManagerVM()->clearMessages();
        EXPECT_EQ(storedCount(), c.left + 1);
        // The pair of checks pins the exact cut: the id just below the oldest kept is gone, and
        // the oldest kept is present.
        EXPECT_FALSE(stored(c.oldestKept - 1));
        EXPECT_TRUE(stored(c.oldestKept));
        EXPECT_TRUE(stored(0));
    }
}

TEST_F(RHNotificationViewModelsTest, AnAcceptedRequestBecomesANewFollowerOnlyAfterTheServerAgrees) {
    // The sender's userId ends up in the request path, so 42 and 43 let each request be answered
    // separately.
    store({notification(7, 15, Value{{"userId", 42}, {"bid", "b42"}, {"followRequested", true}}),
           notification(8, 15, Value{{"userId", 43}})});
    auto requests = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 2; }, 10));
    double_->answerOk("POST", "rest/v2/users/acceptFollow/42");
    auto row = RHNotificationViewModel::initWithModel(stored(7));
    row->accecptFollowRequire();
    // Read before the run loop turns again, so the status must change within the call itself and
    // not on the answer.
    EXPECT_EQ(row->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSending)));
    ASSERT_TRUE(waitFor([&] { return row->displaySendStatus().get() != std::string(RHNotificationViewModelSendStatusSending); }));
    EXPECT_EQ(row->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSendSuccess)));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/users/acceptFollow/42").size(), 1u);
    auto accepted = stored(7);
    ASSERT_TRUE(accepted);
    // The same row is rewritten in place under id 7: type 15 becomes 1, the sender is marked as
    // followed, and the pending request flag is removed.
    EXPECT_EQ(accepted->notifyTypeValue(), 1);
    EXPECT_EQ(accepted->notifyBy()->following(), Value(1));
    EXPECT_TRUE(accepted->notifyBy()->followRequested().isNull());
    // The accepted row is no longer of type 15, so the request count falls from 2 to 1 without a
    // delete.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 1; }, 10));
    // A refused rejection keeps the row; an agreed one removes it.
    double_->answer("POST", "rest/v2/users/followdeny/43", ServiceDouble::failure("30001", "no"));
    auto other = RHNotificationViewModel::initWithModel(stored(8));
    other->rejectFollowRequire();
    ASSERT_TRUE(waitFor([&] { return other->displaySendStatus().get() != std::string(RHNotificationViewModelSendStatusSending); }));
    EXPECT_EQ(other->displaySendStatus().get(), std::optional<std::string>(std::string(RHNotificationViewModelSendStatusSendFailed)));
    EXPECT_TRUE(stored(8));
    // The decision is remembered even though sending failed, so the row can still show what was
    // chosen.
    EXPECT_EQ(other->followRequestDecided(), std::optional<std::string>(std::string(RHNotificationViewModelFollowRequestReject)));
    double_->answerOk("POST", "rest/v2/users/followdeny/43");
    // The same row model can send again after a failure; a failed attempt does not block it. This
    // time the test waits for the stored row to vanish.
    other->rejectFollowRequire();
    ASSERT_TRUE(waitFor([&] { return !stored(8); }));
}

TEST_F(RHNotificationViewModelsTest, ConvertingFollowRequestsRewritesEachAsAReadNewFollower) {
    auto requests = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    requests->turnAllFollowRequestToFollowing();  // none: nothing written
    // Gives a stray asynchronous write time to show up before the store is checked for emptiness.
    drain(0.1);
    EXPECT_EQ(storedCount(), 0u);
    store({notification(1, 15), notification(2, 15), notification(3, 15), notification(4, 2)});
    // The conversion starts only once the model has seen all three requests, so it has the full
    // set to work on.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 3; }, 10));
    requests->turnAllFollowRequestToFollowing();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 0; }, 10));
    for (int64_t id : {1, 2, 3}) {
        EXPECT_EQ(stored(id)->notifyTypeValue(), 1) << id;
        EXPECT_TRUE(stored(id)->isChecked()) << id;
    }
    // The like keeps its type 2: only the follow requests are converted.
    EXPECT_EQ(stored(4)->notifyTypeValue(), 2);
}

// One notification with nearly all fields filled is read back through the row model, so each
// accessor is tied to its JSON key. The values differ per field, which makes a mixed-up key
// visible.
TEST_F(RHNotificationViewModelsTest, TheRowReadsItsFieldsFromTheNotificationAndItsSender) {
    Value json{{"notifyId", 5},
               {"notifyType", 3},
               {"checked", 0},
               {"url", "reelhop://klippet?id=9"},
               {"subject", "s"},
               {"message", std::string(300, 'm')},
               {"refId", "r1"},
               {"refBid", "rb1"},
               {"refImgPath", "img/ref.jpg"},
               {"notifyBy", Value{{"userId", 77}, {"bid", "b77"}, {"handle", ""}, {"nickName", "Nick"},
                                  {"icon", "https://cdn.test/a.jpg"}, {"userSettingDTO", Value{{"secret", 1}}},
                                  {"followed", false},
                                  {"featuredScope", 1}}},
               {"notifyTo", Value{{"userId", 900}, {"icon", "/me.jpg"}, {"featuredScope", 2}}}};
    auto row = RHNotificationViewModel::initWithModel(JSONAdapter::modelOfClass<RHONotification>(json).value());
    EXPECT_EQ(row->notifyId(), "5");
    EXPECT_EQ(row->type(), 3);
    EXPECT_EQ(row->url(), "reelhop://klippet?id=9");
    EXPECT_EQ(row->subject(), "s");
    EXPECT_EQ(row->truncatedMessage(), std::string(300, 'm'));  // never shortened here
    EXPECT_EQ(row->refId(), "r1");
    EXPECT_EQ(row->refBid(), "rb1");
    // The path has no leading slash, so joining it to the server URL must add one.
    EXPECT_EQ(row->refImgURL(), CommonSeams::serverURL() + "/img/ref.jpg");
    EXPECT_EQ(row->notifyByBid(), "b77");
    EXPECT_EQ(row->notifyByUserId().int64Value(), 77);
    EXPECT_EQ(row->notifyByName(), "Nick");  // an empty handle gives the nickname
    EXPECT_EQ(row->notifyByImgURL(), "https://cdn.test/a.jpg");
    EXPECT_TRUE(row->isNotifyBySecret());
    EXPECT_EQ(row->notifyToUserId().int64Value(), 900);
    // The recipient's id 900 equals the current user's id from SetUp, and its icon resolves under
    // the private data folder, not the server URL.
    EXPECT_EQ(row->notifyToImgURL(), AppFolders::privateDataPath() + "/me.jpg");
    EXPECT_TRUE(row->isFeatured());
    EXPECT_FALSE(row->notifyToUserBId());
    // Checked changes in memory; save() stores it.
    EXPECT_FALSE(row->checked());
    row->setChecked(true);
    EXPECT_TRUE(row->checked());
    // Setting the flag wrote nothing; the notification was never stored in this test, so it first
    // appears with save().
    EXPECT_FALSE(stored(5));
    row->save();
    ASSERT_TRUE(stored(5));
    EXPECT_TRUE(stored(5)->isChecked());
}

TEST_F(RHNotificationViewModelsTest, TheSenderRowIsFoundOrMadeOnceAndDecidesTheRelation) {
    // A known sender: the row's relation wins over what the notification carries.
    makeUserRow("b50", 50, true, false, false);
    auto known = RHNotificationViewModel::initWithModel(
        notification(1, 2, Value{{"userId", 50}, {"bid", "b50"}, {"followed", false}, {"featuredScope", 3}}));
    // The notification says followed is false and the row says true, so true can only come from
    // the row.
    EXPECT_EQ(known->notifyByFollowed(), Value(true));
    EXPECT_EQ(known->cachedNotifyBy(), known->cachedNotifyBy());
    // The notification carries 3, yet null is returned: once a sender row exists, its missing
    // values are not filled from the notification.
    EXPECT_TRUE(known->notifyByFeaturedScope().isNull());  // the row has no featured value
    // An unknown sender: a row made from it and saved, found again by a later row model.
    auto unknown = RHNotificationViewModel::initWithModel(
        notification(2, 2, Value{{"userId", 51}, {"bid", "b51"}, {"following", true}, {"nickName", "New"}}));
    ASSERT_TRUE(unknown->cachedNotifyBy());
    EXPECT_EQ(unknown->notifyByFollowing(), Value(true));
    // Fetched by bid from the entity store and not taken from the row model, which shows that the
    // new row really got there with its id and nickname.
    auto made = userRow("b51");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->userIDValue(), 51);
    EXPECT_EQ(made->nickName(), "New");
    // A sender with neither id names no account: no row, the notification's values.
    auto nobody = RHNotificationViewModel::initWithModel(notification(3, 2, Value{{"followed", true}}));
    EXPECT_FALSE(nobody->cachedNotifyBy());
    EXPECT_EQ(nobody->notifyByFollowed(), Value(true));
}

// Row models of the same sender share the row the store holds; what changes the store (a save, a
// merge of another context's save, a reset) or waits unsaved in the main context is seen by the
// next row model, never hidden by an earlier answer.
TEST_F(RHNotificationViewModelsTest, ALaterRowModelSeesTheSendersRowAsTheStoreHoldsItNow) {
    auto sender = [] { return Value{{"userId", 60}, {"bid", "b60"}}; };
    // Builds a new row model on every call, so an answer cached inside one model cannot satisfy
    // the next. The notification id varies while the sender stays the same.
    auto senderRow = [&](int64_t id) {
        return RHNotificationViewModel::initWithModel(notification(id, 2, sender()))->cachedNotifyBy();
    };
    auto context = AppContext::remoteContext();
    auto first = makeUserRow("b60", 60, true, false, false);
    EXPECT_EQ(senderRow(1), first);
    EXPECT_EQ(senderRow(2), first);

    // Deleted and saved: the next row model makes a new row.
    ASSERT_TRUE(context->deleteObject(first).ok());
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    auto second = senderRow(3);
    ASSERT_TRUE(second);
    // first is still held here, so a new object cannot reuse its address and comparing pointers is
    // meaningful. The same goes for second, third and fourth below.
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->isDeleted());
    EXPECT_EQ(senderRow(4), second);

    // Deleted but not saved yet: not answered either.
    ASSERT_TRUE(context->deleteObject(second).ok());
    auto third = senderRow(5);
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(third->isDeleted());
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    // Saving the pending delete of second leaves third in place, so it is still the answer.
    EXPECT_EQ(senderRow(6), third);

    // Another context moves the row to another user id: once merged, the sender has no row and
    // gets a new one.
    auto root = RHCoreDataManager::sharedManager()->remoteStore()->rootContext();
    // Work on the root context runs inside its own block, and the row is looked up there by object
    // id, since managed objects must not be shared between contexts.
    root->performBlockAndWait([&] {
        auto inRoot = root->existingObjectWithID(third->objectID());
        ASSERT_TRUE(inRoot.ok());
        ASSERT_TRUE((*inRoot)->setValueForKey("userID", Value(int64_t(99))).ok());
        ASSERT_TRUE(root->save().ok());
    });
    // third belongs to the main context, so its user id turning 99 shows that the merge has
    // arrived.
    ASSERT_TRUE(waitFor([&] { return third->userIDValue() == 99; }));
    auto fourth = senderRow(7);
    ASSERT_TRUE(fourth);
    // third still has bid b60 and differs only in its user id, now 99. A new row for id 60
    // therefore means that a match on bid alone is not enough.
    EXPECT_NE(fourth, third);
    EXPECT_EQ(fourth->userIDValue(), 60);

    // A reset context forgets its objects: the row is read afresh.
    context->reset();
    auto fifth = senderRow(8);
    ASSERT_TRUE(fifth);
    EXPECT_NE(fifth, fourth);
    // A different object with the same object id: the stored row is the same one, so the reset
    // caused a fresh read and not a duplicate row.
    EXPECT_EQ(fifth->objectID(), fourth->objectID());
    EXPECT_EQ(senderRow(9), fifth);
}

// Follow back works as a toggle. A sender already followed or with a pending request is
// unfollowed, any other is followed. The row changes at once, then is set again by the answer, and
// the notification is stored with the new sender state only if the service agreed.
TEST_F(RHNotificationViewModelsTest, FollowBackTogglesByTheSendersState) {
    struct Case {
        const char* name;
        bool known, followed, requested, secret;
        const char* path;  // what is sent
        bool agreed;       // the service's answer
        bool followedAfter;  // what the row shows once answered
        bool stored;         // the notification stored with the new sender
    };
    const Case cases[] = {
        {"a stranger is followed", false, false, false, false, "rest/v2/users/follow/", true, true, true},
        {"a followed sender is unfollowed", true, true, false, false, "rest/v2/users/unfollow/", true, false, true},
        {"a pending request is withdrawn", true, false, true, true, "rest/v2/users/unfollow/", true, false, true},
        {"a refused follow shows the sender as before", true, false, false, false, "rest/v2/users/follow/", false,
         false, false},
    };
    int64_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sender, 61 to 64, so rows, paths and the request count of one
        // case cannot mix with another's.
        ++id;
        const std::string bid = "b" + std::to_string(id);
        if (c.known) makeUserRow(bid, id, c.followed, c.requested, c.secret);
        const std::string path = c.path + bid;
        if (c.agreed) {
            double_->answerOk("POST", path);
        } else {
            double_->answer("POST", path, ServiceDouble::failure("30001", "no"));
        }
        auto original = notification(id, 1, Value{{"userId", id}, {"bid", bid}, {"followed", c.followed}});
        store({original});
        auto row = RHNotificationViewModel::initWithModel(stored(id));
        row->followBack();
        // The sender shows the change at once.
        const auto shownAtOnce = row->object();
        // Only a follow of a non-secret sender shows as followed right away. The stranger gives
        // true, the followed sender and the pending request give false, and the refused follow
        // gives true until the refusal turns it back.
        EXPECT_EQ(shownAtOnce->notifyBy()->followed().boolValue(), !(c.followed || c.requested) && !c.secret);
        ASSERT_TRUE(waitFor([&] { return double_->service().requestsTo(path).size() == 1; }));
        // The answer shows the sender again (a new copy of the notification), after any save.
        ASSERT_TRUE(waitFor([&] { return row->object() != shownAtOnce; })) << "the answer never reached the row";
        EXPECT_EQ(row->object()->notifyBy()->followed().boolValue(), c.followedAfter);
        // In the refused case the stored notification keeps the flag it was created with, while an
        // agreed change is written to it.
        EXPECT_EQ(stored(id)->notifyBy()->followed().boolValue(), c.stored ? c.followedAfter : c.followed);
        // Holds for the stranger too, who had no row at the start: following back creates one.
        EXPECT_TRUE(userRow(bid));
    }
}

TEST_F(RHNotificationViewModelsTest, TheManagerKeepsMappingsOfImportantAndAllCurrent) {
    store({notification(1, 10), notification(2, 2), notification(3, 15), notification(4, 4)});
    auto manager = RHUserViewModelManager::shareInstance()->notificationManagerVM();
    // Of types 10, 2, 15 and 4, only 10 is in the priority group. The follow request of type 15 is
    // left out here, though it still counts among all 4.
    EXPECT_EQ(manager->priorityMapping()->numberOfItemsInAllGroups(), 1u);  // the comment (requests are apart)
    EXPECT_EQ(manager->allMapping()->numberOfItemsInAllGroups(), 4u);
    EXPECT_EQ(manager->uiReadonlyConnection()->name(), "notificationManagerModel_uiReadonlyConnection");
    store({notification(5, 10)});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager->allMapping()->numberOfItemsInAllGroups() == 5; }, 10));
    // Read without another wait: by the time the new row shows in the mapping of all, the priority
    // mapping has moved from 1 to 2 as well.
    EXPECT_EQ(manager->priorityMapping()->numberOfItemsInAllGroups(), 2u);
}

TEST_F(RHNotificationViewModelsTest, TheCacheCleanUpTrimsTheSignedInUsersNotifications) {
    // Connects the trim to the cache clean-up. From here on cleanMessage() can trim notifications,
    // until TearDown resets the handler.
    installNotificationTrimOnCacheCleanUp();
    std::vector<std::shared_ptr<RHONotification>> rows;
    for (int64_t id = 1; id <= 520; ++id) rows.push_back(notification(id, 10));
    store(rows);
    // The user's store is open, but no session source is set, and the trim goes by the session.
    RHVideoCacheUtil::cleanMessage();  // nobody signed in for the clean-up: nothing trimmed
    EXPECT_EQ(storedCount(), 520u);
    StoreSeams::setSessionSource(std::make_shared<SignedInSession>());
    std::thread cleanUp([] { RHVideoCacheUtil::cleanMessage(); });  // the clean-up queue's thread
    // Joining makes the trim finish before the count is read. The main thread is blocked
    // meanwhile, so the trim must not wait for main run loop work, or both would hang.
    cleanUp.join();
    // 520 important rows are cut to the newest 500, which removes ids 1 to 20 and makes 21 the
    // oldest kept.
    EXPECT_EQ(storedCount(), 500u);
    EXPECT_FALSE(stored(20));
    EXPECT_TRUE(stored(21));
}

}  // namespace
}  // namespace rh::test
