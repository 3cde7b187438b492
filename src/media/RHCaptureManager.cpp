/*
 * Records camera frames, and optionally the processed voice, into a row of movie clips.
 * captureOutput() takes each frame through pace_ and hands it to appendBuffer() or takeStill(),
 * while audioEngine() passes voice buffers on the render thread to the open clip's sink.
 * setUpWriterLocked() opens a clip and closeClipLocked() finishes it; its finish callback lists it
 * in clips_. mu_ guards the open writer and must be held for methods ending in Locked; stateMu_,
 * for times and lists, may be taken inside it but not the other way round. clipEpoch_ and
 * recordingGeneration_ let late callbacks see that the clip or recording has changed.
 */
#include "media/RHCaptureManager.h"

#include <chrono>
#include <utility>
#include <thread>

#include "common/AppFileManager.h"
#include "media/RHCaptureManagerOld.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Filter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "services/RHAnalyticsUtil.h"
#include "platform/base/TestingResets.h"

namespace rh {

// The render thread's view of the open clip's audio input.
struct RHCaptureManager::VoiceSink {
    std::shared_ptr<AssetWriterInput> input;
    AudioStreamDescription description;
    std::atomic<bool> open{true};      // cleared before the input is marked finished
    std::atomic<bool> started{false};  // the clip's first frame is written
    std::atomic<int> busy{0};          // the render thread is inside an append
    int64_t samples = 0;               // render thread only

    // Control side: no append runs or starts after this returns.
    void close() {
        // The render thread sets busy and then reads open; this side clears open and then reads
        // busy. With sequentially consistent order at least one side sees the other: either the
        // append is skipped or this loop waits for it. Weaker ordering would let both miss.
        open.store(false, std::memory_order_seq_cst);
        while (busy.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
};

// One slot is published for each clip, also for a clip without voice, so that the render thread
// stops using the sink of the clip before.
struct RHCaptureManager::VoiceSlot {
    std::shared_ptr<VoiceSink> sink;  // null: no voice for this clip
};

// Everything that belongs to one clip file. It is shared by writer_, by a frame waiting in
// appendBuffer() and by the finish callback, so it lives on after writer_ has moved to the next
// clip.
struct RHCaptureManager::ClipWriter {
    std::string path;
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> video, audio;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    std::shared_ptr<VoiceSink> voice;
    // The drop counter runs across clips; the difference at closing is this clip's share. 5 at
    // opening and 8 at closing means 3 buffers lost.
    uint64_t droppedVoiceAtOpen = 0;
    uint64_t refusedFrames = 0;  // under the recorder's lock
    std::atomic<Application::BackgroundTaskId> task{Application::kInvalidBackgroundTask};

    void endBackgroundTask() {
        // The exchange gives the id to one caller only, so the task is ended here at most once,
        // and not at all after the expiry handler has cleared the id.
        auto id = task.exchange(Application::kInvalidBackgroundTask);
        if (id != Application::kInvalidBackgroundTask) Application::shared().endBackgroundTask(id);
    }
};

namespace capture_manager_detail {

class SharedEngineAdapter final : public RHCaptureVoiceEngine {
public:
    explicit SharedEngineAdapter(RHAudioEngineWrapper* engine) : engine_(engine) {}
    // With no engine given, the shared instance is looked up at each call, so making the adapter
    // does not touch it.
    RHAudioEngineWrapper& engine() const { return engine_ ? *engine_ : RHAudioEngineWrapper::sharedInstance(); }
    void start() override { engine().start(); }
    void stop() override { engine().stop(); }
    void load(const std::string& path) override { engine().load(path); }
    void setEffects(RHAudioEngineWrapper::Effects effects) override { engine().setEffects(std::move(effects)); }
    AudioStreamDescription asbd() const override { return engine().asbd(); }
    void setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate> delegate) override {
        engine().setDeleagte(std::move(delegate));
    }

private:
    // Not owned: an engine passed to forEngine() must outlive the adapter.
    RHAudioEngineWrapper* engine_;
};

struct Shared {
    std::mutex mu;
    std::shared_ptr<RHCaptureManager> manager;
    std::mutex engineMu;  // apart: a recorder made under `mu` reads the engine
    std::shared_ptr<RHCaptureVoiceEngine> engine;
};

Shared& shared() {
    static Shared s;
    return s;
}

Error workshopError(int64_t code, const std::string& key, Value value) {
    Value info = Value::dictionary();
    info.set(key, std::move(value));
    return Error(std::string(RHCaptureManager::kErrorDomain), code, std::move(info));
}

// Interleaved stereo in 32-bit floats: 44100 frames of 2 samples of 4 bytes make 352,800 bytes a
// second.
Value clipAudioSettings() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatLinearPCM)));
    v.set(std::string(kAudioSampleRateKey), Value(44100.0));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kLinearPCMBitDepthKey), Value(32));
    v.set(std::string(kLinearPCMIsFloatKey), Value(true));
    v.set(std::string(kLinearPCMIsNonInterleavedKey), Value(false));
    v.set(std::string(kLinearPCMIsBigEndianKey), Value(false));
    return v;
}

}  // namespace capture_manager_detail

std::shared_ptr<RHCaptureVoiceEngine> RHCaptureVoiceEngine::shared() {
    return std::make_shared<capture_manager_detail::SharedEngineAdapter>(nullptr);
}

std::shared_ptr<RHCaptureVoiceEngine> RHCaptureVoiceEngine::forEngine(RHAudioEngineWrapper& engine) {
    return std::make_shared<capture_manager_detail::SharedEngineAdapter>(&engine);
}

bool RHCaptureManager::shouldUseOldCaptureBehavior() { return Device::compareVersions(Device::systemVersion(), "8") < 0; }

std::shared_ptr<RHCaptureRecorder> RHCaptureManager::sharedManager() {
    if (shouldUseOldCaptureBehavior()) return RHCaptureManagerOld::sharedManager();
    auto& s = capture_manager_detail::shared();
    // Held through setUp(), so a second caller waits and gets the recorder with its set-up already
    // tried.
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.manager) {
        s.manager = make();
        s.manager->setUp();  // a failed set-up is not retried
    }
    return s.manager;
}

void RHCaptureManager::resetSharedForTesting() {
    std::shared_ptr<RHCaptureManager> old;
    {
        auto& s = capture_manager_detail::shared();
        std::lock_guard<std::mutex> lock(s.mu);
        // Moved out under the lock but released after it, so the recorder's destructor, which
        // takes locks of its own, runs without s.mu held.
        old = std::move(s.manager);
    }
    setVoiceEngineForTesting(nullptr);
    old.reset();
    RHCaptureManagerOld::resetSharedForTesting();
}
RH_TESTING_RESET(Features, [] { RHCaptureManager::resetSharedForTesting(); });

void RHCaptureManager::setVoiceEngineForTesting(std::shared_ptr<RHCaptureVoiceEngine> engine) {
    auto& s = capture_manager_detail::shared();
    std::lock_guard<std::mutex> lock(s.engineMu);
    s.engine = std::move(engine);
}

// The recorder has to be owned by a shared_ptr: setUp() calls shared_from_this(), and the
// callbacks hold weak references to it.
std::shared_ptr<RHCaptureManager> RHCaptureManager::make() { return std::shared_ptr<RHCaptureManager>(new RHCaptureManager()); }

// The handoff starts with a slot that has no sink, so voice arriving before the first clip is
// ignored. The engine is chosen once; a later setVoiceEngineForTesting() affects only recorders
// made after it.
RHCaptureManager::RHCaptureManager()
    : voiceHandoff_(std::make_unique<VoiceSlot>()) {
    auto& s = capture_manager_detail::shared();
    std::lock_guard<std::mutex> lock(s.engineMu);
    engine_ = s.engine ? s.engine : RHCaptureVoiceEngine::shared();
}

// A clip still open is thrown away, not finished.
RHCaptureManager::~RHCaptureManager() {
    clearUpBackgroundObserver();
    std::lock_guard<std::mutex> lock(mu_);
    cancelWriterLocked();
}

// Starts an empty recording but opens no clip; resetWriter() or appBecomeActive() does that. When
// the camera cannot be used it returns before the engine gets its delegate, so no voice is
// delivered through this set-up.
bool RHCaptureManager::setUp() {
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        // Raised before the folder is emptied, so a clip still finishing from the earlier
        // recording is not listed in the new one.
        ++recordingGeneration_;
        clips_.clear();
        currentFrame_ = MediaTime::zero();
        currentTotalFrame_ = MediaTime::zero();
        livePhotosFrames_.clear();
        lastLivePhotoSampleTime_ = MediaTime::zero();
    }
    AppFileManager::cleanWorkspace();

    setRecordSpeed(1);
    if (!camera_.setUp(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate>(shared_from_this()), true)) {
        return false;
    }
    pace_.resetInterval();
    engine_->setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate>(shared_from_this()));
    skipAudioEngineStatusChange_.store(false);
    return true;
}

std::shared_ptr<CaptureSession> RHCaptureManager::session() const { return camera_.session(); }
std::shared_ptr<CaptureDevice> RHCaptureManager::currentDevice() const { return camera_.currentDevice(); }
void RHCaptureManager::useFrontCamera() { camera_.useFrontCamera(); }
void RHCaptureManager::useRearCamera() { camera_.useRearCamera(); }
void RHCaptureManager::setFocusAt(Point pointOfInterest) { camera_.setFocusAt(pointOfInterest); }

void RHCaptureManager::setDelegate(std::weak_ptr<RHCaptureManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(configMu_);
    delegate_ = std::move(delegate);
}

// The observers hold weak references and so do not keep the recorder alive.
void RHCaptureManager::setUpBackgroundObserver() {
    std::weak_ptr<RHCaptureManager> weak = weak_from_this();
    pace_.observeBackground(
        this, [weak] { if (auto self = weak.lock()) self->appEnterBackground(); },
        [weak] { if (auto self = weak.lock()) self->appBecomeActive(); });
}

void RHCaptureManager::clearUpBackgroundObserver() { pace_.stopObserving(this); }
void RHCaptureManager::setRecordSpeed(double speed) { pace_.setRecordSpeed(speed); }
void RHCaptureManager::startRecording() { pace_.start(); }
void RHCaptureManager::pauseRecording() { pace_.pause(); }
// Also false while nextClip() changes files, so frames and voice arriving in between are
// discarded.
bool RHCaptureManager::recording() const { return pace_.running() && !skipAudioEngineStatusChange_.load(); }

MediaTime RHCaptureManager::currentFrame() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    return currentFrame_;
}

MediaTime RHCaptureManager::currentTotalTime() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    return currentFrame_ + currentTotalFrame_;
}

std::string RHCaptureManager::currentWriterPath() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writer_ ? writer_->path : std::string();
}

std::shared_ptr<AssetWriter> RHCaptureManager::currentWriterForTesting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writer_ ? writer_->writer : nullptr;
}

// Needs mu_ held and no clip open, since writer_ is overwritten. A writer that cannot be made or
// started is still installed: appendBuffer() then refuses its frames, and closing the clip reports
// the error.
void RHCaptureManager::setUpWriterLocked() {
    // nextClip() sets the flag to keep the engine running from one clip to the next;
    // closeClipLocked() skips its stop() by the same flag.
    if (recordVoice_.load() && !skipAudioEngineStatusChange_.load()) engine_->start();
    size_t index;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        currentFrame_ = MediaTime::zero();
        // Marks a new open clip, so that a late finish of an older one does not reset this clip's
        // time.
        ++clipEpoch_;
        index = clips_.size();
    }
    auto w = std::make_shared<ClipWriter>();
    std::weak_ptr<ClipWriter> weakWriter = w;
    w->task = Application::shared().beginBackgroundTask([weakWriter] {
        if (auto cw = weakWriter.lock()) cw->task.store(Application::kInvalidBackgroundTask);
    });
    // Removed clips stay in clips_ and are counted too: with three entries, one of them removed,
    // the search starts at "3.mov".
    w->path = RHCaptureCamera::nextClipPath(index);

    auto failed = [&](const Error& e) {
        RH_LOG(Error) << e.localizedDescription() << "error";
        RHAnalyticsUtil::logError(e);
    };
    if (auto made = AssetWriter::make(w->path, FileType::QuickTimeMovie); !made) {
        failed(made.error());
    } else {
        w->writer = *made;
        auto video = AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting());
        if (video) {
            w->video = *video;
            w->video->setExpectsMediaDataInRealTime(true);
            w->writer->addInput(w->video);
            Value attributes = Value::dictionary();
            attributes.set(std::string(kPixelFormatKey), Value("420v"));
            if (auto adaptor = AssetWriterInputPixelBufferAdaptor::make(w->video, attributes)) w->adaptor = *adaptor;
        }
        if (recordVoice_.load()) {
            if (auto audio = AssetWriterInput::make(MediaType::Audio, capture_manager_detail::clipAudioSettings())) {
                w->audio = *audio;
                w->audio->setExpectsMediaDataInRealTime(true);
                w->writer->addInput(w->audio);
            }
        }
        // Picture input and adaptor are required, while a clip whose audio input failed goes on
        // without voice. startWriting() comes last because inputs cannot be added after it.
        if (!w->video || !w->adaptor || !w->writer->startWriting()) {
            failed(RHCaptureCamera::writerError(w->writer, "the clip writer could not start"));
        } else {
            // Frame and voice times both count from zero in each clip.
            w->writer->startSessionAtSourceTime(MediaTime::zero());
        }
    }
    auto slot = std::make_unique<VoiceSlot>();
    // Asks for the input and not for recordVoice_, since making the input may have failed and the
    // setting may have changed meanwhile.
    if (w->audio) {
        w->voice = std::make_shared<VoiceSink>();
        w->voice->input = w->audio;
        w->voice->description = engine_->asbd();
        slot->sink = w->voice;
        w->droppedVoiceAtOpen = droppedVoiceBuffers_.load();
    }
    voiceHandoff_.publish(std::move(slot));
    writer_ = w;
    recordedDataInCurrentFile_ = false;
}

// Drops the open clip without listing it or reporting an error. The voice sink is closed first, so
// the render thread cannot append to a cancelled writer.
void RHCaptureManager::cancelWriterLocked() {
    auto w = std::move(writer_);
    writer_.reset();
    recordedDataInCurrentFile_ = false;
    if (!w) return;
    if (w->voice) w->voice->close();
    if (w->writer) w->writer->cancelWriting();
    w->endBackgroundTask();
}

// Needs mu_ held. With addToTotal the length moves into the total when the file is finished;
// without it the length stays in currentFrame_, so currentTotalTime() still includes it. The
// completion may run inside this call, with mu_ held, when there is no data or the writer has
// failed; otherwise it runs from the finish callback. A completion must therefore not take mu_.
void RHCaptureManager::closeClipLocked(bool addToTotal, RHCaptureCompletion completion) {
    auto w = std::move(writer_);
    writer_.reset();
    if (w) w->endBackgroundTask();
    if (recordVoice_.load() && !skipAudioEngineStatusChange_.load()) engine_->stop();
    if (w && w->voice) {
        w->voice->close();
        // Buffers the render thread could not hand over (a full ring) are reported here, off it.
        const uint64_t dropped = droppedVoiceBuffers_.load();
        if (dropped > w->droppedVoiceAtOpen) {
            RH_LOG(Error) << "voice buffers dropped in " << w->path << ": " << (dropped - w->droppedVoiceAtOpen);
            RHAnalyticsUtil::logError(capture_manager_detail::workshopError(
                0, "audioEngine error", Value(int64_t(dropped - w->droppedVoiceAtOpen))));
        }
    }
    // True once a frame has been counted, even a refused one, so a clip with only refused frames
    // is not treated as empty.
    const bool hadData = recordedDataInCurrentFile_;
    recordedDataInCurrentFile_ = false;
    MediaTime length;
    uint64_t epoch, generation;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        length = currentFrame_;
        epoch = clipEpoch_;
        generation = recordingGeneration_;
    }
    // An empty clip is no error: its writer is cancelled and nothing is listed.
    if (!hadData) {
        if (completion) completion(std::nullopt);
        if (w && w->writer) w->writer->cancelWriting();
        return;
    }
    std::weak_ptr<RHCaptureManager> weak = weak_from_this();
    // A failed clip is not listed: its length leaves the open clip's time when that is still
    // counted there, its file goes, and the error reaches the caller.
    auto fail = [weak, addToTotal, epoch](const std::shared_ptr<ClipWriter>& cw, const Error& e) {
        if (cw) RHCaptureCamera::discardFailedClip(cw->path, cw->writer, e);
        if (auto self = weak.lock(); self && !addToTotal) {
            std::lock_guard<std::mutex> lock(self->stateMu_);
            if (self->clipEpoch_ == epoch) self->currentFrame_ = MediaTime::zero();
        }
    };
    // finishWriting() is valid only while writing. A clip whose writer was never made, could not
    // start or failed on the way ends here.
    if (!w || !w->writer || w->writer->status() != AssetWriterStatus::Writing) {
        Error e = RHCaptureCamera::writerError(w ? w->writer : nullptr, "the clip writer was not created");
        fail(w, e);
        if (completion) completion(e);
        return;
    }
    // The voice sink was closed above, so no append can follow the end of the audio input.
    w->video->markAsFinished();
    if (w->audio) w->audio->markAsFinished();
    // The clip ends at the sum of its frame durations; voice running past the last picture is cut
    // off there.
    w->writer->endSessionAtSourceTime(length);
    auto writer = w->writer;
    // The callback owns the clip but holds the recorder weakly: if the recorder is gone, the file
    // is still finished but listed nowhere. It takes only stateMu_, which lets nextClip() wait for
    // it while holding mu_.
    writer->finishWriting([weak, w, length, addToTotal, epoch, generation, fail, completion,
                           hook = clipFinishHookForTesting_]() mutable {
        if (hook) hook();
        if (w->writer->status() == AssetWriterStatus::Completed) {
            bool stale = false;
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> lock(self->stateMu_);
                // A clip of a recording that was reset or cancelled meanwhile is not part of the
                // recording under way: neither listed nor counted.
                stale = self->recordingGeneration_ != generation;
                // refusedFrames can no longer change: frames are counted only against writer_,
                // which this clip has left.
                if (!stale) self->clips_.push_back({w->path, length, false, w->refusedFrames});
                if (!stale && addToTotal) {
                    // The length moves from the open clip's time to the total in one step.
                    self->currentTotalFrame_ += length;
                    // After appEnterBackground() a new clip may already be open when the old one
                    // finishes; the epoch then differs, and currentFrame_ belongs to the new clip.
                    if (self->clipEpoch_ == epoch) self->currentFrame_ = MediaTime::zero();
                }
            }
            // Its file is left: the new recording may already write under the same name, and its
            // next reset empties the folder.
            if (stale) RH_LOG(Info) << "a clip of an earlier recording finished late: " << w->path;
            if (completion) completion(std::nullopt);
        } else {
            Error e = RHCaptureCamera::writerError(w->writer, "the clip could not be finished");
            fail(w, e);
            if (completion) completion(e);
        }
        // Released on the global queue rather than on the writer's own thread, which would have to
        // let that thread run on by itself.
        globalQueue().post([w = std::move(w)] {});
    });
}

void RHCaptureManager::noteClosedClipError(std::optional<Error> error) {
    if (!error) return;
    std::lock_guard<std::mutex> state(stateMu_);
    // The first lost clip's error is kept and later ones are let go; endRecordingWithCompletion()
    // reports it.
    if (!closedClipError_) closedClipError_ = std::move(error);
}

void RHCaptureManager::forgetClosedClipError() {
    std::lock_guard<std::mutex> state(stateMu_);
    closedClipError_.reset();
}

// Blocks the caller until the old file is finished. Only then is the new clip opened, so the old
// one is already in clips_ and in the total when the next file number is chosen.
void RHCaptureManager::nextClip() {
    std::lock_guard<std::mutex> lock(mu_);
    skipAudioEngineStatusChange_.store(true);
    auto done = std::make_shared<Semaphore>();
    auto error = std::make_shared<std::optional<Error>>();
    closeClipLocked(true, [done, error](std::optional<Error> e) {
        *error = std::move(e);
        done->signal();
    });
    done->wait();
    // Read after wait(), so the completion has already stored its answer. A failed clip does not
    // stop the recording; its error is kept for the end.
    noteClosedClipError(std::move(*error));
    setUpWriterLocked();
    skipAudioEngineStatusChange_.store(false);
}

void RHCaptureManager::endRecordingWithCompletion(RHCaptureCompletion completion) {
    // A completion that runs at once runs after the lock is let go, so it may call back in.
    std::optional<std::optional<Error>> immediate;
    bool async = true;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<std::optional<Error>>();
        // A clip lost earlier in the recording is reported when the last one closed cleanly.
        std::optional<Error> earlier;
        {
            std::lock_guard<std::mutex> state(stateMu_);
            // The exchange empties the stored error, so it is reported by one ending only.
            earlier = std::exchange(closedClipError_, std::nullopt);
        }
        closeClipLocked(false, [flag, result, completion, earlier](std::optional<Error> e) {
            if (!e) e = earlier;
            if (!flag->exchange(true)) {
                *result = e;
                return;
            }
            if (completion) completion(std::move(e));
        });
        // Ran inline: hand the answer over after unlocking; otherwise the writer thread answers.
        if (flag->exchange(true)) {
            async = false;
            immediate = *result;
        }
    }
    if (!async && completion) completion(std::move(*immediate));
}

// The open clip is dropped, and clips still finishing are kept off the list by the new generation.
// Clips already listed stay until resetWriter() or setUp(). The completion runs after mu_ is let
// go and gets no error.
void RHCaptureManager::cancelRecordingWithCompletion(RHCaptureCompletion completion) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        cancelWriterLocked();
        forgetClosedClipError();
        {
            // Clips still finishing belong to the abandoned recording.
            std::lock_guard<std::mutex> state(stateMu_);
            ++recordingGeneration_;
        }
        if (recordVoice_.load()) engine_->stop();
    }
    if (completion) completion(std::nullopt);
}

// The order matters: the open writer is cancelled before the folder is emptied, and clips_ is
// cleared before the new writer is set up, so that file numbers start from 0 again.
void RHCaptureManager::resetWriter() {
    std::lock_guard<std::mutex> lock(mu_);
    cancelWriterLocked();
    forgetClosedClipError();
    AppFileManager::cleanWorkspace();
    {
        std::lock_guard<std::mutex> state(stateMu_);
        ++recordingGeneration_;
        clips_.clear();
        livePhotosFrames_.clear();
    }
    liveMoment_.store(false);
    setUpWriterLocked();
    // Taken only now, because setUpWriterLocked() locks stateMu_ itself and the mutex is not
    // recursive.
    std::lock_guard<std::mutex> state(stateMu_);
    currentFrame_ = MediaTime::zero();
    currentTotalFrame_ = MediaTime::zero();
}

// A clip with frames is kept and counted into the total once its file is finished, which is not
// waited for; an empty one is cancelled. Either way no writer stays open.
void RHCaptureManager::appEnterBackground() {
    std::lock_guard<std::mutex> lock(mu_);
    if (recordedDataInCurrentFile_) {
        std::weak_ptr<RHCaptureManager> weak = weak_from_this();
        closeClipLocked(true, [weak](std::optional<Error> e) {
            // Takes only stateMu_, as this may run at once with mu_ held.
            if (auto self = weak.lock()) self->noteClosedClipError(std::move(e));
        });
    } else {
        cancelWriterLocked();
    }
}

void RHCaptureManager::appBecomeActive() {
    std::lock_guard<std::mutex> lock(mu_);
    // A writer that is already open is left alone.
    if (!writer_) setUpWriterLocked();
}

std::vector<RHCaptureClip> RHCaptureManager::recordedClips() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    std::vector<RHCaptureClip> kept;
    for (const auto& c : clips_) {
        if (!c.deleted) kept.push_back(c);
    }
    return kept;
}

std::vector<std::string> RHCaptureManager::recordedClipsURLs() const {
    std::vector<std::string> urls;
    for (const auto& c : recordedClips()) urls.push_back(c.url);
    return urls;
}

bool RHCaptureManager::canRemoveLastClip() const { return !recordedClips().empty(); }

// The newest clip not yet removed is only marked: its file stays, and its entry still counts for
// file numbers. With a total of 12 s, a last clip of 4 s and 1 s in the open clip, the delegate is
// told 9 s. Both locks are let go before that call, so the delegate may call back in.
void RHCaptureManager::removeLastClip() {
    MediaTime total;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        auto it = std::find_if(clips_.rbegin(), clips_.rend(), [](const RHCaptureClip& c) { return !c.deleted; });
        if (it == clips_.rend()) return;
        it->deleted = true;
        currentTotalFrame_ -= it->length;
        total = currentTotalFrame_ + currentFrame_;
    }
    std::shared_ptr<RHCaptureManagerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(configMu_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->captureManagerResetTimeAtRationalTime(*this, total);
}

std::optional<std::string> RHCaptureManager::audioEffectURL() const {
    std::lock_guard<std::mutex> lock(configMu_);
    return audioEffectURL_;
}

void RHCaptureManager::setAudioEffectURL(std::optional<std::string> path) {
    {
        std::lock_guard<std::mutex> lock(configMu_);
        audioEffectURL_ = path;
    }
    // The engine is called without configMu_ held. No path means an empty effect list, so the
    // voice goes on without effects.
    if (path) {
        engine_->load(*path);
    } else {
        engine_->setEffects({});
    }
}

std::vector<ImagePtr> RHCaptureManager::recordedImages() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    return livePhotosFrames_;
}

void RHCaptureManager::resetRecordedImages() {
    std::lock_guard<std::mutex> lock(stateMu_);
    livePhotosFrames_.clear();
}

void RHCaptureManager::cleanRecordedVideos() { AppFileManager::cleanWorkspace(); }

void RHCaptureManager::captureOutput(CaptureOutput&, const SampleBufferRef& sampleBuffer, CaptureConnection&) {
    if (!recording() || !sampleBuffer || !sampleBuffer->imageBuffer()) return;
    const bool live = liveMoment_.load();
    // Live moments keep every frame: the stills are taken by time, not by the speed.
    uint64_t hold = 0;
    // No duration means the frame is skipped. hold receives the number of the current hold, which
    // appendBuffer() checks again after waiting.
    const std::optional<MediaTime> duration = pace_.admit(sampleBuffer->presentationTimeStamp(), !live, &hold);
    if (!duration) return;
    if (live) {
        takeStill(sampleBuffer);
    } else {
        appendBuffer(sampleBuffer->imageBuffer(), *duration, hold);
    }
}

void RHCaptureManager::appendBuffer(const PixelBufferRef& pixels, MediaTime duration, uint64_t hold) {
    // Wait for the open writer's readiness, re-reading the writer at every check; give up after one
    // camera interval, at once when there is no writer or it failed.
    using Clock = std::chrono::steady_clock;
    // 1000000 / 30 gives 33,333 microseconds. mu_ is let go between the checks, so the clip can be
    // closed or changed while a frame waits here.
    const auto deadline = Clock::now() + std::chrono::microseconds(1000000 / 30);
    std::shared_ptr<ClipWriter> w;
    bool ready = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            w = writer_;
        }
        // An adaptor is made only from a video input, so w->video below needs no check of its own.
        if (!w || !w->writer || !w->adaptor || w->writer->status() != AssetWriterStatus::Writing) break;
        if (w->video->isReadyForMoreMediaData()) {
            ready = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A frame of a hold that ended while it waited (the next clip may have started since) is
        // no part of any clip: counting it would open the next clip with the old hold's interval.
        if (!recording() || !pace_.runningIn(hold)) return;
        recordedDataInCurrentFile_ = true;
        MediaTime pts;
        {
            std::lock_guard<std::mutex> state(stateMu_);
            pts = currentFrame_;
            // Time moves on even when the frame is refused, so later frames keep their place: at
            // 1/30 s each, a refused second frame leaves a gap at 1/30 and the third still goes to
            // 2/30.
            currentFrame_ += duration;
        }
        // If the clip was replaced during the wait, w is no longer writer_, and being ready says
        // nothing about the new one, so the frame is refused.
        bool appended = ready && w == writer_ && w->adaptor->appendPixelBuffer(*pixels, pts);
        if (appended) {
            // Opens the sink for voice after the first picture, so voice sample 0 goes with the
            // start of the clip.
            if (w->voice) w->voice->started.store(true, std::memory_order_release);
        } else {
            refusedFrames_.fetch_add(1);
            // Counted in the open clip's time, so counted against that clip.
            if (writer_) ++writer_->refusedFrames;
            RH_LOG(Error) << "appendPixelBuffer Fail: " << pts.seconds();
            RHAnalyticsUtil::logError(capture_manager_detail::workshopError(kAppendFailCode, "appendPixelBufferFail",
                                                                            pts.toValue()));
        }
    }
    // Called after mu_ is let go, for refused frames too, since they also move the time on.
    postDidRecord(std::nullopt);
}

void RHCaptureManager::takeStill(const SampleBufferRef& sample) {
    const MediaTime t = sample->presentationTimeStamp();
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        const size_t count = livePhotosFrames_.size();
        // Spacing alternates with the number already taken. With a first still at 0 s, the next
        // four come no earlier than 0.22, 0.49, 0.71 and 0.98 s.
        const double spacing = count % 2 == 1 ? 0.22 : 0.27;
        if (count >= 1 && (t - lastLivePhotoSampleTime_).seconds() < spacing) return;
        // Set before the image is made, so a still that fails uses up its interval and the next
        // try waits for the following one.
        lastLivePhotoSampleTime_ = t;
        if (count >= 5) return;
    }
    // The image is made without stateMu_ held, so other threads are not kept waiting for it.
    const PixelBufferRef& pixels = sample->imageBuffer();
    auto image = FilterContext::createImage(FilterImage::withPixelBuffer(pixels),
                                            Rect(0, 0, pixels->width(), pixels->height()));
    if (!image) {
        RH_LOG(Error) << "live moment still failed: " << image.error().localizedDescription();
        return;
    }
    size_t count;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        // Checked again because the list was unlocked while the image was made.
        if (livePhotosFrames_.size() >= 5) return;
        livePhotosFrames_.push_back(*image);
        count = livePhotosFrames_.size();
    }
    // Stills are reported through the same callback as time, with the count as whole seconds:
    // three stills arrive as 3/1.
    postDidRecord(MediaTime::make(int64_t(count), 1));
}

// For clips the time is read when the posted block runs on the main loop, so it may already
// include later frames. The weak reference lets a recorder go away with calls still waiting.
void RHCaptureManager::postDidRecord(std::optional<MediaTime> stillCount) {
    std::weak_ptr<RHCaptureManager> weak = weak_from_this();
    RunLoop::main().post([weak, stillCount] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<RHCaptureManagerDelegate> delegate;
        {
            std::lock_guard<std::mutex> lock(self->configMu_);
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->captureManagerDidRecordedFrameAtRationalTime(*self, stillCount.value_or(self->currentTotalTime()));
    });
}

void RHCaptureManager::audioEngine(RHAudioEngineWrapper&, const AudioTimeStamp*, uint32_t numberOfFrames,
                                   const AudioBufferList* buffer) {
    // Render thread: atomics and the preallocated ring only.
    if (!recordVoice_.load(std::memory_order_relaxed) || !recording() || !buffer) return;
    VoiceSlot* slot = voiceHandoff_.acquire();
    if (!slot || !slot->sink) return;
    VoiceSink& sink = *slot->sink;
    // Must come before open is read; close() relies on this order to know that no append is
    // running.
    sink.busy.store(1, std::memory_order_seq_cst);
    if (sink.open.load(std::memory_order_seq_cst) && sink.started.load(std::memory_order_acquire)) {
        const int32_t rate = int32_t(sink.description.sampleRate);
        // A buffer's time is the number of samples before it over the rate: with 512-frame buffers
        // at 44100 the third starts at 1024/44100 s. A rate of 0 falls back to 44100, so the time
        // scale is not zero.
        AudioSampleView view{buffer, sink.description, MediaTime::make(sink.samples, rate > 0 ? rate : 44100),
                             numberOfFrames};
        // Nothing is logged on this thread; the drops are counted and closeClipLocked() reports
        // them.
        if (!sink.input->appendAudioRealtime(view)) droppedVoiceBuffers_.fetch_add(1, std::memory_order_relaxed);
        // The run stays on the clock even when a buffer was dropped: the writer fills the hole.
        sink.samples += numberOfFrames;
    }
    // Cleared last, after the final use of the input, which lets a waiting close() go on.
    sink.busy.store(0, std::memory_order_seq_cst);
}

}  // namespace rh
