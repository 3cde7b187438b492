// The song cutter over a real 30 s song (AAC, decoded through the media layer) and the picture
// progress bar, on the virtual clock.
#include <cmath>
#include <cstdio>

#include "CaptureTestSupport.h"
#include "capture/RHWaveformView.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

// Both reports go into one list, so a test can check their order as well as their number.
struct DragRecorder : RHWaveformViewDelegate {
    std::vector<std::string> calls;
    void waveformDidStartDrag(RHWaveformView&) override { calls.push_back("start"); }
    void waveformDidEndDrag(RHWaveformView&) override { calls.push_back("end"); }
};

class WaveformViewTest : public test::CaptureWidgetTest {
protected:
    // Runs once for the whole suite, because encoding 30 s of audio for each test would be slow.
    // The tests only read the two files, which is what makes sharing them possible.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::SyntheticMovie spec;
        // No frames and an empty value for the video settings leave a file with sound alone.
        spec.frames = 0;
        spec.type = FileType::M4A;
        spec.videoSettings = Value();
        spec.audioSeconds = 30;
        ASSERT_TRUE(test::writeSyntheticMovie(song(), spec).ok());
        // The junk file exists and has a song's extension but no audio inside, so opening it fails
        // on the content and not on the path.
        FILE* f = std::fopen(junk().c_str(), "wb");
        std::fputs("this is not a song", f);
        std::fclose(f);
    }
    // Deleting the directory object ends the life of the shared files. The pointer is static and
    // is cleared so that it does not dangle after the suite.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string song() { return dir_->file("song.m4a"); }
    static std::string junk() { return dir_->file("junk.m4a"); }

    // A cutter of 320 x 60 pt on a shown screen, loaded with `path` for the window (start, length).
    std::shared_ptr<RHWaveformView> showCutter(const std::string& path, double start, double length) {
        auto screen = ViewController::make<ViewController>();
        show(screen);
        auto cutter = RHWaveformView::make(Rect(0, 100, 320, 60));
        screen->view()->addSubview(cutter);
        // Start and length go in before the URL, so both are in place when loading works out the
        // visible window and the player's loop.
        cutter->setStartTime(start);
        cutter->setExtendTime(length);
        cutter->setAudioURL(path);
        // The fixture keeps the screen after this function returns, while the caller holds only
        // the cutter.
        screen_ = screen;
        return cutter;
    }

    static inline test::TempDir* dir_ = nullptr;
    std::shared_ptr<ViewController> screen_;
};

TEST_F(WaveformViewTest, SetUpColoursTheInnerViewAndSwitchesScrubbingOff) {
    auto cutter = RHWaveformView::make(Rect(0, 0, 320, 60));
    const auto& wave = cutter->waveView();
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->superview(), cutter.get());
    EXPECT_EQ(wave->frame(), Rect(0, 0, 320, 60));
    EXPECT_EQ(wave->wavesColor(), Color::rgba(0.7333, 0.7333, 0.7333, 0.9));
    EXPECT_EQ(wave->progressColor(), Color::rgba(1.0, 0.0588, 0.3137, 0.9));
    EXPECT_FALSE(wave->doesAllowScrubbing());
    EXPECT_TRUE(wave->doesAllowStretch());
    EXPECT_TRUE(wave->doesAllowScroll());
    // The cutter is cast to its delegate base before the comparison, because the address of a base
    // part can differ from the address of the whole object.
    EXPECT_EQ(wave->delegate().get(), static_cast<SampleWaveformViewDelegate*>(cutter.get()));
}

TEST_F(WaveformViewTest, TheWindowAndTheLoopFollowStartAndLengthWithTheEndClampedToTheSong) {
    struct Case {
        double start, length;
        double loopStart, loopEnd;  // seconds; -1: the song's length
    };
    // The first case loops 10 to 10 + 15 = 25 s. The second would end at 20 + 15 = 35 s, past the
    // 30 s song, so its loop end is the song's length. The third starts at zero.
    for (const Case& c : {Case{10, 15, 10, 25}, Case{20, 15, 20, -1}, Case{0, 15, 0, 15}}) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", length " << c.length);
        auto cutter = showCutter(song(), c.start, c.length);
        // Expected values are worked out from the measured length and not from 30, since an
        // encoded file may come out slightly longer or shorter than asked for.
        const double T = cutter->totalTime().seconds();
        ASSERT_NEAR(T, 30, 0.1);
        const auto& wave = cutter->waveView();
        // The sample count is known when setAudioURL returns.
        const auto N = double(wave->totalSamples());
        // The tone should have 30 x 44100 = 1323000 samples; a tenth of a second, 4410 samples, is
        // allowed either way.
        EXPECT_NEAR(N, 30 * 44100, 0.1 * 44100);
        EXPECT_EQ(wave->zoomStartSamples(), int64_t(c.start / T * N));
        // Start and span are cut to whole samples separately and then added; cutting the sum once
        // could differ by a sample. The window's end is not clamped: from 20 s it reaches about 35
        // s, although the player's loop stops at the song's end.
        EXPECT_EQ(wave->zoomEndSamples(), wave->zoomStartSamples() + int64_t(N * c.length / T));
        // The visible samples are those of start .. start + length.
        EXPECT_NEAR(double(wave->zoomStartSamples()) / wave->sampleRate(), c.start, 0.05);
        EXPECT_NEAR(double(wave->zoomEndSamples()) / wave->sampleRate(), c.start + c.length, 0.05);
        ASSERT_NE(cutter->audioPlayer(), nullptr);
        EXPECT_DOUBLE_EQ(cutter->audioPlayer()->startTime(), c.loopStart);
        EXPECT_DOUBLE_EQ(cutter->audioPlayer()->endTime(), c.loopEnd < 0 ? T : c.loopEnd);
        EXPECT_EQ(wave->progressSamples(), 0);
        EXPECT_FALSE(cutter->audioPlayer()->isPlaying());
    }
}

// A start past the song (however large) puts the window at the song's end.
TEST_F(WaveformViewTest, AStartPastTheSongIsClampedToItsEnd) {
    // The largest int64_t is about 9.2e18, so the two big starts do not fit one even before they
    // are turned into samples. Converting such a double is undefined in C++, so the clamp has to
    // come before the conversion.
    for (double start : {40.0, 1e19, 1e30}) {
        SCOPED_TRACE(start);
        auto cutter = showCutter(song(), start, 15);
        const double T = cutter->totalTime().seconds();
        const auto& wave = cutter->waveView();
        ASSERT_GT(wave->totalSamples(), 0);
        EXPECT_EQ(wave->zoomStartSamples(), wave->totalSamples());
        // The span stays 15 s worth of samples even though the whole window now lies behind the
        // last sample.
        EXPECT_EQ(wave->zoomEndSamples(), wave->totalSamples() + int64_t(double(wave->totalSamples()) * 15 / T));
        ASSERT_NE(cutter->audioPlayer(), nullptr);
        EXPECT_DOUBLE_EQ(cutter->audioPlayer()->startTime(), T);
    }
}

TEST_F(WaveformViewTest, PlayingLoopsTheWindowAndMovesTheMarkInsideItOnOneTimer) {
    auto cutter = showCutter(song(), 10, 15);
    cutter->play();
    // The timer is kept in a local so that the second play can be compared with it, and so that it
    // can still be asked for its state after the pause.
    auto timer = cutter->timer();
    ASSERT_NE(timer, nullptr);
    cutter->play();
    EXPECT_EQ(cutter->timer(), timer) << "a second play starts no second timer";
    EXPECT_TRUE(cutter->audioPlayer()->isPlaying());

    const auto& wave = cutter->waveView();
    const double T = cutter->totalTime().seconds();
    RunLoop::main().advance(2.0);
    // Two seconds of virtual time from the loop's start at 10 give 12. The mark moves in ticks, so
    // the comparison below allows it to be 0.02 s, or 882 samples, away from the player.
    const double at = cutter->audioPlayer()->currentTime();
    EXPECT_NEAR(at, 12, 0.05);
    // The mark is the player's position (counted from the song's start) at the last tick.
    EXPECT_NEAR(double(wave->progressSamples()), double(wave->totalSamples()) * at / T, 0.02 * 44100);
    EXPECT_GE(wave->progressSamples(), wave->zoomStartSamples());

    // Past the window's end the loop goes back to its start.
    RunLoop::main().advance(14.0);
    // 12 + 14 = 26 would be one second past the loop's end at 25, so the player must have gone
    // back. The upper bound has a little slack because the end may be noticed slightly late.
    EXPECT_GE(cutter->audioPlayer()->currentTime(), 10);
    EXPECT_LE(cutter->audioPlayer()->currentTime(), 25.05);

    cutter->setVolume(0.25f);
    EXPECT_FLOAT_EQ(cutter->audioPlayer()->volume(), 0.25f);

    cutter->pause();
    EXPECT_FALSE(cutter->audioPlayer()->isPlaying());
    EXPECT_FALSE(timer->isValid());
    // The mark is noted after the pause and compared a second later: a timer still running would
    // have moved it.
    const int64_t mark = wave->progressSamples();
    RunLoop::main().advance(1.0);
    EXPECT_EQ(wave->progressSamples(), mark);
    cutter->play();
    EXPECT_NE(cutter->timer(), nullptr);
    EXPECT_TRUE(cutter->timer()->isValid());
}

TEST_F(WaveformViewTest, ADiscardedCutterIsNoLongerTicked) {
    // This cutter is not put on a screen, because a superview would hold a reference too and
    // reset() would not destroy it.
    auto cutter = RHWaveformView::make(Rect(0, 0, 320, 60));
    cutter->setStartTime(0);
    cutter->setExtendTime(15);
    cutter->setAudioURL(song());
    cutter->play();
    std::shared_ptr<Timer> timer = cutter->timer();
    cutter.reset();
    // Lets the timer come due after the cutter is gone; it must notice that and end itself without
    // touching the destroyed view.
    RunLoop::main().advance(0.05);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(WaveformViewTest, ASongThatCannotBeOpenedLeavesAnEmptyWindowAndNoPlayer) {
    // Two ways to fail: a file that exists but cannot be decoded, and a path with no file behind
    // it.
    for (const std::string& path : {junk(), dir_->file("missing.m4a")}) {
        SCOPED_TRACE(path);
        auto cutter = showCutter(path, 10, 15);
        EXPECT_FALSE(cutter->totalTime().isNumeric());
        EXPECT_EQ(cutter->audioPlayer(), nullptr);
        const auto& wave = cutter->waveView();
        EXPECT_EQ(wave->totalSamples(), 0);
        EXPECT_FALSE(wave->loadError().empty());
        EXPECT_EQ(wave->zoomStartSamples(), 0);
        EXPECT_EQ(wave->zoomEndSamples(), 0);
        // 7 is set by hand as a marker. It differs from the initial 0, so both a reset and a
        // computed position would show up in the checks that follow.
        wave->setProgressSamples(7);
        cutter->setCurrentTime(MediaTime::makeWithSeconds(12, 1000));
        EXPECT_EQ(wave->progressSamples(), 7) << "no song: the position display does nothing";
        // With no player, play, half a second of run loop and pause must all pass without an
        // effect on the mark.
        cutter->play();
        RunLoop::main().advance(0.5);
        cutter->pause();
        EXPECT_EQ(wave->progressSamples(), 7);
    }
}

TEST_F(WaveformViewTest, ASongLoadedAfterABadOneWorksAgain) {
    auto cutter = showCutter(junk(), 5, 15);
    // The start of 5 s was given before the failed load and is not given again, so the cutter has
    // to keep it through the failure.
    cutter->setAudioURL(song());
    ASSERT_NE(cutter->audioPlayer(), nullptr);
    EXPECT_GT(cutter->waveView()->zoomEndSamples(), cutter->waveView()->zoomStartSamples());
    EXPECT_DOUBLE_EQ(cutter->audioPlayer()->startTime(), 5);
}

TEST_F(WaveformViewTest, PanningMovesTheSongStartAndPlaysTheNewWindowWhileTheDelegateHearsTheDrag) {
    auto cutter = showCutter(song(), 10, 15);
    auto recorder = std::make_shared<DragRecorder>();
    cutter->setDelegate(recorder);
    const auto& wave = cutter->waveView();
    // The width of the window in samples is noted first: a pan may move the window but must not
    // stretch it.
    const int64_t span = wave->zoomEndSamples() - wave->zoomStartSamples();
    const double T = cutter->totalTime().seconds();

    // A finger moving left by half the width shows the song up to half a window later (the pan
    // counts from where it began, past the recogniser's hysteresis).
    ASSERT_TRUE(driver_.pan(*wave, Point{-160, 0}).ok());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(wave->zoomEndSamples() - wave->zoomStartSamples(), span);
    // Half of 320 pt stands for half of 15 s, so the start could reach 10 + 7.5 = 17.5 s. The
    // recogniser swallows the first part of the movement, hence the wide lower bound of 14.
    EXPECT_GT(cutter->startTime(), 14);
    EXPECT_LT(cutter->startTime(), 17.6);
    // The start is derived back from the window's first sample, so the seconds, the picture and
    // the player's loop agree exactly.
    EXPECT_DOUBLE_EQ(cutter->startTime(), double(wave->zoomStartSamples()) / double(wave->totalSamples()) * T);
    EXPECT_DOUBLE_EQ(cutter->audioPlayer()->startTime(), cutter->startTime());
    EXPECT_DOUBLE_EQ(cutter->audioPlayer()->endTime(), std::min(T, cutter->startTime() + 15));
    EXPECT_TRUE(cutter->audioPlayer()->isPlaying());
    EXPECT_EQ(cutter->timer(), nullptr) << "a pan plays without the position timer";

    // Far to the left: the window stops at the song's end.
    ASSERT_TRUE(driver_.pan(*wave, Point{-1000, 0}).ok());
    // 1000 pt would be nearly 47 s at 15 s per 320 pt, more than the song has. The window stops
    // with its full span, which puts the start about 15 s before the end.
    EXPECT_EQ(wave->zoomEndSamples(), wave->totalSamples());
    EXPECT_NEAR(cutter->startTime(), T - 15, 0.01);
    EXPECT_DOUBLE_EQ(cutter->audioPlayer()->endTime(), T);
    // And far to the right at its start.
    ASSERT_TRUE(driver_.pan(*wave, Point{1000, 0}).ok());
    EXPECT_EQ(wave->zoomStartSamples(), 0);
    EXPECT_DOUBLE_EQ(cutter->startTime(), 0);

    // Without a delegate the drag reports go nowhere.
    cutter->setDelegate({});
    // The test still owns the recorder after the cutter has let go of it, so an unwanted report
    // would be seen in the emptied list.
    recorder->calls.clear();
    ASSERT_TRUE(driver_.pan(*wave, Point{-50, 0}).ok());
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(WaveformViewTest, APinchStretchesTheWindowAboutItsMiddleAndTheRenderingColoursThePlayedPart) {
    auto wave = SampleWaveformView::make(Rect(0, 0, 100, 40));
    wave->setAudioURL(song());
    ASSERT_GT(wave->totalSamples(), 0);
    wave->setDoesAllowStretch(true);
    const int64_t N = wave->totalSamples();
    // The window starts as the middle half of the song, so its centre is N / 2 and a shift caused
    // by the pinch is easy to measure.
    wave->setZoomSamples(N / 4, N * 3 / 4);
    auto screen = ViewController::make<ViewController>();
    show(screen);
    screen->view()->addSubview(wave);

    ASSERT_TRUE(driver_.pinch(*wave, 2.0).ok());
    const int64_t span = wave->zoomEndSamples() - wave->zoomStartSamples();
    EXPECT_LT(span, N / 2);
    // The centre may drift by one hundredth of the song, which leaves room for rounding and for
    // fingers that are not placed exactly in the middle.
    EXPECT_NEAR(double(wave->zoomStartSamples() + wave->zoomEndSamples()) / 2, double(N) / 2, double(N) / 100);

    // The synthetic tone is steady: every column carries a bar, played columns in the second colour.
    wave->setZoomSamples(0, N);
    wave->setWavesColor(Color::rgba(0, 0, 1));
    wave->setProgressColor(Color::rgba(1, 0, 0));
    // With the whole song over 100 columns, half the samples put the colour change at column 50.
    // Columns 10 and 90 lie well away from it on either side.
    wave->setProgressSamples(N / 2);
    auto picture = wave->renderImage(1);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->bitmap().width(), 100);
    EXPECT_EQ(picture->bitmap().colorAt(10, 20), Color::rgba(1, 0, 0));
    EXPECT_EQ(picture->bitmap().colorAt(90, 20), Color::rgba(0, 0, 1));
    // Row 0 is the top edge, above the bar, so the background there stays transparent.
    EXPECT_EQ(picture->bitmap().colorAt(90, 0), Color::clear());
    // A window past the song's end draws silence there.
    wave->setZoomSamples(N / 2, N * 3 / 2);
    picture = wave->renderImage(1);
    // The window now runs from the song's middle to half a song past its end. The sound stops at
    // column 50, so column 90 has nothing to draw.
    EXPECT_EQ(picture->bitmap().colorAt(90, 20), Color::clear());
}

class WaveProgressBarTest : public test::CaptureWidgetTest {};

TEST_F(WaveProgressBarTest, TheForegroundIsTheProgressShareOfTheBackgroundsWidth) {
    auto bar = RHWaveProgressBar::makeFromNib();
    EXPECT_EQ(bar->intrinsicContentSize(), (Size{113, 18}));
    ASSERT_NE(bar->backgroundView(), nullptr);
    ASSERT_EQ(bar->subviews().size(), 2u);
    EXPECT_EQ(bar->subviews()[0], bar->backgroundView());
    EXPECT_EQ(bar->subviews()[1], bar->foregroundView());
    EXPECT_NE(bar->backgroundView()->image(), nullptr);
    EXPECT_NE(bar->foregroundView()->image(), nullptr);
    EXPECT_EQ(bar->foregroundView()->contentMode(), ContentMode::Left);
    EXPECT_TRUE(bar->foregroundView()->clipsToBounds());
    EXPECT_EQ(bar->backgroundColor(), Color::clear());
    EXPECT_EQ(bar->progress(), 0.f);
    EXPECT_EQ(bar->foregroundView()->frame().width(), 0);
    for (float p : {0.5f, 1.0f, 0.0f}) {
        bar->setProgress(p);
        // 0.5, 1 and 0 are exact in a float, so the width can be compared without a wider
        // tolerance: 113 x 0.5 is 56.5.
        EXPECT_DOUBLE_EQ(bar->foregroundView()->frame().width(), 113 * double(p));
    }
    bar->setProgress(0.5f);
    EXPECT_DOUBLE_EQ(bar->foregroundView()->frame().width(), 56.5);

    // Made from code: no pictures and no views until the set-up runs; the value is still kept.
    auto plain = std::make_shared<RHWaveProgressBar>();
    plain->setProgress(0.3f);
    EXPECT_EQ(plain->backgroundView(), nullptr);
    EXPECT_FLOAT_EQ(plain->progress(), 0.3f);
}

TEST_F(WaveProgressBarTest, TheBusyAnimationAddsATenthEveryFifthOfASecondAndStartsAgainAfterFull) {
    struct Case {
        float from, to;
    };
    auto bar = RHWaveProgressBar::makeFromNib();
    // 0.95 + 0.1 is more than 1, so the bar starts again at 0. From 0.9 it reaches 1.0 and stays
    // there for a step, because only values above 1 wrap; the next step goes from full to empty.
    for (const Case& c : {Case{0.95f, 0.0f}, Case{0.9f, 1.0f}, Case{0.0f, 0.1f}, Case{1.0f, 0.0f}}) {
        bar->setProgress(c.from);
        bar->updateProgressIncrementally();
        EXPECT_FLOAT_EQ(bar->progress(), c.to) << "from " << c.from;
    }

    bar->setProgress(0);
    bar->startAnimation();
    bar->startAnimation();  // one timer only
    float last = 0;
    bool wrapped = false;
    for (int step = 1; step <= 14; ++step) {
        RunLoop::main().advance(0.2);
        // The expected value is built with the same float addition as the bar's. Ten additions of
        // 0.1f come out slightly above 1, so a table of tenths would predict the wrap one step
        // late. Fourteen steps are enough to pass it.
        const float expected = last + 0.1f > 1 ? 0 : last + 0.1f;
        ASSERT_FLOAT_EQ(bar->progress(), expected) << "step " << step;
        wrapped = wrapped || expected == 0;
        last = bar->progress();
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(bar->isAnimating());
    bar->stopAnimation();
    EXPECT_FALSE(bar->isAnimating());
    // Five intervals go by after the stop; one timer left over from the double start would move
    // the bar.
    RunLoop::main().advance(1.0);
    EXPECT_FLOAT_EQ(bar->progress(), last);
}

}  // namespace
}  // namespace rh
