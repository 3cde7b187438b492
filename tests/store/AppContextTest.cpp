/*
 * Checks which object context AppContext gives to each thread. The main thread gets a store's own
 * main-queue context, while other threads get a child context of their own whose parent is that
 * one. The stores open on first use, so several tests begin with a bare context call, some from
 * many threads at once. RHCoreDataManager::resetForTesting() closes the stores in mid-test, which
 * shows whether old contexts are let go and whether saved rows are still there after reopening.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dispatch/Executor.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreTestSupport.h"
#include "store/User.h"

namespace rh {
namespace {

class AppContextTest : public test::StoreTest {};

// The context is asked for before the manager, so that call is the test's first use of the stores.
// With the two lines swapped, the test would no longer cover a first call to remoteContext().
TEST_F(AppContextTest, TheFirstRemoteContextCallOpensBothStores) {
    auto context = AppContext::remoteContext();
    auto manager = RHCoreDataManager::sharedManager();
    EXPECT_EQ(context, manager->remoteStore()->mainQueueContext());
    EXPECT_TRUE(manager->localStore()->isUsable());
    EXPECT_EQ(AppContext::localContext(), manager->localStore()->mainQueueContext());
}

TEST_F(AppContextTest, ConcurrentFirstCallersOpenTheStoresOnce) {
    constexpr int kThreads = 6;
    // Both vectors get their full size up front and each thread writes only its own index, so the
    // threads need no lock and no vector is resized under them. The results are read only after
    // the joins.
    std::vector<std::shared_ptr<RHCoreDataManager>> seen(kThreads);
    std::vector<std::shared_ptr<ManagedObjectContext>> contexts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            contexts[i] = AppContext::remoteContext();
            seen[i] = RHCoreDataManager::sharedManager();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(contexts[i]->parentContext(), seen[0]->remoteStore()->mainQueueContext());
    }
    EXPECT_TRUE(seen[0]->localStore()->isUsable());
    EXPECT_TRUE(seen[0]->remoteStore()->isUsable());
}

TEST_F(AppContextTest, WorkerThreadsGetOneContextEachOverTheMainQueueContext) {
    auto manager = RHCoreDataManager::sharedManager();
    auto remoteMain = manager->remoteStore()->mainQueueContext();
    auto localMain = manager->localStore()->mainQueueContext();

    // Holds strong references, so the contexts outlive their threads. That keeps the comparison
    // between two threads' contexts meaningful, as a freed context's address could otherwise be
    // used again for the next one.
    struct Seen {
        std::shared_ptr<ManagedObjectContext> remote1, remote2, local1;
    };
    Seen a, b;
    auto work = [](Seen& seen) {
        seen.remote1 = AppContext::remoteContext();
        seen.remote2 = AppContext::remoteContext();
        seen.local1 = AppContext::localContext();
    };
    // std::thread copies its arguments, so std::ref is needed for the worker to fill a and b
    // themselves.
    std::thread t1(work, std::ref(a));
    std::thread t2(work, std::ref(b));
    t1.join();
    t2.join();

    EXPECT_EQ(a.remote1, a.remote2);
    EXPECT_NE(a.remote1, b.remote1);
    for (const Seen* s : {&a, &b}) {
        EXPECT_NE(s->remote1, remoteMain);
        EXPECT_EQ(s->remote1->parentContext(), remoteMain);
        EXPECT_EQ(s->local1->parentContext(), localMain);
        EXPECT_EQ(s->remote1->concurrency(), ContextConcurrency::Confined);
        EXPECT_EQ(s->remote1->mergePolicy(), MergePolicy::Error);
    }
    EXPECT_EQ(AppContext::remoteContext(), remoteMain);  // the main thread never gets a child
}

// The global queue's workers live as long as the process: once the stores are reset (a test's
// end, a new sign-in), no worker keeps a context of the old ones, nor the old stores through them;
// a thread that ends gives its contexts up with it.
TEST_F(AppContextTest, AWorkersContextsEndWithTheStoresResetAndAThreadsWithTheThread) {
    // Weak pointers only, so the test itself never keeps a context or store alive and expired()
    // tells whether anyone else does.
    std::weak_ptr<ManagedObjectContext> workerRemote, workerLocal, threadRemote;
    std::weak_ptr<EntityStore> oldRemoteStore;
    globalQueue().sync([&] {
        workerRemote = AppContext::remoteContext();
        workerLocal = AppContext::localContext();
        EXPECT_EQ(AppContext::remoteContext(), workerRemote.lock()) << "one context per worker";
    });
    // The block has ended, so a context that is still alive here is held on the worker's behalf.
    // Without this check the expiry after the reset would prove nothing.
    ASSERT_FALSE(workerRemote.expired());
    ASSERT_FALSE(workerLocal.expired());
    std::thread([&] { threadRemote = AppContext::remoteContext(); }).join();
    EXPECT_TRUE(threadRemote.expired()) << "the ended thread's context is still kept";

    oldRemoteStore = RHCoreDataManager::sharedManager()->remoteStore();
    RHCoreDataManager::resetForTesting();
    EXPECT_TRUE(workerRemote.expired()) << "a worker still keeps a context of the old remote store";
    EXPECT_TRUE(workerLocal.expired()) << "a worker still keeps a context of the old local store";
    EXPECT_TRUE(oldRemoteStore.expired()) << "the old remote store is still open";

    // The workers' next calls get contexts of the new stores.
    auto newRemoteMain = AppContext::remoteContext();
    // A worker still holding its earlier context would show the old parent here instead of the new
    // main-queue context.
    globalQueue().sync([&] { EXPECT_EQ(AppContext::remoteContext()->parentContext(), newRemoteMain); });
}

TEST_F(AppContextTest, AWorkerSaveThroughIsSeenOnTheMainThreadWithoutARefetch) {
    auto main = AppContext::remoteContext();
    auto user = insert<User>(*main);
    user->setUserIDValue(9);
    user->setFansNumValue(1);
    ASSERT_TRUE(main->saveToPersistentStoreAndWait().ok());
    // Taken after the save, so the worker can look up a stored row by it. The worker gets this ID
    // and not the user object, which belongs to the main thread's context.
    const ObjectID id = user->objectID();

    std::atomic<bool> done{false};
    Status workerStatus;
    std::thread worker([&] {
        auto mine = AppContext::remoteContext();
        auto row = mine->existingObjectWithID(id);
        if (row.ok()) {
            auto u = std::dynamic_pointer_cast<User>(row.value());
            u->setFansNumValue(2);
            auto klippet = Klippet::insertInManagedObjectContext(*mine);
            if (klippet.ok()) klippet.value()->setKlippetIDValue(77);
            workerStatus = mine->saveToPersistentStoreAndWait();
        } else {
            // A failed lookup travels out through workerStatus, so it shows up in the main
            // thread's assertion together with save errors.
            workerStatus = row.error();
        }
        done = true;
    });
    // The main loop keeps turning while the worker saves, because the parent of the worker's
    // context is the main-queue context. A plain join would block the main thread for the whole
    // save. workerStatus is not atomic and is read only after the join below.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 30));
    worker.join();
    ASSERT_TRUE(workerStatus.ok()) << workerStatus.error().debugDescription();

    EXPECT_EQ(user->fansNumValue(), 2);
    auto klippets = main->fetch<Klippet>(FetchRequest("Klippet", Predicate::equal("klippetID", 77)));
    ASSERT_TRUE(klippets.ok());
    EXPECT_EQ(klippets->size(), 1u);
    // Durable: a relaunch still has it.
    RHCoreDataManager::resetForTesting();
    EXPECT_EQ(*AppContext::remoteContext()->countForFetchRequest(FetchRequest("Klippet")), 1u);
}

}  // namespace
}  // namespace rh
