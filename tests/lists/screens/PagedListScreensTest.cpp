// The newer screens over the paged request list and the loopback double: refreshes overtaken by a
// later pull or by a load-more complete with a cancellation, so the refresh control stops and
// nothing is left waiting.
#include "ListScreensTestSupport.h"
#include "lists/ListsServerSupport.h"

namespace rh::test {
namespace {

class PagedListScreensTest : public ListServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ListServerTest::SetUp();
        list_ = makeHeldPagedList(PagedBinding::Newer);
        if (GetParam()) {
            auto t = std::make_shared<RowTable>();
            t->infinite = true;
            screen_ = t.get();
            controller_ = t;
        } else {
            auto g = std::make_shared<RowGrid>();
            g->infinite = true;
            screen_ = g.get();
            controller_ = g;
        }
        screen_->setFetchedResultsController(list_);
        window_ = std::make_shared<Window>();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        held_.releaseAll();
        drain(0.05);
        window_.reset();
        ListServerTest::TearDown();
    }
    // Answers the index-th held request with a page of these ids and waits until its answer was handled.
    void answer(size_t index, const std::vector<int64_t>& ids, bool& done) {
        held_.release(index, usersPage(ids));
        ASSERT_TRUE(waitFor([&] { return done; })) << "request " << index;
    }
    std::vector<int64_t> ids(int64_t from, int64_t to) {
        std::vector<int64_t> out;
        for (int64_t i = from; i < to; ++i) out.push_back(i);
        return out;
    }
    RefreshControl& control() { return *screen_->screenRefreshControl(); }
    void pull() {
        control().beginRefreshing();
        screen_->pullToRefreshHandler();
    }

    std::shared_ptr<PagedList> list_;
    NQFetchedResultsScreen* screen_ = nullptr;
    std::shared_ptr<ViewController> controller_;
    std::shared_ptr<Window> window_;
};

TEST_P(PagedListScreensTest, TwoPullsAndAPullOvertakenByALoadMoreLeaveNothingSpinning) {
    ASSERT_TRUE(waitForHeld(1)) << "the first load";
    bool firstLoaded = false;
    held_.release(0, usersPage(ids(1, 21)));
    ASSERT_TRUE(waitFor([&] { firstLoaded = !screen_->firstTimeLoad(); return firstLoaded; }));
    ASSERT_EQ(userIdsOf(*list_).size(), 20u);

    // Two pulls: the first one's answer is superseded, yet it stops the control.
    pull();
    ASSERT_TRUE(waitForHeld(2));
    pull();
    ASSERT_TRUE(waitForHeld(3));
    EXPECT_TRUE(control().isRefreshing());
    held_.release(1, usersPage(ids(100, 120)));
    ASSERT_TRUE(waitFor([&] { return !control().isRefreshing(); })) << "the superseded pull completes too";
    EXPECT_EQ(userIdsOf(*list_).front(), 1) << "its rows are not used";
    held_.release(2, usersPage(ids(200, 220)));
    ASSERT_TRUE(waitFor([&] { return !userIdsOf(*list_).empty() && userIdsOf(*list_).front() == 200; }));
    EXPECT_FALSE(control().isRefreshing());

    // A pull overtaken by a load-more.
    pull();
    ASSERT_TRUE(waitForHeld(4));
    screen_->listView().triggerInfiniteScrolling();
    ASSERT_TRUE(waitForHeld(5));
    InfiniteScrollingView* footer = screen_->infiniteScrollingFooter();
    ASSERT_TRUE(footer->isAnimating());
    held_.release(3, usersPage(ids(300, 320)));
    ASSERT_TRUE(waitFor([&] { return !control().isRefreshing(); }));
    held_.release(4, usersPage(ids(400, 420)));
    ASSERT_TRUE(waitFor([&] { return userIdsOf(*list_).size() == 40u; }));
    ASSERT_TRUE(waitFor([&] { return !footer->isAnimating(); })) << "stopped 0.1 s after the load-more";
    EXPECT_TRUE(footer->isEnabled());
    drain(0.4);
    EXPECT_EQ(visibleRowsMismatch(screen_->listView(), UITestDriver(window_.get()), *list_), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, PagedListScreensTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Table" : "Grid"); });

}  // namespace
}  // namespace rh::test
