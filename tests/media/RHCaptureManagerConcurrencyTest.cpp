// The recorder under its real threads at once: camera frames on the camera queue, voice buffers on
// a render thread, and clip swaps and app-state trips on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "media/CaptureRecorderRig.h"
#include "media/RHCaptureManagerOld.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "support/media/LibavOracle.h"

namespace rh {
namespace {

class RHCaptureManagerConcurrencyTest : public test::RecorderRigTest {};

TEST_F(RHCaptureManagerConcurrencyTest, FramesVoiceClipSwapsAndAppStatesAtOnce) {
    auto& m = start(true);
    m.setUpBackgroundObserver();
    auto session = m.session();
    std::atomic<bool> stop{false};
    std::thread cameraThread([&] {
        while (!stop.load()) session->stepFrames(1, false);
    });
    std::thread renderThread([&] {
        while (!stop.load()) voice_->render(test::kVoiceBufferFrames);
    });
    for (int i = 0; i < 12; ++i) {
        m.startRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.pauseRecording();
        if (i % 4 == 3) {
            Application::shared().postDidEnterBackground();
            m.startRecording();
            Application::shared().postWillEnterForeground();
        } else {
            m.nextClip();
        }
        RunLoop::main().runUntilIdle();
    }
    m.pauseRecording();
    stop.store(true);
    cameraThread.join();
    renderThread.join();
    test::CompletionProbe probe;
    m.endRecordingWithCompletion(probe.callback());
    probe.wait();
    ASSERT_TRUE(test::waitUntil([&] {
        // Clips closed for the background finish on their own.
        for (const auto& clip : m.recordedClips()) {
            if (!test::oracleDecode(clip.url).ok) return false;
        }
        return true;
    }));
    // A frame the writer was not ready for within a camera interval is refused but still counted in
    // the recording time (the clock of a recording does not stop for a busy encoder), so a file
    // ends early by at most the time of the frames refused in that clip.
    const auto clips = m.recordedClips();
    ASSERT_FALSE(clips.empty());
    size_t written = 0;
    for (const auto& clip : clips) {
        auto decoded = test::oracleDecode(clip.url);
        ASSERT_TRUE(decoded.ok) << clip.url << ": " << decoded.error;
        EXPECT_LE(clip.refusedFrames, uint64_t(std::llround(clip.length.seconds() * 30))) << clip.url;
        const double refusedSeconds = double(clip.refusedFrames) / 30.0;
        EXPECT_LE(decoded.videoDuration, clip.length.seconds() + 2e-3) << clip.url;
        EXPECT_GE(decoded.videoDuration, clip.length.seconds() - refusedSeconds - 2e-3)
            << clip.url << " (" << clip.refusedFrames << " frames refused)";
        for (size_t i = 1; i < decoded.frames.size(); ++i)
            EXPECT_GT(decoded.frames[i].pts, decoded.frames[i - 1].pts) << clip.url << " frame " << i;
        written += decoded.frames.size();
    }
    EXPECT_GT(written, 0u) << "every frame was refused";
    RunLoop::main().runUntilIdle();
}

TEST_F(RHCaptureManagerConcurrencyTest, OlderRecorderFramesAgainstClosingAndBackground) {
    auto old = RHCaptureManagerOld::make();
    ASSERT_TRUE(old->setUp());
    old->setUpBackgroundObserver();
    auto session = old->session();
    session->startRunning();
    old->resetWriter();
    std::atomic<bool> stop{false};
    std::thread cameraThread([&] {
        while (!stop.load()) session->stepFrames(1, false);
    });
    old->startRecording();
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        Application::shared().postDidEnterBackground();
        Application::shared().postWillEnterForeground();
        RunLoop::main().runUntilIdle();
    }
    test::CompletionProbe probe;
    old->endRecordingWithCompletion(probe.callback());
    EXPECT_FALSE(probe.wait().has_value());
    stop.store(true);
    cameraThread.join();
    old->pauseRecording();
    RunLoop::main().runUntilIdle();
    // Every clip closed for the background or by the end is a whole movie whose frames run forward,
    // whatever frame crossed a close or a reopening.
    std::vector<std::string> clips;
    ASSERT_TRUE(test::waitUntil([&] {
        clips = old->recordedClipsURLs();
        for (const auto& url : clips)
            if (!test::oracleDecode(url).ok) return false;
        return !clips.empty();
    }));
    size_t written = 0;
    for (const auto& url : clips) {
        auto decoded = test::oracleDecode(url);
        ASSERT_TRUE(decoded.ok) << url << ": " << decoded.error;
        if (decoded.frames.empty()) continue;
        for (size_t i = 1; i < decoded.frames.size(); ++i)
            EXPECT_GT(decoded.frames[i].pts, decoded.frames[i - 1].pts) << url << " frame " << i;
        written += decoded.frames.size();
    }
    EXPECT_GT(written, 0u) << "every frame was refused";
    old.reset();
}

}  // namespace
}  // namespace rh
