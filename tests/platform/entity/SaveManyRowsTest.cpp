// Saves of many rows straight to the file: runs of updates that write the same values, removals
// and the merge policies' reads of the file's rows, each done a list of keys per statement, leave
// the file as row-by-row writes would, for one row, a few, and more rows than one list holds.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

class SaveManyRowsTest : public test::EntityTest {
protected:
    static std::string title(int64_t id) { return "t" + std::to_string(id); }
    std::vector<std::shared_ptr<ManagedObject>> books(ManagedObjectContext& ctx) {
        return expectOk(ctx.executeFetchRequest(FetchRequest("Book", {}, {{"bookID", true}})));
    }
};

// What the child's save does to book i of kManyBooks, for `n` changed and `n` removed rows: the first n
// books get 7 pages (a run of the same value), every tenth of them other pages (ending the run),
// every 25th a new title as well (other columns); the last n books are removed; a new book is
// inserted after every 20th change, between the updates.
constexpr int kManyBooks = 1300;

int64_t manyRowsPages(int64_t i, int n) {
    if (i >= n) return i;
    return i % 10 == 3 ? 1000 + i : 7;
}

std::string manyRowsTitle(int64_t i, int n) { return i < n && i % 25 == 0 ? "x" + std::to_string(i) : "t" + std::to_string(i); }

TEST_F(SaveManyRowsTest, RunsOfUpdatesAndRemovalsLeaveTheFileAsRowByRowWritesWould) {
    for (int n : {1, 2, 9, 70, 600}) {
        SCOPED_TRACE(n);
        const std::string file = "Writes" + std::to_string(n) + ".sqlite";
        {
            auto store = openStore(file);
            auto main = store->mainQueueContext();
            for (int64_t i = 0; i < kManyBooks; ++i) {
                auto b = expectOk(main->insertNewObject("Book"));
                expectOk(b->setValueForKey("bookID", i));
                expectOk(b->setValueForKey("title", title(i)));
                expectOk(b->setValueForKey("pages", int32_t(i)));
            }
            expectOk(main->saveToPersistentStoreAndWait());
        }
        {
            // A second launch: the child's objects are read from the file, none held by the root.
            auto store = openStore(file);
            auto child = ManagedObjectContext::newChildContext(store->rootContext());
            auto all = books(*child);
            ASSERT_EQ(all.size(), size_t(kManyBooks));
            for (int64_t i = 0; i < n; ++i) {
                auto& b = all[size_t(i)];
                expectOk(b->setValueForKey("pages", int32_t(manyRowsPages(i, n))));
                if (i % 25 == 0) expectOk(b->setValueForKey("title", manyRowsTitle(i, n)));
                if (i % 20 == 0) {
                    auto added = expectOk(child->insertNewObject("Book"));
                    expectOk(added->setValueForKey("bookID", int64_t(10000 + i)));
                    expectOk(added->setValueForKey("pages", 7));
                }
            }
            for (int64_t i = kManyBooks - n; i < kManyBooks; ++i) expectOk(child->deleteObject(all[size_t(i)]));
            expectOk(child->saveToPersistentStoreAndWait());
            RunLoop::main().runUntilIdle();
        }
        auto store = openStore(file);
        auto all = books(*store->mainQueueContext());
        std::set<int64_t> seen;
        for (auto& b : all) {
            const int64_t id = b->int64ValueForKey("bookID");
            seen.insert(id);
            if (id >= 10000) {
                EXPECT_EQ(b->int64ValueForKey("pages"), 7) << id;
                EXPECT_TRUE(b->valueForKey("title").isNull()) << id;
                continue;
            }
            EXPECT_LT(id, kManyBooks - n) << "removed book " << id << " is still in the file";
            EXPECT_EQ(b->int64ValueForKey("pages"), manyRowsPages(id, n)) << id;
            EXPECT_EQ(b->valueForKey("title"), Value(manyRowsTitle(id, n))) << id;
        }
        EXPECT_EQ(seen.size(), size_t(kManyBooks - n + (n + 19) / 20));
    }
}

// A child that read many authors saves after another child changed some of them in the file and
// removed others: each policy decides row by row as it does for one row (store trump: the file's
// changed values win; object trump and overwrite: the child's; rollback: the whole row of a changed
// author is dropped; error: the save fails naming every changed and removed row and writes
// nothing), and removed rows stay removed.
struct ManyRowsPolicyCase {
    const char* name;
    MergePolicy policy;
    bool saveFails;
    const char* changedName;  // an author the first child renamed, after the second save
    Value changedRating;      // the first child set it to 1.0; the second did not touch it
    int64_t changedAge;       // only the second child changed age (to 5)
};

TEST_F(SaveManyRowsTest, MergePoliciesReadManyRowsOfTheFileAsTheyReadOne) {
    const ManyRowsPolicyCase cases[] = {
        {"error", MergePolicy::Error, true, "first", 1.0, 0},
        {"store trump", MergePolicy::MergeByPropertyStoreTrump, false, "first", 1.0, 5},
        {"object trump", MergePolicy::MergeByPropertyObjectTrump, false, "second", 1.0, 5},
        {"overwrite", MergePolicy::Overwrite, false, "second", Value(), 5},
        {"rollback", MergePolicy::Rollback, false, "first", 1.0, 0},
    };
    for (auto& c : cases) {
        for (int n : {2, 70, 600}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " authors");
            const std::string file = std::string(c.name) + std::to_string(n) + ".sqlite";
            auto store = openStore(file);
            auto main = store->mainQueueContext();
            for (int64_t i = 0; i < n; ++i) {
                auto a = expectOk(main->insertNewObject("Author"));
                expectOk(a->setValueForKey("authorID", i));
                expectOk(a->setValueForKey("name", "start"));
                expectOk(a->setValueForKey("age", 0));
            }
            expectOk(main->saveToPersistentStoreAndWait());
            RunLoop::main().runUntilIdle();
            // Author i: renamed by the first child when even, removed by it when i % 7 == 5.
            auto changed = [](int64_t i) { return i % 2 == 0; };
            auto removed = [](int64_t i) { return i % 7 == 5; };
            const FetchRequest everyone("Author", {}, {{"authorID", true}});
            auto second = ManagedObjectContext::newChildContext(store->rootContext());
            second->setMergePolicy(c.policy);
            auto held = expectOk(second->executeFetchRequest(everyone));
            ASSERT_EQ(held.size(), size_t(n));
            {
                auto first = ManagedObjectContext::newChildContext(store->rootContext());
                for (auto& a : expectOk(first->executeFetchRequest(everyone))) {
                    const int64_t i = a->int64ValueForKey("authorID");
                    if (removed(i)) {
                        expectOk(first->deleteObject(a));
                    } else if (changed(i)) {
                        expectOk(a->setValueForKey("name", "first"));
                        expectOk(a->setValueForKey("rating", 1.0));
                    }
                }
                expectOk(first->saveToPersistentStoreAndWait());
            }
            size_t touched = 0;
            for (auto& a : held) {
                const int64_t i = a->int64ValueForKey("authorID");
                if (changed(i) || removed(i)) ++touched;
                expectOk(a->setValueForKey("name", "second"));
                expectOk(a->setValueForKey("age", 5));
            }
            auto st = second->saveToPersistentStoreAndWait();
            EXPECT_EQ(!st.ok(), c.saveFails);
            if (!st.ok()) {
                EXPECT_TRUE(st.error().is(kEntityErrorDomain, EntityErrorCode::MergeConflict));
                EXPECT_EQ(st.error().userInfo()["conflicts"].size(), touched);
            }
            RunLoop::main().runUntilIdle();
            auto reopened = openStore(file);
            auto disk = expectOk(reopened->mainQueueContext()->executeFetchRequest(everyone));
            std::set<int64_t> present;
            for (auto& a : disk) {
                const int64_t i = a->int64ValueForKey("authorID");
                present.insert(i);
                SCOPED_TRACE(i);
                EXPECT_FALSE(removed(i)) << "a removed author came back";
                if (changed(i)) {
                    EXPECT_EQ(a->valueForKey("name"), Value(c.changedName));
                    EXPECT_EQ(a->valueForKey("rating"), c.changedRating);
                    EXPECT_EQ(a->int64ValueForKey("age"), c.changedAge);
                } else {
                    EXPECT_EQ(a->valueForKey("name"), Value(c.saveFails ? "start" : "second"));
                    EXPECT_TRUE(a->valueForKey("rating").isNull());
                    EXPECT_EQ(a->int64ValueForKey("age"), c.saveFails ? 0 : 5);
                }
            }
            size_t kept = 0;
            for (int64_t i = 0; i < n; ++i) kept += removed(i) ? 0 : 1;
            EXPECT_EQ(present.size(), kept);
        }
    }
}

}  // namespace
}  // namespace rh
