// The active-record helpers act on the default store, in the calling thread's context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/entity/ActiveRecord.h"
#include "platform/entity/EntityError.h"
#include "platform/foundation/Bundle.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

// Drives the static helpers that create, find, count, delete and save entities without being
// handed a context. A test first makes a store the default; each helper then works in the calling
// thread's context, which is the store's main-queue context on the main thread and a child of it
// on a worker. Saving carries the changes up through the parents to the file. The default store is
// process-wide state, so it is cleared after each test. The last test stands apart and loads an
// entity model through the bundle.
class ActiveRecordTest : public test::EntityTest {
protected:
    void TearDown() override { ActiveRecord::cleanUp(); }
};

TEST_F(ActiveRecordTest, WithoutADefaultStoreEveryCallIsAnError) {
    // Starts from no default store, whatever ran before in this process.
    ActiveRecord::cleanUp();
    EXPECT_EQ(ActiveRecord::defaultContext(), nullptr);
    EXPECT_EQ(ActiveRecord::contextForCurrentThread(), nullptr);
    auto r = ActiveRecord::createEntity("Author");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kEntityErrorDomain, EntityErrorCode::StoreUnavailable));
    EXPECT_FALSE(ActiveRecord::countOfEntities("Author").ok());
    EXPECT_FALSE(ActiveRecord::saveToPersistentStoreAndWait().ok());
}

TEST_F(ActiveRecordTest, HelpersWorkInTheDefaultStore) {
    // Opened but never made the default, so its count of 0 further down shows that the helpers did
    // not write to it.
    auto other = openStore("Other.sqlite");
    auto store = openStore();
    ActiveRecord::setDefaultStore(store);
    EXPECT_EQ(store->rootContext()->mergePolicy(), MergePolicy::MergeByPropertyObjectTrump);
    EXPECT_EQ(ActiveRecord::contextForCurrentThread(), store->mainQueueContext());
    EXPECT_EQ(ActiveRecord::rootSavingContext(), store->rootContext());
    // Ann and Cid tie on age and are inserted in reverse name order, so sorting by "age,name"
    // gives Bob (20), Ann (30), Cid (30) only if the second key is applied.
    const std::pair<const char*, int> people[] = {{"Cid", 30}, {"Ann", 30}, {"Bob", 20}};
    for (auto& [name, age] : people) {
        auto a = expectOk(ActiveRecord::createEntity("Author"));
        expectOk(a->setValueForKey("name", name));
        expectOk(a->setValueForKey("age", age));
    }
    expectOk(ActiveRecord::saveToPersistentStoreAndWait());
    EXPECT_EQ(expectOk(ActiveRecord::countOfEntities("Author")), 3u);
    EXPECT_EQ(expectOk(other->mainQueueContext()->countForFetchRequest(FetchRequest("Author"))), 0u)
        << "rows made without a context land in the default store only";
    auto bob = expectOk(ActiveRecord::findFirstByAttribute("Author", "name", "Bob"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->int64ValueForKey("age"), 20);
    auto sorted = expectOk(ActiveRecord::findAllSortedBy("Author", "age,name", true));
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->valueForKey("name"), Value("Bob"));
    EXPECT_EQ(sorted[1]->valueForKey("name"), Value("Ann"));
    EXPECT_EQ(sorted[2]->valueForKey("name"), Value("Cid"));
    // The order is by name, descending, so Cid comes first because of the name and not the age.
    auto oldest = expectOk(ActiveRecord::findFirstOrderedByAttribute("Author", "name", false));
    EXPECT_EQ(oldest->valueForKey("name"), Value("Cid"));
    EXPECT_EQ(expectOk(ActiveRecord::countOfEntitiesWithPredicate("Author", Predicate::equal("age", 30))), 2u);
    // Removes Ann and Cid; Bob, aged 20, stays and is deleted by object on the next line.
    expectOk(ActiveRecord::deleteAllMatchingPredicate("Author", Predicate::equal("age", 30)));
    expectOk(ActiveRecord::deleteEntity(bob));
    expectOk(ActiveRecord::saveToPersistentStoreAndWait());
    EXPECT_EQ(expectOk(ActiveRecord::countOfEntities("Author")), 0u);
}

TEST_F(ActiveRecordTest, EachThreadKeepsItsOwnChildOfTheDefaultContext) {
    auto store = openStore();
    ActiveRecord::setDefaultStore(store);
    // Each worker writes only its own slot, and the main thread reads them after the joins, so the
    // arrays need no lock.
    std::shared_ptr<ManagedObjectContext> first[2], second[2];
    std::atomic<int> saved{0}, done{0};
    std::atomic<bool> cleanedUp{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            first[t] = ActiveRecord::contextForCurrentThread();
            second[t] = ActiveRecord::contextForCurrentThread();
            auto a = expectOk(ActiveRecord::createEntity("Author"));
            expectOk(a->setValueForKey("age", t));
            expectOk(ActiveRecord::saveToPersistentStoreAndWait());
            ++saved;
            // cleanUp is process-wide: it runs once both threads have saved, never between another
            // thread's create and save.
            while (!cleanedUp.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_NE(ActiveRecord::contextForCurrentThread(), first[t]) << "cleanUp forgets the thread's context";
            ++done;
        });
    }
    // The main loop has to keep turning here because the workers' saves pass through the
    // main-queue context; a plain join would block them.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return saved.load() == 2; }, 60));
    ActiveRecord::cleanUp();
    // The store is set again before the flag is raised, so a waking worker gets a new context
    // instead of null.
    ActiveRecord::setDefaultStore(store);
    cleanedUp = true;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load() == 2; }, 60));
    for (auto& th : threads) th.join();
    EXPECT_EQ(first[0], second[0]);
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(first[0]->parentContext(), store->mainQueueContext());
    EXPECT_EQ(first[1]->parentContext(), store->mainQueueContext());
    EXPECT_EQ(expectOk(store->mainQueueContext()->countForFetchRequest(FetchRequest("Author"))), 2u);
}

TEST_F(ActiveRecordTest, TheModelLoadsFromTheBundle) {
    std::string dir = test::sourceTreePath("tests/platform/entity");
    setenv("REELHOP_RESOURCES", dir.c_str(), 1);
    Bundle::resetForTesting();
    auto first = expectOk(EntityModel::loadResource("TestModel"));
    auto second = expectOk(EntityModel::loadResource("TestModel"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get()) << "each store loads its own copy";
    EXPECT_TRUE(first->entity("Author"));
    EXPECT_FALSE(EntityModel::loadResource("NoSuchModel").ok());
    // Unset before the second reset, so later bundle lookups no longer see the test directory.
    unsetenv("REELHOP_RESOURCES");
    Bundle::resetForTesting();
}

}  // namespace
}  // namespace rh
