/*
 * Records camera frames into one movie file per clip and leaves the slow work to a serial queue
 * owned by that clip's writer. captureOutput retimes a frame on the camera side, fixes its place
 * in the clip under mu_, and queues the wait, the filtering and the append. Closing or cancelling
 * detaches writer_ under mu_ and queues its own job behind those appends. After set-up or a close
 * there is no writer until resetWriter or appBecomeActive opens one. configMu_ guards the
 * delegate, the filter and the clip list; it may be taken while mu_ is held, not the other way
 * round.
 */
#include "media/RHCaptureManagerOld.h"

#include <chrono>
#include <thread>

#include "common/AppFileManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/FilterImage.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

namespace capture_manager_old_detail {

// Clip times are whole nanoseconds, so one atomic integer holds a time and adding needs no
// rescaling.
constexpr int32_t kNanos = 1000000000;

// A writer (and its queue) is let go on the global queue, never on one of its own threads.
template <class T>
void releaseElsewhere(std::shared_ptr<T>& p) {
    globalQueue().post([p = std::move(p)] {});
}

// Each interval is converted once and then summed as an integer, so frame times and the clip's end
// carry the same rounding and agree exactly.
int64_t toNanos(const MediaTime& t) { return t.convertScale(kNanos).value; }

struct Shared {
    std::mutex mu;
    std::shared_ptr<RHCaptureManagerOld> manager;
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace capture_manager_old_detail

// One open clip. Queued jobs share it, so it outlives its removal from writer_ until the closing
// or cancelling job is done with it. The writer, video or adaptor stays null when its creation
// failed.
struct RHCaptureManagerOld::Writer {
    std::string path;
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> video;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>(kWriterQueueName);
    std::atomic<Application::BackgroundTaskId> task{Application::kInvalidBackgroundTask};

    // The exchange hands the id to a single caller, so a repeated call, or one after the expiry
    // handler cleared the id, ends nothing.
    void endBackgroundTask() {
        auto id = task.exchange(Application::kInvalidBackgroundTask);
        if (id != Application::kInvalidBackgroundTask) Application::shared().endBackgroundTask(id);
    }
};

// The lock is held through setUp, so a second thread asking at the same time waits and gets a
// recorder whose set-up has already run.
std::shared_ptr<RHCaptureManagerOld> RHCaptureManagerOld::sharedManager() {
    auto& s = capture_manager_old_detail::shared();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.manager) {
        s.manager = make();
        s.manager->setUp();  // a failed set-up is not retried
    }
    return s.manager;
}

void RHCaptureManagerOld::resetSharedForTesting() {
    // Declared outside the locked block so that the recorder's destructor, if this was the last
    // reference, runs after the lock is released.
    std::shared_ptr<RHCaptureManagerOld> old;
    {
        auto& s = capture_manager_old_detail::shared();
        std::lock_guard<std::mutex> lock(s.mu);
        old = std::move(s.manager);
    }
}

std::shared_ptr<RHCaptureManagerOld> RHCaptureManagerOld::make() {
    return std::shared_ptr<RHCaptureManagerOld>(new RHCaptureManagerOld());
}

RHCaptureManagerOld::~RHCaptureManagerOld() {
    clearUpBackgroundObserver();
    std::lock_guard<std::mutex> lock(mu_);
    cancelWriterLocked();
}

// Needs a recorder already owned by a shared_ptr, because the camera gets a weak reference from
// shared_from_this; that is why the constructor cannot do this work. No writer is opened here.
bool RHCaptureManagerOld::setUp() {
    {
        std::lock_guard<std::mutex> lock(configMu_);
        clips_.clear();
    }
    currentFrameNanos_.store(0);
    currentTotalFrameNanos_.store(0);
    AppFileManager::cleanWorkspace();
    setRecordSpeed(1);
    if (!camera_.setUp(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate>(shared_from_this()), false)) {
        return false;
    }
    pace_.resetInterval();
    return true;
}

void RHCaptureManagerOld::setDelegate(std::weak_ptr<RHCaptureManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(configMu_);
    delegate_ = std::move(delegate);
}

// The handlers hold the recorder weakly, so observing does not keep it alive. The raw pointer
// serves as the key with which clearUpBackgroundObserver, also run by the destructor, takes the
// observation back.
void RHCaptureManagerOld::setUpBackgroundObserver() {
    std::weak_ptr<RHCaptureManagerOld> weak = weak_from_this();
    pace_.observeBackground(
        this, [weak] { if (auto self = weak.lock()) self->appEnterBackground(); },
        [weak] { if (auto self = weak.lock()) self->appBecomeActive(); });
}

void RHCaptureManagerOld::clearUpBackgroundObserver() { pace_.stopObserving(this); }
void RHCaptureManagerOld::setRecordSpeed(double speed) { pace_.setRecordSpeed(speed); }
void RHCaptureManagerOld::startRecording() { pace_.start(); }
void RHCaptureManagerOld::pauseRecording() { pace_.pause(); }

MediaTime RHCaptureManagerOld::currentFrame() const {
    return MediaTime::make(currentFrameNanos_.load(), capture_manager_old_detail::kNanos);
}

FilterRef RHCaptureManagerOld::filter() const {
    std::lock_guard<std::mutex> lock(configMu_);
    return filter_;
}

void RHCaptureManagerOld::setFilter(FilterRef filter) {
    std::lock_guard<std::mutex> lock(configMu_);
    filter_ = std::move(filter);
}

// A copy of the finished clips' paths. A clip that was just closed appears only once its file has
// been completed.
std::vector<std::string> RHCaptureManagerOld::recordedClipsURLs() const {
    std::lock_guard<std::mutex> lock(configMu_);
    return clips_;
}

// Leaves the clip list and the times as they are; resetWriter is the call that starts over with
// those too.
void RHCaptureManagerOld::cleanRecordedVideos() { AppFileManager::cleanWorkspace(); }

// Called with mu_ held and no writer open. The clip time goes back to zero first, since the next
// frame takes its presentation time from it.
void RHCaptureManagerOld::setUpWriterLocked() {
    currentFrameNanos_.store(0);
    size_t listed;
    {
        std::lock_guard<std::mutex> lock(configMu_);
        listed = clips_.size();
    }
    auto w = std::make_shared<Writer>();
    std::weak_ptr<Writer> weakWriter = w;
    w->task = Application::shared().beginBackgroundTask([weakWriter] {
        if (auto cw = weakWriter.lock()) cw->task.store(Application::kInvalidBackgroundTask);
    });
    w->path = RHCaptureCamera::nextClipPath(listed);
    if (auto made = AssetWriter::make(w->path, FileType::QuickTimeMovie); !made) {
        RH_LOG(Error) << made.error().localizedDescription() << "error";
    } else {
        w->writer = *made;
        if (auto video = AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting())) {
            w->video = *video;
            w->video->setExpectsMediaDataInRealTime(true);
            w->writer->addInput(w->video);
            const Size size = RHVideoSettingsHelper::exportedVideoSize();
            // These attributes describe the buffers of the adaptor's pool, into which filtered
            // pictures are rendered: BGRA at the export size.
            Value attributes = Value::dictionary();
            attributes.set(std::string(kPixelFormatKey), Value("BGRA"));
            attributes.set(std::string(kVideoWidthKey), Value(int64_t(size.width)));
            attributes.set(std::string(kVideoHeightKey), Value(int64_t(size.height)));
            if (auto adaptor = AssetWriterInputPixelBufferAdaptor::make(w->video, attributes)) w->adaptor = *adaptor;
        }
        // The test stops at the first missing part, so startWriting runs only with both video and
        // adaptor present. Later code relies on this: a writer in the Writing state has both.
        if (!w->video || !w->adaptor || !w->writer->startWriting()) {
            RH_LOG(Error) << RHCaptureCamera::writerError(w->writer, "the clip writer could not start").localizedDescription()
                          << "error";
        } else {
            // The session starts at zero because the clip's first frame is stamped zero.
            w->writer->startSessionAtSourceTime(MediaTime::zero());
        }
    }
    // Installed even when creation or start failed. Frames then count as refused, and closing the
    // clip reports the writer's error instead of finding no clip at all.
    writer_ = w;
    recordedDataInCurrentFile_.store(false);
}

// Called with mu_ held. It returns before the writer is really cancelled, as that happens on the
// writer queue. Listed clips and the total time are not touched.
void RHCaptureManagerOld::cancelWriterLocked() {
    auto w = std::move(writer_);
    writer_.reset();
    recordedDataInCurrentFile_.store(false);
    if (!w) return;
    // After what is queued on the writer queue: no append meets a cancelled writer half way.
    w->queue->post([w]() mutable {
        if (w->writer) w->writer->cancelWriting();
        capture_manager_old_detail::releaseElsewhere(w);
    });
    w->endBackgroundTask();
}

// Called with mu_ held. With keepLength the clip's length joins the total once the file is
// completed. The clip time is copied here because the next writer resets it, possibly before the
// queued job runs.
void RHCaptureManagerOld::closeLocked(bool keepLength, RHCaptureCompletion completion) {
    auto w = std::move(writer_);
    writer_.reset();
    if (w) w->endBackgroundTask();
    const bool hadData = recordedDataInCurrentFile_.exchange(false);
    const int64_t length = currentFrameNanos_.load();
    // With no frame taken there is nothing to finish: the completion gets no error and runs right
    // here, still under mu_, so it must not call an operation that takes that lock. The writer is
    // cancelled, not finished.
    if (!hadData || !w) {
        if (completion) completion(std::nullopt);
        if (w) {
            w->queue->post([w]() mutable {
                if (w->writer) w->writer->cancelWriting();
                capture_manager_old_detail::releaseElsewhere(w);
            });
        }
        return;
    }
    std::weak_ptr<RHCaptureManagerOld> weak = weak_from_this();
    // Queued behind the appends already queued: the input is finished after the last of them.
    w->queue->post([weak, w, length, keepLength, completion]() mutable {
        auto failed = [](const std::shared_ptr<Writer>& cw, const RHCaptureCompletion& done, const Error& e) {
            RHCaptureCamera::discardFailedClip(cw->path, cw->writer, e);
            if (done) done(e);
        };
        // Covers a writer that was never made, never started or failed during an append. Only a
        // writer in the Writing state may be marked finished and have its session ended.
        if (!w->writer || w->writer->status() != AssetWriterStatus::Writing) {
            failed(w, completion, RHCaptureCamera::writerError(w->writer, "the clip writer was not created"));
            capture_manager_old_detail::releaseElsewhere(w);
            return;
        }
        w->video->markAsFinished();
        // Ending at the summed length gives the last frame its full duration. Three frames of 40
        // ms are stamped 0, 40 and 80 ms, and the session ends at 120 ms.
        w->writer->endSessionAtSourceTime(MediaTime::make(length, capture_manager_old_detail::kNanos));
        auto writer = w->writer;
        writer->finishWriting([weak, w, length, keepLength, completion, failed]() mutable {
            if (w->writer->status() == AssetWriterStatus::Completed) {
                // If the recorder is gone by now the clip is not listed, but the completion still
                // runs.
                if (auto self = weak.lock()) {
                    {
                        std::lock_guard<std::mutex> lock(self->configMu_);
                        self->clips_.push_back(w->path);
                    }
                    if (keepLength) self->currentTotalFrameNanos_.fetch_add(length);
                }
                if (completion) completion(std::nullopt);
            } else {
                failed(w, completion, RHCaptureCamera::writerError(w->writer, "the clip could not be finished"));
            }
            capture_manager_old_detail::releaseElsewhere(w);
        });
        capture_manager_old_detail::releaseElsewhere(w);
    });
}

// The length is not added to the total. Recording pace is not stopped here, so frames admitted
// afterwards find no writer and count as refused.
void RHCaptureManagerOld::endRecordingWithCompletion(RHCaptureCompletion completion) {
    std::lock_guard<std::mutex> lock(mu_);
    closeLocked(false, std::move(completion));
}

void RHCaptureManagerOld::cancelRecordingWithCompletion(RHCaptureCompletion completion) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        cancelWriterLocked();
    }
    // Called after mu_ is released, so the completion may call back into the recorder, for example
    // to reset the writer.
    if (completion) completion(std::nullopt);
}

// The order matters: the workspace is cleaned and the list emptied before the new writer opens,
// because its path is built from the list's size, which is then 0.
void RHCaptureManagerOld::resetWriter() {
    std::lock_guard<std::mutex> lock(mu_);
    cancelWriterLocked();
    AppFileManager::cleanWorkspace();
    {
        std::lock_guard<std::mutex> config(configMu_);
        clips_.clear();
    }
    setUpWriterLocked();
    currentFrameNanos_.store(0);
    currentTotalFrameNanos_.store(0);
}

// A clip with frames is closed and its length kept in the total, so recording can go on in a new
// clip later. One without frames is cancelled and leaves no entry in the list.
void RHCaptureManagerOld::appEnterBackground() {
    std::lock_guard<std::mutex> lock(mu_);
    if (recordedDataInCurrentFile_.load()) {
        closeLocked(true, {});
    } else {
        cancelWriterLocked();
    }
}

void RHCaptureManagerOld::appBecomeActive() {
    std::lock_guard<std::mutex> lock(mu_);
    // Becoming active without having entered the background keeps the clip that is already open.
    if (!writer_) setUpWriterLocked();
}

// An empty synchronous job returns once the appends queued before it have run. The lock is
// released before waiting so that the camera queue is not held up. Clips already closed are not
// waited for.
void RHCaptureManagerOld::waitForWriterQueue() {
    std::shared_ptr<Writer> w;
    {
        std::lock_guard<std::mutex> lock(mu_);
        w = writer_;
    }
    if (w) w->queue->sync([] {});
}

void RHCaptureManagerOld::captureOutput(CaptureOutput&, const SampleBufferRef& sampleBuffer, CaptureConnection&) {
    if (!sampleBuffer || !sampleBuffer->imageBuffer()) return;
    PixelBufferRef pixels = sampleBuffer->imageBuffer();
    // The filter is picked up per frame, so a change applies to later frames and not to those
    // already queued.
    FilterRef filter = this->filter();
    if (!pace_.running()) return;
    uint64_t hold = 0;
    const std::optional<MediaTime> scaled = pace_.admit(sampleBuffer->presentationTimeStamp(), true, &hold);
    if (!scaled) return;
    const int64_t duration = capture_manager_old_detail::toNanos(*scaled);
    if (frameAdmittedHookForTesting_) frameAdmittedHookForTesting_();
    {
        // Queued under the recorder's lock, so a clip being closed never gets a later frame; a
        // frame of a hold that ended meanwhile belongs to no clip. The frame's time is read under
        // it too: a clip swapped in meanwhile (a return from the background) starts from zero.
        std::lock_guard<std::mutex> lock(mu_);
        if (!pace_.runningIn(hold)) return;
        const MediaTime pts = currentFrame();
        std::shared_ptr<Writer> w = writer_;
        if (!w) {
            refusedFrames_.fetch_add(1);
            return;
        }
        std::weak_ptr<RHCaptureManagerOld> weak = weak_from_this();
        // The job sits in a queue the writer itself owns, so a strong reference would make a cycle
        // while it waits. A close or cancel job queued behind it holds the writer, so the lock
        // still succeeds then.
        std::weak_ptr<Writer> weakWriter = w;
        w->queue->post([weak, weakWriter, pixels, filter, pts] {
            auto self = weak.lock();
            auto w = weakWriter.lock();
            if (!self || !w) return;
            using Clock = std::chrono::steady_clock;
            // The wait is at most about one frame at 30 per second (33333 microseconds), polled
            // each millisecond, so a busy input costs single frames instead of a growing backlog.
            // A writer that leaves the Writing state ends the wait at once.
            const auto deadline = Clock::now() + std::chrono::microseconds(1000000 / 30);
            bool ready = false;
            while (w->writer && w->adaptor && w->writer->status() == AssetWriterStatus::Writing) {
                if (w->video->isReadyForMoreMediaData()) {
                    ready = true;
                    break;
                }
                if (Clock::now() >= deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bool appended = false;
            if (ready) {
                if (filter) {
                    // The filtered picture is drawn into a buffer of the adaptor's own pool.
                    auto out = filter->outputImageForInput(FilterImage::withPixelBuffer(pixels));
                    auto pool = w->adaptor->pixelBufferPool();
                    auto target = pool ? pool->createPixelBuffer() : Result<PixelBufferRef>(Error::invalidArgument("no pool"));
                    if (out && target && FilterContext::render(*out, **target)) {
                        appended = w->adaptor->appendPixelBuffer(**target, pts);
                    }
                } else {
                    appended = w->adaptor->appendPixelBuffer(*pixels, pts);
                }
            }
            // Covers an input not ready in time, a missing pool, a failed render and a failed
            // append. The frame's interval stays counted, so later frames keep their times.
            if (!appended) self->refusedFrames_.fetch_add(1);
            std::weak_ptr<RHCaptureManagerOld> again = self;
            // Posted for refused frames as well. The times are read when the main queue gets here,
            // so the value can already include later frames: 2 s of kept clips and 0.5 s in the
            // open one give 2.5 s.
            RunLoop::main().post([again] {
                auto me = again.lock();
                if (!me) return;
                std::shared_ptr<RHCaptureManagerDelegate> delegate;
                {
                    std::lock_guard<std::mutex> lock(me->configMu_);
                    delegate = me->delegate_.lock();
                }
                const MediaTime total = MediaTime::make(
                    me->currentFrameNanos_.load() + me->currentTotalFrameNanos_.load(), capture_manager_old_detail::kNanos);
                if (delegate) delegate->captureManagerDidRecordedFrameAtRationalTime(*me, total);
            });
        });
        // Added after pts was copied, so the frame starts at the old sum and the next one at the
        // new sum.
        currentFrameNanos_.fetch_add(duration);
        // Set when the frame is queued, not when it is written, so a clip whose appends all fail
        // is still finished or reported as failed, not treated as empty.
        recordedDataInCurrentFile_.store(true);
    }
}

}  // namespace rh
