/*
 * Runs the extensions of a key-value database (views, filtered views, secondary indexes,
 * relationships and custom ones) through registration, commits and removal, and checks what
 * readers then see. Data is written in read-write transactions and the results are mostly read
 * back through bg_, which sees the latest commit. The first test also holds ui_ on a long-lived
 * read, so that connection keeps its old snapshot until it is moved on. Extensions are often
 * registered after objects exist, so registration has to process stored rows as well as later
 * writes.
 */
#include <filesystem>
#include <fstream>

#include "KVTestSupport.h"
#include "platform/kvstore/KVRelationship.h"
#include "platform/kvstore/KVSecondaryIndex.h"
#include "platform/kvstore/KVSqlite.h"

namespace rh::test {
namespace {

using KVExtensionsTest = KVStoreTest;

// Checks the timing of a registration across connections: bg_ sees the view at once, while ui_,
// pinned by its long-lived read, sees it only after beginning the next one. The change set
// returned by that move has to report the new view too.
TEST_F(KVExtensionsTest, AViewRegisteredOnAnOpenDatabaseReachesTheMainConnectionAtItsNextMove) {
    write([](KVReadWriteTransaction& t) { t.setObject(item("all", 1), "n1", "items"); });
    (void)ui_->beginLongLivedReadTransaction();
    // Drains the notifications left from the first write before the observer is added, so the
    // counter sees only what the registration causes.
    RunLoop::main().runUntilIdle();
    int modified = 0;
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKVDatabaseModifiedNotification), db_.get(),
                                                    [&](const Notification&) { ++modified; });
    auto view = scoreView();
    ASSERT_TRUE(db_->registerExtension(view, "ntf_all").ok());
    EXPECT_EQ(db_->registeredExtension("ntf_all"), view);
    EXPECT_TRUE(bg_->read([](KVReadTransaction& t) { EXPECT_TRUE(t.ext("ntf_all")); }).ok());
    // ui_ still reads the snapshot taken before the registration, so the view must be missing here
    // although db_ already lists it.
    EXPECT_TRUE(ui_->read([](KVReadTransaction& t) { EXPECT_FALSE(t.ext("ntf_all")); }).ok());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(modified, 1);  // the registration is a commit of its own
    // Moving the long-lived read forward returns the changes between the old snapshot and the new
    // one, here the commit that filled the view with n1.
    auto changes = ui_->beginLongLivedReadTransaction();
    EXPECT_TRUE(ui_->hasChangesForView("ntf_all", *changes));
    EXPECT_TRUE(ui_->read([](KVReadTransaction& t) {
                       EXPECT_EQ(t.ext("ntf_all").numberOfItemsInGroup("all"), 1u);
                   }).ok());

    // A write to a collection outside the view does not touch it.
    write([](KVReadWriteTransaction& t) { t.setObject(item("all", 1), "x", "elsewhere"); });
    // The commit itself must still appear in the change set, so an untouched view is told apart
    // from a move that found nothing new.
    changes = ui_->beginLongLivedReadTransaction();
    EXPECT_FALSE(ui_->hasChangesForView("ntf_all", *changes));
    EXPECT_FALSE(changes->empty());

    // Names are unique; a filtered view needs its parent.
    EXPECT_FALSE(db_->registerExtension(scoreView(), "ntf_all").ok());
    // The filter accepts everything, so the missing parent "nope" is the only thing that can make
    // this registration fail; the child below uses the same filter with an existing parent and
    // succeeds.
    auto orphan = std::make_shared<KVFilteredView>("nope", [](const std::string&, const KVViewItem&) { return true; }, "1");
    EXPECT_FALSE(db_->registerExtension(orphan, "orphan").ok());
    auto child = std::make_shared<KVFilteredView>("ntf_all", [](const std::string&, const KVViewItem&) { return true; }, "1");
    ASSERT_TRUE(db_->registerExtension(child, "ntf_unread").ok());
    // Unregistering a view takes its filtered views with it.
    EXPECT_TRUE(db_->unregisterExtension("ntf_all"));
    EXPECT_FALSE(db_->registeredExtension("ntf_unread"));
    // The name went with the first call, so unregistering it again reports false.
    EXPECT_FALSE(db_->unregisterExtension("ntf_all"));
    changes = ui_->beginLongLivedReadTransaction();
    // The child was never unregistered by name, yet the change set must mention it, because a
    // reader of the child has to learn that it has gone.
    EXPECT_TRUE(changes->touchesExtension("ntf_unread"));
    EXPECT_TRUE(ui_->read([](KVReadTransaction& t) { EXPECT_FALSE(t.ext("ntf_all")); }).ok());
    // The observer's lambda holds a reference to the local counter, so it has to be removed before
    // the test body ends.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Builds a filtered view over a sorted parent, then changes both inside a write. The expected keys
// depend on the parent's order, which puts the lowest score first.
TEST_F(KVExtensionsTest, FilteredViewsKeepTheParentsGroupsAndOrderAndSeeOwnWrites) {
    ASSERT_TRUE(db_->registerExtension(scoreView(), "ntf_all").ok());
    write([](KVReadWriteTransaction& t) {
        // Scores fall as i rises: n0 to n4 get 20 to 16 in "all", and n5 to n9 get 15 to 11 in
        // "old".
        for (int i = 0; i < 10; ++i) t.setObject(item(i < 5 ? "all" : "old", 20 - i), "n" + std::to_string(i), "items");
    });
    auto important = std::make_shared<KVFilteredView>(
        "ntf_all", [](const std::string&, const KVViewItem& i) { return i.object.value()["s"].int64Value() % 3 == 0; },
        "100");
    ASSERT_TRUE(db_->registerExtension(important, "ntf_important").ok());
    // The scores divisible by three are 18 (n2), 15 (n5) and 12 (n8). In "old", n8 comes before n5
    // because 12 sorts below 15.
    EXPECT_EQ(groupKeys(*bg_, "ntf_important", "all"), (std::vector<std::string>{"n2"}));
    EXPECT_EQ(groupKeys(*bg_, "ntf_important", "old"), (std::vector<std::string>{"n8", "n5"}));
    // Inside a write, the views answer the transaction's own writes (trimming keeps the first rows).
    write([](KVReadWriteTransaction& t) {
        t.setObject(item("all", 3), "fresh", "items");
        auto v = t.ext("ntf_important");
        EXPECT_EQ(v.numberOfItemsInGroup("all"), 2u);
        // Score 3 passes the filter and sorts below the 18 of n2, so the uncommitted row is
        // already first.
        EXPECT_EQ(v.collectionKeyAtIndex(0, "all")->key, "fresh");
        std::vector<std::string> beyond;
        // The walk starts at index 3, past fresh, n4 and n3, and so collects n2, n1 and n0. Keys
        // are gathered first and removed afterwards, so the group does not change while it is
        // being enumerated.
        t.ext("ntf_all").enumerateGroup("all", [&](const std::string& c, const std::string& k, const KVObjectPtr&,
                                                   size_t, bool&) { beyond.push_back(k); },
                                        3);
        for (const auto& k : beyond) t.removeObject(k, "items");
        EXPECT_EQ(t.ext("ntf_all").numberOfItemsInGroup("all"), 3u);
    });
    EXPECT_EQ(groupKeys(*bg_, "ntf_all", "all"), (std::vector<std::string>{"fresh", "n4", "n3"}));
}

// Follows index rows through population at registration, insert, update, a change of kind and
// removal. The kind is compared as an exact string, so "RHOUserSubclass" does not count as
// "RHOUser".
TEST_F(KVExtensionsTest, SecondaryIndexRowsFollowTheObjectsOfExactlyTheIndexedKind) {
    write([](KVReadWriteTransaction& t) {
        t.setObject(Value{{"kind", "RHOUser"}, {"likes", 5}}, "u1", "topUser");
        t.setObject(Value{{"kind", "RHOUserSubclass"}, {"likes", 7}}, "u2", "topUser");
    });
    auto index = std::make_shared<KVSecondaryIndex>(
        std::map<std::string, KVIndexColumnType>{{"likes", KVIndexColumnType::Integer}},
        [](const KVViewItem& i) -> std::optional<Value::Dictionary> {
            // Returning nullopt means the object has no row at all, which is why u2 stays out
            // although it has a likes value.
            if (i.object.value()["kind"] != Value("RHOUser")) return std::nullopt;
            return Value::Dictionary{{"likes", i.object.value()["likes"]}};
        });
    ASSERT_TRUE(db_->registerExtension(index, "likesIndex").ok());
    // Comparing the row count as well as the three known keys catches stray rows. The map is
    // indexed only after count() has found the key, so the lookup never adds an entry to it.
    auto check = [&](std::map<std::string, int> expected) {
        ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                           EXPECT_EQ(t.secondaryIndexRowCount("likesIndex"), expected.size());
                           for (const char* k : {"u1", "u2", "u3"}) {
                               auto row = t.secondaryIndexRow("likesIndex", k, "topUser");
                               if (expected.count(k)) {
                                   ASSERT_TRUE(row) << k;
                                   EXPECT_EQ((*row)["likes"], Value(expected[k])) << k;
                               } else {
                                   EXPECT_FALSE(row) << k;
                               }
                           }
                       }).ok());
    };
    check({{"u1", 5}});
    write([](KVReadWriteTransaction& t) {
        t.setObject(Value{{"kind", "RHOUser"}, {"likes", 9}}, "u3", "topUser");
        t.setObject(Value{{"kind", "RHOUser"}, {"likes", 6}}, "u1", "topUser");
        // u3 is indexed and then changes kind within the same transaction, so the commit must
        // leave no row for it, not the earlier one with 9.
        t.setObject(Value{{"kind", "RHOUserSubclass"}, {"likes", 1}}, "u3", "topUser");  // no longer indexed
    });
    check({{"u1", 6}});
    write([](KVReadWriteTransaction& t) { t.removeObject("u1", "topUser"); });
    check({});
}

// Builds a small graph in which one removal has to travel over several edges, first in a
// transaction that rolls back and then in one that commits.
TEST_F(KVExtensionsTest, RelationshipDeleteRulesCascadeAndFilesGoOnlyAfterTheCommit) {
    std::string file = AppFolders::privateDataPath() + "/cover.bin";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before an edge refers to it.
    std::ofstream(file) << "cover";
    // A "parent" lists children (deleted with it), a shared asset (deleted with its last user) and
    // optionally a file; a "child" belongs to its parent (deleted when the parent goes).
    auto edges = [](const KVViewItem& i) -> std::optional<std::vector<KVEdge>> {
        const Value& v = i.object.value();
        // Only objects with children or an owner get edges; an asset or file entry alone is not
        // enough to pass this check.
        if (!v.contains("children") && !v.contains("owner")) return std::nullopt;
        std::vector<KVEdge> out;
        if (const auto* kids = v["children"].ifArray())
            for (const auto& k : *kids) out.push_back(KVEdge{"child", "nodes", k.stringValue(), "", KVDeleteDestinationIfSourceDeleted});
        if (v.contains("asset")) out.push_back(KVEdge{"asset", "assets", v["asset"].stringValue(), "", KVDeleteDestinationIfAllSourcesDeleted});
        // A file edge leaves the destination collection and key empty and carries a path instead.
        if (v.contains("file")) out.push_back(KVEdge{"file", "", "", v["file"].stringValue(), KVDeleteDestinationIfSourceDeleted});
        if (v.contains("owner")) out.push_back(KVEdge{"owner", "nodes", v["owner"].stringValue(), "", KVDeleteSourceIfDestinationDeleted});
        return out;
    };
    ASSERT_TRUE(db_->registerExtension(std::make_shared<KVRelationship>(edges), "relationship").ok());
    write([&](KVReadWriteTransaction& t) {
        // p1 names c1, c2 and shared before they are written; they exist by the time the
        // transaction ends.
        t.setObject(Value{{"children", Value::array({"c1", "c2"})}, {"asset", "shared"}, {"file", file}}, "p1", "nodes");
        // The empty children array matters: without it the check above would return nullopt, p2
        // would have no asset edge, and shared would lose its last user together with p1.
        t.setObject(Value{{"asset", "shared"}, {"children", Value::array()}}, "p2", "nodes");
        t.setObject(Value("child"), "c1", "nodes");
        t.setObject(Value("child"), "c2", "nodes");
        // pet is reached only through c1, so its removal shows that a cascaded delete sets off
        // further rules.
        t.setObject(Value{{"owner", "c1"}}, "pet", "nodes");
        t.setObject(Value("asset"), "shared", "assets");
        t.setObject(Value("unrelated"), "u", "nodes");
    });
    // Rolled back: nothing is removed, the file stays.
    EXPECT_FALSE(rw_->readWrite([](KVReadWriteTransaction& t) {
                        t.removeObject("p1", "nodes");
                        t.rollback();
                    }).ok());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(readValue(*bg_, "c1", "nodes").isNull());

    write([](KVReadWriteTransaction& t) { t.removeObject("p1", "nodes"); });
    auto keys = [&](const std::string& collection) {
        std::vector<std::string> k;
        (void)bg_->read([&](KVReadTransaction& t) { k = t.allKeysInCollection(collection); });
        return k;
    };
    // c1 and c2 went with p1, pet with c1; the shared asset stays while p2 uses it.
    EXPECT_EQ(keys("nodes"), (std::vector<std::string>{"p2", "u"}));
    EXPECT_EQ(keys("assets"), std::vector<std::string>{"shared"});
    EXPECT_FALSE(std::filesystem::exists(file));
    // p2 is the last source of the shared asset, so removing it empties "assets", while u, which
    // has no edges, stays.
    write([](KVReadWriteTransaction& t) { t.removeObject("p2", "nodes"); });
    EXPECT_TRUE(keys("assets").empty());
    EXPECT_EQ(keys("nodes"), std::vector<std::string>{"u"});
}

// A custom extension is kept as the same shared object, with its version tag readable through the
// registry, and a null extension is refused.
TEST_F(KVExtensionsTest, CustomExtensionsAreRecordedByName) {
    auto custom = std::make_shared<KVCustomExtension>("7");
    ASSERT_TRUE(db_->registerExtension(custom, "custom").ok());
    EXPECT_EQ(db_->registeredExtension("custom"), custom);
    EXPECT_EQ(db_->registeredExtension("custom")->versionTag(), "7");
    EXPECT_EQ(db_->registeredExtensionNames(), std::vector<std::string>{"custom"});
    EXPECT_FALSE(db_->registerExtension(nullptr, "x").ok());
}

}  // namespace
}  // namespace rh::test
