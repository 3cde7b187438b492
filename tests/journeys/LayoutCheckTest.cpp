// What the layout check reports, rule by rule, on windows of plain views: each fault once, and
// nothing for the layouts that only look like one; the status bar's marks against the pixels the
// renderer draws behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Image.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Control.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/LayoutCheck.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

std::shared_ptr<Button> titled(Rect frame, const std::string& title) {
    auto button = std::make_shared<Button>(frame);
    button->setTitle(title, ControlStates::Normal);
    return button;
}

std::shared_ptr<Label> labelled(Rect frame, const std::string& text) {
    auto label = std::make_shared<Label>(frame);
    label->setText(text);
    return label;
}

// A 375 x 667 phone window showing a plain screen.
struct PlainPhone {
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    PlainPhone() {
        Device::setScreen(Size{375, 667}, 2);
        window = std::make_shared<Window>(Rect(0, 0, 375, 667));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
};

struct RuleCase {
    const char* name;
    // Adds its views to the root view of a 375 x 667 window.
    std::function<void(View& root, LayoutAllowances& allow)> build;
    const char* expected;  // a part of the one problem reported; nullptr: none
};

class LayoutCheckTest : public ::testing::TestWithParam<RuleCase> {
protected:
    TestHome home_;
};

TEST_P(LayoutCheckTest, ReportsTheFaultOnceAndNothingElse) {
    const RuleCase& c = GetParam();
    const PlainPhone phone;
    const auto& window = phone.window;
    const auto& root = phone.root;
    LayoutAllowances allow;
    c.build(*root->view(), allow);
    RunLoop::main().runUntilIdle();
    const auto problems = layoutProblems(*window, allow);
    if (!c.expected) {
        EXPECT_EQ(problems, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
}

const RuleCase kRuleCases[] = {
    {"BlankButton", [](View& root, LayoutAllowances&) { root.addSubview(std::make_shared<Button>(Rect(10, 100, 40, 40))); },
     "a button that draws nothing"},
    {"BlankButtonOverItsPicture",
     [](View& root, LayoutAllowances&) {
         auto picture = std::make_shared<ImageView>(Rect(0, 100, 375, 200));
         picture->setImage(Image::filledWithColor(Color::black(), Size{375, 200}));
         root.addSubview(picture);
         root.addSubview(std::make_shared<Button>(Rect(0, 100, 375, 200)));
     },
     nullptr},
    {"HiddenBlankButton",
     [](View& root, LayoutAllowances&) {
         auto button = std::make_shared<Button>(Rect(10, 100, 40, 40));
         button->setHidden(true);
         root.addSubview(button);
     },
     nullptr},
    {"OverlappingButtons",
     [](View& root, LayoutAllowances&) {
         root.addSubview(titled(Rect(100, 100, 60, 40), "left"));
         root.addSubview(titled(Rect(140, 110, 60, 40), "right"));
     },
     "\"left\" and \"right\": touchable controls overlapping"},
    {"AButtonOnABannersTouchArea",
     [](View& root, LayoutAllowances&) {
         root.addSubview(titled(Rect(0, 100, 375, 240), "banner"));
         root.addSubview(titled(Rect(280, 300, 80, 28), "details"));
     },
     nullptr},
    {"AButtonUnderABannersTouchArea",
     [](View& root, LayoutAllowances&) {
         root.addSubview(titled(Rect(280, 300, 80, 28), "details"));
         root.addSubview(titled(Rect(0, 100, 375, 240), "banner"));
     },
     "touchable controls overlapping"},
    {"TextOutsideTheWindow", [](View& root, LayoutAllowances&) { root.addSubview(labelled(Rect(340, 200, 60, 20), "hi")); },
     "outside the window"},
    {"CutOneLineLabel",
     [](View& root, LayoutAllowances&) { root.addSubview(labelled(Rect(10, 300, 40, 20), "a text far wider than forty points")); },
     "its text needs"},
    {"ShrinkingLabel",
     [](View& root, LayoutAllowances&) {
         auto label = labelled(Rect(10, 300, 40, 20), "a text far wider than forty points");
         label->setAdjustsFontSizeToFitWidth(true);
         root.addSubview(label);
     },
     nullptr},
    {"CutOneLineLabelMeantToBeCut",
     [](View& root, LayoutAllowances& allow) {
         auto label = labelled(Rect(10, 300, 40, 20), "a text far wider than forty points");
         label->setAccessibilityIdentifier("name");
         allow.cut.push_back("name");
         root.addSubview(label);
     },
     nullptr},
    {"CutMultiLineLabel",
     [](View& root, LayoutAllowances&) {
         auto label = labelled(Rect(10, 300, 120, 40),
                               "To make your klippets discoverable by people near you, turn on location");
         label->setNumberOfLines(0);
         root.addSubview(label);
     },
     "points of height"},
    {"WrappedLabelTallEnough",
     [](View& root, LayoutAllowances&) {
         auto label = labelled(Rect(10, 300, 120, 200),
                               "To make your klippets discoverable by people near you, turn on location");
         label->setNumberOfLines(0);
         root.addSubview(label);
     },
     nullptr},
    {"ButtonUnderTheStatusBar", [](View& root, LayoutAllowances&) { root.addSubview(titled(Rect(300, 4, 60, 30), "x")); },
     "under the status bar"},
    {"ButtonUnderTheStatusBarByDesign",
     [](View& root, LayoutAllowances& allow) {
         root.addSubview(titled(Rect(300, 4, 60, 30), "x"));
         allow.underBars.push_back("x");
     },
     nullptr},
    {"ListRowsScrolledUnderTheStatusBar",
     [](View& root, LayoutAllowances&) {
         auto list = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
         list->setContentSize(Size{375, 2000});
         list->addSubview(labelled(Rect(15, 100, 200, 20), "a row"));
         list->setContentOffset(Point{0, 90});
         root.addSubview(list);
     },
     nullptr},
    {"ListRowsUnderTheStatusBarAtRest",
     [](View& root, LayoutAllowances&) {
         auto list = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
         list->setContentSize(Size{375, 2000});
         list->addSubview(labelled(Rect(15, 8, 200, 20), "a row"));
         root.addSubview(list);
     },
     "\"a row\": under the status bar"},
    {"BannerOfAListRestingUnderTheNavigationBar",
     [](View& root, LayoutAllowances&) {
         auto list = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
         list->setContentSize(Size{375, 2000});
         list->addSubview(titled(Rect(0, 0, 375, 240), "a banner"));
         root.addSubview(list);
         root.addSubview(std::make_shared<NavigationBar>(Rect(0, 20, 375, 44)));
     },
     "\"a banner\": under the navigation bar"},
    {"CaptionUnderTheTabBar",
     [](View& root, LayoutAllowances&) {
         root.addSubview(labelled(Rect(12, 610, 200, 20), "a caption"));
         root.addSubview(std::make_shared<TabBar>(Rect(0, 618, 375, 49)));
     },
     "\"a caption\": under the tab bar"},
    {"ListRowsBelowTheFoldUnderTheTabBar",
     [](View& root, LayoutAllowances&) {
         auto list = std::make_shared<ScrollView>(Rect(0, 20, 375, 647));
         list->setContentSize(Size{375, 2000});
         list->addSubview(labelled(Rect(15, 600, 200, 20), "a row"));
         root.addSubview(list);
         root.addSubview(std::make_shared<TabBar>(Rect(0, 618, 375, 49)));
     },
     nullptr},
    {"CaptionOfAListShowingOneRowAtATimeUnderTheTabBar",
     [](View& root, LayoutAllowances&) {
         auto list = std::make_shared<TableView>(Rect(0, 0, 375, 667));
         list->setContentSize(Size{375, 667 * 3});
         auto row = std::make_shared<TableViewCell>();
         row->setFrame(Rect(0, 0, 375, 667));
         row->addSubview(labelled(Rect(12, 630, 200, 18), "a song line"));
         list->addSubview(row);
         root.addSubview(list);
         root.addSubview(std::make_shared<TabBar>(Rect(0, 618, 375, 49)));
     },
     "\"a song line\": under the tab bar"},
    {"BackButtonReachingIntoTheStatusBar",
     [](View& root, LayoutAllowances&) { root.addSubview(titled(Rect(0, 15, 50, 50), "<")); },
     nullptr},
    {"ARunningMarquee",
     [](View& root, LayoutAllowances&) {
         auto marquee = std::make_shared<MarqueeLabel>(Rect(12, 300, 100, 18));
         marquee->setText("a song title far longer than its line");
         root.addSubview(marquee);
     },
     nullptr},
    {"ButtonsOfTheScreenUnderAPresentedOne",
     [](View& root, LayoutAllowances&) {
         root.addSubview(titled(Rect(100, 100, 60, 40), "left"));
         root.addSubview(titled(Rect(140, 110, 60, 40), "right"));
         auto sheet = std::make_shared<View>(Rect(0, 0, 375, 667));
         sheet->setBackgroundColor(Color::black());
         sheet->addSubview(titled(Rect(120, 100, 60, 40), "close"));
         root.window()->addSubview(sheet);
     },
     nullptr},
    {"TheTabBarUnderADimmingMenu",
     [](View& root, LayoutAllowances&) {
         auto bar = std::make_shared<TabBar>(Rect(0, 618, 375, 49));
         bar->addSubview(titled(Rect(160, 6, 55, 36), "+"));
         root.addSubview(bar);
         auto menu = std::make_shared<View>(Rect(0, 0, 375, 667));
         menu->setBackgroundColor(Color::black(0.6));
         menu->addSubview(titled(Rect(163, 590, 48, 48), "x"));
         root.addSubview(menu);
     },
     nullptr},
    {"TextCoveredByAButton",
     [](View& root, LayoutAllowances&) {
         root.addSubview(labelled(Rect(100, 300, 200, 20), "use email account"));
         root.addSubview(titled(Rect(150, 290, 100, 40), "Twitter"));
     },
     "\"use email account\": covered by \"Twitter\""},
    {"ShortTextBesideASwitchInAWideLabel",
     [](View& root, LayoutAllowances&) {
         root.addSubview(labelled(Rect(15, 300, 345, 44), "private account"));
         root.addSubview(std::make_shared<Switch>(Rect(312, 306, 51, 31)));
     },
     nullptr},
    {"TextOnTheWindowsLeftEdge", [](View& root, LayoutAllowances&) { root.addSubview(labelled(Rect(0, 300, 200, 20), "a footnote")); },
     "starts on the window's left edge"},
    {"BandLaidOutForANarrowerWindow",
     [](View& root, LayoutAllowances&) {
         auto band = std::make_shared<View>(Rect(0, 100, 320, 40));
         band->setBackgroundColor(Color::black());
         root.addSubview(band);
     },
     "stops 55 points short"},
    {"BlankButtonOverAVideo",
     [](View& root, LayoutAllowances&) {
         auto slot = std::make_shared<View>(Rect(0, 100, 375, 200));
         auto video = std::make_shared<Layer>();
         video->setFrame(Rect(0, -100, 375, 400));
         video->setContentsProvider([] { return Image::filledWithColor(Color::white(), Size{375, 400}); });
         slot->layer().addSublayer(video);
         root.addSubview(slot);
         root.addSubview(std::make_shared<Button>(Rect(0, 100, 375, 200)));
     },
     nullptr},
    {"BandAcrossTheWindow",
     [](View& root, LayoutAllowances&) {
         auto band = std::make_shared<View>(Rect(0, 100, 375, 40));
         band->setBackgroundColor(Color::black());
         root.addSubview(band);
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rules, LayoutCheckTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The status bar's marks against what the screen draws behind them: a band at the top of the
// window in one colour, the status bar in a style, and what may lie over the band.
struct StatusBarCase {
    const char* name;
    Color band;
    StatusBarStyle style;
    // Over the band: nothing, a photo ("photo") or a layer showing video frames ("video").
    const char* over;
    bool hidden;
    const char* expected;  // a part of the one problem reported; nullptr: none
};

class StatusBarContrastTest : public ::testing::TestWithParam<StatusBarCase> {
protected:
    TestHome home_;
};

TEST_P(StatusBarContrastTest, MarksThatDoNotStandOutFromTheirBackgroundFail) {
    const StatusBarCase& c = GetParam();
    const PlainPhone phone;
    const auto& window = phone.window;
    const auto& root = phone.root;
    root->view()->setBackgroundColor(Color::white());
    auto band = std::make_shared<View>(Rect(0, 0, 375, 64));
    band->setBackgroundColor(c.band);
    root->view()->addSubview(band);
    const std::string over = c.over;
    const ImagePtr white = Image::filledWithColor(Color::white(), Size{375, 64}, 2);
    if (over == "photo") {
        auto photo = std::make_shared<ImageView>(Rect(0, 0, 375, 64));
        photo->setImage(white);
        band->addSubview(photo);
    } else if (over == "video") {
        auto player = std::make_shared<Layer>();
        player->setFrame(Rect(0, 0, 375, 64));
        player->setContentsProvider([white] { return white; });
        band->layer().addSublayer(player);
    }
    StatusBar::shared().setStatusBarStyle(c.style);
    StatusBar::shared().setStatusBarHidden(c.hidden);
    RunLoop::main().runUntilIdle();
    ImagePtr behind = Screenshot::view(*window);
    ASSERT_TRUE(behind);
    const auto problems = statusBarProblems(*window, *behind);
    if (!c.expected) {
        EXPECT_EQ(problems, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
}

const StatusBarCase kStatusBarCases[] = {
    {"LightMarksOnWhite", Color::white(), StatusBarStyle::LightContent, "", false,
     "light marks hardly show against what is behind them (signal 1.00:1, clock 1.00:1, battery 1.00:1)"},
    {"LightMarksOnLightGrey", Color::white(0.94), StatusBarStyle::LightContent, "", false, "light marks hardly show"},
    {"DarkMarksOnNearBlack", Color::rgb255(34, 34, 34), StatusBarStyle::Default, "", false, "dark marks hardly show"},
    {"LightMarksOnTheDarkBar", Color::rgb255(34, 34, 34), StatusBarStyle::LightContent, "", false, nullptr},
    {"LightMarksOnTheAppTint", Color::rgb255(255, 15, 80), StatusBarStyle::LightContent, "", false, nullptr},
    {"DarkMarksOnWhite", Color::white(), StatusBarStyle::Default, "", false, nullptr},
    {"HiddenStatusBar", Color::white(), StatusBarStyle::LightContent, "", true, nullptr},
    // A photo or a video under the bar shows what it shows: its pixels are not the screen's look.
    {"LightMarksOverAPhoto", Color::rgb255(34, 34, 34), StatusBarStyle::LightContent, "photo", false, nullptr},
    {"LightMarksOverAVideo", Color::rgb255(34, 34, 34), StatusBarStyle::LightContent, "video", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Bands, StatusBarContrastTest, ::testing::ValuesIn(kStatusBarCases),
                         [](const ::testing::TestParamInfo<StatusBarCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rh::test
