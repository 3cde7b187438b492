// The list contract: the base list's defaults, null rows, the row type's two tests, and the synced
// copies that the forwarding proxy feeds.
#include <stdexcept>

#include "ListsTestSupport.h"
#include "lists/NQSyncedFetchedResultsController.h"
#include "platform/kvstore/KVObject.h"
#include "store/RHOUser.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// A list of `count` rows in each of `sections` sections whose odd rows (or all rows) are null.
class HoleyList final : public NQBaseFetchedResultsController {
public:
    // The section and row counts are free of each other, so a test can ask for no sections while
    // rows are still reported.
    HoleyList(size_t sections, size_t count, bool allNull = false)
        : sections_(sections), count_(count), allNull_(allNull) {}
    size_t numberOfSections() const override { return sections_; }
    size_t numberOfObjectsInSection(size_t) const override { return count_; }
    // The id is built from section and row, as in "1-2", so a test can tell which position a
    // fetched row came from.
    NQObject objectAtIndexPath(IndexPath p) const override {
        if (allNull_ || p.row % 2 == 1) return NQObject();
        return itemRow(std::to_string(p.section) + "-" + std::to_string(p.row));
    }

private:
    size_t sections_;
    size_t count_;
    bool allNull_;
};

class ListContractTest : public ::testing::Test {
protected:
    TestHome home_;
};

// The base list acts as one empty section: lookups find nothing, and both loading calls finish
// without adding rows.
TEST_F(ListContractTest, TheBaseListsDefaultsAreNeutral) {
    auto list = std::make_shared<NQBaseFetchedResultsController>();
    EXPECT_FALSE(list->skipDataDiffChange());
    EXPECT_EQ(list->numberOfSections(), 1u);
    EXPECT_EQ(list->numberOfObjectsInSection(0), 0u);
    EXPECT_TRUE(list->representingObjectForSection(0).isNull());
    EXPECT_TRUE(list->representingKeyForSection(0).isNull());
    EXPECT_TRUE(list->objectAtIndexPath(IndexPath{0, 0}).isNull());
    EXPECT_EQ(list->indexPathForObject(itemRow("A")), std::nullopt);
    EXPECT_EQ(list->indexPathForObjectWithSameIdentifierWithObject(itemRow("A")), std::nullopt);
    EXPECT_FALSE(list->hasMore());
    EXPECT_FALSE(list->hasContent());
    EXPECT_TRUE(list->arrayOfObjectsInFirstSection().empty());
    EXPECT_EQ(list->child(), nullptr);
    list->deleteObject(itemRow("A"));  // does nothing
    // The default same-item rule is plain equality, so the same id in another version counts as a
    // different item. Lists that track versions of an item have to supply their own comparator.
    auto same = list->itemHasSameIdentifierComparator();
    EXPECT_TRUE(same(itemRow("A"), itemRow("A")));
    EXPECT_FALSE(same(itemRow("A"), itemRow("A", 1)));

    // Completes at once, once, with no error; a null completion is allowed.
    list->refreshWithCompletion({});
    list->loadMoreWithCompletion(Completion<>());
    CallOutcome refresh, more;
    list->refreshWithCompletion(refresh.completion());
    list->loadMoreWithCompletion(more.completion());
    EXPECT_EQ(refresh.calls, 1);
    EXPECT_FALSE(refresh.error);
    EXPECT_EQ(more.calls, 1);
    EXPECT_FALSE(more.error);
}

// Of rows 0, 1 and 2 in a section, row 1 is null, so two sections give 2 * 2 = 4 fetched objects
// in section order. The first-section array is a plain copy of the positions and keeps the null,
// hence its size of 3.
TEST_F(ListContractTest, NullRowsAreLeftOutOfTheFetchedObjectsAndOfHasContent) {
    HoleyList twoSections(2, 3);
    const NQObjectArray fetched = twoSections.fetchedObjects();
    ASSERT_EQ(fetched.size(), 4u);
    EXPECT_EQ(fetched[0], itemRow("0-0"));
    EXPECT_EQ(fetched[1], itemRow("0-2"));
    EXPECT_EQ(fetched[2], itemRow("1-0"));
    EXPECT_EQ(fetched[3], itemRow("1-2"));
    EXPECT_TRUE(twoSections.hasContent());
    EXPECT_EQ(twoSections.arrayOfObjectsInFirstSection().size(), 3u) << "section 0 as it stands, holes included";

    EXPECT_FALSE(HoleyList(2, 4, true).hasContent()) << "rows that are all null are no content";
    EXPECT_TRUE(HoleyList(2, 4, true).fetchedObjects().empty());
    EXPECT_FALSE(HoleyList(1, 0).hasContent());
    // With no sections the list still reports 5 rows for section 0, so the empty results show that
    // the section count is respected before rows are read.
    HoleyList noSections(0, 5);
    EXPECT_TRUE(noSections.arrayOfObjectsInFirstSection().empty());
    EXPECT_TRUE(noSections.fetchedObjects().empty());
}

// Events without a listener are dropped, but the changes behind them still take effect: the
// refresh brings A and B, and the delete leaves B.
TEST_F(ListContractTest, AListWithNeitherDelegateNorCopyDropsItsEvents) {
    auto list = std::make_shared<ScriptedArrayList>();
    list->nextRefresh = NQObjectArray{itemRow("A"), itemRow("B")};
    CallOutcome outcome;
    list->refreshWithCompletion(outcome.completion());
    list->deleteObject(itemRow("A"));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(list->arrayOfObjectsInFirstSection(), (NQObjectArray{itemRow("B")}));
}

// A screen that lets go of its list from inside an event (the last holder dropping it in
// controllerDidChangeContent, say): the forwarder stops there, touching neither the list nor itself.
class DroppingDelegate final : public NQFetchResultsControllerDelegate {
public:
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType, std::optional<IndexPath>) override {
        drop("object");
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {
        drop("section");
    }
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override { drop("will"); }
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override { drop("did"); }
    void controllerRequestReload(NQBaseFetchedResultsController&) override { drop("reload"); }
    void drop(const char* event) {
        // The event is logged before the list goes, because the reset may destroy the list whose
        // forwarder is still on the call stack.
        heard.push_back(event);
        held.reset();
    }
    // This strong reference makes no ownership cycle, because outside an open batch a list does
    // not keep its delegate alive.
    std::shared_ptr<NQBaseFetchedResultsController> held;
    std::vector<std::string> heard;
};

// Each case sends one kind of event through the forwarder while the delegate is the list's sole
// owner, so the list is destroyed in the middle of that call.
TEST_F(ListContractTest, ADelegateThatDropsTheListWhileHandlingAnEventLeavesTheForwarderSound) {
    struct Case {
        const char* event;
        std::function<void(NQFetchedResultsControllerDelegateProxy&)> send;
    };
    const Case cases[] = {
        {"did", [](NQFetchedResultsControllerDelegateProxy& p) { p.didChangeContent(); }},
        {"will", [](NQFetchedResultsControllerDelegateProxy& p) { p.willChangeContent(); }},
        {"reload", [](NQFetchedResultsControllerDelegateProxy& p) { p.requestReload(); }},
        {"object",
         [](NQFetchedResultsControllerDelegateProxy& p) {
             p.didChangeObject(itemRow("A"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 0});
         }},
        {"section",
         [](NQFetchedResultsControllerDelegateProxy& p) { p.didChangeSection(nullptr, 0, NQFetchedResultsChangeType::Insert); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        auto delegate = std::make_shared<DroppingDelegate>();
        std::weak_ptr<NQBaseFetchedResultsController> watch;
        {
            // Its own allocation (not make_shared), so that the memory goes with the list.
            std::shared_ptr<ScriptedArrayList> list(new ScriptedArrayList());
            list->setDelegate(delegate);
            delegate->held = list;
            watch = list;
        }
        // The locked pointer is a temporary that ends with this statement, which leaves the
        // delegate as the sole owner again. The raw proxy pointer goes stale during the send below
        // and must not be used after it.
        auto* proxy = &watch.lock()->realDeleagte();
        c.send(*proxy);
        EXPECT_EQ(delegate->heard, std::vector<std::string>{c.event});
        EXPECT_TRUE(watch.expired()) << "the list is let go once the event is handed on";
    }
}

// A delegate that logs what it hears under its name into a log it shares with the test (so that
// the log outlives it), and on one chosen event lets go of what it holds: the list, or itself.
class BatchLoggingDelegate final : public NQFetchResultsControllerDelegate {
public:
    BatchLoggingDelegate(std::string name, std::shared_ptr<std::vector<std::string>> log)
        : name_(std::move(name)), log_(std::move(log)) {}
    // The entry goes to the shared log, which the test still holds, so the moment of destruction
    // can be read after the delegate is gone.
    ~BatchLoggingDelegate() override {
        if (logGone) log_->push_back(name_ + ":gone");
    }
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType, std::optional<IndexPath> newIndexPath) override {
        // The new row becomes part of the name, so an insert at row 3 is logged as "object3"; an
        // event without a new path is logged as plain "object".
        heard("object" + (newIndexPath ? std::to_string(newIndexPath->row) : std::string()));
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {
        heard("section");
    }
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override { heard("will"); }
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override {
        // Logging comes before the throw, so the log shows that the event arrived even when the
        // handler fails.
        heard("did");
        if (throwOnDid) throw std::runtime_error("did-change failed");
    }
    void controllerRequestReload(NQBaseFetchedResultsController&) override { heard("reload"); }

    // This is compared with the whole event name, so an object event has to be given with its row,
    // as in "object0".
    std::string dropListOn;  // the event on which `list` is let go
    std::shared_ptr<NQBaseFetchedResultsController> list;
    bool throwOnDid = false;
    bool logGone = false;  // logs "gone" when it is destroyed

private:
    void heard(const std::string& event) {
        // The list is released before the entry is written, the reverse of DroppingDelegate. If
        // the open batch was the delegate's last owner, the forwarder must hold the delegate
        // through this call, or the members read below would be gone.
        if (event == dropListOn) list.reset();
        // Read after the list went: the delegate itself must still be alive here.
        log_->push_back(name_ + ":" + event);
    }
    std::string name_;
    std::shared_ptr<std::vector<std::string>> log_;
};

using EventLog = std::shared_ptr<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// This goes straight to the forwarder and leaves the list's rows alone. The row number just marks
// the event so that it can be recognised in the log.
void sendInsert(NQBaseFetchedResultsController& list, size_t row) {
    list.realDeleagte().didChangeObject(itemRow("A"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, row});
}

// The delegate is looked up anew for each event, not fixed when the batch opens: second hears
// object1 without ever hearing a will-change, object2 reaches nobody, and first, set again, hears
// the did-change.
TEST_F(ListContractTest, ADelegateSetAnewInsideABatchHearsTheRestOfItAndTheOldOneNoMore) {
    auto log = std::make_shared<Strings>();
    auto list = std::make_shared<ScriptedArrayList>();
    auto first = std::make_shared<BatchLoggingDelegate>("first", log);
    auto second = std::make_shared<BatchLoggingDelegate>("second", log);
    list->setDelegate(first);
    list->realDeleagte().willChangeContent();
    sendInsert(*list, 0);
    list->setDelegate(second);
    sendInsert(*list, 1);
    list->setDelegate({});
    sendInsert(*list, 2);  // no delegate: heard by nobody
    list->setDelegate(first);
    list->realDeleagte().didChangeContent();
    EXPECT_EQ(*log, (Strings{"first:will", "first:object0", "second:object1", "first:did"}));

    // Nothing is held once the batch closed.
    std::weak_ptr<BatchLoggingDelegate> watchFirst = first, watchSecond = second;
    first.reset();
    second.reset();
    EXPECT_TRUE(watchFirst.expired());
    EXPECT_TRUE(watchSecond.expired());
}

// Three stages follow: events outside a batch, a delegate released inside one, and nested batches.
// The weak pointer shows in each stage whether the forwarder is holding the delegate.
TEST_F(ListContractTest, ABatchKeepsItsDelegateUntilItsDidChangeHasBeenHandedOn) {
    auto log = std::make_shared<Strings>();
    auto list = std::make_shared<ScriptedArrayList>();
    auto delegate = std::make_shared<BatchLoggingDelegate>("d", log);
    std::weak_ptr<BatchLoggingDelegate> watch = delegate;
    list->setDelegate(delegate);

    // Outside a batch the delegate is held only while it handles an event.
    sendInsert(*list, 0);
    list->realDeleagte().requestReload();
    delegate.reset();
    EXPECT_TRUE(watch.expired()) << "an event outside a batch keeps no hold";
    // The delegate is already gone, so this event must find no one; the log checked next still
    // ends with the reload.
    sendInsert(*list, 1);
    EXPECT_EQ(*log, (Strings{"d:object0", "d:reload"}));

    // Inside one, a delegate its owner lets go hears the batch to its end, then goes.
    log->clear();
    delegate = std::make_shared<BatchLoggingDelegate>("d", log);
    watch = delegate;
    list->setDelegate(delegate);
    list->realDeleagte().willChangeContent();
    // This drops the owner's reference while the batch is open, so from here on the batch alone
    // keeps the delegate alive.
    delegate.reset();
    EXPECT_FALSE(watch.expired()) << "held by the open batch";
    sendInsert(*list, 0);
    list->realDeleagte().didChangeSection(nullptr, 0, NQFetchedResultsChangeType::Insert);
    list->realDeleagte().didChangeContent();
    EXPECT_EQ(*log, (Strings{"d:will", "d:object0", "d:section", "d:did"}));
    EXPECT_TRUE(watch.expired()) << "let go with the did-change";

    // Batches opened inside one another close with the outermost.
    log->clear();
    delegate = std::make_shared<BatchLoggingDelegate>("d", log);
    watch = delegate;
    list->setDelegate(delegate);
    // The two will-changes make a depth of 2. The first did-change lowers it to 1 and the hold
    // stays, so object3 is still heard; the second lowers it to 0 and the delegate goes.
    list->realDeleagte().willChangeContent();
    list->realDeleagte().willChangeContent();
    delegate.reset();
    list->realDeleagte().didChangeContent();
    EXPECT_FALSE(watch.expired()) << "one batch is still open";
    sendInsert(*list, 3);
    list->realDeleagte().didChangeContent();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(*log, (Strings{"d:will", "d:will", "d:did", "d:object3", "d:did"}));
}

// Three kinds of event are tried, since each takes its own way through the forwarder and each must
// keep the delegate alive until its handler has returned.
TEST_F(ListContractTest, ADelegateHeldOnlyByTheBatchOutlivesTheListItDropsInsideIt) {
    // The delegate's only owner is the open batch; it lets the list (and so the batch) go while it
    // handles an event, and logs afterwards: it must still be alive then, and go after it returned.
    for (const std::string event : {"object0", "section", "did"}) {
        SCOPED_TRACE(event);
        auto log = std::make_shared<Strings>();
        std::weak_ptr<BatchLoggingDelegate> watchDelegate;
        std::weak_ptr<NQBaseFetchedResultsController> watchList;
        NQFetchedResultsControllerDelegateProxy* proxy = nullptr;
        {
            std::shared_ptr<ScriptedArrayList> list(new ScriptedArrayList());
            auto delegate = std::make_shared<BatchLoggingDelegate>("d", log);
            // From the will-change on, list and delegate own each other: the delegate holds the
            // list and the list's open batch holds the delegate. Letting go of the list on the
            // chosen event is what breaks the cycle, so that event must really be sent.
            delegate->list = list;
            delegate->dropListOn = event;
            delegate->logGone = true;
            list->setDelegate(delegate);
            watchDelegate = delegate;
            watchList = list;
            // The pointer is taken while the list is still in scope, and it stays valid for as
            // long as the delegate holds the list.
            proxy = &list->realDeleagte();
            proxy->willChangeContent();
        }
        // This has to stop the test when it fails, because the proxy belongs to the list and could
        // not be used without it.
        ASSERT_FALSE(watchList.expired()) << "the delegate holds the list";
        ASSERT_FALSE(watchDelegate.expired()) << "the batch holds the delegate";
        if (event == "section") proxy->didChangeSection(nullptr, 0, NQFetchedResultsChangeType::Insert);
        else if (event == "did") proxy->didChangeContent();
        else proxy->didChangeObject(itemRow("A"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 0});
        EXPECT_TRUE(watchList.expired());
        EXPECT_TRUE(watchDelegate.expired()) << "let go once it returned";
        // The order is the point: "gone" comes after the event's own entry, so the delegate was
        // destroyed after its handler had finished logging, not during the reset inside it.
        EXPECT_EQ(*log, (Strings{"d:will", "d:" + event, "d:gone"}));
    }
}

// If the throw left the batch open, its hold would keep the delegate alive after the test lets go
// of it, and the next event would still be heard.
TEST_F(ListContractTest, ADidChangeThatThrowsStillClosesItsBatch) {
    auto log = std::make_shared<Strings>();
    auto list = std::make_shared<ScriptedArrayList>();
    auto delegate = std::make_shared<BatchLoggingDelegate>("d", log);
    std::weak_ptr<BatchLoggingDelegate> watch = delegate;
    delegate->throwOnDid = true;
    list->setDelegate(delegate);
    list->realDeleagte().willChangeContent();
    // The exception is passed on to the caller, so closing the batch must not depend on the
    // handler returning normally.
    EXPECT_THROW(list->realDeleagte().didChangeContent(), std::runtime_error);
    delegate.reset();
    EXPECT_TRUE(watch.expired()) << "the batch closed on the way out";
    sendInsert(*list, 0);  // outside a batch now: heard by nobody, and nothing is left behind
    EXPECT_EQ(*log, (Strings{"d:will", "d:did"}));
}

// Equality goes by content, identity by the underlying object. A copied row keeps its identity,
// while rows built separately from the same content are equal but not identical.
TEST_F(ListContractTest, RowsCompareByTheirOwnEqualityAndByIdentity) {
    // Each call makes a new user, so two calls with the same bid give models that are equal but
    // distinct.
    auto user = [](const std::string& bid) {
        auto u = std::make_shared<RHOUser>();
        u->setBid(bid);
        return u;
    };
    const NQObject value = itemRow("A");
    const NQObject valueCopy = value;
    const NQObject model(user("b1"));
    const NQObject kv(KVObject::make(Value{{"id", "A"}}));
    struct Case {
        const char* what;
        NQObject a;
        NQObject b;
        bool equal;
        bool identical;
    };
    const Case cases[] = {
        {"a copy of one row", value, valueCopy, true, true},
        {"values with the same content", value, itemRow("A"), true, false},
        {"values with other content", value, itemRow("A", 1), false, false},
        {"models with the same fields", model, NQObject(user("b1")), true, false},
        {"models with other fields", model, NQObject(user("b2")), false, false},
        {"stored objects with the same value", kv, NQObject(KVObject::make(Value{{"id", "A"}})), true, false},
        {"a value and a stored object", value, kv, false, false},
        {"two null rows", NQObject(), NQObject(Value()), true, true},
        {"a null row and a value", NQObject(), value, false, false},
    };
    for (const Case& c : cases) {
        // Equality is checked in both directions, because the two sides can be of different kinds
        // and the result must not depend on which one is asked.
        EXPECT_EQ(c.a.isEqual(c.b), c.equal) << c.what;
        EXPECT_EQ(c.b.isEqual(c.a), c.equal) << c.what;
        EXPECT_EQ(c.a.isIdenticalTo(c.b), c.identical) << c.what;
    }
    // A reference to a model of the newer pipeline becomes that model.
    NQObject::registerNewerPipelineModels();
    // The reference keeps the identity of the model: a row made from it is identical to one made
    // from the same pointer, whereas another user with the bid b3 is equal to it and no more.
    auto shared = user("b3");
    const NQObject fromReference(Value::reference(shared));
    EXPECT_EQ(fromReference.kind(), NQObject::Kind::Model);
    EXPECT_TRUE(fromReference.isIdenticalTo(NQObject(shared)));
    EXPECT_TRUE(fromReference.isEqual(NQObject(user("b3"))));
}

// Synced copies

class SyncedCopyTest : public ListContractTest {
protected:
    // The fixture owns the parent's delegate for the length of the test, since the list itself
    // would not keep it alive.
    void SetUp() override {
        parent_ = std::make_shared<ScriptedArrayList>();
        parentDelegate_ = std::make_shared<RecordingDelegate>();
        parent_->setDelegate(parentDelegate_);
    }
    // The caller must keep the returned pointer; once it is dropped outside a batch, the copy has
    // no delegate left to inform.
    std::shared_ptr<RecordingDelegate> watch(const std::shared_ptr<NQBaseFetchedResultsController>& copy) {
        auto d = std::make_shared<RecordingDelegate>();
        copy->setDelegate(d);
        return d;
    }
    std::shared_ptr<ScriptedArrayList> parent_;
    std::shared_ptr<RecordingDelegate> parentDelegate_;
};

TEST_F(SyncedCopyTest, ARunReachesTheDelegateAndEveryCopyAsItsEventsOneByOne) {
    // A delegate that takes no runs gets each run as the single events it stands for, in order, each
    // with its own row (a null row for a run without rows); copies get it through their proxies.
    parentDelegate_ = std::make_shared<RecordingDelegate>(false);
    // The mirror is off for both delegates because the runs below name rows the parent does not
    // have, and a replay would not match the empty list.
    parent_->setDelegate(parentDelegate_);
    auto copy = parent_->syncedFetchedResultsController();
    auto copyDelegate = std::make_shared<RecordingDelegate>(false);
    copy->setDelegate(copyDelegate);
    const NQObjectArray rows{itemRow("A"), itemRow("B"), itemRow("C")};
    auto& proxy = parent_->realDeleagte();
    proxy.willChangeContent();
    // The fields are the type, the section, the first row, the count and the rows. First row 1
    // with count 2 stands for the deletes of rows 1 and 2; having no rows, both carry a null
    // object.
    proxy.didChangeObjects({NQFetchedResultsChangeType::Delete, 0, 1, 2, nullptr});
    proxy.didChangeObjects({NQFetchedResultsChangeType::Insert, 0, 3, 3, rows.data()});
    // The section is 2 here and the first row 0, so the brief is update(0,2). The pointer to the
    // third row shows that a run reads from where its pointer stands: the event must carry C.
    proxy.didChangeObjects({NQFetchedResultsChangeType::Update, 2, 0, 1, rows.data() + 2});
    proxy.didChangeObjects({NQFetchedResultsChangeType::Insert, 0, 9, 0, nullptr});  // empty: nothing
    proxy.didChangeContent();
    // (row,section)
    const std::vector<std::string> expected{"will",        "delete(1,0)", "delete(2,0)", "insert(3,0)",
                                            "insert(4,0)", "insert(5,0)", "update(0,2)", "did"};
    for (const auto* d : {parentDelegate_.get(), copyDelegate.get()}) {
        EXPECT_EQ(d->briefs(), expected);
        // The size is asserted before the events are read by index. Index 1 is the first delete, 3
        // and 5 are the first and last insert, and 6 is the update.
        ASSERT_EQ(d->events().size(), expected.size());
        EXPECT_TRUE(d->events()[1].object.isNull());
        EXPECT_EQ(d->events()[1].newIndexPath, std::nullopt);
        EXPECT_EQ(d->events()[3].indexPath, std::nullopt);
        EXPECT_TRUE(d->events()[3].object.isIdenticalTo(rows[0]));
        EXPECT_TRUE(d->events()[5].object.isIdenticalTo(rows[2]));
        EXPECT_TRUE(d->events()[6].object.isIdenticalTo(rows[2]));
    }
    EXPECT_EQ(parentDelegate_->events()[3].list, parent_.get());
    EXPECT_EQ(copyDelegate->events()[3].list, copy.get()) << "the copy names itself";
}

// The refresh is asked of the copy, but the rows are scripted on the parent, so two rows in the
// copy show that the call was passed on.
TEST_F(SyncedCopyTest, ACopysRefreshRefreshesTheParentAndItsDelegateGetsTheParentsEventsAsItsOwn) {
    auto copy = parent_->syncedFetchedResultsController();
    EXPECT_EQ(parent_->child(), copy);
    auto copyDelegate = watch(copy);
    parent_->nextRefresh = NQObjectArray{itemRow("A"), itemRow("B")};
    CallOutcome outcome;
    copy->refreshWithCompletion(outcome.completion());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(copy->numberOfObjectsInSection(0), 2u);
    EXPECT_EQ(copy->fetchedObjects(), parent_->fetchedObjects());
    // Equal briefs also mean equally many events, so the loop can index both recordings with one
    // counter.
    ASSERT_EQ(copyDelegate->briefs(), parentDelegate_->briefs());
    for (size_t i = 0; i < copyDelegate->events().size(); ++i) {
        EXPECT_EQ(copyDelegate->events()[i].list, copy.get()) << "the copy is the list argument";
        EXPECT_EQ(parentDelegate_->events()[i].list, parent_.get());
        // Both delegates must see the same number of rows at the same event, so a copy must not
        // run ahead of its parent or lag behind it.
        EXPECT_EQ(copyDelegate->events()[i].countAtEvent, parentDelegate_->events()[i].countAtEvent);
    }
    EXPECT_TRUE(copyDelegate->problems().empty()) << copyDelegate->problemText();
}

// Events travel depth first: the first copy passes an event on to its own copy before the parent
// turns to the second one, hence parent, first, grandchild, second. The grandchild belongs to the
// first copy and is not among the parent's two children.
TEST_F(SyncedCopyTest, EveryLiveCopyAndACopyOfACopyGetTheEventsInCreationOrder) {
    auto first = parent_->syncedFetchedResultsController();
    auto second = parent_->copy();
    auto grandchild = first->syncedFetchedResultsController();
    EXPECT_EQ(parent_->child(), second) << "the newest copy is the child";
    EXPECT_EQ(parent_->children().size(), 2u);

    std::vector<std::string> order;
    // This logs the will-change alone, so each list adds one entry to the order per refresh.
    struct OrderDelegate final : NQFetchResultsControllerDelegate {
        std::vector<std::string>* order;
        std::string name;
        void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                       NQFetchedResultsChangeType, std::optional<IndexPath>) override {}
        void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*,
                                        size_t, NQFetchedResultsChangeType) override {}
        void controllerWillChangeContent(NQBaseFetchedResultsController&) override { order->push_back(name); }
        void controllerDidChangeContent(NQBaseFetchedResultsController&) override {}
        void controllerRequestReload(NQBaseFetchedResultsController&) override {}
    };
    auto named = [&](const std::shared_ptr<NQBaseFetchedResultsController>& list, const std::string& name) {
        auto d = std::make_shared<OrderDelegate>();
        d->order = &order;
        d->name = name;
        list->setDelegate(d);
        return d;
    };
    // These four pointers are what keeps the delegates alive, as the lists do not own them.
    auto p = named(parent_, "parent");
    auto f = named(first, "first");
    auto s = named(second, "second");
    auto g = named(grandchild, "grandchild");
    parent_->nextRefresh = NQObjectArray{itemRow("A")};
    parent_->refreshWithCompletion({});
    EXPECT_EQ(order, (std::vector<std::string>{"parent", "first", "grandchild", "second"}));
    EXPECT_EQ(grandchild->numberOfObjectsInSection(0), 1u);

    // A copy let go of stops receiving; the others keep going.
    order.clear();
    // The delegate of the first copy is still held by the test, so what silences it later is the
    // end of the copy itself.
    first.reset();
    EXPECT_EQ(parent_->children().size(), 2u) << "the grandchild keeps the first copy alive";
    // A copy owns the list it was made from, so releasing the grandchild releases the first copy
    // too. The parent does not own its copies, and its count falls to 1.
    grandchild.reset();
    EXPECT_EQ(parent_->children().size(), 1u);
    parent_->refreshWithCompletion({});
    EXPECT_EQ(order, (std::vector<std::string>{"parent", "second"}));
}

// Ownership runs from copy to parent: with the test's own reference gone, the copy alone keeps the
// parent alive, and the parent goes when the copy does.
TEST_F(SyncedCopyTest, ACopyKeepsItsParentAliveAndAnswersEveryQuestionFromIt) {
    std::weak_ptr<ScriptedArrayList> weakParent = parent_;
    // Matching by id is what lets the checks below find B in version 3 at row 1 and take A in
    // version 2 for the same item as A.
    parent_->compareById = true;
    parent_->nextRefresh = NQObjectArray{itemRow("A"), itemRow("B")};
    parent_->refreshWithCompletion({});
    auto copy = parent_->syncedFetchedResultsController();
    parent_.reset();
    ASSERT_FALSE(weakParent.expired());
    EXPECT_EQ(copy->numberOfSections(), 1u);
    EXPECT_EQ(copy->indexPathForObject(itemRow("B")), (IndexPath{0, 1}));
    EXPECT_EQ(copy->indexPathForObjectWithSameIdentifierWithObject(itemRow("B", 3)), (IndexPath{0, 1}));
    EXPECT_TRUE(copy->itemHasSameIdentifierComparator()(itemRow("A"), itemRow("A", 2)));
    EXPECT_TRUE(copy->hasContent());
    // The copy has no rows of its own, so the delete is carried out on the parent and the copy
    // then reads the remaining row from there.
    copy->deleteObject(itemRow("A"));
    EXPECT_EQ(copy->fetchedObjects(), (NQObjectArray{itemRow("B")}));
    copy.reset();
    EXPECT_TRUE(weakParent.expired());
}

}  // namespace
}  // namespace rh::test
