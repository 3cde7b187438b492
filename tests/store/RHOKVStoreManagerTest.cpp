/*
 * Checks how the manager opens, shares and reports on its key-value databases: a common one in
 * db.kvs and one per numeric user id. Tests open an instance through the static calls, then look
 * at its database and its three connections, and at the errors and log lines collected by the
 * fixture. Collected errors and lines are removed when taken, so several tests drain them before
 * the step they want to examine. The current user is shared state: it stays until it is reset, and
 * factories or extensions have to be set before the database they are meant for is opened.
 */
#include <filesystem>

#include "KVStoreManagerFixture.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVView.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// Builds a view with a single group, "all", holding the rows of the RHONotification collection.
// Answering nullopt from the grouping block leaves a row out of the view.
std::shared_ptr<KVView> allNotificationsView() {
    return std::make_shared<KVView>(
        [](const KVViewItem& i) -> std::optional<std::string> {
            if (i.collection != "RHONotification") return std::nullopt;
            return std::string("all");
        },
        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
            // A negative result puts the first row ahead. With notifyId 9 against 5 the answer is
            // -1, so 9 comes first; equal ids give 0.
            int64_t x = a.object.value()["notifyId"].int64Value(), y = b.object.value()["notifyId"].int64Value();
            return x == y ? 0 : (x > y ? -1 : 1);  // newest first
        },
        "100");
}

std::string dataFile(const std::string& name) { return AppFolders::privateDataPath() + "/" + name; }

class RHOKVStoreManagerTest : public KVStoreManagerTest {};

TEST_F(RHOKVStoreManagerTest, TheCommonInstanceIsMadeOnceInDbKvs) {
    auto a = RHOKVStoreManager::commonInstance();
    ASSERT_TRUE(a);
    EXPECT_EQ(RHOKVStoreManager::commonInstance(), a);
    EXPECT_EQ(a->database()->path(), dataFile("db.kvs"));
    EXPECT_TRUE(fs::exists(dataFile("db.kvs")));
    EXPECT_FALSE(a->userId());
    EXPECT_EQ(a->uiReadonlyConnection()->name(), "uiReadonlyConnection");
    EXPECT_EQ(a->uiReadonlyConnection()->objectCacheLimit(), 500u);
    EXPECT_EQ(a->uiReadonlyConnection()->metadataCacheLimit(), 500u);
    EXPECT_TRUE(a->uiReadonlyConnection()->isReadOnly());
    // The main connection reads from a fixed snapshot, so it shows a new write only after it has
    // been moved forward. The update test below depends on this.
    EXPECT_TRUE(a->uiReadonlyConnection()->isInLongLivedReadTransaction());
    EXPECT_EQ(a->bgReadonlyConnection()->name(), "bgReadonlyConnection");
    EXPECT_EQ(a->bgReadonlyConnection()->objectCacheLimit(), 1000u);
    EXPECT_EQ(a->bgReadwriteConnection()->name(), "bgReadwriteConnection");
    EXPECT_EQ(a->bgReadwriteConnection()->metadataCacheLimit(), 200u);
    EXPECT_FALSE(a->bgReadwriteConnection()->isReadOnly());
    EXPECT_TRUE(a->database()->registeredExtension("relationship"));
    // The notification view belongs to user databases; the common one gets just the relationship
    // extension here.
    EXPECT_FALSE(a->database()->registeredExtension("ntf_all"));
    auto lines = takeLines();
    EXPECT_TRUE(logged(lines, "will open kvstore " + dataFile("db.kvs")));
    EXPECT_TRUE(logged(lines, "open " + dataFile("db.kvs") + " success"));
    EXPECT_TRUE(analytics_->taken().empty());
}

// Follows the current user through its life: opening one, trying to open another while it is
// current, resetting, and coming back to the first.
TEST_F(RHOKVStoreManagerTest, UserDatabasesAreCurrentUntilResetAndReusedAfterwards) {
    // Has to come before the user database is opened, since the view is registered during opening.
    RHOKVStoreManager::setNotificationViewAllFactory([] { return allNotificationsView(); });
    auto u123 = RHOKVStoreManager::initUserInstance("123");
    ASSERT_TRUE(u123);
    EXPECT_EQ(u123->userId(), std::optional<std::string>("123"));
    EXPECT_TRUE(fs::exists(dataFile("123_db.kvs")));
    EXPECT_TRUE(u123->database()->registeredExtension("ntf_all"));
    // Registering is not enough: the main connection's snapshot must already include the view, or
    // the first read after sign-in would not find it.
    EXPECT_TRUE(u123->uiReadonlyConnection()->read([](KVReadTransaction& t) { EXPECT_TRUE(t.ext("ntf_all")); }).ok());
    EXPECT_FALSE(RHOKVStoreManager::commonInstance()->database()->registeredExtension("ntf_all"));
    auto lines = takeLines();
    EXPECT_TRUE(logged(lines, "begin open 123_db.kvs"));
    EXPECT_TRUE(logged(lines, "end open 123_db.kvs"));

    // Another user while 123 is current: 123 stays.
    EXPECT_EQ(RHOKVStoreManager::initUserInstance("456"), u123);
    EXPECT_FALSE(fs::exists(dataFile("456_db.kvs")));
    EXPECT_EQ(RHOKVStoreManager::userInstance(), u123);
    // nullopt: nothing happens and nothing is logged.
    takeLines();
    EXPECT_FALSE(RHOKVStoreManager::initUserInstance(std::nullopt));
    EXPECT_TRUE(takeLines().empty());
    EXPECT_EQ(RHOKVStoreManager::userInstance(), u123);

    // Resetting only ends the user's time as the current one. The opened manager is kept, which is
    // why 123 later returns as the same object.
    RHOKVStoreManager::resetUserInstance();
    auto u456 = RHOKVStoreManager::initUserInstance("456");
    ASSERT_TRUE(u456);
    EXPECT_NE(u456, u123);
    EXPECT_EQ(u456->userId(), std::optional<std::string>("456"));

    RHOKVStoreManager::resetUserInstance();
    takeLines();
    EXPECT_EQ(RHOKVStoreManager::initUserInstance("123"), u123);  // the same object, kept open
    EXPECT_TRUE(logged(takeLines(), "123_db.kvs has opened, use cached one"));
    EXPECT_TRUE(analytics_->taken().empty());
}

// Asking for the user instance when none is current reports an error first and then tries to open
// one for the session's user. The report is therefore made even when that attempt works.
TEST_F(RHOKVStoreManagerTest, AMissingUserInstanceIsReportedEveryTimeAndReopenedForTheSession) {
    struct Case {
        std::optional<std::string> sessionUser;
        // What the report names as the user: the session's id, or the text "(null)" when nobody is
        // signed in.
        std::string reportedId;
        bool opens;
    };
    for (const Case& c : {Case{"789", "789", true}, Case{std::nullopt, "(null)", false}}) {
        SCOPED_TRACE(c.reportedId);
        // Each case needs a start without a current user. Otherwise the second would simply be
        // given the instance that the first one opened.
        RHOKVStoreManager::resetUserInstance();
        session_->set(c.sessionUser);
        takeLines();
        auto m = RHOKVStoreManager::userInstance();
        auto errors = analytics_->taken();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].domain(), "hop.reel.kvstore");
        EXPECT_EQ(errors[0].code(), -2);
        EXPECT_EQ(errors[0].userInfo()["userid"], Value(c.reportedId));
        EXPECT_EQ(errors[0].userInfo()["info"], Value("user kvstore init failed"));
        auto lines = takeLines();
        EXPECT_TRUE(logged(lines, "user:" + c.reportedId + " kvstore init failed"));
        // The second log line appears only if the attempt to reopen also fails, so it is expected
        // exactly when opens is false.
        EXPECT_EQ(logged(lines, "user kvstore still init failed"), !c.opens);
        EXPECT_EQ(bool(m), c.opens);
        if (c.opens) {
            EXPECT_EQ(m->userId(), c.sessionUser);
            EXPECT_EQ(RHOKVStoreManager::userInstance(), m);  // current now: no second report
            EXPECT_TRUE(analytics_->taken().empty());
        }
    }
}

// Traces one write from the read-write connection to the main one. The main connection keeps the
// old value through the will-update notice and shows the new one from the did-update notice on.
TEST_F(RHOKVStoreManagerTest, AWriteIsSeenOnTheMainConnectionOnlyBetweenWillAndDidUpdate) {
    auto m = RHOKVStoreManager::commonInstance();
    ASSERT_TRUE(m);
    // Opening registers extensions, and those are writes too. Their notifications must be worked
    // off before the observers exist, or they would be counted as events.
    RunLoop::main().runUntilIdle();  // the registrations' own updates
    std::vector<std::string> events;
    // Answers a null value when the object is missing, which lets the same helper check the state
    // before and after the write.
    auto uiValue = [&] {
        Value v;
        EXPECT_TRUE(m->uiReadonlyConnection()->read([&](KVReadTransaction& t) {
                                                 if (auto o = t.object("tocktock", "parameters")) v = o->value();
                                             }).ok());
        return v;
    };
    auto& center = NotificationCenter::defaultCenter();
    // Observing with this database as the sender keeps out the notices of other databases, such as
    // the write made for user 1 further down.
    center.addObserver(this, std::string(kUIDatabaseConnectionWillUpdateNotification), m->database().get(),
                       [&](const Notification& n) {
                           EXPECT_EQ(n.object.ifReference<KVDatabase>(), m->database());
                           EXPECT_TRUE(uiValue().isNull());
                           events.push_back("will");
                       });
    center.addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification), m->database().get(),
                       [&](const Notification& n) {
                           // The did-update notice carries the changes it covers, so a listener
                           // can check whether its own key is affected before reading again.
                           auto changes = n.userInfo["notifications"].ifReference<KVChangeList>();
                           ASSERT_TRUE(changes);
                           EXPECT_TRUE(changes->hasChangeForKey("tocktock", "parameters"));
                           EXPECT_EQ(uiValue(), Value(1));
                           events.push_back("did");
                       });
    // The other database's updates are not heard.
    RHOKVStoreManager::initUserInstance("1")->bgReadwriteConnection()->asyncReadWrite(
        [](KVReadWriteTransaction& t) { t.setObject(Value(2), "x", "c"); });

    ASSERT_TRUE(m->bgReadwriteConnection()
                    ->readWrite([](KVReadWriteTransaction& t) { t.setObject(Value(1), "tocktock", "parameters"); })
                    .ok());
    // The write is already committed, but the main run loop has not run since. The main connection
    // therefore still answers from its old snapshot, while the background one just below sees the
    // value at once.
    EXPECT_TRUE(uiValue().isNull());
    EXPECT_EQ(m->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
                                           EXPECT_EQ(t.object("tocktock", "parameters")->value(), Value(1));
                                       }).ok(),
              true);
    // Runs the main loop until both notices have arrived; they are delivered there and not inside
    // the write call.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return events.size() == 2; }));
    // Keeps the loop going for another 0.2 seconds with a condition that cannot come true, so that
    // a surplus notice would show up in the comparison below.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(events, (std::vector<std::string>{"will", "did"}));
    EXPECT_EQ(uiValue(), Value(1));
    // Writing through a read-only connection is a programming error and throws, instead of
    // answering with a failed result.
    EXPECT_THROW((void)m->uiReadonlyConnection()->readWrite([](KVReadWriteTransaction&) {}), std::logic_error);
    // The observer blocks hold references to locals of this test, so they must be gone before it
    // returns.
    center.removeObserver(this);
}

TEST_F(RHOKVStoreManagerTest, FilesThatCannotBeOpenedGiveNilAndErrorMinusOne) {
    // A directory at the path makes the open fail whatever the access rights of the account
    // running the test.
    fs::create_directories(dataFile("db.kvs"));  // a folder in the file's place
    EXPECT_FALSE(RHOKVStoreManager::commonInstance());
    auto errors = analytics_->taken();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain(), "hop.reel.kvstore");
    EXPECT_EQ(errors[0].code(), -1);
    EXPECT_EQ(errors[0].userInfo()["userid"], Value("common instance"));
    EXPECT_EQ(errors[0].userInfo()["info"], Value("open failed"));
    EXPECT_TRUE(logged(takeLines(), "open " + dataFile("db.kvs") + " database failed"));
    // Nil for good, without trying again.
    fs::remove(dataFile("db.kvs"));
    // The obstacle has been removed, yet the answer stays nil and no second error is reported: the
    // first outcome is remembered.
    EXPECT_FALSE(RHOKVStoreManager::commonInstance());
    EXPECT_TRUE(analytics_->taken().empty());
}

// The id becomes part of a file name, so it is checked before any path is used. Signs, spaces,
// letters, an empty id, a trailing line break and a number of 21 digits are all refused with error
// -1.
TEST_F(RHOKVStoreManagerTest, UserIdsThatAreNotPlainNumbersNeverNameAFile) {
    const std::string hostile[] = {"../escape", "12/34", "", "-5", "1 2", "123\n", "9x", "abc",
                                   "123456789012345678901"};
    for (const auto& id : hostile) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(RHOKVStoreManager::initUserInstance(id));
        auto errors = analytics_->taken();
        // Taking the errors empties the collection, so each round must find exactly the one caused
        // by its own id.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code(), -1);
        EXPECT_EQ(errors[0].userInfo()["userid"], Value(id));
    }
    // Where "../escape" would have ended up if it had been joined to the data folder: one level
    // above it.
    EXPECT_FALSE(fs::exists(fs::path(AppFolders::privateDataPath()).parent_path() / "escape_db.kvs"));
    for (const auto& entry : fs::directory_iterator(AppFolders::privateDataPath()))
        ADD_FAILURE() << "unexpected file " << entry.path();
    // A failed open leaves no current instance, so a good id opens afterwards.
    auto m = RHOKVStoreManager::initUserInstance("0042");
    ASSERT_TRUE(m);
    EXPECT_TRUE(fs::exists(dataFile("0042_db.kvs")));
}

// Checks when registrations take effect and in which order. A database opened earlier is left
// alone, and one opened later gets everything recorded up to then.
TEST_F(RHOKVStoreManagerTest, ExtensionsAndRegistriesInstallOnDatabasesOpenedAfterwards) {
    // Opened before anything is registered, to serve as the database that must not change.
    auto common = RHOKVStoreManager::commonInstance();
    std::vector<std::string> order;
    RHOKVStoreManager::setListRegistryConfigurator([&](KVDatabase& db) {
        // Both blocks append to the same list, which shows that the list registries are installed
        // before the notification view.
        order.push_back("registries");
        EXPECT_TRUE(db.registerExtension(std::make_shared<KVCustomExtension>(), "topUser_List").ok());
    });
    RHOKVStoreManager::setNotificationViewAllFactory([&] {
        order.push_back("ntf_all");
        return allNotificationsView();
    });
    RHOKVStoreManager::registerExtension(std::make_shared<KVCustomExtension>("1"), "recorded");
    RHOKVStoreManager::registerExtension(std::make_shared<KVCustomExtension>("2"), "recorded");  // replaces
    EXPECT_FALSE(common->database()->registeredExtension("recorded"));  // already open: untouched

    auto user = RHOKVStoreManager::initUserInstance("7");
    ASSERT_TRUE(user);
    EXPECT_EQ(order, (std::vector<std::string>{"registries", "ntf_all"}));
    auto& db = *user->database();
    EXPECT_TRUE(db.registeredExtension("topUser_List"));
    EXPECT_TRUE(db.registeredExtension("relationship"));
    ASSERT_TRUE(db.registeredExtension("recorded"));
    // Two extensions were recorded under one name; the later one, tagged "2", is the one that gets
    // installed.
    EXPECT_EQ(db.registeredExtension("recorded")->versionTag(), "2");
    // Every registration is readable on the main connection at once.
    EXPECT_TRUE(user->uiReadonlyConnection()->read([](KVReadTransaction& t) { EXPECT_TRUE(t.ext("ntf_all")); }).ok());
}

}  // namespace
}  // namespace rh::test
