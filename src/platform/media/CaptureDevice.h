// The camera side of the capture layer: devices with their formats and settings, the process-wide
// device list (tests edit it), device inputs, per-media-type authorisation, and the frame sources
// that stand in for camera sensors (a painted synthetic picture, or a movie file decoded in a loop).
//
// There is no camera on this machine. The default device list holds a back and a front synthetic
// camera with a phone camera's formats; tests replace the list with setDevices().
//
// Threads: every class here is safe from any thread. A frame source is driven by one capture
// session at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/foundation/Geometry.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace rh {

enum class CaptureDevicePosition { Unspecified, Back, Front };
enum class CaptureTorchMode { Off, On, Auto };
enum class CaptureFlashMode { Off, On, Auto };
enum class CaptureFocusMode { Locked, AutoFocus, ContinuousAutoFocus };
enum class CaptureExposureMode { Locked, AutoExpose, ContinuousAutoExposure };

struct CaptureFrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
};

// One capture format. The description reads like "<CaptureDeviceFormat: 'vide'/'420f' 1280x 720,
// { 2- 30 fps}>": width, "x", the height right-aligned in four places.
struct CaptureDeviceFormat {
    PixelFormat mediaSubType = PixelFormat::NV12FullRange;
    int width = 0;
    int height = 0;
    std::vector<CaptureFrameRateRange> videoSupportedFrameRateRanges;

    std::string description() const;
    bool operator==(const CaptureDeviceFormat& o) const {
        return mediaSubType == o.mediaSubType && width == o.width && height == o.height;
    }
};

// Paints frame n of a camera into `out` (NV12 full range at the size the session delivers).
class CaptureFrameSource {
public:
    virtual ~CaptureFrameSource() = default;
    virtual Status fill(PixelBuffer& out, int64_t frameIndex) = 0;
};

// A picture painted by a callback (tests pass the frame-index stamp painter); the default paints
// a moving gradient.
class SyntheticCaptureSource final : public CaptureFrameSource {
public:
    using Painter = std::function<void(PixelBuffer& out, int64_t frameIndex)>;
    explicit SyntheticCaptureSource(Painter painter = {});
    Status fill(PixelBuffer& out, int64_t frameIndex) override;

private:
    Painter painter_;
};

// A movie file's first video track decoded in a loop, each picture scaled to the delivered size.
// A file that cannot be opened or decoded fails every fill (the session logs it once and drops
// those frames).
class FileCaptureSource final : public CaptureFrameSource {
public:
    explicit FileCaptureSource(std::string path);
    ~FileCaptureSource() override;
    Status fill(PixelBuffer& out, int64_t frameIndex) override;
    const std::string& path() const { return path_; }

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

class CaptureDevice : public std::enable_shared_from_this<CaptureDevice> {
public:
    static std::shared_ptr<CaptureDevice> makeCamera(std::string uniqueID, CaptureDevicePosition position,
                                                     std::vector<CaptureDeviceFormat> formats,
                                                     std::shared_ptr<CaptureFrameSource> source = nullptr);
    // A phone camera's formats: 640x480, 1280x720 and 1920x1080, each in '420v' and '420f', the
    // 1280x720 ones also with a 60 fps range.
    static std::vector<CaptureDeviceFormat> standardFormats();

    // The video devices, in list order.
    static std::vector<std::shared_ptr<CaptureDevice>> devices();
    static void setDevices(std::vector<std::shared_ptr<CaptureDevice>> devices);
    // Back to the default list (a back and a front synthetic camera).
    static void resetDevicesForTesting();
    // The last device of the list at that position (nullptr when there is none).
    static std::shared_ptr<CaptureDevice> lastDeviceAtPosition(CaptureDevicePosition position);

    const std::string& uniqueID() const { return uniqueID_; }
    CaptureDevicePosition position() const { return position_; }
    const std::shared_ptr<CaptureFrameSource>& frameSource() const { return source_; }

    bool hasTorch() const;
    bool hasFlash() const;
    void setHasTorchAndFlash(bool torch, bool flash);
    CaptureTorchMode torchMode() const;
    CaptureFlashMode flashMode() const;
    bool isTorchModeSupported(CaptureTorchMode mode) const;
    bool isFlashModeSupported(CaptureFlashMode mode) const;

    // Changes below need the configuration lock; without it (or for an unsupported value) they
    // change nothing and answer false.
    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    // Tests: make lockForConfiguration fail (another client holds the device).
    void setLockRefused(bool refused);

    bool setTorchMode(CaptureTorchMode mode);
    bool setFlashMode(CaptureFlashMode mode);

    std::vector<CaptureDeviceFormat> formats() const;
    CaptureDeviceFormat activeFormat() const;
    bool setActiveFormat(const CaptureDeviceFormat& format);
    MediaTime activeVideoMinFrameDuration() const;
    MediaTime activeVideoMaxFrameDuration() const;
    bool setActiveVideoMinFrameDuration(MediaTime t);
    bool setActiveVideoMaxFrameDuration(MediaTime t);

    bool isFocusPointOfInterestSupported() const;
    bool isExposurePointOfInterestSupported() const;
    void setPointsOfInterestSupported(bool focus, bool exposure);
    Point focusPointOfInterest() const;
    Point exposurePointOfInterest() const;
    CaptureFocusMode focusMode() const;
    CaptureExposureMode exposureMode() const;
    bool setFocusPointOfInterest(Point p);
    bool setExposurePointOfInterest(Point p);
    bool setFocusMode(CaptureFocusMode mode);
    bool setExposureMode(CaptureExposureMode mode);

    // Tests: device inputs made for this device fail (the camera is in use elsewhere).
    void setInputUnavailable(bool unavailable);
    bool isInputUnavailable() const;

private:
    CaptureDevice() = default;
    bool lockedLocked() const { return locked_; }

    std::string uniqueID_;
    CaptureDevicePosition position_ = CaptureDevicePosition::Unspecified;
    std::shared_ptr<CaptureFrameSource> source_;
    mutable std::mutex mu_;
    bool locked_ = false;
    bool lockRefused_ = false;
    bool inputUnavailable_ = false;
    bool hasTorch_ = false;
    bool hasFlash_ = false;
    CaptureTorchMode torch_ = CaptureTorchMode::Off;
    CaptureFlashMode flash_ = CaptureFlashMode::Off;
    std::vector<CaptureDeviceFormat> formats_;
    CaptureDeviceFormat active_;
    MediaTime minFrameDuration_ = MediaTime::make(1, 30);
    MediaTime maxFrameDuration_ = MediaTime::make(1, 30);
    bool focusPoiSupported_ = true;
    bool exposurePoiSupported_ = true;
    Point focusPoint_{0.5, 0.5};
    Point exposurePoint_{0.5, 0.5};
    CaptureFocusMode focusMode_ = CaptureFocusMode::ContinuousAutoFocus;
    CaptureExposureMode exposureMode_ = CaptureExposureMode::ContinuousAutoExposure;
};

// rearCamera / frontCamera: the last device at that position.
std::shared_ptr<CaptureDevice> rearCamera();
std::shared_ptr<CaptureDevice> frontCamera();

class CaptureDeviceInput {
public:
    // Fails for a missing device or one whose input is unavailable.
    static Result<std::shared_ptr<CaptureDeviceInput>> make(std::shared_ptr<CaptureDevice> device);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

private:
    CaptureDeviceInput() = default;
    std::shared_ptr<CaptureDevice> device_;
};

enum class CaptureAuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

// Camera and microphone permission. A request while the status is not determined asks "the user"
// (the answer tests set, granting by default) and stores the result; the handler runs on the
// global queue, never on the caller's thread.
class CaptureAuthorization {
public:
    static CaptureAuthorizationStatus status(MediaType type);
    static void setStatus(MediaType type, CaptureAuthorizationStatus status);
    static void setUserAnswer(bool grants);
    static void requestAccess(MediaType type, std::function<void(bool granted)> handler);
    static void resetForTesting();  // both not determined, the user grants
};

}  // namespace rh
