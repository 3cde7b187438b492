// The discover tab's search field: its look at rest and while editing, the 0.25 s slides on the
// virtual clock, set-up running once, the clear button and the text insets.
#include <gtest/gtest.h>

#include "DiscoverTestSupport.h"
#include "discover/RHCustomSearchBar.h"
#include "platform/ui/Control.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

class RHCustomSearchBarTest : public DiscoverTest {
protected:
    // A field on a dark strip of the root screen (where the discover tab shows it).
    std::shared_ptr<RHCustomSearchBar> place(double width) {
        auto strip = std::make_shared<View>(Rect(0, 64, 375, 44));
        strip->setBackgroundColor(Color::rgb255(34, 34, 34));
        root_->view()->addSubview(strip);
        auto bar = std::make_shared<RHCustomSearchBar>(Rect(8, 7, width, 30));
        strip->addSubview(bar);
        return bar;
    }
    void slide() { driver_.advance(0.3); }
};

TEST_F(RHCustomSearchBarTest, RestingLookIsBuiltOnceFromTheFirstBounds) {
    auto bar = place(240);
    const Label& glass = *bar->leftViewForSearchBar();
    const Label& resting = *bar->fakePlaceHolderLabel();
    EXPECT_EQ(glass.center().x, 100);
    EXPECT_EQ(glass.center().y, 15);
    EXPECT_EQ(glass.bounds().size, (Size{13, 13}));
    EXPECT_EQ(glass.alpha(), 0);
    EXPECT_EQ(resting.center().x, 120);
    EXPECT_EQ(resting.bounds().size, (Size{200, 30}));
    EXPECT_NE(resting.text().find("search"), std::string::npos);
    EXPECT_EQ(bar->backgroundColor(), Color::black(0.15));
    EXPECT_EQ(bar->layer().cornerRadius(), 5);
    EXPECT_EQ(bar->clearButtonMode, TextField::ViewMode::WhileEditing);
    EXPECT_EQ(bar->leftViewMode, TextField::ViewMode::Always);
    EXPECT_EQ(bar->font().name, "AvenirNext-Regular");

    // A wider layout and a second set-up change nothing.
    bar->setFrame(Rect(8, 7, 300, 30));
    bar->setupUI();
    EXPECT_EQ(bar->leftViewForSearchBar()->center().x, 100);
    EXPECT_EQ(bar->fakePlaceHolderLabel()->center().x, 120);
    EXPECT_EQ(bar->subviews().size(), 2u);
    expectScreenSnapshot("tests/discover/snapshots/search_rest.png");
}

TEST_F(RHCustomSearchBarTest, BeginSwapsAtOnceAndSlidesTheGlassToTheLeftEdge) {
    auto bar = place(240);
    bar->setText("old");
    bar->beginSetEditingUI();
    EXPECT_EQ(bar->fakePlaceHolderLabel()->alpha(), 0);
    EXPECT_EQ(bar->leftViewForSearchBar()->alpha(), 1);
    EXPECT_EQ(bar->text(), "");
    EXPECT_EQ(bar->placeholder(), "search people");
    ASSERT_TRUE(bar->attributedPlaceholder);
    const auto& runs = bar->attributedPlaceholder->runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().attributes.color, (Color{0.6, 0.6, 0.6, 1}));
    const Color bg = bar->backgroundColor().value_or(Color::clear());
    EXPECT_EQ(std::lround(bg.red * 255), 237);
    EXPECT_EQ(std::lround(bg.green * 255), 238);
    EXPECT_EQ(std::lround(bg.blue * 255), 238);
    EXPECT_EQ(bg.alpha, 1);
    slide();
    EXPECT_EQ(bar->leftViewForSearchBar()->frame(), Rect(10, 8, 13, 13));
    expectScreenSnapshot("tests/discover/snapshots/search_editing.png");
}

TEST_F(RHCustomSearchBarTest, EndSlidesToHundredThenFadesBackToRest) {
    auto bar = place(320);  // set-up centre 140: the glass still ends at 100
    bar->beginSetEditingUI();
    slide();
    bar->setText("typed");
    bar->endEditingUI();
    EXPECT_EQ(bar->leftViewForSearchBar()->alpha(), 1);  // until the slide ends
    EXPECT_EQ(bar->fakePlaceHolderLabel()->alpha(), 0);
    EXPECT_EQ(bar->backgroundColor(), Color::black(0.15));
    EXPECT_EQ(bar->text(), "");
    EXPECT_EQ(bar->placeholder(), "");
    EXPECT_FALSE(bar->attributedPlaceholder);
    slide();
    EXPECT_EQ(bar->leftViewForSearchBar()->center().x, 100);
    EXPECT_EQ(bar->leftViewForSearchBar()->center().y, 15);
    EXPECT_EQ(bar->leftViewForSearchBar()->alpha(), 0);
    EXPECT_EQ(bar->fakePlaceHolderLabel()->alpha(), 1);
}

TEST_F(RHCustomSearchBarTest, TextLiesThirtyPointsInsideAndTheLeftViewMovesTenRight) {
    auto bar = place(240);
    const Rect b(0, 0, 240, 30);
    EXPECT_EQ(bar->textRectForBounds(b), Rect(30, 0, 180, 30));
    EXPECT_EQ(bar->editingRectForBounds(b), Rect(30, 0, 180, 30));
    const Rect plain = bar->TextField::leftViewRectForBounds(b);
    const Rect moved = bar->leftViewRectForBounds(b);
    EXPECT_EQ(moved.x(), plain.x() + 10);
    EXPECT_EQ(moved.size, plain.size);
    // A field set up later (as one from a scene) builds nothing until its host asks.
    auto later = std::make_shared<RHCustomSearchBar>();
    EXPECT_FALSE(later->leftViewForSearchBar());
    later->beginSetEditingUI();
    later->endEditingUI();
    EXPECT_FALSE(later->leftViewForSearchBar());
}

}  // namespace
}  // namespace rh::test
