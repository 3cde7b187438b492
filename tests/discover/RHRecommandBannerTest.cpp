// The banner carousel: placeholder and single-page forms, the 5 s advance on the virtual clock and
// what stops it, the endless swipe by rotating pages, taps by item, the title strip, the wrong item
// and a carousel without width.
#include <gtest/gtest.h>

#include <stdexcept>

#include "DiscoverTestSupport.h"
#include "discover/RHRecommandBanner.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

// The tests put a carousel of plain coloured items into the root view and move it in two ways:
// through the virtual clock and simulated gestures, or by calling its scroll callbacks directly.
// The outcome is read back from the timer, the page control, the scroll offset and the
// left-to-right order of the page views. That order only makes sense against a copy of the views
// taken before anything moves, so tests that check it take the copy right after placing the
// banner. Taps end up in this recording delegate, which keeps the item pointers for comparison by
// identity.
class RecordingBannerDelegate : public RHRecommandBannerDelegate {
public:
    bool recommandBannerDidSelectItem(RHRecommandBanner&, const RHRecommandBannerItemPtr& item) override {
        selected.push_back(item);
        return true;
    }
    std::vector<RHRecommandBannerItemPtr> selected;
};

class RHRecommandBannerTest : public DiscoverTest {
protected:
    // Colours repeat after three items, so item 3 looks like item 0; only the title and userdata
    // tell them apart.
    static std::vector<RHRecommandBannerItemPtr> items(size_t n) {
        const Color colors[] = {Color::rgb255(255, 15, 80), Color::rgb255(25, 185, 154), Color::rgb255(255, 149, 0)};
        std::vector<RHRecommandBannerItemPtr> out;
        for (size_t i = 0; i < n; ++i) {
            auto item = std::make_shared<RHRecommandBannerItem>();
            item->image = Image::filledWithColor(colors[i % 3], Size{320, 150});
            item->title = "Banner " + std::to_string(i);
            // Stored as int because std::any_cast needs the exact type: reading a size_t back with
            // any_cast<int> would throw.
            item->userdata = int(i);
            out.push_back(item);
        }
        return out;
    }
    // The default width makes one page 320 points, so page n rests at offset n * 320. A list
    // passed as an lvalue is copied before the move, which leaves the caller's own list usable
    // afterwards.
    std::shared_ptr<RHRecommandBanner> place(std::vector<RHRecommandBannerItemPtr> list, bool autoScroll,
                                             double width = 320) {
        auto banner = RHRecommandBanner::create(Rect(0, 64, width, 150), std::move(list), autoScroll);
        root_->view()->addSubview(banner);
        return banner;
    }
    static int page(const RHRecommandBanner& b) { return b.pageControl().currentPage(); }
    static double offset(const RHRecommandBanner& b) { return b.scrollView().contentOffset().x; }
    // The item index of each page view, left to right (`pages`: the views in item order).
    static std::vector<int> order(const RHRecommandBanner& b, const std::vector<std::shared_ptr<View>>& pages) {
        // {2, 0, 1} would mean the last item's view stands leftmost. A view absent from `pages`
        // gives pages.size(), an index no item has, so the comparison fails visibly.
        std::vector<int> out;
        for (const auto& v : b.views())
            out.push_back(int(std::find(pages.begin(), pages.end(), v) - pages.begin()));
        return out;
    }
};

TEST_F(RHRecommandBannerTest, NoItemsGiveOnePlaceholderItemAndNothingElse) {
    auto banner = place({}, true);
    // The item count and the view count differ here: the placeholder counts as an item but gets no
    // page view.
    EXPECT_EQ(banner->itemCount(), 1u);
    ASSERT_EQ(banner->items().size(), 1u);
    EXPECT_EQ(banner->items().front()->title, std::optional<std::string>(""));
    EXPECT_TRUE(banner->views().empty());
    EXPECT_FALSE(banner->timer());
    EXPECT_EQ(banner->pageControl().numberOfPages(), 0);
    EXPECT_FALSE(banner->scrollView().isPagingEnabled());
    // The flag keeps what was asked for; whether the banner is really advancing shows only in
    // timer().
    EXPECT_TRUE(banner->autoScroll());
}

TEST_F(RHRecommandBannerTest, OneItemNeitherPagesNorAdvances) {
    auto banner = place(items(1), true);
    EXPECT_EQ(banner->views().size(), 1u);
    EXPECT_FALSE(banner->scrollView().isPagingEnabled());
    EXPECT_TRUE(banner->pageControl().isHidden());
    EXPECT_FALSE(banner->timer());
    // Eleven seconds would cover two 5 s ticks, so a timer running unnoticed would have moved the
    // offset.
    driver_.advance(11);
    EXPECT_EQ(offset(*banner), 0);
}

TEST_F(RHRecommandBannerTest, ThreeItemsAdvanceEveryFiveSecondsAndScrollBackToTheFirst) {
    auto banner = place(items(3), true);
    const auto pages = banner->views();
    ASSERT_TRUE(banner->timer());
    EXPECT_EQ(banner->timer()->interval(), 5.0);
    EXPECT_EQ(banner->timer()->modes(), TimerModes::Common);
    const PageControl& dots = banner->pageControl();
    // The top edge is 122.5 and the height 36, so the control reaches 158.5, which is 8.5 points
    // below the banner's own bottom edge.
    EXPECT_EQ(dots.frame(), Rect(0, 150 - 27.5, 320, 36));
    EXPECT_EQ(dots.dotSize, 7);
    EXPECT_FALSE(dots.isHidden());
    EXPECT_EQ(dots.numberOfPages(), 3);
    expectScreenSnapshot("tests/discover/snapshots/banner.png");

    // Times are absolute. 4.9 lies just before the first tick, and the later ones leave half a
    // second after the ticks at 5, 10 and 15 for the scroll to finish, so offsets can be compared
    // exactly.
    const struct {
        double at;
        int page;
        double offset;
    } steps[] = {{4.9, 0, 0}, {5.5, 1, 320}, {10.5, 2, 640}, {15.5, 0, 0}};
    double now = 0;
    for (const auto& s : steps) {
        // advance() takes a duration, hence the difference: the second step moves the clock by 5.5
        // - 4.9 = 0.6 s.
        driver_.advance(s.at - now);
        now = s.at;
        EXPECT_EQ(page(*banner), s.page) << s.at;
        EXPECT_EQ(offset(*banner), s.offset) << s.at;
    }
    EXPECT_EQ(order(*banner, pages), (std::vector<int>{0, 1, 2}));  // an advance rotates nothing

    // Advance switched off: the next tick stops the timer and scrolls nothing.
    banner->setAutoScroll(false);
    // The clock stands at 15.5, so this reaches 20.5 and passes the tick due at 20.
    driver_.advance(5);
    EXPECT_FALSE(banner->timer());
    EXPECT_EQ(offset(*banner), 0);
}

TEST_F(RHRecommandBannerTest, DragsStopTheTimerRestRestartsItAndLeavingTheSuperviewStopsIt) {
    auto banner = place(items(3), true);
    ScrollView& scroll = banner->scrollView();
    // Calling the callbacks by hand leaves the offset alone, so only the handling of the timer is
    // under test.
    banner->scrollViewWillBeginDragging(scroll);
    EXPECT_FALSE(banner->timer());
    driver_.advance(6);
    EXPECT_EQ(offset(*banner), 0);
    // False means no deceleration follows: the content is already at rest, so the timer may come
    // back at once.
    banner->scrollViewDidEndDragging(scroll, false);
    EXPECT_TRUE(banner->timer());

    // The timer was restarted just above, so the removal has a running one to stop.
    banner->removeFromSuperview();
    EXPECT_FALSE(banner->timer());
    root_->view()->addSubview(banner);  // moving in does not start it
    EXPECT_FALSE(banner->timer());
}

TEST_F(RHRecommandBannerTest, SwipingBackFromTheFirstPageShowsTheLastAndTapsReportTheirItem) {
    auto list = items(3);
    // With the advance off, no tick can shift the page during the drag.
    auto banner = place(list, false);
    const auto pages = banner->views();
    auto delegate = std::make_shared<RecordingBannerDelegate>();
    banner->setDelegate(delegate);
    // The finger moves right by 250 of the 320 points at offset 0, where nothing lies to the left
    // in item order. The last page has to be rotated in front for the swipe to land on it; at rest
    // the views are in item order again and the offset is 640.
    ASSERT_TRUE(driver_.drag(banner->scrollView(), Point{250, 0}, 1.0).ok());
    driver_.waitForScrollToEnd(banner->scrollView());
    settle();
    EXPECT_EQ(offset(*banner), 640);
    EXPECT_EQ(page(*banner), 2);
    EXPECT_EQ(order(*banner, pages), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(banner->timer());  // advance is off: rest starts nothing

    auto button = driver_.findById("bannerPage2");
    ASSERT_TRUE(button);
    ASSERT_TRUE(driver_.tap(*button).ok());
    ASSERT_EQ(delegate->selected.size(), 1u);
    // Compares pointers, so the delegate must receive the very object that was passed in.
    EXPECT_EQ(delegate->selected.front(), list[2]);
    EXPECT_EQ(std::any_cast<int>(delegate->selected.front()->userdata), 2);
}

TEST_F(RHRecommandBannerTest, TitleStripSitsAlongTheBottom) {
    auto item = std::make_shared<RHRecommandBannerItem>();
    item->title = "A title far too long to fit the strip at its full size, so it shrinks";
    auto page = item->presentationViewWithFrame(Rect(0, 0, 320, 150));
    std::shared_ptr<View> found;
    // A std::function, since the lambda calls itself by name. The walk doesn't stop at a match, so
    // with several strips the last one visited would be kept.
    std::function<void(const View&)> walk = [&](const View& v) {
        for (const auto& s : v.subviews()) {
            if (s->accessibilityIdentifier() == "bannerTitleStrip") found = s;
            walk(*s);
        }
    };
    walk(*page);
    ASSERT_TRUE(found);
    // The strip is 30 high and ends at the bottom edge: 150 - 30 = 120. The label inside is inset
    // by 15 on both sides, leaving 290 of 320.
    EXPECT_EQ(found->frame(), Rect(0, 120, 320, 30));
    EXPECT_EQ(found->backgroundColor(), Color::black(0.5));
    auto label = std::dynamic_pointer_cast<Label>(found->subviews().front());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->frame(), Rect(15, 0, 290, 30));
    EXPECT_EQ(label->font(), Font::boldSystemFont(17));
    EXPECT_TRUE(label->adjustsFontSizeToFitWidth());
    // At 17 points this lets the text shrink to about 11.9 before it has to be cut.
    EXPECT_EQ(label->minimumScaleFactor(), 0.7);
    EXPECT_EQ(label->textColor(), Color::white());
    // The wrapper is made once and reused; refresh presents again at the stored frame.
    EXPECT_EQ(item->presentationViewWithFrame(Rect(320, 0, 320, 150)), page);
    item->refresh();
    EXPECT_EQ(page->frame(), Rect(320, 0, 320, 150));
}

TEST_F(RHRecommandBannerTest, ANullItemIsRefusedWithItsReason) {
    auto list = items(2);
    list.push_back(nullptr);
    // Caught by hand because the message is checked as well as the type; another exception type
    // would pass this handler and fail the test.
    try {
        RHRecommandBanner::create(Rect(0, 0, 320, 150), list, true);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "elements in parameter recommandBannerItems must be RecommandBannerItem");
    }
}

TEST_F(RHRecommandBannerTest, WithoutWidthNothingMovesOrRotates) {
    auto list = items(3);
    auto banner = place(list, true, 0);
    const auto pages = banner->views();
    // Long enough for three ticks, at 5, 10 and 15 s.
    driver_.advance(16);
    EXPECT_EQ(offset(*banner), 0);
    EXPECT_EQ(banner->currentBanner(), 0);
    // With a real width, a negative offset is where the last page would be needed on the left;
    // here the order must stay as it is.
    banner->scrollView().setContentOffset(Point{-10, 0});
    EXPECT_EQ(page(*banner), 0);
    EXPECT_EQ(order(*banner, pages), (std::vector<int>{0, 1, 2}));
    // Also runs the end-of-drag path, which must cope with a page width of zero.
    banner->scrollViewDidEndDragging(banner->scrollView(), false);
    EXPECT_EQ(page(*banner), 0);
}

}  // namespace
}  // namespace rh::test
