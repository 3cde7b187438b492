/*
 * Turns a short stretch of a video into an animated WebP that plays forwards and then backwards.
 * An export picks a time window, asks an image generator for frames across it, collects the
 * answers, and once all have arrived encodes them and writes the file. The state is shared between
 * caller and callbacks under mu_, and a run number marks which export an answer belongs to.
 * Generator cancellation and the completion happen outside the lock, and taking the completion out
 * under the lock lets it run at most once.
 */
#include "media/RHAnimatedCoverImageExportSession.h"

#include <algorithm>
#include <map>

#include "common/AppError.h"
#include "media/RHAnimatedWebPEncoder.h"
#include "platform/base/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/FilterImage.h"

namespace rh {

namespace {
// The app's error domain, code 0, with the text as its description.
Error animatedCoverAppError(std::string_view text) {
    return Error(std::string(RHMyAppErrorDomain), int64_t(0), text);
}
}  // namespace

std::shared_ptr<RHAnimatedCoverImageExportSession> RHAnimatedCoverImageExportSession::exportSessionWithAsset(
    AssetRef asset) {
    auto session = std::shared_ptr<RHAnimatedCoverImageExportSession>(
        new RHAnimatedCoverImageExportSession(std::move(asset)));
    session->maxExportSize_ = Size{size(), size()};
    return session;
}

RHAnimatedCoverImageExportSession::~RHAnimatedCoverImageExportSession() {
    // Frames still pending have no session left to go to.
    if (imageGenerator_) imageGenerator_->cancelAllImageGeneration();
}

MediaTime RHAnimatedCoverImageExportSession::startTime() const {
    std::lock_guard lock(mu_);
    return startTime_;
}
MediaTime RHAnimatedCoverImageExportSession::duration() const {
    std::lock_guard lock(mu_);
    return duration_;
}
std::vector<MediaTime> RHAnimatedCoverImageExportSession::requestedTimes() const {
    std::lock_guard lock(mu_);
    return requested_;
}
float RHAnimatedCoverImageExportSession::progress() const {
    std::lock_guard lock(mu_);
    return progress_;
}
int RHAnimatedCoverImageExportSession::status() const {
    std::lock_guard lock(mu_);
    return status_;
}
std::optional<Error> RHAnimatedCoverImageExportSession::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

void RHAnimatedCoverImageExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> completion) {
    std::shared_ptr<AssetImageGenerator> generator;
    std::vector<MediaTime> times;
    uint64_t run = 0;
    {
        std::lock_guard lock(mu_);
        // A call during a running export changes nothing, and its completion is not kept.
        if (status_ == kStatusExporting) return;
        status_ = kStatusExporting;
        progress_ = 0.01f;
        error_.reset();
        completion_ = std::move(completion);
        received_.clear();
        // Answers carrying an older number are dropped, so a late frame of an earlier export
        // cannot enter this one.
        run = ++run_;

        generator = AssetImageGenerator::make(asset_);
        generator->setMaximumSize(maxExportSize_);
        generator->setRequestedTimeToleranceBefore(MediaTime::make(1, 30));
        generator->setRequestedTimeToleranceAfter(MediaTime::make(1, 30));
        imageGenerator_ = generator;

        MediaTime assetDuration = asset_ ? asset_->duration() : MediaTime::invalid();
        if (!assetDuration.isValid()) assetDuration = MediaTime::zero();
        // The window is cut to the asset's length and then moved back to fit. For a 10 s asset
        // with a suggested start of 9 and duration of 3, d is 3, end is 10 and start is 7. A 2 s
        // asset with the same wishes gives 0 to 2.
        const MediaTime d = MediaTime::min(assetDuration, suggestedDuration_);
        const MediaTime end = MediaTime::min(assetDuration, suggestedStartTime_ + d);
        const MediaTime start = end - d;
        startTime_ = start;
        duration_ = d;
        // At least the window's start, so that a movie too short for one interval still gives a
        // still picture.
        for (MediaTime t = start; t < end || times.empty(); t = t + sampleInterval_) {
            times.push_back(t);
            // A zero or negative interval would never reach the end, so one frame is taken. With
            // 0.5 s, a window from 7 to 10 gives six times, 7.0 to 9.5.
            if (!(sampleInterval_ > MediaTime::zero())) break;
        }
        requested_ = times;
    }
    // Held weakly, so pending frames do not keep the session alive; the lock is already released
    // because the answers take it themselves.
    std::weak_ptr<RHAnimatedCoverImageExportSession> weak = weak_from_this();
    generator->generateImagesAsynchronously(
        std::move(times), [weak, run](MediaTime, PixelBufferRef image, MediaTime actual, ImageGeneratorResult result,
                                      std::optional<Error> error) {
            if (auto self = weak.lock()) self->frameAnswered(run, std::move(image), actual, result, std::move(error));
        });
}

void RHAnimatedCoverImageExportSession::frameAnswered(uint64_t run, PixelBufferRef image, MediaTime actual,
                                                      ImageGeneratorResult result, std::optional<Error> error) {
    // Whoever cancelled the generator settles the outcome, so these answers need no handling.
    if (result == ImageGeneratorResult::Cancelled) return;
    if (result == ImageGeneratorResult::Failed || !image) {
        std::shared_ptr<AssetImageGenerator> generator;
        {
            std::lock_guard lock(mu_);
            // Of several failing frames, only those arriving while the run is still active get
            // past this check.
            if (run != run_ || status_ != kStatusExporting) return;
            generator = imageGenerator_;
        }
        if (generator) generator->cancelAllImageGeneration();
        RH_LOG(Error) << "animated cover: a frame cannot be made";
        finish(run, kStatusFailed, error ? std::move(error) : std::optional<Error>(AppError::appErrorWithCode(0)));
        return;
    }
    std::vector<RHCoverFrameRecord> all;
    {
        std::lock_guard lock(mu_);
        if (run != run_ || status_ != kStatusExporting) return;
        received_.push_back({actual, std::move(image)});
        // Frames account for the first 90 percent: three of six give 0.45. finish() sets 1 after
        // the file is written.
        progress_ = float(double(received_.size()) / double(requested_.size()) * 0.9);
        if (received_.size() < requested_.size()) return;
        // Moved out under the lock, so encoding can run without holding it.
        all = std::move(received_);
        received_.clear();
    }
    process(std::move(all));
}

void RHAnimatedCoverImageExportSession::process(std::vector<RHCoverFrameRecord> frames) {
    uint64_t run = 0;
    std::string path;
    {
        std::lock_guard lock(mu_);
        if (status_ != kStatusExporting) {
            // Called on its own: a run of its own.
            status_ = kStatusExporting;
            ++run_;
        }
        run = run_;
        path = outputURL_;
    }
    auto encoder = std::make_unique<RHAnimatedWebPEncoder>(0);
    // Answers may arrive in any order; sorting uses the actual times, not the requested ones.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const RHCoverFrameRecord& a, const RHCoverFrameRecord& b) { return a.t < b.t; });
    std::vector<const RHCoverFrameRecord*> sequence;
    for (const auto& f : frames) sequence.push_back(&f);
    // Frames A B C become A B C C B; the doubled C is dropped below, leaving A B C B, which leads
    // smoothly back to A when looped. The pointers stay valid because frames is not changed after
    // the sort.
    for (size_t k = frames.size(); k-- > 1;) sequence.push_back(&frames[k]);
    std::optional<MediaTime> lastKept;
    // The way back shows the same pictures again: each is encoded once.
    std::map<const RHCoverFrameRecord*, size_t> encodedAt;
    for (const RHCoverFrameRecord* f : sequence) {
        // The tolerance lets neighbouring requests land on the same picture; equal times in a row
        // are kept once.
        if (lastKept && *lastKept == f->t) continue;
        lastKept = f->t;
        if (!f->i) continue;
        if (auto it = encodedAt.find(f); it != encodedAt.end()) {
            encoder->repeatFrame(it->second, 0.1);
            continue;
        }
        auto bitmap = FilterImage::withPixelBuffer(f->i).bitmap();
        // Read before addFrame, the count is the index the new frame will get, which repeatFrame
        // needs on the way back.
        encodedAt[f] = encoder->frameCount();
        if (!bitmap.ok() || !encoder->addFrame(*bitmap, 0.1)) {
            // An unencodable frame makes the whole image fail below.
            encoder = std::make_unique<RHAnimatedWebPEncoder>(0);
            break;
        }
    }
    // No frames at all, from empty input or after a failed one, counts as an encoding failure.
    auto data = encoder->frameCount() == 0 ? std::nullopt : encoder->finalize();
    if (!data) {
        RH_LOG(Error) << "animated cover: encode failed.";
        finish(run, kStatusFailed, animatedCoverAppError("encode failed."));
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (run != run_ || status_ != kStatusExporting) return;  // cancelled meanwhile: nothing written
    }
    // Writing happens outside the lock; finish() checks the run again, so a cancel during the
    // write still stands as the outcome.
    Status written = path.empty() ? Status(animatedCoverAppError("file write failed."))
                                  : ImageCodec::writeFileAtomically(path, *data);
    if (!written.ok()) {
        RH_LOG(Error) << "animated cover: file write failed. " << path;
        finish(run, kStatusFailed, animatedCoverAppError("file write failed."));
        return;
    }
    finish(run, kStatusCompleted, std::nullopt);
}

void RHAnimatedCoverImageExportSession::finish(uint64_t run, int status, std::optional<Error> error) {
    std::function<void()> completion;
    {
        std::lock_guard lock(mu_);
        // A cancelled or superseded run has already ended.
        if (run != run_ || status_ != kStatusExporting) return;
        status_ = status;
        if (status == kStatusCompleted) progress_ = 1;
        error_ = std::move(error);
        // Emptying completion_ under the lock keeps a racing cancelExport from calling it too. It
        // runs after the unlock, so it may read the state or start another export.
        completion = std::exchange(completion_, nullptr);
    }
    if (completion) completion();
}

void RHAnimatedCoverImageExportSession::cancelExport() {
    std::function<void()> completion;
    std::shared_ptr<AssetImageGenerator> generator;
    {
        std::lock_guard lock(mu_);
        // After the end the outcome stands (and the completion has run).
        if (status_ == kStatusCompleted || status_ == kStatusFailed) return;
        generator = imageGenerator_;
        // Set before the generator is cancelled, so frames that still arrive fail the status check
        // and are dropped. The run number need not change for that.
        status_ = kStatusCancelled;
        progress_ = 0;
        received_.clear();
        completion = std::exchange(completion_, nullptr);
    }
    if (generator) generator->cancelAllImageGeneration();
    if (completion) completion();
}

}  // namespace rh
