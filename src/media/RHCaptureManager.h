// The recorder behind the capture screen: numbered clip files from the camera at the record speed,
// with the processed voice in original-sound mode, and live-moment stills.
//
// RHCaptureRecorder is the one interface of both recorders. The operations the older recorder
// (RHCaptureManagerOld) lacks are the interface's defaults: they answer zero, empty or false and do
// nothing. RHCaptureManager::sharedManager() hands out the older recorder when the system version,
// compared numerically with "8", is smaller.
//
// Timing: within a clip the n-th written frame is presented at the sum of the retimed intervals
// (capture interval x record speed) of the frames written before it; the first kept frame of each
// hold only starts the interval measurement. At speeds below 1 surplus frames are dropped (one in
// filterFactor is kept). A clip's file lasts exactly its length: the writer's session ends there.
//
// Voice: the engine's processed buffers are written on the render thread through the writer's
// real-time append (no allocation, no lock). The open clip's audio input is reached through a
// RealtimeHandoff, so a swapped writer's input is never touched and never freed on the render
// thread. A clip's voice is one run stamped by its own sample count from the clip's first written
// frame (time 0); buffers before it are dropped.
//
// A clip whose writer failed is not listed, its length not counted, its file removed, and
// endRecordingWithCompletion passes the error on, also when that clip was closed earlier (by
// nextClip or on entering the background: the recording lacks its segment); a cancel or a writer
// reset forgets it.
//
// Threads: the capture screen's operations and the delegate calls on the main thread; frames on
// the serial camera queue "AVCaptureVideoDataOutputDelegateQueue"; voice on the engine's render
// thread; clip writers complete on their writer threads. The recorder's lock guards writer swaps
// and appends; a leaf lock guards the clip list, the times and the stills.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/RHAudioEngineWrapper.h"
#include "media/RHCaptureCamera.h"
#include "media/RHRecordingPace.h"
#include "platform/audio/RealtimeHandoff.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/CaptureSession.h"
#include "platform/media/MediaTime.h"

namespace rh {

class RHCaptureRecorder;

// One closed clip: its file's path, its retimed length, the user's "deleted" mark.
struct RHCaptureClip {
    std::string url;
    MediaTime length;
    bool deleted = false;
    // Frames counted in `length` that the writer could not take (not ready in time, or failed).
    uint64_t refusedFrames = 0;
};

// Both optional (empty defaults); main queue.
class RHCaptureManagerDelegate {
public:
    virtual ~RHCaptureManagerDelegate() = default;
    // After every appended frame (the recorded time), or in live-moment mode after every still (the
    // number of stills as seconds).
    virtual void captureManagerDidRecordedFrameAtRationalTime(RHCaptureRecorder& manager, MediaTime time) {
        (void)manager;
        (void)time;
    }
    // After removeLastClip marked a clip, with the new total time (synchronously).
    virtual void captureManagerResetTimeAtRationalTime(RHCaptureRecorder& manager, MediaTime time) {
        (void)manager;
        (void)time;
    }
};

using RHCaptureCompletion = std::function<void(std::optional<Error> error)>;

class RHCaptureRecorder {
public:
    virtual ~RHCaptureRecorder() = default;

    virtual std::shared_ptr<CaptureSession> session() const = 0;
    virtual std::shared_ptr<CaptureDevice> currentDevice() const = 0;
    virtual void setDelegate(std::weak_ptr<RHCaptureManagerDelegate> delegate) = 0;
    virtual void setUpBackgroundObserver() = 0;
    virtual void clearUpBackgroundObserver() = 0;
    virtual void resetWriter() = 0;
    virtual double recordSpeed() const = 0;
    virtual void setRecordSpeed(double speed) = 0;
    virtual void startRecording() = 0;
    virtual void pauseRecording() = 0;
    virtual bool recording() const = 0;
    virtual MediaTime currentFrame() const = 0;
    virtual void endRecordingWithCompletion(RHCaptureCompletion completion) = 0;
    virtual void cancelRecordingWithCompletion(RHCaptureCompletion completion) = 0;
    virtual std::vector<std::string> recordedClipsURLs() const = 0;
    virtual void setFocusAt(Point pointOfInterest) = 0;
    virtual void useFrontCamera() = 0;
    virtual void useRearCamera() = 0;
    virtual void cleanRecordedVideos() = 0;

    // What the older recorder lacks: zero, empty or false, and nothing done.
    virtual void nextClip() {}
    virtual MediaTime currentTotalTime() const { return MediaTime::zero(); }
    virtual std::vector<RHCaptureClip> recordedClips() const { return {}; }
    virtual bool canRemoveLastClip() const { return false; }
    virtual void removeLastClip() {}
    virtual bool recordVoice() const { return false; }
    virtual void setRecordVoice(bool recordVoice) { (void)recordVoice; }
    virtual std::optional<std::string> audioEffectURL() const { return std::nullopt; }
    virtual void setAudioEffectURL(std::optional<std::string> path) { (void)path; }
    virtual bool liveMoment() const { return false; }
    virtual void setLiveMoment(bool liveMoment) { (void)liveMoment; }
    virtual std::vector<ImagePtr> recordedImages() const { return {}; }
    virtual void resetRecordedImages() {}
};

// What the recorder needs of the voice-effect engine. The default forwards to
// RHAudioEngineWrapper::sharedInstance(); tests give their own (for example one whose start and
// stop only count, while the test drives the engine's offline render).
class RHCaptureVoiceEngine {
public:
    virtual ~RHCaptureVoiceEngine() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void load(const std::string& path) = 0;
    virtual void setEffects(RHAudioEngineWrapper::Effects effects) = 0;
    virtual AudioStreamDescription asbd() const = 0;
    virtual void setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate> delegate) = 0;

    static std::shared_ptr<RHCaptureVoiceEngine> shared();
    static std::shared_ptr<RHCaptureVoiceEngine> forEngine(RHAudioEngineWrapper& engine);
};

class RHCaptureManager final : public RHCaptureRecorder,
                               public CaptureVideoDataOutputSampleBufferDelegate,
                               public RHAudioEngineWrapperDelegate,
                               public std::enable_shared_from_this<RHCaptureManager> {
public:
    static constexpr int64_t kAppendFailCode = -16364;
    static constexpr const char* kErrorDomain = RHCaptureCamera::kErrorDomain;

    // The process-wide recorder (set up once, never retried), or the older one below version 8.
    static std::shared_ptr<RHCaptureRecorder> sharedManager();
    static bool shouldUseOldCaptureBehavior();
    // Drops the shared recorders (both kinds) and the voice engine seam.
    static void resetSharedForTesting();
    // The engine the recorders made from now on use (nullptr: the shared engine).
    static void setVoiceEngineForTesting(std::shared_ptr<RHCaptureVoiceEngine> engine);

    // A recorder that is not set up yet (sharedManager makes one and runs setUp).
    static std::shared_ptr<RHCaptureManager> make();
    ~RHCaptureManager() override;
    // Answers whether the camera is usable.
    bool setUp();

    std::shared_ptr<CaptureSession> session() const override;
    std::shared_ptr<CaptureDevice> currentDevice() const override;
    void setDelegate(std::weak_ptr<RHCaptureManagerDelegate> delegate) override;
    void setUpBackgroundObserver() override;
    void clearUpBackgroundObserver() override;
    void resetWriter() override;
    double recordSpeed() const override { return pace_.recordSpeed(); }
    void setRecordSpeed(double speed) override;
    int filterFactor() const { return pace_.filterFactor(); }
    void startRecording() override;
    void pauseRecording() override;
    bool recording() const override;
    MediaTime currentFrame() const override;
    void nextClip() override;
    void endRecordingWithCompletion(RHCaptureCompletion completion) override;
    void cancelRecordingWithCompletion(RHCaptureCompletion completion) override;
    MediaTime currentTotalTime() const override;
    std::vector<RHCaptureClip> recordedClips() const override;
    std::vector<std::string> recordedClipsURLs() const override;
    bool canRemoveLastClip() const override;
    void removeLastClip() override;
    bool recordVoice() const override { return recordVoice_.load(); }
    void setRecordVoice(bool recordVoice) override { recordVoice_.store(recordVoice); }
    std::optional<std::string> audioEffectURL() const override;
    void setAudioEffectURL(std::optional<std::string> path) override;
    bool liveMoment() const override { return liveMoment_.load(); }
    void setLiveMoment(bool liveMoment) override { liveMoment_.store(liveMoment); }
    std::vector<ImagePtr> recordedImages() const override;
    void resetRecordedImages() override;
    void setFocusAt(Point pointOfInterest) override;
    void useFrontCamera() override;
    void useRearCamera() override;
    void cleanRecordedVideos() override;

    // The application notifications' handlers.
    void appEnterBackground();
    void appBecomeActive();

    // Camera queue.
    void captureOutput(CaptureOutput& output, const SampleBufferRef& sampleBuffer,
                       CaptureConnection& connection) override;
    // Render thread.
    void audioEngine(RHAudioEngineWrapper& engine, const AudioTimeStamp* time, uint32_t numberOfFrames,
                     const AudioBufferList* buffer) override;

    // Observability for tests and benchmarks.
    uint64_t refusedFrameCount() const { return refusedFrames_.load(); }
    uint64_t droppedVoiceBufferCount() const { return droppedVoiceBuffers_.load(); }
    const std::shared_ptr<SerialQueue>& cameraQueue() const { return camera_.queue(); }
    // The open clip writer's path (empty when none is open), and the writer itself.
    std::string currentWriterPath() const;
    std::shared_ptr<AssetWriter> currentWriterForTesting() const;
    // Runs on the writer's thread when a closed clip has been written, before it is listed.
    void setClipFinishHookForTesting(std::function<void()> hook) { clipFinishHookForTesting_ = std::move(hook); }

    // The sink through which the render thread reaches the open clip's audio input.
    struct VoiceSink;

private:
    struct ClipWriter;
    struct VoiceSlot;
    RHCaptureManager();

    void setUpWriterLocked();
    // Closes the open clip (the recorder's lock held). `addToTotal`: its length joins the total
    // once it is listed. The completion runs when the file is finished (on the writer's thread),
    // or at once when the clip has no data.
    void closeClipLocked(bool addToTotal, RHCaptureCompletion completion);
    void noteClosedClipError(std::optional<Error> error);
    void forgetClosedClipError();
    void cancelWriterLocked();
    void appendBuffer(const PixelBufferRef& pixels, MediaTime duration, uint64_t hold);
    void takeStill(const SampleBufferRef& sample);
    void postDidRecord(std::optional<MediaTime> stillCount);

    std::shared_ptr<RHCaptureVoiceEngine> engine_;
    RHCaptureCamera camera_;
    mutable std::mutex configMu_;  // delegate_, audioEffectURL_
    std::weak_ptr<RHCaptureManagerDelegate> delegate_;
    std::optional<std::string> audioEffectURL_;

    RHRecordingPace pace_;
    std::atomic<bool> recordVoice_{false};
    std::atomic<bool> liveMoment_{false};
    std::atomic<bool> skipAudioEngineStatusChange_{false};

    // The recorder's lock: writer swaps and appends.
    mutable std::mutex mu_;
    std::shared_ptr<ClipWriter> writer_;
    bool recordedDataInCurrentFile_ = false;

    // Camera queue only (reset from the main thread under the leaf lock).
    mutable std::mutex stateMu_;  // leaf: never held while waiting
    MediaTime currentFrame_ = MediaTime::zero();
    // The first error of a clip closed before the recording's end (next clip, background), which
    // the end reports.
    std::optional<Error> closedClipError_;
    MediaTime currentTotalFrame_ = MediaTime::zero();
    uint64_t clipEpoch_ = 0;
    uint64_t recordingGeneration_ = 0;  // a new recording (set-up, reset, cancel): older completions are dropped
    std::function<void()> clipFinishHookForTesting_;
    std::vector<RHCaptureClip> clips_;
    std::vector<ImagePtr> livePhotosFrames_;
    MediaTime lastLivePhotoSampleTime_ = MediaTime::zero();

    RealtimeHandoff<VoiceSlot> voiceHandoff_;
    std::atomic<uint64_t> refusedFrames_{0};
    std::atomic<uint64_t> droppedVoiceBuffers_{0};
};

}  // namespace rh
