/*
 * Re-encodes a video into a new file, turned and sped up as asked, on a canvas of the exported
 * size, and builds the players that preview it. An export sets up a reader and a writer, then two
 * pumps on one serial queue carry pictures and sound across; a pump that ends reports to
 * pumpEnded(), and finish() and complete() close the file and call the handler. mu_ guards the
 * handles, the handler and the stored error. The framing builders read the turn and size that
 * rotateVideoPlayer() leaves in finalDegrees_ and renderSize, so that preview comes before the
 * export it shapes.
 */
#include "media/RHImportManager.h"

#include <cmath>

#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/Filter.h"
#include "platform/media/FilterImage.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/Player.h"
#include "widgets/ImageHelpers.h"
#include "platform/media/PlayerItem.h"

namespace rh {

namespace import_session {

constexpr double kPi = 3.14159265358979323846;

// The platform's AV error domain and its "output URL not set" code.
inline constexpr const char* kAVErrorDomain = "AVFoundationErrorDomain";
constexpr int kOutputURLNotSet = -11820;

double radians(double degrees) { return degrees * kPi / 180.0; }

// 1 / F, F the maximum key-frame interval of the settings' compression properties (30 without one).
MediaTime frameDurationOf(const Value& videoSettings) {
    int64_t f = 30;
    if (videoSettings.isDictionary()) {
        const Value& props = videoSettings[std::string(kVideoCompressionPropertiesKey)];
        if (props.isDictionary()) {
            const Value& k = props[std::string(kVideoMaxKeyFrameIntervalKey)];
            // Zero and negative intervals are ignored, because the number becomes the timescale of
            // the frame duration. An interval of 24 gives 1/24 s.
            if (k.isNumber() && k.int64Value() > 0) f = k.int64Value();
        }
    }
    return MediaTime::make(1, int32_t(f));
}

}  // namespace import_session

std::shared_ptr<RHImportManager> RHImportManager::exportSessionWithAsset(AssetRef asset) {
    // The object has to live in a shared_ptr: the pumps, finishWriting() and cancelExport() all
    // reach it through weak_from_this().
    return std::shared_ptr<RHImportManager>(new RHImportManager(std::move(asset)));
}

// The pumps hold only weak references, so the object can go away in the middle of an export. The
// handles are copied under the lock and cancelled outside it; the completion handler is not called
// from here.
RHImportManager::~RHImportManager() {
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetReader> reader;
    {
        std::lock_guard lock(mu_);
        writer = writer_;
        reader = reader_;
    }
    if (writer && writer->status() == AssetWriterStatus::Writing) writer->cancelWriting();
    if (reader) reader->cancelReading();
}

MediaTime RHImportManager::lastSamplePresentationTime() const {
    std::lock_guard lock(mu_);
    return lastSamplePresentationTime_;
}

int RHImportManager::thinningStep(double speed) {
    // The fraction is cut off, so 1.5 thins like 1. Speeds 2 and 4 are doubled to steps of 4 and
    // 8; a speed of 3 stays 3.
    int n = int(speed);
    if (n == 4 || n == 2) n *= 2;
    return n;
}

MediaTime RHImportManager::sessionStartFor(const MediaTime& start, double speed) {
    // Keeping the value and raising the timescale divides the time by the speed: 600/600, one
    // second, at speed 2 becomes 600/1200, half a second.
    int32_t scale = int32_t(std::trunc(float(start.timescale) * float(speed)));
    // A timescale that truncates to 0 has no such time: the exact start / speed instead.
    if (scale <= 0) return MediaTime::makeWithSeconds(start.seconds() / speed, 90000);
    return MediaTime::make(start.value, scale);
}

MediaTime RHImportManager::retimed(const MediaTime& source, double speed) {
    // The factor of 100 on both sides keeps two decimals of the speed that truncation would lose.
    // At speed 1.25 a timescale of 30 would be cut from 37.5 to 37; here it becomes 3750. The
    // product has to fit an int32_t.
    int32_t scale = int32_t(std::trunc(float(source.timescale) * float(speed) * 100.0f));
    return MediaTime::make(source.value * 100, scale);
}

int RHImportManager::status() const {
    std::lock_guard lock(mu_);
    // Comes before the writer's own state: an export without a picture cancels its writer, which
    // would otherwise be reported as 5, cancelled, instead of 4, failed. After reset() there is no
    // writer and, unless this flag is set, the answer is 0.
    if (noPicture_) return 4;
    if (!writer_) return 0;
    switch (writer_->status()) {
        case AssetWriterStatus::Writing: return 2;
        case AssetWriterStatus::Completed: return 3;
        case AssetWriterStatus::Failed: return 4;
        case AssetWriterStatus::Cancelled: return 5;
        default: return 0;
    }
}

std::optional<Error> RHImportManager::error() const {
    std::lock_guard lock(mu_);
    // The stored error wins because it names the cause found here. The writer's error comes next
    // and the reader's last.
    if (storedError_) return storedError_;
    if (writer_ && writer_->error()) return writer_->error();
    if (reader_) return reader_->error();
    return std::nullopt;
}

void RHImportManager::reset() {
    // Lets go of everything one export created. A pump that wakes up afterwards finds no input and
    // ends, and finishing_, still set by cancelExport(), keeps finish() from acting on it.
    std::lock_guard lock(mu_);
    storedError_.reset();
    progress_ = 0;
    reader_.reset();
    videoOutput_.reset();
    audioOutput_.reset();
    writer_.reset();
    videoInput_.reset();
    audioInput_.reset();
    adaptor_.reset();
    inputQueue_.reset();
    completionHandler_ = nullptr;
}

void RHImportManager::endAtOnce(std::optional<Error> stored) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu_);
        if (stored) storedError_ = std::move(stored);
        // The handler is taken out under the lock and called after it is released, since it may
        // well ask for status() or error(), which take the same lock. Clearing the member makes
        // sure that it runs once.
        handler = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (handler) handler();
}

Size RHImportManager::effectiveRenderSize() const {
    // A height of 0 means that no size was set, and the first video track's natural size is used.
    // After rotateVideoPlayer() this is the size of the turned picture.
    if (renderSize.height != 0) return renderSize;
    auto videos = asset_ ? asset_->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    return videos.empty() ? Size() : videos.front().naturalSize;
}

bool RHImportManager::usesWholeFrame() const {
    auto videos = asset_ ? asset_->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    Size natural = videos.empty() ? Size() : videos.front().naturalSize;
    const double w0 = natural.width, h0 = natural.height;
    const bool quarter = finalDegrees_ == 90 || finalDegrees_ == -90;
    // True when the picture ends up square or wider than tall after the turn. A 1920 x 1080 source
    // qualifies at 0 and 180 degrees but not at 90; a 1080 x 1920 source is the other way round.
    // Without a video track both sides are 0 and the answer is true.
    if (w0 == h0) return true;
    if (w0 > h0) return !quarter;
    return quarter;
}

void RHImportManager::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    {
        // All the state of an earlier export is cleared before anything can fail, so status() and
        // error() do not answer from the last run. Failures during set-up call the handler on the
        // caller's thread, before this method returns.
        std::lock_guard lock(mu_);
        completionHandler_ = std::move(handler);
        storedError_.reset();
        noPicture_ = false;
        lastSamplePresentationTime_ = MediaTime::invalid();
    }
    lastTimeSeconds_ = 0;
    progress_ = 0;
    videoDone_ = false;
    audioDone_ = false;
    finishing_ = false;
    cancelRequested_ = false;
    if (!outputURL) {
        endAtOnce(Error(std::string(import_session::kAVErrorDomain), int64_t(import_session::kOutputURLNotSet), std::string_view("Output URL not set")));
        return;
    }
    auto reader = AssetReader::make(asset_);
    if (!reader.ok()) {
        endAtOnce(reader.error());
        return;
    }
    auto writer = AssetWriter::make(*outputURL, outputFileType);
    if (!writer.ok()) {
        endAtOnce(writer.error());
        return;
    }
    // The window: an endless one reads to the asset's end.
    MediaTime assetDuration = asset_ ? asset_->duration() : MediaTime::invalid();
    MediaTimeRange window = timeRange;
    if (!window.start.isNumeric()) window.start = MediaTime::zero();
    // An open-ended window covers what is left of the asset: 10 s with a start at 4 s gives 6 s. A
    // start past the end gives zero instead of a negative length.
    if (!window.duration.isNumeric() && assetDuration.isNumeric())
        window.duration = MediaTime::max(MediaTime::zero(), assetDuration - window.start);
    (*reader)->setTimeRange(window);
    (*writer)->setShouldOptimizeForNetworkUse(shouldOptimizeForNetworkUse);
    if (metadata.isDictionary()) (*writer)->setMetadata(metadata);
    (*writer)->setMovieTimeScale(30);

    // A composition set beforehand is used as it is. One built here stays in the member, and
    // building it also fills in renderSize and transform.
    if (!videoComposition)
        videoComposition = usesWholeFrame() ? buildDefaultVideoCompositionForOriginalSize() : buildDefaultVideoComposition();
    duration_ = timeRange.duration.isNumeric() ? timeRange.duration.seconds()
                                               : (assetDuration.isNumeric() ? assetDuration.seconds() : 0);

    auto videos = asset_ ? asset_->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    auto sounds = asset_ ? asset_->tracksWithMediaType(MediaType::Audio) : std::vector<AssetTrack>{};
    // BT.709 sources (most phone footage) stay in their matrix: the compositor scales their planes
    // as they are and the clip is tagged BT.709, so readers show the same colours.
    VideoComposition composed = *videoComposition;
    // Settings and composition are both copied, so the colour matrix found for this asset goes
    // into this export and not into the members.
    Value encoding = videoSettings;
    if (asset_) composed.adoptColorMatrixOf(*asset_, encoding);
    std::shared_ptr<AssetReaderVideoCompositionOutput> videoOutput;
    // Composed in the encoder's own format, so the writer takes the pictures as they are (and a
    // plainly scaled picture goes straight from the source planes, see VideoCompositor).
    if (auto made = AssetReaderVideoCompositionOutput::make(videos, Value{{std::string(kPixelFormatKey), "420v"}});
        made.ok()) {
        (*made)->setAlwaysCopiesSampleData(false);
        (*made)->setVideoComposition(composed);
        // Thinned pictures are dropped before they are composed (speed 4 composes one in 8).
        (*made)->setFrameStep(thinningStep(frameRate));
        // An output that is refused leaves videoOutput null. That is not handled here but together
        // with a missing input or adaptor, in the check for a picture below.
        if ((*reader)->canAddOutput(*made)) {
            (*reader)->addOutput(*made);
            videoOutput = *made;
        }
    }
    std::shared_ptr<AssetWriterInput> videoInput;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    if (auto made = AssetWriterInput::make(MediaType::Video, encoding); made.ok()) {
        (*made)->setExpectsMediaDataInRealTime(false);
        if ((*writer)->canAddInput(*made)) {
            (*writer)->addInput(*made);
            videoInput = *made;
            if (auto a = AssetWriterInputPixelBufferAdaptor::make(videoInput); a.ok()) adaptor = *a;
        }
    }
    std::shared_ptr<AssetReaderAudioMixOutput> audioOutput;
    if (!sounds.empty()) {
        if (auto made = AssetReaderAudioMixOutput::make(sounds, Value()); made.ok()) {
            (*made)->setAlwaysCopiesSampleData(false);
            (*made)->setAudioMix(audioMix);
            if ((*reader)->canAddOutput(*made)) {
                (*reader)->addOutput(*made);
                audioOutput = *made;
            }
        }
    }
    // The sound input is made even when the asset has no sound. Its pump then finds no output,
    // marks the input as finished on its first call and lets the export end with the pictures
    // alone.
    std::shared_ptr<AssetWriterInput> audioInput;
    if (auto made = AssetWriterInput::make(MediaType::Audio, audioSettings); made.ok()) {
        (*made)->setExpectsMediaDataInRealTime(false);
        if ((*writer)->canAddInput(*made)) {
            (*writer)->addInput(*made);
            audioInput = *made;
        }
    }
    if (!videoOutput || !videoInput || !adaptor) {
        // Nothing to make a clip of: no picture can be read or written.
        std::lock_guard lock(mu_);
        noPicture_ = true;
    }
    {
        // The handles are published in one step and before writing starts, so status(), error()
        // and the pumps see either none or all of them.
        std::lock_guard lock(mu_);
        reader_ = *reader;
        writer_ = *writer;
        videoOutput_ = videoOutput;
        audioOutput_ = audioOutput;
        videoInput_ = videoInput;
        audioInput_ = audioInput;
        adaptor_ = adaptor;
    }
    if (noPicture_) {
        (*writer)->cancelWriting();
        endAtOnce(mediaError(MediaErrorCode::NoSuchTrack, "The video has no picture to import"));
        return;
    }
    // The reader is started only after the writer has started. If either refuses, both are
    // cancelled, and noPicture_ turns the cancelled writer into a failed status; nothing is
    // stored, so error() passes on what the writer or the reader reports.
    if (!(*writer)->startWriting() || !(*reader)->startReading()) {
        (*writer)->cancelWriting();
        (*reader)->cancelReading();
        {
            std::lock_guard lock(mu_);
            noPicture_ = true;
        }
        endAtOnce(std::nullopt);
        return;
    }
    windowStart_ = window.start;
    // The session opens at the window's start divided by the speed, the same scaling that
    // retimed() gives the pictures.
    const MediaTime sessionStart = sessionStartFor(window.start, frameRate);
    (*writer)->startSessionAtSourceTime(sessionStart);
    retiming_ = delegate.lock() != nullptr;
    // Sound starts with the picture and keeps its own speed.
    audioShift_ = retiming_ ? sessionStart - window.start : MediaTime::zero();

    // Both pumps share one serial queue, so they never run at the same time and can use the timing
    // fields and the done flags without a lock.
    auto queue = std::make_shared<SerialQueue>("VideoEncoderInputQueue");
    {
        // cancelExport() works through this queue, so a call made before it is stored here does
        // nothing.
        std::lock_guard lock(mu_);
        inputQueue_ = queue;
    }
    // The object holds the inputs and the inputs hold these callbacks; a strong reference would
    // close a circle and keep all of them alive.
    std::weak_ptr<RHImportManager> weakSelf = weak_from_this();
    videoInput->requestMediaDataWhenReady(*queue, [weakSelf] {
        auto self = weakSelf.lock();
        if (self && !self->encodeReadySamplesFromOutput(true)) self->pumpEnded(true);
    });
    if (!audioInput) audioDone_ = true;
    if (audioInput) {
        audioInput->requestMediaDataWhenReady(*queue, [weakSelf] {
            auto self = weakSelf.lock();
            if (self && !self->encodeReadySamplesFromOutput(false)) self->pumpEnded(false);
        });
    }
}

bool RHImportManager::encodeReadySamplesFromOutput(bool video) {
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetReaderOutput> output;
    std::shared_ptr<AssetWriterInput> input;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    {
        // Local references keep the handles alive for this whole call, even if the members are
        // cleared in the meantime. The result is true when the input wants more later and false
        // when it has ended, which sends the caller to pumpEnded().
        std::lock_guard lock(mu_);
        reader = reader_;
        writer = writer_;
        output = video ? std::shared_ptr<AssetReaderOutput>(videoOutput_) : std::shared_ptr<AssetReaderOutput>(audioOutput_);
        input = video ? videoInput_ : audioInput_;
        adaptor = adaptor_;
    }
    if (!input || input->isFinished()) return false;
    // With nothing to read, the input is closed at once so that the writer does not wait for it.
    if (!output || !reader || !writer) {
        input->markAsFinished();
        return false;
    }
    // Only pictures are thinned, by the composition output before they are composed: sound keeps
    // every sample.
    while (input->isReadyForMoreMediaData()) {
        // A cancel under way: leave the rest to it.
        if (cancelRequested_.load()) return true;
        SampleBufferRef sample = output->copyNextSampleBuffer();
        // No sample means either the end of the track or a reader that gave up. Both close the
        // input here, and finish() decides from the states and the last picture time how the
        // export ended.
        if (!sample) {
            input->markAsFinished();
            return false;
        }
        if (reader->status() != AssetReaderStatus::Reading || writer->status() != AssetWriterStatus::Writing) {
            input->markAsFinished();
            return false;
        }
        if (video) {
            const MediaTime pts = sample->presentationTimeStamp();
            const double t = double(pts.value) / double(pts.timescale);
            // A picture that is not later than the one before is not written, so the times given
            // to the writer keep rising. 0 stands for "no picture yet", which also lets the
            // picture after one at 0 s through unchecked.
            if (lastTimeSeconds_ != 0 && double(lastTimeSeconds_) >= t) return true;
            {
                std::lock_guard lock(mu_);
                lastSamplePresentationTime_ = pts;
            }
            lastTimeSeconds_ = float(t);
            // The share of the window that has been read, in source time: a start at 4 s, a
            // duration of 10 s and a picture at 9 s give 0.5. A duration of 0 would divide by zero
            // and counts as done.
            progress_ = duration_ == 0 ? 1.0f : float((pts.seconds() - windowStart_.seconds()) / duration_);
            MediaTime at = pts;
            if (auto d = delegate.lock()) {
                PixelBufferRef destination;
                if (auto pool = adaptor->pixelBufferPool()) {
                    if (auto made = pool->createPixelBuffer(); made.ok()) destination = *made;
                }
                if (destination && sample->imageBuffer())
                    d->exportSessionRenderFrame(*this, *sample->imageBuffer(), pts, *destination);
                // Pictures are retimed only with a delegate, the same test that set audioShift_ at
                // the start. The retimed value then replaces the source time in
                // lastSamplePresentationTime_, because the sound cut and the end of the session
                // are measured on the clip's own clock.
                at = retimed(pts, frameRate);
                std::lock_guard lock(mu_);
                lastSamplePresentationTime_ = at;
            }
            if (!sample->imageBuffer() || !adaptor->appendPixelBuffer(*sample->imageBuffer(), at)) {
                // A refused picture ends the picture pump. If the writer has failed, finish() sees
                // it and complete() removes the file.
                input->markAsFinished();
                return false;
            }
        } else {
            const MediaTime at = sample->presentationTimeStamp() + audioShift_;
            // The last picture's time is final only once the pictures have ended, so sound is
            // compared with it only from then on. With a last picture at 10 s, a buffer that
            // starts at 10 s closes the input, while one that starts at 9.98 s is still passed on
            // whole. No valid time means that there was no picture to accompany.
            if (videoDone_) {
                std::lock_guard lock(mu_);
                if (!lastSamplePresentationTime_.isValid() || at >= lastSamplePresentationTime_) {
                    input->markAsFinished();
                    return false;
                }
            }
            bool appended;
            if (audioShift_ == MediaTime::zero()) {
                appended = input->appendSampleBuffer(*sample);
            } else {
                // A moved buffer is rebuilt with the new start time and the same number of
                // samples, so the sound shifts without changing speed.
                auto moved = SampleBuffer::makeAudio(sample->audioBufferList(), sample->audioStreamDescription(),
                                                     at, sample->numSamples());
                appended = moved.ok() && input->appendSampleBuffer(**moved);
            }
            if (!appended) {
                input->markAsFinished();
                return false;
            }
        }
        sample->invalidate();
    }
    return true;
}

void RHImportManager::pumpEnded(bool video) {
    // Both pumps run on the input queue; the flags are only touched there.
    if (video) {
        // A pump may report its end more than once. That does no harm: the flag is merely set
        // again and finish() returns early the second time.
        videoDone_ = true;
        // The clip ends with its last picture: sound past it is cut (the writer drops it).
        std::shared_ptr<AssetWriter> writer;
        MediaTime last;
        {
            std::lock_guard lock(mu_);
            writer = writer_;
            last = lastSamplePresentationTime_;
        }
        if (writer && last.isValid() && writer->status() == AssetWriterStatus::Writing) writer->endSessionAtSourceTime(last);
    } else {
        audioDone_ = true;
    }
    // Our writer takes every input's data as fast as it comes, so the picture may be read to its end
    // before any sound: the file is finished once both are done.
    if (videoDone_ && audioDone_) finish();
}

void RHImportManager::finish() {
    // Acts once per export: the sound ending after the picture finished the file does nothing.
    if (finishing_) return;
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetWriter> writer;
    MediaTime last;
    {
        std::lock_guard lock(mu_);
        reader = reader_;
        writer = writer_;
        last = lastSamplePresentationTime_;
    }
    // After reset() nothing is left to finish. A cancelled reader or writer is left alone as well,
    // because the code that cancelled it calls complete() itself.
    if (!reader || !writer) return;
    if (reader->status() == AssetReaderStatus::Cancelled || writer->status() == AssetWriterStatus::Cancelled) return;
    finishing_ = true;
    // A failed writer has no file to close. complete() removes what was written, and error()
    // passes on the writer's own reason.
    if (writer->status() == AssetWriterStatus::Failed) {
        complete();
        return;
    }
    if (!last.isValid()) {
        // No picture was handled: nothing to make a clip of.
        std::optional<Error> why = reader->error();
        {
            std::lock_guard lock(mu_);
            // Set before cancelWriting(), so that status() goes straight to 4 and does not show 5
            // in between. The reader's error is preferred as the reason; the general one is used
            // only when the reader has none.
            noPicture_ = true;
            if (!storedError_)
                storedError_ = why ? *why : mediaError(MediaErrorCode::DecodeFailed, "No picture of the video could be imported");
        }
        writer->cancelWriting();
        reader->cancelReading();
        complete();
        return;
    }
    std::weak_ptr<RHImportManager> weakSelf = weak_from_this();
    // The file is closed asynchronously and the result arrives in the callback. If the object is
    // gone by then, the handler is not called.
    writer->finishWriting([weakSelf] {
        if (auto self = weakSelf.lock()) self->complete();
    });
}

void RHImportManager::complete() {
    std::shared_ptr<AssetWriter> writer;
    std::function<void()> handler;
    {
        std::lock_guard lock(mu_);
        writer = writer_;
        // Taking the handler out of the member means that a second call finds none. It runs
        // outside the lock and after the file has been removed, so it can query this object and
        // will not find a partial file.
        handler = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (writer && (writer->status() == AssetWriterStatus::Failed || writer->status() == AssetWriterStatus::Cancelled) &&
        outputURL)
        (void)FileManager::removeItem(*outputURL);
    if (handler) handler();
}

void RHImportManager::cancelExport() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mu_);
        queue = inputQueue_;
    }
    if (!queue) return;
    // Set at once, so a pump in the middle of its loop stops before the next sample. The task
    // below waits behind that pump on the serial queue and has the handles to itself when it runs.
    cancelRequested_ = true;
    std::weak_ptr<RHImportManager> weakSelf = weak_from_this();
    queue->post(Task([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<AssetReader> reader;
        std::shared_ptr<AssetWriter> writer;
        {
            std::lock_guard lock(self->mu_);
            reader = self->reader_;
            writer = self->writer_;
        }
        // A finished export stays as it ended.
        if (!writer || writer->status() != AssetWriterStatus::Writing || self->finishing_) return;
        // Claims the ending, so that a pump waking up later cannot finish the same export again.
        self->finishing_ = true;
        writer->cancelWriting();
        if (reader) reader->cancelReading();
        // Has to come before reset(): complete() needs the writer to know that the file must go,
        // and the handler can still read status 5. After reset() the status is 0.
        self->complete();
        self->reset();
    }));
}

// ---- Framing ----

VideoComposition RHImportManager::baseComposition() {
    auto videos = asset_ ? asset_->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    const int32_t trackID = videos.empty() ? 0 : videos.front().trackID;
    // Written back to the member on purpose: both framing builders read renderSize as the
    // picture's size straight after this call. The canvas is a separate size, held in
    // vc.renderSize.
    renderSize = effectiveRenderSize();
    // An all-zero matrix stands for a transform that was not set. It would squash every point into
    // the origin.
    if (transform == AffineTransform{0, 0, 0, 0, 0, 0}) transform = AffineTransform::identity();
    VideoComposition vc;
    vc.frameDuration = import_session::frameDurationOf(videoSettings);
    vc.renderSize = RHVideoSettingsHelper::exportedVideoSize();
    VideoCompositionInstruction instruction;
    // One instruction spans the whole asset, not just the export window, so each picture the
    // reader asks for is covered.
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), asset_ ? asset_->duration() : MediaTime::zero());
    instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(trackID));
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

void RHImportManager::setFramingTransform(VideoComposition& vc, const AffineTransform& t) const {
    // Without a video track the layer instruction refers to track 0, and there is nothing to
    // frame.
    if (asset_ && !asset_->tracksWithMediaType(MediaType::Video).empty())
        vc.instructions[0].layerInstructions[0].setTransform(t);
}

VideoComposition RHImportManager::buildDefaultVideoComposition() {
    VideoComposition vc = baseComposition();
    const double W = vc.renderSize.width, H = vc.renderSize.height;
    const double w = renderSize.width, h = renderSize.height;
    // Compares h / w with H / W without dividing. The scale makes the picture cover the canvas,
    // and D is what sticks out on the longer side. A 600 x 800 picture on a 600 x 600 canvas has
    // scale 1 and D = 200, so ty = -100 cuts 100 off each end.
    const bool taller = h * W > H * w;
    const double s = taller ? W / w : H / h;
    const double D = taller ? h * s - H : w * s - W;
    double tx, ty;
    // The offsets are applied before the turn about the origin, so they place the picture where
    // the turn will bring it back onto the canvas. A 1200 x 600 source turned by 90 degrees has a
    // renderSize of 600 x 1200; on a 600 x 600 canvas tx = -300 and ty = -600 show the middle of
    // its long side.
    if (finalDegrees_ == 90) {
        tx = taller ? -D / 2 : 0;
        ty = taller ? -W : -(W + D / 2);
    } else if (finalDegrees_ == 180) {
        tx = taller ? -W : -(W + D / 2);
        ty = taller ? -(H + D / 2) : -H;
    } else if (finalDegrees_ == -90) {
        tx = taller ? -(H + D / 2) : -H;
        ty = taller ? 0 : -D / 2;
    } else {
        tx = taller ? 0 : -D / 2;
        ty = taller ? -D / 2 : 0;
    }
    AffineTransform t = AffineTransform::scale(s, s)
                            .concat(AffineTransform::translation(tx, ty))
                            .concat(AffineTransform::rotation(import_session::radians(double(finalDegrees_))));
    setFramingTransform(vc, t);
    return vc;
}

Size RHImportManager::getAspectFitRect(Size size, Size exportSize) {
    // The larger of the two ratios decides, so both sides fit: 1920 x 1080 into 640 x 640 gives 3,
    // hence 640 x 360. An empty size fails the test below and gives an empty result instead of a
    // division by zero.
    const double m = std::fmax(size.width / exportSize.width, size.height / exportSize.height);
    if (!(m > 0)) return Size();
    return Size(size.width / m, size.height / m);
}

VideoComposition RHImportManager::buildDefaultVideoCompositionForOriginalSize() {
    VideoComposition vc = baseComposition();
    const double W = vc.renderSize.width, H = vc.renderSize.height;
    const double w = renderSize.width, h = renderSize.height;
    const Size fit = getAspectFitRect(renderSize, vc.renderSize);
    const double L = fit.width;
    const double V = w > 0 ? L / w : 0;
    // The canvas's own shape (H / W), so the stretched picture covers it at any klippet size.
    const double F = H / W;
    // The picture is stretched here to the shape of the canvas, and the video layer later squeezes
    // it back. A 1200 x 600 picture on a 600 x 600 canvas is drawn at 600 x 600, then shown in a
    // 600 x 300 frame with its proportions right again.
    const double stretch = h > 0 ? F * L / h : 0;
    AffineTransform t;
    using T = AffineTransform;
    if (finalDegrees_ == 0) {
        t = T::scale(V, stretch);
    } else if (finalDegrees_ == 90) {
        // renderSize is the size after the turn, so in a quarter turn w runs along the source's y
        // axis and the two scales trade places. A 600 x 1200 source with renderSize 1200 x 600
        // gets 1 along x and 0.5 along y and fills 600 x 600. The final shift brings the turned
        // picture back to positive x.
        t = T::scale(stretch, V).concat(T::rotation(import_session::kPi / 2)).concat(T::translation(L, 0));
    } else if (finalDegrees_ == -90) {
        t = T::scale(stretch, V).concat(T::translation(-F * L, 0)).concat(T::rotation(-import_session::kPi / 2));
    } else if (finalDegrees_ == 180) {
        t = T::scale(V, stretch).concat(T::translation(-L, -F * L)).concat(T::rotation(import_session::kPi));
    }
    setFramingTransform(vc, t);
    // The fitted size goes to the layer frame; it has to be the same fit from which V and stretch
    // were worked out.
    vc.animationTool = animationLayerOverBackdrop(backdropForVideo(asset_, vc.renderSize), fit);
    return vc;
}

std::shared_ptr<const VideoCompositionAnimationTool> RHImportManager::createAnimationLayerWithImage(
    const ImagePtr& image, Size videoLayerSize) {
    // The same layers as for a video, but with a backdrop made from the caller's picture.
    return animationLayerOverBackdrop(blurredBackdrop(image, RHVideoSettingsHelper::exportedVideoSize()), videoLayerSize);
}

std::shared_ptr<const VideoCompositionAnimationTool> RHImportManager::animationLayerOverBackdrop(
    const ImagePtr& blurred, Size videoLayerSize) {
    const Size canvas = RHVideoSettingsHelper::exportedVideoSize();
    const Rect whole(0, 0, canvas.width, canvas.height);
    auto backdrop = CompositionLayer::make();
    backdrop->frame = whole;
    backdrop->contents = blurred;
    backdrop->contentsGravity = LayerContentsGravity::ResizeAspectFill;
    auto dimming = CompositionLayer::make();
    dimming->frame = whole;
    dimming->backgroundColor = Color::rgba(0, 0, 0, 0.6);
    auto video = CompositionLayer::make();
    video->frame = Rect((canvas.width - videoLayerSize.width) / 2, (canvas.height - videoLayerSize.height) / 2,
                        videoLayerSize.width, videoLayerSize.height);
    // Plain resizing ignores proportions, which is what undoes the stretch applied by
    // buildDefaultVideoCompositionForOriginalSize(). An aspect-keeping mode would leave the
    // picture distorted.
    video->contentsGravity = LayerContentsGravity::Resize;
    auto parent = CompositionLayer::make();
    parent->frame = whole;
    // Layers added later lie on top: the blurred backdrop, 60 % black over it, then the video,
    // centred. A 600 x 300 video on a 600 x 600 canvas sits at (0, 150).
    parent->addSublayer(backdrop);
    parent->addSublayer(dimming);
    parent->addSublayer(video);
    return VideoCompositionAnimationTool::make(video, parent);
}

namespace import_session {
// The upright still at (1, 60) within `maximumSize` (0 x 0: its own size), decoded on one thread.
ImagePtr stillAtOneSixtieth(const AssetRef& asset, Size maximumSize) {
    if (!asset) return nullptr;
    auto generator = AssetImageGenerator::make(asset);
    generator->setAppliesPreferredTrackTransform(true);
    generator->setMaximumSize(maximumSize);
    generator->setDecoderThreads(1);
    auto made = generator->copyImageAtTime(MediaTime::make(1, 60));
    if (!made.ok()) {
        RH_LOG(Error) << "thumbnailImageGenerationError " << made.error().debugDescription();
        return nullptr;
    }
    auto bitmap = FilterImage::withPixelBuffer(made->image).bitmap();
    if (!bitmap.ok()) return nullptr;
    return Image::fromBitmap(std::move(*bitmap));
}
}  // namespace import_session

ImagePtr RHImportManager::thumbnailImageForVideo(const AssetRef& asset, double) {
    // The second argument is not used: the still comes from 1/60 s whatever time is passed.
    return import_session::stillAtOneSixtieth(asset, Size());
}

ImagePtr RHImportManager::backdropForVideo(const AssetRef& asset, Size canvas) {
    auto videos = asset ? asset->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    if (videos.empty()) return blurredBackdrop(thumbnailImageForVideo(asset, 1.0), canvas);
    const AssetTrack& v = videos.front();
    // The still is made upright, so the scale has to be worked out from the turned size and not
    // from the stored one.
    const Rect upright = v.preferredTransform.applyToRect(Rect(0, 0, v.naturalSize.width, v.naturalSize.height));
    const double w = std::fabs(upright.width()), h = std::fabs(upright.height());
    // The scale at which the picture just covers the canvas. 3840 x 2160 on 600 x 600 gives about
    // 0.278, so a still of 1067 x 600 is requested and the large one is not needed. From 1 upwards
    // there is nothing to save and the still is taken at its own size.
    const double k = w > 0 && h > 0 ? std::max(canvas.width / w, canvas.height / h) : 1;
    if (!(k < 1)) return blurredBackdrop(thumbnailImageForVideo(asset, 1.0), canvas);
    auto shown = import_session::stillAtOneSixtieth(
        asset, Size(std::max(1.0, std::round(w * k)), std::max(1.0, std::round(h * k))));
    if (!shown) return nullptr;
    // Only the middle, canvas-sized part is ever seen: the blur keeps it and what its kernel reaches
    // (the same pixels there), cut evenly on both sides so the aspect-fill still centres it.
    const double radius = kBackdropBlurRadius * k;
    // Past three radii a Gaussian adds next to nothing. With a radius of 5 the reach is 16, so a
    // 1067 wide still on a 600 wide canvas loses 233 - 16 = 217 columns on each side and 633
    // remain.
    const int reach = int(std::ceil(3 * radius)) + 1;
    const int sw = shown->pixelWidth(), sh = shown->pixelHeight();
    const int cutX = std::max(0, (sw - int(std::ceil(canvas.width))) / 2 - reach);
    const int cutY = std::max(0, (sh - int(std::ceil(canvas.height))) / 2 - reach);
    if (cutX > 0 || cutY > 0) {
        shown = Image::fromBitmap(shown->bitmap().cropped(cutX, cutY, sw - 2 * cutX, sh - 2 * cutY));
        if (!shown) return nullptr;
    }
    return iOSBlur(*shown, radius);
}

ImagePtr RHImportManager::blurredImageWithImage(const ImagePtr& image) {
    return image ? rh::blurredImageWithImage(*image) : nullptr;
}

ImagePtr RHImportManager::blurredBackdrop(const ImagePtr& still, Size canvas) {
    // An empty still would make the scale below divide by zero.
    if (!still || still->pixelWidth() <= 0 || still->pixelHeight() <= 0) return blurredImageWithImage(still);
    // The still is shown aspect-filling the canvas: a bigger one is blurred at that size, the
    // radius shrunk with it (the same look as blurring it whole, without the work of a 4K blur).
    const double k = std::max(canvas.width / still->pixelWidth(), canvas.height / still->pixelHeight());
    if (!(k < 1)) return blurredImageWithImage(still);
    auto shown = still->scaledToPixelSize(std::max(1, int(std::lround(still->pixelWidth() * k))),
                                          std::max(1, int(std::lround(still->pixelHeight() * k))));
    return shown ? iOSBlur(*shown, kBackdropBlurRadius * k) : nullptr;
}

ImagePtr RHImportManager::cropImage(const ImagePtr& image, const Rect& rect) {
    if (!image) return nullptr;
    FilterImage source = FilterImage::withImage(*image);
    auto drawn = FilterContext::createImage(source, rect);
    return drawn.ok() ? *drawn : nullptr;
}

// ---- Previews ----

AffineTransform RHImportManager::rotateInPlaceWithDegrees(float degrees, float width, float height, Size* finalSize) {
    const float a = degrees;
    const float r = float(double(a) * import_session::kPi / 180.0);
    const float s = std::sin(r), c = std::cos(r);
    const float w = width, h = height;
    // A turn about the origin moves the picture off to negative coordinates; tx and ty bring its
    // bounding box back to (0, 0). For 1920 x 1080 at 90 degrees tx is 1080 and the final size is
    // 1080 x 1920. Outside -180 to 180 there is no shift and the reported size is 0 x 0.
    float tx = 0, ty = 0;
    bool known = true;
    if (a >= 0 && a <= 90) {
        tx = h * s;
    } else if (a > 90 && a <= 180) {
        tx = h * s - w * c;
        ty = -h * c;
    } else if (a >= -90 && a < 0) {
        ty = -w * s;
    } else if (a >= -180 && a < -90) {
        tx = -w * c;
        ty = -w * s - h * c;
    } else {
        known = false;
    }
    if (finalSize) {
        *finalSize = known ? Size(double(std::fabs(w * c) + std::fabs(h * s)), double(std::fabs(w * s) + std::fabs(h * c)))
                           : Size(0, 0);
    }
    return AffineTransform::rotation(double(r)).concat(AffineTransform::translation(double(tx), double(ty)));
}

std::shared_ptr<MutableComposition> RHImportManager::previewComposition(const std::string& videoURL) {
    auto source = URLAsset::make(videoURL);
    auto composition = MutableComposition::make();
    const MediaTime d = source->duration();
    auto videos = source->tracksWithMediaType(MediaType::Video);
    // Takes the first video track but each sound track, all starting at zero, so the preview has
    // the source's timing.
    if (!videos.empty() && d.isNumeric()) {
        CompositionTrack* v = composition->addMutableTrack(MediaType::Video);
        (void)v->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), d), source, videos.front(), MediaTime::zero());
    }
    for (const auto& sound : source->tracksWithMediaType(MediaType::Audio)) {
        CompositionTrack* t = composition->addMutableTrack(MediaType::Audio);
        (void)t->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), d), source, sound, MediaTime::zero());
    }
    return composition;
}

void RHImportManager::showPreview(const std::shared_ptr<Player>& player, const std::shared_ptr<MutableComposition>& composition,
                                  const std::shared_ptr<VideoComposition>& vc) {
    if (!player) return;
    auto item = PlayerItem::make(composition);
    // The item gets its composition before the player shows it, so that the first picture is
    // already framed. The zero tolerances on the seek ask for exactly the first frame.
    item->setVideoComposition(vc);
    player->replaceCurrentItem(item);
    player->seekToTime(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
}

std::shared_ptr<Player> RHImportManager::rotateVideoPlayer(const std::shared_ptr<Player>& player, float degrees) {
    auto composition = previewComposition(videoURL.value_or(""));
    auto source = URLAsset::make(videoURL.value_or(""));
    auto videos = source->tracksWithMediaType(MediaType::Video);
    Size natural = videos.empty() ? Size() : videos.front().naturalSize;
    Size size;
    AffineTransform t = rotateInPlaceWithDegrees(degrees, float(natural.width), float(natural.height), &size);
    // These three fields are the preview's lasting effect: an export that builds its own
    // composition afterwards frames the picture with this size and this turn.
    renderSize = size;
    transform = t;
    finalDegrees_ = degrees;
    auto tracks = composition->tracksWithMediaType(MediaType::Video);
    auto vc = std::make_shared<VideoComposition>();
    vc->renderSize = size;
    vc->frameDuration = MediaTime::make(1, 30);
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), source->duration());
    if (!tracks.empty()) {
        auto layer = VideoCompositionLayerInstruction::forTrack(tracks.front().trackID);
        layer.setTransform(t);
        instruction.layerInstructions.push_back(std::move(layer));
    }
    vc->instructions.push_back(std::move(instruction));
    showPreview(player, composition, vc);
    return player;
}

VideoComposition RHImportManager::squarePreviewComposition(const Asset& composition, int32_t trackID, Size natural,
                                                           float degrees) {
    const double w = natural.width, h = natural.height;
    // The source's height is scaled to the 480 side and the width follows. 1920 x 1080 becomes 853
    // wide, and at 0 degrees tx = -187 hides equal parts left and right; 1080 x 1920 becomes 270
    // wide and tx = 105 leaves equal margins, which show the white background.
    const double k = h > 0 ? 480.0 / h : 0;
    const double ratio = h > 0 ? w / h : 0;
    double tx, ty;
    if (degrees == 0) {
        tx = (1 - ratio) * 240;
        ty = 0;
    } else if (degrees == 90) {
        tx = 480;
        ty = (1 - ratio) * 240;
    } else if (degrees == -90) {
        tx = 0;
        ty = (1 + ratio) * 240;
    } else {
        // Any angle other than 0, 90 and -90 ends up here, with offsets that fit a half turn: the
        // picture lies at negative x and y after it and is moved back by its size, centred across.
        tx = (1 + ratio) * 240;
        ty = 480;
    }
    VideoComposition vc;
    vc.renderSize = Size(480, 480);
    vc.frameDuration = MediaTime::make(1, 30);
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), composition.duration());
    instruction.backgroundColor = Color::white();
    auto layer = VideoCompositionLayerInstruction::forTrack(trackID);
    layer.setTransform(AffineTransform::rotation(import_session::radians(double(degrees)))
                           .concat(AffineTransform::scale(k, k))
                           .concat(AffineTransform::translation(tx, ty)));
    instruction.layerInstructions.push_back(std::move(layer));
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

std::shared_ptr<Player> RHImportManager::rotateInFullVideoSquarePlayer(const std::shared_ptr<Player>& player,
                                                                      const std::string& videoURL, float degrees) {
    // The URL is the argument, not the member of the same name. Unlike rotateVideoPlayer() this
    // leaves renderSize, transform and finalDegrees_ alone, so it does not change how an export is
    // framed.
    auto composition = previewComposition(videoURL);
    auto source = URLAsset::make(videoURL);
    auto videos = source->tracksWithMediaType(MediaType::Video);
    auto tracks = composition->tracksWithMediaType(MediaType::Video);
    Size natural = videos.empty() ? Size() : videos.front().naturalSize;
    auto vc = std::make_shared<VideoComposition>(
        squarePreviewComposition(*composition, tracks.empty() ? 0 : tracks.front().trackID, natural, degrees));
    showPreview(player, composition, vc);
    return player;
}

}  // namespace rh
