// The video trimmer over real clips in "<home>/photos": the strip's thumbnails, widths and window
// by length and speed, the window's drag limits, the speed change that keeps the start, the turn of
// the thumbnails, and quick speed changes whose late pictures never land in the wrong slot. Also the
// trimmer as the import screen embeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHImportViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "songs/RHVideoTrimViewController.h"
#include "support/ScreenSnapshot.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

class RecordingTrimDelegate : public RHVideoTrimViewContrllerDelegate {
public:
    void videoTrimChangingStartTime(double start, double duration) override { changingStart.push_back({start, duration}); }
    void videoTrimDidChangedStartTime(double start, double duration) override { settledStart.push_back({start, duration}); }
    void videoTrimChangingDuration(double duration) override { changingDuration.push_back(duration); }
    void videoTrimDidChangedDuration(double duration) override { settledDuration.push_back(duration); }
    void videoTrimImageGeneratorComplete() override {
        ++completions;
        if (onComplete) onComplete();
    }
    std::function<void()> onComplete;
    std::vector<std::pair<double, double>> changingStart, settledStart;
    std::vector<double> changingDuration, settledDuration;
    int completions = 0;
};

class VideoTrimTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        Device::setScreen(Size{320, 568}, 2);
        fs::create_directories(PhotoLibrary::libraryPath());
        window_->setFrame(Rect(0, 0, 320, 568));
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
    }
    // A clip of `frames` stamped frames at `fps` frames a second.
    static std::string movie(const std::string& name, int frames, int fps, int width = 16, int height = 16) {
        const std::string path = (fs::path(PhotoLibrary::libraryPath()) / name).string();
        test::SyntheticMovie clip;
        clip.width = width;
        clip.height = height;
        clip.fps = fps;
        clip.frames = frames;
        clip.audioSeconds = 0;
        EXPECT_TRUE(test::writeSyntheticMovie(path, clip).ok());
        return path;
    }
    // The trimmer on its own, shown, with a recording delegate.
    std::shared_ptr<RHVideoTrimViewController> show(const std::string& path) {
        auto trimmer = RHVideoTrimViewController::make();
        trimmer->videoURL = path;
        trimmer->delegate = delegate_;
        window_->setRootViewController(trimmer);
        driver_.settle();
        return trimmer;
    }
    bool waitForCompletion(const RHVideoTrimViewController& trimmer) {
        return RunLoop::main().runUntil([&] { return delegate_->completions > 0; }, 120.0) &&
               (RunLoop::main().runUntilIdle(), true);
    }
    static int frameIndexShown(const ImageView& slot) {
        if (!slot.image()) return -2;
        const Bitmap bitmap = slot.image()->uprightBitmap();
        return test::readFrameIndexFromLuma(bitmap.data(), int(bitmap.bytesPerRow()), bitmap.width(), bitmap.height(),
                                            4, 1);
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<RecordingTrimDelegate> delegate_ = std::make_shared<RecordingTrimDelegate>();
};

TEST_F(VideoTrimTest, StripAndWindowByLengthAndSpeed) {
    const std::string ten = movie("ten.mp4", 10, 1);
    const std::string long180 = movie("long.mp4", 180, 1);
    const std::string four = movie("four.mp4", 4, 1);
    struct Case {
        const std::string* path;
        double speed;
        size_t thumbnails;
        double lastWidth, contentWidth, windowEnd, rightBounds, length;
    } cases[] = {
        {&ten, 1, 3, 50, 200, 200, 200, 10},
        {&long180, 1, 48, 75, 3600, 300, 300, 15},
        {&long180, 4, 12, 75, 900, 300, 300, 60},
        {&four, 0.25, 5, 20, 320, 80, 300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path + " at " + std::to_string(c.speed));
        delegate_->settledStart.clear();
        auto trimmer = show(*c.path);
        if (c.speed != 1) trimmer->changedSpeed(c.speed);
        EXPECT_EQ(trimmer->thumbnailViews().size(), c.thumbnails);
        EXPECT_DOUBLE_EQ(trimmer->thumbnailViews().back()->frame().width(), c.lastWidth);
        EXPECT_DOUBLE_EQ(trimmer->thumbnailViews().back()->frame().x(), 75.0 * double(c.thumbnails - 1));
        EXPECT_DOUBLE_EQ(trimmer->videoThumbnailsScrollView()->contentSize().width, c.contentWidth);
        EXPECT_DOUBLE_EQ(trimmer->windowEnd(), c.windowEnd);
        EXPECT_DOUBLE_EQ(trimmer->rightBounds(), c.rightBounds);
        ASSERT_FALSE(delegate_->settledStart.empty());
        EXPECT_DOUBLE_EQ(delegate_->settledStart.back().first, 0);
        EXPECT_DOUBLE_EQ(delegate_->settledStart.back().second, c.length);
        // The window's parts follow its end.
        EXPECT_DOUBLE_EQ(trimmer->grayView()->frame().x(), c.windowEnd);
        EXPECT_DOUBLE_EQ(trimmer->topLine()->frame().maxX(), c.windowEnd);
        EXPECT_DOUBLE_EQ(trimmer->bottomLine()->frame().maxX(), c.windowEnd);
        EXPECT_DOUBLE_EQ(trimmer->sliderButton()->frame().x(), c.windowEnd - 30 + 15);
        for (size_t j = 0; j < c.thumbnails; ++j)
            EXPECT_NEAR(trimmer->thumbnailTimes()[j].seconds(), 3.75 * c.speed * double(j), 1e-3);
    }
}

TEST_F(VideoTrimTest, WindowDragStaysBetweenTheFloorAndTheRightBound) {
    const std::string long180 = movie("long.mp4", 180, 1);
    const std::string four = movie("four.mp4", 4, 1);
    struct Case {
        const std::string* path;
        double speed;
        double drag;
        double end, length;
    } cases[] = {
        {&long180, 1, -400, 20, 1},       // past the floor: 20 points, 1 s
        {&long180, 4, -400, 20, 4},       // 4 s at speed 4
        {&long180, 1, -100, 200, 10},
        {&long180, 1, 200, 300, 15},      // past the strip's range
        {&four, 0.25, 300, 300, 3.75},    // a 4 s video at 0.25: at most 3.75 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " drag " + std::to_string(c.drag));
        delegate_->changingDuration.clear();
        delegate_->settledDuration.clear();
        auto trimmer = show(*c.path);
        if (c.speed != 1) trimmer->changedSpeed(c.speed);
        ASSERT_TRUE(driver_.pan(*trimmer->sliderButton(), Point(c.drag, 0), 0.3, 6).ok());
        EXPECT_DOUBLE_EQ(trimmer->windowEnd(), c.end);
        EXPECT_DOUBLE_EQ(trimmer->grayView()->frame().x(), c.end);
        ASSERT_FALSE(delegate_->changingDuration.empty());
        ASSERT_EQ(delegate_->settledDuration.size(), 1u);
        EXPECT_DOUBLE_EQ(delegate_->settledDuration.back(), c.length);
        EXPECT_DOUBLE_EQ(trimmer->durationTime(), c.length);
    }

    // A strip wider than 300 points but narrower than its frame starts over the whole video; the
    // first drag of the end pulls the window back inside 300 points.
    auto trimmer = show(movie("fifteen.mp4", 31, 2));  // 15.5 s
    EXPECT_DOUBLE_EQ(trimmer->windowEnd(), 310);
    ASSERT_TRUE(driver_.pan(*trimmer->sliderButton(), Point(15, 0), 0.2, 2).ok());
    EXPECT_DOUBLE_EQ(trimmer->windowEnd(), 300);
}

TEST_F(VideoTrimTest, SpeedChangeKeepsTheStartAndTurnsRedrawTheThumbnails) {
    auto trimmer = show(movie("long.mp4", 180, 1));
    trimmer->videoThumbnailsScrollView()->setContentOffset(Point(100, 0));
    ASSERT_FALSE(delegate_->changingStart.empty());
    EXPECT_DOUBLE_EQ(delegate_->changingStart.back().first, 5);
    trimmer->changedSpeed(2);
    EXPECT_DOUBLE_EQ(trimmer->videoThumbnailsScrollView()->contentOffset().x, 50);
    EXPECT_DOUBLE_EQ(trimmer->startTime(), 5);
    EXPECT_DOUBLE_EQ(delegate_->settledStart.back().first, 5);
    EXPECT_DOUBLE_EQ(delegate_->settledStart.back().second, 30);  // the window stands for twice the video
    EXPECT_EQ(trimmer->thumbnailViews().size(), 24u);

    ASSERT_TRUE(waitForCompletion(*trimmer));
    struct Turn {
        float degrees;
        int orientation;
        ImageOrientation drawn;
    } turns[] = {{180, 1, ImageOrientation::Down}, {90, 3, ImageOrientation::Right},
                 {-90, 2, ImageOrientation::Left}, {0, 0, ImageOrientation::Up}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.degrees);
        trimmer->changedRotation(t.degrees);
        EXPECT_EQ(trimmer->orientation(), t.orientation);
        for (const auto& slot : trimmer->thumbnailViews()) {
            ASSERT_TRUE(slot->image());
            EXPECT_EQ(slot->image()->orientation(), t.drawn);
        }
    }
}

TEST_F(VideoTrimTest, QuickSpeedChangesShowEachSlotsOwnFrameAndCompleteOnce) {
    // 60 s at 4 frames a second: frame 4 t is on screen at t. The earlier builds ask for pictures
    // every 3.75 s and 1.875 s; the last one (speed 4) has four slots, 15 s apart.
    auto trimmer = show(movie("stamped.mp4", 240, 4, 96, 54));
    trimmer->changedSpeed(0.5);
    trimmer->changedSpeed(4);
    const auto& slots = trimmer->thumbnailViews();
    ASSERT_EQ(slots.size(), 4u);
    auto expectOwnFrames = [&] {
        for (size_t j = 0; j < slots.size(); ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(trimmer->shownTimes()[j], trimmer->thumbnailTimes()[j]);
            EXPECT_EQ(frameIndexShown(*slots[j]), int(60 * j));
        }
    };
    // When the last slot reports, every slot already shows its own time's picture.
    delegate_->onComplete = expectOwnFrames;
    ASSERT_TRUE(waitForCompletion(*trimmer));
    delegate_->onComplete = nullptr;
    // Whatever of the earlier builds was still on its way changes nothing.
    driver_.advance(1);
    EXPECT_EQ(delegate_->completions, 1);
    expectOwnFrames();
}

class ImportTrimmerTest : public VideoTrimTest {
protected:
    void SetUp() override {
        VideoTrimTest::SetUp();
        RHShellNeighbours::resetForTesting();
        RHShellNeighbours::registerPlaceholderScenes();
        registerSongScenes();
    }
    void TearDown() override {
        VideoTrimTest::TearDown();
        RHShellNeighbours::resetForTesting();
    }
    // The import screen of a 60 s stamped clip, in a flow on the window.
    std::shared_ptr<RHImportViewController> openImport() {
        auto screen = std::dynamic_pointer_cast<RHImportViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "importVideo"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        screen->setVideo(movie("stamped.mp4", 240, 4, 96, 54), nullptr);
        window_->setRootViewController(RHNavigationController::withRoot(screen));
        return screen;
    }
};

TEST_F(ImportTrimmerTest, TheImportScreenFollowsItsTrimmer) {
    auto screen = openImport();
    ASSERT_TRUE(screen);
    driver_.advance(1);
    auto trimmer = screen->trimmer();
    ASSERT_TRUE(trimmer);
    EXPECT_EQ(trimmer->parentViewController(), screen.get());
    EXPECT_EQ(trimmer->videoURL, screen->videoURL);
    EXPECT_EQ(trimmer->thumbnailViews().size(), 16u);
    EXPECT_DOUBLE_EQ(screen->rightPos, 15);

    // A speed change waits for the strip of the new speed.
    screen->speedControl()->setSelectedSegmentIndex(3);
    screen->speedChanged();
    EXPECT_FALSE(screen->speedControl()->isEnabled());
    EXPECT_EQ(trimmer->nowSpeed(), 2);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return screen->speedControl()->isEnabled(); }, 120.0));
    EXPECT_EQ(trimmer->thumbnailViews().size(), 8u);

    // A turn reaches the trimmer; the window's drag moves the stretch's end.
    const float applied = screen->nowRotateAngle();
    screen->rotateAsset();
    EXPECT_EQ(trimmer->orientation(), RHVideoTrimViewController::orientationForDegrees(applied));
    ASSERT_TRUE(driver_.pan(*trimmer->sliderButton(), Point(-150, 0), 0.3, 6).ok());
    EXPECT_DOUBLE_EQ(screen->rightPos, screen->leftPos + 15);
    // Scrolling the strip moves the start.
    // (inside the window: the shade covers the strip's middle)
    ASSERT_TRUE(driver_.pan(*trimmer->thumbnailViews().front(), Point(-60, 0), 0.5, 10).ok());
    driver_.advance(2);
    EXPECT_NEAR(screen->leftPos, trimmer->startTime(), 1e-9);
    EXPECT_GT(screen->leftPos, 0);
}

TEST_F(ImportTrimmerTest, LooksOfTheImportScreenWithItsStrip) {
    auto screen = openImport();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            const auto& shown = screen->trimmer()->shownTimes();
            return std::all_of(shown.begin(), shown.end(), [](const MediaTime& t) { return t.isValid(); });
        },
        120.0));
    ASSERT_TRUE(driver_.pan(*screen->trimmer()->sliderButton(), Point(-100, 0), 0.3, 6).ok());
    screen->player()->pause();
    screen->player()->seekToTime(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
    // The seek answers at once; the picture at the new play head is decoded on the player's own
    // thread, so the snapshot waits for that frame (a loaded machine showed the layer still black).
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            auto item = screen->player()->currentItem();
            return item && item->status() == PlayerItemStatus::ReadyToPlay;
        },
        120.0));
    std::optional<bool> framed;
    screen->player()->prerollAtRate(0, [&](bool ok) { framed = ok; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return framed.has_value(); }, 120.0));
    ASSERT_TRUE(*framed);
    driver_.settle();
    test::expectScreenSnapshot("tests/songs/snapshots/import_video_trimmer.png");
}

}  // namespace
}  // namespace rh
