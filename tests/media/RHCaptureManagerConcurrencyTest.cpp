// The recorder under its real threads at once: camera frames on the camera queue, voice buffers on
// a render thread, and clip swaps and app-state trips on the main thread.
#include <gtest/gtest.h>

#include <atomic>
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
    // the recording time (the clock of a recording does not stop for a busy encoder), so a loaded
    // machine can end a file early by at most the refused frames' time.
    const double refusedSeconds = double(m.refusedFrameCount()) / 30.0;
    for (const auto& clip : m.recordedClips()) {
        auto decoded = test::oracleDecode(clip.url);
        ASSERT_TRUE(decoded.ok) << clip.url << ": " << decoded.error;
        EXPECT_LE(decoded.videoDuration, clip.length.seconds() + 2e-3) << clip.url;
        EXPECT_GE(decoded.videoDuration, clip.length.seconds() - refusedSeconds - 2e-3)
            << clip.url << " (" << m.refusedFrameCount() << " frames refused)";
    }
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
    probe.wait();
    stop.store(true);
    cameraThread.join();
    old->pauseRecording();
    RunLoop::main().runUntilIdle();
    old.reset();
}

}  // namespace
}  // namespace rh
