/*
 * Builds a capture session around a rear and a front camera and keeps its settings consistent
 * while the side changes. setUp() stores the session and inputs first, because the format, side
 * and connection steps after it work from those members. A switch swaps the session's input and
 * then sets the connection up again. mu_ guards the members and is not recursive, so it is let go
 * before a method that takes it is called. The clip file helpers at the end are static and use
 * none of this state.
 */
#include "media/RHCaptureCamera.h"

#include <filesystem>

#include "common/AppFileManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigurationUtil.h"

namespace rh {

RHCaptureCamera::RHCaptureCamera() : queue_(std::make_shared<SerialQueue>(kCameraQueueName)) {}

// session() hands out a copy of the pointer, so stopRunning() is called without mu_ held.
RHCaptureCamera::~RHCaptureCamera() {
    if (auto s = session()) s->stopRunning();
}

bool RHCaptureCamera::setUp(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate, bool recordErrors) {
    auto rear = rearCamera();
    auto front = frontCamera();
    std::shared_ptr<CaptureDevice> device = rear;
    if (!device) {
        RH_LOG(Error) << "No Rear Camera found";
        device = front;
        if (!device) {
            RH_LOG(Error) << "No Camera found";
            return false;
        }
    }
    auto session = CaptureSession::make();
    std::optional<Error> inputError;
    std::shared_ptr<CaptureDeviceInput> inputs[2];
    const std::shared_ptr<CaptureDevice> cameras[2] = {rear, front};
    // Index 0 is the rear camera and 1 the front one. A camera whose input fails keeps a null
    // entry, and the set-up goes on with the other.
    for (int i = 0; i < 2; ++i) {
        if (!cameras[i]) continue;
        auto input = CaptureDeviceInput::make(cameras[i]);
        if (!input) {
            inputError = input.error();
            RH_LOG(Error) << "camera input: " << inputError->localizedDescription();
            continue;
        }
        if (session->canAddInput(*input)) inputs[i] = *input;
    }
    if (inputError && recordErrors) RHAnalyticsUtil::logError(*inputError);
    {
        // Stored before resetCamera() runs, since switchTo() finds the session and the wanted
        // input only through these members.
        std::lock_guard<std::mutex> lock(mu_);
        currentDevice_ = device;
        session_ = session;
        rearInput_ = inputs[0];
        frontInput_ = inputs[1];
    }
    if (front) configureCameraForHighestFrameRateForDevice(front);
    if (rear) configureCameraForHighestFrameRateForDevice(rear);
    // On a first set-up output_ is still null here, so the resetConnection() inside the switch
    // returns early; the call at the end of setUp() does that work.
    resetCamera();

    auto output = CaptureVideoDataOutput::make();
    // The delegate may hold the camera queue for a while; late frames are then dropped instead of
    // piling up.
    output->setAlwaysDiscardsLateVideoFrames(true);
    output->setSampleBufferDelegate(std::move(delegate), queue_);
    if (!session->canAddOutput(output)) {
        RH_LOG(Error) << "Can't add output";
        if (recordErrors) {
            Value info = Value::dictionary();
            info.set("reason", Value("capture manager set up cannot add output"));
            RHAnalyticsUtil::logError(Error(std::string(kErrorDomain), 0, std::move(info)));
        }
        return false;
    }
    session->beginConfiguration();
    session->addOutput(output);
    session->commitConfiguration();
    {
        std::lock_guard<std::mutex> lock(mu_);
        output_ = output;
        session->setSessionPreset(bestPresetDimension_);
    }
    // The output has a video connection only once it has been added to the session, so orientation
    // and mirroring come last.
    resetConnection();
    return true;
}

std::optional<CaptureDeviceFormat> RHCaptureCamera::bestFormat(const CaptureDevice& device, CaptureSessionPreset* preset) {
    auto window = Device::windowFrame();
    // Without a window the larger size is chosen.
    const bool small = window && window->size.height == 480;
    if (preset) *preset = small ? CaptureSessionPreset::Preset640x480 : CaptureSessionPreset::Preset1280x720;
    const std::string text = small ? "640x 480" : "1280x 720";
    std::optional<CaptureDeviceFormat> best;
    for (const auto& format : device.formats()) {
        // The text is searched for literally, including the space after the "x".
        if (format.description().find(text) == std::string::npos || format.mediaSubType != PixelFormat::NV12FullRange) {
            continue;
        }
        for (const auto& range : format.videoSupportedFrameRateRanges) {
            // A range of 2 to 30 or 2 to 60 passes; 30 to 30 and 2 to 24 do not. The break leaves
            // only the loop over ranges, so a later format can still replace this one.
            if (range.maxFrameRate >= 30 && range.minFrameRate < 30) {
                best = format;
                break;
            }
        }
    }
    return best;
}

void RHCaptureCamera::configureCameraForHighestFrameRateForDevice(const std::shared_ptr<CaptureDevice>& device) {
    CaptureSessionPreset preset;
    auto best = bestFormat(*device, &preset);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The preset depends on the window and not on the device, and it is stored even when no
        // format matches or the device cannot be locked.
        bestPresetDimension_ = preset;
    }
    if (best && device->lockForConfiguration()) {
        device->setActiveFormat(*best);
        // Equal shortest and longest frame durations of 1/30 s hold the camera at 30 frames a
        // second.
        device->setActiveVideoMinFrameDuration(MediaTime::make(1, 30));
        device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 30));
        device->unlockForConfiguration();
    }
}

void RHCaptureCamera::resetCamera() {
    if (RHConfigurationUtil::sharedInstance().usingFrontFacingCamera().boolValue()) {
        useFrontCamera();
    } else {
        useRearCamera();
    }
}

// Takes mu_ itself, so callers must have let it go. It runs after each completed switch, because
// swapping inputs gives the output a new connection without the earlier orientation and mirroring.
void RHCaptureCamera::resetConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!session_ || !output_) return;
    session_->beginConfiguration();
    if (CaptureConnection* c = output_->connectionWithMediaType(MediaType::Video)) {
        if (c->isVideoOrientationSupported()) c->setVideoOrientation(CaptureVideoOrientation::Portrait);
        if (c->isVideoMirroringSupported()) {
            c->setVideoMirrored(currentDevice_ && currentDevice_->position() == CaptureDevicePosition::Front);
        }
    }
    session_->commitConfiguration();
}

void RHCaptureCamera::switchTo(bool front) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto wanted = front ? frontInput_ : rearInput_;
        // Leaving here keeps the current camera and its connection as they are.
        if (!wanted || !session_) return;
        session_->beginConfiguration();
        // Both inputs are taken out because nothing here records which one is attached. The swap
        // sits in one configuration block, so the running session takes it as a single change.
        if (rearInput_) session_->removeInput(rearInput_);
        if (frontInput_) session_->removeInput(frontInput_);
        session_->addInput(wanted);
        currentDevice_ = wanted->device();
        if (front) session_->setSessionPreset(bestPresetDimension_);
        session_->commitConfiguration();
    }
    resetConnection();
}

void RHCaptureCamera::setFocusAt(Point pointOfInterest) {
    auto device = currentDevice();
    if (!device) return;
    device->lockForConfiguration();  // whether the lock succeeds is not examined
    if (device->isFocusPointOfInterestSupported()) {
        // The point is set before the mode, because setting the mode is what starts focusing at
        // the new point; exposure below works the same way.
        device->setFocusPointOfInterest(pointOfInterest);
        device->setFocusMode(CaptureFocusMode::ContinuousAutoFocus);
    }
    if (device->isExposurePointOfInterestSupported()) {
        device->setExposurePointOfInterest(pointOfInterest);
        device->setExposureMode(CaptureExposureMode::ContinuousAutoExposure);
    }
    device->unlockForConfiguration();
}

std::shared_ptr<CaptureSession> RHCaptureCamera::session() const {
    std::lock_guard<std::mutex> lock(mu_);
    return session_;
}

std::shared_ptr<CaptureDevice> RHCaptureCamera::currentDevice() const {
    std::lock_guard<std::mutex> lock(mu_);
    return currentDevice_;
}

CaptureSessionPreset RHCaptureCamera::bestPresetDimension() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bestPresetDimension_;
}

// Counts up from the number given: with 2 listed clips and "2.mov" still on disk the answer is
// "3.mov". An error while looking a file up counts as "not there" and ends the search. No file is
// created, so the name is taken only once a writer uses it.
std::string RHCaptureCamera::nextClipPath(size_t listedClips) {
    const std::string folder = AppFileManager::workplacePath();
    std::error_code ec;
    std::string path;
    do {
        path = folder + "/" + std::to_string(listedClips++) + ".mov";
    } while (std::filesystem::exists(path, ec));
    return path;
}

void RHCaptureCamera::discardFailedClip(const std::string& path, const std::shared_ptr<AssetWriter>& writer,
                                        const Error& error) {
    // The writer lets go of the file before it is removed. A file that is already gone is no
    // error, as ec is not looked at.
    if (writer) writer->cancelWriting();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    RH_LOG(Error) << "clip writer failed: " << error.localizedDescription();
    RHAnalyticsUtil::logError(error);
}

// The writer may be null, as when it could not be created; the fallback text then makes an error
// with code 0.
Error RHCaptureCamera::writerError(const std::shared_ptr<AssetWriter>& writer, std::string_view fallback) {
    if (writer && writer->error()) return *writer->error();
    return Error(std::string(kErrorDomain), int64_t(0), fallback);
}

}  // namespace rh
