/*
 * Drives the recorders with simulated cameras and voice and checks the clips they leave behind.
 * Frames stepped through the session are admitted while recording is on, retimed by the record
 * speed and written to numbered files, which are then decoded independently and matched by the
 * frame index stamped into each picture. The first kept frame of a hold is not written, so most
 * expected counts are one lower than the number of frames stepped. Clips finish asynchronously and
 * delegate calls arrive through the main run loop, so results are read only after a completion, a
 * wait or a drained loop.
 */
#include "media/RHCaptureManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "media/CaptureRecorderRig.h"
#include "media/RHCaptureManagerOld.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/media/Asset.h"
#include "services/RHConfigurationUtil.h"
#include "support/media/LibavOracle.h"

namespace rh {
namespace {

using test::RecorderRigTest;

// The decoder's order is kept, so comparing with an expected list checks which frames were written
// and in what sequence. A picture with no readable stamp gives -1.
std::vector<int> decodedIndexes(const test::OracleResult& r) {
    std::vector<int> out;
    for (const auto& f : r.frames) out.push_back(f.index);
    return out;
}

// Records every delegate call.
class DelegateLog : public RHCaptureManagerDelegate {
public:
    void captureManagerDidRecordedFrameAtRationalTime(RHCaptureRecorder&, MediaTime time) override {
        recorded.push_back(time.seconds());
    }
    void captureManagerResetTimeAtRationalTime(RHCaptureRecorder&, MediaTime time) override {
        resets.push_back(time.seconds());
    }
    // Normally these are running totals in seconds. While a live moment is taken, they are the
    // number of stills so far.
    std::vector<double> recorded;
    std::vector<double> resets;
};

class RHCaptureManagerTest : public RecorderRigTest {};

TEST_F(RHCaptureManagerTest, SpeedTableKeepsRetimesAndWritesFrames) {
    struct Case {
        // Speeds below 1 thin out the frames and keep their 1/30 s duration; speeds above 1 keep
        // all frames and stretch them. A hold of 13 frames gives 3 frames or 0.1 s at 0.25, but 12
        // frames or 1.6 s at 4.
        double speed;
        int keepEvery;
        int filterFactor;
        double frameSeconds;
    };
    const Case cases[] = {
        {0.25, 4, 4, 1.0 / 30}, {0.5, 2, 2, 1.0 / 30}, {1, 1, 1, 1.0 / 30}, {2, 1, 0, 1.0 / 15}, {4, 1, 0, 2.0 / 15},
    };
    auto& m = start();
    size_t clip = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        m.setRecordSpeed(c.speed);
        m.setRecordSpeed(c.speed);  // the same value again changes nothing
        EXPECT_EQ(m.filterFactor(), c.filterFactor);
        // The number of frames made so far is also the stamp of the next one, so expected stamps
        // can be counted from here.
        const int first = int(camera().framesMade());
        hold(13);
        m.nextClip();
        // Kept: the 1st, then one in keepEvery; the first kept frame of the hold is not written.
        std::vector<int> expected;
        // Starting at keepEvery instead of 0 leaves out the first kept frame. For 4 that gives
        // offsets 4, 8 and 12, and for 1 it gives 1 to 12.
        for (int k = c.keepEvery; k < 13; k += c.keepEvery) expected.push_back(first + k);
        auto clips = m.recordedClips();
        ASSERT_EQ(clips.size(), clip + 1);
        EXPECT_EQ(clips[clip].url, test::workplaceFile(std::to_string(clip) + ".mov"));
        EXPECT_NEAR(clips[clip].length.seconds(), double(expected.size()) * c.frameSeconds, 1e-6);
        auto decoded = test::oracleDecode(clips[clip].url);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decodedIndexes(decoded), expected);
        for (size_t i = 0; i < decoded.frames.size(); ++i) {
            // Each file has its own clock from zero, whatever was recorded in the clips before it.
            EXPECT_NEAR(decoded.frames[i].pts, double(i) * c.frameSeconds, 1e-3) << i;
        }
        // The duration includes the full display time of the last frame: three frames of 1/30 s
        // last 0.1 s, although the last one starts at 2/30.
        EXPECT_NEAR(decoded.videoDuration, double(expected.size()) * c.frameSeconds, 2e-3);
        EXPECT_EQ(decoded.width, 540);
        EXPECT_EQ(decoded.height, 960);
        ++clip;
    }
}

TEST_F(RHCaptureManagerTest, HoldEndingBeforeASecondFrameLeavesNoFileAndItsNameIsUsedNext) {
    auto& m = start();
    // The only frame of this hold is the unwritten first one, so the clip is empty and closing it
    // neither lists a file nor uses up the number 0.
    hold(1);
    m.nextClip();
    EXPECT_TRUE(m.recordedClipsURLs().empty());
    EXPECT_EQ(m.currentWriterPath(), test::workplaceFile("0.mov"));
    hold(3);
    m.nextClip();
    EXPECT_EQ(m.recordedClipsURLs(), test::workplaceFiles({"0.mov"}));
    EXPECT_EQ(m.currentWriterPath(), test::workplaceFile("1.mov"));
}

TEST_F(RHCaptureManagerTest, ClipListRemovalAndTotals) {
    auto delegate = std::make_shared<DelegateLog>();
    auto& m = start();
    m.setDelegate(delegate);
    for (int i = 0; i < 3; ++i) {
        // Four frames stepped are three written, or 0.1 s per clip. The three clips make 0.3 s,
        // and removing the last leaves the 0.2 s that the delegate is told.
        hold(4);
        m.nextClip();
    }
    EXPECT_EQ(m.recordedClipsURLs(), test::workplaceFiles({"0.mov", "1.mov", "2.mov"}));
    ASSERT_TRUE(m.canRemoveLastClip());
    m.removeLastClip();
    ASSERT_EQ(delegate->resets.size(), 1u);
    EXPECT_NEAR(delegate->resets[0], 0.2, 1e-6);
    EXPECT_EQ(m.recordedClipsURLs(), test::workplaceFiles({"0.mov", "1.mov"}));
    EXPECT_TRUE(std::filesystem::exists(test::workplaceFile("2.mov")));  // the mark leaves the file

    // The delegate sees the running total frame by frame.
    RunLoop::main().runUntilIdle();
    // The loop was drained just before, so notices still queued from the earlier holds are thrown
    // away here and only those of the next hold are counted.
    delegate->recorded.clear();
    m.startRecording();
    for (int i = 0; i < 4; ++i) {
        camera().stepFrames(1);
        // Draining after each frame delivers its notice before the next frame is made.
        RunLoop::main().runUntilIdle();
    }
    m.pauseRecording();
    // The unwritten first frame brings no notice, so four steps give three: about 0.233, 0.267 and
    // 0.3 s.
    ASSERT_EQ(delegate->recorded.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(delegate->recorded[size_t(i)], 0.2 + (i + 1) / 30.0, 1e-6);
    m.nextClip();
    // Number 2 is skipped because the removed clip's file is still on disk; a new clip must not
    // take over its name.
    EXPECT_EQ(m.recordedClipsURLs(), test::workplaceFiles({"0.mov", "1.mov", "3.mov"}));

    double decodedSum = 0, lengthSum = 0;
    for (const auto& clip : m.recordedClips()) {
        auto decoded = test::oracleDecode(clip.url);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        decodedSum += decoded.videoDuration;
        lengthSum += clip.length.seconds();
    }
    EXPECT_NEAR(m.currentTotalTime().seconds(), lengthSum, 1e-9);
    EXPECT_NEAR(m.currentTotalTime().seconds(), 0.3, 1e-6);
    // The tolerance is wider than for the recorder's own total because the decoded durations of
    // three files add up their rounding.
    EXPECT_NEAR(decodedSum, lengthSum, 5e-3);

    m.removeLastClip();
    m.removeLastClip();
    EXPECT_TRUE(m.canRemoveLastClip());
    m.removeLastClip();
    EXPECT_FALSE(m.canRemoveLastClip());
    EXPECT_NEAR(m.currentTotalTime().seconds(), 0, 1e-9);
    // The number of notices is noted before the surplus removal, which must not tell the delegate
    // of a reset that did not happen.
    const size_t resets = delegate->resets.size();
    m.removeLastClip();  // nothing left: nothing happens
    EXPECT_EQ(delegate->resets.size(), resets);
}

TEST_F(RHCaptureManagerTest, LiveMomentTakesFiveSpacedStillsAndNoVideo) {
    auto delegate = std::make_shared<DelegateLog>();
    auto& m = start();
    m.setDelegate(delegate);
    m.setLiveMoment(true);
    // Taken before recording starts, so the offsets expected below count from the first frame of
    // the hold.
    const int first = int(camera().framesMade());
    m.startRecording();
    // 45 frames run well past the fifth still at offset 33, which shows that no sixth one is
    // taken.
    camera().stepFrames(45);
    m.pauseRecording();
    RunLoop::main().runUntilIdle();

    auto stills = m.recordedImages();
    ASSERT_EQ(stills.size(), 5u);
    // The gaps alternate between 7 and 9 frames, so the stills lie 8 frames apart on average,
    // starting with the second frame of the hold.
    const int expected[] = {1, 8, 17, 24, 33};
    for (size_t i = 0; i < stills.size(); ++i) {
        // Stills keep the camera's full 720 by 1280 picture, unlike the clips, which are written
        // at 540 by 960.
        EXPECT_EQ(stills[i]->pixelWidth(), 720);
        EXPECT_EQ(stills[i]->pixelHeight(), 1280);
        EXPECT_EQ(stills[i]->scale(), 1);
        // The stamp is read from the still's own pixels, so this proves which camera frame it
        // shows, not only that five pictures exist.
        const Bitmap& b = stills[i]->bitmap();
        EXPECT_EQ(test::readFrameIndexFromLuma(b.data(), int(b.bytesPerRow()), b.width(), b.height(), 4, 1),
                  first + expected[i]);
    }
    EXPECT_EQ(delegate->recorded, (std::vector<double>{1, 2, 3, 4, 5}));
    // Closing the clip after a live moment must leave nothing in the list, since no frame went to
    // the writer.
    m.nextClip();
    EXPECT_TRUE(m.recordedClipsURLs().empty());
    m.resetRecordedImages();
    EXPECT_TRUE(m.recordedImages().empty());
}

TEST_F(RHCaptureManagerTest, BackgroundClosesTheClipAndForegroundOpensTheNext) {
    auto& m = start();
    m.setUpBackgroundObserver();
    m.startRecording();
    camera().stepFrames(5);
    Application::shared().postDidEnterBackground();
    // Entering the background starts closing the clip but does not wait for it, so the list has to
    // be polled.
    ASSERT_TRUE(test::waitUntil([&] { return m.recordedClips().size() == 1; }));
    // Between background and foreground no writer is open, which the empty path shows.
    EXPECT_EQ(m.currentWriterPath(), "");
    auto decoded = test::oracleDecode(test::workplaceFile("0.mov"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Five frames were stepped and the first is not written, leaving four, or 4/30 s of total
    // time.
    EXPECT_EQ(decoded.frames.size(), 4u);
    EXPECT_NEAR(m.currentTotalTime().seconds(), 4 / 30.0, 1e-6);

    Application::shared().postWillEnterForeground();
    EXPECT_EQ(m.currentWriterPath(), test::workplaceFile("1.mov"));
    EXPECT_TRUE(m.recording());  // the flag is left as it was
    m.pauseRecording();

    // Background with an empty clip: the writer's file goes.
    Application::shared().postDidEnterBackground();
    // No frame has come since the return, so this clip is empty. Its file is deleted, and the next
    // return can use the same number again.
    EXPECT_FALSE(std::filesystem::exists(test::workplaceFile("1.mov")));
    Application::shared().postWillEnterForeground();
    EXPECT_EQ(m.currentWriterPath(), test::workplaceFile("1.mov"));
    EXPECT_EQ(m.recordedClipsURLs(), test::workplaceFiles({"0.mov"}));
}

TEST_F(RHCaptureManagerTest, WriterFailingMidHoldIsNotListedAndTheEndReportsIt) {
    auto& m = start();
    m.startRecording();
    camera().stepFrames(4);
    // By now three frames are written. Cancelling behind the recorder's back stands for an encoder
    // that fails in the middle of a hold.
    m.currentWriterForTesting()->cancelWriting();  // the writer stops under the recorder
    camera().stepFrames(2);                         // the readiness wait gives up at once
    m.pauseRecording();
    // Both frames that came after the cancelled writer are counted as refused; the three written
    // earlier are not.
    EXPECT_EQ(m.refusedFrameCount(), 2u);
    test::CompletionProbe probe;
    m.endRecordingWithCompletion(probe.callback());
    EXPECT_TRUE(probe.wait().has_value());
    EXPECT_TRUE(m.recordedClipsURLs().empty());
    EXPECT_FALSE(std::filesystem::exists(test::workplaceFile("0.mov")));
    // The three frames already counted must leave the total together with their lost clip, or the
    // time would include footage that does not exist.
    EXPECT_NEAR(m.currentTotalTime().seconds(), 0, 1e-9);
}

// A clip lost before the end (closed by the next hold or on entering the background) is reported by
// the end, also when a good clip follows; a writer reset (a re-shoot) forgets it.
TEST_F(RHCaptureManagerTest, AClipLostBeforeTheEndIsReportedByTheEnd) {
    // The two ways a clip can be closed before the end. Both have to remember a failure until the
    // end is asked for.
    enum class Close { NextClip, Background };
    const struct {
        Close close;
        bool resetAfter;
        bool goodClipAfter;
        bool reported;
    } cases[] = {
        {Close::NextClip, false, true, true},
        {Close::Background, false, false, true},
        {Close::NextClip, true, true, false},
    };
    for (const auto& c : cases) {
        // The values are put into the trace because all three cases run the same assertions.
        SCOPED_TRACE(testing::Message() << "close " << int(c.close) << ", reset " << c.resetAfter);
        auto& m = start();
        m.startRecording();
        camera().stepFrames(4);
        m.currentWriterForTesting()->cancelWriting();  // this clip's writer fails
        camera().stepFrames(1);
        m.pauseRecording();
        if (c.close == Close::NextClip) {
            m.nextClip();
        } else {
            Application::shared().postDidEnterBackground();
        }
        if (c.resetAfter) m.resetWriter();
        // In the first case this hold goes into the clip opened by nextClip, in the third into the
        // one opened by the reset. The background case has no open writer and so records nothing
        // more.
        if (c.goodClipAfter) hold(4);
        test::CompletionProbe probe;
        m.endRecordingWithCompletion(probe.callback());
        // The end answers with an error even when its own clip was written well, as in the first
        // case. In the third, the reset has already forgotten the failure.
        EXPECT_EQ(probe.wait().has_value(), c.reported);
        EXPECT_EQ(m.recordedClipsURLs().size(), c.goodClipAfter ? 1u : 0u) << "a failed clip is never listed";
        // The application is brought back to the foreground so that the next case does not begin
        // in the background state.
        if (c.close == Close::Background) Application::shared().postWillEnterForeground();
    }
}

// A clip whose writing finishes after the recording was reset (a re-shoot) or cancelled belongs to
// no recording: it is not listed in the next one and adds nothing to its time.
TEST_F(RHCaptureManagerTest, AClipFinishingAfterAResetOrCancelIsDropped) {
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "cancel");
        auto& m = start();
        // The gate makes the race certain: the clip's finishing stands still until the reset or
        // cancel is through. The hook holds its own reference, so the semaphore outlives any
        // thread still waiting on it.
        auto gate = std::make_shared<Semaphore>();
        m.setClipFinishHookForTesting([gate] { gate->wait(); });
        hold(5);
        test::CompletionProbe probe;
        m.endRecordingWithCompletion(probe.callback());  // finishing waits at the gate
        if (reset) {
            m.resetWriter();
        } else {
            m.cancelRecordingWithCompletion(nullptr);
        }
        // The hook goes before the gate opens. The gate is signalled just once, so a hook left in
        // place would block the clip of the next recording forever.
        m.setClipFinishHookForTesting(nullptr);
        gate->signal();
        // The end still completes, and without an error: a clip dropped because of a reset or
        // cancel is not a failed one.
        EXPECT_FALSE(probe.wait().has_value());
        EXPECT_TRUE(m.recordedClips().empty());
        if (reset) {
            EXPECT_NEAR(m.currentTotalTime().seconds(), 0, 1e-9);
            hold(3);  // the next recording counts its own clip only
            test::CompletionProbe next;
            m.endRecordingWithCompletion(next.callback());
            EXPECT_FALSE(next.wait().has_value());
            ASSERT_EQ(m.recordedClips().size(), 1u);
            // Three frames stepped are two written, or 2/30 s. Any time left over from the dropped
            // clip would show as extra length here.
            EXPECT_NEAR(m.recordedClips()[0].length.seconds(), 2 / 30.0, 1e-6);
        }
    }
}

TEST_F(RHCaptureManagerTest, EndingAnEmptyClipReportsNoErrorAndCancelWritesNothing) {
    auto& m = start();
    test::CompletionProbe probe;
    m.endRecordingWithCompletion(probe.callback());
    EXPECT_FALSE(probe.wait().has_value());
    // The writer of the ended recording is used up, so a new one is set up before recording again.
    m.resetWriter();
    m.startRecording();
    camera().stepFrames(3);
    test::CompletionProbe cancelled;
    m.cancelRecordingWithCompletion(cancelled.callback());
    EXPECT_FALSE(cancelled.wait().has_value());
    // Two frames had been written by now, so this checks that cancelling deletes a file with
    // content and not only an empty one.
    EXPECT_FALSE(std::filesystem::exists(test::workplaceFile("0.mov")));
}

TEST_F(RHCaptureManagerTest, VoiceIsOneRunFromTheFirstWrittenFrame) {
    // Voice recording is switched on with this argument, so the clip gets a sound track beside its
    // frames.
    auto& m = start(true);
    EXPECT_EQ(voice_->starts.load(), 1);  // the writer's set-up starts the engine
    // Sound rendered before the hold is dropped.
    voice_->render(3 * test::kVoiceBufferFrames);
    m.startRecording();
    const int frames = 31;
    for (int i = 0; i < frames; ++i) {
        camera().stepFrames(1);
        // One camera interval is 1/30 s, or 1470 samples at 44100 Hz. Rendering exactly that much
        // after each frame keeps sound and picture in step without any real clock.
        voice_->render(test::kSamplesPerCameraFrame);  // the sound of that frame's interval
    }
    m.pauseRecording();
    test::CompletionProbe probe;
    m.endRecordingWithCompletion(probe.callback());
    ASSERT_FALSE(probe.wait().has_value());
    EXPECT_EQ(voice_->stops.load(), 1);
    EXPECT_EQ(m.droppedVoiceBufferCount(), 0u);

    auto decoded = test::oracleDecode(test::workplaceFile("0.mov"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.audioCodec, "pcm_f32le");
    EXPECT_EQ(decoded.sampleRate, 44100);
    EXPECT_EQ(decoded.channels, 2);
    // The first written frame is camera frame 1 of the hold; its sound starts 1470 samples (plus
    // the three dropped buffers) into the tone.
    const int64_t offset = 3 * test::kVoiceBufferFrames + test::kSamplesPerCameraFrame;
    // Sound arrives in whole buffers, so its start may miss the first frame by up to one buffer's
    // length.
    EXPECT_NEAR(decoded.audioStart, 0, double(test::kVoiceBufferFrames) / 44100);
    ASSERT_FALSE(decoded.audio.empty());
    size_t mismatches = 0;
    for (size_t i = 0; i < decoded.audio.size(); ++i) {
        // Each sample is compared with the tone at its own position, so one lost or repeated
        // buffer would shift all samples after it and show up as many mismatches.
        if (std::fabs(decoded.audio[i] - test::toneSample(offset + int64_t(i))) > 1e-5f) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);  // no gap, no overlap
    const double audioSeconds = double(decoded.audio.size()) / 44100;
    EXPECT_NEAR(audioSeconds, decoded.videoDuration, double(test::kVoiceBufferFrames) / 44100);
    // 31 frames stepped give 30 written ones, which is one second of video.
    EXPECT_NEAR(decoded.videoDuration, (frames - 1) / 30.0, 2e-3);
}

TEST_F(RHCaptureManagerTest, AudioEffectPathLoadsOrClearsTheChain) {
    auto& m = start();
    m.setAudioEffectURL(std::string("/nonexistent/preset.rhae"));
    // The path is kept even though the preset can't be read, so the setting and the loaded chain
    // may differ.
    EXPECT_EQ(m.audioEffectURL(), std::optional<std::string>("/nonexistent/preset.rhae"));
    EXPECT_TRUE(voice_->engine().effects().empty());  // unreadable preset: an empty chain
    m.setAudioEffectURL(std::nullopt);
    EXPECT_FALSE(m.audioEffectURL().has_value());
    EXPECT_TRUE(voice_->engine().effects().empty());
}

// ---- Camera set-up ----

TEST_F(RHCaptureManagerTest, FormatChoiceFollowsTheWindow) {
    // A window of 375 by 667 and a missing window both lead to 1280x720, while the squatter 320 by
    // 480 leads to 640x480. The camera format and the session preset must change together.
    struct Case {
        std::optional<Rect> window;
        CaptureSessionPreset preset;
        int width, height;
    };
    const Case cases[] = {
        {std::nullopt, CaptureSessionPreset::Preset1280x720, 1280, 720},
        {Rect(0, 0, 375, 667), CaptureSessionPreset::Preset1280x720, 1280, 720},
        {Rect(0, 0, 320, 480), CaptureSessionPreset::Preset640x480, 640, 480},
    };
    for (const auto& c : cases) {
        Device::setWindowFrame(c.window);
        // A camera whose qualifying formats come in a mixed order: the last qualifying one wins.
        std::vector<CaptureDeviceFormat> formats = {
            {PixelFormat::NV12FullRange, c.width, c.height, {{3, 60}}},
            {PixelFormat::NV12VideoRange, c.width, c.height, {{2, 30}}},   // not '420f'
            {PixelFormat::NV12FullRange, c.width, c.height, {{2, 30}}},    // the winner
            {PixelFormat::NV12FullRange, c.width, c.height, {{30, 30}}},   // minimum not below 30
            {PixelFormat::NV12FullRange, 1920, 1080, {{2, 30}}},           // other size
        };
        auto back = CaptureDevice::makeCamera("back", CaptureDevicePosition::Back, formats);
        CaptureDevice::setDevices({back});
        auto m = RHCaptureManager::make();
        ASSERT_TRUE(m->setUp());
        // It takes several checks to single out the winner. The range of 2 to 30 rules out the
        // first and fourth formats, the pixel format rules out the video-range one, and the width
        // rules out the 1920 entry.
        EXPECT_EQ(back->activeFormat().videoSupportedFrameRateRanges[0].maxFrameRate, 30);
        EXPECT_EQ(back->activeFormat().videoSupportedFrameRateRanges[0].minFrameRate, 2);
        EXPECT_EQ(back->activeFormat().mediaSubType, PixelFormat::NV12FullRange);
        EXPECT_EQ(back->activeFormat().width, c.width);
        // A shortest frame duration of 1/30 s keeps the camera from running faster than 30 frames
        // per second.
        EXPECT_EQ(back->activeVideoMinFrameDuration(), MediaTime::make(1, 30));
        EXPECT_EQ(m->session()->sessionPreset(), c.preset);
    }
}

TEST_F(RHCaptureManagerTest, CameraSwitchFocusAndSavedSide) {
    // The saved side is set before start(), because the set-up reads it to choose the first
    // camera.
    RHConfigurationUtil::sharedInstance().setUsingFrontFacingCamera(Value(true));
    auto& m = start();
    EXPECT_EQ(m.currentDevice()->position(), CaptureDevicePosition::Front);
    // The same connection is looked at before and after the switch, so the output has to keep it
    // and only its mirroring may change: on for the front camera, off for the rear.
    auto* connection = m.session()->outputs().front()->connectionWithMediaType(MediaType::Video);
    EXPECT_TRUE(connection->isVideoMirrored());
    EXPECT_EQ(connection->videoOrientation(), CaptureVideoOrientation::Portrait);
    m.useRearCamera();
    EXPECT_EQ(m.currentDevice()->position(), CaptureDevicePosition::Back);
    EXPECT_FALSE(connection->isVideoMirrored());
    // The camera's format is landscape, so a frame of 720 by 1280 shows that the portrait
    // orientation still holds after the switch.
    camera().stepFrames(1);
    EXPECT_EQ(camera().latestFrame()->imageBuffer()->width(), 720);
    EXPECT_EQ(camera().latestFrame()->imageBuffer()->height(), 1280);

    m.setFocusAt(Point{0.25, 0.75});
    // One call sets the point for both focus and exposure. One coordinate is read from each, which
    // is enough to show that both were given the point.
    EXPECT_EQ(m.currentDevice()->focusPointOfInterest().x, 0.25);
    EXPECT_EQ(m.currentDevice()->exposurePointOfInterest().y, 0.75);
    EXPECT_EQ(m.currentDevice()->focusMode(), CaptureFocusMode::ContinuousAutoFocus);
    // The device has to be locked while these settings change; the lock must be given back
    // afterwards.
    EXPECT_FALSE(m.currentDevice()->isLockedForConfiguration());
}

TEST_F(RHCaptureManagerTest, MissingCamerasAndRefusedOutput) {
    // Only a rear camera: switching to the front does nothing.
    CaptureDevice::setDevices({test::stampedCamera("back", CaptureDevicePosition::Back)});
    auto rearOnly = RHCaptureManager::make();
    ASSERT_TRUE(rearOnly->setUp());
    rearOnly->useFrontCamera();
    EXPECT_EQ(rearOnly->currentDevice()->position(), CaptureDevicePosition::Back);

    // Only a front camera: it is used.
    CaptureDevice::setDevices({test::stampedCamera("front", CaptureDevicePosition::Front)});
    auto frontOnly = RHCaptureManager::make();
    EXPECT_TRUE(frontOnly->setUp());
    EXPECT_EQ(frontOnly->currentDevice()->position(), CaptureDevicePosition::Front);

    // No camera: no session, and nothing breaks.
    CaptureDevice::setDevices({});
    auto none = RHCaptureManager::make();
    EXPECT_FALSE(none->setUp());
    EXPECT_EQ(none->session(), nullptr);
    // Without a session these calls have no device or writer to work on. They must do nothing, and
    // the end must still call its completion, or a caller would wait forever.
    none->useFrontCamera();
    none->setFocusAt(Point{0.5, 0.5});
    none->startRecording();
    test::CompletionProbe probe;
    none->endRecordingWithCompletion(probe.callback());
    EXPECT_FALSE(probe.wait().has_value());

    // An output the session refuses.
    CaptureDevice::resetDevicesForTesting();
    // This switch belongs to the class and not to one session, so it is turned off again before
    // the next part. The devices were restored just above, which leaves the refused output as the
    // only reason for the failure.
    CaptureSession::setRefusesOutputs(true);
    auto refused = RHCaptureManager::make();
    EXPECT_FALSE(refused->setUp());
    // Set-up fails, yet the session itself exists, unlike in the case without cameras.
    EXPECT_TRUE(refused->session()->outputs().empty());

    // A camera whose input cannot be made is left out.
    CaptureSession::setRefusesOutputs(false);
    auto busy = test::stampedCamera("front", CaptureDevicePosition::Front);
    busy->setInputUnavailable(true);
    CaptureDevice::setDevices({test::stampedCamera("back", CaptureDevicePosition::Back), busy});
    auto partial = RHCaptureManager::make();
    EXPECT_TRUE(partial->setUp());
    // The front camera is present but gave no input at set-up, so the switch is ignored just as if
    // it were missing.
    partial->useFrontCamera();
    EXPECT_EQ(partial->currentDevice()->position(), CaptureDevicePosition::Back);
}

TEST_F(RHCaptureManagerTest, SharedManagerIsSetUpOnceAndFollowsTheSystemVersion) {
    auto first = RHCaptureManager::sharedManager();
    EXPECT_EQ(first, RHCaptureManager::sharedManager());
    // The cast tells the two recorders apart, since both are handed out through the same base
    // type.
    EXPECT_NE(std::dynamic_pointer_cast<RHCaptureManager>(first), nullptr);
    EXPECT_FALSE(RHCaptureManager::shouldUseOldCaptureBehavior());

    // Versions below 8 choose the older recorder. The list includes one without a dot and one with
    // three parts, because both must be read as numbers.
    for (const char* version : {"7.1.2", "7", "6.0"}) {
        Device::setSystemVersion(version);
        EXPECT_TRUE(RHCaptureManager::shouldUseOldCaptureBehavior()) << version;
        // The choice is made on each call: the newer shared recorder already exists here, and the
        // older one is still returned.
        EXPECT_NE(std::dynamic_pointer_cast<RHCaptureManagerOld>(RHCaptureManager::sharedManager()), nullptr);
    }
    // "10.3" is the telling case: compared as text it would sort before "8" and wrongly choose the
    // older recorder.
    for (const char* version : {"8", "8.0", "10.3"}) {
        Device::setSystemVersion(version);
        EXPECT_FALSE(RHCaptureManager::shouldUseOldCaptureBehavior()) << version;
    }

    // A failed set-up is not retried.
    RHCaptureManager::resetSharedForTesting();
    CaptureDevice::setDevices({});
    // This first call sets up without a camera and keeps the result. The cameras come back below,
    // yet the session stays null because the shared recorder is not set up a second time.
    auto broken = RHCaptureManager::sharedManager();
    EXPECT_EQ(broken->session(), nullptr);
    CaptureDevice::resetDevicesForTesting();
    EXPECT_EQ(RHCaptureManager::sharedManager()->session(), nullptr);
}

// ---- The older recorder ----

class RHCaptureManagerOldTest : public RecorderRigTest {};

TEST_F(RHCaptureManagerOldTest, TwoHoldsMakeOneClipOfBothRetimedIntervals) {
    Device::setSystemVersion("7.1");
    auto recorder = RHCaptureManager::sharedManager();
    auto old = std::dynamic_pointer_cast<RHCaptureManagerOld>(recorder);
    ASSERT_NE(old, nullptr);
    auto delegate = std::make_shared<DelegateLog>();
    old->setDelegate(delegate);
    auto session = old->session();
    session->startRunning();
    old->resetWriter();
    const int first = int(session->framesMade());

    old->startRecording();
    // Pausing does not close the clip in this recorder, so the next hold goes on in the same file.
    session->stepFrames(4);  // 3 written frames of 1/30 s
    old->pauseRecording();
    old->setRecordSpeed(2);
    old->startRecording();
    session->stepFrames(4);  // 3 more, of 1/15 s
    old->pauseRecording();
    // Frames are written on the writer's queue and reported through the main run loop. The queue
    // has to be emptied first, or the loop could go idle before the last notices are posted.
    old->waitForWriterQueue();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(delegate->recorded.size(), 6u);
    // Three frames of 1/30 s and three of 1/15 s make 0.1 + 0.2 = 0.3 s, counted across both
    // holds.
    EXPECT_NEAR(delegate->recorded.back(), 0.3, 1e-6);

    EXPECT_NEAR(old->currentFrame().seconds(), 0.3, 1e-6);
    test::CompletionProbe probe;
    old->endRecordingWithCompletion(probe.callback());
    EXPECT_FALSE(probe.wait().has_value());
    EXPECT_EQ(old->recordedClipsURLs(), test::workplaceFiles({"0.mov"}));
    auto decoded = test::oracleDecode(test::workplaceFile("0.mov"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Offsets 0 and 4 are missing because each hold leaves out its first frame, even when the clip
    // is already under way.
    EXPECT_EQ(decodedIndexes(decoded), (std::vector<int>{first + 1, first + 2, first + 3, first + 5, first + 6, first + 7}));
    // The second hold starts at 0.1 s, right where the first one ended, so the pause leaves no
    // gap; from there the frames are 1/15 s apart.
    const double expectedPts[] = {0, 1 / 30.0, 2 / 30.0, 0.1, 0.1 + 1 / 15.0, 0.1 + 2 / 15.0};
    for (size_t i = 0; i < decoded.frames.size(); ++i) EXPECT_NEAR(decoded.frames[i].pts, expectedPts[i], 1e-3);
    // The clip's length covers both holds. (The file's own duration comes from the writer, which
    // ends a track of mixed frame durations at its last frame's start; see the media layer notes.)
    EXPECT_GE(URLAsset::make(test::workplaceFile("0.mov"))->duration().seconds(), 0.1 + 2 / 15.0 - 1e-3);
    EXPECT_EQ(decoded.audioCodec, "");
}

// A frame admitted while the app leaves for the background and comes back is written into the
// clip opened on the return at that clip's own time: the clip's times start from zero and rise.
TEST_F(RHCaptureManagerOldTest, AFrameAcrossABackgroundTripStartsTheNextClipAtZero) {
    auto old = RHCaptureManagerOld::make();
    ASSERT_TRUE(old->setUp());
    auto session = old->session();
    session->startRunning();
    old->resetWriter();
    old->startRecording();
    session->stepFrames(4);  // 3 written frames in 0.mov
    // Emptying the queue makes sure that the first three frames are in 0.mov before the trip, so
    // the hook below acts on new frames only.
    old->waitForWriterQueue();
    bool tripped = false;
    old->setFrameAdmittedHookForTesting([&] {
        // exchange answers the old value, so the first admitted frame makes the trip and later
        // ones return at once.
        if (std::exchange(tripped, true)) return;
        // Both calls happen between the admission of a frame and its writing, which places the
        // trip exactly where a frame can meet a different clip.
        old->appEnterBackground();
        old->appBecomeActive();
    });
    session->stepFrames(3);
    old->pauseRecording();
    // The hook refers to a local variable and is removed as soon as the frames are through.
    old->setFrameAdmittedHookForTesting(nullptr);
    ASSERT_TRUE(tripped);
    old->waitForWriterQueue();
    test::CompletionProbe probe;
    old->endRecordingWithCompletion(probe.callback());
    EXPECT_FALSE(probe.wait().has_value());
    // Completion covers the clip being ended; the one closed by the trip finishes on its own, so
    // both are waited for.
    ASSERT_TRUE(test::waitUntil([&] { return old->recordedClipsURLs().size() == 2; }));
    auto decoded = test::oracleDecode(test::workplaceFile("1.mov"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // All three frames are written. The hold never stopped, so no first frame is left out after
    // the return.
    ASSERT_EQ(decoded.frames.size(), 3u);
    for (size_t i = 0; i < decoded.frames.size(); ++i) EXPECT_NEAR(decoded.frames[i].pts, i / 30.0, 1e-3) << i;
    EXPECT_EQ(old->refusedFrameCount(), 0u);
}

TEST_F(RHCaptureManagerOldTest, LackingOperationsAnswerZeroAndChangeNothing) {
    auto old = RHCaptureManagerOld::make();
    ASSERT_TRUE(old->setUp());
    // The calls go through the common interface, as they would from a caller that does not know
    // which recorder it has.
    RHCaptureRecorder& recorder = *old;
    old->session()->startRunning();
    recorder.resetWriter();
    recorder.startRecording();
    old->session()->stepFrames(3);
    recorder.pauseRecording();
    // The position is noted before the unsupported calls and compared afterwards. Three frames
    // stepped put it at 2/30 s, so a call that reset it would be noticed.
    const MediaTime frame = recorder.currentFrame();

    recorder.setRecordVoice(true);
    recorder.setAudioEffectURL(std::string("x.rhae"));
    recorder.setLiveMoment(true);
    recorder.nextClip();
    recorder.removeLastClip();
    recorder.resetRecordedImages();
    EXPECT_FALSE(recorder.recordVoice());
    EXPECT_FALSE(recorder.audioEffectURL().has_value());
    EXPECT_FALSE(recorder.liveMoment());
    EXPECT_FALSE(recorder.canRemoveLastClip());
    EXPECT_EQ(recorder.currentTotalTime(), MediaTime::zero());
    EXPECT_TRUE(recorder.recordedClips().empty());
    EXPECT_TRUE(recorder.recordedImages().empty());
    EXPECT_EQ(recorder.currentFrame(), frame);
    EXPECT_NEAR(frame.seconds(), 2 / 30.0, 1e-6);
    EXPECT_TRUE(recorder.recordedClipsURLs().empty());  // nextClip closed nothing
}

TEST_F(RHCaptureManagerOldTest, FilterIsDrawnIntoEveryWrittenFrame) {
    auto old = RHCaptureManagerOld::make();
    ASSERT_TRUE(old->setUp());
    auto whiten = Filter::make("CIColorControls");
    ASSERT_TRUE(whiten);
    // Full brightness washes out the stamp in the picture. That makes the unreadable index of -1
    // the proof that the filter reached the written frame.
    ASSERT_TRUE((*whiten)->setValue(FilterValue(1.0), "inputBrightness"));
    old->setFilter(*whiten);
    old->session()->startRunning();
    old->resetWriter();
    const int first = int(old->session()->framesMade());
    old->startRecording();
    old->session()->stepFrames(3);
    old->pauseRecording();
    test::CompletionProbe probe;
    old->endRecordingWithCompletion(probe.callback());
    ASSERT_FALSE(probe.wait().has_value());
    auto decoded = test::oracleDecode(test::workplaceFile("0.mov"));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Three steps give two written frames. Both are checked, so a filter applied to the first one
    // alone would fail.
    ASSERT_EQ(decoded.frames.size(), 2u);
    // The whitened frames carry no readable index any more.
    EXPECT_EQ(decoded.frames[0].index, -1);
    EXPECT_EQ(decoded.frames[1].index, -1);
    EXPECT_GE(first, 0);
    // Drawing the filter must not make the recorder refuse frames, which would also have lowered
    // the count above.
    EXPECT_EQ(old->refusedFrameCount(), 0u);
}

}  // namespace
}  // namespace rh
