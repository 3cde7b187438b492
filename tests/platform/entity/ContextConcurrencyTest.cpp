// Contexts across threads: a worker's save reaches main-thread objects without a refetch, root
// saves merge into the main context, and random work from three threads ends in the file exactly
// as a std::map model says. The main thread keeps its run loop turning (runUntil) while workers
// save: their saves hop onto it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/entity/ManagedObjectContext.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

class ContextConcurrencyTest : public test::EntityTest {
protected:
    // Runs `work` on a new thread while the main loop turns; joins it.
    void onWorker(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 60));
        t.join();
    }
};

TEST_F(ContextConcurrencyTest, WorkerSaveThroughIsVisibleInMainWithoutRefetch) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = expectOk(main->insertNewObject("Author"));
    expectOk(a->setValueForKey("name", "before"));
    expectOk(main->saveToPersistentStoreAndWait());
    ObjectID id = a->objectID();
    ObjectID bookId;
    onWorker([&] {
        auto mine = ManagedObjectContext::newChildContext(main);
        auto w = expectOk(mine->existingObjectWithID(id));
        expectOk(w->setValueForKey("name", "after"));
        auto book = expectOk(mine->insertNewObject("Book"));
        expectOk(book->setObjectForKey("author", w));
        bookId = book->objectID();
        expectOk(mine->saveToPersistentStoreAndWait());
    });
    EXPECT_EQ(a->valueForKey("name"), Value("after"));
    EXPECT_FALSE(main->hasChanges());
    ASSERT_EQ(a->objectsForKey("books").size(), 1u);
    EXPECT_EQ(a->objectsForKey("books")[0]->objectID(), bookId);
}

TEST_F(ContextConcurrencyTest, RootSavesFromAMappingContextMergeIntoMain) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = expectOk(main->insertNewObject("Author"));
    expectOk(a->setValueForKey("name", "server"));
    expectOk(a->setValueForKey("age", 1));
    expectOk(main->saveToPersistentStoreAndWait());
    // Main has an unsaved change to the name; a mapping context (child of the root) saves another
    // name and an age through to the file. The main context's policy: the store's version wins.
    expectOk(a->setValueForKey("name", "local edit"));
    std::vector<ContextChanges> seen;
    auto sub = main->observeChanges([&](const ContextChanges& c) { seen.push_back(c); });
    ObjectID id = a->objectID();
    onWorker([&] {
        auto mapping = ManagedObjectContext::newChildContext(store->rootContext());
        auto w = expectOk(mapping->existingObjectWithID(id));
        expectOk(w->setValueForKey("name", "mapped"));
        expectOk(w->setValueForKey("age", 2));
        expectOk(mapping->insertNewObject("Author"));
        expectOk(mapping->saveToPersistentStoreAndWait());
    });
    RunLoop::main().runUntilIdle();  // the merge was posted to the main queue
    EXPECT_EQ(a->valueForKey("name"), Value("mapped"));
    EXPECT_EQ(a->valueForKey("age"), Value(2));
    EXPECT_FALSE(main->hasChanges());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].fromMerge);
    EXPECT_EQ(seen[0].inserted.size(), 1u);
    EXPECT_EQ(seen[0].updated, std::vector<ObjectID>{id});
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Author"))), 2u);

    // With the in-memory version winning, the pending main change survives the merge.
    main->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    expectOk(a->setValueForKey("name", "kept"));
    onWorker([&] {
        auto mapping = ManagedObjectContext::newChildContext(store->rootContext());
        auto w = expectOk(mapping->existingObjectWithID(id));
        expectOk(w->setValueForKey("name", "mapped again"));
        expectOk(w->setValueForKey("age", 3));
        expectOk(mapping->saveToPersistentStoreAndWait());
    });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(a->valueForKey("name"), Value("kept"));
    EXPECT_EQ(a->valueForKey("age"), Value(3));
    EXPECT_TRUE(main->hasChanges());
    expectOk(main->saveToPersistentStoreAndWait());
    auto disk = openStore();
    auto onDisk = expectOk(disk->mainQueueContext()->fetchFirst(FetchRequest("Author", Predicate::equal("age", 3))));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->valueForKey("name"), Value("kept"));
}

// Children of the root whose values win property by property write only what they changed: two
// saves of one row that touch different properties both reach the file, and a change to a row
// deleted in the meantime does not bring the row back.
TEST_F(ContextConcurrencyTest, ChildrenOfTheRootWriteOnlyWhatTheyChanged) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = expectOk(main->insertNewObject("Author"));
    expectOk(a->setValueForKey("name", "n0"));
    expectOk(a->setValueForKey("age", 1));
    expectOk(a->setValueForKey("rating", 0.5));
    expectOk(main->saveToPersistentStoreAndWait());
    const ObjectID id = a->objectID();
    auto child = [&] {
        auto c = ManagedObjectContext::newChildContext(store->rootContext());
        c->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
        return c;
    };
    onWorker([&] {
        auto names = child(), ages = child();
        expectOk(expectOk(names->existingObjectWithID(id))->setValueForKey("name", "n1"));
        expectOk(expectOk(ages->existingObjectWithID(id))->setValueForKey("age", 2));
        expectOk(ages->saveToPersistentStoreAndWait());
        expectOk(names->saveToPersistentStoreAndWait());
    });
    RunLoop::main().runUntilIdle();
    {
        auto disk = openStore();
        auto row = expectOk(disk->mainQueueContext()->fetchFirst(FetchRequest("Author")));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->valueForKey("name"), Value("n1"));
        EXPECT_EQ(row->valueForKey("age"), Value(2));
        EXPECT_EQ(row->valueForKey("rating"), Value(0.5));
    }
    EXPECT_EQ(a->valueForKey("name"), Value("n1"));
    EXPECT_EQ(a->valueForKey("age"), Value(2));

    onWorker([&] {
        auto late = child(), remover = child();
        expectOk(expectOk(late->existingObjectWithID(id))->setValueForKey("name", "late"));
        expectOk(remover->deleteObject(expectOk(remover->existingObjectWithID(id))));
        expectOk(remover->saveToPersistentStoreAndWait());
        expectOk(late->saveToPersistentStoreAndWait());
        EXPECT_FALSE(late->hasChanges());
    });
    RunLoop::main().runUntilIdle();
    auto disk = openStore();
    EXPECT_EQ(expectOk(disk->mainQueueContext()->countForFetchRequest(FetchRequest("Author"))), 0u)
        << "the late change must not bring the row back";
}

// Each thread owns the rows whose key it made, so the threads never conflict; every thread ends
// with a save through, after which the file must hold exactly the model.
TEST_F(ContextConcurrencyTest, RandomWorkFromThreeThreadsMatchesAMapAfterReopening) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    using Model = std::map<int64_t, std::pair<std::string, int64_t>>;  // authorID -> (name, age)

    struct Actor {
        std::shared_ptr<ManagedObjectContext> ctx;
        Model current, saved;  // saved: as of the last save out of this context
        std::mt19937 rng;
        int64_t base;
        int64_t next = 0;
    };
    auto step = [&](Actor& act, int i) {
        auto& ctx = *act.ctx;
        int op = std::uniform_int_distribution<int>(0, 9)(act.rng);
        if (op <= 3 || act.current.empty()) {
            int64_t key = act.base + act.next++;
            auto o = expectOk(ctx.insertNewObject("Author"));
            std::string name = "n" + std::to_string(key);
            expectOk(o->setValueForKey("authorID", key));
            expectOk(o->setValueForKey("name", name));
            expectOk(o->setValueForKey("age", int64_t(i)));
            act.current[key] = {name, i};
            return;
        }
        auto it = act.current.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, act.current.size() - 1)(act.rng));
        int64_t key = it->first;
        auto o = expectOk(ctx.fetchFirst(FetchRequest("Author", Predicate::equal("authorID", key))));
        ASSERT_TRUE(o) << "row " << key << " missing in its owner's context";
        if (op <= 6) {
            expectOk(o->setValueForKey("age", int64_t(i * 10)));
            it->second.second = i * 10;
        } else if (op == 7) {
            expectOk(ctx.deleteObject(o));
            act.current.erase(it);
        } else if (op == 8) {
            expectOk(ctx.save());
            act.saved = act.current;
        } else {
            expectOk(ctx.saveToPersistentStoreAndWait());
            act.saved = act.current;
        }
    };

    const int kSteps = 150;
    Actor mainActor{main, {}, {}, std::mt19937(1), 1'000'000};
    Actor workers[2];
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            auto& act = workers[w];
            act.ctx = ManagedObjectContext::newChildContext(main);
            act.rng = std::mt19937(100 + w);
            act.base = 2'000'000 * (w + 1);
            for (int i = 0; i < kSteps; ++i) step(act, i);
            expectOk(act.ctx->saveToPersistentStoreAndWait());
            act.saved = act.current;
            act.ctx.reset();
            ++finished;
        });
    }
    for (int i = 0; i < kSteps; ++i) {
        step(mainActor, i);
        RunLoop::main().runUntilIdle();
    }
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return finished.load() == 2; }, 120));
    for (auto& t : threads) t.join();
    expectOk(main->saveToPersistentStoreAndWait());

    Model expected = mainActor.current;
    for (auto& w : workers) expected.insert(w.current.begin(), w.current.end());
    store.reset();
    main.reset();
    auto reopened = openStore();
    auto rows = expectOk(reopened->mainQueueContext()->executeFetchRequest(FetchRequest("Author", {}, {{"authorID", true}})));
    Model actual;
    for (auto& o : rows) actual[*o->int64ForKey("authorID")] = {*o->stringForKey("name"), *o->int64ForKey("age")};
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

// A batch holds its context's lock for its whole run: a worker whose fetch reads the main context
// while the main thread inserts inside a batch sees the batch whole, never a part of it.
TEST_F(ContextConcurrencyTest, AWorkerReadingDuringABatchSeesAllOfItOrNone) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    const auto& ed = *main->model().entity("Author");
    const uint32_t idP = *ed.propertyIndex("authorID"), nameP = *ed.propertyIndex("name");
    constexpr int kRows = 200;
    std::atomic<bool> started{false}, done{false};
    std::vector<size_t> seen;
    std::thread t;
    {
        ContextBatch batch(main);
        t = std::thread([&] {
            auto mine = ManagedObjectContext::newChildContext(main);
            started = true;
            // Waits for the batch's lock, then counts what main holds.
            seen.push_back(expectOk(mine->countForFetchRequest(FetchRequest("Author"))));
            seen.push_back(expectOk(mine->countForFetchRequest(FetchRequest("Author", Predicate::isNil("name")))));
            done = true;
        });
        while (!started.load()) std::this_thread::yield();
        for (int i = 0; i < kRows; ++i) {
            auto a = expectOk(main->insertNewObject("Author"));
            expectOk(a->setValueAt(idP, int64_t(i)));
            expectOk(a->setValueAt(nameP, "n" + std::to_string(i)));
        }
        EXPECT_FALSE(done.load()) << "the worker's read waits for the batch";
    }
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 60));
    t.join();
    EXPECT_EQ(seen, (std::vector<size_t>{size_t(kRows), 0}));
}

}  // namespace
}  // namespace rh
