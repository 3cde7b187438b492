/*
 * Re-encodes an asset into a file: a reader decodes picture and sound, and a writer encodes them
 * with settings from the caller or a preset. The start call builds both ends on the caller's
 * thread, publishes them under mu_ and hands over to the session's serial queue, where one loop
 * per writer input pumps samples across. Each open loop holds one entry in dispatchGroup_, so
 * allLoopsEnded runs when the last one closes and then finishes or discards the file. Cancelling
 * runs on the same queue, between pumps, and retires that queue, after which the session refuses
 * to start again.
 */
#include "media/VFAssetExportSession.h"

#include <cstdio>

#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

namespace vf_export {

// bitRateFactor is bits per second for each pixel of the frame; setupSettings multiplies it by
// width and height.
struct PresetRow {
    std::string_view name;
    int width, height;
    double bitRateFactor;
    int64_t audioBitRate;
    int channels;
};
constexpr PresetRow kPresetRows[] = {
    {"HighestQuality", 1920, 1080, 4.0, 256000, 2},
    {"MediumQuality", 1280, 720, 1.0, 128000, 2},
    {"LowQuality", 640, 480, 0.5, 64000, 1},
};

// One decoded format for both the mixed and the single-track output, so the sound reaches the
// writer input in the same form whatever the source holds.
Value pcmReadSettings() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), std::string(kAudioFormatLinearPCM));
    v.set(std::string(kAudioSampleRateKey), 44100);
    v.set(std::string(kAudioNumberOfChannelsKey), 2);
    v.set(std::string(kLinearPCMBitDepthKey), 32);
    v.set(std::string(kLinearPCMIsFloatKey), true);
    v.set(std::string(kLinearPCMIsNonInterleavedKey), true);
    return v;
}

}  // namespace vf_export

// One writer input and the reader output that feeds it. While open is true the loop holds one
// entry in dispatchGroup_; markInputComplete clears the flag and gives the entry back.
struct VFAssetExportSession::Loop {
    std::shared_ptr<AssetWriterInput> input;
    std::shared_ptr<AssetReaderOutput> output;
    bool video = false;
    bool open = false;
};

// Scales the first video track by the larger of the two side ratios, so that it covers the render
// size, and centres it so that the overflow is cut equally on both sides. An asset without picture
// gets an instruction with no layers.
VideoComposition aspectFillCropComposition(const Asset& asset, Size renderSize) {
    VideoComposition vc;
    vc.frameDuration = MediaTime::make(1, 30);
    vc.renderSize = renderSize;
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), asset.duration());
    auto videos = asset.tracksWithMediaType(MediaType::Video);
    if (!videos.empty()) {
        const AssetTrack& track = videos.front();
        float W = float(renderSize.width), H = float(renderSize.height);
        float w = float(track.naturalSize.width), h = float(track.naturalSize.height);
        float s, tx = 0, ty = 0;
        // Same test as W / w > H / h. A 1920x1080 track in 1080x1920 compares 1166400 with 3686400
        // and takes the other branch: s = 1920 / 1080, about 1.78, the width becomes about 3413,
        // and tx is about -1167.
        if (W * h > H * w) {
            s = W / w;
            ty = (H - h * s) / 2;
        } else {
            s = H / h;
            tx = (W - w * s) / 2;
        }
        auto layer = VideoCompositionLayerInstruction::forTrack(track.trackID);
        layer.setTransform(AffineTransform{double(s), 0, 0, double(s), double(tx), double(ty)});
        instruction.layerInstructions.push_back(std::move(layer));
    }
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

std::shared_ptr<VFAssetExportSession> VFAssetExportSession::make() {
    return std::shared_ptr<VFAssetExportSession>(new VFAssetExportSession());
}

std::shared_ptr<VFAssetExportSession> VFAssetExportSession::initWithAsset(AssetRef asset) {
    auto s = make();
    s->inputAsset_ = std::move(asset);
    return s;
}

VFAssetExportSession::VFAssetExportSession()
    : dispatchQueue_(std::make_shared<SerialQueue>("VFAssetExportSession")) {}

// The blocks on the queue hold the session weakly, so dropping the last reference during a run
// ends it here, and its completion handler is not called.
VFAssetExportSession::~VFAssetExportSession() {
    if (reader_) reader_->cancelReading();
    // An unfinished file goes with the session (the writer removes it).
    if (writer_) writer_->cancelWriting();
}

Error VFAssetExportSession::createError(std::string_view text) {
    return Error(std::string(kVFAssetExportSessionErrorDomain), 200, text);
}

// Locked because the caller may read the error while the session's queue sets it.
std::optional<Error> VFAssetExportSession::error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

void VFAssetExportSession::setError(std::optional<Error> e) {
    std::lock_guard<std::mutex> lock(mu_);
    error_ = std::move(e);
}

std::shared_ptr<AssetWriterInput> VFAssetExportSession::videoInput() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoInput_;
}

std::shared_ptr<AssetWriterInput> VFAssetExportSession::audioInput() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audioInput_;
}

// An empty filter group counts as no filters, so frames then go to the encoder without being drawn
// again.
bool VFAssetExportSession::needsCIContext() const { return filterGroup_ && !filterGroup_->filters().empty(); }

// Dereferences inputAsset_, so it must not be called before an asset is set; the start call checks
// that first.
VideoComposition VFAssetExportSession::buildDefaultVideoComposition() const {
    Size size = photoStory_ ? RHVideoSettingsHelper::exportedPhotoStorySize() : RHVideoSettingsHelper::exportedVideoSize();
    return aspectFillCropComposition(*inputAsset_, size);
}

// Fills in settings from the preset where the caller gave none; settings already present win.
// Without a preset nothing is touched, and an unknown name is an error that stops the run.
Status VFAssetExportSession::setupSettings(const AssetTrack* videoTrack) {
    if (sessionPreset_.empty()) return Status();
    const vf_export::PresetRow* row = nullptr;
    for (const auto& r : vf_export::kPresetRows)
        if (r.name == sessionPreset_) row = &r;
    if (!row) return createError("Unrecognized export preset");
    double width = row->width, height = row->height;
    // The track's own size replaces the preset's, and the bit rate below follows it.
    if (keepVideoSize_ && videoTrack) {
        width = videoTrack->naturalSize.width;
        height = videoTrack->naturalSize.height;
    }
    if (audioSettings_.isNull()) {
        Value a = Value::dictionary();
        a.set(std::string(kAudioFormatIDKey), std::string(kAudioFormatMPEG4AAC));
        a.set(std::string(kAudioSampleRateKey), 44100);
        a.set(std::string(kAudioEncoderBitRateKey), row->audioBitRate);
        a.set(std::string(kAudioNumberOfChannelsKey), row->channels);
        audioSettings_ = std::move(a);
    }
    if (videoSettings_.isNull()) {
        Value v = Value::dictionary();
        v.set(std::string(kVideoCodecKey), std::string(kVideoCodecH264));
        v.set(std::string(kVideoWidthKey), width);
        v.set(std::string(kVideoHeightKey), height);
        Value c = Value::dictionary();
        // MediumQuality at its own size gives 1280 * 720 * 1.0 = 921600 bits per second; with a
        // kept size of 640x360 it gives 230400.
        c.set(std::string(kVideoAverageBitRateKey), int64_t(width * height * row->bitRateFactor));
        v.set(std::string(kVideoCompressionPropertiesKey), std::move(c));
        videoSettings_ = std::move(v);
    }
    return Status();
}

// Prepares the run on the calling thread and starts it on the session's queue. Failures during
// preparation call the handler directly, before this method returns; once the run has started, the
// handler is posted to the main queue instead.
void VFAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    auto failNow = [&](Error e) {
        setError(std::move(e));
        if (handler) handler();
    };
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // This copy is compared with dispatchQueue_ before the run is published, to notice a
        // cancel that came in between. It is null once a cancel has run on this session.
        queue = dispatchQueue_;
        error_.reset();
    }
    if (!queue) return failNow(mediaError(MediaErrorCode::InvalidState, "The session was cancelled"));
    if (!inputAsset_) return failNow(mediaError(MediaErrorCode::InvalidState, "No input asset"));
    nextAllowedFrameTime_ = MediaTime::zero();
    exportProgress_ = 0;
    cancelled_ = false;
    (void)FileManager::removeItem(outputUrl_);

    auto writer = AssetWriter::make(outputUrl_, outputFileType_);
    if (!writer.ok()) return failNow(writer.error());
    auto reader = AssetReader::make(inputAsset_);
    if (!reader.ok()) return failNow(reader.error());
    MediaTime duration = inputAsset_->duration();
    // Zero stands for an unknown length and switches off the progress in processSampleBuffer,
    // which divides by it.
    assetSeconds_ = duration.isNumeric() ? double(float(duration.value) / float(duration.timescale)) : 0;

    // Sound.
    std::shared_ptr<AssetReaderOutput> audioOutput;
    auto audioTracks = inputAsset_->tracksWithMediaType(MediaType::Audio);
    if (!audioTracks.empty() && !ignoreAudio_) {
        // Mixes the first two tracks when a balance is set; otherwise the last track is read
        // alone. For two tracks at rate 0 that gives the same result as the mix, which would
        // silence the first and play the second in full.
        if (audioTracks.size() >= 2 && audioMixRate_ > 0) {
            double m = audioMixRate_;
            AudioMix mix;
            auto voice = AudioMixInputParameters::forTrack(audioTracks[0].trackID);
            // Both tracks are full at 0.5: a rate of 0.25 gives 0.5 and 1.0, a rate of 0.75 gives
            // 1.0 and 0.5. The preview player uses the same curve for two tracks.
            voice.setVolume(m <= 0.5 ? 2 * m : 1.0);
            auto song = AudioMixInputParameters::forTrack(audioTracks[1].trackID);
            song.setVolume(m <= 0.5 ? 1.0 : 2 * (1 - m));
            mix.inputParameters = {voice, song};
            auto out = AssetReaderAudioMixOutput::make({audioTracks[0], audioTracks[1]}, vf_export::pcmReadSettings());
            if (out.ok()) (*out)->setAudioMix(mix);
            if (out.ok() && (*reader)->canAddOutput(*out)) {
                (*reader)->addOutput(*out);
                audioOutput = *out;
            } else {
                // An output the reader does not take is logged and audioOutput stays null, so the
                // run goes on without sound.
                RH_LOG(Error) << "Cannot add input reader " << audioTracks[0].trackID;
            }
        } else {
            auto out = AssetReaderTrackOutput::make(audioTracks.back(), vf_export::pcmReadSettings());
            if (out.ok() && (*reader)->canAddOutput(*out)) {
                (*reader)->addOutput(*out);
                audioOutput = *out;
            } else {
                RH_LOG(Error) << "Cannot add input reader " << audioTracks.back().trackID;
            }
        }
    }

    // Picture.
    std::shared_ptr<AssetReaderOutput> videoOutput;
    // The same object as videoOutput, kept under its own type because the composition may have to
    // be set on it a second time below.
    std::shared_ptr<AssetReaderVideoCompositionOutput> composedOutput;
    auto videoTracks = inputAsset_->tracksWithMediaType(MediaType::Video);
    std::optional<AssetTrack> videoTrack;
    VideoComposition composition;
    // Decided once per run, as the reader's pixel format, the colour handling and the adaptor all
    // depend on the same answer.
    drawFilters_ = needsCIContext();
    if (!videoTracks.empty() && !ignoreVideo_) {
        videoTrack = videoTracks.front();
        composition = videoComposition_ ? *videoComposition_ : buildDefaultVideoComposition();
        // Frames to draw on come as BGRA; frames passed on go to the encoder as they are.
        Value settings = drawFilters_ ? Value() : Value{{std::string(kPixelFormatKey), "420v"}};
        auto out = AssetReaderVideoCompositionOutput::make({*videoTrack}, settings);
        if (out.ok()) {
            (*out)->setVideoComposition(composition);
            (*out)->setAlwaysCopiesSampleData(false);
        }
        if (out.ok() && (*reader)->canAddOutput(*out)) {
            (*reader)->addOutput(*out);
            videoOutput = *out;
            composedOutput = *out;
        } else {
            RH_LOG(Error) << "Cannot add input reader " << videoTrack->trackID;
        }
    }

    // Comes after the video track is known, whose size a preset may need, and before the writer
    // inputs are made from the settings.
    if (Status s = setupSettings(videoTrack ? &*videoTrack : nullptr); !s.ok()) return failNow(s.error());

    std::shared_ptr<AssetWriterInput> audioInput, videoInput;
    if (audioOutput) {
        auto in = AssetWriterInput::make(MediaType::Audio, audioSettings_);
        // Settings no encoder takes would lose the sound: the run fails instead.
        if (!in.ok()) return failNow(in.error());
        if ((*writer)->canAddInput(*in)) {
            (*writer)->addInput(*in);
            audioInput = *in;
        }
    }
    if (videoOutput) {
        // Frames passed on as they are: a BT.709 source stays in its matrix, the file tagged alike.
        Value encoding = videoSettings_;
        // May change both composition and encoding, so the composition is handed to the output
        // again, and the writer input is made from encoding afterwards.
        if (!drawFilters_ && composition.adoptColorMatrixOf(*inputAsset_, encoding))
            composedOutput->setVideoComposition(composition);
        auto in = AssetWriterInput::make(MediaType::Video, encoding);
        if (!in.ok()) return failNow(in.error());
        (*in)->setTransform(keepVideoTransform_ ? videoTrack->preferredTransform : videoTransform_);
        if ((*writer)->canAddInput(*in)) {
            (*writer)->addInput(*in);
            videoInput = *in;
        }
    }
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    // Whether an adaptor exists later tells processSampleBuffer which way to go: with one it draws
    // the filters, without one it passes the frame on.
    if (drawFilters_ && videoInput) {
        // Buffers of the composed frame's size: the picture the filters draw is that size.
        Value attrs = Value::dictionary();
        attrs.set(std::string(kPixelFormatKey), "BGRA");
        attrs.set(std::string(kVideoWidthKey), int64_t(composition.renderSize.width));
        attrs.set(std::string(kVideoHeightKey), int64_t(composition.renderSize.height));
        auto a = AssetWriterInputPixelBufferAdaptor::make(videoInput, attrs);
        if (!a.ok()) return failNow(a.error());
        adaptor = *a;
    }

    if (!(*reader)->startReading()) {
        if (auto e = (*reader)->error()) return failNow(*e);
    }
    if (!(*writer)->startWriting()) {
        if (auto e = (*writer)->error()) return failNow(*e);
    }
    (*writer)->startSessionAtSourceTime(MediaTime::zero());

    // Called with false just before the run is published and with true just after, so a test can
    // place a cancel in either gap.
    if (runWindowHookForTesting_) runWindowHookForTesting_(false);
    bool cancelledBeforeStart = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A cancel that ran on the queue since this run took it retired the queue: the run never starts.
        cancelledBeforeStart = dispatchQueue_ != queue;
        if (!cancelledBeforeStart) {
            // Moved only when the run really starts: the cancelled branch below still needs the
            // handler for failNow.
            handler_ = std::move(handler);
            writer_ = *writer;
            reader_ = *reader;
            audioOutput_ = audioOutput;
            videoOutput_ = videoOutput;
            audioInput_ = audioInput;
            videoInput_ = videoInput;
            adaptor_ = adaptor;
            loops_.clear();
            // A loop needs both ends, so an input the writer refused leaves its output without a
            // loop. Loops are held by pointer because the queued blocks keep their addresses.
            if (videoInput && videoOutput) loops_.push_back(std::make_unique<Loop>(Loop{videoInput, videoOutput, true, true}));
            if (audioInput && audioOutput) loops_.push_back(std::make_unique<Loop>(Loop{audioInput, audioOutput, false, true}));
            // Every loop counts before any can end, and before a cancel can see the loops.
            for (size_t i = 0; i < loops_.size(); ++i) dispatchGroup_.enter();
        }
    }
    // This reader and writer were not published, so the cancel could not reach them and they are
    // ended here.
    if (cancelledBeforeStart) {
        (*reader)->cancelReading();
        (*writer)->cancelWriting();
        (void)FileManager::removeItem(outputUrl_);
        cancelled_ = true;
        return failNow(Error::cancelled());
    }
    if (runWindowHookForTesting_) runWindowHookForTesting_(true);
    // The loops start on the session's queue, where a cancel ends them: never both at once. They
    // stay while the group waits for them: only the next run replaces them, after this one reported.
    std::weak_ptr<VFAssetExportSession> weakSelf = weak_from_this();
    queue->post([weakSelf, queue] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::vector<Loop*> loops;
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            for (auto& loop : self->loops_) loops.push_back(loop.get());
        }
        // A cancel that reached the queue first has already closed the loops, and closed ones are
        // not started.
        for (Loop* loop : loops)
            if (loop->open) self->beginReadWriteOnInput(*loop, *queue);
    });
    // Registered after the loops have entered the group, so it waits for them; a run without loops
    // goes straight on to allLoopsEnded.
    dispatchGroup_.notify(*queue, [weakSelf] {
        if (auto self = weakSelf.lock()) self->allLoopsEnded();
    });
}

// Waits until the work already posted to the queue is done. After a cancel has retired the queue,
// it waits on the most recently retired one.
void VFAssetExportSession::waitForQueueForTesting() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue = dispatchQueue_ ? dispatchQueue_ : (spentQueues_.empty() ? nullptr : spentQueues_.back());
    }
    if (queue) queue->sync([] {});
}

void VFAssetExportSession::beginReadWriteOnInput(Loop& loop, Executor& queue) {
    std::weak_ptr<VFAssetExportSession> weakSelf = weak_from_this();
    Loop* raw = &loop;
    // The raw loop pointer is used only after the session is locked, since the session owns the
    // loops.
    loop.input->requestMediaDataWhenReady(queue, [weakSelf, raw] {
        if (auto self = weakSelf.lock()) self->pumpLoop(*raw);
    });
}

// Runs on the session's queue when the input can take data, and moves samples until the input is
// full or the loop is closed. A missing sample means the output has no more to give, at its end or
// after a failure; markInputComplete tells these apart by the reader's status.
void VFAssetExportSession::pumpLoop(Loop& loop) {
    while (loop.open && loop.input->isReadyForMoreMediaData()) {
        SampleBufferRef sample = loop.output->copyNextSampleBuffer();
        if (!sample) {
            markInputComplete(loop, std::nullopt);
            return;
        }
        if (loop.video) {
            MediaTime p = sample->presentationTimeStamp();
            // Drops frames that come too soon. With a limit of 1/30 s the frame at 0 passes and
            // sets the mark to 2/60; frames at 1/60 and 2/60 are dropped, as the time must be
            // greater than the mark, and 3/60 passes. The test for zero lets the first frame
            // through, since the mark itself starts at zero.
            if (p > nextAllowedFrameTime_ || p == MediaTime::zero()) {
                processSampleBuffer(sample);
                nextAllowedFrameTime_ = maxVideoFrameDuration_.isNumeric() ? p + maxVideoFrameDuration_ : p;
            }
        } else {
            loop.input->appendSampleBuffer(*sample);
        }
        if (writer_->status() == AssetWriterStatus::Failed) {
            // The writer stops asking for data: end every loop so that the run reports.
            endAllLoops(writer_->error());
            return;
        }
    }
}

// Appends one frame, as it is or drawn through the filters into a pooled buffer, at its original
// time. Progress follows the picture, so a run with sound alone does not move it.
void VFAssetExportSession::processSampleBuffer(const SampleBufferRef& sample) {
    MediaTime p = sample->presentationTimeStamp();
    if (assetSeconds_ > 0) exportProgress_ = float(p.value) / float(p.timescale) / float(assetSeconds_);
    if (!adaptor_) {
        videoInput_->appendSampleBuffer(*sample);
        return;
    }
    const PixelBufferRef& frame = sample->imageBuffer();
    auto pool = adaptor_->pixelBufferPool();
    Result<FilterImage> filtered = filterGroup_->process(FilterImage::withPixelBuffer(frame));
    Result<PixelBufferRef> target = pool ? pool->createPixelBuffer() : Result<PixelBufferRef>(mediaError(MediaErrorCode::InvalidState, "no pool"));
    // Each step runs only if the one before succeeded, so target is dereferenced only when it
    // holds a buffer. A frame that fails is logged and left out, and the run goes on.
    bool drawn = filtered.ok() && target.ok() && FilterContext::render(*filtered, **target).ok();
    if (!drawn || !adaptor_->appendPixelBuffer(**target, p)) RH_LOG(Error) << "Failed to append to pixel buffer";
}

// Closes a loop once: the flag makes later calls return, so the group is left exactly once for
// each entry. A failed reader's own error takes precedence over the one passed in; with neither,
// an earlier error stays as it is.
void VFAssetExportSession::markInputComplete(Loop& loop, std::optional<Error> e) {
    if (!loop.open) return;
    loop.open = false;
    if (reader_ && reader_->status() == AssetReaderStatus::Failed) setError(reader_->error());
    else if (e) setError(std::move(e));
    loop.input->markAsFinished();
    dispatchGroup_.leave();
}

// Collects the loops under the lock but closes them outside it, because markInputComplete may call
// setError, which takes the same mutex and would deadlock.
void VFAssetExportSession::endAllLoops(std::optional<Error> e) {
    std::vector<Loop*> loops;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& loop : loops_) loops.push_back(loop.get());
    }
    for (Loop* loop : loops) markInputComplete(*loop, e);
}

// Ends a run in one of three ways: cancelled, failed with the output discarded, or finished by the
// writer. The cancel is checked first because cancelExport clears the error, so without the flag
// the run would look successful.
void VFAssetExportSession::allLoopsEnded() {
    if (cancelled_.load()) {
        setError(Error::cancelled());
        callCompletionHandler();
        return;
    }
    if (!writer_ || error()) {
        if (writer_) writer_->cancelWriting();
        callCompletionHandler();
        return;
    }
    std::weak_ptr<VFAssetExportSession> weakSelf = weak_from_this();
    std::shared_ptr<AssetWriter> writer = writer_;
    writer->finishWriting([weakSelf, writer] {
        auto self = weakSelf.lock();
        if (!self) return;
        // The writer has the last word: its error is stored if finishing failed, and none if it
        // succeeded.
        self->setError(writer->error());
        self->callCompletionHandler();
    });
}

// Takes the handler out under the lock, so it is called at most once per run. It runs on the main
// queue with the lock released, so it may read error() or call other methods of the session.
void VFAssetExportSession::callCompletionHandler() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mu_);
        handler = std::move(handler_);
        handler_ = nullptr;
    }
    if (handler) mainQueue().post([handler = std::move(handler)] { handler(); });
}

// Returns at once and does its work on the session's queue, so it cannot interrupt a sample being
// moved. It does nothing once an earlier cancel has retired the queue.
void VFAssetExportSession::cancelExport() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue = dispatchQueue_;
    }
    if (!queue) return;
    std::weak_ptr<VFAssetExportSession> weakSelf = weak_from_this();
    queue->post([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        // The run's objects are published by the starting thread under the lock.
        std::shared_ptr<AssetWriter> writer;
        std::shared_ptr<AssetReader> reader;
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            writer = self->writer_;
            reader = self->reader_;
        }
        // No writer means that no run has been published yet. The queue is still retired below,
        // and that is how a run being prepared notices the cancel.
        if (writer) {
            // Set before the loops are ended, because allLoopsEnded, which follows on this queue,
            // reads it to report the cancellation.
            self->cancelled_ = true;
            writer->cancelWriting();
        }
        if (reader) reader->cancelReading();
        if (writer) {
            AssetWriterStatus s = writer->status();
            if (s == AssetWriterStatus::Failed || s == AssetWriterStatus::Cancelled)
                (void)FileManager::removeItem(self->outputUrl_);
        }
        // Loops still open end now; the run then reports its cancellation.
        self->endAllLoops(std::nullopt);
        self->setError(std::nullopt);
        self->exportProgress_ = 0;
        // Locked only from here on, since endAllLoops and setError above take the same mutex.
        std::lock_guard<std::mutex> lock(self->mu_);
        self->reader_.reset();
        self->audioOutput_.reset();
        self->videoOutput_.reset();
        self->audioInput_.reset();
        self->videoInput_.reset();
        self->adaptor_.reset();
        // Leaves dispatchQueue_ null, which marks the session as cancelled for later calls. The
        // queue itself is kept, as this block is still running on it and the group's notification
        // may still be due there.
        self->spentQueues_.push_back(std::move(self->dispatchQueue_));
    });
}

}  // namespace rh
