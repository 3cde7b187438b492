/*
 * Checks how a list that reads its rows from a grouped view of a key-value database turns
 * committed writes into delegate events. The tests write notes, let the notifications arrive with
 * settle, then compare the recorded events with the rows the list reports. Most of them settle and
 * clear or swap the delegate before the write under test, because registering the view sends a
 * reload of its own. Two further delegates stand in for the recording one: the first reads the
 * list back during a row event, the second notes the group name carried by a section event.
 */
#include "KVListsTestSupport.h"

namespace rh::test {
namespace {

class NQKVStoreFetchedResultsControllerTest : public KVListTest {};

TEST_F(NQKVStoreFetchedResultsControllerTest, AnUnregisteredViewShowsNothingClaimsContentThenReloadsOnce) {
    putNote(noteRow("n1", 1));
    auto list = notesList();
    // Until the view is registered, reads find nothing while hasContent is true, so a true answer
    // does not promise that a row can be read.
    EXPECT_EQ(list->numberOfSections(), 0u);
    EXPECT_TRUE(list->hasContent());
    EXPECT_TRUE(list->objectAtIndexPath(IndexPath{0, 0}).isNull());
    settle();  // the registration's update notification
    // n1 was stored before the list existed, so it is announced by the registration's reload and
    // not by an insert.
    EXPECT_EQ(delegate_->briefs(), std::vector<std::string>{"reload"});
    EXPECT_EQ(list->numberOfSections(), 1u);
    EXPECT_EQ(list->representingKeyForSection(0), Value("a"));
    EXPECT_EQ(idsOf(*list), std::vector<std::string>{"n1"});
    // A second list over the registered view has its mappings at once.
    auto second = notesList();
    EXPECT_EQ(second->numberOfObjectsInSection(0), 1u);
}

TEST_F(NQKVStoreFetchedResultsControllerTest, OtherDatabasesAndUntouchingUpdatesAreSilentYetCountsFollow) {
    auto list = notesList();
    settle();
    delegate_->clear();
    // The other user's row goes into the same collection under a valid key, so the database is
    // what sets it apart from a change the list would report.
    auto other = RHOKVStoreManager::initWithUserId("43");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
        t.setObject(noteRow("x", 1), "x", kNotes);
    }).ok());
    settle();
    EXPECT_TRUE(delegate_->events().empty());
    // This write is in the list's own database but in a collection the view does not cover.
    write([](KVReadWriteTransaction& t) { t.setObject(Value(1), "k", "elsewhere"); });
    settle();
    EXPECT_TRUE(delegate_->events().empty());
    EXPECT_EQ(list->numberOfObjectsInSection(0), 0u);
    // Once the view is registered, hasContent follows the rows, so the same call that was true
    // before registration is now false for an empty view.
    EXPECT_FALSE(list->hasContent());
    // The list reads the newest state after a silent update: a note of another group is not shown.
    putNote(noteRow("b1", 1, "b"));
    settle();
    EXPECT_TRUE(delegate_->events().empty());
    EXPECT_EQ(list->numberOfObjectsInSection(0), 0u);
}

TEST_F(NQKVStoreFetchedResultsControllerTest, SkipModeSendsOneReload) {
    auto list = notesList();
    settle();
    list->setSkipDataDiffChange(true);
    delegate_->clear();
    // Both rows go in by one transaction, which makes one notification and so one reload. The rows
    // themselves are still brought up to date, as the ids below show.
    write([](KVReadWriteTransaction& t) {
        t.setObject(noteRow("n1", 1), "n1", kNotes);
        t.setObject(noteRow("n2", 2), "n2", kNotes);
    });
    settle();
    EXPECT_EQ(delegate_->briefs(), std::vector<std::string>{"reload"});
    EXPECT_EQ(idsOf(*list), (std::vector<std::string>{"n1", "n2"}));
}

TEST_F(NQKVStoreFetchedResultsControllerTest, EachChangeKindCarriesTheTablesObjectAndPaths) {
    for (int i = 1; i <= 3; ++i) putNote(noteRow("n" + std::to_string(i), i * 10));
    auto list = notesList();
    settle();
    struct Case {
        std::string name;
        std::function<void(KVReadWriteTransaction&)> change;
        std::vector<std::string> briefs;
        // A delete event carries a null object, so its case leaves this empty and the loop checks
        // for null instead.
        std::string objectId;  // of the row event ("" for none)
        std::vector<std::string> after;
    };
    // The cases share one list and build on each other, so their order matters. The sort values
    // start as 10, 20 and 30; n4 with 15 lands at row 1 and pushes n2 to row 2, which is where the
    // next case deletes it. Paths are printed as row, then section. Rewriting n1 from 10 to 40
    // takes it from row 0 to row 2.
    const std::vector<Case> cases = {
        {"insert", [](auto& t) { t.setObject(noteRow("n4", 15), "n4", kNotes); },
         {"will", "insert(1,0)", "did"}, "n4", {"n1", "n4", "n2", "n3"}},
        {"delete", [](auto& t) { t.removeObject("n2", kNotes); }, {"will", "delete(2,0)", "did"}, "",
         {"n1", "n4", "n3"}},
        {"update", [](auto& t) { t.setObject(noteRow("n3", 30, "a", 1), "n3", kNotes); },
         {"will", "update(2,0)", "did"}, "n3", {"n1", "n4", "n3"}},
        {"move", [](auto& t) { t.setObject(noteRow("n1", 40), "n1", kNotes); },
         {"will", "move(0,0->2,0)", "did"}, "n1", {"n4", "n3", "n1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->clear();
        write(c.change);
        settle();
        EXPECT_EQ(delegate_->briefs(), c.briefs);
        // The row event is read at index 1, between "will" and "did", so the size has to be
        // certain first.
        ASSERT_EQ(delegate_->events().size(), 3u);
        const NQObject& object = delegate_->events()[1].object;
        if (c.objectId.empty()) {
            EXPECT_TRUE(object.isNull());
        } else {
            EXPECT_EQ(object.value()["id"], Value(c.objectId));
        }
        EXPECT_EQ(idsOf(*list), c.after);
    }
    // The delegate still holds the events of the last case, the move, and this reads the row as
    // that write left it.
    EXPECT_EQ(delegate_->events()[1].object.value()["v"], Value(0));
    EXPECT_EQ(list->indexPathForObject(list->objectAtIndexPath(IndexPath{0, 1})), (IndexPath{0, 1}));
    // n2 went in the delete case, so a newly built copy of it has no path.
    EXPECT_FALSE(list->indexPathForObject(NQObject(noteRow("n2", 20))));
}

// Reads the list while each row event is delivered, as a screen configuring a cell does.
class ReadingDelegate final : public NQFetchResultsControllerDelegate {
public:
    void controllerDidChangeObject(NQBaseFetchedResultsController& list, const NQObject& object,
                                   std::optional<IndexPath> at, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> to) override {
        std::string line = std::to_string(int(type)) + ":" + (object.isNull() ? "-" : object.value()["id"].stringValue());
        // Reading the list at the new path works only if the list already holds the final rows
        // while events are delivered. The logged id would otherwise differ from that of the
        // event's object.
        if (to) line += " shown " + list.objectAtIndexPath(*to).value()["id"].stringValue();
        if (at && !to) line += " at " + std::to_string(at->row);
        log.push_back(line);
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override { log.push_back("did"); }
    void controllerRequestReload(NQBaseFetchedResultsController&) override { log.push_back("reload"); }
    std::vector<std::string> log;
};

TEST_F(NQKVStoreFetchedResultsControllerTest, EveryEventOfABatchCarriesItsOwnRowWhileReceiversReadTheList) {
    for (int i = 1; i <= 4; ++i) putNote(noteRow("n" + std::to_string(i), i * 10));
    auto list = notesList();
    settle();
    auto reader = std::make_shared<ReadingDelegate>();
    // The delegate is swapped after settle, so the registration's reload does not enter this log.
    list->setDelegate(reader);
    write([](KVReadWriteTransaction& t) {
        t.setObject(noteRow("m1", 5), "m1", kNotes);         // a new first row
        t.removeObject("n2", kNotes);                         // a row leaving
        t.setObject(noteRow("m2", 35), "m2", kNotes);        // a new row between n3 and n4
        t.setObject(noteRow("n4", 40, "a", 1), "n4", kNotes);  // a row rewritten in place
    });
    settle();
    EXPECT_EQ(reader->log, (std::vector<std::string>{"2:- at 1", "1:m1 shown m1", "1:m2 shown m2", "4:n4 at 3", "did"}));
    EXPECT_EQ(idsOf(*list), (std::vector<std::string>{"m1", "n1", "n3", "m2", "n4"}));
}

// Records the group names of section events.
class SectionGroupDelegate final : public NQFetchResultsControllerDelegate {
public:
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType type, std::optional<IndexPath>) override {
        log.push_back("row" + std::to_string(int(type)));
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection* section,
                                    size_t index, NQFetchedResultsChangeType type) override {
        // The section is a pointer that may be null, which is logged as "nil" and not
        // dereferenced.
        log.push_back("section" + std::to_string(int(type)) + "@" + std::to_string(index) + ":" +
                      (section ? section->representKey.stringValue() : std::string("nil")));
    }
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override { log.push_back("will"); }
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override { log.push_back("did"); }
    void controllerRequestReload(NQBaseFetchedResultsController&) override { log.push_back("reload"); }
    std::vector<std::string> log;
};

TEST_F(NQKVStoreFetchedResultsControllerTest, DynamicSectionsComeAndGoWithTheirGroupName) {
    putNote(noteRow("a1", 1, "a"));
    // Both lists use the same view and groups and differ in the last argument alone: the dynamic
    // one shows a section while its group has rows, the fixed one shows both groups from the
    // start.
    auto dynamicList = notesList("notes_view", {"a", "b"}, true);
    auto fixedList = notesList("notes_view", {"a", "b"}, false);
    settle();
    auto dynamicEvents = std::make_shared<SectionGroupDelegate>();
    auto fixedEvents = std::make_shared<SectionGroupDelegate>();
    dynamicList->setDelegate(dynamicEvents);
    fixedList->setDelegate(fixedEvents);
    ASSERT_EQ(dynamicList->numberOfSections(), 1u);
    EXPECT_EQ(fixedList->numberOfSections(), 2u);
    dynamicEvents->log.clear();
    fixedEvents->log.clear();
    putNote(noteRow("b1", 1, "b"));
    settle();
    // The first row of a group is covered by the section's insert, so no row event follows it. The
    // fixed list already has section b and gets a row insert for the same write.
    EXPECT_EQ(dynamicEvents->log, (std::vector<std::string>{"will", "section1@1:b", "did"}));
    EXPECT_EQ(fixedEvents->log, (std::vector<std::string>{"will", "row1", "did"}));
    EXPECT_EQ(dynamicList->representingKeyForSection(1), Value("b"));
    dynamicEvents->log.clear();
    write([](KVReadWriteTransaction& t) { t.removeObject("a1", kNotes); });
    settle();
    // Removing the last row of a group takes its section away. The event gives the old index 0 and
    // still carries the name "a", though by then index 0 belongs to b.
    EXPECT_EQ(dynamicEvents->log, (std::vector<std::string>{"will", "section2@0:a", "did"}));
    EXPECT_EQ(dynamicList->representingKeyForSection(0), Value("b"));
}

}  // namespace
}  // namespace rh::test
