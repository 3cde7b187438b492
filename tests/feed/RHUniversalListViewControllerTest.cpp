// The foldable list screen with a header, the list and a mask on the virtual clock.
#include "FeedCellSupport.h"
#include "content/RHKlippetDetailFetcher.h"
#include "feed/RHKlippetSongDisc.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHUniversalListViewController.h"

namespace rh::test {
namespace {

// Shows a header-over-list screen in the test window and checks where its parts rest, when its
// fold and unfold blocks run and how the end of a pan picks a state. Tests start with show(),
// which builds the screen, makes it the window's root and runs the clock until it is at rest. The
// two blocks write into events_, so the tests can tell a callback that has run from one still
// waiting for its animation. Time moves only when a test advances the driver.
class FoldableListTest : public FeedCellTest {
protected:
    void SetUp() override {
        FeedCellTest::SetUp();
        RHKlippetDetailFetcher::resetForTesting();
    }
    // The window lets go of the screen before screen_ does, and the main loop is then drained, so
    // queued work runs while the base fixture still stands.
    void TearDown() override {
        if (window_) window_->setRootViewController(nullptr);
        screen_.reset();
        RunLoop::main().runUntilIdle();
        RHKlippetDetailFetcher::resetForTesting();
        FeedCellTest::TearDown();
    }
    std::shared_ptr<RHUniversalListViewController> show(bool backButton = false) {
        screen_ = RHUniversalListViewController::makeFromScene();
        screen_->headViewController = std::make_shared<ViewController>();
        auto source = std::make_shared<FeedRowsList>();
        source->rows.emplace_back(serverKlippet(900, "fold"));
        screen_->listViewController = RHKlippetsTableViewController::makeFromScene();
        screen_->listViewController->setFetchedResultsController(source);
        screen_->listMaskViewController = std::make_shared<ViewController>();
        screen_->showNavigationButton = backButton;
        // Both blocks write into the fixture through this. show() never empties events_, so a
        // second call in one test adds to the earlier entries.
        screen_->unfoldActionBlock = [this] { events_.push_back("unfold"); };
        screen_->foldActionBlock = [this] { events_.push_back("fold"); };
        window_->setRootViewController(screen_);
        driver_->settle();
        driver_->advance(1.0);
        return screen_;
    }
    std::shared_ptr<RHUniversalListViewController> screen_;
    std::vector<std::string> events_;
};

TEST_F(FoldableListTest, FoldedAndUnfoldedFrames) {
    auto s = show();
    EXPECT_DOUBLE_EQ(s->headView()->frame().y(), 0);
    EXPECT_DOUBLE_EQ(s->bodyView()->frame().y(), 280);
    EXPECT_TRUE(s->btnBack()->isHidden()) << "no back button without showNavigationButton";
    EXPECT_TRUE(events_.empty());

    s->showList(true);
    // 0.29 s is just short of the slide's 0.3 s and the next 0.02 s passes it. A further 0.25 s
    // makes 0.56 s, beyond the 0.5 s at which the mask's fade ends.
    driver_->advance(0.29);
    EXPECT_TRUE(events_.empty()) << "the block runs after the 0.3 s slide";
    driver_->advance(0.02);
    EXPECT_EQ(events_, std::vector<std::string>{"unfold"});
    EXPECT_FALSE(s->listMaskView()->isHidden()) << "then the mask fades for 0.2 s";
    driver_->advance(0.25);
    EXPECT_TRUE(s->listMaskView()->isHidden());
    EXPECT_DOUBLE_EQ(s->headView()->frame().y(), -280);
    EXPECT_DOUBLE_EQ(s->bodyView()->frame().y(), 0);

    s->showHeader();
    EXPECT_EQ(events_, (std::vector<std::string>{"unfold", "fold"})) << "folding from hidden calls at once";
    driver_->advance(1.0);
    EXPECT_DOUBLE_EQ(s->headView()->frame().y(), 0);
    EXPECT_DOUBLE_EQ(s->bodyView()->frame().y(), 280);
    s->showHeader();
    driver_->advance(1.0);
    EXPECT_EQ(events_.size(), 2u) << "folding while folded calls no fold block";
}

TEST_F(FoldableListTest, PanEndsByVelocity) {
    // Each case drags by the same 60 points, so velocity alone decides: -140 falls back to folded
    // and -200 unfolds. Negative is upward, and 50 downward stays folded.
    struct Case {
        double velocity;
        bool unfolds;
    } cases[] = {{-100, false}, {-200, true}, {-140, false}, {50, false}};
    for (auto c : cases) {
        auto s = show(true);
        EXPECT_FALSE(s->btnBack()->isHidden());
        // The header and the body move together: 0 - 60 = -60 and 280 - 60 = 220.
        s->panChanged(-60);
        EXPECT_DOUBLE_EQ(s->headView()->frame().y(), -60);
        EXPECT_DOUBLE_EQ(s->bodyView()->frame().y(), 220);
        s->panEnded(c.velocity);
        driver_->advance(1.0);
        EXPECT_EQ(s->isShowingList(), c.unfolds) << c.velocity;
        EXPECT_DOUBLE_EQ(s->bodyView()->frame().y(), c.unfolds ? 0 : 280) << c.velocity;
        window_->setRootViewController(nullptr);
        driver_->settle();
    }
}

TEST_F(FoldableListTest, TheListHidesItsDetailsAndTheSceneIsRegistered) {
    auto s = show();
    EXPECT_TRUE(s->listViewController->songDisc()->coverContainerView()->isHidden());
    RHUniversalListViewController::registerScene();
    EXPECT_TRUE(Storyboard::hasScene(AppStoryboard::sharedStoryboard(), "universalList"));
}

}  // namespace
}  // namespace rh::test
