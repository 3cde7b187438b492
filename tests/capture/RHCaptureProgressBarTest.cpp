// The capture progress bar: the fill made by the first progress, the pooled clip marks and the tint.
#include "CaptureTestSupport.h"
#include "capture/RHCaptureProgressBar.h"

namespace rh {
namespace {

// Drives one 300 by 6 bar through its setters and then reads the views it has built. Progress and
// marks are posted to the main queue, so what they do can be seen only after runTurn(), while a
// tint change acts on an existing fill at once. The marks are subviews of the fill, which the
// first progress creates, so the order in which the two setters are called decides whether marks
// appear. visibleMarks() leaves out hidden marks, because the bar keeps surplus ones in the fill
// for reuse.
class CaptureProgressBarTest : public test::CaptureWidgetTest {
protected:
    std::vector<std::shared_ptr<View>> visibleMarks() const {
        std::vector<std::shared_ptr<View>> out;
        for (const auto& mark : bar_->progressIndicator()->subviews())
            if (!mark->isHidden()) out.push_back(mark);
        return out;
    }
    std::shared_ptr<RHCaptureProgressBar> bar_ = std::make_shared<RHCaptureProgressBar>(Rect(0, 0, 300, 6));
};

TEST_F(CaptureProgressBarTest, TheFirstProgressMakesTheTintedFillBelowEverything) {
    bar_->setTintColor(Color::rgba(1, 15 / 255.0, 80 / 255.0));
    bar_->setProgress(0.25f);
    EXPECT_EQ(bar_->progressIndicator(), nullptr);  // posted, not run inline
    runTurn();
    ASSERT_NE(bar_->progressIndicator(), nullptr);
    EXPECT_EQ(bar_->subviews().front(), bar_->progressIndicator());
    // A quarter of the 300-point bar is 75 points; the height stays that of the bar.
    EXPECT_EQ(bar_->progressIndicator()->frame(), Rect(0, 0, 75, 6));
    EXPECT_EQ(bar_->progressIndicator()->backgroundColor(), Color::rgba(1, 15 / 255.0, 80 / 255.0));
    EXPECT_FALSE(bar_->isUserInteractionEnabled());
    EXPECT_FALSE(bar_->progressIndicator()->isUserInteractionEnabled());
    bar_->setProgress(1.0f);
    runTurn();
    EXPECT_EQ(bar_->progressIndicator()->frame(), Rect(0, 0, 300, 6));
}

TEST_F(CaptureProgressBarTest, MarksBeforeAnyProgressAreDroppedAndNotShownLater) {
    bar_->setHistoryPercents({0.2, 0.4});
    runTurn();
    EXPECT_EQ(bar_->progressIndicator(), nullptr);
    // A mark needs the fill as its parent, so before the first progress there is nothing to
    // dequeue from or into.
    EXPECT_EQ(bar_->dequeueClipIndicatorView(), nullptr);
    bar_->setProgress(0.5f);
    runTurn();
    EXPECT_TRUE(bar_->progressIndicator()->subviews().empty());
    EXPECT_TRUE(bar_->historyPercents().empty());
}

TEST_F(CaptureProgressBarTest, MarksFollowAProgressPostedBeforeThemFromTheSameTurn) {
    bar_->setProgress(0.5f);
    bar_->setHistoryPercents({0.2});  // the fill does not exist yet when this is called
    runTurn();
    ASSERT_EQ(visibleMarks().size(), 1u);
}

TEST_F(CaptureProgressBarTest, AZeroProgressStillPlacesMarksOnTheEmptyFill) {
    bar_->setProgress(0);
    runTurn();
    bar_->setHistoryPercents({0.1, 0.5});
    runTurn();
    EXPECT_EQ(bar_->progressIndicator()->frame().width(), 0);
    auto marks = visibleMarks();
    ASSERT_EQ(marks.size(), 2u);
    // Centres are measured against the bar's 300 points and not the fill's width, which is 0 here:
    // 0.1 * 300 = 30 and 0.5 * 300 = 150.
    EXPECT_DOUBLE_EQ(marks[0]->center().x, 30);
    EXPECT_DOUBLE_EQ(marks[1]->center().x, 150);
    EXPECT_EQ(marks[0]->frame().size, (Size{0.5, 6}));
    EXPECT_EQ(marks[0]->backgroundColor(), Color::white());
}

TEST_F(CaptureProgressBarTest, MarksArePooledAndReused) {
    bar_->setProgress(0.9f);
    bar_->setHistoryPercents({0.1, 0.2, 0.3});
    runTurn();
    // Keeps the three views themselves, so that their identity can be compared after the number of
    // marks has shrunk to one and grown again.
    auto first = bar_->progressIndicator()->subviews();
    ASSERT_EQ(first.size(), 3u);
    bar_->setHistoryPercents({0.6});
    runTurn();
    EXPECT_EQ(bar_->progressIndicator()->subviews().size(), 3u);  // never removed
    ASSERT_EQ(visibleMarks().size(), 1u);
    EXPECT_DOUBLE_EQ(visibleMarks()[0]->center().x, 180);
    bar_->setHistoryPercents({0.1, 0.2, 0.3, 0.4});
    runTurn();
    auto after = bar_->progressIndicator()->subviews();
    ASSERT_EQ(after.size(), 4u);  // three reused, one new
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], first[i]);
    EXPECT_EQ(visibleMarks().size(), 4u);
}

TEST_F(CaptureProgressBarTest, ATintChangeRecoloursTheFillButNotTheMarks) {
    bar_->setTintColor(Color::rgba(1, 0, 0));
    bar_->setTintColor(Color::rgba(1, 15 / 255.0, 80 / 255.0));  // before the fill: nothing to recolour
    bar_->setProgress(0.5f);
    bar_->setHistoryPercents({0.25});
    runTurn();
    // No turn is run before the expectations below: with a fill in place the setter has to
    // recolour it inline, unlike the posted progress and marks.
    bar_->setTintColor(Color::rgba(25 / 255.0, 185 / 255.0, 154 / 255.0));
    EXPECT_EQ(bar_->progressIndicator()->backgroundColor(), Color::rgba(25 / 255.0, 185 / 255.0, 154 / 255.0));
    EXPECT_EQ(visibleMarks()[0]->backgroundColor(), Color::white());
}

}  // namespace
}  // namespace rh
