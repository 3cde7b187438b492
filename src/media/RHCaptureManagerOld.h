// RHCaptureManagerOld: the recorder below system version 8. Video only, one clip per recording (all
// holds of a recording go into one writer, each hold continuing the clip's timeline without a gap),
// a BGRA pixel-buffer adaptor, a serial "Writer Queue" per clip writer that waits for readiness,
// filters and appends, so the camera queue never waits for the writer. An optional filter is
// drawn into every written frame. The operations it lacks are RHCaptureRecorder's defaults.
//
// Timing, dropping, the camera, file names and the background and foreground handling are those of
// RHCaptureManager. `currentFrame` is written on the camera queue and read on the writer queue and
// the main thread: it is atomic.
//
// A clip is finished on its writer queue after the frames queued before it, so no frame reaches a
// finished input. A clip whose writer failed is not listed, its file is removed and the error is
// passed to endRecordingWithCompletion's completion.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/RHCaptureCamera.h"
#include "media/RHCaptureManager.h"
#include "media/RHRecordingPace.h"
#include "platform/media/Filter.h"

namespace rh {

class RHCaptureManagerOld final : public RHCaptureRecorder,
                                  public CaptureVideoDataOutputSampleBufferDelegate,
                                  public std::enable_shared_from_this<RHCaptureManagerOld> {
public:
    static constexpr const char* kWriterQueueName = "Writer Queue";

    static std::shared_ptr<RHCaptureManagerOld> sharedManager();
    static void resetSharedForTesting();
    static std::shared_ptr<RHCaptureManagerOld> make();
    ~RHCaptureManagerOld() override;
    bool setUp();

    std::shared_ptr<CaptureSession> session() const override { return camera_.session(); }
    std::shared_ptr<CaptureDevice> currentDevice() const override { return camera_.currentDevice(); }
    void setDelegate(std::weak_ptr<RHCaptureManagerDelegate> delegate) override;
    void setUpBackgroundObserver() override;
    void clearUpBackgroundObserver() override;
    void resetWriter() override;
    double recordSpeed() const override { return pace_.recordSpeed(); }
    void setRecordSpeed(double speed) override;
    void startRecording() override;
    void pauseRecording() override;
    bool recording() const override { return pace_.running(); }
    MediaTime currentFrame() const override;
    void endRecordingWithCompletion(RHCaptureCompletion completion) override;
    void cancelRecordingWithCompletion(RHCaptureCompletion completion) override;
    std::vector<std::string> recordedClipsURLs() const override;
    void setFocusAt(Point pointOfInterest) override { camera_.setFocusAt(pointOfInterest); }
    void useFrontCamera() override { camera_.useFrontCamera(); }
    void useRearCamera() override { camera_.useRearCamera(); }
    void cleanRecordedVideos() override;

    FilterRef filter() const;
    void setFilter(FilterRef filter);

    void appEnterBackground();
    void appBecomeActive();

    // Camera queue.
    void captureOutput(CaptureOutput& output, const SampleBufferRef& sampleBuffer,
                       CaptureConnection& connection) override;

    uint64_t refusedFrameCount() const { return refusedFrames_.load(); }
    const std::shared_ptr<SerialQueue>& cameraQueue() const { return camera_.queue(); }
    // Waits until the open writer's queue has run what was queued on it (tests).
    void waitForWriterQueue();
    // Runs on the camera queue for each admitted frame, before the frame takes the recorder's lock.
    void setFrameAdmittedHookForTesting(std::function<void()> hook) { frameAdmittedHookForTesting_ = std::move(hook); }

private:
    struct Writer;
    RHCaptureManagerOld() = default;
    void setUpWriterLocked();
    void closeLocked(bool keepLength, RHCaptureCompletion completion);
    void cancelWriterLocked();

    RHCaptureCamera camera_;
    mutable std::mutex configMu_;  // delegate_, filter_, clips_
    std::weak_ptr<RHCaptureManagerDelegate> delegate_;
    FilterRef filter_;
    std::vector<std::string> clips_;

    RHRecordingPace pace_;

    mutable std::mutex mu_;  // the recorder's lock: writer swaps, and queuing appends
    std::shared_ptr<Writer> writer_;
    std::atomic<bool> recordedDataInCurrentFile_{false};

    // Nanoseconds on the camera's clock.
    std::atomic<int64_t> currentFrameNanos_{0};
    std::atomic<int64_t> currentTotalFrameNanos_{0};
    std::atomic<uint64_t> refusedFrames_{0};
    std::function<void()> frameAdmittedHookForTesting_;
};

}  // namespace rh
