// The share crop screen over real klippet videos: the long side and the centred cut, quarter turns
// in both framings, the cut's pan (steps past either end dropped whole), the watermark frames, what
// finishing reports (once, after the Instagram reminder when the setting asks for it), the loop and
// closing inside a navigation controller or presented on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/AppFileManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"
#include "services/RHConfigParametersViewModel.h"
#include "shell/RHNavigationController.h"
#include "songs/RHCropVideoViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "support/ScreenSnapshot.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// One report from the screen. cropAt means something only when fullSize is false; a whole-frame
// report leaves it at the default point. The angle starts at -1, a value that no quarter turn in
// these tests gives.
struct Choice {
    bool fullSize = false;
    Point cropAt;
    float angle = -1;
    std::shared_ptr<RHCropVideoViewController> screen;
};

// Puts both callbacks into one list, in call order, so a test can check the number and the kind of
// reports together: a second report, or one of the wrong kind, shows up in the same vector. It
// never closes the screen, so each test has to do that itself.
class RecordingCropDelegate : public RHCropVideoViewDelegate {
public:
    void cropVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen, Point cropAt,
                                 float angle) override {
        choices.push_back({false, cropAt, angle, screen});
    }
    void cropFullSizeVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen,
                                         float angle) override {
        choices.push_back({true, Point(), angle, screen});
    }
    std::vector<Choice> choices;
};

class ShareCropTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        // The expected frames below are worked out for this screen: 320 points is the short side
        // that klippets are scaled to.
        Device::setScreen(Size{320, 568}, 2);
        AnalyticsKit::resetForTesting();
        RHConfigParametersViewModel::resetForTesting();
        registerSongScenes();
        window_->setFrame(Rect(0, 0, 320, 568));
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    void TearDown() override {
        delegate_->choices.clear();  // they hold the screens, which hold the delegate
        // The visible alerts are kept for the whole process, not for one fixture. One left over
        // from a failed test would upset the next test that expects none, or exactly one.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        // Letting go of the root and then draining the loop lets queued work finish before the
        // shared settings and analytics are reset below.
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        RHConfigParametersViewModel::resetForTesting();
        AnalyticsKit::resetForTesting();
    }

    // A local klippet of `width` x `height` whose video (2 s at 10 frames a second, a tall picture
    // in three coloured bands) lies in the private data folder; no file when `withFile` is false.
    std::shared_ptr<Klippet> klippet(int width, int height, bool withFile = true) {
        auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
        EXPECT_TRUE(made.ok());
        auto k = *made;
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        // The size is set on the klippet alone; the movie file is 54 x 96 whatever is passed here.
        // The geometry that the tests expect therefore follows these two values and not the file's
        // own picture size.
        k->setWidthValue(width);
        k->setHeightValue(height);
        // A fresh name for each klippet keeps a later one, above all one made without a file, from
        // finding the movie of an earlier one in the same test.
        const std::string name = "crop-" + std::to_string(++serial_) + ".mp4";
        k->setMovieURL(name);
        if (withFile) writeMovie(*k->movieURLFullPath());
        return k;
    }
    // Kept apart from klippet() because ASSERT_TRUE needs a function that returns void. A failure
    // leaves only this helper; the caller carries on.
    static void writeMovie(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        test::SyntheticMovie clip;
        // A tenth of 540 x 960, so the picture keeps the shape of the usual test klippet and is
        // quick to encode.
        clip.width = 54;
        clip.height = 96;
        clip.fps = 10;
        clip.frames = 20;
        clip.audioSeconds = 0;
        // The frame number is ignored, so all frames look the same and a snapshot does not depend
        // on the moment at which playback is caught.
        clip.paint = [](PixelBuffer& pb, int) {
            test::paintColour(pb, 40, 170, 90);
        };
        ASSERT_TRUE(test::writeSyntheticMovie(path, clip).ok());
    }

    // Opens the scene as the share pipeline does: pushed onto a navigation controller or presented.
    std::shared_ptr<RHCropVideoViewController> open(std::shared_ptr<Klippet> k, bool pushed = false,
                                                    int shareType = 0) {
        // Yields null, with a failure recorded, if the scene is not of the expected class. The
        // klippet, the delegate and the share type are set before the screen is shown, so they are
        // in place when its view appears.
        auto screen = std::dynamic_pointer_cast<RHCropVideoViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::integrationStoryboard(),
                                                                "EditVideoScaleVC"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        screen->klippet = std::move(k);
        screen->delegate = delegate_;
        screen->shareType = shareType;
        if (pushed) {
            // The navigation controller takes the place of root_ in the window. A test that wants
            // to present from root_ afterwards must first make it the window's root again. The
            // plain controller underneath gives the screen something to pop back to.
            nav_ = RHNavigationController::withRoot(std::make_shared<ViewController>());
            window_->setRootViewController(nav_);
            driver_.settle();
            nav_->pushViewController(screen, true);
        } else {
            root_->presentViewController(screen, true);
        }
        // Lets the animated push or presentation run to its end, so frames are read at rest and
        // taps reach the new screen.
        driver_.advance(1);
        return screen;
    }
    // Returns the driver's status so that a caller can tell a gesture that was not delivered from
    // one that was delivered and left the cut where it was.
    Status panVideo(RHCropVideoViewController& screen, Point translation) {
        return driver_.pan(*screen.videoView(), translation, 0.2, 1);
    }
    static void expectRect(Rect actual, Rect expected, const std::string& what) {
        EXPECT_EQ(actual, expected) << what;
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Must stay below window_: members are initialised in the order of declaration, and this one
    // takes the raw pointer out of window_.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHNavigationController> nav_;
    std::shared_ptr<RecordingCropDelegate> delegate_ = std::make_shared<RecordingCropDelegate>();
    int serial_ = 0;
};

TEST_F(ShareCropTest, OpensInSquareCutModeWithTheCutCentredOnTheLongSide) {
    // The short side becomes 320 and the long side is scaled with it, its fraction dropped: 960 *
    // 320 / 540 = 568.9 gives 568, and 960 * 320 / 541 = 567.8 gives 567. The offset is half of
    // what sticks out of the square, with its fraction kept: (568 - 320) / 2 = 124 and (567 - 320)
    // / 2 = 123.5. A width or height of zero is treated like a square klippet, which has nothing
    // to cut.
    struct Case {
        int width, height;
        double longSide, offset;
    } cases[] = {{540, 960, 568, 124}, {1080, 1920, 568, 124}, {720, 720, 320, 0},
                 {0, 960, 320, 0},     {540, 0, 320, 0},       {541, 960, 567, 123.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto screen = open(klippet(c.width, c.height));
        ASSERT_TRUE(screen);
        EXPECT_TRUE(screen->inCrop());
        EXPECT_EQ(screen->nowRotateAngle(), 0);
        EXPECT_TRUE(screen->moveVertially());
        EXPECT_EQ(screen->actualVideoHeight(), c.longSide);
        EXPECT_EQ(screen->posXOfVideo(), 0);
        EXPECT_EQ(screen->posYOfVideo(), c.offset);
        // The view has this frame in every case, even for a square klippet; only the long side and
        // the offset follow the klippet's size. Its top is the square's top less the usual offset,
        // 64 - 124 = -60. The watermark ends at the right edge, 180 + 140 = 320, and 4 points
        // above the square's lower edge at 384.
        expectRect(screen->videoView()->frame(), Rect(0, -60, 320, 568), "video view");
        expectRect(screen->imgWatermark()->frame(), Rect(180, 340, 140, 40), "watermark");
        // The button of the current mode is the disabled one, so the colour for the disabled state
        // is what marks the choice.
        EXPECT_FALSE(screen->btnCrop()->isEnabled());
        EXPECT_TRUE(screen->btnFullSize()->isEnabled());
        EXPECT_EQ(screen->btnCrop()->titleColorForState(ControlStates::Disabled), AppColor::appBlueColor());
        EXPECT_EQ(screen->btnFullSize()->titleColorForState(ControlStates::Disabled), AppColor::appBlueColor());
        ASSERT_TRUE(screen->player());
        EXPECT_EQ(screen->playerLayer()->videoGravity(), VideoGravity::ResizeAspectFill);
        // root_ has to be free again before the next case can present its screen.
        screen->dismissEditVC();
        driver_.advance(1);
    }
    // SetUp cleared the analytics, so the first event on record comes from the first screen opened
    // here.
    EXPECT_EQ(AnalyticsKit::shared().records(AnalyticsKit::Kind::Event).front().name, "enterCrop");
}

TEST_F(ShareCropTest, PansMoveTheCutAlongTheLongSideAndStepsPastAnEndAreDroppedWhole) {
    auto screen = open(klippet(540, 960));
    ASSERT_TRUE(screen);
    const Point start = screen->videoView()->center();
    // Each step starts from where the one before left the cut. The new position is the old one
    // less the vertical translation, and it is taken only if it lies within 0 to 248, which is 568
    // - 320. From 124, a pan of -100 gives 224 and one of -24 gives 248; a pan of 300 would then
    // give -52, so the cut stays at 248.
    struct Step {
        Point translation;
        double posY;  // after the step
    } steps[] = {
        {{0, -100}, 224},  // finger up: the cut moves down the video
        {{0, -24}, 248},   // exactly at the lower end
        {{0, -1}, 248},    // past it: dropped
        {{0, 300}, 248},   // past the upper end in one step: dropped, not clamped
        {{0, 248}, 0},     // exactly at the upper end
        {{40, 30}, 0},     // sideways part never moves the view; 30 would leave the range
        {{40, -30}, 30},   // the vertical part moves, the sideways part does not
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.translation.x) + ", " + std::to_string(s.translation.y));
        ASSERT_TRUE(panVideo(*screen, s.translation).ok());
        driver_.advance(0.3);
        EXPECT_EQ(screen->posYOfVideo(), s.posY);
        EXPECT_EQ(screen->posXOfVideo(), 0);
        // The view moves against the cut, measured from the centred position of 124: with posY at
        // 224 its centre is 100 points higher than at the start.
        EXPECT_EQ(screen->videoView()->center(), Point(start.x, start.y - (s.posY - 124)));
    }

    // A square klippet's cut cannot move; in full-frame mode a pan does nothing.
    screen->dismissEditVC();
    driver_.advance(1);
    auto square = open(klippet(720, 720));
    // For a square the range is 320 - 320 = 0, so a vertical step of any size leaves it, and the
    // sideways step has no axis to act on.
    for (Point t : {Point(0, 50), Point(0, -50), Point(50, 0)}) ASSERT_TRUE(panVideo(*square, t).ok());
    EXPECT_EQ(square->posYOfVideo(), 0);
    EXPECT_EQ(square->videoView()->center(), start);
    square->dismissEditVC();
    driver_.advance(1);
    auto whole = open(klippet(540, 960));
    ASSERT_TRUE(driver_.tap(*whole->btnFullSize()).ok());
    // Taken after the switch to the whole frame, because the switch itself changes the view's
    // frame.
    const Rect before = whole->videoView()->frame();
    ASSERT_TRUE(panVideo(*whole, Point(0, -60)).ok());
    EXPECT_EQ(whole->videoView()->frame(), before);
    EXPECT_EQ(whole->posYOfVideo(), 124);
}

TEST_F(ShareCropTest, QuarterTurnsInBothFramings) {
    auto screen = open(klippet(540, 960));
    ASSERT_TRUE(screen);
    // Expected state after each tap on the rotate button, starting from 0. The angle falls by 90
    // each time but is reported as 180 and 90, not -180 and -270. Sideways the view is 568 x 320
    // and the cut runs along x, so the frame starts at -124. In the whole frame the watermark ends
    // 10 points inside the fitted picture: upright that is 180 wide and spans 70 to 250, so 160 +
    // 80 = 240; sideways it spans 0 to 320, so 230 + 80 = 310.
    struct Turn {
        float angle;
        bool vertical;
        Rect cropFrame;
        Point cut;
        Rect fullWatermark;
    } turns[] = {
        {-90, false, Rect(-124, 64, 568, 320), Point(124, 0), Rect(230, 274, 80, 40)},
        {180, true, Rect(0, -60, 320, 568), Point(0, 124), Rect(160, 345, 80, 40)},
        {90, false, Rect(-124, 64, 568, 320), Point(124, 0), Rect(230, 274, 80, 40)},
        {0, true, Rect(0, -60, 320, 568), Point(0, 124), Rect(160, 345, 80, 40)},
    };
    for (const auto& t : turns) {
        SCOPED_TRACE(t.angle);
        ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
        EXPECT_EQ(screen->nowRotateAngle(), t.angle);
        EXPECT_EQ(screen->moveVertially(), t.vertical);
        expectRect(screen->videoView()->frame(), t.cropFrame, "video view");
        // The layer's frame is in the view's own coordinates, hence the zero origin. It has to be
        // resized along with the view on every turn, or the picture would keep the earlier shape.
        expectRect(screen->playerLayer()->frame(), Rect(0, 0, t.cropFrame.width(), t.cropFrame.height()), "layer");
        EXPECT_EQ(Point(screen->posXOfVideo(), screen->posYOfVideo()), t.cut);
        expectRect(screen->imgWatermark()->frame(), Rect(180, 340, 140, 40), "watermark");
    }

    // Sideways, the cut slides left and right within the same bounds.
    ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
    // 124 + 60 = 184; the 20 points downwards are ignored. The next pan would give 184 + 70 = 254,
    // which is past 248, so it is dropped whole.
    ASSERT_TRUE(panVideo(*screen, Point(-60, 20)).ok());
    EXPECT_EQ(screen->posXOfVideo(), 184);
    EXPECT_EQ(screen->posYOfVideo(), 0);
    EXPECT_EQ(screen->videoView()->frame().origin, Point(-184, 64));
    ASSERT_TRUE(panVideo(*screen, Point(-70, 0)).ok());
    EXPECT_EQ(screen->posXOfVideo(), 184);

    // Whole frame: the mode resets the angle; the square view, aspect fit, and the watermark by side.
    ASSERT_TRUE(driver_.tap(*screen->btnFullSize()).ok());
    EXPECT_FALSE(screen->inCrop());
    EXPECT_EQ(screen->nowRotateAngle(), 0);
    EXPECT_TRUE(screen->btnCrop()->isEnabled());
    EXPECT_FALSE(screen->btnFullSize()->isEnabled());
    EXPECT_EQ(screen->playerLayer()->videoGravity(), VideoGravity::ResizeAspect);
    // The same table serves again, but only the angle and the whole-frame watermark count here.
    // The view stays square at every angle, since the layer fits the picture inside it.
    for (const auto& t : turns) {
        SCOPED_TRACE(t.angle);
        ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
        EXPECT_EQ(screen->nowRotateAngle(), t.angle);
        expectRect(screen->videoView()->frame(), Rect(0, 64, 320, 320), "video view");
        expectRect(screen->playerLayer()->frame(), Rect(0, 0, 320, 320), "layer");
        expectRect(screen->imgWatermark()->frame(), t.fullWatermark, "watermark");
    }

    // Back to the cut: angle 0, centred again.
    ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
    ASSERT_TRUE(driver_.tap(*screen->btnCrop()).ok());
    EXPECT_TRUE(screen->inCrop());
    EXPECT_EQ(screen->nowRotateAngle(), 0);
    EXPECT_EQ(Point(screen->posXOfVideo(), screen->posYOfVideo()), Point(0, 124));
    expectRect(screen->videoView()->frame(), Rect(0, -60, 320, 568), "video view");
    EXPECT_FALSE(screen->btnCrop()->isEnabled());
    EXPECT_TRUE(screen->player());
}

TEST_F(ShareCropTest, FinishingReportsTheChoiceOnceAfterTheInstagramReminder) {
    // The reminder needs both share type 2 and the setting: type 0 is not reminded even with the
    // setting on, nor is type 2 with it off. The framing makes no difference.
    struct Case {
        const char* name;
        int shareType;
        bool reminderSetting;
        bool fullSize;
        bool reminded;
    } cases[] = {
        {"facebook, cut", 0, true, false, false},
        {"facebook, whole frame", 0, false, true, false},
        {"instagram, reminder off", 2, false, false, false},
        {"instagram, reminder on", 2, true, false, true},
        {"instagram, reminder on, whole frame", 2, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so reports and events from the case before must go, or the
        // counts below would include them.
        delegate_->choices.clear();
        AnalyticsKit::resetForTesting();
        ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()
                        ->storeParametersContent(std::string(R"({"ins-need-copy-to-pasteboard":)") +
                                                 (c.reminderSetting ? "true}" : "false}"))
                        .ok());
        RunLoop::main().runUntilIdle();
        auto screen = open(klippet(540, 960), false, c.shareType);
        ASSERT_TRUE(screen);
        // The framing is chosen before the turn because a change of mode sets the angle back to 0.
        // After the turn the report must carry -90, and for the cut (124, 0), which are not the
        // values the screen opens with.
        if (c.fullSize) {
            ASSERT_TRUE(driver_.tap(*screen->btnFullSize()).ok());
        }
        ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
        ASSERT_TRUE(driver_.tap(*screen->btnFinish()).ok());
        if (c.reminded) {
            auto alerts = AlertView::visibleAlerts();
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts.front()->title(), "IMPORTANT");
            EXPECT_EQ(alerts.front()->message(),
                      "To credit the song and artist, remember to PASTE your caption to your instagram post.");
            EXPECT_EQ(alerts.front()->buttonTitles(), std::vector<std::string>{"got it"});
            // While the alert is up nothing has been reported and the finish button is still
            // enabled; both change only once the alert is answered.
            EXPECT_TRUE(delegate_->choices.empty());
            EXPECT_TRUE(screen->btnFinish()->isEnabled());
            ASSERT_TRUE(driver_.pressAlertButton("got it").ok());
        } else {
            EXPECT_TRUE(AlertView::visibleAlerts().empty());
        }
        ASSERT_EQ(delegate_->choices.size(), 1u);
        const Choice& choice = delegate_->choices.front();
        EXPECT_EQ(choice.fullSize, c.fullSize);
        EXPECT_EQ(choice.angle, -90);
        EXPECT_EQ(choice.screen, screen);
        if (!c.fullSize) {
            EXPECT_EQ(choice.cropAt, Point(124, 0));
        }
        EXPECT_FALSE(screen->btnFinish()->isEnabled());
        // Finishing again does nothing; the screen stays until the delegate closes it.
        EXPECT_FALSE(driver_.tap(*screen->btnFinish()).ok());
        // Calls the action directly, past the disabled button, so the guard against a second
        // report must hold in the screen itself.
        screen->confirmEdit();
        EXPECT_EQ(delegate_->choices.size(), 1u);
        EXPECT_EQ(root_->presentedViewController(), screen.get());
        auto done = AnalyticsKit::shared().records(AnalyticsKit::Kind::Event);
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back().name, "doneCrop");
        EXPECT_EQ(done.back().label, std::optional<std::string>(c.fullSize ? "fullSize" : "crop"));
        // Frees the recorded screen before the next case; the reference taken from the list above
        // must not be used after this.
        delegate_->choices.clear();
        screen->dismissEditVC();
        driver_.advance(1);
        EXPECT_EQ(root_->presentedViewController(), nullptr);
        // The test still holds the screen, so the player must have been let go by the closing and
        // not by the screen's destruction.
        EXPECT_FALSE(screen->player());
    }
}

TEST_F(ShareCropTest, LoopsTheKlippetAndResumesFromTheBackground) {
    auto screen = open(klippet(540, 960));
    ASSERT_TRUE(screen && screen->player());
    auto player = screen->player();
    // The item loads in its own time; seeking and playing wait until it is ready, for 30 seconds
    // at the most.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return player->currentItem()->status() == PlayerItemStatus::ReadyToPlay; }, 30.0));
    player->seekToTime(MediaTime::zero());
    player->play();
    // 2 s of video: by 1.7 s the loop has gone back to the start.
    double latest = 0;
    bool wrapped = false;
    // Sixty steps of 0.05 s cover 3 s, more than the clip's length, so at least one return to the
    // start falls within the loop.
    for (int i = 0; i < 60 && !wrapped; ++i) {
        driver_.advance(0.05);
        const double now = player->currentTime().seconds();
        // A wrap is a fall of more than half a second below the highest time seen, as from 1.65 to
        // 0.05; the margin keeps small wobbles of the clock from counting.
        if (now + 0.5 < latest) wrapped = true;
        latest = std::max(latest, now);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_LT(latest, 2.0);
    EXPECT_GT(player->rate(), 0);

    // Paused first, so that a rate above zero afterwards can only come from the screen's answer to
    // the notification.
    player->pause();
    NotificationCenter::defaultCenter().post("UIApplicationWillEnterForegroundNotification");
    RunLoop::main().runUntilIdle();
    EXPECT_GT(player->rate(), 0);
}

TEST_F(ShareCropTest, ClosesByPopOrDismissAndRestoresTheBar) {
    // Pushed from the share sheet: back arrow, the bar hidden while shown and back after the pop.
    auto pushed = open(klippet(540, 960), true);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(nav_->topViewController(), pushed.get());
    EXPECT_TRUE(nav_->isNavigationBarHidden());
    EXPECT_EQ(pushed->btnBack()->imageForState(ControlStates::Normal), imageNamed("navbar_back"));
    ASSERT_TRUE(driver_.tap(*pushed->btnBack()).ok());
    driver_.advance(1);
    EXPECT_NE(nav_->topViewController(), pushed.get());
    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_FALSE(pushed->player());

    // Presented on its own: the close cross, dismissed.
    window_->setRootViewController(root_);
    // The pushed part left the navigation controller as the window's root, and a presentation from
    // root_ needs root_ to be in the window.
    driver_.settle();
    auto presented = open(klippet(540, 960));
    EXPECT_EQ(presented->btnBack()->imageForState(ControlStates::Normal), imageNamed("close"));
    ASSERT_TRUE(driver_.tap(*presented->btnBack()).ok());
    driver_.advance(1);
    EXPECT_EQ(root_->presentedViewController(), nullptr);

    // A pan after closing finds no observer left behind.
    NotificationCenter::defaultCenter().post("UIApplicationWillEnterForegroundNotification");
    RunLoop::main().runUntilIdle();
}

TEST_F(ShareCropTest, MissingVideoPlaysNothingButTheButtonsWork) {
    auto screen = open(klippet(540, 960, false));
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->player());
    ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
    ASSERT_TRUE(driver_.tap(*screen->btnFullSize()).ok());
    ASSERT_TRUE(driver_.tap(*screen->btnCrop()).ok());
    // The cut comes from the klippet's stored size, so it can move without a player. The return to
    // crop mode centred it at 124, and 124 + 50 = 174.
    ASSERT_TRUE(panVideo(*screen, Point(0, -50)).ok());
    EXPECT_EQ(screen->posYOfVideo(), 174);
    ASSERT_TRUE(driver_.tap(*screen->btnFinish()).ok());
    ASSERT_EQ(delegate_->choices.size(), 1u);
    EXPECT_EQ(delegate_->choices.front().cropAt, Point(0, 174));
}

TEST_F(ShareCropTest, ServerKlippetPlaysItsCachedDownload) {
    auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
    ASSERT_TRUE(made.ok());
    auto k = *made;
    k->setKlippetSource(std::string(kKlippetSourceServer));
    k->setWidthValue(540);
    k->setHeightValue(960);
    k->setMovieURL(std::string("videos/k42.mp4"));
    // The path is optional and is dereferenced just below, so the test has to stop here if there
    // is none.
    ASSERT_TRUE(k->movieURLCachePath());
    // The file is in place before the screen opens, so playing it needs no download.
    writeMovie(*k->movieURLCachePath());
    auto screen = open(k);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoPath(), *k->movieURLCachePath());
    EXPECT_TRUE(screen->player());
}

TEST_F(ShareCropTest, LooksOfBothFramings) {
    auto screen = open(klippet(540, 960));
    ASSERT_TRUE(screen && screen->player());
    // Waits until the layer holds a decoded frame; a snapshot taken earlier could show an empty
    // video area.
    auto shown = [&] {
        return RunLoop::main().runUntil([&] { return screen->playerLayer()->currentFrame() != nullptr; }, 30.0);
    };
    ASSERT_TRUE(shown());
    // Half a second more lets a running transition come to rest before the picture is compared.
    driver_.advance(0.5);
    test::expectScreenSnapshot("tests/songs/snapshots/share_crop_cut.png");
    ASSERT_TRUE(driver_.tap(*screen->btnFullSize()).ok());
    ASSERT_TRUE(driver_.tap(*screen->btnRotate()).ok());
    ASSERT_TRUE(shown());
    driver_.advance(0.5);
    test::expectScreenSnapshot("tests/songs/snapshots/share_crop_whole_turned.png");
}

}  // namespace
}  // namespace rh
