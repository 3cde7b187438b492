// The moment grids and the hashtag strip: the strip's whole-screenful steps and snapping (narrow
// content included), its links and foreground refresh; the new-discovery header's placement by
// system version, inset and refresh control; the recent grid's refresh button (disabled until the
// held answer, a failure too) and closing; the photo grid's placeholder, viewer and reloads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "DiscoverTestSupport.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHMomentGrids.h"
#include "discover/RHPageGridCells.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Storyboard.h"

namespace rh::test {
namespace {

// The same constants register the answers and count the requests, so the two cannot drift apart.
constexpr const char* kStripPath = "rest/v2/tags/promoted";
constexpr const char* kLivePath = "rest/v2/klippets/liveMoment";
constexpr const char* kPhotoPath = "rest/v2/klippets/photoStory";
constexpr const char* kNewPath = "rest/v2/klippets/recent";

// Rows are numbered from 1: a count of 2 gives ids 1 and 2 with bids "m1" and "m2". A count of 0
// gives an empty array, which is a successful answer without rows.
Value momentRows(int count) {
    Value rows = Value::array();
    for (int i = 1; i <= count; ++i) rows.push_back(Value{{"klippetId", i}, {"bid", "m" + std::to_string(i)}});
    return rows;
}

// An answer the test lets go of.
class HeldAnswer {
public:
    // Called from an endpoint, it keeps the answer back while the gate is held. The predicate
    // covers spurious wakeups and lets a call through at once when nothing is held.
    ServiceDouble::Answer wait(ServiceDouble::Answer answer) {
        std::unique_lock lock(mu_);
        // Counted before the wait, so the test can see that a request has come in although its
        // answer is still blocked.
        ++arrived_;
        cv_.wait(lock, [&] { return !held_; });
        return answer;
    }
    // Has to come before the request it should stop; one that has already passed wait() is not
    // called back.
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        // The flag changes under the lock, so a waiter cannot miss it, and the waking comes after
        // the lock is free. All waiters wake, as more than one request may be held.
        cv_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mu_);
        return arrived_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    // Grows over the whole test and is not reset, so callers compare it with an earlier reading.
    int arrived_ = 0;
};

// The live and photo answers are worked out per request from the fields below, so a test can
// change the row count or make the next request fail. The strip and the newest list have fixed
// answers.
class MomentGridsTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        Value tags = Value::array();
        // The tag at index 2 contains a space and a hash, so a tap on it shows whether the link is
        // encoded; the others are s0, s1, s3 and s4.
        for (int i = 0; i < 5; ++i) tags.push_back(Value{{"tag", i == 2 ? std::string("a b#") : "s" + std::to_string(i)}});
        double_->answer("GET", kStripPath, answerOf(ServiceDouble::envelope(true, Value{{"content", tags}})));
        double_->endpoint("GET", kLivePath, [this](const RecordedRequest&) {
            ServiceDouble::Answer a;
            {
                std::lock_guard lock(mu_);
                a = liveFails_ ? ServiceDouble::failure("500", "down")
                               : answerOf(ServiceDouble::envelope(true, momentRows(liveCount_)));
            }
            // Waits outside the lock, or a held answer would block the test as soon as it touched
            // the flags. The answer is already chosen, so changing the flags during the hold does
            // not affect it.
            return held_.wait(a);
        });
        double_->answer("GET", kNewPath, answerOf(ServiceDouble::envelope(true, momentRows(3))));
        double_->endpoint("GET", kPhotoPath, [this](const RecordedRequest&) {
            std::lock_guard lock(mu_);
            return photoFails_ ? ServiceDouble::failure("500", "down")
                               : answerOf(ServiceDouble::envelope(true, momentRows(4)));
        });
    }
    void TearDown() override {
        // A handler still waiting must be let go before the base class tears down, or it would
        // stay blocked.
        held_.release();
        DiscoverTest::TearDown();
        // The system version is shared by the process and one test sets 7.1.
        Device::setSystemVersion("8.0");
    }
    // Gives null when the scene is of another type. The failure is recorded here, but the test
    // goes on, so callers assert before they use the screen.
    template <class T>
    std::shared_ptr<T> instantiate(const char* scene) {
        auto screen = std::dynamic_pointer_cast<T>(Storyboard::instantiateViewControllerWithIdentifier("Discovery", scene));
        EXPECT_TRUE(screen) << scene;
        return screen;
    }

    // Guards the two flags and the count, which the tests write and the endpoints read. HeldAnswer
    // has its own lock.
    std::mutex mu_;
    bool liveFails_ = false;
    bool photoFails_ = false;
    int liveCount_ = 6;
    HeldAnswer held_;
};

TEST_F(MomentGridsTest, TheStripMovesAScreenfulPerSwipeAndNeverPastItsEnds) {
    auto strip = instantiate<RHHorizontalPreviewViewController>("trendingTagStrip");
    ASSERT_TRUE(strip);
    strip->view()->setFrame(Rect(0, 200, 320, 100));
    // The containment order is: add the child, add its view, then report that the move is done.
    root_->addChildViewController(strip);
    root_->view()->addSubview(strip->view());
    strip->didMoveToParentViewController(root_.get());
    settle();
    EXPECT_TRUE(waitFor([&] { return strip->fetchedResultsController()->fetchedObjects().size() == 5; }, 60));
    pump(0.5);
    CollectionView& g = *strip->collectionView();
    strip->view()->layoutIfNeeded();
    // Called by hand after the layout, so the step checked next belongs to the final width of 320.
    strip->viewDidLayoutSubviews();
    EXPECT_DOUBLE_EQ(strip->offsetStep(), 220);
    const double content = g.contentSize().width;
    ASSERT_GT(content, 440);
    // The target goes in and out: the strip overwrites x with where the scroll should stop. The 7
    // in y is a marker that has to survive.
    Point target{0, 7};
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{1, 0}, target);
    EXPECT_DOUBLE_EQ(target.x, 220);
    EXPECT_DOUBLE_EQ(target.y, 7) << "the drag's y is left";
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{1, 0}, target);
    // The last possible offset is the content width less 320. With content of 700 the second swipe
    // stops at 380, with 760 it reaches the full 440.
    EXPECT_DOUBLE_EQ(target.x, std::min(440.0, content - 320));
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{1, 0}, target);
    // A third step of 220 would make 660, but the target stays where the second swipe left it.
    EXPECT_DOUBLE_EQ(target.x, std::min(440.0, content - 320)) << "never past the last screenful";
    // A still drag snaps back to where the strip rests.
    target.x = 123;
    // With no velocity the swipe has no direction. The 123 is not a resting place, so a strip that
    // left the target alone would be found out.
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{0, 0}, target);
    EXPECT_DOUBLE_EQ(target.x, strip->baseOffset());

    // A tap posts the encoded hashtag link with the strip as sender.
    { auto st = driver_.tapItem(g, {0, 2}); ASSERT_TRUE(st.ok()) << st.error().localizedDescription(); }
    ASSERT_FALSE(links_.empty());
    // Both special characters are escaped. A bare hash would turn "&sort=likedNum" into part of
    // the fragment and lose the sort order.
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=a%20b%23&sort=likedNum");
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(strip.get()));

    // The foreground refreshes it.
    const size_t asked = requestsTo(kStripPath);
    // The strip has already asked once while loading, so the wait is for one request more than the
    // count just taken.
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(waitForRequests(kStripPath, asked + 1));
    pump(0.5);
    strip->removeFromParentViewController();
    strip->view()->removeFromSuperview();
}

TEST_F(MomentGridsTest, TheStripSnapsToZeroFromAHundredAndOnNarrowContent) {
    auto strip = instantiate<RHHorizontalPreviewViewController>("trendingTagStrip");
    ASSERT_TRUE(strip);
    strip->view()->setFrame(Rect(0, 0, 320, 100));
    strip->viewDidLayoutSubviews();
    CollectionView& g = *strip->collectionView();
    // Offset 100 with a step of 220: a left swipe stops at 0.
    g.setContentOffset(Point{100, 0});
    // Appearing takes the current offset as the resting place, here 100, and the next swipe is
    // measured from it.
    strip->viewDidAppear(false);
    EXPECT_DOUBLE_EQ(strip->baseOffset(), 100);
    Point target{100, 0};
    // One step left of 100 would be -120, which is held at 0.
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{-1, 0}, target);
    EXPECT_DOUBLE_EQ(target.x, 0);
    // Content narrower than the strip: a right swipe stays at 0 rather than going negative.
    g.setContentSize(Size{200, 100});
    // The last possible offset is 200 - 320 = -120 here. The lower bound of 0 has to win over that
    // upper bound.
    strip->scrollViewWillEndDraggingWithVelocity(g, Point{1, 0}, target);
    EXPECT_DOUBLE_EQ(target.x, 0);
}

TEST_F(MomentGridsTest, TheNewDiscoveryHeaderSitsAboveTheGridByFrameOrConstraints) {
    struct VersionCase {
        const char* version;
        bool byFrame;
    };
    for (const VersionCase& c : {VersionCase{"7.1", true}, VersionCase{"8.0", false}}) {
        SCOPED_TRACE(c.version);
        // Set before the grid is made, so that loading its view already goes by this version.
        Device::setSystemVersion(c.version);
        auto grid = instantiate<RHNewDiscoveryCollectionViewController>("newDiscovery");
        ASSERT_TRUE(grid);
        grid->view()->setFrame(Rect(0, 0, 320, 568));
        grid->view()->layoutIfNeeded();
        auto header = grid->headerVC();
        ASSERT_TRUE(header);
        EXPECT_EQ(header->parentViewController(), grid.get());
        EXPECT_EQ(header->view()->superview(), grid->collectionView().get());
        // The inset is the same for both ways of placing the header.
        EXPECT_EQ(grid->collectionView()->contentInset().top, 338);
        if (c.byFrame) {
            // The header starts 338 above the content and is 430 high, so it reaches 92 points
            // below the content's top edge.
            EXPECT_EQ(header->view()->frame(), Rect(0, -338, 320, 430));
            EXPECT_TRUE(grid->collectionView()->constraints().empty());
        } else {
            const auto& constraints = grid->collectionView()->constraints();
            // The constraints are read by position below, so the order in which the grid adds them
            // matters here.
            ASSERT_EQ(constraints.size(), 4u);
            EXPECT_EQ(constraints[0]->firstAttribute(), LayoutAttribute::Top);
            EXPECT_EQ(constraints[0]->constant(), -430);
            EXPECT_EQ(constraints[3]->constant(), 430);
        }
        auto control = grid->refreshControl();
        ASSERT_TRUE(control);
        // The shift may sit on the refresh control's first subview instead of the control, so the
        // test looks at that one when there is one.
        View& moved = control->subviews().empty() ? *control : *control->subviews().front();
        EXPECT_EQ(moved.transform().ty, -340);
        EXPECT_EQ(grid->loadMoreActivityIndicatorViewStyle(), ActivityIndicatorView::Style::Gray);
        // The grid's first page arrives before the next case.
        EXPECT_TRUE(waitFor([&] { return grid->fetchedResultsController()->numberOfObjectsInSection(0) == 3; }, 60));
        pump(0.5);
    }
}

TEST_F(MomentGridsTest, TheRecentGridsRefreshButtonWaitsForTheAnswerAndClosingFollowsHowItOpened) {
    struct RefreshCase {
        int rows;
        bool fails;
    };
    // An empty list that refreshes well and a full one whose refresh fails. Both have to give the
    // button back.
    for (const RefreshCase& c : {RefreshCase{0, false}, RefreshCase{6, true}}) {
        SCOPED_TRACE(c.rows);
        {
            std::lock_guard lock(mu_);
            liveCount_ = c.rows;
            // The first load succeeds in both cases; the failure is switched on afterwards and
            // meets the refresh alone.
            liveFails_ = false;
        }
        auto grid = instantiate<RHRecentKlippetsCollectionViewController>("happeningnow");
        ASSERT_TRUE(grid);
        nav_->pushViewController(grid, false);
        settle();
        EXPECT_TRUE(waitForRequests(kLivePath, 1));
        pump(0.5);
        {
            std::lock_guard lock(mu_);
            liveFails_ = c.fails;
        }
        auto& g = *grid->collectionView();
        g.setContentOffset(Point{0, 50});
        // Read back instead of assumed, since an empty list may not keep the offset it was given.
        const Point before = g.contentOffset();
        const int arrived = held_.arrived();
        // The gate closes before the tap. In the other order the answer could slip through and
        // enable the button before it is checked.
        held_.hold();
        grid->refreshTapped();
        auto button = grid->navigationItem().rightBarButtonItem();
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->enabled);
        if (c.rows == 0) {
            EXPECT_EQ(g.contentOffset(), before) << "an empty list does not scroll";
        }
        EXPECT_TRUE(waitFor([&] { return held_.arrived() > arrived; }, 60));
        // The request is known to have arrived, so this extra second shows that the button waits
        // for the answer and not for the sending or a short timer.
        pump(1.0);
        EXPECT_FALSE(button->enabled) << "still waiting for the answer";
        held_.release();
        EXPECT_TRUE(waitFor([&] { return button->enabled; }, 60));

        // Pushed: closing pops.
        grid->back();
        settle();
        EXPECT_EQ(nav_->topViewController(), root_.get());
    }
    // Presented on its own navigation controller: a close button, and closing dismisses.
    auto grid = instantiate<RHRecentKlippetsCollectionViewController>("happeningnow");
    // The grid is the root of this stack, so there is nothing to pop to and back() has to dismiss.
    auto own = NavigationController::withRootViewController(grid);
    root_->presentViewController(own, false);
    settle();
    ASSERT_TRUE(grid->navigationItem().leftBarButtonItem());
    EXPECT_EQ(own->navigationBar().titleColor, Color::white());
    EXPECT_FALSE(own->navigationBar().translucent);
    grid->back();
    settle();
    EXPECT_FALSE(root_->presentedViewController());
}

// The happening-now grid lays three thumbnails a row across the phone's width, whatever the width,
// and its first row starts below the opaque bar (not under it).
TEST_F(MomentGridsTest, TheRecentGridSpansThePhoneBelowItsBar) {
    // A null target view means window coordinates, which lets cells inside the scrolled grid be
    // compared with the bar.
    const auto inWindow = [](const View& v) { return v.convertRectToView(v.bounds(), nullptr); };
    for (const double width : {320.0, 375.0, 414.0}) {
        SCOPED_TRACE(width);
        // The screen and the window change together, so a layout that reads either one sees the
        // same width.
        Device::setScreen(Size{width, 667}, 2);
        window_->setFrame(Rect(0, 0, width, 667));
        auto grid = instantiate<RHRecentKlippetsCollectionViewController>("happeningnow");
        ASSERT_TRUE(grid);
        nav_->pushViewController(grid, false);
        settle();
        ASSERT_TRUE(waitFor([&] { return grid->fetchedResultsController()->fetchedObjects().size() == 6; }, 60));
        pump(0.5);
        window_->layoutIfNeeded();
        auto first = grid->collectionView()->cellForItemAtIndexPath({0, 0});
        auto third = grid->collectionView()->cellForItemAtIndexPath({0, 2});
        ASSERT_TRUE(first && third);
        const double barBottom = inWindow(nav_->navigationBar()).maxY();
        EXPECT_GE(inWindow(*first).y(), barBottom - 0.5) << "the first row starts below the bar";
        EXPECT_DOUBLE_EQ(inWindow(*first).x(), 0);
        // Cells of whole points leave small gaps: three of 106 make 318, 2 short of a width of
        // 320.
        EXPECT_GE(inWindow(*third).maxX(), width - 2) << "three thumbnails span the width";
        EXPECT_LE(inWindow(*third).maxX(), width);
        // The shape stays that of a 106 by 150 cell at any width; a cell 138 wide should be about
        // 195 high.
        EXPECT_NEAR(first->bounds().height() / first->bounds().width(), 150.0 / 106.0, 0.02);
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

TEST_F(MomentGridsTest, ThePhotoGridUsesALightPlaceholderOpensTheViewerAndReloadsOnlyAfterSuccess) {
    auto grid = std::dynamic_pointer_cast<RHPhotoStoryCollectionViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Discovery", "photoStory"));
    ASSERT_TRUE(grid);
    // The list is there before the grid is pushed.
    ASSERT_TRUE(grid->fetchedResultsController());
    nav_->pushViewController(grid, false);
    settle();
    EXPECT_TRUE(waitFor([&] { return grid->fetchedResultsController()->fetchedObjects().size() == 4; }, 60));
    pump(0.5);
    auto cell = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(grid->collectionView()->cellForItemAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->placeholderImage);
    const uint8_t* px = cell->placeholderImage->bitmap().data();
    // The first pixel is a light grey, 238 in three channels and opaque. As ints the bytes print
    // as numbers when the check fails.
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{238, 238, 238, 255}));

    grid->collectionViewDidSelectItemAtIndexPath(*grid->collectionView(), {0, 3});
    settle();
    ASSERT_EQ(viewers_.size(), 1u);
    // The viewer gets the tapped position together with the grid's whole list of four, not a
    // single klippet.
    EXPECT_EQ(viewers_[0]->setups.at(0).indexPath, (IndexPath{0, 3}));
    ASSERT_TRUE(viewers_[0]->setups[0].list);
    EXPECT_EQ(viewers_[0]->setups[0].list->fetchedObjects().size(), 4u);
    nav_->popViewControllerAnimated(false);
    settle();

    // A failed refresh: no reload, the button back; a successful one reloads.
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        {
            std::lock_guard lock(mu_);
            photoFails_ = fails;
        }
        auto shown = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(grid->collectionView()->cellForItemAtIndexPath({0, 0}));
        ASSERT_TRUE(shown);
        auto marker = Image::filledWithColor(Color::rgb255(1, 2, 3), Size{2, 2});
        // A picture the grid would not choose itself. It stays until the cell is configured again,
        // which makes a reload visible.
        shown->thumbnailImageView->setImage(marker);
        const size_t asked = requestsTo(kPhotoPath);
        grid->refresh();
        auto button = grid->navigationItem().rightBarButtonItem();
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->enabled);
        EXPECT_TRUE(waitForRequests(kPhotoPath, asked + 1));
        EXPECT_TRUE(waitFor([&] { return button->enabled; }, 60));
        // After a failure there is no event to wait for, so this pause gives an unwanted reload
        // time to show.
        pump(0.3);
        auto now = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(grid->collectionView()->cellForItemAtIndexPath({0, 0}));
        ASSERT_TRUE(now);
        // A reload may hand out another cell or set up the same one anew; either counts. The same
        // cell with the marker still on it means no reload.
        const bool reloaded = now != shown || now->thumbnailImageView->image() != marker;
        EXPECT_EQ(reloaded, !fails);
        // Checked after failure and success alike: a list that lost its delegate could no longer
        // tell the grid about later changes.
        EXPECT_EQ(grid->fetchedResultsController()->delegate().get(),
                  static_cast<RHFetchResultsControllerDelegate*>(grid.get()));
    }
}

}  // namespace
}  // namespace rh::test
