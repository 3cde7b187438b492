/*
 * Models cameras in software: a process-wide device list, per-device settings, picture sources
 * that fill NV12 buffers, and a simulated permission prompt. Device setters for torch, flash,
 * format, frame duration, focus and exposure return false unless lockForConfiguration() has
 * succeeded first. Each device guards its changeable state with its own mutex, while the list and
 * the permission state have separate ones. A device gets its pictures from a CaptureFrameSource,
 * either a painted pattern or a movie file read in a loop.
 */
#include "platform/media/CaptureDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace capture_device_detail {

// Guards deviceList(), which hands out a bare reference: devices() and setDevices() hold this for
// as long as they use it.
std::mutex& listMutex() {
    static std::mutex mu;
    return mu;
}

std::vector<std::shared_ptr<CaptureDevice>> defaultCameras() {
    auto back = CaptureDevice::makeCamera("camera.back", CaptureDevicePosition::Back, CaptureDevice::standardFormats());
    back->setHasTorchAndFlash(true, true);
    auto front =
        CaptureDevice::makeCamera("camera.front", CaptureDevicePosition::Front, CaptureDevice::standardFormats());
    return {back, front};
}

std::vector<std::shared_ptr<CaptureDevice>>& deviceList() {
    // Built on first use, so no camera is created during static initialisation on account of this
    // list.
    static std::vector<std::shared_ptr<CaptureDevice>> list = defaultCameras();
    return list;
}

// Copies an NV12 picture of the same size plane by plane.
void copyNv12(const PixelBuffer& src, PixelBuffer& dst) {
    for (int plane = 0; plane < 2; ++plane) {
        int rows = std::min(src.planeHeight(plane), dst.planeHeight(plane));
        size_t bytes = size_t(std::min(src.bytesPerRow(plane), dst.bytesPerRow(plane)));
        // Strides can include padding, so the copy stops at the visible width: one byte a pixel
        // for luma, two a sample for interleaved chroma. A 640 pixel wide picture has 320 chroma
        // samples, so 640 bytes a row in both planes, whatever the strides.
        bytes = std::min(bytes, size_t(dst.planeWidth(plane)) * (plane == 0 ? 1 : 2));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(dst.baseAddress(plane) + size_t(y) * size_t(dst.bytesPerRow(plane)),
                        src.baseAddress(plane) + size_t(y) * size_t(src.bytesPerRow(plane)), bytes);
        }
    }
}

// A media type with no entry in status has not been asked about yet; grants is the answer the
// simulated user will give when it is.
struct AuthorizationState {
    std::mutex mu;
    std::map<MediaType, CaptureAuthorizationStatus> status;
    bool grants = true;
};

AuthorizationState& authorization() {
    static AuthorizationState state;
    return state;
}

}  // namespace capture_device_detail

std::string CaptureDeviceFormat::description() const {
    std::string ranges;
    for (const auto& r : videoSupportedFrameRateRanges) {
        char buf[48];
        // The padded widths line up the numbers: a 2 to 30 range prints as " 2- 30 fps", and later
        // ranges are preceded by a comma.
        std::snprintf(buf, sizeof buf, "%s%2.0f-%3.0f fps", ranges.empty() ? "" : ", ", r.minFrameRate,
                      r.maxFrameRate);
        ranges += buf;
    }
    char text[160];
    std::snprintf(text, sizeof text, "<CaptureDeviceFormat: 'vide'/'%s' %dx%4d, { %s}>",
                  fourCCString(uint32_t(mediaSubType)).c_str(), width, height, ranges.c_str());
    return text;
}

SyntheticCaptureSource::SyntheticCaptureSource(Painter painter) : painter_(std::move(painter)) {}

Status SyntheticCaptureSource::fill(PixelBuffer& out, int64_t frameIndex) {
    // A painter replaces the pattern entirely and has no way to report failure, so the result is
    // success.
    if (painter_) {
        painter_(out, frameIndex);
        return {};
    }
    // A diagonal gradient that moves one pixel a frame; neutral chroma.
    for (int y = 0; y < out.planeHeight(0); ++y) {
        uint8_t* row = out.baseAddress(0) + size_t(y) * size_t(out.bytesPerRow(0));
        // The mask wraps the brightness: x = 200, y = 60 at frame 0 gives 260, stored as 4.
        for (int x = 0; x < out.planeWidth(0); ++x) row[x] = uint8_t((x + y + frameIndex) & 0xff);
    }
    for (int y = 0; y < out.planeHeight(1); ++y) {
        std::memset(out.baseAddress(1) + size_t(y) * size_t(out.bytesPerRow(1)), 128, size_t(out.planeWidth(1)) * 2);
    }
    return {};
}

// The open read of the movie, tied to the picture size it was opened for. Once broken is set,
// error holds a value and stays the answer for the life of the source.
struct FileCaptureSource::Impl {
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetReaderTrackOutput> output;
    int width = 0;
    int height = 0;
    bool broken = false;
    std::optional<Error> error;

    Status open(const std::string& path, int w, int h) {
        // Dropping the old read first means a failed open leaves no reader behind; the members are
        // filled only after reading has started.
        reader.reset();
        output.reset();
        auto asset = URLAsset::make(path);
        auto tracks = asset->tracksWithMediaType(MediaType::Video);
        if (tracks.empty()) return Error(kMediaErrorDomain, MediaErrorCode::NoSuchTrack, "no video track in " + path);
        auto r = AssetReader::make(asset);
        if (!r) return r.error();
        // The reader is asked for pictures in the caller's size, so copyNv12() can copy rows
        // without scaling.
        Value settings{{std::string(kPixelFormatKey), Value("420f")},
                       {std::string(kVideoWidthKey), Value(int64_t(w))},
                       {std::string(kVideoHeightKey), Value(int64_t(h))}};
        auto o = AssetReaderTrackOutput::make(tracks.front(), settings);
        if (!o) return o.error();
        (*r)->addOutput(*o);
        if (!(*r)->startReading()) {
            return (*r)->error().value_or(Error(kMediaErrorDomain, MediaErrorCode::DecodeFailed, "cannot read " + path));
        }
        reader = *r;
        output = *o;
        width = w;
        height = h;
        return {};
    }
};

FileCaptureSource::FileCaptureSource(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {}
FileCaptureSource::~FileCaptureSource() = default;

// Pictures come in file order and the frame index is ignored. The first call opens the file, and a
// call with another buffer size reopens it from the start.
Status FileCaptureSource::fill(PixelBuffer& out, int64_t) {
    Impl& m = *impl_;
    if (m.broken) return *m.error;
    // Two attempts: the current read, then a fresh one from the start (the loop).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m.reader || m.width != out.width() || m.height != out.height()) {
            if (Status s = m.open(path_, out.width(), out.height()); !s) {
                m.broken = true;
                m.error = s.error();
                return s;
            }
        }
        // At the end of a 90 picture file, call 91 gets no sample here, drops the reader below,
        // and the second attempt reopens the file and delivers picture 1 again.
        if (SampleBufferRef sample = m.output->copyNextSampleBuffer(); sample && sample->imageBuffer()) {
            capture_device_detail::copyNv12(*sample->imageBuffer(), out);
            return {};
        }
        // A failed read is not retried. Running out of samples is the normal end and leads to a
        // reopen.
        if (m.reader->status() == AssetReaderStatus::Failed) break;
        m.reader.reset();
    }
    // Reached after a decode failure, or when even a fresh read gave no picture. Remembering it
    // stops later calls from reopening the file for each frame.
    m.broken = true;
    m.error = Error(kMediaErrorDomain, MediaErrorCode::DecodeFailed, "no picture could be decoded from " + path_);
    return *m.error;
}

std::shared_ptr<CaptureDevice> CaptureDevice::makeCamera(std::string uniqueID, CaptureDevicePosition position,
                                                         std::vector<CaptureDeviceFormat> formats,
                                                         std::shared_ptr<CaptureFrameSource> source) {
    std::shared_ptr<CaptureDevice> d(new CaptureDevice());
    d->uniqueID_ = std::move(uniqueID);
    d->position_ = position;
    d->formats_ = std::move(formats);
    // The first format listed starts as the active one, so the order of the list matters; an empty
    // list leaves active_ at its default.
    if (!d->formats_.empty()) d->active_ = d->formats_.front();
    // A camera made without a source shows the moving gradient.
    d->source_ = source ? std::move(source) : std::make_shared<SyntheticCaptureSource>();
    return d;
}

// Gives eight formats: two each for 640x480 and 1920x1080, and four for 1280x720, where each pixel
// format comes once at 2-30 fps and once at 3-60 fps. The first, 640x480 video range, becomes the
// default active format in makeCamera().
std::vector<CaptureDeviceFormat> CaptureDevice::standardFormats() {
    std::vector<CaptureDeviceFormat> formats;
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        for (PixelFormat f : {PixelFormat::NV12VideoRange, PixelFormat::NV12FullRange}) {
            formats.push_back({f, w, h, {{2, 30}}});
            if (w == 1280) formats.push_back({f, w, h, {{3, 60}}});
        }
    }
    return formats;
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices() {
    std::lock_guard<std::mutex> lock(capture_device_detail::listMutex());
    // Returns a copy of the list, so callers walk it without the lock, but the devices themselves
    // are shared.
    return capture_device_detail::deviceList();
}

void CaptureDevice::setDevices(std::vector<std::shared_ptr<CaptureDevice>> devices) {
    std::lock_guard<std::mutex> lock(capture_device_detail::listMutex());
    capture_device_detail::deviceList() = std::move(devices);
}

// Replaces the cameras with new objects; holders of the old ones keep them, with their settings.
void CaptureDevice::resetDevicesForTesting() { setDevices(capture_device_detail::defaultCameras()); }
RH_TESTING_RESET(Platform, [] { CaptureDevice::resetDevicesForTesting(); });

std::shared_ptr<CaptureDevice> CaptureDevice::lastDeviceAtPosition(CaptureDevicePosition position) {
    std::shared_ptr<CaptureDevice> found;
    for (auto& d : devices()) {
        // There is no early exit, so with several cameras at one position the last in the list
        // wins. Null entries are skipped, and the result is null when none matches.
        if (d && d->position() == position) found = d;
    }
    return found;
}

std::shared_ptr<CaptureDevice> rearCamera() { return CaptureDevice::lastDeviceAtPosition(CaptureDevicePosition::Back); }
std::shared_ptr<CaptureDevice> frontCamera() {
    return CaptureDevice::lastDeviceAtPosition(CaptureDevicePosition::Front);
}

bool CaptureDevice::hasTorch() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hasTorch_;
}
bool CaptureDevice::hasFlash() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hasFlash_;
}
void CaptureDevice::setHasTorchAndFlash(bool torch, bool flash) {
    std::lock_guard<std::mutex> lock(mu_);
    hasTorch_ = torch;
    hasFlash_ = flash;
    // Taking the hardware away also switches it off, which keeps the rule that a mode other than
    // Off implies the torch or flash is present. This needs no configuration lock.
    if (!torch) torch_ = CaptureTorchMode::Off;
    if (!flash) flash_ = CaptureFlashMode::Off;
}
CaptureTorchMode CaptureDevice::torchMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return torch_;
}
CaptureFlashMode CaptureDevice::flashMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return flash_;
}
// Off is accepted even without a torch. hasTorch() takes mu_, so this must not be called with mu_
// held.
bool CaptureDevice::isTorchModeSupported(CaptureTorchMode mode) const { return mode == CaptureTorchMode::Off || hasTorch(); }
bool CaptureDevice::isFlashModeSupported(CaptureFlashMode mode) const { return mode == CaptureFlashMode::Off || hasFlash(); }

// Sets a flag rather than holding a mutex, and the calls are not counted: after two locks a single
// unlock ends the configuration.
bool CaptureDevice::lockForConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    if (lockRefused_) return false;
    locked_ = true;
    return true;
}
void CaptureDevice::unlockForConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    locked_ = false;
}
bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return locked_;
}
// Affects later lock requests only; a configuration already open stays open.
void CaptureDevice::setLockRefused(bool refused) {
    std::lock_guard<std::mutex> lock(mu_);
    lockRefused_ = refused;
}

bool CaptureDevice::setTorchMode(CaptureTorchMode mode) {
    std::lock_guard<std::mutex> lock(mu_);
    // Reads hasTorch_ directly because hasTorch() would lock mu_ a second time, and std::mutex is
    // not recursive.
    if (!locked_ || (mode != CaptureTorchMode::Off && !hasTorch_)) return false;
    torch_ = mode;
    return true;
}
bool CaptureDevice::setFlashMode(CaptureFlashMode mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || (mode != CaptureFlashMode::Off && !hasFlash_)) return false;
    flash_ = mode;
    return true;
}

std::vector<CaptureDeviceFormat> CaptureDevice::formats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return formats_;
}
CaptureDeviceFormat CaptureDevice::activeFormat() const {
    std::lock_guard<std::mutex> lock(mu_);
    return active_;
}
bool CaptureDevice::setActiveFormat(const CaptureDeviceFormat& format) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_) return false;
    // Only a format from the device's own list is accepted, so callers pick one from formats()
    // instead of building their own.
    for (const auto& f : formats_) {
        if (f == format) {
            active_ = format;
            return true;
        }
    }
    return false;
}
MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return minFrameDuration_;
}
MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return maxFrameDuration_;
}

namespace capture_device_detail {
// A frame duration the active format's ranges allow (1 / duration within one of them).
bool durationFits(const CaptureDeviceFormat& f, MediaTime t) {
    // Turns away invalid and non-positive times before the division below.
    if (!t.isNumeric() || t.seconds() <= 0) return false;
    double rate = 1.0 / t.seconds();
    for (const auto& r : f.videoSupportedFrameRateRanges) {
        // The ranges are in frames per second, so the duration is inverted: 1/60 s is 60 fps,
        // which 3-60 allows and 2-30 refuses. The small margin lets a limit such as 1/30 s pass
        // despite rounding.
        if (rate >= r.minFrameRate - 1e-9 && rate <= r.maxFrameRate + 1e-9) return true;
    }
    return false;
}
}  // namespace capture_device_detail

// The shortest frame duration is the highest rate, so 1/30 s caps the camera at 30 fps. The check
// uses the format active now, so choose the format before the durations.
bool CaptureDevice::setActiveVideoMinFrameDuration(MediaTime t) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !capture_device_detail::durationFits(active_, t)) return false;
    minFrameDuration_ = t;
    return true;
}
bool CaptureDevice::setActiveVideoMaxFrameDuration(MediaTime t) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !capture_device_detail::durationFits(active_, t)) return false;
    maxFrameDuration_ = t;
    return true;
}

bool CaptureDevice::isFocusPointOfInterestSupported() const {
    std::lock_guard<std::mutex> lock(mu_);
    return focusPoiSupported_;
}
bool CaptureDevice::isExposurePointOfInterestSupported() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exposurePoiSupported_;
}
// Changes only what later setters accept; a point that is already set stays.
void CaptureDevice::setPointsOfInterestSupported(bool focus, bool exposure) {
    std::lock_guard<std::mutex> lock(mu_);
    focusPoiSupported_ = focus;
    exposurePoiSupported_ = exposure;
}
Point CaptureDevice::focusPointOfInterest() const {
    std::lock_guard<std::mutex> lock(mu_);
    return focusPoint_;
}
Point CaptureDevice::exposurePointOfInterest() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exposurePoint_;
}
CaptureFocusMode CaptureDevice::focusMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return focusMode_;
}
CaptureExposureMode CaptureDevice::exposureMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exposureMode_;
}

namespace capture_device_detail {
// The edges count as inside, so (0, 0) and (1, 1) are valid. NaN fails the comparisons and is
// refused.
bool inUnitSquare(Point p) { return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1; }
}  // namespace capture_device_detail

bool CaptureDevice::setFocusPointOfInterest(Point p) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !focusPoiSupported_ || !capture_device_detail::inUnitSquare(p)) return false;
    focusPoint_ = p;
    return true;
}
bool CaptureDevice::setExposurePointOfInterest(Point p) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !exposurePoiSupported_ || !capture_device_detail::inUnitSquare(p)) return false;
    exposurePoint_ = p;
    return true;
}
// Unlike the point of interest, the mode needs only the configuration lock, with no support flag
// consulted.
bool CaptureDevice::setFocusMode(CaptureFocusMode mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_) return false;
    focusMode_ = mode;
    return true;
}
bool CaptureDevice::setExposureMode(CaptureExposureMode mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_) return false;
    exposureMode_ = mode;
    return true;
}

// Makes CaptureDeviceInput::make() fail for this device from now on; inputs made earlier keep it.
void CaptureDevice::setInputUnavailable(bool unavailable) {
    std::lock_guard<std::mutex> lock(mu_);
    inputUnavailable_ = unavailable;
}
bool CaptureDevice::isInputUnavailable() const {
    std::lock_guard<std::mutex> lock(mu_);
    return inputUnavailable_;
}

Result<std::shared_ptr<CaptureDeviceInput>> CaptureDeviceInput::make(std::shared_ptr<CaptureDevice> device) {
    if (!device) return Error(kMediaErrorDomain, MediaErrorCode::InvalidState, "no capture device");
    // Checked only at this moment, to imitate a camera held by another program. The error names
    // the device, so the pointer is moved into the input only afterwards.
    if (device->isInputUnavailable()) {
        return Error(kMediaErrorDomain, MediaErrorCode::InvalidState,
                     "the capture device " + device->uniqueID() + " is in use by another client");
    }
    std::shared_ptr<CaptureDeviceInput> input(new CaptureDeviceInput());
    input->device_ = std::move(device);
    return input;
}

CaptureAuthorizationStatus CaptureAuthorization::status(MediaType type) {
    auto& a = capture_device_detail::authorization();
    std::lock_guard<std::mutex> lock(a.mu);
    // Looks up with find() so that a query adds no entry to the map.
    auto it = a.status.find(type);
    return it == a.status.end() ? CaptureAuthorizationStatus::NotDetermined : it->second;
}

// Sets the outcome without asking. A later requestAccess() reports it unchanged, unless the status
// set is NotDetermined, which lets the question be asked again.
void CaptureAuthorization::setStatus(MediaType type, CaptureAuthorizationStatus status) {
    auto& a = capture_device_detail::authorization();
    std::lock_guard<std::mutex> lock(a.mu);
    a.status[type] = status;
}

// Takes effect at the next request for a type still undetermined; types already answered keep
// their status.
void CaptureAuthorization::setUserAnswer(bool grants) {
    auto& a = capture_device_detail::authorization();
    std::lock_guard<std::mutex> lock(a.mu);
    a.grants = grants;
}

void CaptureAuthorization::requestAccess(MediaType type, std::function<void(bool granted)> handler) {
    bool granted;
    {
        auto& a = capture_device_detail::authorization();
        std::lock_guard<std::mutex> lock(a.mu);
        // A type seen for the first time gets a zero-valued entry here, so NotDetermined has to be
        // the enumerator with value zero for the question to be asked.
        auto& s = a.status[type];
        if (s == CaptureAuthorizationStatus::NotDetermined) {
            // The answer is stored, so the user is asked once per type: after a denial,
            // setUserAnswer(true) and a new request still give false.
            s = a.grants ? CaptureAuthorizationStatus::Authorized : CaptureAuthorizationStatus::Denied;
        }
        granted = s == CaptureAuthorizationStatus::Authorized;
    }
    // Posted after the lock is released, so the handler may call back into CaptureAuthorization.
    // It goes through the queue even when the answer was already known.
    if (handler) globalQueue().post([handler = std::move(handler), granted] { handler(granted); });
}

void CaptureAuthorization::resetForTesting() {
    auto& a = capture_device_detail::authorization();
    std::lock_guard<std::mutex> lock(a.mu);
    a.status.clear();
    a.grants = true;
}
RH_TESTING_RESET(Platform, [] { CaptureAuthorization::resetForTesting(); });

}  // namespace rh
