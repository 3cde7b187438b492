// The capture screen's live-moment and duet finishes over the real recorder (stamped synthetic
// cameras on manual pacing), the real live-moment maker and duet composer, clip and song files in a
// temporary home, the UI kit's test driver and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "CaptureScreenFixture.h"
#include "capture/RHCaptureDuetBranch.h"
#include "capture/RHCaptureLiveMomentBranch.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "media/RHDuetManager.h"
#include "media/RHLivePhotoVideoManager.h"
#include "media/RHMediaRemoteSettings.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Date.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "support/media/LibavOracle.h"

namespace rh {
namespace capture_screen_test {

// The preview screen's class without its set-up: what the duet hands over, nothing played.
class InertDuetPreview : public RHCaptureResultPreviewViewController {
protected:
    // Each override calls ViewController directly and so skips the preview class's own step. The
    // clips, placeholder and other values set on it still go through the real class, which is what
    // the duet test reads back.
    void viewDidLoad() override { ViewController::viewDidLoad(); }
    void viewWillAppear(bool animated) override { ViewController::viewWillAppear(animated); }
    void viewDidAppear(bool animated) override { ViewController::viewDidAppear(animated); }
    void viewWillDisappear(bool animated) override { ViewController::viewWillDisappear(animated); }
    void viewDidDisappear(bool animated) override { ViewController::viewDidDisappear(animated); }
};

// A tiny movie of `seconds` at 5 frames a second, no sound.
std::string writeLoopMovie(const std::string& name, double seconds) {
    test::SyntheticMovie movie;
    movie.width = 16;
    movie.height = 16;
    movie.fps = 5;
    // Rounding keeps the length exact for the lengths used here: 2.4 s gives 12 frames, where a
    // product just below 12 would be cut to 11 and change the repeat count under test.
    movie.frames = int(std::lround(seconds * 5));
    movie.audioSeconds = 0;
    std::string path = AppFileManager::privateDataPath() + "/" + name;
    EXPECT_TRUE(test::writeSyntheticMovie(path, movie).ok());
    return path;
}

// Each call makes a new image object, so a test can tell stills apart by pointer.
ImagePtr plainStill(uint8_t shade) { return Image::fromBitmap(Bitmap(4, 4, Color::rgb255(shade, shade, shade))); }

// Klippets whose source is not local are left out, so the klippet under creation and the duet
// klippet inserted by the tests do not count as drafts.
std::vector<std::shared_ptr<Klippet>> localDrafts() {
    std::vector<std::shared_ptr<Klippet>> drafts;
    auto all = ActiveRecord::findAll("Klippet", AppContext::localContext());
    EXPECT_TRUE(all.ok());
    // A failed fetch has already been reported by the expectation above; the empty list lets the
    // test go on without reading a missing value.
    for (const auto& o : all.ok() ? *all : std::vector<ActiveRecord::ObjectPtr>{})
        if (auto k = std::dynamic_pointer_cast<Klippet>(o); k && k->klippetSource() == std::string(kKlippetSourceLocal))
            drafts.push_back(k);
    return drafts;
}

class RHCaptureHandOffTest : public RHCaptureViewControllerTest {
protected:
    // The settings provider and the clock are replaced for the whole process. Both are put back
    // here, before the base fixture takes the screen down, so no later test inherits them.
    void TearDown() override {
        RHMediaRemoteSettings::resetForTesting();
        Date::setNowSourceForTesting(nullptr);
        RHCaptureViewControllerTest::TearDown();
    }
    // The grab: steps the camera one frame at a time until the recorder holds `stills` stills.
    void grabStills(size_t stills) {
        // Stepping singly and settling after each frame stops the camera as soon as the wanted
        // still is there, without overshooting. The bound of 120 frames turns a recorder that
        // takes no more stills into a failed assertion instead of an endless loop.
        for (int i = 0; i < 120 && screen_->captureManager()->recordedImages().size() < stills; ++i) {
            camera().stepFrames(1);
            settle();
        }
        ASSERT_EQ(screen_->captureManager()->recordedImages().size(), stills);
    }
    static size_t eventCount(const std::string& name) {
        size_t n = 0;
        // The comparison adds 1 for a matching name and 0 otherwise.
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) n += r.name == name;
        return n;
    }
    // Drops the screen and the recorder, for the next case of a table.
    void closeScreen() {
        // The window, nav_ and screen_ all hold the flow, so all three let go before the loop
        // settles, and the shared recorder is reset last. A reference returned by open() must not
        // be used after this call.
        window_->setRootViewController(nullptr);
        nav_.reset();
        screen_.reset();
        settle();
        RHCaptureManager::resetSharedForTesting();
    }
    std::shared_ptr<AlertView> waitForAlert() {
        // Waits in real time, since the alerts awaited here follow work on other threads. If none
        // appears the result is null, so callers assert on it before use.
        EXPECT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
        return AlertView::topAlert();
    }
};

// ---- Live moment ----

TEST_F(RHCaptureHandOffTest, LiveMomentGrabsChecksAndHandsTheRepeatedLoopOnOnce) {
    // A maximum of five seconds used to stop at the fifth still as well: two hand-offs.
    RHMediaRemoteSettings::setProvider([](std::string_view key) -> std::optional<Value> {
        // Only the length key is answered. With nullopt the other keys stay without a remote
        // value.
        if (key == RHVideoSettingsHelper::kVideoLengthKey) return Value(int64_t(5));
        return std::nullopt;
    });
    Device::setScreen(Size{320, 480}, 1);  // stills drawn one to one at the klippet size
    auto& s = open(nullptr, Mode::OriginalSound);
    ASSERT_NEAR(s.maxDuration(), 5, 1e-9);
    ASSERT_TRUE(driver_->tap(*s.takeLiveMomentButton()).ok());
    EXPECT_EQ(eventCount("LiveMoment"), 1u);
    EXPECT_TRUE(s.captureManager()->liveMoment());
    EXPECT_TRUE(s.cancelButton()->isHidden());
    s.takeLiveMoment();  // a second tap during the grab does nothing
    EXPECT_EQ(eventCount("LiveMoment"), 1u);

    // Stepping the camera does not move the virtual clock. The times below therefore add up from
    // the tap through the advance calls alone, however many frames the grab takes.
    grabStills(4);
    // Each still flashes instead of moving the bar: white at 0.6, gone 0.15 s later.
    EXPECT_TRUE(s.captureProgressBar()->isHidden());
    EXPECT_NEAR(s.ghostView()->layer().presentation().opacity, 0.6, 1e-9);
    advance(0.15);
    EXPECT_NEAR(s.ghostView()->layer().presentation().opacity, 0, 1e-9);
    advance(1.151);  // just past the first check, 1.3 s after the tap
    EXPECT_TRUE(camera().isRunning());  // four stills at the first check
    grabStills(5);
    // The clock stands at 0.15 + 1.151 = 1.301 s. Another 0.19 makes 1.491 s, still short of the
    // second check at 1.5 s, and the last 0.01 passes it. The fifth still alone does not stop the
    // camera; the check that finds it does.
    advance(0.19);
    EXPECT_TRUE(camera().isRunning());  // the next check comes 0.2 s after the first
    advance(0.01);
    EXPECT_FALSE(camera().isRunning());
    EXPECT_TRUE(s.livePreviewRunning());
    EXPECT_FALSE(s.livePhotoPreviewHUD()->isHidden());

    // The loop is built and exported before anything is pushed, so the test waits for the preview
    // itself and not for a fixed time.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return pushedPreview() != nullptr; }, 300));
    auto preview = pushedPreview();
    ASSERT_EQ(preview->clips.size(), 23u);  // floor(15 / 0.64)
    EXPECT_EQ(std::filesystem::path(preview->clips[0]).filename(), RHLivePhotoVideoManager::kOutputFileName);
    EXPECT_FALSE(preview->keepVoice);
    EXPECT_TRUE(preview->placeholder);
    EXPECT_EQ(nav_->klippet()->klippetTypeValue(), 3);
    EXPECT_EQ(nav_->klippet()->movieURL(), std::optional<std::string>("have empty movie"));
    EXPECT_FALSE(s.livePreviewRunning());
    EXPECT_TRUE(s.livePhotoPreviewHUD()->isHidden());
    EXPECT_TRUE(s.captureManager()->recordedImages().empty());
    // One more second gives a duplicate hand-off time to show up as a third screen on the stack.
    advance(1.0);
    EXPECT_EQ(nav_->viewControllers().size(), 2u);  // one hand-off, one push
    EXPECT_FALSE(s.cancelButton()->isHidden());
}

TEST_F(RHCaptureHandOffTest, FourStillsEndInOoopsAtThreeSecondsAndReshootResets) {
    auto& s = open(nullptr, Mode::OriginalSound);
    s.takeLiveMoment();
    grabStills(4);
    // Four stills are one short of what a check accepts, so the checks go on until the limit of 3
    // s. 2.99 s is just before it, and the next step reaches 3.001 s.
    advance(2.99);
    EXPECT_EQ(AlertView::topAlert(), nullptr);
    advance(0.011);  // 3.0 s after the tap
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Ooops");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"re-shoot"});
    EXPECT_FALSE(s.captureManager()->recording());
    ASSERT_TRUE(driver_->pressAlertButton("re-shoot").ok());
    settle();
    EXPECT_FALSE(s.captureManager()->liveMoment());
    EXPECT_TRUE(s.captureManager()->recordedImages().empty());
    // Five seconds is longer than the whole checking period, so a check left scheduled by the
    // re-shoot would come due here and raise its alert.
    advance(5.0);  // no check and no second alert follow
    EXPECT_EQ(AlertView::topAlert(), nullptr);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
}

TEST_F(RHCaptureHandOffTest, OnScreenPreviewStepsBackAndForthMoreThanAnEightiethApart) {
    auto& s = open(nullptr, Mode::OriginalSound);
    // The branch is driven directly, without recorder or export: willFinish ties it to the screen,
    // then setFrames gives it the stills to show. This leaves the display link as the only thing
    // that changes the picture.
    auto branch = RHCaptureLiveMomentBranch::make();
    branch->willFinish(s);
    std::vector<ImagePtr> stills;
    for (int i = 0; i < 5; ++i) stills.push_back(plainStill(uint8_t(40 * i)));
    branch->livePhotoManager()->setFrames(stills);
    ASSERT_TRUE(branch->displayLink());
    EXPECT_TRUE(s.livePreviewRunning());
    std::vector<int> shown;  // the still at each refresh
    // Sixty refreshes at five to a still make about twelve steps, enough for the ten compared
    // below: down from the last still to the first, back up, and the turn at the top.
    for (int refresh = 0; refresh < 60; ++refresh) {
        advance(1.0 / DisplayLink::kRefreshRate);
        auto image = s.previewHUD()->image();
        // Stills are matched by pointer. Any other picture is recorded as -1, which would break
        // the expected sequence instead of passing unseen.
        auto it = std::find(stills.begin(), stills.end(), image);
        shown.push_back(it == stills.end() ? -1 : int(it - stills.begin()));
    }
    // Folds the refreshes into runs of equal stills: 4, 4, 4, 3, 3 would become steps {4, 3} with
    // runs {3, 2}. Order and duration can then be checked separately.
    std::vector<int> steps{shown.front()};
    std::vector<int> runs{1};
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] == steps.back()) {
            ++runs.back();
        } else {
            steps.push_back(shown[i]);
            runs.push_back(1);
        }
    }
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 10), (std::vector<int>{4, 3, 2, 1, 0, 1, 2, 3, 4, 3}));
    // The first and last runs are left out, because the sampling window may cut them short.
    for (size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 5) << i;  // 5/60 s > 0.08 s > 4/60 s
    // Re-shooting ends the preview.
    branch->didReshoot(s);
    EXPECT_FALSE(s.livePreviewRunning());
    EXPECT_FALSE(branch->displayLink());
    EXPECT_TRUE(s.livePhotoPreviewHUD()->isHidden());
}

TEST_F(RHCaptureHandOffTest, LoopLengthDecidesTheRepeatCountAndWhetherAnythingIsPushed) {
    struct Case {
        double seconds;
        size_t entries;
    };
    // The count is how many whole loops fit in 15 s: 15 / 2.4 = 6.25 gives 6, 15 / 4 = 3.75 gives
    // 3, and 15 / 16 gives none. With none, the klippet flow stays on the capture screen.
    const Case cases[] = {{2.4, 6}, {4, 3}, {16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto& s = open(nullptr, Mode::OriginalSound);
        auto branch = RHCaptureLiveMomentBranch::make();
        branch->willFinish(s);
        auto preview = std::make_shared<CaptureTestPreview>();
        std::string loop = writeLoopMovie("loop" + std::to_string(int(c.seconds * 10)) + ".mp4", c.seconds);
        // Calls the end of an export by hand with status 3, the one that lets the hand-off go
        // ahead; the next test passes 4 and 5 for a failed and a cancelled export. The loop's
        // length is read from the file, so it has to be a real movie.
        branch->exportEnded(s, preview, 3, loop);
        settle();
        EXPECT_EQ(preview->clips, std::vector<std::string>(c.entries, loop));
        EXPECT_EQ(nav_->viewControllers().size(), c.entries ? 2u : 1u);
        EXPECT_EQ(s.livePreviewRunning(), c.entries == 0);  // a loop too long leaves the preview up
        EXPECT_EQ(AlertView::topAlert(), nullptr);
        // The next row opens a new flow and a new recorder, so nothing may remain of this one.
        closeScreen();
    }
}

TEST_F(RHCaptureHandOffTest, AnExportThatDidNotCompleteOrALoopWithoutLengthEndsInOoops) {
    struct Case {
        const char* name;
        int status;
        bool fileExists;
    };
    // The first two rows have a good file and fail on the status alone. The third has the good
    // status but no file, so no length can be read from it.
    const Case cases[] = {{"failed", 4, true}, {"cancelled", 5, true}, {"missing loop", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = open(nullptr, Mode::OriginalSound);
        auto branch = RHCaptureLiveMomentBranch::make();
        // Installed on the screen class because the re-shoot below goes through the alert's
        // button: the screen has to be working with this same branch for its preview to end. The
        // fixture's TearDown resets it.
        RHCaptureViewController::setLiveMomentBranch(branch);
        branch->willFinish(s);
        auto preview = std::make_shared<CaptureTestPreview>();
        std::string name = std::string(c.name) + ".mp4";
        std::string loop = c.fileExists ? writeLoopMovie(name, 2) : AppFileManager::privateDataPath() + "/" + name;
        branch->exportEnded(s, preview, c.status, loop);
        settle();
        auto alert = AlertView::topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Ooops");
        EXPECT_TRUE(preview->clips.empty());
        ASSERT_TRUE(driver_->pressAlertButton("re-shoot").ok());
        settle();
        EXPECT_FALSE(s.livePreviewRunning());
        EXPECT_TRUE(s.livePhotoPreviewHUD()->isHidden());
        // Re-shooting has to leave the screen ready to record again, not merely close the alert.
        EXPECT_TRUE(camera().isRunning());
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        closeScreen();
    }
}

// Needs no fixture, since the repeat count depends only on the path and the length passed in.
TEST(RHCaptureLiveMomentRepeatTest, RepeatCountIsBoundedForEveryLength) {
    struct Case {
        double seconds;
        std::optional<size_t> entries;
    };
    // A usable length above 15 s gives an empty list, while a length that is no length at all
    // gives nullopt; callers can tell "too long" from "broken". 15 itself still fits once. 1e-300
    // is positive, but 15 / 1e-300 is about 1.5e301, more entries than a size_t can count, so it
    // is refused before any list is made.
    const Case cases[] = {{0.64, 23},     {2.4, 6},         {15, 1},
                          {15.01, 0},     {0, std::nullopt}, {-1, std::nullopt},
                          {std::nan(""), std::nullopt}, {INFINITY, std::nullopt}, {1e-300, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto clips = RHCaptureLiveMomentBranch::repeatedLoop("l.mp4", c.seconds);
        ASSERT_EQ(clips.has_value(), c.entries.has_value());
        if (clips) {
            EXPECT_EQ(clips->size(), *c.entries);
        }
    }
}

// ---- Duet ----

class RHCaptureDuetTest : public RHCaptureHandOffTest {
protected:
    void SetUp() override {
        RHCaptureHandOffTest::SetUp();
        // The test keeps its own pointer to the branch the screen uses, which gives it the
        // progress ring and the saved draft to look at.
        branch_ = RHCaptureDuetBranch::make();
        RHCaptureViewController::setDuetBranch(branch_);
    }
    // The duet flow presented from a plain screen, with one short clip recorded.
    void recordDuet(std::shared_ptr<Klippet> klippet) {
        // The flow is presented, not made the window's root, so that closing it can be seen: the
        // root's presented controller becomes null.
        root_ = presentingRoot();
        presentFlow(*root_, std::move(klippet));
        screen_->setDuetKlippet(*Klippet::insertInManagedObjectContext(*AppContext::localContext()));
        settle();
        hold(16);
        // The clip is listed only when the recorder's writer threads have finished it, which the
        // virtual clock does not control. Tapping preview earlier would meet an unfinished
        // recording.
        ASSERT_TRUE(waitFor([&] { return screen_->captureManager()->recordedClips().size() == 1; }));
    }
    std::shared_ptr<RHCaptureDuetBranch> branch_;
    std::shared_ptr<ViewController> root_;
};

TEST_F(RHCaptureDuetTest, SuccessHandsThePreviewTheDuetVideoAndTheOwnClips) {
    // Takes the place of the scene registered by the fixture. The duet also hands over the clips
    // from before the duet, which CaptureTestPreview has no room for.
    Storyboard::registerScene("Main", "capturePreview", [] { return std::make_shared<InertDuetPreview>(); });
    auto klippet = klippetWithSong(2);
    // The answered klippet, cropped: short and small.
    test::SyntheticMovie crop;
    crop.width = 48;
    crop.height = 64;
    crop.fps = 15;
    crop.frames = 8;
    ASSERT_TRUE(test::writeSyntheticMovie(AppFileManager::privateDataPath() + "/" + RHDuetManager::kCropFileName,
                                          crop).ok());
    recordDuet(klippet);
    // Copied before the hand-off, to be compared afterwards with the clips the preview receives as
    // its own recording.
    auto clips = screen_->captureManager()->recordedClipsURLs();
    screen_->previewTapped();
    ASSERT_TRUE(branch_->hud());
    // The first value is read right after the tap, before the run loop turns, so the starting 0.01
    // is not missed.
    std::vector<float> ring{branch_->hud()->progress()};
    // A pointer of the test's own keeps the ring readable after the flow has moved on, whatever
    // the branch does with its copy.
    auto hud = branch_->hud();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            // The predicate also samples: each time it is checked it notes the progress if that
            // has changed. The list therefore holds distinct neighbouring values, and the later
            // ones may only grow.
            if (hud->progress() != ring.back()) ring.push_back(hud->progress());
            return nav_->viewControllers().size() == 2;
        },
        300));
    ASSERT_GE(ring.size(), 3u);
    EXPECT_FLOAT_EQ(ring[0], 0.01f);
    EXPECT_FLOAT_EQ(ring[1], 0.05f);
    EXPECT_FLOAT_EQ(ring[2], 0.1f);
    for (size_t i = 3; i < ring.size(); ++i) EXPECT_GE(ring[i], ring[i - 1]);
    EXPECT_FALSE(hud->isShownToUser());

    auto preview = std::dynamic_pointer_cast<InertDuetPreview>(nav_->viewControllers().back());
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->videoClips().size(), 1u);
    const std::string duet = preview->videoClips()[0];
    EXPECT_EQ(nav_->klippet()->movieURL(), std::optional<std::string>(duet));
    EXPECT_EQ(preview->beforeDuetVideoClips(), std::optional<std::vector<std::string>>(clips));
    EXPECT_TRUE(preview->placeHolder());
    // A path proves little, so the file is decoded independently and has to contain frames.
    auto decoded = test::oracleDecode(duet);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_FALSE(decoded.frames.empty());
}

TEST_F(RHCaptureDuetTest, FailureSavesTheRecordingOverTheSongAsADraftAndClosesTheFlow) {
    // The draft's file name is made from the current second. With the clock held at 1.8e9 s, which
    // is 2027-01-15 08:00:00 UTC, the name can be predicted and a clash with an earlier file
    // arranged.
    Date::setNowSourceForTesting([] { return Date::fromSeconds(1.8e9); });
    // The file of an earlier draft of the same second stays: this draft takes the next number.
    const std::string earlierPath = RHDuetManager::localHighQualityVersionExportURL();
    ASSERT_TRUE(FileManager::writeFileAtomically(earlierPath, std::string_view("earlier")).ok());
    // Takes off the four characters of ".mp4" and puts the number before the extension, giving
    // "... 2.mp4".
    const std::string draftPath = earlierPath.substr(0, earlierPath.size() - 4) + " 2.mp4";
    auto klippet = klippetWithSong(2);
    auto song = klippet->song();
    recordDuet(klippet);  // no cropped klippet: the composer fails without a path
    screen_->previewTapped();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Failed to Generate");
    EXPECT_EQ(alert->message(), "Sorry, there is a problem generating the duet. Your klippet has been saved as draft.");
    EXPECT_FALSE(branch_->hud());
    EXPECT_TRUE(localDrafts().empty());  // nothing is saved before "got it"
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    // The draft is exported after the button press, and savingLocalKlippet is set on the way. The
    // second that follows lets the flow finish closing before the root is examined.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return branch_->savingLocalKlippet() != nullptr; }, 120));
    advance(1.0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);

    auto drafts = localDrafts();
    ASSERT_EQ(drafts.size(), 1u);
    auto draft = drafts[0];
    EXPECT_EQ(draft, branch_->savingLocalKlippet());
    // The draft is a new klippet that shares the track, so it still has its song when the klippet
    // under creation is deleted.
    EXPECT_EQ(draft->song(), song);
    EXPECT_EQ(draft->caption(), std::optional<std::string>(""));
    EXPECT_EQ(draft->klippetIDValue(), 0);
    EXPECT_TRUE(draft->mineValue());
    EXPECT_FALSE(draft->originalSoundTrackValue());
    EXPECT_EQ(draft->appliedFilter(), std::optional<std::string>("none"));
    EXPECT_TRUE(draft->appVersion().has_value());
    EXPECT_TRUE(draft->createDate().has_value());
    EXPECT_EQ(draft->movieURL(), std::optional<std::string>(draftPath));
    EXPECT_EQ(branch_->savingLocalVideoPath(), draftPath);
    EXPECT_EQ(std::filesystem::path(draftPath).filename(), "2027-01-15 08:00:00 +0000 2.mp4");
    auto earlier = FileManager::readFile(earlierPath);
    ASSERT_TRUE(earlier.ok());
    EXPECT_EQ(std::string(earlier->begin(), earlier->end()), "earlier");
    EXPECT_TRUE(klippet->isDeleted());  // the klippet under creation went with the flow
    // Both the new draft and the deletion must be saved by now, not just pending in the context.
    EXPECT_FALSE(AppContext::localContext()->hasChanges());

    // The draft holds the clip's picture over the whole song.
    auto movie = test::oracleDecode(*draft->movieURLFullPath());
    ASSERT_TRUE(movie.ok) << movie.error;
    EXPECT_FALSE(movie.frames.empty());
    // Samples divided by the rate give seconds. The expected 2.0 is the length of the song, not
    // that of the 16-frame clip, so the sound must run on past the recording.
    EXPECT_NEAR(double(movie.audio.size()) / movie.sampleRate, 2.0, 0.1);
    auto firstFrame = draft->firstFrameURLFullPath();
    ASSERT_TRUE(firstFrame);
    auto bytes = FileManager::readFile(*firstFrame);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(ImageCodec::formatOfData(*bytes), ImageFormat::JPEG);
}

TEST_F(RHCaptureDuetTest, AFailingDraftExportLeavesNoRowNoFileAndKeepsTheScreen) {
    Date::setNowSourceForTesting([] { return Date::fromSeconds(1.8e9); });
    auto klippet = klippetWithSong(2);
    recordDuet(klippet);
    auto clips = screen_->captureManager()->recordedClipsURLs();
    screen_->previewTapped();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    // The recording cannot be read when the draft is exported.
    for (const auto& clip : clips) ASSERT_TRUE(FileManager::moveItem(clip, clip + ".away").ok());
    // The fixed clock makes this the very path the export will use. It is read before "got it",
    // while no file has that name, so it carries no number.
    const std::string draftPath = RHDuetManager::localHighQualityVersionExportURL();
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    // Waits for the title and not just for an alert, because "Failed to Generate" is the alert
    // that was up a moment ago.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [] { return AlertView::topAlert() && AlertView::topAlert()->title() == "Failed to save"; }, 120));
    // The clips go back before the final checks, so the flow is left with a recording that exists
    // on disk as well as in the recorder's list.
    for (const auto& clip : clips) ASSERT_TRUE(FileManager::moveItem(clip + ".away", clip).ok());
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"OK"});
    EXPECT_TRUE(localDrafts().empty());
    EXPECT_FALSE(FileManager::fileExists(draftPath));
    EXPECT_EQ(ProgressHUD::HUDForView(*screen_->view()), nullptr);
    ASSERT_TRUE(driver_->pressAlertButton("OK").ok());
    advance(1.0);
    // The flow stays with the recording.
    EXPECT_EQ(root_->presentedViewController(), nav_.get());
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    // Unlike after a saved draft, the klippet under creation has to survive, since the flow still
    // works on it.
    EXPECT_FALSE(klippet->isDeleted());
    EXPECT_EQ(screen_->captureManager()->recordedClipsURLs(), clips);
}

TEST_F(RHCaptureDuetTest, ARecordingThatFailsToFinishTakesTheRingAwayOnReshoot) {
    // A five-second song leaves room for the second hold after the first clip.
    recordDuet(klippetWithSong(5));
    auto recorder = std::dynamic_pointer_cast<RHCaptureManager>(screen_->captureManager());
    ASSERT_TRUE(recorder);
    screen_->touchDown();
    advance(RHCaptureViewController::kStartDelay);
    camera().stepFrames(4);
    // The writer is cancelled under a hold that is never released, and two more frames then reach
    // the recorder. Tapping preview has to finish that clip, which can no longer succeed, while
    // the ring is already up.
    recorder->currentWriterForTesting()->cancelWriting();
    camera().stepFrames(2);
    screen_->previewTapped();
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Ooops");
    // The ring is still there under the alert; only the re-shoot takes it away. That is why it is
    // checked both before and after the press.
    ASSERT_TRUE(branch_->hud());
    ASSERT_TRUE(driver_->pressAlertButton("re-shoot").ok());
    advance(1.0);
    EXPECT_FALSE(branch_->hud());
    EXPECT_EQ(ProgressHUD::HUDForView(*screen_->view()), nullptr);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
}

}  // namespace capture_screen_test
}  // namespace rh
