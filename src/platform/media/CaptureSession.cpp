/*
 * Runs a camera session that pulls pictures from the first input's frame source, stamps them on a
 * 30-per-second time grid and hands them to the outputs. Frames come either from the session's own
 * thread through realTimeStep or from a caller through stepFrames, and both end in produceFrame.
 * That function snapshots the configuration under the session lock, fills a pooled buffer, keeps
 * the frame as the latest one and then calls deliver on each output. The video data output posts
 * the frame to its delegate's queue. A small locked global record holds the default pacing, the
 * refusal switch and the last made session.
 */
#include "platform/media/CaptureSession.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/base/Log.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace capture_session_detail {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int kFramesPerSecond = 30;

struct Globals {
    std::mutex mu;
    CapturePacing pacing = CapturePacing::RealTime;
    bool refusesOutputs = false;
    // Held weakly, so remembering the last session does not keep it alive; lastMadeSession answers
    // nullptr once its owners are gone.
    std::weak_ptr<CaptureSession> last;
};

// Built on first use, so it is ready even when static initialisers of other files call in.
Globals& globals() {
    static Globals g;
    return g;
}

// The steady clock never steps back when the wall clock is changed, which keeps capture times in
// order.
int64_t hostNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Mirrors an NV12 picture left to right in place (chroma pairs stay together).
void mirrorNv12(PixelBuffer& pb) {
    for (int y = 0; y < pb.planeHeight(0); ++y) {
        // Rows start bytesPerRow apart but only planeWidth samples are reversed, so any padding at
        // the end of a row stays where it is.
        uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
        std::reverse(row, row + pb.planeWidth(0));
    }
    for (int y = 0; y < pb.planeHeight(1); ++y) {
        // Each 16-bit unit is one chroma pair: U0 V0 U1 V1 becomes U1 V1 U0 V0. Reversing single
        // bytes would swap U with V and change the colours.
        uint16_t* row = reinterpret_cast<uint16_t*>(pb.baseAddress(1) + size_t(y) * size_t(pb.bytesPerRow(1)));
        std::reverse(row, row + pb.planeWidth(1));
    }
}

}  // namespace capture_session_detail

Size captureSizeForPreset(CaptureSessionPreset preset) {
    switch (preset) {
        case CaptureSessionPreset::Low: return {192, 144};
        case CaptureSessionPreset::Medium: return {480, 360};
        case CaptureSessionPreset::Preset640x480: return {640, 480};
        case CaptureSessionPreset::Preset1920x1080: return {1920, 1080};
        // Photo and High share the 1280x720 size returned after the switch.
        case CaptureSessionPreset::Photo:
        case CaptureSessionPreset::High:
        case CaptureSessionPreset::Preset1280x720: break;
    }
    return {1280, 720};
}

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::make() {
    return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}

void CaptureVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                                     std::shared_ptr<Executor> queue) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

void CaptureVideoDataOutput::deliver(const SampleBufferRef& frame, bool waitForDelegate) {
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    std::shared_ptr<Executor> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        delegate = delegate_;
        queue = queue_;
    }
    // Without a queue or a living delegate the frame counts as neither delivered nor dropped.
    if (!queue || delegate.expired()) return;
    if (discardLate_.load() && busy_.load() > 0) {
        dropped_.fetch_add(1);
        return;
    }
    // Raised before the post and lowered at the end of the posted task, so busy_ covers waiting as
    // well as running tasks. A second frame arriving while the first is still queued is therefore
    // already late.
    busy_.fetch_add(1);
    delivered_.fetch_add(1);
    // The task may run after the output is gone, so it holds the output and the delegate weakly
    // and takes a strong reference only while it runs.
    std::weak_ptr<CaptureVideoDataOutput> weakSelf = weak_from_this();
    queue->post([weakSelf, delegate, frame] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto d = delegate.lock()) d->captureOutput(*self, frame, self->connection_);
        self->busy_.fetch_sub(1);
    });
    // On a serial queue an empty synchronous task returns only after the frame posted above has
    // been handled.
    if (waitForDelegate) queue->sync([] {});
}

CapturePacing CaptureSession::defaultPacing() {
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    return g.pacing;
}

// Affects only sessions made later without an explicit pacing, since a session's own pacing is
// const.
void CaptureSession::setDefaultPacing(CapturePacing pacing) {
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    g.pacing = pacing;
}

void CaptureSession::setRefusesOutputs(bool refuses) {
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    g.refusesOutputs = refuses;
}

std::shared_ptr<CaptureSession> CaptureSession::lastMadeSession() {
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    return g.last.lock();
}

void CaptureSession::resetForTesting() {
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    g.pacing = CapturePacing::RealTime;
    g.refusesOutputs = false;
    g.last.reset();
}
RH_TESTING_RESET(Platform, [] { CaptureSession::resetForTesting(); });

// The default argument calls defaultPacing, which takes and releases the global lock before this
// body takes it again.
std::shared_ptr<CaptureSession> CaptureSession::make(CapturePacing pacing) {
    std::shared_ptr<CaptureSession> s(new CaptureSession(pacing));
    auto& g = capture_session_detail::globals();
    std::lock_guard<std::mutex> lock(g.mu);
    g.last = s;
    return s;
}

CaptureSession::~CaptureSession() {
    stopThread_.store(true);
    std::lock_guard<std::mutex> lock(threadMu_);
    if (!thread_.joinable()) return;
    // The thread holds a strong reference during a step, so the last release can happen on that
    // thread, and a thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // released by its own step: the thread ends right after
    } else {
        thread_.join();
    }
}

// Calls nest, and the count only feeds isConfiguring. Changes made in between are picked up by the
// next frame, not held back until the commit.
void CaptureSession::beginConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    ++configuring_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    // A commit without a matching begin is ignored, so the count never goes below 0.
    if (configuring_ > 0) --configuring_;
}

bool CaptureSession::isConfiguring() const {
    std::lock_guard<std::mutex> lock(mu_);
    return configuring_ > 0;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    if (!input || !input->device()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // One input per device, one camera at a time.
    return inputs_.empty();
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    if (!canAddInput(input)) {
        RH_LOG(Error) << "capture session: cannot add input";
        return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    inputs_.push_back(std::move(input));
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard<std::mutex> lock(mu_);
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return inputs_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output) return false;
    {
        auto& g = capture_session_detail::globals();
        // The global lock is released before the session lock is taken, so the two are never held
        // together here.
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.refusesOutputs) return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void CaptureSession::addOutput(std::shared_ptr<CaptureOutput> output) {
    if (!canAddOutput(output)) {
        RH_LOG(Error) << "capture session: cannot add output";
        return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    outputs_.push_back(std::move(output));
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard<std::mutex> lock(mu_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return outputs_;
}

CaptureSessionPreset CaptureSession::sessionPreset() const {
    std::lock_guard<std::mutex> lock(mu_);
    return preset_;
}

bool CaptureSession::canSetSessionPreset(CaptureSessionPreset) const { return true; }

// Takes effect with the next frame, when produceFrame sees the new size and replaces its pool.
void CaptureSession::setSessionPreset(CaptureSessionPreset preset) {
    std::lock_guard<std::mutex> lock(mu_);
    preset_ = preset;
}

void CaptureSession::startRunning() {
    // The exchange lets one caller through; starting a running session leaves its time base and
    // frame count alone.
    if (running_.exchange(true)) return;
    baseNanos_.store(capture_session_detail::hostNanos() + 1);  // never 0
    nextFrame_.store(0);
    if (pacing_ != CapturePacing::RealTime) return;
    std::lock_guard<std::mutex> lock(threadMu_);
    // A stop made on the session's thread leaves that thread unjoined. It must be joined before
    // stopThread_ is cleared, or the old loop could carry on, and assigning over a joinable
    // std::thread terminates the program.
    if (thread_.joinable()) thread_.join();
    stopThread_.store(false);
    // The thread holds the session only for one step at a time, so dropping the last owner ends it.
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    thread_ = std::thread([weak] {
        detail::nameThisThread("CaptureSession");
        for (;;) {
            int64_t waitNanos;
            {
                auto self = weak.lock();
                if (!self || self->stopThread_.load()) return;
                waitNanos = self->realTimeStep();
            }
            if (waitNanos > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(waitNanos));
        }
    });
}

void CaptureSession::stopRunning() {
    if (!running_.exchange(false)) return;
    stopThread_.store(true);
    std::lock_guard<std::mutex> lock(threadMu_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int64_t CaptureSession::realTimeStep() {
    const int64_t due = frameTimeNanos(nextFrame_.load());
    const int64_t now = capture_session_detail::hostNanos();
    // Sleeps are cut to 5 ms so a stop or the release of the session is noticed soon. A frame due
    // in 12 ms takes about three turns.
    if (due > now) return std::min<int64_t>(due - now, 5000000);
    // A frame time that passed long ago (the thread was starved) is skipped, like a sensor does.
    if (now - due > capture_session_detail::kNanosPerSecond / capture_session_detail::kFramesPerSecond) {
        nextFrame_.fetch_add(1);
        return 0;
    }
    produceFrame(false);
    return 0;
}

int64_t CaptureSession::frameTimeNanos(int64_t frameIndex) const {
    // Multiplying before dividing keeps rounding from adding up: frame 1 is at 33333333 ns and
    // frame 3 at exactly 100000000 ns, where three rounded steps would give 99999999.
    return baseNanos_.load() +
           frameIndex * capture_session_detail::kNanosPerSecond / capture_session_detail::kFramesPerSecond;
}

// Answers only the frames that succeeded, though each attempt uses up a frame time: stepFrames(3)
// without an input answers 0 and moves the grid on by three.
int CaptureSession::stepFrames(int count, bool waitForDelegates) {
    if (pacing_ != CapturePacing::Manual || !running_.load()) return 0;
    int made = 0;
    for (int i = 0; i < count; ++i) made += produceFrame(waitForDelegates) ? 1 : 0;
    return made;
}

void CaptureSession::skipFrames(int count) {
    if (pacing_ != CapturePacing::Manual || !running_.load() || count <= 0) return;
    // After frame 0, skipFrames(3) makes the next frame number 4, stamped 133333333 ns after the
    // base.
    nextFrame_.fetch_add(count);
}

SampleBufferRef CaptureSession::latestFrame() const {
    std::lock_guard<std::mutex> lock(mu_);
    return latest_;
}

bool CaptureSession::produceFrame(bool waitForDelegates) {
    // Held through delivery so frames reach the outputs in index order. With waitForDelegates a
    // delegate must not step frames from its callback, as it would wait for this lock.
    std::lock_guard<std::mutex> produce(produceMu_);
    // Taken before anything can fail, so a failed frame leaves a gap in the capture times and
    // later frames keep their places.
    const int64_t index = nextFrame_.fetch_add(1);
    std::shared_ptr<CaptureFrameSource> source;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    Size size;
    std::shared_ptr<PixelBufferPool> pool;
    {
        // Copies what the frame needs and lets go, so painting and delivery run without the
        // session lock and delegates can call the session's getters.
        std::lock_guard<std::mutex> lock(mu_);
        if (inputs_.empty() || !inputs_.front()->device()) return false;
        source = inputs_.front()->device()->frameSource();
        outputs = outputs_;
        size = captureSizeForPreset(preset_);
    }
    if (!source) return false;
    // The connection of the first output decides orientation and mirroring (all outputs share the
    // camera's picture).
    bool portrait = false;
    bool mirrored = false;
    if (!outputs.empty()) {
        if (CaptureConnection* c = outputs.front()->connectionWithMediaType(MediaType::Video)) {
            auto o = c->videoOrientation();
            // Both portrait orientations only swap width and height, 480x360 becoming 360x480; the
            // source paints straight into the upright buffer and nothing is rotated here.
            portrait = o == CaptureVideoOrientation::Portrait || o == CaptureVideoOrientation::PortraitUpsideDown;
            mirrored = c->isVideoMirrored();
        }
    }
    int w = int(size.width), h = int(size.height);
    if (portrait) std::swap(w, h);
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The pool is kept while the size stays the same and replaced after a preset or
        // orientation change.
        if (!pool_ || pool_->width() != w || pool_->height() != h) {
            auto p = PixelBufferPool::make(w, h, PixelFormat::NV12FullRange);
            if (!p) return false;
            pool_ = *p;
        }
        pool = pool_;
    }
    auto pixels = pool->createPixelBuffer();
    if (!pixels) return false;
    if (Status s = source->fill(**pixels, index); !s) {
        std::lock_guard<std::mutex> lock(mu_);
        // The flag is never cleared, so a session logs a failing source once, even across
        // restarts.
        if (!sourceFailureLogged_) {
            sourceFailureLogged_ = true;
            RH_LOG(Error) << "capture session: the camera gives no picture: " << s.error().localizedDescription();
        }
        return false;
    }
    if (mirrored) capture_session_detail::mirrorNv12(**pixels);
    auto frame = SampleBuffer::makeVideo(*pixels, MediaTime::make(frameTimeNanos(index), 1000000000),
                                         MediaTime::make(1, capture_session_detail::kFramesPerSecond));
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored before delivery, so a delegate asking for latestFrame gets this frame or a newer
        // one.
        latest_ = frame;
    }
    for (auto& o : outputs) o->deliver(frame, waitForDelegates);
    return true;
}

}  // namespace rh
