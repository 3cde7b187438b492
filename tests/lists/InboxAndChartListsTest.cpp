/*
 * Drives the stored inbox lists and chart lists against a service double: a canned answer is set,
 * a refresh or load-more fetches it, the rows go into the key-value store, and the list is read
 * back with its change events. The answer for a path is set before the call that fetches it, and
 * it goes on serving later calls until another replaces it. Assertions on rows come after the call
 * has completed and the store's notifications have had time to arrive. The inbox tests read the
 * signed-in user's store, while the charts use the common one and also keep a reload time in the
 * user defaults.
 */
#include "ListsServerSupport.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "lists/RHTopChartFetchedResultsController.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/sqlite/SqliteConnection.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

constexpr const char* kAllPath = "rest/v2/users/listUserAllNotifications";
// Both charts are fetched from this one path; the "key" parameter tells them apart.
constexpr const char* kConfigPath = "rest/v2/config";

// With a null sender the "notifyBy" key is left out altogether rather than sent as null. The row
// is sent unread (checked 0), which lets a test see whether a refetch overwrites a local read
// flag.
Value notificationJson(int64_t id, int64_t type, Value sender = Value()) {
    Value n{{"notifyId", id}, {"notifyType", type}, {"checked", 0}};
    if (!sender.isNull()) n.set("notifyBy", std::move(sender));
    return n;
}

// An empty vector still gives a successful answer whose content is an empty array, which is how
// the end of the list is played.
ServiceDouble::Answer notificationsPage(const std::vector<Value>& rows) {
    return answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array(rows)}}));
}

// The chart travels as JSON text inside a string, not as a nested array. The envelope can
// therefore be well formed while the chart within it is unreadable.
ServiceDouble::Answer chartAnswer(const std::string& key, const std::string& contentText) {
    return answerOf(ServiceDouble::envelope(true, Value{{"itemKey", key}, {"content", contentText}}));
}

// Holds the outcome of one asynchronous call. The completion captures the shared pointer, not this
// object, so a completion that arrives after a timed-out wait still writes to live memory.
struct Done {
    std::shared_ptr<std::optional<Status>> status = std::make_shared<std::optional<Status>>();
    Completion<> completion() {
        return [s = status](Status r) { *s = std::move(r); };
    }
};

// Signs in user 42 and opens that user's store around each test, and gives the tests a blocking
// way to run a list call and to look into the store.
class StoredListServerTest : public ListServerTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        RHOKVStoreManager::resetForTesting();
        // The factory is registered before the user's store is opened below, after the reset has
        // cleared what an earlier test left.
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 42}, {"bid", "me"}, {"name", "Me"}});
        ASSERT_TRUE(me.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*me);
        // The same id as the signed-in user's above; the lists under test are created after this,
        // once the store is there.
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        // The test's own reference to the store goes first, before the base fixture is torn down
        // and the store managers are reset.
        manager_.reset();
        ListServerTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    // Runs a list call to its end and lets the update notifications arrive.
    Status run(const std::function<void(Completion<>)>& call) {
        // A call that never completes fails the wait here and also comes back as a cancelled
        // error. Tests that expect a failed status are thus not satisfied by a mere timeout: the
        // failed wait is still reported.
        Done done;
        call(done.completion());
        EXPECT_TRUE(waitFor([&] { return done.status->has_value(); }));
        drain(0.05);
        return done.status->value_or(Error::cancelled());
    }
    // The ids in row order, so comparing the result checks sorting as well as filtering.
    static std::vector<std::string> notifyIds(NQBaseFetchedResultsController& list) {
        std::vector<std::string> ids;
        for (const NQObject& row : list.arrayOfObjectsInFirstSection()) ids.push_back(RHOInboxListSupport::notifyIdOf(row));
        return ids;
    }
    // Reads the store itself rather than a list's rows. Null when nothing is stored under the id,
    // so callers that aren't sure of the row test the pointer first.
    std::shared_ptr<const RHONotification> storedNotification(const std::string& id) {
        std::shared_ptr<const RHONotification> n;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            if (auto o = t.object(id, RHONotification::collectionName())) n = o->as<RHONotification>();
        }).ok());
        return n;
    }

    std::shared_ptr<RHOKVStoreManager> manager_;
};

class InboxListTest : public StoredListServerTest {};

TEST_F(InboxListTest, EachListShowsItsFilterOfEveryStoredNotification) {
    auto all = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    auto priority = NQKVStoreFetchedResultsController::create<RHOInboxPriorityFetchedResultsController>();
    auto requests = NQKVStoreFetchedResultsController::create<RHOInboxFriendRequestsFetchedResultsController>();
    EXPECT_EQ(all->numberOfSections(), 1u);
    EXPECT_EQ(requests->numberOfSections(), 1u);
    // One page of types 2, 15 and 10 feeds three lists. The full list shows ids 3 and 1, newest
    // first and without the type 15 row; the priority list keeps just id 3, and the request list
    // just id 2.
    double_->answer("GET", kAllPath, notificationsPage({notificationJson(1, 2), notificationJson(2, 15),
                                                        notificationJson(3, 10)}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    EXPECT_EQ(notifyIds(*all), (std::vector<std::string>{"3", "1"}));
    EXPECT_EQ(notifyIds(*priority), std::vector<std::string>{"3"});
    EXPECT_EQ(notifyIds(*requests), std::vector<std::string>{"2"});
    // A single request, though three lists filled: the other two got their rows from the store
    // when the first one's refresh wrote them.
    const auto asked = double_->service().requestsTo(kAllPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("pageNo"), "1");
    EXPECT_EQ(asked[0].param("pageSize"), "20");
    // The follow-request list fetches nothing of its own.
    ASSERT_TRUE(run([&](Completion<> c) { requests->refreshWithCompletion(std::move(c)); }).ok());
    EXPECT_FALSE(requests->hasMore());
}

TEST_F(InboxListTest, ARepeatedIdIsAnUpdateAndALocallyReadNotificationStaysRead) {
    auto all = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    auto events = std::make_shared<RecordingDelegate>(false);
    all->setDelegate(events);
    double_->answer("GET", kAllPath, notificationsPage({notificationJson(5, 10), notificationJson(6, 10)}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    // Marks the rows read in the store while the double still answers with checked 0. The drain
    // gives that write time to land before it is checked.
    RHONotification::markAllAsRead();
    drain(0.2);
    ASSERT_TRUE(storedNotification("5") && storedNotification("5")->isChecked());
    // Drops the events of the first load, whose inserts would otherwise trip the check below.
    events->clear();
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    EXPECT_EQ(notifyIds(*all), (std::vector<std::string>{"6", "5"}));
    for (const char* id : {"5", "6"}) EXPECT_TRUE(storedNotification(id)->isChecked()) << id;
    // The same notifications again, read flags kept: at most updates, never inserts.
    for (const auto& e : events->events()) EXPECT_NE(e.type, NQFetchedResultsChangeType::Insert) << e.brief();
    // A notification first read on the service is stored read.
    Value readOnServer = notificationJson(7, 10);
    readOnServer.set("checked", 1);
    double_->answer("GET", kAllPath, notificationsPage({readOnServer}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    EXPECT_TRUE(storedNotification("7")->isChecked());
}

TEST_F(InboxListTest, TheWindowShowsThe500NewestAndANewOneEntersAtTheTop) {
    // Written straight to the store, so the list opens on 501 rows without a fetch. Its window of
    // 500 then runs from id 501 down to id 2, and id 1 falls outside.
    ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
        for (int64_t id = 1; id <= 501; ++id) {
            auto n = JSONAdapter::modelOfClass<RHONotification>(notificationJson(id, 10));
            t.setObject(std::shared_ptr<const Archivable>(n.value()), std::to_string(id), RHONotification::collectionName());
        }
    }).ok());
    drain(0.05);
    auto all = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    // The list settles before the recorder is attached, so that the events compared below come
    // from the refresh alone.
    drain(0.05);
    auto events = std::make_shared<RecordingDelegate>(false);
    all->setDelegate(events);
    ASSERT_EQ(all->numberOfObjectsInSection(0), 500u);
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(all->objectAtIndexPath(IndexPath{0, 499})), "2");
    double_->answer("GET", kAllPath, notificationsPage({notificationJson(502, 10)}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    EXPECT_EQ(all->numberOfObjectsInSection(0), 500u);
    // Id 502 pushes id 2 out of the full window: the delete names the old last row, 499, and the
    // insert the new first one. The briefs give the row before the section, the reverse of
    // IndexPath. Afterwards row 499 holds 502 - 499 = 3.
    EXPECT_EQ(events->briefs(), (std::vector<std::string>{"will", "delete(499,0)", "insert(0,0)", "did"}));
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(all->objectAtIndexPath(IndexPath{0, 0})), "502");
    EXPECT_EQ(RHOInboxListSupport::notifyIdOf(all->objectAtIndexPath(IndexPath{0, 499})), "3");
}

TEST_F(InboxListTest, SendersUpdateTheirUserRowsKeepingWhatTheyOmit) {
    auto context = AppContext::remoteContext();
    ASSERT_TRUE(context);
    auto known = context->insertNewObject("User");
    ASSERT_TRUE(known.ok());
    ASSERT_TRUE((*known)->setValueForKey("userID", Value(77)).ok());
    ASSERT_TRUE((*known)->setValueForKey("nickName", Value("Old")).ok());
    ASSERT_TRUE((*known)->setValueForKey("fansNum", Value(5)).ok());
    // Saved before the refresh, so that the sender with id 77 meets an existing row.
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    auto all = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    // Three cases in one page: 77 is known and sends a new nickname but no fansNum, 78 has no row
    // yet, and the third carries no user id to match on.
    double_->answer("GET", kAllPath,
                    notificationsPage({notificationJson(1, 10, Value{{"userId", 77}, {"name", "New"}, {"nickName", "New"}}),
                                       notificationJson(2, 10, Value{{"userId", 78}, {"bid", "b78"}}),
                                       notificationJson(3, 10, Value{{"nickName", "nobody"}})}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    // Fetches afresh on each call; a failed fetch gives null, which the assertions on the result
    // catch.
    auto userWithId = [&](int64_t id) {
        FetchRequest r;
        r.entityName = "User";
        r.predicate = Predicate::equal("userID", Value(id));
        auto found = context->fetchFirst(r);
        return found.ok() ? found.value() : nullptr;
    };
    auto updated = userWithId(77);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->valueForKey("nickName"), Value("New"));
    // The sender left fansNum out, so the stored 5 must survive instead of being reset.
    EXPECT_EQ(updated->valueForKey("fansNum").int64Value(), 5);
    auto made = userWithId(78);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->valueForKey("bid"), Value("b78"));
    FetchRequest everyUser;
    everyUser.entityName = "User";
    auto users = context->executeFetchRequest(everyUser);
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(users->size(), 2u);  // the sender without a user id touched nothing
}

TEST_F(InboxListTest, LoadMoresAskTheNextPagesAndAnEmptyPageEndsTheList) {
    auto all = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    double_->answer("GET", kAllPath, notificationsPage({notificationJson(40, 10)}));
    ASSERT_TRUE(run([&](Completion<> c) { all->refreshWithCompletion(std::move(c)); }).ok());
    // One row where the first test saw 20 asked for doesn't end the list: the next load-more still
    // goes out as page 3. It is the empty page that turns hasMore off.
    double_->answer("GET", kAllPath, notificationsPage({notificationJson(30, 10)}));
    ASSERT_TRUE(run([&](Completion<> c) { all->loadMoreWithCompletion(std::move(c)); }).ok());
    double_->answer("GET", kAllPath, notificationsPage({}));
    ASSERT_TRUE(run([&](Completion<> c) { all->loadMoreWithCompletion(std::move(c)); }).ok());
    EXPECT_FALSE(all->hasMore());
    std::vector<std::string> pages;
    for (const auto& r : double_->service().requestsTo(kAllPath)) pages.push_back(r.param("pageNo"));
    EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(notifyIds(*all), (std::vector<std::string>{"40", "30"}));
}

class ChartListTest : public StoredListServerTest {
protected:
    // Null when the key isn't set, so callers check isDate before taking the date.
    Value reloadTime(const std::string& key) { return UserDefaults::standard().objectForKey(key); }
};

TEST_F(ChartListTest, ARefreshReplacesTheSongChartAndSetsTheReloadTimeADayAfterConfiguring) {
    auto songs = NQKVStoreFetchedResultsController::create<RHTopSongFetchedResultsController>();
    drain(0.05);
    // A chart comes whole in one answer, so there is nothing more to load even before the first
    // fetch.
    EXPECT_FALSE(songs->hasMore());
    double_->answer("GET", kConfigPath, chartAnswer("topSong", R"([{"trackId":9},{"trackId":4},{"trackId":7}])"));
    ASSERT_TRUE(run([&](Completion<> c) { songs->refreshWithCompletion(std::move(c)); }).ok());
    // Packs the track and its place into one number: track 9 in first place gives 9 * 10 + 1 = 91,
    // track 4 in second gives 42. Places count from 1 and follow the order of the answer, not the
    // track ids.
    auto trackIds = [&] {
        std::vector<int32_t> ids;
        for (const NQObject& row : songs->arrayOfObjectsInFirstSection()) {
            ids.push_back(row.modelAs<RHOTopSong>()->trackId() * 10 + row.modelAs<RHOTopSong>()->order());
        }
        return ids;
    };
    EXPECT_EQ(trackIds(), (std::vector<int32_t>{91, 42, 73}));
    EXPECT_EQ(double_->service().requestsTo(kConfigPath).back().param("key"), "topSong");
    ASSERT_TRUE(songs->configuredAt());
    const Value set = reloadTime("reload_data_topSongs");
    ASSERT_TRUE(set.isDate());
    // Measured from the moment the list was configured, not from when the answer came: exactly
    // 86400 seconds later.
    EXPECT_EQ(set.ifDate()->secondsSince(*songs->configuredAt()), 24 * 60 * 60);
    // A new chart replaces the old one.
    double_->answer("GET", kConfigPath, chartAnswer("topSong", R"([{"trackId":4}])"));
    ASSERT_TRUE(run([&](Completion<> c) { songs->refreshWithCompletion(std::move(c)); }).ok());
    // Track 4 was second and is now first, so its place is worked out anew and 42 becomes 41;
    // tracks 9 and 7 are gone.
    EXPECT_EQ(trackIds(), std::vector<int32_t>{41});
    // Taken after the last good refresh, as the value the failing cases below must leave
    // untouched.
    const Value kept = reloadTime("reload_data_topSongs");
    // An unreadable or failed answer leaves the chart and its reload time.
    struct Case {
        const char* name;
        ServiceDouble::Answer answer;
    };
    // The first two arrive in a successful envelope and fail when the chart text is read; the
    // third is refused by the service itself.
    const Case cases[] = {{"not an array", chartAnswer("topSong", R"({"trackId":1})")},
                          {"not JSON", chartAnswer("topSong", "[{")},
                          {"failed", ServiceDouble::failure("30001", "no chart")}};
    for (const Case& c : cases) {
        double_->answer("GET", kConfigPath, c.answer);
        EXPECT_FALSE(run([&](Completion<> done) { songs->refreshWithCompletion(std::move(done)); }).ok()) << c.name;
        EXPECT_EQ(trackIds(), std::vector<int32_t>{41}) << c.name;
        EXPECT_EQ(reloadTime("reload_data_topSongs"), kept) << c.name;
    }
}

// The reload time moves only once the chart's rows are stored: a chart that cannot be written keeps
// the old one and lets the next fetch run at once.
TEST_F(ChartListTest, AChartThatCannotBeStoredLeavesTheReloadTimeAlone) {
    auto songs = NQKVStoreFetchedResultsController::create<RHTopSongFetchedResultsController>();
    drain(0.05);
    // Starts without a reload time, so that finding none after the failed write shows the refresh
    // set none.
    UserDefaults::standard().removeObjectForKey("reload_data_topSongs");
    double_->answer("GET", kConfigPath, chartAnswer("topSong", R"([{"trackId":9},{"trackId":4}])"));
    {
        // Another connection holds the file's write lock: the chart's write waits it out and fails.
        SqliteOptions options;
        // The list has already opened the common store's file, so the holder must join that file
        // and not make a new one. With a zero timeout it fails at once if the lock is taken,
        // rather than stalling the test.
        options.create = false;
        options.busyTimeoutMs = 0;
        auto holder = SqliteConnection::open(RHOKVStoreManager::commonInstance()->database()->path(), options,
                                             [](const SqliteFailure& f) {
                                                 return Error(std::string("test.sqlite"), f.code, f.message);
                                             });
        ASSERT_TRUE(holder.ok()) << holder.error().debugDescription();
        // IMMEDIATE takes the write lock right away, without writing anything; a plain BEGIN would
        // take no lock until the first statement that needs one.
        ASSERT_TRUE((*holder)->exec("BEGIN IMMEDIATE").ok());
        EXPECT_FALSE(run([&](Completion<> c) { songs->refreshWithCompletion(std::move(c)); }).ok());
        // Frees the lock before the second refresh, which gets the same answer from the double and
        // this time can store it.
        ASSERT_TRUE((*holder)->exec("ROLLBACK").ok());
    }
    EXPECT_TRUE(reloadTime("reload_data_topSongs").isNull());
    EXPECT_TRUE(songs->arrayOfObjectsInFirstSection().empty());
    // Stored: the reload time follows.
    ASSERT_TRUE(run([&](Completion<> c) { songs->refreshWithCompletion(std::move(c)); }).ok());
    // Waits for the two rows to reach the list, which may trail the completion of the refresh.
    EXPECT_TRUE(waitFor([&] { return songs->arrayOfObjectsInFirstSection().size() == 2; }));
    ASSERT_TRUE(reloadTime("reload_data_topSongs").isDate());
    EXPECT_EQ(reloadTime("reload_data_topSongs").ifDate()->secondsSince(*songs->configuredAt()), 24 * 60 * 60);
}

TEST_F(ChartListTest, UsersAreOrderedByLikesAndKeyedByBidElseUserId) {
    auto users = NQKVStoreFetchedResultsController::create<RHTopUserFetchedResultsController>();
    drain(0.05);
    // Sent in the order 10, 30, 20 likes, so neither the order of the answer nor that of the ids
    // gives the expected one: user 2 (30), then 3 (20), then 1 (10). User 3 has no bid and is
    // stored under "3".
    double_->answer("GET", kConfigPath,
                    chartAnswer("topUser", R"([{"bid":"a","userId":1,"klippetLikedNum":10},)"
                                           R"({"bid":"b","userId":2,"klippetLikedNum":30},)"
                                           R"({"userId":3,"klippetLikedNum":20}])"));
    ASSERT_TRUE(run([&](Completion<> c) { users->refreshWithCompletion(std::move(c)); }).ok());
    std::vector<int64_t> order;
    for (const NQObject& row : users->arrayOfObjectsInFirstSection()) {
        order.push_back(row.modelAs<RHOUser>()->userId().int64Value());
    }
    EXPECT_EQ(order, (std::vector<int64_t>{2, 3, 1}));
    std::vector<std::string> keys;
    // The keys are read from the common store, not from the signed-in user's; list rows alone
    // wouldn't show them.
    ASSERT_TRUE(RHOKVStoreManager::commonInstance()->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
        t.enumerateKeysAndObjectsInCollection("topUser", [&](const std::string& key, const KVObjectPtr&, bool&) {
            keys.push_back(key);
        });
    }).ok());
    // Sorted so that the comparison doesn't hang on the order in which the store enumerates.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"3", "a", "b"}));
    EXPECT_TRUE(reloadTime("reload_data_topUsers").isDate());
}

}  // namespace
}  // namespace rh::test
