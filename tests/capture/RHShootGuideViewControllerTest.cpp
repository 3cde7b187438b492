// The shoot guide: laid over a host, dismissed by the first tap anywhere, the hint's runs and fonts.
#include "CaptureTestSupport.h"
#include "capture/RHShootGuideViewController.h"
#include "platform/ui/Storyboard.h"
#include "support/LayoutCheck.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

// The host is made with the fixture and shown in SetUp, after the base class's own set-up. Guides
// are looked up through the host's child list, so the tests read the same containment that showing
// and dismissing change.
class ShootGuideTest : public test::CaptureWidgetTest {
protected:
    void SetUp() override {
        CaptureWidgetTest::SetUp();
        show(host_);
    }
    // Takes the newest child. Null means either that the host has no child or that its last child
    // is of another class, so a test that dereferences the result relies on a successful show
    // before it.
    std::shared_ptr<RHShootGuideViewController> guide() const {
        return host_->childViewControllers().empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<RHShootGuideViewController>(host_->childViewControllers().back());
    }
    std::shared_ptr<ViewController> host_ = ViewController::make();
};

TEST_F(ShootGuideTest, ATapAnywhereDismissesItAndRunsTheCompletionOnce) {
    // All three passes share one host, so a guide left behind by one target would spoil the next
    // pass. The counter belongs to a single pass and is captured by reference, so it has to
    // outlive the guide's block.
    for (const char* target : {"shootGuide", "shootGuideHint", "shootGuideOK"}) {
        int completed = 0;
        ASSERT_TRUE(showCameraTutorialWithCompletion(*host_, [&] { ++completed; }));
        auto overlay = guide();
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->view()->superview(), host_->view().get());
        EXPECT_EQ(overlay->view()->frame(), host_->view()->bounds());
        auto view = driver_.findById(target);
        ASSERT_NE(view, nullptr) << target;
        // The hint and the button take no touches themselves: a finger there lands on the overlay.
        const Point point = view->convertPointToView(view->bounds().center(), nullptr);
        ASSERT_TRUE(driver_.tapAt(point).ok()) << target;
        EXPECT_EQ(completed, 1) << target;
        // The local shared pointer keeps the controller alive here, so its links can still be read
        // after the host has let go of it.
        EXPECT_EQ(overlay->view()->superview(), nullptr);
        EXPECT_EQ(overlay->parentViewController(), nullptr);
        EXPECT_TRUE(host_->childViewControllers().empty());
        overlay->pressToDismiss();  // the block was used up
        EXPECT_EQ(completed, 1);
    }
}

TEST_F(ShootGuideTest, WithoutACompletionItStillRemovesItself) {
    // A null completion must not be called: the tap has to take away the view and the child
    // without it.
    ASSERT_TRUE(showCameraTutorialWithCompletion(*host_, nullptr));
    auto overlay = guide();
    ASSERT_TRUE(driver_.tap(*overlay->view()).ok());
    EXPECT_EQ(overlay->view()->superview(), nullptr);
    EXPECT_TRUE(host_->childViewControllers().empty());
}

TEST_F(ShootGuideTest, TheHintHighlightsHoldInTheAppTint) {
    ASSERT_TRUE(showCameraTutorialWithCompletion(*host_, [] {}));
    const AttributedString& hint = guide()->hintLabel()->attributedText();
    EXPECT_EQ(hint.string(), "press & hold to record");
    ASSERT_EQ(hint.runs().size(), 3u);
    // Ranges are start and length: "press & " covers the 8 characters 0 to 7, "hold" the 4
    // characters 8 to 11, and the last run goes on from 12.
    EXPECT_EQ(hint.runs()[0].range, (TextRange{0, 8}));
    EXPECT_EQ(hint.runs()[0].attributes.font, AppFont::appFontUltraLightWithSize(24));
    EXPECT_FALSE(hint.runs()[0].attributes.color.has_value());
    EXPECT_EQ(hint.runs()[1].range, (TextRange{8, 4}));
    EXPECT_EQ(hint.runs()[1].attributes.font, AppFont::appFontDemiBoldWithSize(24));
    EXPECT_EQ(hint.runs()[1].attributes.color, AppColor::appTintColor());
    EXPECT_EQ(hint.runs()[2].attributes.font, AppFont::appFontUltraLightWithSize(24));
    EXPECT_FALSE(guide()->hint2Label()->text().empty());
    EXPECT_NE(guide()->okButton(), nullptr);
}

// Over a screen wider than the layout's, the lines stay centred and the second one is not cut.
TEST_F(ShootGuideTest, OnAWiderScreenTheLinesStayCentredAndWhole) {
    // The window is widened first and the host's view follows it, both before the guide is made,
    // so the guide is laid over a 375 pt host from the start. Half of 375 is the 187.5 that the
    // middles are compared with.
    window_->setFrame(Rect(0, 0, 375, 667));
    host_->view()->setFrame(window_->bounds());
    ASSERT_TRUE(showCameraTutorialWithCompletion(*host_, [] {}));
    auto overlay = guide();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->view()->frame(), host_->view()->bounds());
    for (const auto& label : {overlay->hintLabel(), overlay->hint2Label()}) {
        const Rect frame = label->convertRectToView(label->bounds(), nullptr);
        EXPECT_DOUBLE_EQ(frame.midX(), 187.5) << label->text();
        // Asks how tall the text would be at the width the label has; a taller answer than the
        // frame would mean a cut line.
        EXPECT_LE(label->sizeThatFits(Size{frame.width(), 0}).height, frame.height()) << label->text();
        EXPECT_EQ(label->text().find("..."), std::string::npos);
    }
    const Rect ok = overlay->okButton()->convertRectToView(overlay->okButton()->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(ok.midX(), 187.5);
}

TEST_F(ShootGuideTest, WithoutTheSceneNothingIsShown) {
    // The registration is shared by the whole test program, so the scenes have to be registered
    // again at the end for later tests. The checks in between are EXPECTs because a failing ASSERT
    // would return early and skip that step.
    Storyboard::unregisterStoryboard(AppStoryboard::mainStoryboard());
    int completed = 0;
    EXPECT_FALSE(showCameraTutorialWithCompletion(*host_, [&] { ++completed; }));
    EXPECT_TRUE(host_->childViewControllers().empty());
    EXPECT_EQ(completed, 0);
    registerCaptureScenes();
}

// On every phone the guide covers its host and its texts show whole inside the window.
class ShootGuideLayoutTest : public test::CaptureWidgetTest, public ::testing::WithParamInterface<Size> {};

TEST_P(ShootGuideLayoutTest, CoversTheHostAndShowsItsHintsWhole) {
    // The screen size is set before the window and the host are built. The driver is made anew
    // because it works on a raw window pointer, and window_ now owns a different window.
    Device::setScreen(GetParam(), 2);
    window_ = std::make_shared<Window>(Rect(0, 0, GetParam().width, GetParam().height));
    driver_ = UITestDriver(window_.get());
    auto host = ViewController::make();
    show(host);
    ASSERT_TRUE(showCameraTutorialWithCompletion(*host, [] {}));
    runTurn();
    auto overlay = std::dynamic_pointer_cast<RHShootGuideViewController>(host->childViewControllers().back());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->view()->frame(), window_->bounds());
    EXPECT_EQ(test::layoutProblems(*window_), std::vector<std::string>{});
    const Rect hint2 = overlay->hint2Label()->convertRectToView(overlay->hint2Label()->bounds(), nullptr);
    EXPECT_NEAR(hint2.midX(), GetParam().width / 2, 0.5);
}

// The width becomes the test's suffix: w320, w375 and w414. Suffixes must be unique, so a second
// size with one of these widths would need a different naming rule.
INSTANTIATE_TEST_SUITE_P(PhoneWidths, ShootGuideLayoutTest,
                         ::testing::Values(Size{320, 568}, Size{375, 667}, Size{414, 736}),
                         [](const ::testing::TestParamInfo<Size>& info) { return "w" + std::to_string(int(info.param.width)); });

}  // namespace
}  // namespace rh
