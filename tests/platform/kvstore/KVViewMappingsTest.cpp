/*
 * Checks that the section and row changes reported for a sorted view turn the list shown before a
 * write into the list shown after it. Each step records the list, commits a write through the
 * read-write connection, moves the main connection to the new snapshot, asks for the changes and
 * replays them on the recorded list. The mappings carry state from step to step, so a test's steps
 * build on one another and their order matters. The cases cover sections that come and go, updates
 * against moves, and a window limited to 500 rows.
 */
#include "KVMappingsApply.h"
#include "KVTestSupport.h"

namespace rh::test {
namespace {

class KVViewMappingsTest : public KVStoreTest {
protected:
    // The base fixture begins the main connection's long-lived read before the view exists, so it
    // is begun again once the view is registered.
    void SetUp() override {
        KVStoreTest::SetUp();
        ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());
        (void)ui_->beginLongLivedReadTransaction();
    }
    // Writes, moves the main connection and answers the mappings' changes (checked to apply).
    KVViewChanges step(KVViewMappings& m, const std::function<void(KVReadWriteTransaction&)>& fn) {
        // Taken while both the connection and the mappings still stand at the old snapshot.
        ListState before = listOf(*ui_, m);
        write(fn);
        auto changes = ui_->beginLongLivedReadTransaction();
        // This call also brings the mappings up to the new snapshot, so the list after the write
        // can only be read once it returns.
        KVViewChanges ch = ui_->viewChanges("byScore", *changes, m);
        ListState after = listOf(*ui_, m);
        EXPECT_EQ(applyChanges(before, after, ch), after);
        return ch;
    }
    // The mappings take their counts from the snapshot the main connection holds, so begin a new
    // long-lived read after a write before calling this.
    KVViewMappings bound(std::vector<std::string> groups) {
        KVViewMappings m(std::move(groups), "byScore");
        EXPECT_TRUE(ui_->read([&](KVReadTransaction& t) { m.updateWithTransaction(t); }).ok());
        return m;
    }
};

TEST_F(KVViewMappingsTest, AGroupThatEmptiesAndRefillsComesAndGoesAsASection) {
    write([](KVReadWriteTransaction& t) {
        t.setObject(item("a", 1), "x", "items");
        t.setObject(item("b", 1), "y", "items");
    });
    (void)ui_->beginLongLivedReadTransaction();
    KVViewMappings dynamic = bound({"a", "b"});
    dynamic.setIsDynamicSectionForAllGroups(true);
    KVViewMappings fixed = bound({"a", "b"});
    ASSERT_EQ(dynamic.numberOfSections(), 2u);

    // Dynamic: the emptied group's section goes, with no row events.
    ListState fixedBefore = listOf(*ui_, fixed);
    // The step moves the main connection, so the list of the fixed mappings had to be recorded
    // first.
    auto ch = step(dynamic, [](KVReadWriteTransaction& t) { t.removeObject("x", "items"); });
    ASSERT_EQ(ch.sections.size(), 1u);
    EXPECT_EQ(ch.sections[0].type, KVChangeType::Delete);
    EXPECT_EQ(ch.sections[0].index, 0u);
    EXPECT_EQ(ch.sections[0].group, "a");
    EXPECT_TRUE(ch.rows.empty());
    EXPECT_EQ(dynamic.numberOfSections(), 1u);
    EXPECT_EQ(dynamic.groupForSection(0), "b");
    // Default mappings keep the section and report the row.
    auto fixedCh = ui_->viewChanges("byScore", KVChangeList(), fixed);
    // The fixed mappings sat out the step and still stood at the snapshot before the removal; the
    // deletion is reported although the change list passed in is empty.
    EXPECT_EQ(applyChanges(fixedBefore, listOf(*ui_, fixed), fixedCh), listOf(*ui_, fixed));
    EXPECT_TRUE(fixedCh.sections.empty());
    ASSERT_EQ(fixedCh.rows.size(), 1u);
    EXPECT_EQ(fixedCh.rows[0].type, KVChangeType::Delete);
    EXPECT_EQ(fixedCh.rows[0].indexPath, (KVIndexPath{0, 0}));
    EXPECT_EQ(fixed.numberOfSections(), 2u);
    EXPECT_EQ(fixed.numberOfItemsInSection(0), 0u);

    // Refilled: the section comes back at its place, carrying its rows.
    ch = step(dynamic, [](KVReadWriteTransaction& t) {
        t.setObject(item("a", 2), "z", "items");
        t.setObject(item("a", 1), "w", "items");
    });
    ASSERT_EQ(ch.sections.size(), 1u);
    EXPECT_EQ(ch.sections[0].type, KVChangeType::Insert);
    EXPECT_EQ(ch.sections[0].index, 0u);
    EXPECT_EQ(ch.sections[0].group, "a");
    EXPECT_TRUE(ch.rows.empty());
    // Score order, not write order: w (1) comes before z (2) although z was written first.
    EXPECT_EQ(listOf(*ui_, dynamic), (ListState{{"a", {"w", "z"}}, {"b", {"y"}}}));
}

TEST_F(KVViewMappingsTest, RewritesInPlaceAreUpdatesAndReorderedRowsAreMoves) {
    write([](KVReadWriteTransaction& t) {
        for (int i = 1; i <= 4; ++i) t.setObject(item("a", i), "r" + std::to_string(i), "items");
    });
    (void)ui_->beginLongLivedReadTransaction();
    KVViewMappings m = bound({"a"});

    // The score stays 2, so the row keeps its place at index 1.
    auto ch = step(m, [](KVReadWriteTransaction& t) { t.setObject(item("a", 2), "r2", "items"); });
    ASSERT_EQ(ch.rows.size(), 1u);
    EXPECT_EQ(ch.rows[0].type, KVChangeType::Update);
    EXPECT_EQ(ch.rows[0].indexPath, (KVIndexPath{0, 1}));
    EXPECT_EQ(ch.rows[0].newIndexPath, (KVIndexPath{0, 1}));

    // r1 goes to the end: one move; r2..r4 only shift and report nothing.
    ch = step(m, [](KVReadWriteTransaction& t) { t.setObject(item("a", 9), "r1", "items"); });
    ASSERT_EQ(ch.rows.size(), 1u);
    EXPECT_EQ(ch.rows[0].type, KVChangeType::Move);
    EXPECT_EQ(ch.rows[0].key, "r1");
    EXPECT_EQ(ch.rows[0].indexPath, (KVIndexPath{0, 0}));
    EXPECT_EQ(ch.rows[0].newIndexPath, (KVIndexPath{0, 3}));

    // An insert before the others shifts them silently; an update of a shifted row keeps its old path.
    ch = step(m, [](KVReadWriteTransaction& t) {
        t.setObject(item("a", 0), "r0", "items");
        t.setObject(item("a", 3), "r3", "items");
    });
    ASSERT_EQ(ch.rows.size(), 2u);
    EXPECT_EQ(ch.rows[0].type, KVChangeType::Insert);
    EXPECT_EQ(ch.rows[0].newIndexPath, (KVIndexPath{0, 0}));
    // The list is now r0, r2, r3, r4, r1: r3 goes from row 1 to row 2 only because r0 came in
    // ahead of it.
    EXPECT_EQ(ch.rows[1].type, KVChangeType::Update);
    EXPECT_EQ(ch.rows[1].indexPath, (KVIndexPath{0, 1}));
    EXPECT_EQ(ch.rows[1].newIndexPath, (KVIndexPath{0, 2}));

    // A row that changes group moves across sections.
    KVViewMappings two = bound({"a", "b"});
    // Group b is still empty here, yet it already holds section 1 because these mappings are not
    // dynamic.
    ch = step(two, [](KVReadWriteTransaction& t) { t.setObject(item("b", 0), "r4", "items"); });
    ASSERT_EQ(ch.rows.size(), 1u);
    EXPECT_EQ(ch.rows[0].type, KVChangeType::Move);
    EXPECT_EQ(ch.rows[0].originalGroup, "a");
    EXPECT_EQ(ch.rows[0].finalGroup, "b");
    EXPECT_EQ(ch.rows[0].newIndexPath, (KVIndexPath{1, 0}));
}

TEST_F(KVViewMappingsTest, AFixedWindowOf500ShowsEntriesAndExitsAsInsertsAndDeletes) {
    write([](KVReadWriteTransaction& t) {
        // Scores run from 10 to 609, which leaves room to sort a row ahead of them all.
        for (int i = 0; i < 600; ++i) t.setObject(item("all", 10 + i), "n" + std::to_string(i), "items");
    });
    (void)ui_->beginLongLivedReadTransaction();
    KVViewMappings m = bound({"all"});
    m.setRangeOptions(KVRangeOptions{}, "all");
    EXPECT_EQ(m.numberOfItemsInSection(0), 500u);
    EXPECT_EQ(m.numberOfItemsInAllGroups(), 500u);

    // Score 0 sorts ahead of n0, which pushes n499 from row 499 to row 500. It stays in the group
    // but is reported as deleted.
    auto ch = step(m, [](KVReadWriteTransaction& t) { t.setObject(item("all", 0), "first", "items"); });
    ASSERT_EQ(ch.rows.size(), 2u);
    EXPECT_EQ(ch.rows[0].type, KVChangeType::Delete);  // the last row leaves the window
    EXPECT_EQ(ch.rows[0].key, "n499");
    EXPECT_EQ(ch.rows[0].indexPath, (KVIndexPath{0, 499}));
    EXPECT_EQ(ch.rows[1].type, KVChangeType::Insert);
    EXPECT_EQ(ch.rows[1].newIndexPath, (KVIndexPath{0, 0}));
    // Changes outside the window report nothing.
    ch = step(m, [](KVReadWriteTransaction& t) { t.setObject(item("all", 5000), "far", "items"); });
    EXPECT_TRUE(ch.empty());
    ASSERT_TRUE(ui_->read([&](KVReadTransaction& t) {
                       auto view = t.ext("byScore");
                       // The view counts the whole group whatever the window: 600 rows plus
                       // "first" and "far".
                       EXPECT_EQ(view.numberOfItemsInGroup("all"), 602u);
                       EXPECT_EQ(view.collectionKeyAtIndexPath({0, 0}, m)->key, "first");
                       // Row 500 exists in the group (n499) but lies just past the window, whose
                       // last row is 499; section 1 does not exist.
                       EXPECT_FALSE(view.objectAtIndexPath({0, 500}, m));
                       EXPECT_FALSE(view.objectAtIndexPath({1, 0}, m));
                   }).ok());
}

}  // namespace
}  // namespace rh::test
