// The legacy home screen: the side menu's items, the checks on a picked library video (real
// clips), and when a leftward swipe goes on into discover.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "AppShellTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHHomeViewController.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "support/media/SyntheticMedia.h"

namespace rh::test {
namespace {

class LegacyHomeTest : public TestHomeTest {
protected:
    void SetUp() override {
        resetServices();
        RHShellNeighbours::resetForTesting();
        RHShellScreens::registerScenes();
    }
    void TearDown() override {
        window_.reset();
        RunLoop::main().runUntilIdle();
        RHShellNeighbours::resetForTesting();
        resetServices();
    }
    std::shared_ptr<Window> window_;
};

TEST_F(LegacyHomeTest, MenuItemsOpenTheirLinksAndTypeFourOnlyCloses) {
    signInForTesting("77");
    RHUserBasic::currentUser()->setBid("b77");
    auto home = std::make_shared<RHHomeViewController>();
    auto flow = RHNavigationController::withRoot(home);
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(flow);
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    EXPECT_EQ(flow->home(), home) << "the home sets itself as its flow's home";

    const std::pair<int, std::vector<std::string>> cases[] = {
        {1, {"reelhop://profile?bid=b77&present=1"}},
        {2, {"reelhop://messages?present=1"}},
        {4, {}},
        {5, {"reelhop://findfriends?present=1"}},
        {0, {}},
    };
    for (const auto& [type, links] : cases) {
        SCOPED_TRACE(type);
        RHShellNeighbours::resetForTesting();
        home->showMenu();
        ASSERT_TRUE(home->isMenuShown());
        EXPECT_TRUE(home->createButton()->isHidden());
        home->openMenu(type);
        EXPECT_FALSE(home->isMenuShown()) << "every item closes the menu";
        EXPECT_EQ(RHShellNeighbours::postedDeepLinks(), links);
    }
    // Type 3: discover slides in 0.3 s later, over 0.3 s.
    home->showMenu();
    home->openMenu(3);
    RunLoop::main().advance(0.29);
    EXPECT_FALSE(home->swipingDiscover());
    RunLoop::main().advance(0.02);
    ASSERT_TRUE(home->swipingDiscover());
    EXPECT_EQ(home->discoverPushes(), 0);
    RunLoop::main().advance(0.31);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(home->discoverPushes(), 1);
    EXPECT_EQ(flow->topViewController()->sceneIdentifier(), "discoveryContainer");
    EXPECT_EQ(home->view()->frame().x(), 0) << "the home view is back in place under the pushed screen";

    // The bid is a query value: it cannot add parameters to the link.
    RHUserBasic::currentUser()->setBid("b 7&present=0");
    RHShellNeighbours::resetForTesting();
    home->showMenu();
    home->openMenu(1);
    EXPECT_EQ(RHShellNeighbours::postedDeepLinks(),
              std::vector<std::string>{"reelhop://profile?bid=b%207%26present%3D0&present=1"});
}

// The home's own views, driven through hit testing: the menu button opens the menu (fading in over
// 0.25 s), the create button the create panel, a tap on the panel's shadow closes it, the album
// button does nothing, the import button opens the library picker.
TEST_F(LegacyHomeTest, MenuAndCreatePanelAnswerTaps) {
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    LibraryPicker::resetForTesting();
    auto home = std::make_shared<RHHomeViewController>();
    auto flow = RHNavigationController::withRoot(home);
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(flow);
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    UITestDriver driver(window_.get());

    auto menuButton = driver.findById("home.menu");
    ASSERT_TRUE(menuButton) << driver.dumpViews();
    ASSERT_TRUE(driver.tap(*menuButton).ok()) << driver.checkTappable(*menuButton).error().localizedDescription();
    ASSERT_TRUE(home->isMenuShown());
    EXPECT_EQ(driver.findById("home.create"), nullptr) << "the create button hides under the menu";
    ASSERT_TRUE(home->menuViewForTesting());
    EXPECT_LT(home->menuViewForTesting()->layer().presentation().opacity, 0.01);
    driver.advance(RHHomeViewController::kMenuFade + 0.01);
    EXPECT_NEAR(home->menuViewForTesting()->layer().presentation().opacity, 1, 1e-9);
    home->hideMenu(true, true);
    driver.advance(0.1);
    EXPECT_TRUE(home->menuViewForTesting()->window()) << "fading out";
    driver.advance(RHHomeViewController::kMenuFade);
    driver.settle();
    EXPECT_FALSE(home->menuViewForTesting()->window());

    auto create = driver.findById("home.create");
    ASSERT_TRUE(create);
    ASSERT_TRUE(driver.tap(*create).ok());
    auto panel = driver.findById("home.createPanel");
    ASSERT_TRUE(panel) << "the create panel shows";
    ASSERT_TRUE(driver.tap(*driver.findById("home.album")).ok());
    EXPECT_TRUE(driver.findById("home.createPanel")) << "the album button does nothing";
    ASSERT_TRUE(driver.tapAt({20, 200}).ok());
    EXPECT_FALSE(driver.findById("home.createPanel")) << "a tap on the shadow closes it";

    ASSERT_TRUE(driver.tap(*driver.findById("home.create")).ok());
    ASSERT_TRUE(driver.tap(*driver.findById("home.import")).ok());
    EXPECT_TRUE(LibraryPicker::isPresented());
    EXPECT_FALSE(driver.findById("home.createPanel")) << "the import closes the panel";
    EXPECT_TRUE(LibraryPicker::cancel());
}

// The feeds tutorial comes first; the swipe follows it. A leftward swipe of 110 points or more goes
// on into discover; a short slow one slides back and leaves nothing behind.
TEST_F(LegacyHomeTest, TheSwipeFollowsTheTutorialAndGoesOnIntoDiscover) {
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(false));
    auto home = std::make_shared<RHHomeViewController>();
    auto flow = RHNavigationController::withRoot(home);
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(flow);
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shownFeedsTutorial().boolValue())
        << "no guide scene here: the tutorial counts as shown";
    ASSERT_TRUE(home->isSwipeInstalled());
    UITestDriver driver(window_.get());

    ASSERT_TRUE(driver.pan(*home->view(), {-60, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(home->discoverPushes(), 0);
    EXPECT_FALSE(home->swipingDiscover());
    EXPECT_EQ(home->view()->frame().x(), 0);

    ASSERT_TRUE(driver.pan(*home->view(), {-150, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(home->discoverPushes(), 1);
    EXPECT_EQ(flow->topViewController()->sceneIdentifier(), "discoveryContainer");
    EXPECT_EQ(home->view()->frame().x(), 0);
}

TEST_F(LegacyHomeTest, LibraryVideosMustHaveAVideoTrackAndLastFourTo180Seconds) {
    struct Case {
        const char* name;
        int seconds;  // 0: not a movie at all
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"3 s", 3, "video length should be 4~180s"},
        {"4 s", 4, std::nullopt},
        {"180 s", 180, std::nullopt},
        {"181 s", 181, "video length should be 4~180s"},
        {"no video track", 0, "bad video format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home_.file(std::string("clip-") + std::to_string(c.seconds) + ".mp4");
        if (c.seconds == 0) {
            std::ofstream(path) << "not a movie";
        } else {
            SyntheticMovie movie;
            movie.width = 16;
            movie.height = 16;
            movie.fps = 1;
            movie.frames = c.seconds;
            movie.audioSeconds = 0;
            ASSERT_TRUE(writeSyntheticMovie(path, movie).ok());
        }
        EXPECT_EQ(RHHomeViewController::checkLibraryVideo(path), c.message);
    }
}

TEST_F(LegacyHomeTest, TheLibraryImportChecksThePickedVideo) {
    LibraryPicker::resetForTesting();
    auto home = std::make_shared<RHHomeViewController>();
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(RHNavigationController::withRoot(home));
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);

    const std::string shortClip = home_.file("short.mp4");
    const std::string goodClip = home_.file("good.mp4");
    for (auto [path, seconds] : {std::pair{shortClip, 3}, std::pair{goodClip, 5}}) {
        SyntheticMovie movie;
        movie.width = 16;
        movie.height = 16;
        movie.fps = 1;
        movie.frames = seconds;
        movie.audioSeconds = 0;
        ASSERT_TRUE(writeSyntheticMovie(path, movie).ok());
    }
    home->importVideo();
    ASSERT_TRUE(LibraryPicker::presentedRequest());
    EXPECT_EQ(*LibraryPicker::presentedRequest(), (LibraryPickerRequest{true, false, true}))
        << "videos only while the photo-story gate is off";
    LibraryPicker::pick({LibraryPickerItem::Kind::Video, shortClip});
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->message(), "video length should be 4~180s");
    AlertView::topAlert()->dismissWithClickedButtonIndex(0);
    EXPECT_FALSE(home->openedImport());

    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Video, goodClip});
    auto hud = ProgressHUD::HUDForView(*home->view());
    ASSERT_TRUE(hud) << "the overlay shows while the import scene is made";
    EXPECT_EQ(hud->labelText, "processing video");
    RunLoop::main().advance(1);
    ASSERT_TRUE(home->openedImport());
    EXPECT_EQ(home->openedImport()->sceneIdentifier(), "importVideo");
    EXPECT_EQ(home->navigationController()->topViewController(), home->openedImport().get());
    EXPECT_FALSE(ProgressHUD::HUDForView(*home->view()));
    auto videoScene = std::dynamic_pointer_cast<RHImportVideoPlaceholder>(home->openedImport());
    ASSERT_TRUE(videoScene);
    EXPECT_EQ(videoScene->videoPath, goodClip);
    ASSERT_TRUE(videoScene->thumbnail) << "the video's first picture";
    EXPECT_EQ(videoScene->thumbnail->size(), Size(16, 16));
    home->navigationController()->popToRootViewControllerAnimated(false);
    RunLoop::main().advance(1);

    // A picked photo goes to the crop scene; one that does not decode is refused.
    const std::string badPhoto = home_.file("bad.png"), goodPhoto = home_.file("good.png");
    std::ofstream(badPhoto) << "not a picture";
    {
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size(8, 6), 1));
        ASSERT_TRUE(bytes.ok());
        std::ofstream(goodPhoto, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Photo, badPhoto});
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->message(), "image cannot be read");
    AlertView::topAlert()->dismissWithClickedButtonIndex(0);
    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Photo, goodPhoto});
    RunLoop::main().advance(1);
    auto photoScene = std::dynamic_pointer_cast<RHImportImagePlaceholder>(home->openedImport());
    ASSERT_TRUE(photoScene);
    ASSERT_TRUE(photoScene->image);
    EXPECT_EQ(photoScene->image->size(), Size(8, 6));
    EXPECT_EQ(home->navigationController()->topViewController(), photoScene.get());

    home->importVideo();
    EXPECT_TRUE(LibraryPicker::cancel());
    EXPECT_FALSE(LibraryPicker::isPresented());
    EXPECT_FALSE(AlertView::topAlert());
}

TEST_F(LegacyHomeTest, ASwipeGoesOnAt110PointsOr1000PointsPerSecond) {
    const std::tuple<double, double, bool> cases[] = {
        {-109, 0, false}, {-110, 0, true}, {-300, 0, true},  {-20, -999, false},
        {-20, -1000, true}, {-20, -2500, true}, {120, 0, false}, {0, 1500, false},
    };
    for (const auto& [translation, velocity, goes] : cases)
        EXPECT_EQ(RHHomeViewController::swipeGoesToDiscover(translation, velocity), goes)
            << translation << " pt, " << velocity << " pt/s";
}

// The shell's screens are the main thread's: off it, debug and test builds stop.
TEST(LegacyHomeThreadCheckDeathTest, ScreenEntriesStopOffTheMainThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    auto home = std::make_shared<RHHomeViewController>();
    EXPECT_DEATH(std::thread([&] { home->createTapped(); }).join(), "called off the main thread");
    EXPECT_DEATH(std::thread([&] { home->pushToDiscoverWithAnimation(); }).join(), "called off the main thread");
}

}  // namespace
}  // namespace rh::test
