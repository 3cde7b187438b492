/*
 * Re-encodes a video's picture in reverse by walking the source from its end in short windows. The
 * start method checks the source, builds the writer and registers a callback on a serial queue.
 * That callback decodes a window into bufferArray_, appends its frames from the back, and asks for
 * the next window until nowTime_ reaches zero. Every ending that reports to the caller goes
 * through complete(), which takes the handler out so that it runs once. mu_ guards the objects
 * shared with other threads and is not recursive, so it is released before calling methods that
 * lock it.
 */
#include "media/RHReverseVideoManager.h"

#include <cmath>

#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

namespace reverse_video {

// The platform media domain's code for a session without an output location.
constexpr int64_t kOutputURLNotSetCode = -11820;

int statusOfWriter(const AssetWriter* writer) {
    if (!writer) return 0;
    switch (writer->status()) {
        case AssetWriterStatus::Unknown: return 0;
        case AssetWriterStatus::Writing: return 2;
        case AssetWriterStatus::Completed: return 3;
        case AssetWriterStatus::Failed: return 4;
        case AssetWriterStatus::Cancelled: return 5;
    }
    return 0;
}

}  // namespace reverse_video

// The constructor is private, and the run relies on weak_from_this(), so a session has to be owned
// by a shared_ptr from the beginning.
std::shared_ptr<RHReverseVideoManager> RHReverseVideoManager::exportSessionWithAsset(AssetRef asset) {
    return std::shared_ptr<RHReverseVideoManager>(new RHReverseVideoManager(std::move(asset)));
}

// The queue and writer callbacks hold only weak references, so they do not keep a session alive.
// The destructor cancels the work without calling the handler: the owner must keep the session
// until the handler has run.
RHReverseVideoManager::~RHReverseVideoManager() {
    std::shared_ptr<AssetWriter> writer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        writer = std::move(writer_);
        if (reader_) reader_->cancelReading();
    }
    // An unfinished run leaves no file behind.
    if (writer) writer->cancelWriting();
}

std::shared_ptr<AssetWriter> RHReverseVideoManager::currentWriter() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writer_;
}

int RHReverseVideoManager::status() const {
    // Tested before the writer, because failRun() cancels the writer and its state alone would
    // then read 5 instead of 4.
    if (runFailed_.load()) return 4;
    int kept = endStatus_.load();
    auto writer = currentWriter();
    // The kept status counts only once reset() has dropped the writer; until then the live writer
    // answers.
    if (!writer && kept >= 0) return kept;
    return reverse_video::statusOfWriter(writer.get());
}

std::optional<Error> RHReverseVideoManager::error() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The session's own error wins, then the writer's, then the reader's. After reset() all three
    // are gone and this returns none.
    if (storedError_) return storedError_;
    if (writer_) {
        if (auto e = writer_->error()) return e;
    }
    if (reader_) return reader_->error();
    return std::nullopt;
}

Status RHReverseVideoManager::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    // The exchange tests and sets in one step, so two racing calls cannot both start. The flag is
    // not cleared again: a start that fails also uses up the session.
    if (started_.exchange(true)) {
        RH_LOG(Error) << "reverse session started twice; the second start is refused";
        return Error(std::string(kMediaErrorDomain), int64_t(MediaErrorCode::InvalidState),
                     std::string_view("A reverse session serves one run"));
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        completionHandler_ = std::move(handler);
    }
    // Ends a run that never got going. The lock is released before complete(), which takes it
    // again. The callers then return an OK Status, because these failures are reported through the
    // handler, status() and error().
    auto endBeforeStart = [this](std::optional<Error> e) {
        if (e) {
            std::lock_guard<std::mutex> lock(mu_);
            storedError_ = std::move(e);
        }
        complete();
    };
    if (outputURL_.empty()) {
        runFailed_ = true;
        endBeforeStart(Error(std::string(kMediaErrorDomain), reverse_video::kOutputURLNotSetCode, std::string_view("Output URL not set")));
        return Status();
    }
    auto writer = AssetWriter::make(outputURL_, fileType_);
    if (!writer.ok()) {
        runFailed_ = true;
        endBeforeStart(writer.error());
        return Status();
    }
    (*writer)->setShouldOptimizeForNetworkUse(optimizeForNetwork_);
    if (metadata_.isDictionary()) (*writer)->setMetadata(metadata_);

    MediaTime assetDuration = asset_ ? asset_->duration() : MediaTime::invalid();
    // Only the denominator for progress. When neither duration is numeric it becomes 0, and
    // progress is then reported as 1.
    if (timeRange_.duration.isNumeric()) duration_ = timeRange_.duration.seconds();
    else duration_ = assetDuration.isNumeric() ? assetDuration.seconds() : 0;

    // A source that cannot be read, or has no picture, fails before anything is written.
    if (!assetDuration.isNumeric() || asset_->tracksWithMediaType(MediaType::Video).empty()) {
        Error why = mediaError(MediaErrorCode::NoSuchTrack, "The source has no readable video track");
        // For a file or URL source, the loading error says more than the generic missing-track
        // error, so it replaces it.
        if (auto url = std::dynamic_pointer_cast<URLAsset>(asset_)) {
            Status loaded = url->load();
            if (!loaded.ok()) why = loaded.error();
        }
        runFailed_ = true;
        endBeforeStart(why);
        return Status();
    }

    auto input = AssetWriterInput::make(MediaType::Video, videoSettings_);
    if (!input.ok() || !(*writer)->canAddInput(*input)) {
        if (!input.ok()) RH_LOG(Error) << "reverse video input: " << input.error().localizedDescription();
        // Nothing stored: status reads 0, which callers take as a failure.
        endBeforeStart(std::nullopt);
        return Status();
    }
    (*input)->setExpectsMediaDataInRealTime(false);
    (*writer)->addInput(*input);
    auto adaptor = AssetWriterInputPixelBufferAdaptor::make(*input);
    if (!adaptor.ok() || !(*writer)->startWriting()) {
        runFailed_ = true;
        endBeforeStart(adaptor.ok() ? (*writer)->error() : std::optional<Error>(adaptor.error()));
        return Status();
    }
    (*writer)->startSessionAtSourceTime(timeRange_.start.isNumeric() ? timeRange_.start : MediaTime::zero());

    releaseBufferArray();
    // The walk begins at the asset's end whatever timeRange_ says; that range affects the writer's
    // session start and the progress only.
    nowTime_ = assetDuration;
    needIntialReader_ = true;
    auto queue = std::make_shared<SerialQueue>("VideoEncoderInputQueue");
    {
        // The objects are published before the callback is registered, since the callback may run
        // at once on the queue and does nothing without the input and adaptor.
        std::lock_guard<std::mutex> lock(mu_);
        inputQueue_ = queue;
        writer_ = *writer;
        videoInput_ = *input;
        adaptor_ = *adaptor;
    }
    // A strong capture would form a cycle: the session owns the input, and the input holds this
    // callback.
    std::weak_ptr<RHReverseVideoManager> weakSelf = weak_from_this();
    (*input)->requestMediaDataWhenReady(*queue, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->encodeReadySamplesToInput()) {
            std::lock_guard<std::recursive_mutex> lock(self->finishMu_);
            self->releaseBufferArray();
            self->finish();
        }
    });
    return Status();
}

// Fills the input while it accepts data, reading a new window whenever needIntialReader_ is set.
// Returns true when the caller should finish the file, and false to wait for the next callback or
// after failRun() has already ended the run.
bool RHReverseVideoManager::encodeReadySamplesToInput() {
    std::shared_ptr<AssetWriterInput> input;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    {
        std::lock_guard<std::mutex> lock(mu_);
        input = videoInput_;
        adaptor = adaptor_;
    }
    if (!input || !adaptor || runFailed_.load()) return false;
    const MediaTime oneSecond = MediaTime::make(30, 30);
    while (input->isReadyForMoreMediaData()) {
        if (needIntialReader_) {
            MediaTimeRange window;
            // For a 2.5 s source the first window is 1.5 to 2.5 s. If its first frame is at 1.5 s,
            // the next window is 0.5 to 1.5 s, and the last is 0 to 0.5 s. Setting nowTime_ to
            // zero for the short window lets it come back empty without counting as a failure.
            if (nowTime_ < oneSecond) {
                window = MediaTimeRange::make(MediaTime::zero(), nowTime_);
                nowTime_ = MediaTime::zero();
            } else {
                window = MediaTimeRange::make(nowTime_ - oneSecond, oneSecond);
            }
            initialAReaderWithRange(window);
            std::shared_ptr<AssetReader> reader;
            {
                std::lock_guard<std::mutex> lock(mu_);
                reader = reader_;
            }
            // A window that yields nothing while earlier frames remain, or a reader that broke
            // down, ends the run rather than reading the same window again.
            bool readerFailed = reader && reader->status() == AssetReaderStatus::Failed;
            if (readerFailed || (bufferArray_.empty() && nowTime_ > MediaTime::zero())) {
                std::optional<Error> why = reader ? reader->error() : std::nullopt;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    // An error stored while building the reader or its output takes precedence,
                    // because reader_ may still be the previous window's reader.
                    if (storedError_) why = storedError_;
                }
                failRun(why ? *why
                            : mediaError(MediaErrorCode::DecodeFailed,
                                         "No frames could be read before " + nowTime_.description()));
                return false;
            }
        }
        if (bufferArray_.empty()) break;

        SampleBufferRef sample = bufferArray_.back();
        MediaTime p = sample->presentationTimeStamp();
        MediaTime outputTime;
        // Zero means no frame has been written yet. The first frame taken, the latest in the
        // source, sets the origin and is written at time 0.
        if (startReverseSecondsTime_ == 0) {
            startReverseSecondsTime_ = float(p.seconds());
            outputTime = MediaTime::make(0, p.timescale);
        } else {
            // Output time is the distance back from the origin, in hundredths of the frame's own
            // tick so that truncation loses little. With an origin of 2.5 s and timescale 600, a
            // frame at value 1480 gives (1500 - 1480) * 100 = 2000 over 60000, or 1/30 s.
            float scaled = (startReverseSecondsTime_ * float(p.timescale) - float(p.value)) * 100.0f;
            outputTime = MediaTime::make(int64_t(std::trunc(scaled)), p.timescale * 100);
        }
        progress_ = duration_ == 0 ? 1.0f : float(outputTime.seconds() / duration_);
        bool appended = adaptor->appendPixelBuffer(*sample->imageBuffer(), outputTime);
        lastOutputTime_ = outputTime;
        bufferArray_.pop_back();
        sample->invalidate();
        sample.reset();
        // A refused append stops the run: finish() then looks at the writer's status and reports a
        // failed writer through complete().
        if (!appended) return true;
    }
    if (bufferArray_.empty()) {
        // The window is used up but earlier frames may remain, so the next callback reads another.
        // If the source's first frame lies after zero, one more short window is read, and finding
        // it empty ends the run.
        if (nowTime_ != MediaTime::zero()) {
            needIntialReader_ = true;
            return false;
        }
        input->markAsFinished();
        return true;
    }
    return false;
}

// Decodes one whole window into bufferArray_, because frames arrive in ascending order and the
// last is needed first. On an early return needIntialReader_ stays set and the buffer stays empty,
// which the caller checks.
void RHReverseVideoManager::initialAReaderWithRange(const MediaTimeRange& range) {
    auto reader = AssetReader::make(asset_);
    if (!reader.ok()) {
        std::lock_guard<std::mutex> lock(mu_);
        storedError_ = reader.error();
        return;
    }
    (*reader)->setTimeRange(range);
    auto output = AssetReaderVideoCompositionOutput::make(asset_->tracksWithMediaType(MediaType::Video),
                                                          Value{{std::string(kPixelFormatKey), "420v"}});
    if (!output.ok()) {
        std::lock_guard<std::mutex> lock(mu_);
        storedError_ = output.error();
        return;
    }
    (*output)->setAlwaysCopiesSampleData(false);
    (*output)->setVideoComposition(videoComposition_ ? *videoComposition_ : buildDefaultVideoCompositionWithTimeRange(range));
    {
        // Published before reading starts, so the caller can inspect this reader's status and
        // error even if it fails to start.
        std::lock_guard<std::mutex> lock(mu_);
        reader_ = *reader;
        videoOutput_ = *output;
    }
    if (!(*reader)->canAddOutput(*output)) return;
    (*reader)->addOutput(*output);
    if (!(*reader)->startReading()) return;
    releaseBufferArray();
    while (SampleBufferRef s = (*output)->copyNextSampleBuffer()) bufferArray_.push_back(std::move(s));
    needIntialReader_ = false;
    // The earliest frame held becomes the end of the next window. A time range excludes its end,
    // so that frame is not read twice.
    if (!bufferArray_.empty()) nowTime_ = bufferArray_.front()->presentationTimeStamp();
}

VideoComposition RHReverseVideoManager::buildDefaultVideoCompositionWithTimeRange(const MediaTimeRange& range) {
    auto videoTracks = asset_->tracksWithMediaType(MediaType::Video);
    const AssetTrack* track = videoTracks.empty() ? nullptr : &videoTracks.front();
    float nominal = track ? track->nominalFrameRate : 0;
    float rate = nominal;
    if (const Value* compression = videoSettings_.isDictionary() ? &videoSettings_[kVideoCompressionPropertiesKey] : nullptr;
        compression && compression->isDictionary()) {
        // The key-frame interval from the output settings overrides the track's rate. If it is
        // zero or negative, the nominal rate rounded up is used, so 29.97 gives 30.
        rate = float((*compression)[kVideoMaxKeyFrameIntervalKey].int64Value());
    }
    if (rate <= 0) rate = std::ceil(nominal);
    // A track without a known rate still needs a frame duration.
    if (rate <= 0) rate = 30;
    assetFrameRate_ = rate;

    VideoComposition vc;
    vc.frameDuration = MediaTime::make(1, int32_t(rate));
    VideoCompositionInstruction instruction;
    instruction.timeRange = range;
    if (track) {
        // The upright size, so that a turned source is not cut (the same as the natural size
        // for an upright one).
        Rect upright = track->preferredTransform.applyToRect(Rect(0, 0, track->naturalSize.width, track->naturalSize.height));
        vc.renderSize = Size(std::round(upright.width()), std::round(upright.height()));
        auto layer = VideoCompositionLayerInstruction::forTrack(track->trackID);
        AffineTransform t = track->preferredTransform;
        // Turning the picture can move it off the origin. A 1920x1080 track turned a quarter with
        // no translation may cover x from -1080 to 0; subtracting -1080 shifts it back to start at
        // 0.
        t.tx -= upright.x();
        t.ty -= upright.y();
        layer.setTransform(t);
        instruction.layerInstructions.push_back(std::move(layer));
    }
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

void RHReverseVideoManager::failRun(Error e) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        storedError_ = std::move(e);
        if (reader_) reader_->cancelReading();
    }
    // Set before the writer is cancelled and the handler runs, so the handler sees status 4. The
    // cancelled writer also makes complete() delete the partial file.
    runFailed_ = true;
    releaseBufferArray();
    if (auto writer = currentWriter()) writer->cancelWriting();
    complete();
}

void RHReverseVideoManager::finish() {
    releaseBufferArray();
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetReader> reader;
    {
        std::lock_guard<std::mutex> lock(mu_);
        writer = writer_;
        reader = reader_;
    }
    if (!writer) return;
    // A cancelled run is reported by whoever cancelled it, so nothing is completed here.
    if ((reader && reader->status() == AssetReaderStatus::Cancelled) || writer->status() == AssetWriterStatus::Cancelled)
        return;
    if (writer->status() == AssetWriterStatus::Failed) {
        complete();
        return;
    }
    // The session closes at the output time of the last frame handed to the adaptor.
    // finishWriting() then reports back later, and complete() runs from its callback.
    writer->endSessionAtSourceTime(lastOutputTime_);
    std::weak_ptr<RHReverseVideoManager> weakSelf = weak_from_this();
    writer->finishWriting([weakSelf] {
        if (auto self = weakSelf.lock()) self->complete();
    });
}

void RHReverseVideoManager::complete() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (writer_) {
            AssetWriterStatus s = writer_->status();
            if (s == AssetWriterStatus::Failed || s == AssetWriterStatus::Cancelled) (void)FileManager::removeItem(outputURL_);
        }
        // Moving the handler out under the lock makes a second complete() find nothing to call. It
        // runs after the lock is released, so it may call status() or error() itself.
        handler = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (handler) handler();
}

void RHReverseVideoManager::cancelExport() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue = inputQueue_;
    }
    // There is no queue before a run is set up or after reset(), so cancelling then does nothing.
    if (!queue) return;
    std::weak_ptr<RHReverseVideoManager> weakSelf = weak_from_this();
    // Posted to the serial queue so that cancelling cannot cut into a window being read or a frame
    // being appended; it waits for the current callback to return.
    queue->post([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<AssetWriter> writer;
        std::shared_ptr<AssetReader> reader;
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            writer = self->writer_;
            reader = self->reader_;
        }
        if (!writer) return;  // reset already
        writer->cancelWriting();
        if (reader) reader->cancelReading();
        // The writer is cancelled first so that complete() removes the file. reset() comes last
        // because it clears the handler and the stored error.
        self->complete();
        self->reset();
    });
}

void RHReverseVideoManager::reset() {
    std::shared_ptr<AssetWriter> writer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Taken while writer_ is still set; status() answers from this value afterwards.
        endStatus_ = runFailed_.load() ? 4 : reverse_video::statusOfWriter(writer_.get());
        storedError_.reset();
        writer = std::move(writer_);
        videoInput_.reset();
        adaptor_.reset();
        reader_.reset();
        videoOutput_.reset();
        completionHandler_ = nullptr;
        // The queue may be running this very task: keep it until the session goes.
        if (inputQueue_) spentQueues_.push_back(std::move(inputQueue_));
    }
    progress_ = 0;
    releaseBufferArray();
    // Released here, outside the lock, so that if this is the last reference the writer is not
    // destroyed while mu_ is held.
    writer.reset();
}

}  // namespace rh
