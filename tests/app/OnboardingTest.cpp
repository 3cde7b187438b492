// The onboarding: the first launch's demo pages and the next button, the sign-in page, the skip
// mode after a sign-out, the labels past the sign-in page, background and foreground.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppShellTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHWizardViewController.h"

namespace rh::test {
namespace {

// Runs the onboarding wizard in a real window on the main run loop and checks its pages, texts,
// videos and reaction to app state. SetUp registers the scenes, then each test calls show(), which
// builds the wizard from the storyboard and lets it settle for a second. From there a test taps,
// scrolls or posts application events, and reads the result from the wizard's views and from the
// two placeholders behind player() and login(), which record their state and calls. The accessors
// use wizard_, so show() must have run first.
class OnboardingTest : public TestHomeTest {
protected:
    void SetUp() override {
        dropAppScenes();
        resetServices();
        RHShellNeighbours::resetForTesting();
        RHAnalyticsUtil::setUp();
        RHShellScreens::registerScenes();
    }
    void TearDown() override {
        // The wizard and window go before the loop runs, so that work queued by their going is
        // done before the services it may use are reset.
        wizard_.reset();
        window_.reset();
        RunLoop::main().runUntilIdle();
        RHShellNeighbours::resetForTesting();
        resetServices();
        dropAppScenes();
    }
    void show(bool skip) {
        wizard_ = std::dynamic_pointer_cast<RHWizardViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Login", "wizards"));
        ASSERT_TRUE(wizard_);
        // The flag is set before the window takes the wizard, because the opening page depends on
        // it.
        wizard_->setSkipBoardingVideo(skip);
        window_ = std::make_shared<Window>(Screen::mainBounds());
        window_->setRootViewController(RHNavigationController::withRoot(wizard_));
        window_->makeKeyAndVisible();
        // One second lets the opening finish, so the tests start from a settled screen.
        RunLoop::main().advance(1);
    }
    std::shared_ptr<RHLoopPlayerPlaceholder> player() const {
        return std::dynamic_pointer_cast<RHLoopPlayerPlaceholder>(wizard_->player());
    }
    std::shared_ptr<RHLoginPlaceholder> login() const {
        return std::dynamic_pointer_cast<RHLoginPlaceholder>(wizard_->loginVC());
    }
    static std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& r : AnalyticsKit::shared().records()) names.push_back(r.name);
        return names;
    }
    // The length is compared first, since the subtraction would wrap round for a string shorter
    // than the tail.
    static bool endsWith(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::shared_ptr<Window> window_;
    std::shared_ptr<RHWizardViewController> wizard_;
};

TEST_F(OnboardingTest, FirstLaunchWalksThroughTheDemoPagesToTheSignInPage) {
    show(false);
    EXPECT_EQ(wizard_->paging()->currentPage(), 0);
    EXPECT_EQ(wizard_->content()->contentSize(), Size(Screen::mainBounds().size.width * 3, Screen::mainBounds().size.height));
    EXPECT_TRUE(endsWith(player()->asset, "onboarding_lipsync.mp4")) << player()->asset;
    EXPECT_TRUE(std::filesystem::exists(player()->asset)) << "a bundle clip";
    EXPECT_TRUE(player()->playing);
    EXPECT_EQ(wizard_->tips()->text(), "lip sync");
    EXPECT_EQ(wizard_->desc()->text(), "with your favorite songs");
    EXPECT_EQ(wizard_->userCredit()->text().front(), '@');
    EXPECT_FALSE(wizard_->nextButton()->isHidden());
    EXPECT_EQ(events(), std::vector<std::string>{"onboarding"});
    // The whole list is compared, so an extra call or another order fails too; the closing "pause"
    // keeps the sign-in video still while a demo page shows.
    EXPECT_EQ(login()->calls, (std::vector<std::string>{"setHasWizard YES", "setIsAfterLogout NO", "pause"}));
    // The sign-in page is the third page of 320 points: 2 * 320 = 640.
    EXPECT_EQ(login()->view()->frame().origin.x, 640);

    wizard_->nextTapped();
    // 0.29 s is just short of the delay and the further 0.02 s makes 0.31 s, just past it, so the
    // two checks enclose the moment of the change.
    RunLoop::main().advance(0.29);
    EXPECT_EQ(wizard_->paging()->currentPage(), 0) << "the page settles 0.3 s later";
    RunLoop::main().advance(0.02);
    EXPECT_EQ(wizard_->paging()->currentPage(), 1);
    EXPECT_TRUE(endsWith(player()->asset, "onboard_live.mp4"));
    EXPECT_EQ(wizard_->tips()->text(), "live moment");
    // The one player view moves along to the page it plays on, here 1 * 320.
    EXPECT_EQ(player()->controller()->view()->frame().origin.x, 320);
    RunLoop::main().advance(1);

    wizard_->nextTapped();
    RunLoop::main().advance(0.31);
    EXPECT_EQ(wizard_->paging()->currentPage(), 2);
    EXPECT_TRUE(wizard_->nextButton()->isHidden());
    EXPECT_EQ(wizard_->tips()->text(), "");
    EXPECT_EQ(wizard_->desc()->text(), "");
    EXPECT_EQ(wizard_->userCredit()->text(), "");
    EXPECT_FALSE(wizard_->tips()->isHidden()) << "shown but empty on the sign-in page";
    EXPECT_FALSE(player()->playing) << "the demo video stops";
    EXPECT_TRUE(login()->playing) << "the sign-in page's own video plays";
}

TEST_F(OnboardingTest, AfterASignOutItOpensOnTheSignInPage) {
    show(true);
    EXPECT_EQ(wizard_->content()->contentOffset().x, 640);
    EXPECT_EQ(wizard_->paging()->currentPage(), 2);
    EXPECT_TRUE(events().empty()) << "no onboarding event";
    EXPECT_TRUE(player()->asset.empty()) << "no demo video";
    EXPECT_FALSE(player()->playing);
    EXPECT_EQ(login()->calls.at(1), "setIsAfterLogout YES");
    EXPECT_TRUE(login()->playing);
    EXPECT_TRUE(wizard_->nextButton()->isHidden());
}

TEST_F(OnboardingTest, LabelsHidePastTheSignInPage) {
    show(false);
    // 640 is the last offset with visible labels and 641 the first without; the closing 320 checks
    // that they come back after hiding.
    const std::pair<double, bool> offsets[] = {{0, false}, {480, false}, {640, false}, {641, true}, {700, true}, {320, false}};
    for (const auto& [x, hidden] : offsets) {
        wizard_->content()->setContentOffset({x, 0});
        // The delegate method is called by hand, so the check does not rest on the offset setter
        // reporting the scroll.
        wizard_->scrollViewDidScroll(*wizard_->content());
        EXPECT_EQ(wizard_->tips()->isHidden(), hidden) << x;
        EXPECT_EQ(wizard_->desc()->isHidden(), hidden) << x;
        EXPECT_EQ(wizard_->userCredit()->isHidden(), hidden) << x;
    }
    // Settling between pages 1 and 2 keeps page 1's texts until the page changes.
    wizard_->content()->setContentOffset({480, 0});
    // 480 / 320 is 1.5, and halfway between the two must still count as page 1.
    wizard_->scrollViewDidEndDecelerating(*wizard_->content());
    EXPECT_EQ(wizard_->paging()->currentPage(), 1);
    EXPECT_EQ(wizard_->tips()->text(), "live moment");
}

TEST_F(OnboardingTest, BackgroundPausesAndForegroundResumes) {
    // Each turn builds a new window and wizard over the old ones; the last turn leaves the sign-in
    // page showing for the checks after the loop.
    for (bool onSignInPage : {false, true}) {
        SCOPED_TRACE(onSignInPage ? "sign-in page" : "demo page");
        show(onSignInPage);
        Application::shared().postDidEnterBackground();
        EXPECT_FALSE(player()->playing);
        EXPECT_FALSE(login()->playing);
        Application::shared().postWillEnterForeground();
        // Only the video of the page on screen resumes; the other one stays paused.
        EXPECT_EQ(player()->playing, !onSignInPage);
        EXPECT_EQ(login()->playing, onSignInPage);
    }
    // Leaving the onboarding pauses both and lets taps pause the player again.
    window_->setRootViewController(std::make_shared<ViewController>());
    RunLoop::main().advance(1);
    // The sign-in video was playing at the end of the loop, so this shows that leaving stopped it.
    EXPECT_FALSE(login()->playing);
    EXPECT_EQ(player()->calls.back(), "setShouldPauseWhenTapped YES");
}

}  // namespace
}  // namespace rh::test
