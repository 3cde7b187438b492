// The swipeable filter view: the ring of pages and its wraps, the name pages, settling, the split
// redraw and the tuning panel.
#include <cmath>

#include "CaptureTestSupport.h"
#include "capture/VFSwipeableFilterView.h"
#include "platform/graphics/Bitmap.h"

namespace rh {
namespace {

// Keeps each report as a pair of page and group, since the two are chosen by different rules and
// can disagree.
struct RecordingFilterDelegate : VFSwipeableFilterDelegate {
    std::vector<std::pair<int64_t, FilterGroupRef>> calls;
    void filterSelected(int64_t index, const FilterGroupRef& group) override { calls.emplace_back(index, group); }
};

// The null marker, then `count - 1` named groups without filters.
std::vector<FilterGroupRef> plainGroups(size_t count) {
    std::vector<FilterGroupRef> groups;
    // A group's name carries its index, so "g3" is groups[3]. A count of 1 gives a list with
    // nothing but the null marker.
    for (size_t i = 0; i < count; ++i) groups.push_back(i == 0 ? nullptr : FilterGroup::make("g" + std::to_string(i)));
    return groups;
}

// The result of make is dereferenced without a check, so the name has to be one that Filter::make
// accepts.
FilterRef filterNamed(const char* name) { return *Filter::make(name); }

// The view is 320 pt wide, so a content offset divided by 320 is the page position. Most tests set
// the offset directly and need no screen; the delegate is owned by the fixture and lives as long
// as the test.
class SwipeableFilterViewTest : public test::CaptureWidgetTest {
protected:
    void SetUp() override {
        CaptureWidgetTest::SetUp();
        view_ = VFSwipeableFilterView::make(Rect(0, 0, 320, 480));
        view_->setDelegate(delegate_);
    }
    ScrollView& scroll() { return *view_->selectFilterScrollView(); }
    // at() throws for a page that does not exist, so a wrong page number fails the test instead of
    // reading past the array.
    double pageAlpha(size_t page) { return view_->layerArray().at(page)->view()->alpha(); }

    std::shared_ptr<VFSwipeableFilterView> view_;
    std::shared_ptr<RecordingFilterDelegate> delegate_ = std::make_shared<RecordingFilterDelegate>();
};

TEST_F(SwipeableFilterViewTest, BuildsTwoRunsOfNamePagesOnceWithTheFirstFaded) {
    view_->setFilterGroups(plainGroups(13));
    // Thirteen groups are laid out twice, which makes 26 pages. Page p shows group p modulo 13, so
    // page 13 is the null marker's "none" again and page 16 is g3.
    ASSERT_EQ(view_->layerArray().size(), 26u);
    EXPECT_EQ(scroll().contentSize(), (Size{26 * 320.0, 480}));
    EXPECT_EQ(view_->layerArray()[0]->filterName(), "none");
    EXPECT_EQ(view_->layerArray()[13]->filterName(), "none");
    EXPECT_EQ(view_->layerArray()[16]->filterName(), "g3");
    EXPECT_EQ(view_->layerArray()[16]->view()->frame(), Rect(16 * 320.0, 0, 320, 480));
    EXPECT_EQ(view_->layerArray()[16]->filterNameLabel()->text(), "g3");
    // The current page's name is hidden and the others wait at 0.4.
    EXPECT_EQ(pageAlpha(0), 0);
    EXPECT_EQ(pageAlpha(1), 0.4);

    view_->setFilterGroups(plainGroups(3));  // the pages stay; the content follows the list
    EXPECT_EQ(view_->layerArray().size(), 26u);
    EXPECT_EQ(scroll().contentSize(), (Size{6 * 320.0, 480}));

    auto single = VFSwipeableFilterView::make(Rect(0, 0, 320, 480));
    single->setFilterGroups(plainGroups(1));
    // A list with one entry still gets both runs, so there is a page on either side of the wrap.
    ASSERT_EQ(single->layerArray().size(), 2u);
    EXPECT_EQ(single->layerArray()[0]->filterName(), "none");
    EXPECT_EQ(single->layerArray()[1]->filterName(), "none");
}

TEST_F(SwipeableFilterViewTest, SwipingBackFromTheFirstPageWrapsAndHidesTheOtherRunsNameAtOnce) {
    view_->setFilterGroups(plainGroups(13));
    // A negative offset is moved on by one run of 13 x 320 = 4160 pt: -80 becomes 4080, which is
    // twelve pages and 240 pt, or 12.75 pages. The same picture is on show there, so the jump
    // cannot be seen.
    scroll().setContentOffset(Point{-80, 0});
    EXPECT_EQ(scroll().contentOffset().x, 12 * 320.0 + 240);
    EXPECT_DOUBLE_EQ(view_->filterGroupIndexRatio(), 12.75);
    // The current page was 0 and its twin in the second run is 13. Moving back, the index stays on
    // 13 until page 12 is fully reached.
    EXPECT_EQ(view_->selectedIndex(), 13);
    EXPECT_EQ(pageAlpha(13), 0);
    // A running fade would make the name flash up right after the jump, so the alpha has to be set
    // without an animation.
    EXPECT_TRUE(view_->layerArray()[13]->view()->layer().animationKeys().empty());
}

TEST_F(SwipeableFilterViewTest, AFingerDraggingBackFromTheFirstPageLandsOnTheLastFilter) {
    auto groups = plainGroups(13);
    view_->setFilterGroups(groups);
    auto host = ViewController::make();
    show(host);
    host->view()->addSubview(view_);
    // Dragging right pulls the offset below zero, so this goes through the wrap with a real
    // gesture and ends one page before the twin of page 0.
    ASSERT_TRUE(driver_.fling(scroll(), Point{150, 0}).ok());  // waits for the page to settle
    EXPECT_EQ(scroll().contentOffset().x, 12 * 320.0);
    EXPECT_EQ(view_->selectedIndex(), 12);
    ASSERT_EQ(delegate_->calls.size(), 1u);
    EXPECT_EQ(delegate_->calls[0].first, 12);
    EXPECT_EQ(delegate_->calls[0].second, groups[12]);
}

TEST_F(SwipeableFilterViewTest, SwipingForwardPastTheLastPageWrapsBackByOneRun) {
    view_->setFilterGroups(plainGroups(13));
    // Resting exactly on the last page does not wrap yet. 80 pt further is 8080, and one run of
    // 4160 less is 3920, which is page 12 plus 80 pt.
    scroll().setContentOffset(Point{25 * 320.0, 0});
    EXPECT_EQ(view_->selectedIndex(), 25);
    scroll().setContentOffset(Point{25 * 320.0 + 80, 0});
    EXPECT_EQ(scroll().contentOffset().x, 12 * 320.0 + 80);
    EXPECT_DOUBLE_EQ(view_->filterGroupIndexRatio(), 12.25);
    EXPECT_EQ(view_->selectedIndex(), 12);
    EXPECT_EQ(pageAlpha(12), 0);
}

TEST_F(SwipeableFilterViewTest, NamesFadeForwardAtOnceAndBackwardOnlyWhenThePageIsReached) {
    view_->setFilterGroups(plainGroups(13));
    scroll().setContentOffset(Point{4 * 320.0 + 10, 0});  // forward into page 4
    EXPECT_EQ(view_->selectedIndex(), 4);
    // At about 3.03 pages the whole part is already 3, but page 3 is not fully reached, so page 4
    // stays current until the offset is exactly 960.
    scroll().setContentOffset(Point{3 * 320.0 + 10, 0});  // back, between pages 3 and 4
    EXPECT_EQ(view_->selectedIndex(), 4);
    scroll().setContentOffset(Point{3 * 320.0, 0});  // resting on page 3
    EXPECT_EQ(view_->selectedIndex(), 3);
    EXPECT_EQ(pageAlpha(4), 0.4);
    EXPECT_EQ(pageAlpha(3), 0);
}

TEST_F(SwipeableFilterViewTest, SettlingSelectsTheNearerPagesGroupAndReportsThePage) {
    auto groups = plainGroups(13);
    view_->setFilterGroups(groups);
    // 2.4 is nearer to page 2. Page 16 lies in the second run, so the group is 16 - 13 = 3 while
    // the reported page stays 16.
    struct Case {
        double pages;
        int64_t reported;
        size_t group;
    };
    // The report carries the current name page, which moves on whole pages going forward: halfway
    // between 2 and 3 the group is 3 while the name page is still 2.
    for (const Case& c : {Case{2.4, 2, 2}, Case{2.5, 2, 3}, Case{16, 16, 3}}) {
        delegate_->calls.clear();
        scroll().setContentOffset(Point{c.pages * 320.0, 0});
        // Setting the offset starts no deceleration, so the callback that ends one is called by
        // hand.
        view_->scrollViewDidEndDecelerating(scroll());
        ASSERT_EQ(delegate_->calls.size(), 1u) << c.pages;
        EXPECT_EQ(delegate_->calls[0].first, c.reported) << c.pages;
        EXPECT_EQ(delegate_->calls[0].second, groups[c.group]) << c.pages;
        EXPECT_EQ(view_->selectedFilterGroup(), groups[c.group]);
    }
}

TEST_F(SwipeableFilterViewTest, BeforeLayoutOrGroupsScrollingSettlingAndRedrawingChangeNothing) {
    // With a width of 0 a page position cannot be computed, as it would be a division by zero. The
    // offset must stay at -80 and not be wrapped.
    auto narrow = VFSwipeableFilterView::make(Rect(0, 0, 0, 480));
    narrow->setDelegate(delegate_);
    narrow->setFilterGroups(plainGroups(13));
    narrow->selectFilterScrollView()->setContentOffset(Point{-80, 0});
    EXPECT_EQ(narrow->selectFilterScrollView()->contentOffset().x, -80);
    EXPECT_EQ(narrow->filterGroupIndexRatio(), 0);
    EXPECT_EQ(narrow->selectedIndex(), 0);
    narrow->updateCurrentSelected();

    scroll().setContentOffset(Point{100, 0});  // no groups yet
    EXPECT_EQ(view_->filterGroupIndexRatio(), 0);
    view_->updateCurrentSelected();
    EXPECT_TRUE(delegate_->calls.empty());
    // The groups are missing here and not the width: a picture that arrives too early must not be
    // drawn or counted.
    view_->setImage(FilterImage::withColor(Color::white()).cropped(Rect(0, 0, 40, 40)));
    EXPECT_EQ(view_->displayCount(), 0u);
    EXPECT_EQ(view_->renderedImage(), nullptr);
    EXPECT_TRUE(view_->drawSteps(Rect(0, 0, 40, 40), Rect(0, 0, 640, 960)).empty());
}

TEST_F(SwipeableFilterViewTest, ARedrawSplitsThePictureAtThePageBoundary) {
    auto groups = plainGroups(13);
    groups[2]->addFilter(filterNamed("CIExposureAdjust"));
    // An exposure of -10 scales the light by 2 to the power -10, about a thousandth. Mid grey
    // becomes almost black, which makes group 2's part easy to tell from group 3's.
    ASSERT_TRUE(groups[2]->filters()[0]->setValue(-10.0, "inputEV").ok());
    view_->setFilterGroups(groups);
    scroll().setContentOffset(Point{2.25 * 320, 0});

    const Rect extent(0, 0, 540, 960);
    const Rect target(0, 0, 640, 960);
    auto steps = view_->drawSteps(extent, target);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].groupIndex, 2u);
    // At 2.25 pages a quarter of page 2 has left on the left side. Source and target are shifted
    // by the same share of their own widths: -135 of 540 and -160 of 640, with the next group's
    // part starting at 405 and 480.
    EXPECT_DOUBLE_EQ(steps[0].source.x(), -0.25 * 540);
    EXPECT_DOUBLE_EQ(steps[0].target.x(), -0.25 * 640);
    EXPECT_EQ(steps[1].groupIndex, 3u);
    EXPECT_DOUBLE_EQ(steps[1].source.x(), 0.75 * 540);
    EXPECT_DOUBLE_EQ(steps[1].target.x(), 0.75 * 640);
    EXPECT_EQ(steps[0].source.size, extent.size);

    Bitmap grey(540, 960, Color::white(0.5));
    view_->setImage(FilterImage::withBitmap(grey));
    auto drawn = view_->renderedImage();
    ASSERT_NE(drawn, nullptr);
    const Bitmap& pixels = drawn->bitmap();
    ASSERT_EQ(pixels.width(), 640);
    EXPECT_LT(pixels.colorAt(10, 480).red, 0.05);     // group 2 darkens the left three quarters
    // The boundary is at pixel 0.75 x 640 = 480. Pixels 470 and 490 sit ten to either side, so a
    // boundary that is off by more than that fails.
    EXPECT_LT(pixels.colorAt(470, 480).red, 0.05);
    EXPECT_NEAR(pixels.colorAt(490, 480).red, 0.5, 0.02);  // group 3 leaves the right quarter as it is
    EXPECT_NEAR(pixels.colorAt(630, 480).red, 0.5, 0.02);

    scroll().setContentOffset(Point{3 * 320.0, 0});  // at rest one group fills the view
    // On a whole page the second group would have no visible part, so one step is enough.
    EXPECT_EQ(view_->drawSteps(extent, target).size(), 1u);
}

TEST_F(SwipeableFilterViewTest, TuningSetsTheFirstColourFilterAndShowsTheValue) {
    auto groups = plainGroups(3);
    for (const char* name : {"CIExposureAdjust", "CIColorControls", "CITemperatureAndTint"})
        groups[1]->addFilter(filterNamed(name));
    // Nothing is scrolled in this test; the values are read back from groups[1], the first group
    // after the null marker.
    view_->setFilterGroups(groups);
    auto panel = RHFilterControlViewController::makeWithDefaultLayout();
    // The labels are found by tag inside the panel's view, so that view has to be loaded before
    // the first lookup.
    panel->loadViewIfNeeded();
    view_->setControlVC(panel);
    // A value label's tag is its slider's tag plus 10. A missing label would give a null pointer
    // here, so the tags in the layout and in these cases must change together.
    auto label = [&](int tag) { return std::dynamic_pointer_cast<Label>(panel->view()->viewWithTag(tag))->text(); };
    auto number = [&](size_t filter, const char* key) { return std::get<double>(*groups[1]->filters()[filter]->valueForKey(key)); };

    struct Case {
        int tag;
        float value;
        size_t filter;
        const char* key;
        double expected;
        int labelTag;
        const char* text;
    };
    // Tags 1 and 2 both act on the second filter under different keys. Contrast is checked at both
    // ends of the slider, where 0 gives 0.8 and 1 gives 1.3.
    for (const Case& c : {Case{0, 0.75f, 0, "inputEV", 0.5, 10, "0.5"},
                          Case{1, 1.0f, 1, "inputSaturation", 1.5, 11, "1.5"},
                          Case{2, 0.0f, 1, "inputContrast", 0.8, 12, "0.8"},
                          Case{2, 1.0f, 1, "inputContrast", 1.3, 12, "1.3"}}) {
        view_->sliderValueChanged(c.value, c.tag);
        EXPECT_NEAR(number(c.filter, c.key), c.expected, 1e-6) << c.key;
        EXPECT_EQ(label(c.labelTag), c.text) << c.key;
    }
    // This tuning stores a pair of numbers and not a single one, so it is read as a vector and
    // shown in brackets.
    view_->sliderValueChanged(0.5f, 3);
    EXPECT_EQ(std::get<std::vector<double>>(*groups[1]->filters()[2]->valueForKey("inputNeutral")),
              (std::vector<double>{6000, 0}));
    EXPECT_EQ(label(13), "[6000 0]");

    // The label is read before the two calls that must have no effect; the exposure set in the
    // first case, 0.5, must survive them as well.
    const std::string before = label(10);
    view_->sliderValueChanged(0.1f, 7);  // no such tuning
    view_->sliderValueChanged(0.1f);
    EXPECT_EQ(label(10), before);
    EXPECT_NEAR(number(0, "inputEV"), 0.5, 1e-6);
}

}  // namespace
}  // namespace rh
