/*
 * Drives lists that pull pages, store them in a key-value database and show them through a view of
 * it. A held endpoint keeps its answers back until a test releases them by arrival index, so the
 * test decides how overlapping calls finish. Rows reach the list in two steps: the completion
 * reports the outcome, then the database notification, let through by drain, changes what is
 * shown. The last two tests use scripted rows and no network, to look at duplicate keys, the
 * collection's name and the sort order of a list with one section.
 */
#include "ListsServerSupport.h"
#include "lists/KVStoreViewCreation.h"
#include "lists/NQKVStoreNetworkingFetchedResultsController.h"
#include "lists/NQKVStoreOneSectionSimpleFetchedResultsController.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh::test {
namespace {

constexpr const char* kNetUsers = "netUsers";

// A networked list over the held endpoint, storing users under their "userId", shown by "userId".
class HeldStoredUsersList final : public RHKVStoreNetworkingFetchedResultsController {
public:
    std::string viewKey() const override { return "netUsers_view"; }
    std::shared_ptr<KVExtension> databaseView() const override {
        return KVStoreView::viewWithCollection(kNetUsers, std::vector<std::string>{"all"},
                                               std::vector<std::string>{"userId"});
    }
    std::string collectionKey() const override { return kNetUsers; }
    std::string identifierKeyForObject(const NQObject& row) const override {
        return row.value()["userId"].stringValue();
    }
    // Read from a public flag, so a test can turn clearing on between two refreshes of the same
    // list.
    bool shouldClearPreviousDataOnRefresh() const override { return clearOnRefresh; }
    void configureRefreshServerRequest(NQRequest& request) override { fill(request, 1); }
    void configureLoadMoreServerRequest(NQRequest& request) override { fill(request, 2); }
    bool clearOnRefresh = false;

private:
    // The two requests differ in the page number alone, which is how a test tells a refresh from a
    // load-more at the endpoint.
    static void fill(NQRequest& request, int page) {
        request.setPath(kHeldPagePath);
        request.setParams(Value{{"pageNo", page}, {"pageSize", 20}});
        request.setLoginRequired(false);
    }
};

// Outcomes of a list call: "" for none yet, "ok", or the error's code.
struct NetworkedCallOutcome {
    // The completion holds its own reference to the string, so a late call writes to live memory
    // even when the outcome object has gone out of scope.
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    Completion<> completion() {
        return [t = text](Status s) { *t = s.ok() ? "ok" : std::to_string(s.error().code()); };
    }
};

class KVNetworkingListTest : public ListServerTest {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        RHOKVStoreManager::resetForTesting();
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
        list_ = NQKVStoreFetchedResultsController::create<HeldStoredUsersList>();
        list_->setDelegate(delegate_);
        // Waiting here and then clearing keeps the registration's events out of the tests, which
        // compare whole event lists.
        drain(0.05);  // the view's registration
        delegate_->clear();
    }
    void TearDown() override {
        // The list is released before the manager it works on, and both before the managers are
        // reset, so the fixture holds neither across the reset.
        list_.reset();
        manager_.reset();
        ListServerTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    std::vector<int64_t> shownIds() const {
        std::vector<int64_t> ids;
        for (size_t r = 0; r < list_->numberOfObjectsInSection(0); ++r) {
            ids.push_back(list_->objectAtIndexPath(IndexPath{0, r}).value()["userId"].int64Value());
        }
        return ids;
    }
    // Counts keys in the collection itself and not in the view, so it shows what was stored even
    // before the list has heard of it.
    size_t storedCount() const {
        size_t n = 0;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            n = t.numberOfKeysInCollection(kNetUsers);
        }).ok());
        return n;
    }
    // Refreshes with one page of these ids and waits for the rows to be shown.
    void refreshWith(const std::vector<int64_t>& ids) {
        NetworkedCallOutcome done;
        // Taken before the call, the number of requests so far is the index the new one will get.
        // After one earlier request it is 1, and the wait is for a total of 2.
        const size_t index = held_.arrived();
        list_->refreshWithCompletion(done.completion());
        ASSERT_TRUE(waitForHeld(index + 1));
        held_.release(index, usersPage(ids));
        ASSERT_TRUE(waitFor([&] { return !done.text->empty(); }));
        ASSERT_EQ(*done.text, "ok");
        // The completion runs before the list hears of the stored rows, so a caller reading them
        // at once would see the old state.
        drain(0.05);
    }

    std::shared_ptr<RHOKVStoreManager> manager_;
    std::shared_ptr<HeldStoredUsersList> list_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(false);
};

TEST_F(KVNetworkingListTest, BackToBackRefreshesStoreOnlyTheSecondAnswer) {
    NetworkedCallOutcome first, second;
    list_->refreshWithCompletion(first.completion());
    ASSERT_TRUE(waitForHeld(1));
    list_->refreshWithCompletion(second.completion());
    ASSERT_TRUE(waitForHeld(2));
    EXPECT_EQ(held_.request(0).param("pageNo"), "1");
    // The first answer is a good page, but a newer refresh has started since. Its caller is told
    // the call was cancelled, and users 1 and 2 are not stored.
    held_.release(0, usersPage({1, 2}));
    ASSERT_TRUE(waitFor([&] { return !first.text->empty(); }));
    EXPECT_EQ(*first.text, std::to_string(Error::cancelled().code()));
    EXPECT_EQ(storedCount(), 0u);
    held_.release(1, usersPage({3}));
    ASSERT_TRUE(waitFor([&] { return !second.text->empty(); }));
    EXPECT_EQ(*second.text, "ok");
    // The completion ran before the list heard of the new rows.
    EXPECT_TRUE(delegate_->events().empty());
    EXPECT_EQ(list_->numberOfObjectsInSection(0), 0u);
    drain(0.05);
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "insert(0,0)", "did"}));
    EXPECT_EQ(shownIds(), std::vector<int64_t>{3});
}

TEST_F(KVNetworkingListTest, ARefreshOvertakesALoadMoreAndFailuresKeepTheRows) {
    refreshWith({1, 2});
    NetworkedCallOutcome more, refresh;
    list_->loadMoreWithCompletion(more.completion());
    ASSERT_TRUE(waitForHeld(2));
    EXPECT_EQ(held_.request(1).param("pageNo"), "2");
    list_->refreshWithCompletion(refresh.completion());
    ASSERT_TRUE(waitForHeld(3));
    // refreshWith used request 0, so the load-more is request 1 and the refresh request 2. The
    // load-more's page is valid, yet it is dropped because the refresh began after it.
    held_.release(1, usersPage({7, 8}));
    ASSERT_TRUE(waitFor([&] { return !more.text->empty(); }));
    EXPECT_EQ(*more.text, std::to_string(Error::cancelled().code()));
    // A failed refresh leaves the stored rows alone, so users 1 and 2 are still shown, and hasMore
    // stays true.
    held_.release(2, failedPage());
    ASSERT_TRUE(waitFor([&] { return !refresh.text->empty(); }));
    EXPECT_NE(*refresh.text, "ok");
    drain(0.05);
    EXPECT_EQ(shownIds(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(storedCount(), 2u);
    EXPECT_TRUE(list_->hasMore());
}

TEST_F(KVNetworkingListTest, AnEmptyLoadMoreEndsTheListUntilTheNextRefresh) {
    refreshWith({1});
    NetworkedCallOutcome more;
    list_->loadMoreWithCompletion(more.completion());
    ASSERT_TRUE(waitForHeld(2));
    // A page without content is a success and not an error: the caller gets "ok", and the end of
    // the list shows in hasMore alone.
    held_.release(1, answerOf(pageWithoutContentBody()));
    ASSERT_TRUE(waitFor([&] { return !more.text->empty(); }));
    EXPECT_EQ(*more.text, "ok");
    EXPECT_FALSE(list_->hasMore());
    refreshWith({1});
    // The page held one row although the request asks for 20, so a short page does not end the
    // list.
    EXPECT_TRUE(list_->hasMore());
}

TEST_F(KVNetworkingListTest, AStoredKeyIsReplacedAndReportedAsAnUpdate) {
    refreshWith({1, 2});
    delegate_->clear();
    refreshWith({2});
    // User 2 sits at row 1, behind user 1, and is written again under the same key, which gives an
    // update and no insert. User 1 is missing from the new page but stays, since clearing is off.
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "update(1,0)", "did"}));
    EXPECT_EQ(storedCount(), 2u);  // nothing removed
    // With clearing on, the same page now removes user 1, leaving one row both shown and stored.
    list_->clearOnRefresh = true;
    delegate_->clear();
    refreshWith({2});
    EXPECT_EQ(shownIds(), std::vector<int64_t>{2});
    EXPECT_EQ(storedCount(), 1u);
}

// A one-section list whose pull hooks deliver scripted rows ({"id"}), keyed by "id".
class ScriptedStoredList final : public NQKVStoreOneSectionSimpleFetchedResultsController {
public:
    explicit ScriptedStoredList(std::shared_ptr<RHOKVStoreManager> m) : manager_(std::move(m)) {}
    std::string viewKey() const override { return "scripted_view"; }
    std::shared_ptr<KVDatabase> database() const override { return manager_->database(); }
    std::shared_ptr<KVConnection> databaseUIReadonlyConnection() const override {
        return manager_->uiReadonlyConnection();
    }
    std::shared_ptr<KVConnection> databaseBgReadwriteConnection() const override {
        return manager_->bgReadwriteConnection();
    }
    std::string identifierKeyForObject(const NQObject& row) const override { return row.value()["id"].stringValue(); }
    RowOrder rowOrder() const override {
        // The comparison captures nothing, so it stays usable after the list that supplied it is
        // gone. It returns -1, 0 or 1 by comparing, which avoids the overflow that subtracting two
        // 64-bit ranks could cause.
        return [](const NQObject& a, const NQObject& b) {
            const int64_t x = a.value()["rank"].int64Value(), y = b.value()["rank"].int64Value();
            return x < y ? -1 : (x > y ? 1 : 0);
        };
    }
    NQObjectArray script;

protected:
    void internalRefreshWithCompletion(Completion<> completion) override {
        // An empty script falls through to the base class, which lets one test check the default
        // hook with this same class.
        if (script.empty()) return NQKVStoreOneSectionSimpleFetchedResultsController::internalRefreshWithCompletion(
                                   std::move(completion));
        // The rows are handed over before the completion reports success, as the pulled rows are
        // what gets stored. Both happen within the call, so tests read the outcome without
        // waiting.
        setPulledRefreshData(script);
        completion();
    }

private:
    std::shared_ptr<RHOKVStoreManager> manager_;
};

TEST_F(KVNetworkingListTest, TheOneSectionListKeepsItsOwnCollectionAndTheLaterOfTwoRowsWithOneKey) {
    auto list = NQKVStoreFetchedResultsController::create<ScriptedStoredList>(manager_);
    EXPECT_EQ(list->collectionKey(), "AutoCollection_ScriptedStoredList");
    // This is read before any wait: a one-section list reports its section at once, whereas the
    // grouped list has none until its view is registered.
    EXPECT_EQ(list->numberOfSections(), 1u);
    auto events = std::make_shared<RecordingDelegate>(false);
    list->setDelegate(events);
    drain(0.05);
    events->clear();
    // The default hooks store nothing and report nothing.
    NetworkedCallOutcome empty;
    list->refreshWithCompletion(empty.completion());
    EXPECT_EQ(*empty.text, "ok");
    drain(0.05);
    EXPECT_TRUE(events->events().empty());
    // Objects of the same kind in another collection stay out of the view.
    ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
        // With rank 0 this row would sort ahead of the scripted ones, so a leak into the view
        // would show at row 0.
        t.setObject(Value{{"id", "z"}, {"rank", 0}}, "z", "AutoCollection_Other");
    }).ok());
    // Key "a" comes twice, and the later copy, with rank 3 and v 2, replaces the earlier. Two rows
    // remain: b with rank 1 at row 0 and a at row 1. Either copy of a would sort after b, so v is
    // what tells them apart.
    list->script = {NQObject(Value{{"id", "a"}, {"rank", 2}, {"v", 1}}), NQObject(Value{{"id", "b"}, {"rank", 1}}),
                    NQObject(Value{{"id", "a"}, {"rank", 3}, {"v", 2}})};
    NetworkedCallOutcome stored;
    list->refreshWithCompletion(stored.completion());
    EXPECT_EQ(*stored.text, "ok");
    drain(0.05);
    ASSERT_EQ(list->numberOfObjectsInSection(0), 2u);
    EXPECT_EQ(list->objectAtIndexPath(IndexPath{0, 0}).value()["id"], Value("b"));
    EXPECT_EQ(list->objectAtIndexPath(IndexPath{0, 1}).value()["v"], Value(2));
    // Two inserts are reported for three pulled rows, so the replaced copy of "a" leaves no event.
    EXPECT_EQ(events->briefs(), (std::vector<std::string>{"will", "insert(0,0)", "insert(1,0)", "did"}));
}

// The database keeps the view of the first list that registered it; the order it sorts by is the
// class's own and still holds once that list is gone.
TEST_F(KVNetworkingListTest, TheOneSectionOrderOutlivesTheListThatRegisteredTheView) {
    {
        // This list lives only to the end of the block, while the view it registered stays in the
        // database.
        auto first = NQKVStoreFetchedResultsController::create<ScriptedStoredList>(manager_);
        drain(0.05);
        ASSERT_TRUE(manager_->database()->registeredExtension("scripted_view"));
    }
    auto list = NQKVStoreFetchedResultsController::create<ScriptedStoredList>(manager_);
    drain(0.05);
    // The ranks arrive as 3, 1, 4, 2, so neither the order of arrival nor a reversed one would
    // pass for a sorted result.
    list->script = {NQObject(Value{{"id", "c"}, {"rank", 3}}), NQObject(Value{{"id", "a"}, {"rank", 1}}),
                    NQObject(Value{{"id", "d"}, {"rank", 4}}), NQObject(Value{{"id", "b"}, {"rank", 2}})};
    NetworkedCallOutcome stored;
    list->refreshWithCompletion(stored.completion());
    EXPECT_EQ(*stored.text, "ok");
    // The completion has already run, but the rows appear only once the notification is handled,
    // hence the wait for all four.
    ASSERT_TRUE(waitFor([&] { return list->arrayOfObjectsInFirstSection().size() == 4; }));
    std::vector<std::string> ids;
    for (const NQObject& row : list->arrayOfObjectsInFirstSection()) ids.push_back(row.value()["id"].stringValue());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace rh::test
