// RHCaptureCamera: the half that both recorders share: the choice of camera, the capture
// session with one device input per camera, the camera format, the side restored from the
// settings, the video data output on the serial camera queue, the portrait (and, for the front
// camera, mirrored) connection, camera switches and the focus point; and the clip files' names and the
// discarding of a failed clip.
//
// Threads: set-up, switches and focus on the main thread; the getters from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/dispatch/Queues.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/CaptureSession.h"

namespace rh {

class RHCaptureCamera {
public:
    static constexpr const char* kCameraQueueName = "AVCaptureVideoDataOutputDelegateQueue";
    static constexpr const char* kErrorDomain = "com.reelhop.workshop";

    RHCaptureCamera();
    ~RHCaptureCamera();

    // Picks the camera (rear, else front, else none: "No Rear Camera found", "No Camera found"),
    // builds the session and inputs, chooses the formats, restores the side and adds the output
    // that delivers frames to `delegate`. With `recordErrors` the last input error and a refused
    // output are recorded as app errors as well as logged. Answers whether the camera is usable.
    bool setUp(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate, bool recordErrors);

    std::shared_ptr<CaptureSession> session() const;
    std::shared_ptr<CaptureDevice> currentDevice() const;
    CaptureSessionPreset bestPresetDimension() const;
    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

    // Nothing happens when the wanted camera has no input.
    void useFrontCamera() { switchTo(true); }
    void useRearCamera() { switchTo(false); }
    void setFocusAt(Point pointOfInterest);

    // The camera format for the window: "1280x 720" (or "640x 480" on 480-point-tall windows),
    // '420f', a frame-rate range reaching 30 and starting below it; the last such format wins.
    static std::optional<CaptureDeviceFormat> bestFormat(const CaptureDevice& device, CaptureSessionPreset* preset);

    // Clip files shared by both recorders. The path of the next clip: "<n>.mov" in the working
    // folder, n the number of listed clips, moved on past names whose file is still there (a clip
    // still finishing keeps its name).
    static std::string nextClipPath(size_t listedClips);
    // A clip whose writer failed: the writer is cancelled, the file removed, the error logged and
    // recorded.
    static void discardFailedClip(const std::string& path, const std::shared_ptr<AssetWriter>& writer,
                                  const Error& error);
    // The error of a writer that cannot finish a clip (its own, or `fallback`).
    static Error writerError(const std::shared_ptr<AssetWriter>& writer, std::string_view fallback);

private:
    void configureCameraForHighestFrameRateForDevice(const std::shared_ptr<CaptureDevice>& device);
    void resetCamera();
    void resetConnection();
    void switchTo(bool front);

    std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mu_;
    std::shared_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureDevice> currentDevice_;
    std::shared_ptr<CaptureDeviceInput> rearInput_, frontInput_;
    std::shared_ptr<CaptureVideoDataOutput> output_;
    CaptureSessionPreset bestPresetDimension_ = CaptureSessionPreset::Preset1280x720;
};

}  // namespace rh
