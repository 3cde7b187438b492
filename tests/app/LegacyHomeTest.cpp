// The legacy home screen: the side menu's items, the checks on a picked library video (real
// clips), and when a leftward swipe goes on into discover.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "AppShellTestSupport.h"
#include "AppShellWiring.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "discover/RHExploreScreens.h"
#include "songs/RHCropViewController.h"
#include "../services/ServicesTestSupport.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigurationUtil.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Widgets.h"
#include "sharing/SharingScenes.h"
#include "shell/RHHomeViewController.h"
#include "shell/RHLegacyHomeSeams.h"
#include "shell/RHShellScenes.h"
#include "shell/RHShellStores.h"
#include "store/Klippet.h"
#include "store/Track.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHURLSchemaUtil.h"
#include "support/media/SyntheticMedia.h"

namespace rh::test {
namespace {

// The home feeds screen as the "feeds" segue embeds it: records what the home asks of it.
class RecordingFeeds : public ViewController, public RHHomeFeedsScreen {
public:
    // Calls are kept as text, so one vector comparison checks their order, their arguments and
    // that nothing else was called.
    static std::string yesNo(bool v) { return v ? "YES" : "NO"; }
    void hideDetail(bool v) override { calls.push_back("hideDetail " + yesNo(v)); }
    void hidePlayer(bool v) override { calls.push_back("hidePlayer " + yesNo(v)); }
    void pauseCurrentItemForceNoAutoPlay() override { calls.push_back("pause"); }
    void playCurrentItemForceReplay(bool v) override { calls.push_back("replay " + yesNo(v)); }
    void refreshPlayerList(bool v) override { calls.push_back("refresh " + yesNo(v)); }
    // Null unless a test sets a frame; the home then has no player picture to put under its menu
    // and falls back to a drawing of itself.
    ImagePtr currentPlayerFrame() override { return frame; }
    ImagePtr frame;
    std::vector<std::string> calls;
};

// The discover container: keeps the page it was given to show behind it.
class RecordingDiscover : public RHPlaceholderScreen, public RHBackPageScreen {
public:
    void setBackPage(std::shared_ptr<View> snapshot) override { backPage = std::move(snapshot); }
    std::shared_ptr<View> backPage;
};

// Works on process-wide state: storyboard scenes, seams, posted links, the device's transparency
// setting and visible alerts. It is therefore put back both before and after each test, so that
// one test's leftovers cannot decide the next one.
class LegacyHomeTest : public TestHomeTest {
protected:
    // Clearing comes before registering, or the new scenes would be dropped with the old. The
    // recording discover container stays in use after the shell registers its own scenes: the
    // swipe test gets it back from the flow.
    void SetUp() override {
        dropAppScenes();
        resetServices();
        RHShellNeighbours::resetForTesting();
        RHLegacyHomeSeams::resetForTesting();
        Device::setReduceTransparencyEnabled(false);
        // The real side menu ("Main" "menu2"), so that its items are tapped as a person would.
        registerSharingScenes();
        Storyboard::registerScene(kDiscoveryStoryboard, "discoveryContainer",
                                  [] { return std::make_shared<RecordingDiscover>(); });
        RHShellScreens::registerScenes();
    }
    // The window goes first and the loop is drained while the seams still stand, so that callbacks
    // left by the screens run before what they may reach is reset.
    void TearDown() override {
        window_.reset();
        RunLoop::main().runUntilIdle();
        // Alerts are not owned by the test's window, so they are dismissed one by one and cannot
        // be taken for the next test's top alert.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        Device::setReduceTransparencyEnabled(false);
        RHLegacyHomeSeams::resetForTesting();
        RHShellNeighbours::resetForTesting();
        resetServices();
        dropAppScenes();
    }
    // A legacy home embedding recording feeds, shown in its flow.
    std::shared_ptr<RHHomeViewController> showHomeWithFeeds(std::shared_ptr<RecordingFeeds>& feeds) {
        auto home = std::make_shared<RHHomeViewController>();
        feeds = std::make_shared<RecordingFeeds>();
        // The segue has to be on the home before its view loads, which happens when the window
        // shows; the home finds its feeds through it.
        SegueDefinition segue;
        segue.identifier = "feeds";
        segue.kind = SegueKind::Embed;
        // A weak reference, so that the segue stored in the home does not keep the feeds alive by
        // itself. The caller's pointer holds them until they are embedded.
        std::weak_ptr<RecordingFeeds> made = feeds;
        segue.factory = [made] { return std::static_pointer_cast<ViewController>(made.lock()); };
        home->addSegue(segue);
        flow_ = RHNavigationController::withRoot(home);
        window_ = std::make_shared<Window>(Screen::mainBounds());
        window_->setRootViewController(flow_);
        window_->makeKeyAndVisible();
        // Moves the virtual clock past the appearance, so that a test starts with the home fully
        // shown and not in the middle of an animation.
        RunLoop::main().advance(1);
        return home;
    }
    std::shared_ptr<Window> window_;
    std::shared_ptr<RHNavigationController> flow_;
};

TEST_F(LegacyHomeTest, MenuItemsOpenTheirLinksAndTypeFourOnlyCloses) {
    signInForTesting("77");
    // The profile link is built from the bid and not from the user id 77, as the expected "b77"
    // shows.
    RHUserBasic::currentUser()->setBid("b77");
    auto home = std::make_shared<RHHomeViewController>();
    auto flow = RHNavigationController::withRoot(home);
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(flow);
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    EXPECT_EQ(flow->home(), home) << "the home sets itself as its flow's home";

    // Each item type with the links it must post. Type 4 and the unknown type 0 post nothing, yet
    // both still close the menu.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {1, {"reelhop://profile?bid=b77&present=1"}},
        {2, {"reelhop://messages?present=1"}},
        {4, {}},
        {5, {"reelhop://findfriends?present=1"}},
        {0, {}},
    };
    for (const auto& [type, links] : cases) {
        SCOPED_TRACE(type);
        // Empties the list of posted links, so each round compares only its own.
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
    // At 0.29 s the delay is still running. Another 0.02 s makes 0.31 s, and the slide has begun
    // without a push. After 0.31 s more, 0.62 s in all, both the delay and the slide of 0.3 s are
    // over and the push has happened once.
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
    // The space becomes %20, the & becomes %26 and the = becomes %3D, so the only "present" the
    // link carries is the home's own 1.
    home->openMenu(1);
    EXPECT_EQ(RHShellNeighbours::postedDeepLinks(),
              std::vector<std::string>{"reelhop://profile?bid=b%207%26present%3D0&present=1"});
}

// The home's own views, driven through hit testing: the menu button opens the menu (fading in over
// 0.25 s), the create button the create panel, a tap on the panel's shadow closes it, the album
// button does nothing, the import button opens the library picker.
TEST_F(LegacyHomeTest, MenuAndCreatePanelAnswerTaps) {
    // Marked as shown beforehand, so the tutorial does not come between the test and the home's
    // own views.
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    LibraryPicker::resetForTesting();
    auto home = std::make_shared<RHHomeViewController>();
    auto flow = RHNavigationController::withRoot(home);
    window_ = std::make_shared<Window>(Screen::mainBounds());
    window_->setRootViewController(flow);
    window_->makeKeyAndVisible();
    RunLoop::main().advance(1);
    // The driver taps through hit testing, so the window must be visible and settled first. A
    // button that is hidden or covered is not reached, as it would not be by a finger.
    UITestDriver driver(window_.get());

    auto menuButton = driver.findById("home.menu");
    ASSERT_TRUE(menuButton) << driver.dumpViews();
    ASSERT_TRUE(driver.tap(*menuButton).ok()) << driver.checkTappable(*menuButton).error().localizedDescription();
    ASSERT_TRUE(home->isMenuShown());
    EXPECT_EQ(driver.findById("home.create"), nullptr) << "the create button hides under the menu";
    ASSERT_TRUE(home->menuViewForTesting());
    // Reads the presentation layer, the value on screen at this moment of the virtual clock. The
    // clock has not moved since the tap, so the fade is still at its start.
    EXPECT_LT(home->menuViewForTesting()->layer().presentation().opacity, 0.01);
    driver.advance(RHHomeViewController::kMenuFade + 0.01);
    EXPECT_NEAR(home->menuViewForTesting()->layer().presentation().opacity, 1, 1e-9);
    home->hideMenu(true, true);
    // 0.1 s into a fade of 0.25 s the menu must still be in the window: it is taken out when the
    // fade ends, not when the hiding begins.
    driver.advance(0.1);
    EXPECT_TRUE(home->menuViewForTesting()->window()) << "fading out";
    driver.advance(RHHomeViewController::kMenuFade);
    driver.settle();
    EXPECT_FALSE(home->menuViewForTesting()->window());

    // The button was not found while the menu was up; finding it again shows that hiding the menu
    // brings it back.
    auto create = driver.findById("home.create");
    ASSERT_TRUE(create);
    ASSERT_TRUE(driver.tap(*create).ok());
    auto panel = driver.findById("home.createPanel");
    ASSERT_TRUE(panel) << "the create panel shows";
    ASSERT_TRUE(driver.tap(*driver.findById("home.album")).ok());
    EXPECT_TRUE(driver.findById("home.createPanel")) << "the album button does nothing";
    // A point of the shadow beside the panel's buttons. The tap on the album button before it left
    // the panel open, so it is this tap that closes it.
    ASSERT_TRUE(driver.tapAt({20, 200}).ok());
    EXPECT_FALSE(driver.findById("home.createPanel")) << "a tap on the shadow closes it";

    ASSERT_TRUE(driver.tap(*driver.findById("home.create")).ok());
    ASSERT_TRUE(driver.tap(*driver.findById("home.import")).ok());
    EXPECT_TRUE(LibraryPicker::isPresented());
    EXPECT_FALSE(driver.findById("home.createPanel")) << "the import closes the panel";
    // Answers true because a picker was up, and leaves none presented when the test ends.
    EXPECT_TRUE(LibraryPicker::cancel());
}

// The feeds tutorial comes first; the swipe follows it. A leftward swipe of 110 points or more goes
// on into discover; a short slow one slides back and leaves nothing behind.
TEST_F(LegacyHomeTest, TheSwipeFollowsTheTutorialAndGoesOnIntoDiscover) {
    // Starts from not shown, so the home has to go through the tutorial step before it installs
    // the swipe.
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

    // 60 points in one second stay under both limits, the 110 points and the 1000 points per
    // second, so the view slides back.
    ASSERT_TRUE(driver.pan(*home->view(), {-60, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(home->discoverPushes(), 0);
    EXPECT_FALSE(home->swipingDiscover());
    EXPECT_EQ(home->view()->frame().x(), 0);

    // 150 points in one second are far too slow to count by speed; the distance alone takes this
    // swipe into discover.
    ASSERT_TRUE(driver.pan(*home->view(), {-150, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(home->discoverPushes(), 1);
    EXPECT_EQ(flow->topViewController()->sceneIdentifier(), "discoveryContainer");
    // The view is back at 0 although another screen covers it, so that coming back from discover
    // does not find it shifted.
    EXPECT_EQ(home->view()->frame().x(), 0);
}

TEST_F(LegacyHomeTest, LibraryVideosMustHaveAVideoTrackAndLastFourTo180Seconds) {
    struct Case {
        const char* name;
        int seconds;  // 0: not a movie at all
        // The message the user would get; empty means the clip is accepted.
        std::optional<std::string> message;
    };
    // Both limits belong to the allowed range: 3 s fails and 4 s passes, 180 s passes and 181 s
    // fails.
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
            // Plain text under a movie's name: the check must look into the file and not trust its
            // ending.
            std::ofstream(path) << "not a movie";
        } else {
            SyntheticMovie movie;
            movie.width = 16;
            movie.height = 16;
            // One picture per second makes the frame count equal the length in seconds. Together
            // with the 16 by 16 size it keeps even the 181 s clip small enough to write for real.
            movie.fps = 1;
            movie.frames = c.seconds;
            movie.audioSeconds = 0;
            ASSERT_TRUE(writeSyntheticMovie(path, movie).ok());
        }
        // The check is static and needs only a path, so no home has to be on screen.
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
    // One clip below the 4 s minimum and one inside the range, so the same import is seen refusing
    // and accepting.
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
    // The refusal comes straight from the pick, without the clock moving, and no import scene is
    // opened for it.
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->message(), "video length should be 4~180s");
    // Dismissed at once, because later checks ask for the top alert and would otherwise find this
    // one.
    AlertView::topAlert()->dismissWithClickedButtonIndex(0);
    EXPECT_FALSE(home->openedImport());

    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Video, goodClip});
    // Asked before the clock moves: the overlay is up first and the import scene is made in a
    // later turn of the loop. After the advance below the scene is on top and the overlay has
    // gone.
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
    // The same size as the synthetic movie, so the picture was not scaled on its way to the scene.
    EXPECT_EQ(videoScene->thumbnail->size(), Size(16, 16));
    // Back to the home, so the next import starts from the same place as the first one did.
    home->navigationController()->popToRootViewControllerAnimated(false);
    RunLoop::main().advance(1);

    // A picked photo goes to the crop scene; one that does not decode is refused.
    const std::string badPhoto = home_.file("bad.png"), goodPhoto = home_.file("good.png");
    std::ofstream(badPhoto) << "not a picture";
    {
        // Wider than high on purpose: swapped sides would show in the size check of the crop
        // scene.
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size(8, 6), 1));
        ASSERT_TRUE(bytes.ok());
        // Binary mode keeps the encoded bytes as they are on platforms that translate line ends.
        std::ofstream(goodPhoto, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Photo, badPhoto});
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->message(), "image cannot be read");
    AlertView::topAlert()->dismissWithClickedButtonIndex(0);
    // The refused photo must leave the home ready for another import, so no reset comes between
    // the two.
    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Photo, goodPhoto});
    RunLoop::main().advance(1);
    auto photoScene = std::dynamic_pointer_cast<RHImportImagePlaceholder>(home->openedImport());
    ASSERT_TRUE(photoScene);
    ASSERT_TRUE(photoScene->image);
    EXPECT_EQ(photoScene->image->size(), Size(8, 6));
    EXPECT_EQ(home->navigationController()->topViewController(), photoScene.get());

    // A cancelled import ends quietly: the picker is gone and no message comes up.
    home->importVideo();
    EXPECT_TRUE(LibraryPicker::cancel());
    EXPECT_FALSE(LibraryPicker::isPresented());
    EXPECT_FALSE(AlertView::topAlert());
}

// The embedded feeds under the side menu, opened and closed through taps: the details hide while
// the menu shows; behind it a system blur, or (reduced transparency) a darkened picture of the
// player's frame or else of the home; closing replays the klippet only after a picture, and never
// when the app goes to the background.
TEST_F(LegacyHomeTest, TheMenuCoversTheEmbeddedFeedsAndReplaysThemWhenItCloses) {
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    // The three things that may lie under the menu. Without reduced transparency it is the blur,
    // even when a player frame exists; with it the frame is preferred, and the drawing is used
    // when there is none.
    enum class Under { Blur, Frame, Drawing };
    struct Case {
        const char* name;
        bool reduceTransparency;
        bool playerFrame;
        // Closes the menu by sending the app to the background instead of by a tap on its return
        // button.
        bool byBackground;
        Under under;
        // Everything the feeds must have been asked by the end of the round, in order. "frame" and
        // "background" differ in the final replay alone.
        std::vector<std::string> calls;
    } cases[] = {
        {"blur", false, true, false, Under::Blur, {"hideDetail YES", "hideDetail NO"}},
        {"frame", true, true, false, Under::Frame, {"hideDetail YES", "hideDetail NO", "replay YES"}},
        {"drawing", true, false, false, Under::Drawing, {"hideDetail YES", "hideDetail NO", "replay YES"}},
        {"background", true, true, true, Under::Frame, {"hideDetail YES", "hideDetail NO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the menu opens, because the choice between blur and picture is made at the
        // opening.
        Device::setReduceTransparencyEnabled(c.reduceTransparency);
        std::shared_ptr<RecordingFeeds> feeds;
        // A new home and new feeds each round, so the recorded calls start empty and no picture of
        // an earlier round is left.
        auto home = showHomeWithFeeds(feeds);
        ASSERT_EQ(home->feeds(), feeds.get()) << "the feeds segue's screen";
        ASSERT_EQ(feeds->parentViewController(), home.get());
        if (c.playerFrame) feeds->frame = Image::filledWithColor(Color::white(), Size(8, 8), 1);
        UITestDriver driver(window_.get());
        ASSERT_TRUE(driver.tap(*driver.findById("home.menu")).ok());
        driver.advance(RHHomeViewController::kMenuFade + 0.05);
        ASSERT_TRUE(home->isMenuShown());
        // Opening asks for nothing but the hiding of the details; the player is neither hidden nor
        // paused for the menu.
        EXPECT_EQ(feeds->calls, std::vector<std::string>{"hideDetail YES"});
        auto under = home->menuViewForTesting()->viewWithTag(RHHomeViewController::kSnapshotTag);
        ASSERT_TRUE(under);
        // Subviews are drawn from first to last, so the front of the list is the lowest layer and
        // the menu's items lie above it.
        EXPECT_EQ(home->menuViewForTesting()->subviews().front(), under) << "under the menu";
        EXPECT_EQ(under->frame(), home->view()->bounds());
        // Null for the blur and also for the drawing, which is a snapshot view and not an image
        // view. The cast alone therefore singles out the player's frame.
        auto picture = std::dynamic_pointer_cast<ImageView>(under);
        switch (c.under) {
            case Under::Blur:
                EXPECT_TRUE(std::dynamic_pointer_cast<VisualEffectView>(under));
                break;
            case Under::Frame:
                ASSERT_TRUE(picture);
                // The same image object the feeds gave, not a drawing made from it.
                EXPECT_EQ(picture->image(), feeds->frame);
                break;
            case Under::Drawing:
                EXPECT_FALSE(picture);
                EXPECT_FALSE(std::dynamic_pointer_cast<VisualEffectView>(under));
                // The snapshot's description names the views it was taken from, so finding the
                // create button there shows that the home itself was drawn.
                EXPECT_NE(under->snapshotDescription().find("home.create"), std::string::npos)
                    << "a drawing of the home: " << under->snapshotDescription();
                break;
        }
        if (c.under != Under::Blur) {
            ASSERT_FALSE(under->subviews().empty()) << "darkened";
            // The shade is the last subview and so lies over the whole picture. The blur is not
            // asked for one.
            EXPECT_EQ(under->subviews().back()->backgroundColor(), Color::black(0.6));
        }
        if (c.byBackground) {
            // No clock step follows here, in contrast to the tap below: on the way to the
            // background the menu must be gone at once, without its fade.
            Application::shared().postDidEnterBackground();
        } else {
            auto close = driver.findById("menu.return");
            ASSERT_TRUE(close) << driver.dumpViews();
            ASSERT_TRUE(driver.tap(*close).ok());
            driver.advance(RHHomeViewController::kMenuFade + 0.05);
        }
        EXPECT_FALSE(home->menuViewForTesting()->window());
        // The underlay goes with the menu. Left in place, it would show an outdated picture at the
        // next opening.
        EXPECT_FALSE(home->menuViewForTesting()->viewWithTag(RHHomeViewController::kSnapshotTag));
        EXPECT_EQ(feeds->calls, c.calls);
        // Lets this round's window go and runs what it still has queued before the next home is
        // built.
        window_.reset();
        RunLoop::main().runUntilIdle();
    }
}

// The swipe hides and pauses the feeds' player; sliding back shows it and replays; going on into
// discover leaves it paused.
TEST_F(LegacyHomeTest, TheSwipeHidesAndPausesTheFeedsPlayerAndASlideBackReplays) {
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    std::shared_ptr<RecordingFeeds> feeds;
    auto home = showHomeWithFeeds(feeds);
    UITestDriver driver(window_.get());
    ASSERT_TRUE(driver.pan(*home->view(), {-60, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    // The first two calls come as the swipe begins, the last two once the view has slid back. The
    // player is shown before it replays.
    EXPECT_EQ(feeds->calls, (std::vector<std::string>{"hidePlayer YES", "pause", "hidePlayer NO", "replay YES"}));
    // Cleared so that the second swipe is compared on its own.
    feeds->calls.clear();
    ASSERT_TRUE(driver.pan(*home->view(), {-150, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(home->discoverPushes(), 1);
    // No "hidePlayer NO" and no replay: going on into discover must not start sound or picture
    // behind the new screen.
    EXPECT_EQ(feeds->calls, (std::vector<std::string>{"hidePlayer YES", "pause"}));
    // topViewController() gives a bare pointer; shared() turns it into an owning one, which the
    // cast to the recording container needs.
    auto discover = std::dynamic_pointer_cast<RecordingDiscover>(flow_->topViewController()->shared());
    ASSERT_TRUE(discover);
    ASSERT_TRUE(discover->backPage) << "a picture of the home behind the discover container";
    // The picture has the size of the whole home, so the container can lay it behind itself
    // without a jump.
    EXPECT_EQ(discover->backPage->bounds(), home->view()->bounds());
    EXPECT_NE(discover->backPage->snapshotDescription().find("home.menu"), std::string::npos);

    // The list refresh goes to the feeds; the notification's object is a boolean number.
    feeds->calls.clear();
    home->refreshPlayerList(true);
    // Only a boolean or a number counts: true gives YES and 0 gives NO, while the text "yes" and
    // an empty object both fall back to NO. With the direct call before the loop that makes five
    // entries.
    for (const Value& object : {Value(true), Value(0), Value("yes"), Value()})
        home->refreshPlayerListNotification(Notification{"refresh", object, {}});
    EXPECT_EQ(feeds->calls,
              (std::vector<std::string>{"refresh YES", "refresh YES", "refresh NO", "refresh NO", "refresh NO"}));
}

// An imported video's flow carries a new klippet: "have empty movie", saved, its song in the cache.
// A cropped photo becomes a photo moment: a type 1 klippet and the preview pushed with the moment
// and the picture; no moment: "generate moment failed".
TEST_F(LegacyHomeTest, ImportsCarryANewKlippetAndACroppedPhotoBecomesAMoment) {
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    // The klippet is a stored entity, so the stores have to be open before the import creates one.
    RHShellStores::openOnce();
    LibraryPicker::resetForTesting();
    std::shared_ptr<RecordingFeeds> feeds;
    auto home = showHomeWithFeeds(feeds);

    const std::string clip = home_.file("good.mp4");
    SyntheticMovie movie;
    movie.width = 16;
    movie.height = 16;
    movie.fps = 1;
    movie.frames = 5;
    movie.audioSeconds = 0;
    ASSERT_TRUE(writeSyntheticMovie(clip, movie).ok());
    home->importVideo();
    LibraryPicker::pick({LibraryPickerItem::Kind::Video, clip});
    RunLoop::main().advance(1);
    ASSERT_TRUE(home->openedImport());
    auto klippet = flow_->klippet();
    ASSERT_TRUE(klippet) << "the flow carries the new klippet";
    EXPECT_EQ(klippet->movieURL(), std::string(kHaveEmptyMovie));
    ASSERT_TRUE(klippet->managedObjectContext());
    // A context without pending changes means that the new klippet has already been written, not
    // just created.
    EXPECT_FALSE(klippet->managedObjectContext()->hasChanges()) << "saved";
    ASSERT_TRUE(klippet->song());
    // Checked by itself first, because the next line dereferences the path.
    ASSERT_TRUE(klippet->song()->fileURLFullPath());
    EXPECT_TRUE(FileManager::fileExists(*klippet->song()->fileURLFullPath())) << "the song is in the cache";
    flow_->popToRootViewControllerAnimated(false);
    // Taken off the flow, so that the klippet found after the photo import can only be a new one.
    flow_->setKlippet(nullptr);
    RunLoop::main().advance(1);

    // The moment maker answers on another thread, as the real one does.
    auto made = std::make_shared<std::vector<ImagePtr>>();
    // Shared and captured by value, because the seams keep these closures until TearDown resets
    // them, which is after the test body's locals are gone.
    auto succeed = std::make_shared<bool>(true);
    RHLegacyHomeSeams::setPhotoMomentMaker([made, succeed](const ImagePtr& image, RHLegacyHomeSeams::PathBlock ok,
                                                          RHLegacyHomeSeams::PathBlock fail) {
        made->push_back(image);
        const bool good = *succeed;
        // The answer arrives off the main thread but before the maker returns, because of the
        // join. The home must therefore bring it back to the main thread before it touches its
        // screens, and the clock step later lets that happen.
        std::thread([good, ok, fail] { good ? ok("/moments/photoStory.mp4") : fail("no moment"); }).join();
    });
    auto given = std::make_shared<std::vector<std::string>>();
    // Notes what the preview was given as one line: its scene, the first clip and whether a
    // picture came along. at(0) throws if the home hands over no clip at all.
    RHLegacyHomeSeams::setPreviewInput([given](ViewController& preview, std::vector<std::string> clips, ImagePtr picture) {
        given->push_back(preview.sceneIdentifier() + " " + clips.at(0) + (picture ? " picture" : ""));
    });
    auto cropped = std::make_shared<RHLegacyHomeSeams::CropResult>();
    // Keeps the home's callback in place of a real crop screen, so that the test can answer with a
    // picture of its own. The returned pointer is a plain token with no behaviour.
    RHLegacyHomeSeams::setCropResultInstaller([cropped](ViewController&, RHLegacyHomeSeams::CropResult result) {
        *cropped = std::move(result);
        return std::make_shared<int>(0);
    });
    const std::string photo = home_.file("photo.png");
    {
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(Color::white(), Size(8, 6), 1));
        ASSERT_TRUE(bytes.ok());
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    // The failing round comes first. The preview must have been given exactly one input by the end
    // of the second round, which also shows that the failure passed nothing on.
    for (bool good : {false, true}) {
        SCOPED_TRACE(good);
        *succeed = good;
        home->importVideo();
        LibraryPicker::pick({LibraryPickerItem::Kind::Photo, photo});
        RunLoop::main().advance(1);
        auto crop = home->openedImport();
        ASSERT_TRUE(crop);
        ASSERT_EQ(crop->sceneIdentifier(), "importImage");
        ASSERT_TRUE(*cropped) << "the home waits for the crop screen's picture";
        // 6 by 6, unlike the picked 8 by 6 photo, so the maker is seen to get the cropped picture
        // and not the original.
        auto square = Image::filledWithColor(Color::white(), Size(6, 6), 1);
        (*cropped)(*crop, square);
        // Looked up before the clock moves, while the maker's answer still waits for the main
        // loop.
        auto hud = ProgressHUD::HUDForView(*flow_->view());
        ASSERT_TRUE(hud) << "over the top-most screen, the flow";
        EXPECT_EQ(hud->labelText, "processing photos");
        RunLoop::main().advance(1);
        ASSERT_FALSE(made->empty());
        // The same image object went through, with no copy or new scaling between crop and maker.
        EXPECT_EQ(made->back(), square);
        if (!good) {
            ASSERT_TRUE(AlertView::topAlert());
            EXPECT_EQ(AlertView::topAlert()->message(), "generate moment failed");
            AlertView::topAlert()->dismissWithClickedButtonIndex(0);
            EXPECT_EQ(flow_->topViewController(), crop.get()) << "nothing pushed";
            // Leaves the crop screen by hand: a failed moment keeps the user there, and the next
            // round has to start from the home.
            flow_->popToRootViewControllerAnimated(false);
            RunLoop::main().advance(1);
            continue;
        }
        EXPECT_FALSE(AlertView::topAlert());
        ASSERT_NE(flow_->topViewController(), crop.get());
        EXPECT_EQ(flow_->topViewController()->sceneIdentifier(), "capturePreview");
        // The whole list is compared, so a second hand-over or one without its picture would fail
        // too.
        EXPECT_EQ(*given, std::vector<std::string>{"capturePreview /moments/photoStory.mp4 picture"});
        auto moment = flow_->klippet();
        ASSERT_TRUE(moment);
        EXPECT_EQ(moment->klippetTypeValue(), 1);
        EXPECT_EQ(moment->movieURL(), std::string(kHaveEmptyMovie));
    }
}

// The app's own discover container behind the older home's swipe: it takes the home's picture and
// slides back over it for 0.3 s before it leaves; the "discover" link opens it through the router.
TEST_F(LegacyHomeTest, TheAppsDiscoverContainerSlidesBackOverTheHomeAndAnswersItsLink) {
    Storyboard::unregisterStoryboard(kDiscoveryStoryboard);  // the stand-in of the other tests
    AppShellWiring::install();
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    std::shared_ptr<RecordingFeeds> feeds;
    auto home = showHomeWithFeeds(feeds);
    UITestDriver driver(window_.get());
    ASSERT_TRUE(driver.pan(*home->view(), {-150, 0}, 1.0, 10).ok());
    driver.advance(0.2);
    driver.settle();
    ASSERT_EQ(home->discoverPushes(), 1);
    auto* container = dynamic_cast<RHDiscoveryContainViewController*>(flow_->topViewController());
    ASSERT_TRUE(container) << "the app's container, not a stand-in";
    ASSERT_TRUE(container->homeView()) << "the home handed over its picture";

    ASSERT_TRUE(driver.tap(*container->closeButton).ok());
    // 0.2 s of the 0.3 s slide: the container must still be on the flow. The next 0.2 s make 0.4
    // s, past the end, and it has left.
    driver.advance(0.2);
    EXPECT_EQ(flow_->topViewController(), container) << "still sliding back";
    driver.advance(0.2);
    driver.settle();
    EXPECT_EQ(flow_->topViewController(), home.get());

    signInForTesting("7");  // the router takes links only for a signed-in user
    // Touching the instance creates the router, which has to exist before the notification below
    // if it is to hear it.
    RHURLSchemaUtil::sharedInstance();
    // No launch screen runs in this test, so its going away is announced by hand before the link
    // is posted.
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://discover"));
    driver.settle();
    EXPECT_TRUE(dynamic_cast<RHDiscoveryContainViewController*>(flow_->topViewController()))
        << "the link pushes the container on the home's flow";
}

// The older home pushes its creation screens onto its own flow instead of presenting them: the
// preview at the end of its photo import (the real crop screen, moment maker, preview and "save
// private" of the app's wiring) must still be left by a discard, and hand the saved klippet over to
// the share screen.
TEST_F(LegacyHomeTest, APreviewPushedByTheHomesImportIsLeftByADiscardAndByASavedDraft) {
    AppShellWiring::install();
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
    RHShellStores::openOnce();
    LibraryPicker::resetForTesting();
    std::shared_ptr<RecordingFeeds> feeds;
    auto home = showHomeWithFeeds(feeds);
    UITestDriver driver(window_.get());
    // Turns the loop, moving the virtual clock in small steps, until `done` holds (the moment maker
    // and the render run on threads of their own).
    auto waitFor = [](const std::function<bool()>& done) {
        // At most 1200 rounds of 0.05 s, a minute on the virtual clock, so a step that never
        // finishes fails the test instead of hanging it.
        for (int i = 0; i < 1200 && !done(); ++i) {
            // Gives the other threads time and runs what they post back; the advance after it
            // moves animations and timers, which follow the virtual clock only.
            RunLoop::main().runUntil(done, 0.05);
            RunLoop::main().advance(0.05);
        }
        // Asked once more, so that success in the very last round still counts.
        return done();
    };
    const std::string photo = home_.file("photo.png");
    {
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(Color::rgba(0.2, 0.6, 0.9), Size(64, 96), 1));
        ASSERT_TRUE(bytes.ok());
        std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    // Null while another screen is on top, which lets it serve both as the condition to wait for
    // and as the result.
    auto previewOnTop = [&]() { return std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(flow_->viewControllers().back()); };
    // Takes one photo from the picker through the crop screen to the preview. It uses EXPECT and a
    // null result because ASSERT returns nothing and cannot stand in a lambda that returns a
    // value; the callers assert on the pointer.
    auto importMoment = [&]() -> std::shared_ptr<RHCaptureResultPreviewViewController> {
        home->importVideo();
        LibraryPicker::pick({LibraryPickerItem::Kind::Photo, photo});
        RunLoop::main().advance(1);
        auto crop = std::dynamic_pointer_cast<RHCropViewController>(home->openedImport());
        EXPECT_TRUE(crop) << "the real crop screen";
        if (!crop) return nullptr;
        // Confirms the crop as it stands, which sets off the real moment maker on its own thread.
        crop->done();
        EXPECT_TRUE(waitFor([&] { return previewOnTop() != nullptr; })) << "the moment reaches the preview";
        // Lets the push finish, so that the preview is left from a settled flow.
        RunLoop::main().advance(1);
        return previewOnTop();
    };

    auto preview = importMoment();
    ASSERT_TRUE(preview);
    // With no presenting controller a dismissal would have nothing to take away; the preview has
    // to leave by popping the flow.
    EXPECT_EQ(flow_->presentingViewController(), nullptr) << "pushed, not presented";
    // Copied before the discard, because the preview is gone by the time the files are checked.
    const std::vector<std::string> clips = preview->handedOverClips();
    ASSERT_FALSE(clips.empty());
    preview->backTapped();
    ASSERT_TRUE(driver.pressSheetButton("discard this klippet").ok());
    RunLoop::main().advance(1);
    // Popping only the preview would leave the crop screen of a discarded klippet on top, so the
    // flow must go all the way back.
    EXPECT_EQ(flow_->topViewController(), home.get()) << "back on the home, the crop screen gone too";
    // A discard also deletes the clips the preview was handed, or every abandoned import would
    // leave its movie on disk.
    for (const auto& clip : clips) EXPECT_FALSE(FileManager::fileExists(clip)) << clip;
    // Gives up the test's own hold on the first preview before a second one is made.
    preview.reset();

    preview = importMoment();
    ASSERT_TRUE(preview);
    preview->exportTapped();
    // The alert comes after a render on another thread, hence the wait. The null check comes first
    // because no alert is up until then.
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() && AlertView::topAlert()->title() == "Klippet Saved"; }));
    ASSERT_TRUE(driver.pressAlertButton("got it").ok());
    RunLoop::main().advance(1);
    EXPECT_EQ(flow_->topViewController(), home.get());
    // The share screen arrives in a navigation flow of its own, presented over the home's flow and
    // not pushed onto it.
    auto* shown = dynamic_cast<NavigationController*>(flow_->presentedViewController());
    ASSERT_TRUE(shown) << "the share screen is presented over the home";
    ASSERT_FALSE(shown->viewControllers().empty());
    EXPECT_EQ(shown->viewControllers().front()->sceneIdentifier(), "shareVC");
    flow_->dismissViewControllerAnimated(false);
    RunLoop::main().advance(1);
}

TEST_F(LegacyHomeTest, ASwipeGoesOnAt110PointsOr1000PointsPerSecond) {
    // Either limit is enough, and both count from the exact value: -109 stays and -110 goes; at
    // -20 points, -999 stays and -1000 goes. The sign matters as well: 120 points or 1500 points
    // per second to the right never lead to discover.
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
    // Without the checks nothing would stop the process, and the expected death would not come.
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    // In this style the child process runs the test binary anew up to the fatal statement, which
    // avoids forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    auto home = std::make_shared<RHHomeViewController>();
    // The thread starts inside the statement, so it exists in the child only. The join keeps the
    // captured home alive while the thread runs.
    EXPECT_DEATH(std::thread([&] { home->createTapped(); }).join(), "called off the main thread");
    EXPECT_DEATH(std::thread([&] { home->pushToDiscoverWithAnimation(); }).join(), "called off the main thread");
}

}  // namespace
}  // namespace rh::test
