/*
 * Checks how the two SQLite-backed stores are opened, kept apart, saved and reopened. Rows are
 * inserted into the local or the remote context, saved either to the file or only one level up,
 * and counted again after resetForTesting has dropped the manager, which stands for a relaunch.
 * SQLite is also called directly, to read a file's journal mode without going through the stores.
 * Further tests cover the context-free ActiveRecord helpers, a local file that cannot be opened,
 * and the entity model.
 */
#include "store/RHCoreDataManager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

#include "platform/base/Log.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "store/Klippet.h"
#include "store/StoreTestSupport.h"
#include "store/User.h"

namespace rh {
namespace {

// Asks the file itself through a separate read-only connection. If any step fails the result is an
// empty string, which cannot equal "wal", so the caller's expectation fails.
std::string journalMode(const std::string& path) {
    sqlite3* db = nullptr;
    std::string mode;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        // Finalizing a null statement does nothing, so this also holds when the prepare failed.
        sqlite3_finalize(st);
    }
    // Closed outside the success branch because sqlite3_open_v2 usually hands out a handle even
    // when it fails, and closing null does nothing.
    sqlite3_close(db);
    return mode;
}

class RHCoreDataManagerTest : public test::StoreTest {};

// The manager is a single shared object: asking twice must give the same pointer.
TEST_F(RHCoreDataManagerTest, BothStoresOpenInThePrivateDataFolderInWalMode) {
    auto manager = RHCoreDataManager::sharedManager();
    EXPECT_EQ(manager, RHCoreDataManager::sharedManager());
    ASSERT_TRUE(manager->localStore()->isUsable());
    ASSERT_TRUE(manager->remoteStore()->isUsable());
    const std::string data = AppFolders::privateDataPath();
    EXPECT_EQ(manager->localStore()->path(), data + "/RHLocal.sqlite");
    EXPECT_EQ(manager->remoteStore()->path(), data + "/RHRemote.sqlite");
    EXPECT_EQ(journalMode(data + "/RHLocal.sqlite"), "wal");
    EXPECT_EQ(journalMode(data + "/RHRemote.sqlite"), "wal");
    // Per-store merge policies.
    EXPECT_EQ(manager->localStore()->rootContext()->mergePolicy(), MergePolicy::MergeByPropertyObjectTrump);
    // Of the four contexts only the local store's root lets the object win a conflict; in the
    // other three the store wins.
    EXPECT_EQ(manager->remoteStore()->rootContext()->mergePolicy(), MergePolicy::MergeByPropertyStoreTrump);
    EXPECT_EQ(manager->localStore()->mainQueueContext()->mergePolicy(), MergePolicy::MergeByPropertyStoreTrump);
    EXPECT_EQ(manager->remoteStore()->mainQueueContext()->mergePolicy(), MergePolicy::MergeByPropertyStoreTrump);
}

TEST_F(RHCoreDataManagerTest, EachStoreReopenedAfterASaveKeepsItsOwnRows) {
    {
        // The inner scope releases these objects before the manager is reset, so none of them
        // outlives the store it came from.
        auto klippet = insert<Klippet>(*local());
        klippet->setKlippetSource(std::string(kKlippetSourceLocal));
        klippet->setCaption(std::string("draft #one"));
        klippet->setKlippetIDValue(0);
        auto author = insert<User>(*local());
        author->setUserIDValue(7);
        klippet->setAuthor(author);
        ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());

        auto user = insert<User>(*remote());
        user->setUserIDValue(42);
        user->setNickName(std::string("remote"));
        ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    }
    RHCoreDataManager::resetForTesting();  // a relaunch in the same home

    auto klippets = local()->fetch<Klippet>(FetchRequest("Klippet"));
    ASSERT_TRUE(klippets.ok());
    ASSERT_EQ(klippets->size(), 1u);
    EXPECT_EQ(klippets->at(0)->caption(), "draft #one");
    ASSERT_TRUE(klippets->at(0)->author());
    // The relationship has to survive the reopening too, not just the plain attributes.
    EXPECT_EQ(klippets->at(0)->author()->userIDValue(), 7);

    auto remoteUsers = remote()->fetch<User>(FetchRequest("User"));
    ASSERT_TRUE(remoteUsers.ok());
    ASSERT_EQ(remoteUsers->size(), 1u);
    EXPECT_EQ(remoteUsers->at(0)->nickName(), "remote");
    // Rows stay in the store that made them.
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("Klippet")), 0u);
    // The one local user is the draft's author, id 7; user 42 was saved only in the remote store.
    EXPECT_EQ(*local()->countForFetchRequest(FetchRequest("User")), 1u);
    EXPECT_EQ(journalMode(AppFolders::privateDataPath() + "/RHRemote.sqlite"), "wal");
}

TEST_F(RHCoreDataManagerTest, APlainSaveOnlyMovesChangesUp) {
    auto user = insert<User>(*remote());
    user->setUserIDValue(1);
    ASSERT_TRUE(remote()->save().ok());  // main -> root, not the file
    // The reset discards the root context with its unwritten row, so the reopened store counts
    // what is in the file: nothing.
    RHCoreDataManager::resetForTesting();
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("User")), 0u);
}

TEST_F(RHCoreDataManagerTest, ActiveRecordCallsWithoutAContextActOnTheOwnDataStore) {
    // Gives the ActiveRecord helpers their default store, on which the calls below depend because
    // they name no context.
    RHCoreDataManager::setUp();
    auto manager = RHCoreDataManager::sharedManager();
    EXPECT_EQ(ActiveRecord::defaultContext(), manager->localStore()->mainQueueContext());
    EXPECT_EQ(ActiveRecord::rootSavingContext(), manager->localStore()->rootContext());
    EXPECT_EQ(AppContext::localContext(), ActiveRecord::defaultContext());
    auto created = ActiveRecord::createEntity("Klippet");
    ASSERT_TRUE(created.ok());
    // The entity is named by a string, so the cast checks that the name led to the matching class.
    EXPECT_TRUE(std::dynamic_pointer_cast<Klippet>(created.value()));
    ASSERT_TRUE(ActiveRecord::saveToPersistentStoreAndWait().ok());
    EXPECT_EQ(*local()->countForFetchRequest(FetchRequest("Klippet")), 1u);
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("Klippet")), 0u);

    // cleanUp drops the helpers' defaults; the stores and the app's contexts stay.
    RHCoreDataManager::cleanUp();
    // Only the helpers lose their default here; the same manager and local context must still be
    // answered afterwards.
    EXPECT_FALSE(ActiveRecord::defaultStore());
    EXPECT_EQ(RHCoreDataManager::sharedManager(), manager);
    EXPECT_EQ(AppContext::localContext(), manager->localStore()->mainQueueContext());
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("Klippet")), 0u);
}

TEST_F(RHCoreDataManagerTest, AnOwnStoreThatCannotOpenIsLoggedAndSetUpCarriesOn) {
    const std::string path = AppFolders::privateDataPath() + "/RHLocal.sqlite";
    // Written before this test first asks for the manager, so the store finds 8192 bytes without
    // an SQLite header when it opens.
    std::ofstream(path, std::ios::binary) << std::string(8192, 'x');  // not a database
    std::mutex mutex;
    std::vector<std::string> lines;
    int sink = Log::addSink([&](LogLevel level, std::string_view, int, std::string_view message) {
        // The lock keeps the list intact should messages be logged from more than one thread.
        std::lock_guard lock(mutex);
        if (level == LogLevel::Error) lines.emplace_back(message);
    });
    RHCoreDataManager::setUp();
    // The sink refers to local variables, so it is removed before they are read and long before
    // they go out of scope.
    Log::removeSink(sink);

    auto manager = RHCoreDataManager::sharedManager();
    EXPECT_FALSE(manager->localStore()->isUsable());
    EXPECT_TRUE(manager->remoteStore()->isUsable());
    bool logged = false;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    for (const auto& line : lines) logged |= line.rfind("CoreDataStack ", 0) == 0;
    EXPECT_TRUE(logged);
    // The unusable store answers errors instead of rows; the other keeps working.
    EXPECT_FALSE(local()->countForFetchRequest(FetchRequest("Klippet")).ok());
    auto user = insert<User>(*remote());
    user->setUserIDValue(5);
    EXPECT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    // The damaged file is left as it was.
    EXPECT_EQ(*FileManager::fileSize(path), 8192u);
}

TEST_F(RHCoreDataManagerTest, TheModelDescribesEveryEntity) {
    const auto& model = RHCoreDataManager::sharedManager()->localStore()->model();
    // Pairs each entity with the attribute that identifies its rows. Feeds, FeedsForMe and
    // FeedsNearby share the name klippetID with Klippet.
    struct Case {
        const char* entity;
        const char* identity;
    } cases[] = {
        {"Klippet", "klippetID"}, {"KlippetLoop", "klippetBID"}, {"Feeds", "klippetID"},
        {"FeedsForMe", "klippetID"}, {"FeedsNearby", "klippetID"}, {"AdvItem", "itemId"},
        {"User", "userID"}, {"UserTask", "taskID"}, {"Question", "questionId"},
        {"ConfigItem", "itemKey"}, {"Track", "trackInternalID"}, {"Song", "songInternalID"},
        {"Artist", "artistInternalID"}, {"Album", "albumInternalID"}, {"Tag", "tagID"},
        {"KlippetTag", "tagName"}, {"Comment", "bid"}, {"Notification", "notifyId"},
    };
    for (const auto& c : cases) {
        const auto* entity = model.entity(c.entity);
        // The label names the failing entity, and the assertions stop the loop before a null
        // entity or an absent identity is used.
        ASSERT_TRUE(entity) << c.entity;
        ASSERT_TRUE(entity->identityAttribute) << c.entity;
        // identityAttribute selects an entry of properties and is not itself a name, so the name
        // is read through it.
        EXPECT_EQ(entity->properties[*entity->identityAttribute].name, c.identity) << c.entity;
    }
    // Checked for existence only; no identity attribute is expected of it here.
    EXPECT_TRUE(model.entity("UploadQueue"));
    // This relationship is one-way, unlike feeds on Klippet, which has to have an inverse.
    EXPECT_FALSE(model.entity("AdvItem")->property("klippet")->inverse);
    EXPECT_TRUE(model.entity("Klippet")->property("feeds")->inverse);
    // The two stores work on copies of their own.
    EXPECT_NE(&model, &RHCoreDataManager::sharedManager()->remoteStore()->model());
}

}  // namespace
}  // namespace rh
