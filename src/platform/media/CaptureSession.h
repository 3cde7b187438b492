// The session side of the capture layer: a capture session with device inputs and outputs, the
// video data output and its connection.
//
// Frames: NV12 full range ('420f') at the preset's size (landscape, 1280x720 for the 1280x720
// preset), 720x1280 under a portrait connection, mirrored left to right when the connection asks,
// 30 a second, each stamped with its capture time on the monotonic host clock (nanoseconds, never
// 0) and a duration of 1/30 s. The picture comes from the frame source of the first input's device.
//
// Pacing: RealTime produces a frame every 1/30 s on the session's own thread ("CaptureSession")
// from startRunning to stopRunning. Manual produces nothing by itself: stepFrames(n) makes n frames
// on the calling thread (by default waiting until each output's delegate has handled each one), and
// skipFrames(n) lets n frame times pass without frames (late or lost frames), so capture times
// keep the camera's grid.
//
// The video data output calls its delegate on the serial queue it was given. With
// alwaysDiscardsLateVideoFrames (the default) a frame that arrives while the delegate is still busy
// with an earlier one is dropped and counted.
//
// Threads: configuration from any thread (one at a time, the app's main thread); the session's
// state is guarded by its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/SampleBuffer.h"

namespace rh {

class CaptureSession;
class CaptureOutput;

enum class CaptureVideoOrientation { Portrait, PortraitUpsideDown, LandscapeRight, LandscapeLeft };
enum class CaptureSessionPreset { High, Medium, Low, Preset640x480, Preset1280x720, Preset1920x1080, Photo };
enum class CapturePacing { RealTime, Manual };

// The picture size (landscape) a preset gives.
Size captureSizeForPreset(CaptureSessionPreset preset);

class CaptureConnection {
public:
    bool isVideoOrientationSupported() const { return true; }
    CaptureVideoOrientation videoOrientation() const { return orientation_.load(); }
    void setVideoOrientation(CaptureVideoOrientation o) { orientation_.store(o); }
    bool isVideoMirroringSupported() const { return true; }
    bool isVideoMirrored() const { return mirrored_.load(); }
    void setVideoMirrored(bool m) { mirrored_.store(m); }

private:
    std::atomic<CaptureVideoOrientation> orientation_{CaptureVideoOrientation::LandscapeRight};
    std::atomic<bool> mirrored_{false};
};

class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;
    // The output's connection for a media type (video only here), nullptr for others.
    CaptureConnection* connectionWithMediaType(MediaType type) {
        return type == MediaType::Video ? &connection_ : nullptr;
    }

protected:
    friend class CaptureSession;
    virtual void deliver(const SampleBufferRef& frame, bool waitForDelegate) = 0;
    CaptureConnection connection_;
};

class CaptureVideoDataOutputSampleBufferDelegate {
public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    virtual void captureOutput(CaptureOutput& output, const SampleBufferRef& sampleBuffer,
                               CaptureConnection& connection) = 0;
};

class CaptureVideoDataOutput final : public CaptureOutput, public std::enable_shared_from_this<CaptureVideoDataOutput> {
public:
    static std::shared_ptr<CaptureVideoDataOutput> make();

    bool alwaysDiscardsLateVideoFrames() const { return discardLate_.load(); }
    void setAlwaysDiscardsLateVideoFrames(bool v) { discardLate_.store(v); }
    // The delegate is held weakly; the queue must outlive the output.
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<Executor> queue);

    uint64_t deliveredFrameCount() const { return delivered_.load(); }
    uint64_t droppedFrameCount() const { return dropped_.load(); }

private:
    CaptureVideoDataOutput() = default;
    void deliver(const SampleBufferRef& frame, bool waitForDelegate) override;

    std::mutex mu_;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;
    std::shared_ptr<Executor> queue_;
    std::atomic<bool> discardLate_{true};
    std::atomic<int> busy_{0};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> dropped_{0};
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> make(CapturePacing pacing = defaultPacing());
    ~CaptureSession();

    // The pacing of sessions made without one (tests choose Manual).
    static CapturePacing defaultPacing();
    static void setDefaultPacing(CapturePacing pacing);
    // Tests: every session refuses outputs (canAddOutput answers false).
    static void setRefusesOutputs(bool refuses);
    // The most recently made session (the recorder builds its own; tests step its frames).
    static std::shared_ptr<CaptureSession> lastMadeSession();
    static void resetForTesting();

    void beginConfiguration();
    void commitConfiguration();
    bool isConfiguring() const;

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    void addInput(std::shared_ptr<CaptureDeviceInput> input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(std::shared_ptr<CaptureOutput> output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    CaptureSessionPreset sessionPreset() const;
    bool canSetSessionPreset(CaptureSessionPreset preset) const;
    void setSessionPreset(CaptureSessionPreset preset);

    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_.load(); }
    CapturePacing pacing() const { return pacing_; }

    // Manual pacing (running sessions only). Answers the frames made.
    int stepFrames(int count, bool waitForDelegates = true);
    void skipFrames(int count);
    // Capture time of frame n since the session started (nanoseconds on the host clock).
    int64_t frameTimeNanos(int64_t frameIndex) const;

    // The latest frame made (for preview layers); nullptr before the first.
    SampleBufferRef latestFrame() const;
    int64_t framesMade() const { return nextFrame_.load(); }

private:
    explicit CaptureSession(CapturePacing pacing) : pacing_(pacing) {}
    bool produceFrame(bool waitForDelegates);
    // One turn of the real-time thread: answers how long to sleep before the next (0: at once).
    int64_t realTimeStep();

    const CapturePacing pacing_;
    mutable std::mutex mu_;
    int configuring_ = 0;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    CaptureSessionPreset preset_ = CaptureSessionPreset::High;
    SampleBufferRef latest_;
    std::shared_ptr<PixelBufferPool> pool_;
    bool sourceFailureLogged_ = false;

    std::atomic<bool> running_{false};
    std::atomic<int64_t> nextFrame_{0};
    std::atomic<int64_t> baseNanos_{0};
    std::mutex produceMu_;  // one frame at a time
    std::mutex threadMu_;
    std::thread thread_;
    std::atomic<bool> stopThread_{false};
};

}  // namespace rh
