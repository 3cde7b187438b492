// The paged request list on both pipelines, against the loopback double through an endpoint that
// holds every page request until the test answers it: which answers count, what a superseded
// answer does, the has-more flag, answers without rows. Plus its page arithmetic.
#include "ListsServerSupport.h"

namespace rh::test {
namespace {

TEST(PagedListPagesTest, TheCurrentPageCountsTheShownRowsInPagesOfTwenty) {
    TestHome home;
    auto list = std::make_shared<HeldNewerPagedList>();
    EXPECT_EQ(list->pageSize(), 20u);
    EXPECT_TRUE(list->hasMore()) << "YES before the first request";
    // Pages round up and start at 1: 20 rows still fill page 1, row 21 opens page 2 and row 41
    // opens page 3. An empty list also counts as page 1, so its load-more asks for page 2.
    const std::pair<size_t, size_t> cases[] = {{0, 1}, {1, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}};
    for (const auto& [rows, page] : cases) {
        NQObjectArray shown;
        for (size_t i = 0; i < rows; ++i) shown.push_back(itemRow(std::to_string(i)));
        list->setCurrentObjecs(shown);
        EXPECT_EQ(list->currentPage(), page) << rows << " rows";
    }
    // No array at all counts like an empty one.
    list->setCurrentObjecs(std::nullopt);
    EXPECT_EQ(list->currentPage(), 1u);
}

TEST(PagedListPagesTest, TheNewerBindingsRowsAreTheContentArrayWithModelReferencesAsModels) {
    TestHome home;
    RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController list;  // registers the models
    auto user = std::make_shared<RHOUser>();
    user->setBid("b1");
    // A second object with the same field, so the equality below cannot come from comparing
    // pointers.
    auto sameFields = std::make_shared<RHOUser>();
    sameFields->setBid("b1");
    // One model reference, one null and one plain dictionary go in; the two non-null ones come
    // out, in order.
    const Value answer{{"result", Value{{"content", Value::array({Value::reference(user), Value(), Value{{"id", 1}}})}}}};
    const NQObjectArray rows = list.dataFromReturnedRefreshObject(answer);
    ASSERT_EQ(rows.size(), 2u) << "null elements are left out";
    EXPECT_EQ(rows[0].kind(), NQObject::Kind::Model);
    EXPECT_TRUE(rows[0].isEqual(NQObject(sameFields))) << "a model compares by its fields";
    EXPECT_EQ(rows[1], NQObject(Value{{"id", 1}}));
    // Three malformed shapes: no answer, a result that is an array, and content that is a string.
    // Each must read as no rows.
    const Value withoutContent[] = {Value(), Value{{"result", Value::array()}}, Value{{"result", Value{{"content", "x"}}}}};
    for (const Value& v : withoutContent) EXPECT_TRUE(list.dataFromReturnedLoadMoreObject(v).empty()) << v.toJson();
}

// Requests are addressed by arrival index, counted from 0 over the whole test. showRows uses up
// one index as well, so after a single showRows the test's own first request is number 1.
class PagedRequestListTest : public ListServerTest, public ::testing::WithParamInterface<PagedBinding> {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        list_ = makeHeldPagedList(GetParam());
        delegate_ = std::make_shared<RecordingDelegate>();
        list_->setDelegate(delegate_);
    }
    void TearDown() override {
        EXPECT_TRUE(delegate_->problems().empty()) << delegate_->problemText();
        ListServerTest::TearDown();
    }
    // Sends a refresh or load-more and waits until its request is held as the `index`-th.
    void send(bool refresh, CallOutcome& outcome, size_t index) {
        if (refresh) {
            list_->refreshWithCompletion(outcome.completion());
        } else {
            list_->loadMoreWithCompletion(outcome.completion());
        }
        // Waiting for the arrival before returning fixes the order of the indexes: a request sent
        // afterwards cannot take this one's place.
        ASSERT_TRUE(waitForHeld(index + 1)) << "request " << index << " never arrived";
    }
    void answer(size_t index, ServiceDouble::Answer a, CallOutcome& outcome) {
        held_.release(index, std::move(a));
        ASSERT_TRUE(waitFor([&] { return outcome.done(); })) << "no completion for request " << index;
        drain(0.05);  // a second completion would show up here
    }
    // Refreshes to these rows.
    void showRows(const std::vector<int64_t>& ids) {
        CallOutcome outcome;
        // Read before sending, since the count of requests so far is the index the new one will
        // get.
        const size_t index = held_.arrived();
        send(true, outcome, index);
        answer(index, usersPage(ids), outcome);
        ASSERT_EQ(userIdsOf(*list_), ids);
    }

    std::shared_ptr<PagedList> list_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

// Two requests overlap and are answered in reverse order, the newer first, so the older answer
// meets a list that has already moved on.
TEST_P(PagedRequestListTest, OnlyTheNewestRequestsAnswerChangesTheRowsAndTheOthersCompleteCancelled) {
    struct Case {
        const char* what;
        bool secondIsRefresh;
        ServiceDouble::Answer firstAnswer;
        std::vector<int64_t> expected;  // rows once the second answered
    };
    const Case cases[] = {
        {"two refreshes", true, usersPage({1, 2}), {3, 4}},
        {"a refresh overtaken by a load-more", false, usersPage({1, 2}), {3, 4}},
        {"a superseded refresh that fails", true, failedPage(), {3, 4}},
        {"a superseded refresh that fails in transport", true, answerOf(Value("gone"), 500), {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from no rows keeps the current page at 1. An overtaking load-more therefore
        // asks for page 2, and both kinds of second request end with the same rows.
        showRows({});
        delegate_->clear();
        // Taken after showRows, because the indexes keep growing from case to case.
        const size_t first = held_.arrived();
        CallOutcome older, newer;
        send(true, older, first);
        // Copied now, as the second request replaces the tag on the list.
        const std::string olderTag = lastRequestTag(*list_);
        send(c.secondIsRefresh, newer, first + 1);
        EXPECT_EQ(lastRequestTag(*list_), list_->expectedRequestID()) << "the request carries its id";
        EXPECT_NE(olderTag, list_->expectedRequestID());
        EXPECT_EQ(held_.request(first + 1).param("pageNo"), c.secondIsRefresh ? "1" : "2");

        answer(first + 1, usersPage({3, 4}), newer);
        EXPECT_EQ(newer.calls, 1);
        EXPECT_FALSE(newer.error);
        EXPECT_EQ(userIdsOf(*list_), c.expected);
        // Counted after the newer answer has settled, so a difference later can be due to nothing
        // but the superseded one.
        const size_t eventsBefore = delegate_->events().size();

        // The superseded answer arrives last: its caller hears back once, cancelled; nothing moves.
        answer(first, c.firstAnswer, older);
        EXPECT_EQ(older.calls, 1);
        ASSERT_TRUE(older.error);
        EXPECT_TRUE(older.error->isCancelled()) << older.error->debugDescription();
        EXPECT_EQ(userIdsOf(*list_), c.expected);
        EXPECT_EQ(delegate_->events().size(), eventsBefore) << "no event for a superseded answer";
        EXPECT_TRUE(list_->hasMore());
    }
}

TEST_P(PagedRequestListTest, ASupersededEmptyLoadMoreLeavesHasMoreAlone) {
    showRows({1});
    CallOutcome more, refresh;
    // Request 0 was the one in showRows; the load-more is 1 and the refresh that overtakes it is
    // 2. The refresh is answered first, and the empty page then arrives for a request that no
    // longer counts.
    send(false, more, 1);
    send(true, refresh, 2);
    answer(2, usersPage({5, 6}), refresh);
    answer(1, usersPage({}), more);
    ASSERT_TRUE(more.error);
    EXPECT_TRUE(more.error->isCancelled());
    EXPECT_TRUE(list_->hasMore()) << "only an accepted empty load-more ends the list";
    EXPECT_EQ(userIdsOf(*list_), (std::vector<int64_t>{5, 6}));
}

TEST_P(PagedRequestListTest, HasMoreIsYesAfterARefreshAndNoAfterALoadMoreThatBroughtNothing) {
    showRows({1, 2, 3, 4, 5});
    EXPECT_TRUE(list_->hasMore()) << "a short first page still offers one load-more";

    CallOutcome more;
    // Five rows are still page 1 of twenty, so the request asks for page 2. An accepted page with
    // no rows is what ends the list, not a short page.
    send(false, more, 1);
    EXPECT_EQ(held_.request(1).param("pageNo"), "2");
    answer(1, usersPage({}), more);
    EXPECT_FALSE(more.error);
    EXPECT_FALSE(list_->hasMore());
    EXPECT_EQ(userIdsOf(*list_).size(), 5u);

    // This refresh is request 2, which makes the load-more below request 3. It also turns has-more
    // back on after the empty page turned it off.
    showRows({7});
    EXPECT_TRUE(list_->hasMore());

    // A page whose rows are all shown already keeps the count (and the page) and has-more YES.
    CallOutcome again;
    send(false, again, 3);
    answer(3, usersPage({7}), again);
    EXPECT_EQ(userIdsOf(*list_), (std::vector<int64_t>{7}));
    EXPECT_EQ(list_->currentPage(), 1u);
    EXPECT_TRUE(list_->hasMore());
}

// The same body has two effects: a load-more keeps its rows and ends the list, while a refresh
// drops the rows and leaves has-more YES.
TEST_P(PagedRequestListTest, AnAnswerWithoutContentEmptiesOnRefreshAndEndsTheListOnLoadMore) {
    showRows({1, 2});
    CallOutcome more;
    send(false, more, 1);
    answer(1, answerOf(pageWithoutContentBody()), more);
    EXPECT_FALSE(more.error);
    EXPECT_FALSE(list_->hasMore());
    EXPECT_EQ(userIdsOf(*list_), (std::vector<int64_t>{1, 2}));

    CallOutcome refresh;
    send(true, refresh, 2);
    answer(2, answerOf(pageWithoutContentBody()), refresh);
    EXPECT_FALSE(refresh.error);
    EXPECT_TRUE(userIdsOf(*list_).empty());
    EXPECT_TRUE(list_->hasMore());
}

TEST_P(PagedRequestListTest, AFailedRefreshOfTheNewestRequestEmptiesTheListAndReportsTheError) {
    showRows({1, 2});
    CallOutcome refresh;
    send(true, refresh, 1);
    answer(1, failedPage(), refresh);
    ASSERT_TRUE(refresh.error);
    // The error must be the service's own; a cancelled one would mean the request had been taken
    // for superseded.
    EXPECT_FALSE(refresh.error->isCancelled());
    EXPECT_TRUE(userIdsOf(*list_).empty());
    EXPECT_TRUE(list_->hasMore());

    // A failed load-more keeps the rows and leaves has-more YES.
    showRows({3});
    CallOutcome more;
    send(false, more, 3);
    answer(3, failedPage(), more);
    ASSERT_TRUE(more.error);
    EXPECT_EQ(userIdsOf(*list_), (std::vector<int64_t>{3}));
    EXPECT_TRUE(list_->hasMore());
}

TEST_P(PagedRequestListTest, ALoadMoreMergesAPageByItemIdentity) {
    showRows({1, 2, 3});
    delegate_->clear();
    CallOutcome more;
    send(false, more, 1);
    // User 2 is already shown at row 1 and becomes an update there; user 4 is new and is appended
    // at row 3. Both fall in one batch.
    answer(1, usersPage({2, 4}), more);
    EXPECT_EQ(userIdsOf(*list_), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "update(1,0)", "insert(3,0)", "did"}));
}

// Runs each test above once per binding, with the binding's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Bindings, PagedRequestListTest, ::testing::Values(PagedBinding::Older, PagedBinding::Newer),
                         [](const auto& info) { return bindingName(info.param); });

}  // namespace
}  // namespace rh::test
