// Fetched-results events turn the list before into the list after, for every kind of change.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/entity/FetchedResultsController.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

// Records the change events a fetched-results controller sends around a save and replays them on
// the list from before, expecting the list from after. Recorder is the delegate and keeps the
// latest batch of events; saveAndCheck takes the ids before and after a change, saves to the file,
// runs the main loop until idle and gives both lists and the events to apply. The delegate is set
// before performFetch, and the counts show that the first fetch itself sends no events. Section
// events are checked by a test of their own, because apply works on plain rows.
struct Recorder : FetchedResultsControllerDelegate {
    struct Change {
        std::shared_ptr<ManagedObject> object;
        std::optional<IndexPath> from, to;
        FetchedResultsChangeType type;
    };
    // Running totals that no callback resets, so callers compare them with an earlier reading or
    // expect an exact total.
    int will = 0, did = 0;
    std::vector<Change> changes;
    std::vector<std::pair<size_t, FetchedResultsChangeType>> sectionChanges;
    void controllerWillChangeContent(FetchedResultsController&) override {
        // Clearing at the start of a batch leaves the finished batch readable after the did-change
        // call, until the next one begins.
        ++will;
        changes.clear();
        sectionChanges.clear();
    }
    void controllerDidChangeSection(FetchedResultsController&, const FetchedResultsSectionInfo&, size_t index,
                                    FetchedResultsChangeType type) override {
        sectionChanges.emplace_back(index, type);
    }
    void controllerDidChangeObject(FetchedResultsController&, const std::shared_ptr<ManagedObject>& o,
                                   std::optional<IndexPath> from, FetchedResultsChangeType type,
                                   std::optional<IndexPath> to) override {
        // The fields are filled in the struct's order, object, from, to, type, while the callback
        // passes the type between the two paths.
        changes.push_back({o, from, to, type});
    }
    void controllerDidChangeContent(FetchedResultsController&) override { ++did; }

    static std::vector<ObjectID> ids(FetchedResultsController& c) {
        std::vector<ObjectID> out;
        for (auto& o : c.fetchedObjects()) out.push_back(o->objectID());
        return out;
    }
};

// Applies the recorded events (single section) to `old` the way a table view does.
std::vector<ObjectID> apply(const std::vector<ObjectID>& old, const std::vector<Recorder::Change>& changes,
                            const std::vector<ObjectID>& after) {
    // Removals are rows of the old list and insertions rows of the new one, so they are collected
    // first and applied in two passes. Moving a from row 0 to row 2 in [a, b, e] removes row 0,
    // leaving [b, e], then inserts at 2, giving [b, e, a].
    std::vector<size_t> removeAt;
    std::vector<std::pair<size_t, ObjectID>> insertAt;
    for (auto& c : changes) {
        switch (c.type) {
            case FetchedResultsChangeType::Delete:
                EXPECT_FALSE(c.to);
                removeAt.push_back(c.from->row);
                break;
            case FetchedResultsChangeType::Insert:
                EXPECT_FALSE(c.from);
                insertAt.emplace_back(c.to->row, c.object->objectID());
                break;
            case FetchedResultsChangeType::Move:
                // A move counts as one removal and one insertion, so a separate Delete or Insert
                // for the same row would show up as a duplicate or a wrong list.
                removeAt.push_back(c.from->row);
                insertAt.emplace_back(c.to->row, c.object->objectID());
                EXPECT_EQ(old[c.from->row], c.object->objectID());
                break;
            case FetchedResultsChangeType::Update:
                // An update shifts nothing, so it is only checked: from must find the object in
                // the old list and to in the new one. The two rows may differ when rows above it
                // came or went.
                EXPECT_EQ(old[c.from->row], c.object->objectID());
                EXPECT_EQ(after[c.to->row], c.object->objectID());
                break;
        }
    }
    // Sorting through reverse iterators puts the highest row first, so an erase does not shift the
    // rows still to be erased. It also brings equal rows together for the duplicate check.
    std::sort(removeAt.rbegin(), removeAt.rend());
    EXPECT_TRUE(std::adjacent_find(removeAt.begin(), removeAt.end()) == removeAt.end()) << "an index removed twice";
    std::vector<ObjectID> list = old;
    for (auto i : removeAt) list.erase(list.begin() + long(i));
    // Lowest row first, so that a row's final index is valid once those before it are in. For rows
    // 0 and 2 into [b], inserting 2 first would be past the end.
    std::sort(insertAt.begin(), insertAt.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [i, id] : insertAt) {
        EXPECT_LE(i, list.size());
        // The expectation above does not stop the function, so the row is capped at the list's
        // size and a wrong event gives a failed test instead of an invalid insert.
        list.insert(list.begin() + long(std::min(i, list.size())), id);
    }
    return list;
}

class FetchedResultsTest : public test::EntityTest {
protected:
    void SetUp() override {
        // The override replaces the base SetUp, so it must call it to reset the main run loop
        // before the store opens.
        EntityTest::SetUp();
        store_ = openStore();
        main_ = store_->mainQueueContext();
    }
    // The book is only inserted into the main context; callers save it themselves.
    std::shared_ptr<ManagedObject> book(const std::string& title, int pages) {
        auto b = expectOk(main_->insertNewObject("Book"));
        expectOk(b->setValueForKey("title", title));
        expectOk(b->setValueForKey("pages", pages));
        return b;
    }
    // Saves `change` and checks that the events turn the old list into the new one.
    std::vector<Recorder::Change> saveAndCheck(FetchedResultsController& frc, Recorder& rec,
                                               const std::function<void()>& change) {
        auto old = Recorder::ids(frc);
        rec.changes.clear();
        int didBefore = rec.did;
        change();
        expectOk(main_->saveToPersistentStoreAndWait());
        // Runs whatever the save left queued on the main loop, so the counts and the list are
        // settled before they are read.
        RunLoop::main().runUntilIdle();
        auto now = Recorder::ids(frc);
        // A save may touch nothing in the list; then silence is right, provided the list is
        // unchanged.
        if (rec.did == didBefore) {
            EXPECT_EQ(old, now) << "no events, yet the list changed";
            return {};
        }
        // One save must arrive as a single batch, with will and did calls paired over the
        // recorder's whole life.
        EXPECT_EQ(rec.did, didBefore + 1);
        EXPECT_EQ(rec.will, rec.did);
        EXPECT_EQ(apply(old, rec.changes, now), now);
        // The list after is what a fresh fetch answers.
        std::vector<ObjectID> fresh;
        // Replaying events only proves that they agree with the controller's own list; this
        // catches a list that is consistent but wrong.
        for (auto& o : expectOk(main_->executeFetchRequest(frc.fetchRequest()))) fresh.push_back(o->objectID());
        EXPECT_EQ(now, fresh);
        return rec.changes;
    }

    // Both members are destroyed before the base's temporary folder, which holds the store's file.
    std::shared_ptr<EntityStore> store_;
    std::shared_ptr<ManagedObjectContext> main_;
};

TEST_F(FetchedResultsTest, EachKindOfChangeGivesItsEvent) {
    auto a = book("a", 10), c = book("c", 30), e = book("e", 50);
    expectOk(main_->saveToPersistentStoreAndWait());
    // Membership depends on pages and order on title, so a step can change one without the other.
    FetchedResultsController frc(FetchRequest("Book", Predicate::greater("pages", 0), {{"title", true}}), main_);
    Recorder rec;
    frc.setDelegate(&rec);
    expectOk(frc.performFetch());
    ASSERT_EQ(frc.fetchedObjects().size(), 3u);
    EXPECT_EQ(frc.sections().size(), 1u);

    auto ch = saveAndCheck(frc, rec, [&] { book("b", 20); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Insert);
    // Titles a, c, e leave a gap, so b lands at row 1 of [a, b, c, e]; deleting c then reports row
    // 2.
    EXPECT_EQ(ch[0].to, (IndexPath{0, 1}));

    ch = saveAndCheck(frc, rec, [&] { expectOk(main_->deleteObject(c)); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Delete);
    EXPECT_EQ(ch[0].from, (IndexPath{0, 2}));

    ch = saveAndCheck(frc, rec, [&] { expectOk(a->setValueForKey("pages", 11)); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Update);
    EXPECT_EQ(ch[0].from, (IndexPath{0, 0}));

    ch = saveAndCheck(frc, rec, [&] { expectOk(a->setValueForKey("title", "z")); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Move);
    EXPECT_EQ(ch[0].from, (IndexPath{0, 0}));
    // The target row counts in the new list: [a, b, e] becomes [b, e, z], so the renamed book ends
    // at 2.
    EXPECT_EQ(ch[0].to, (IndexPath{0, 2}));

    // Leaving and entering the predicate through updates.
    ch = saveAndCheck(frc, rec, [&] { expectOk(e->setValueForKey("pages", 0)); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Delete);
    ch = saveAndCheck(frc, rec, [&] { expectOk(e->setValueForKey("pages", 5)); });
    ASSERT_EQ(ch.size(), 1u);
    EXPECT_EQ(ch[0].type, FetchedResultsChangeType::Insert);

    // A change to another entity sends nothing.
    int did = rec.did;
    saveAndCheck(frc, rec, [&] { expectOk(main_->insertNewObject("Tag")); });
    EXPECT_EQ(rec.did, did);
}

TEST_F(FetchedResultsTest, RandomSavesAlwaysTurnTheOldListIntoTheNew) {
    // A fixed seed repeats the same choices, so a failing round can be run again.
    std::mt19937 rng(7);
    for (int i = 0; i < 30; ++i) book("t" + std::to_string(i), i);
    expectOk(main_->saveToPersistentStoreAndWait());
    // Random page counts reach 80, so updates can carry books across the limit of 60 both ways.
    // Ties in pages have no second sort key, so the controller and a fresh fetch must order them
    // alike.
    FetchedResultsController frc(FetchRequest("Book", Predicate::less("pages", 60), {{"pages", false}}), main_);
    Recorder rec;
    frc.setDelegate(&rec);
    expectOk(frc.performFetch());
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        saveAndCheck(frc, rec, [&] {
            // Fetched without the predicate, so books outside the list can be changed into it.
            auto all = expectOk(main_->executeFetchRequest(FetchRequest("Book")));
            int n = std::uniform_int_distribution<int>(1, 6)(rng);
            for (int k = 0; k < n; ++k) {
                int op = std::uniform_int_distribution<int>(0, 3)(rng);
                // Inserting when there are no books also keeps all.size() - 1 below from wrapping
                // round.
                if (op == 0 || all.empty()) {
                    book("n", std::uniform_int_distribution<int>(0, 80)(rng));
                    continue;
                }
                auto& o = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
                // The list is fetched once per round, so it may still hold a book deleted by an
                // earlier step.
                if (o->isDeleted()) continue;
                if (op == 1)
                    expectOk(main_->deleteObject(o));
                else if (op == 2)
                    expectOk(o->setValueForKey("pages", std::uniform_int_distribution<int>(0, 80)(rng)));
                else
                    expectOk(o->setValueForKey("title", "u" + std::to_string(round)));
            }
        });
    }
}

TEST_F(FetchedResultsTest, RowsSavedByAWorkerArriveThroughTheMerge) {
    book("a", 1);
    expectOk(main_->saveToPersistentStoreAndWait());
    FetchedResultsController frc(FetchRequest("Book", {}, {{"title", true}}), main_);
    Recorder rec;
    frc.setDelegate(&rec);
    expectOk(frc.performFetch());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // A child of the root context bypasses the main context, which learns of the new row only
        // by merging the save.
        auto mapping = ManagedObjectContext::newChildContext(store_->rootContext());
        auto b = expectOk(mapping->insertNewObject("Book"));
        expectOk(b->setValueForKey("title", "0 first"));
        expectOk(mapping->saveToPersistentStoreAndWait());
        done = true;
    });
    RunLoop::main().runUntil([&] { return done.load(); });
    worker.join();
    // The flag can be set before the merge has run on the main loop, so the loop is drained once
    // more after the join.
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(rec.did, 1);
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_EQ(rec.changes[0].type, FetchedResultsChangeType::Insert);
    // The digit in "0 first" sorts before "a", so the new row comes first.
    EXPECT_EQ(rec.changes[0].to, (IndexPath{0, 0}));
    EXPECT_EQ(frc.fetchedObjects().size(), 2u);
}

TEST_F(FetchedResultsTest, SectionsFollowTheKeyPath) {
    auto x1 = book("x1", 1);
    book("x2", 1);
    book("y1", 2);
    expectOk(main_->saveToPersistentStoreAndWait());
    // The section key is also the first sort key, which keeps the books of a section next to one
    // another.
    FetchedResultsController frc(FetchRequest("Book", {}, {{"pages", true}, {"title", true}}), main_, "pages");
    Recorder rec;
    frc.setDelegate(&rec);
    expectOk(frc.performFetch());
    ASSERT_EQ(frc.sections().size(), 2u);
    EXPECT_EQ(frc.sections()[0].name, "1");
    EXPECT_EQ(frc.sections()[1].numberOfObjects(), 1u);
    EXPECT_EQ(frc.indexPathForObject(x1), (IndexPath{0, 0}));
    auto z = book("z", 3);
    expectOk(main_->saveToPersistentStoreAndWait());
    ASSERT_EQ(rec.sectionChanges.size(), 1u);
    // Pages 3 opens a third section, so the section's insertion is reported as well as its first
    // row at {2, 0}.
    EXPECT_EQ(rec.sectionChanges[0], std::make_pair(size_t(2), FetchedResultsChangeType::Insert));
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_EQ(rec.changes[0].to, (IndexPath{2, 0}));
    EXPECT_EQ(frc.objectAtIndexPath({2, 0}), z);
    // A path to a section that does not exist answers null.
    EXPECT_EQ(frc.objectAtIndexPath({5, 0}), nullptr);
}

TEST_F(FetchedResultsTest, AnEmptyStoreGivesOneEmptySection) {
    FetchedResultsController frc(FetchRequest("Book"), main_);
    expectOk(frc.performFetch());
    // Without a section key the list is one section even when it has no rows, so the section count
    // is 1 and not 0.
    ASSERT_EQ(frc.sections().size(), 1u);
    EXPECT_EQ(frc.sections()[0].numberOfObjects(), 0u);
}

}  // namespace
}  // namespace rh
