// The capture screen over the real recorder: stamped synthetic cameras on manual pacing, clip files
// in a temporary home, the song player over a real song file, the UI kit's test driver and the
// virtual clock.
#include "capture/RHCaptureViewController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CaptureScreenFixture.h"
#include "capture/PreviewSeams.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "platform/foundation/Application.h"
#include "support/CapturedLog.h"

namespace rh {
namespace capture_screen_test {
// Each row of the table opens a new screen in one mode and checks the controls before any touch.
// An alpha of 0 hides a control without setting its hidden flag, which is why the music button in
// original sound has isHidden false and alpha 0.
TEST_F(RHCaptureViewControllerTest, ModesSetTheControls) {
    struct Case {
        Mode mode;
        double speed;
        double songCutAlpha;
        bool songCutEnabled;
        double speedAlpha;
    };
    const Case cases[] = {
        {Mode::Song, 1, 1, true, 1},
        {Mode::OriginalSound, 1, 0, true, 0},
        {Mode::Duet, 1, 1, false, 1},
        {Mode::OldSystem, 1, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto& s = open(klippetWithSong(3), c.mode);
        ASSERT_TRUE(s.captureManager());
        EXPECT_DOUBLE_EQ(s.recordSpeed(), c.speed);
        EXPECT_FALSE(s.clipMusicButton()->isHidden());  // the song file is on the device
        EXPECT_EQ(s.clipMusicButton()->alpha(), c.songCutAlpha);
        EXPECT_EQ(s.clipMusicButton()->isEnabled(), c.songCutEnabled);
        EXPECT_EQ(s.recordSpeedSegmentControl()->alpha(), c.speedAlpha);
        EXPECT_EQ(s.audioEffectControl()->alpha(), 0);
        EXPECT_TRUE(s.doneButton()->isHidden());
        EXPECT_EQ(s.deleteLastSegmentButton()->alpha(), 0);
        EXPECT_EQ(s.audioEffects().size(), c.mode == Mode::OriginalSound ? 6u : 0u);
        // The recorder behind the common interface is an RHCaptureManager in the first three
        // modes, so the cast succeeds and the left side is false. In OldSystem the cast gives null
        // although a recorder exists, and the left side is true.
        EXPECT_EQ(s.captureManager() != nullptr && dynamic_cast<RHCaptureManager*>(s.captureManager().get()) == nullptr,
                  c.mode == Mode::OldSystem);
        // The window, nav_ and screen_ each let go of the screen before the next case opens
        // another. The reference s points into what screen_ held, so nothing may use it after this
        // block.
        window_->setRootViewController(nullptr);
        nav_.reset();
        screen_.reset();
        settle();
        // The recorder is shared and the system version is global, so both are put back here.
        // Otherwise the state of one mode would carry into the next row.
        RHCaptureManager::resetSharedForTesting();
        Device::setSystemVersion("10.0");
    }
}

// Saved index 3 means speed 0.5. The screen takes it and logs it at once, with two decimals, while
// the recorder still runs at 1.0 until the virtual clock has moved 0.1 s.
TEST_F(RHCaptureViewControllerTest, SavedSpeedIndexReachesTheRecorderAfterATenthOfASecond) {
    RHConfigurationUtil::sharedInstance().setSelectedSpeedIndex(Value(int64_t(3)));
    auto& s = open(klippetWithSong(3));
    EXPECT_DOUBLE_EQ(s.recordSpeed(), 0.5);
    EXPECT_EQ(eventLabels("capature_speed"), std::vector<std::string>{"0.50"});
    EXPECT_DOUBLE_EQ(s.captureManager()->recordSpeed(), 1.0);
    advance(0.1);
    EXPECT_DOUBLE_EQ(s.captureManager()->recordSpeed(), 0.5);
}

// Index 3 would give 0.5 in song mode, as the test above shows. Here the tenth of a second passes
// first, so a delayed speed change would have reached the recorder by the time both speeds are
// read.
TEST_F(RHCaptureViewControllerTest, OriginalSoundRecordsAtSpeedOneAndKeepsTheSavedIndex) {
    RHConfigurationUtil::sharedInstance().setSelectedSpeedIndex(Value(int64_t(3)));
    auto& s = open(nullptr, Mode::OriginalSound);
    advance(0.1);
    EXPECT_DOUBLE_EQ(s.recordSpeed(), 1.0);
    EXPECT_DOUBLE_EQ(s.captureManager()->recordSpeed(), 1.0);
    EXPECT_FALSE(s.songPlayer());
    // The "mid" preset is in force.
    ASSERT_TRUE(s.captureManager()->audioEffectURL());
    EXPECT_EQ(std::filesystem::path(*s.captureManager()->audioEffectURL()).filename(), "mid.rhae");
    // Taking the screen down must not write the forced speed back as the user's choice, so the
    // index is read again after the screen has left the window.
    window_->setRootViewController(nullptr);
    settle();
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().selectedSpeedIndex().int64Value(), 3);
}

TEST_F(RHCaptureViewControllerTest, ASongShorterThanTheMaximumBecomesTheMaximum) {
    auto& s = open(klippetWithSong(12.4));
    EXPECT_NEAR(s.videoMaxLength(), 12.4, 0.01);
    EXPECT_NEAR(s.maxDuration(), 12.4, 0.01);
}

// The memory limit is exclusive: 545259520 bytes hides the button and one byte more shows it. The
// third row has enough memory but system 8.4, which hides it again.
TEST_F(RHCaptureViewControllerTest, LiveMomentButtonNeedsMemorySystemNineAndNoClip) {
    struct Case {
        uint64_t memory;
        const char* system;
        double alpha;
    };
    const Case cases[] = {{545259520, "10.0", 0}, {545259521, "10.0", 1}, {545259521, "8.4", 0}};
    auto& s = open(nullptr, Mode::OriginalSound);
    for (const Case& c : cases) {
        Device::setPhysicalMemory(c.memory);
        Device::setSystemVersion(c.system);
        s.updateTakeLiveMomentButtonStatus();
        EXPECT_EQ(s.takeLiveMomentButtonContainer()->alpha(), c.alpha) << c.memory << " " << c.system;
    }
    // Memory and system are both good enough from here on, so the recorded clip is the one thing
    // left that can hide the button.
    Device::setSystemVersion("10.0");
    // Ten frames make a clip of 9/30 = 0.3 s, because the first frame just starts the interval.
    // The clip is finished asynchronously, hence the wait before the status is updated.
    hold(10);
    ASSERT_TRUE(waitFor([&] { return s.captureManager()->canRemoveLastClip(); }));
    s.updateTakeLiveMomentButtonStatus();
    EXPECT_EQ(s.takeLiveMomentButtonContainer()->alpha(), 0);
}

TEST_F(RHCaptureViewControllerTest, AQuickReleaseRecordsNothingButOpensTheNextClipAndShowsTheHint) {
    auto& s = open(klippetWithSong(5));
    s.touchDown();
    // 0.2 s is short of the 0.25 s start delay, so the start is still pending when the finger
    // lifts. The next 0.1 s brings the clock to 0.3 s, where an uncancelled start would have
    // fired.
    advance(0.2);
    EXPECT_TRUE(s.startPending());
    s.touchUp();
    // A short press ends in two calls, touchUp for the release itself and touchUpQuickly for the
    // hint. The tests that check the hint make both calls in this order.
    s.touchUpQuickly();
    advance(0.1);  // past the cancelled start
    EXPECT_FALSE(s.captureManager()->recording());
    EXPECT_FALSE(s.startPending());
    EXPECT_TRUE(s.captureManager()->recordedClips().empty());
    EXPECT_EQ(s.captureManager()->currentTotalTime().seconds(), 0);
    EXPECT_EQ(s.songPlayer()->rate(), 0);
    // The song starts on touch down, before the recorder does, so it has already played for about
    // 0.2 s. The release has to seek it back, or the next hold would begin that far into the song.
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), 0, 1e-6);  // re-seeked to the start
    EXPECT_TRUE(s.tipShowing());
    EXPECT_FALSE(s.captureTips()->isHidden());
    advance(3);
    EXPECT_FALSE(s.tipShowing());
    EXPECT_TRUE(s.captureTips()->isHidden());
}

TEST_F(RHCaptureViewControllerTest, AHoldRecordsOneClipAndRealignsTheSong) {
    auto& s = open(klippetWithSong(5));
    s.touchDown();
    // The song plays from the moment of the touch, while the recorder waits for kStartDelay.
    EXPECT_EQ(s.songPlayer()->rate(), 1.0f);
    advance(RHCaptureViewController::kStartDelay);
    EXPECT_TRUE(s.captureManager()->recording());
    advance(0.35);  // past 0.6 s: the controls hide, the hint will not show
    EXPECT_TRUE(s.cancelButton()->isHidden());
    // Stepping the camera does not move the virtual clock. The recording gets 60/30 = 2 s of video
    // while the song player has played for 0.6 s.
    camera().stepFrames(61);  // 2 s: the first frame only starts the interval
    settle();
    EXPECT_FALSE(s.doneButton()->isHidden());
    s.touchUp();
    s.touchUpQuickly();
    settle();
    EXPECT_FALSE(s.tipShowing());
    EXPECT_TRUE(s.captureTips()->isHidden());
    EXPECT_FALSE(s.cancelButton()->isHidden());
    EXPECT_FALSE(s.clipMusicButton()->isEnabled());  // the song can only be cut before the first clip
    ASSERT_TRUE(waitFor([&] { return s.captureManager()->recordedClips().size() == 1; }));
    double total = s.captureManager()->currentTotalTime().seconds();
    EXPECT_NEAR(total, 2.0, 1e-6);
    // The song would stand near 0.6 s if it were merely paused. Finding it at 2.0 s shows that the
    // release seeks it to the recorded total, which keeps the next clip in step with the music.
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), total, 1e-3);
    s.updateProgressHistoryIndicators();
    settle();
    // The mark is a share of the maximum length, which the 5 s song sets: 2.0 / 5 = 0.4.
    EXPECT_EQ(s.captureProgressBar()->historyPercents(), std::vector<double>{total / 5});
    EXPECT_EQ(s.deleteLastSegmentButton()->alpha(), 1);
}

TEST_F(RHCaptureViewControllerTest, DoneShowsFromExactlyOneSecondInTheSecondColour) {
    auto& s = open(klippetWithSong(5));
    auto& recorder = *s.captureManager();
    auto bar = s.captureProgressBar();
    // The recorder's callbacks are called directly so that the total can sit exactly on either
    // side of the limit. 999/1000 is still under one second, and 1/1 is the first value that
    // counts.
    s.captureManagerDidRecordedFrameAtRationalTime(recorder, MediaTime::make(999, 1000));
    settle();
    EXPECT_TRUE(s.doneButton()->isHidden());
    EXPECT_EQ(bar->tintColor(), Color::rgb255(255, 15, 80));
    s.captureManagerDidRecordedFrameAtRationalTime(recorder, MediaTime::make(1, 1));
    settle();
    EXPECT_FALSE(s.doneButton()->isHidden());
    EXPECT_EQ(bar->tintColor(), Color::rgb255(25, 185, 154));
    // Deleting back under one second hides it again.
    s.captureManagerResetTimeAtRationalTime(recorder, MediaTime::make(1, 2));
    settle();
    EXPECT_TRUE(s.doneButton()->isHidden());
    EXPECT_EQ(bar->tintColor(), Color::rgb255(255, 15, 80));
    // The reset callback also moves the song, here to 1/2 = 0.5 s, so that sound and remaining
    // video agree after a delete.
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), 0.5, 1e-3);
}

TEST_F(RHCaptureViewControllerTest, DuetNeverShowsDone) {
    auto& s = open(klippetWithSong(5), Mode::Duet);
    // Three seconds is well past the one second at which song mode shows the button, so the mode
    // alone keeps it hidden here.
    s.captureManagerDidRecordedFrameAtRationalTime(*s.captureManager(), MediaTime::make(3, 1));
    settle();
    EXPECT_TRUE(s.doneButton()->isHidden());
}

TEST_F(RHCaptureViewControllerTest, TheMaximumStopsOnceAndHandsTheClipsOn) {
    auto& s = open(klippetWithSong(1.5));  // the maximum becomes 1.5 s
    ASSERT_NEAR(s.maxDuration(), 1.5, 1e-6);
    s.touchDown();
    advance(RHCaptureViewController::kStartDelay);
    // 0.999 x 1.5 = 1.4985 s: the frame whose total reaches 45/30 s stops it.
    camera().stepFrames(45);
    settle();
    EXPECT_FALSE(s.writerClosed());
    camera().stepFrames(1);
    settle();
    EXPECT_TRUE(s.writerClosed());
    EXPECT_FALSE(s.recordButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return pushedPreview() != nullptr; }));
    auto preview = pushedPreview();
    ASSERT_EQ(preview->clips.size(), 1u);
    EXPECT_EQ(std::filesystem::path(preview->clips[0]).filename(), "0.mov");
    // Later frames do not stop it again.
    s.captureManagerDidRecordedFrameAtRationalTime(*s.captureManager(), MediaTime::make(3, 2));
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

// During the automatic finish a later frame report does not bring the done button back, and a tap
// on it (or any second finish) pushes no second preview.
TEST_F(RHCaptureViewControllerTest, OneFinishPerRecording) {
    auto& s = open(klippetWithSong(1.5));
    s.touchDown();
    advance(RHCaptureViewController::kStartDelay);
    camera().stepFrames(46);  // reaches the maximum: the automatic finish starts
    // This report comes before settle, while the finish is still under way. Its 1.5 s is over the
    // one second limit and would show the done button if the closed writer were not taken into
    // account.
    s.captureManagerDidRecordedFrameAtRationalTime(*s.captureManager(), MediaTime::make(3, 2));
    settle();
    ASSERT_TRUE(s.writerClosed());
    EXPECT_TRUE(s.doneButton()->isHidden());
    s.previewTapped();
    ASSERT_TRUE(waitFor([&] { return pushedPreview() != nullptr; }));
    // The first tap falls during the automatic finish and this one after the preview is up. Both
    // moments have to be covered for the stack to stay at two.
    s.previewTapped();
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

// The screen's snapshot: nothing without a stored camera picture (the app stores none); with one,
// a blurred copy of its size.
TEST_F(RHCaptureViewControllerTest, SnapShotBlursTheStoredCameraPicture) {
    auto& s = open(klippetWithSong(5));
    EXPECT_EQ(s.snapShot(), nullptr);
    Bitmap picture(40, 30, Color::rgba(0, 0, 0, 1));
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 40; ++x) picture.setPixel(x, y, PixelBGRA{255, 255, 255, 255});
    // The left half of the picture is black and the right half, from x = 20, is white. Without the
    // blur, x = 18 would read 0 and x = 21 would read 255.
    s.setCameraImage(FilterImage::withImage(*Image::fromBitmap(picture)));
    auto shot = s.snapShot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->bitmap().width(), 40);
    EXPECT_EQ(shot->bitmap().height(), 30);
    // The hard edge in the middle is blurred: the pixels beside it are neither black nor white.
    EXPECT_GT(shot->bitmap().pixel(18, 15).r, 10);
    EXPECT_LT(shot->bitmap().pixel(21, 15).r, 250);
    s.setCameraImage(std::nullopt);
}

// The preview's back sheet as the app wires it (the capture scenes' registration installs the
// step-kind probe and the re-shoot): over a capture screen it offers "re-shoot", which resets
// that screen's recording and goes back to it.
TEST_F(RHCaptureViewControllerTest, ThePreviewsBackSheetReshootsThroughTheAppsWiring) {
    // The reset has to come before the registration, which installs the probe and the re-shoot
    // action that the back sheet relies on.
    PreviewSeams::resetForTesting();
    registerCaptureScenes();
    auto& s = open(klippetWithSong(5));
    hold(10);
    s.captureManager()->nextClip();
    ASSERT_GT(s.captureManager()->currentTotalTime().seconds(), 0);
    auto preview = RHCaptureResultPreviewViewController::makeFromScene();
    preview->setVideoClips(s.captureManager()->recordedClipsURLs());
    nav_->pushViewController(preview, false);
    settle();
    preview->backTapped();
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->buttonTitles(), (std::vector<std::string>{"discard this klippet", "re-shoot", "cancel"}));
    ASSERT_TRUE(driver_->pressSheetButton("re-shoot").ok());
    advance(0.5);
    // The address is compared, so it must be the same capture screen that comes back and not a new
    // one. Its recorder is checked next for zero time and no clips.
    EXPECT_EQ(nav_->topViewController(), &s);
    EXPECT_EQ(s.captureManager()->currentTotalTime().seconds(), 0);
    EXPECT_TRUE(s.captureManager()->recordedClipsURLs().empty());
}

TEST_F(RHCaptureViewControllerTest, OldSystemOpensNoNextClipAndDrawsNoMarks) {
    auto& s = open(klippetWithSong(5), Mode::OldSystem);
    EXPECT_EQ(s.deleteLastSegmentButton()->alpha(), 0);
    s.touchDown();
    advance(RHCaptureViewController::kStartDelay);
    camera().stepFrames(20);
    advance(0.5);
    // The song has played 0.25 s of start delay plus 0.5 s, so it is at 0.75 s. The 20 frames
    // amount to 19/30 = 0.633 s, so a seek to the recorded total would be noticed.
    double paused = s.songPlayer()->currentTime().seconds();
    s.touchUp();
    settle();
    // No re-seek: the song stays where the hold paused it.
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), paused, 1e-6);
    EXPECT_NEAR(paused, 0.75, 1e-3);
    EXPECT_TRUE(s.captureProgressBar()->historyPercents().empty());
}

TEST_F(RHCaptureViewControllerTest, CountdownShowsFiveToZeroThenPressesAndTheEndingTapIsAbsorbed) {
    auto& s = open(klippetWithSong(10));
    s.timerTapped();
    // The first text is read before the clock moves, so it is the 5 set by the tap itself. The
    // five one-second steps then add 4 down to 0.
    std::vector<std::string> shown{s.timerCountDownLabel()->text()};
    for (int i = 0; i < 5; ++i) {
        advance(1.0);
        shown.push_back(s.timerCountDownLabel()->text());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"5", "4", "3", "2", "1", "0"}));
    EXPECT_TRUE(s.timerHUD()->isHidden());
    EXPECT_TRUE(s.recordButton()->isHighlighted());
    // At zero the button is pressed on the user's behalf, and recording still has to wait for the
    // start delay. One second is more than enough for that.
    advance(1.0);
    EXPECT_TRUE(s.captureManager()->recording());
    // The ending tap: its release shows no hint and its press's delayed step hides nothing.
    s.touchDown();
    s.touchUp();
    s.touchUpQuickly();
    settle();
    EXPECT_FALSE(s.captureManager()->recording());
    // The step that hides the controls runs 0.6 s after a press. Waiting that long shows that the
    // ending tap did not leave one behind to hide the cancel button.
    advance(0.6);
    EXPECT_FALSE(s.tipShowing());
    EXPECT_TRUE(s.captureTips()->isHidden());
    EXPECT_FALSE(s.cancelButton()->isHidden());
}

TEST_F(RHCaptureViewControllerTest, GoingToTheBackgroundMidHoldReleases) {
    auto& s = open(klippetWithSong(5));
    s.touchDown();
    advance(RHCaptureViewController::kStartDelay);
    camera().stepFrames(10);
    // No touchUp is sent in this test. Leaving the active state has to end the hold by itself,
    // stopping both the recorder and the song.
    Application::shared().postWillResignActive();
    settle();
    EXPECT_FALSE(s.captureManager()->recording());
    EXPECT_EQ(s.songPlayer()->rate(), 0);
}

TEST_F(RHCaptureViewControllerTest, TapFocusesAtThePointOfInterestExceptDuringTheLivePreview) {
    auto& s = open(klippetWithSong(5));
    auto device = s.captureManager()->currentDevice();
    // The camera's point of interest uses the sensor's landscape axes, so x and y are swapped and
    // one is flipped. In a 320 by 480 view the tap gives x = 240/480 = 0.5 and y = 1 - 80/320 =
    // 0.75.
    ASSERT_TRUE(driver_->tapAt(Point{80, 240}).ok());
    settle();
    EXPECT_NEAR(device->focusPointOfInterest().x, 0.5, 1e-9);
    EXPECT_NEAR(device->focusPointOfInterest().y, 0.75, 1e-9);
    s.setLivePreviewRunning(true);
    ASSERT_TRUE(driver_->tapAt(Point{160, 120}).ok());
    settle();
    // By the same mapping the second tap would give x = 120/480 = 0.25. The old 0.5 shows that the
    // tap was ignored.
    EXPECT_NEAR(device->focusPointOfInterest().x, 0.5, 1e-9);
}

TEST_F(RHCaptureViewControllerTest, SwitchingFromTheBackCameraHidesTheFlash) {
    auto& s = open(klippetWithSong(5));
    ASSERT_EQ(s.captureManager()->currentDevice()->position(), CaptureDevicePosition::Back);
    s.switchCamera();
    advance(1.0);
    EXPECT_EQ(s.captureManager()->currentDevice()->position(), CaptureDevicePosition::Front);
    EXPECT_TRUE(s.flashButton()->isHidden());
    // The record button must accept touches again once the switch is over, or the user could not
    // record with the front camera.
    EXPECT_TRUE(s.recordButton()->isUserInteractionEnabled());
}

TEST_F(RHCaptureViewControllerTest, DeleteFromTheCancelSheetClosesTheFlowAndDeletesTheKlippet) {
    auto root = presentingRoot();
    // The klippet is kept in a local variable because the navigation controller drops it when the
    // flow closes, and its deleted state is read after that.
    auto klippet = klippetWithSong(5);
    presentFlow(*root, klippet);
    settle();
    screen_->cancel();
    ASSERT_TRUE(driver_->pressSheetButton("delete this klippet").ok());
    advance(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(nav_->klippet(), nullptr);
    EXPECT_TRUE(klippet->isDeleted());
}

TEST_F(RHCaptureViewControllerTest, DeleteInsideAnotherFlowPopsBack) {
    auto first = std::make_shared<ViewController>();
    nav_ = RHNavigationController::withRoot(first);
    nav_->setKlippet(klippetWithSong(5));
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    settle();
    screen_ = RHCaptureViewController::makeFromScene();
    // The capture screen sits on top of another screen here instead of being the root of a
    // presented flow. Closing must therefore pop back to that screen, and the klippet still has to
    // be cleared.
    nav_->pushViewController(screen_, false);
    settle();
    screen_->closeFlow();
    advance(1.0);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_EQ(nav_->klippet(), nullptr);
}

TEST_F(RHCaptureViewControllerTest, ReshootResetsRecorderSongAndControls) {
    auto& s = open(klippetWithSong(5));
    // 31 frames give a clip of exactly 30/30 = 1 s. The clip disables the song cut and shows the
    // delete button, so the checks after the re-shoot have something to undo.
    hold(31);
    ASSERT_TRUE(waitFor([&] { return s.captureManager()->recordedClips().size() == 1; }));
    s.cancel();
    ASSERT_TRUE(driver_->pressSheetButton("re-shoot").ok());
    settle();
    EXPECT_TRUE(s.captureManager()->recordedClips().empty());
    EXPECT_FALSE(s.writerClosed());
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), 0, 1e-6);
    EXPECT_TRUE(s.clipMusicButton()->isEnabled());
    EXPECT_EQ(s.deleteLastSegmentButton()->alpha(), 0);
}

// The caption is taken from requestParams when it is text. A missing caption and the number 7 both
// leave it unset, and the screen opens all the same.
TEST_F(RHCaptureViewControllerTest, DeepLinkOpensTheScreenWithTheTextCaptionOnly) {
    struct Case {
        Value params;
        std::optional<std::string> caption;
    };
    const Case cases[] = {
        {Value::Dictionary{{"caption", Value("hi there")}}, "hi there"},
        {Value::Dictionary{}, std::nullopt},
        {Value::Dictionary{{"caption", Value(int64_t(7))}}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto root = presentingRoot();
        RHCaptureViewController::processScheme(Value(Value::Dictionary{{"requestParams", c.params}}));
        advance(1.0);
        auto* nav = dynamic_cast<RHNavigationController*>(root->presentedViewController());
        ASSERT_TRUE(nav);
        ASSERT_TRUE(nav->klippet());
        // Both sides are optionals, so an unset caption must stay unset. An empty string would
        // fail the check.
        EXPECT_EQ(nav->klippet()->caption(), c.caption);
        EXPECT_EQ(nav->klippet()->startTimeValue(), 0);
        EXPECT_TRUE(dynamic_cast<RHCaptureViewController*>(nav->viewControllers().front().get()));
    }
}

TEST_F(RHCaptureViewControllerTest, DoneInOriginalSoundHandsTheClipsToThePreview) {
    auto& s = open(nullptr, Mode::OriginalSound);
    // The two holds make clips of 1.0 s and 0.5 s. They must reach the preview in the order they
    // were recorded.
    hold(31);
    hold(16);
    ASSERT_TRUE(waitFor([&] { return s.captureManager()->recordedClips().size() == 2; }));
    s.previewTapped();
    ASSERT_TRUE(waitFor([&] { return pushedPreview() != nullptr; }));
    auto preview = pushedPreview();
    std::vector<std::string> names;
    for (const auto& clip : preview->clips) names.push_back(std::filesystem::path(clip).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"0.mov", "1.mov"}));
    EXPECT_TRUE(preview->keepVoice);
    ASSERT_TRUE(preview->placeholder);
    // The screen was opened with nullptr for the klippet, yet the navigation controller carries
    // one after the finish, with the placeholder values checked below.
    auto klippet = nav_->klippet();
    EXPECT_EQ(klippet->movieURL(), std::optional<std::string>("have empty movie"));
    EXPECT_EQ(klippet->klippetTypeValue(), 0);
    EXPECT_EQ(klippet->videoSourceValue(), 1);
    EXPECT_TRUE(s.waitIndicator()->isHidden());
}

TEST_F(RHCaptureViewControllerTest, ADuetFinishGoesToItsBranchAndWithoutOneNothingIsPushed) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        auto branch = std::make_shared<RecordingFinishBranch>();
        // The branch is set on the class, not on the screen, so it outlives a screen. The second
        // pass has to set it to null explicitly, or the first pass's branch would still be called.
        RHCaptureViewController::setDuetBranch(installed ? branch : nullptr);
        auto& s = open(klippetWithSong(5), Mode::Duet);
        hold(31);
        ASSERT_TRUE(waitFor([&] { return s.captureManager()->recordedClips().size() == 1; }));
        s.previewTapped();
        if (installed) {
            ASSERT_TRUE(waitFor([&] { return branch->calls.size() == 2; }));
            EXPECT_EQ(branch->calls, (std::vector<std::string>{"willFinish", "handOff"}));
            ASSERT_TRUE(branch->handedPreview);
            EXPECT_EQ(branch->handedPreview->clips.size(), 1u);
            EXPECT_TRUE(s.waitIndicator()->isHidden());  // the branch shows its own progress
        } else {
            // With no branch there is no call and no preview to wait for. The stopped camera
            // session marks that the finish ran, and the extra second leaves time for a push that
            // must not come.
            ASSERT_TRUE(waitFor([&] { return !s.captureManager()->session()->isRunning(); }));
            advance(1.0);
            EXPECT_TRUE(branch->calls.empty());
        }
        EXPECT_EQ(nav_->viewControllers().size(), 1u);  // the plain push is not taken
        window_->setRootViewController(nullptr);
        nav_.reset();
        screen_.reset();
        settle();
        RHCaptureManager::resetSharedForTesting();
    }
}

TEST_F(RHCaptureViewControllerTest, LiveMomentStillsGoToItsBranchInsteadOfTheBar) {
    auto branch = std::make_shared<RecordingFinishBranch>();
    RHCaptureViewController::setLiveMomentBranch(branch);
    auto& s = open(nullptr, Mode::OriginalSound);
    s.captureManager()->setLiveMoment(true);
    // In live moment mode the frame report goes to the branch as a still at 2 s. The progress bar
    // stays at 0, where a normal recording would have moved it.
    s.captureManagerDidRecordedFrameAtRationalTime(*s.captureManager(), MediaTime::make(2, 1));
    settle();
    EXPECT_EQ(branch->calls, std::vector<std::string>{"still 2"});
    EXPECT_EQ(s.captureProgressBar()->progress(), 0.0f);
}

TEST_F(RHCaptureViewControllerTest, FinishWithoutAClipPushesNothing) {
    auto& s = open(klippetWithSong(5));
    s.previewTapped();
    ASSERT_TRUE(waitFor([&] { return s.waitIndicator()->isHidden(); }));
    // A late push would show up after the wait indicator is gone, so pending work is settled
    // before the stack is counted.
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_TRUE(s.waitIndicator()->isHidden());
}

TEST_F(RHCaptureViewControllerTest, AFailingClipWriterShowsOoopsAndReshootResets) {
    auto& s = open(klippetWithSong(5));
    // The writer hook belongs to the concrete recorder and is not used through the common
    // interface, hence the cast. It would give null in OldSystem mode.
    auto recorder = std::dynamic_pointer_cast<RHCaptureManager>(s.captureManager());
    ASSERT_TRUE(recorder);
    hold(20);
    // Done is tapped while the second hold goes on, after its clip writer failed.
    s.touchDown();
    advance(RHCaptureViewController::kStartDelay);
    camera().stepFrames(4);
    // The first hold has already left a good clip. Cancelling the writer in mid-hold spoils just
    // the second one, and the finish must still report failure instead of handing on the first
    // clip alone.
    recorder->currentWriterForTesting()->cancelWriting();
    camera().stepFrames(2);
    s.previewTapped();
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
    auto alert = AlertView::topAlert();
    EXPECT_EQ(alert->title(), "Ooops");
    EXPECT_EQ(alert->message(), "Sorry, something went wrong. Failed to generate the video.");
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    ASSERT_TRUE(driver_->pressAlertButton("re-shoot").ok());
    settle();
    // The re-shoot has to leave a screen that can record again: camera running, no clips and the
    // record button enabled.
    EXPECT_TRUE(camera().isRunning());
    EXPECT_TRUE(s.captureManager()->recordedClips().empty());
    EXPECT_TRUE(s.recordButton()->isEnabled());
}

TEST_F(RHCaptureViewControllerTest, VoicePresetTwoGivesHighAndShowsCatForOneSecond) {
    auto& s = open(nullptr, Mode::OriginalSound);
    ASSERT_TRUE(s.audioEffectContainer());
    ASSERT_EQ(s.audioEffectContainer()->options().size(), 6u);
    s.audioEffectTapped();
    EXPECT_TRUE(s.HUDView()->isHidden());
    // Choosing a preset does three things: it gives the recorder the effect file, swaps the preset
    // panel for the normal controls and shows the preset's name.
    s.tapOnIndex(2, *s.audioEffectContainer());
    EXPECT_EQ(std::filesystem::path(*s.captureManager()->audioEffectURL()).filename(), "high.rhae");
    EXPECT_FALSE(s.HUDView()->isHidden());
    EXPECT_TRUE(s.audioEffectHUD()->isHidden());
    auto label = s.audioFilterNameLabel();
    EXPECT_EQ(label->text(), "cat");
    advance(0.9);
    // The presentation layer holds the value on screen during an animation. The label is still
    // opaque at 0.9 s and fully faded at 0.9 + 0.3 = 1.2 s.
    EXPECT_EQ(label->layer().presentation().opacity, 1.0);
    advance(0.3);
    EXPECT_EQ(label->layer().presentation().opacity, 0.0);
}

// The preset panel exists in song mode too, so a tap can reach the handler. The handler has to
// leave the recorder without an effect, since this mode records to the song.
TEST_F(RHCaptureViewControllerTest, OutsideOriginalSoundAPresetChoiceSetsNothing) {
    auto& s = open(klippetWithSong(5));
    ASSERT_TRUE(s.audioEffectContainer());
    s.tapOnIndex(2, *s.audioEffectContainer());
    EXPECT_FALSE(s.captureManager()->audioEffectURL());
}

TEST_F(RHCaptureViewControllerTest, SongCutMovesTheKlippetStartAndTheFirstHoldsSong) {
    auto klippet = klippetWithSong(30);
    auto& s = open(klippet);
    auto waveform = s.waveformView();
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->extendTime(), 15);
    EXPECT_EQ(waveform->audioURL(), *klippet->song()->fileURLFullPath());
    s.clipMusicTapped();
    EXPECT_TRUE(s.HUDView()->isHidden());
    EXPECT_FALSE(s.waveformHUD()->isHidden());
    ASSERT_TRUE(waveform->audioPlayer());
    EXPECT_TRUE(waveform->timer() && waveform->timer()->isValid());  // playing
    waveform->setStartTime(20.5);    // where the user's drag leaves the window
    s.clipMusicDoneTapped();
    // The waveform view has its own player for trying out the cut. Done has to stop it before the
    // screen's song player is used for recording.
    EXPECT_FALSE(waveform->timer() && waveform->timer()->isValid());
    EXPECT_TRUE(s.waveformHUD()->isHidden());
    EXPECT_FALSE(s.HUDView()->isHidden());
    EXPECT_DOUBLE_EQ(klippet->startTimeValue(), 20.5);
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), 20.5, 1e-6);
    hold(31);
    ASSERT_TRUE(waitFor([&] { return s.captureManager()->recordedClips().size() == 1; }));
    // The song is realigned to the cut's start plus the recorded time: 20.5 + 30/30 = 21.5 s.
    // Using the recorded time alone would put it at 1 s.
    EXPECT_NEAR(s.songPlayer()->currentTime().seconds(), 21.5, 1e-3);
    EXPECT_FALSE(s.clipMusicButton()->isEnabled());  // until a re-shoot
    s.retakeTapped();
    EXPECT_TRUE(s.clipMusicButton()->isEnabled());
}

TEST_F(RHCaptureViewControllerTest, IsCapturingWhileTheLoadedScreenLives) {
    EXPECT_FALSE(ShellSeams::isCapturing());
    open(klippetWithSong(2));
    EXPECT_TRUE(ShellSeams::isCapturing());
    window_->setRootViewController(nullptr);
    // The flag follows the life of the screen, not its visibility. The window, nav_ and screen_
    // each have to let go before it can turn false.
    nav_.reset();
    screen_.reset();
    settle();
    EXPECT_FALSE(ShellSeams::isCapturing());
}

TEST_F(RHCaptureViewControllerTest, TheDeviceStaysAwakeOnlyWhileTheScreenIsUp) {
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
    auto root = presentingRoot();
    presentFlow(*root, klippetWithSong(2));
    settle();
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled()) << "kept awake once it appeared";
    // Another screen over it (the preview, a sheet's screen) lets the device sleep again...
    nav_->pushViewController(std::make_shared<ViewController>(), false);
    settle();
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
    // ...and coming back keeps it awake again, until the flow closes.
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
    root->dismissViewControllerAnimated(false);
    settle();
    EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
}

TEST_F(RHCaptureViewControllerTest, WithoutTheAppsNavigationControllerThereIsNoKlippetAndOneErrorLine) {
    // The two holders put the screen straight into the window and inside the plain
    // NavigationController. Neither is an RHNavigationController, which is where the klippet is
    // kept.
    const std::function<std::shared_ptr<ViewController>(std::shared_ptr<RHCaptureViewController>)> holders[] = {
        [](std::shared_ptr<RHCaptureViewController> screen) { return std::shared_ptr<ViewController>(screen); },
        [](std::shared_ptr<RHCaptureViewController> screen) {
            return std::shared_ptr<ViewController>(
                NavigationController::withRoot<NavigationController>(std::shared_ptr<ViewController>(screen)));
        },
    };
    for (const auto& holder : holders) {
        test::CapturedLog log;
        auto screen = RHCaptureViewController::makeFromScene();
        window_->setRootViewController(holder(screen));
        window_->makeKeyAndVisible();
        settle();
        EXPECT_EQ(screen->klippet(), nullptr);
        // The second read must not log again. The log is captured anew for each holder, so the
        // count of one covers loading the screen and both reads.
        EXPECT_EQ(screen->klippet(), nullptr);
        EXPECT_EQ(log.count(RHCaptureViewController::kWrongNavigationLog, LogLevel::Error), 1u);
        window_->setRootViewController(nullptr);
        settle();
    }
}

TEST_F(RHCaptureViewControllerTest, CameraDeniedAlertOKClosesTheFlow) {
    CaptureAuthorization::resetForTesting();
    // The denial is set before the flow is presented, so the answer is ready when the screen asks
    // for the camera.
    CaptureAuthorization::setUserAnswer(false);
    auto root = presentingRoot();
    auto klippet = klippetWithSong(2);
    presentFlow(*root, klippet);
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(AlertView::topAlert()->title(), "Grant camera permission");
    ASSERT_TRUE(driver_->pressAlertButton("OK").ok());
    advance(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // OK on this alert ends like the delete choice in the cancel sheet: the flow closes and the
    // klippet is deleted.
    EXPECT_TRUE(klippet->isDeleted());
}

}  // namespace capture_screen_test
}  // namespace rh
