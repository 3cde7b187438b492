/*
 * Takes five stills from the middle of an asset, has a maker turn them into a video and moves that
 * video to the caller's path. The export starts an image generator whose callback gathers stills;
 * the fifth triggers process, which sorts them, runs the maker and moves its file. Both callbacks
 * hold the extractor weakly and give up once the status is no longer 2, so nothing that arrives
 * after a failure or cancel is used. Set outputURL before starting, since process reads it without
 * the lock.
 */
#include "media/RHLivePhotoFramesExtractor.h"

#include <algorithm>

#include "media/RHLivePhotoVideoManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/FilterImage.h"
#include "platform/media/MediaError.h"

namespace rh {

std::shared_ptr<RHLivePhotoFramesExtractor> RHLivePhotoFramesExtractor::exportSessionWithAsset(AssetRef asset) {
    return std::shared_ptr<RHLivePhotoFramesExtractor>(new RHLivePhotoFramesExtractor(std::move(asset)));
}

std::optional<Error> RHLivePhotoFramesExtractor::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

std::vector<MediaTime> RHLivePhotoFramesExtractor::requestedTimes(const MediaTime& duration) {
    // A 3 s clip has m = 1.5, which gives about 1.01, 1.23, 1.5, 1.77 and 1.99 s.
    const MediaTime m = duration.multiplyByRatio(1, 2);
    auto offset = [](double seconds) { return MediaTime::makeWithSeconds(seconds, 60); };
    return {m - offset(0.49), m - offset(0.27), m, m + offset(0.27), m + offset(0.49)};
}

// Taking completion_ out under the lock means a second call finds no handler to run. The handler
// is called with the lock released and the status already set, so it may call error() and reads
// the final status.
void RHLivePhotoFramesExtractor::end(int status, std::optional<Error> error) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu_);
        if (error) error_ = std::move(error);
        handler = std::move(completion_);
        completion_ = nullptr;
    }
    status_ = status;
    if (handler) handler();
}

void RHLivePhotoFramesExtractor::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    int expected = status_.load();
    if (expected == 2) return;
    status_ = 2;
    progress_ = 0.01f;
    auto generator = AssetImageGenerator::make(asset_);
    generator->setMaximumSize(Size(kSize, kSize));
    generator->setRequestedTimeToleranceBefore(MediaTime::make(1, 30));
    generator->setRequestedTimeToleranceAfter(MediaTime::make(1, 30));
    generator->setAppliesPreferredTrackTransform(false);
    {
        std::lock_guard lock(mu_);
        completion_ = std::move(handler);
        error_.reset();
        collected_.clear();
        imageGenerator_ = generator;
    }
    std::weak_ptr<RHLivePhotoFramesExtractor> weakSelf = weak_from_this();
    generator->generateImagesAsynchronously(
        requestedTimes(asset_ ? asset_->duration() : MediaTime::invalid()),
        [weakSelf](MediaTime, PixelBufferRef image, MediaTime actual, ImageGeneratorResult result,
                   std::optional<Error> error) {
            auto self = weakSelf.lock();
            if (!self || self->status_.load() != 2) return;
            if (result == ImageGeneratorResult::Failed) {
                std::shared_ptr<AssetImageGenerator> generator;
                {
                    // The generator is copied out so that mu_ is not held during the cancel: this
                    // callback takes mu_ too, and the mutex is not recursive.
                    std::lock_guard lock(self->mu_);
                    generator = self->imageGenerator_;
                }
                if (generator) generator->cancelAllImageGeneration();
                self->end(4, error ? error : std::optional<Error>(mediaError(MediaErrorCode::DecodeFailed,
                                                                              "A still could not be made")));
                return;
            }
            if (result != ImageGeneratorResult::Succeeded || !image) return;
            auto bitmap = FilterImage::withPixelBuffer(image).bitmap();
            if (!bitmap.ok()) return;
            ImagePtr still = Image::fromBitmap(std::move(*bitmap));
            if (!still) return;
            std::vector<RHLivePhotoStill> all;
            {
                std::lock_guard lock(self->mu_);
                self->collected_.push_back({actual, still});
                // The third still gives 0.9 x 3 / 5 = 0.54 and the fifth 0.9. The list is copied
                // out only at exactly five, so process starts once a run.
                self->progress_ = float(0.9 * double(self->collected_.size()) / 5.0);
                if (self->collected_.size() == 5) all = self->collected_;
            }
            if (!all.empty()) self->process(std::move(all));
        });
}

void RHLivePhotoFramesExtractor::cancelExport() {
    std::shared_ptr<AssetImageGenerator> generator;
    {
        std::lock_guard lock(mu_);
        generator = imageGenerator_;
    }
    if (generator) generator->cancelAllImageGeneration();
    // Zeroed before end, so that the handler already reads 0.
    progress_ = 0;
    end(5, std::nullopt);
}

void RHLivePhotoFramesExtractor::process(std::vector<RHLivePhotoStill> stills) {
    // Stills are collected in order of arrival, but the maker plays them in the order given.
    std::stable_sort(stills.begin(), stills.end(),
                     [](const RHLivePhotoStill& a, const RHLivePhotoStill& b) { return a.t < b.t; });
    std::vector<ImagePtr> pictures;
    for (auto& s : stills) pictures.push_back(s.i);
    if (!outputURL) {
        end(4, Error::invalidArgument("No output URL for the live moment"));
        return;
    }
    auto maker = RHLivePhotoVideoManager::make();
    {
        std::lock_guard lock(mu_);
        maker_ = maker;
    }
    maker->setFrames(std::move(pictures));
    std::weak_ptr<RHLivePhotoFramesExtractor> weakSelf = weak_from_this();
    // The maker's queue refers to it only weakly; this capture keeps it alive until the handler
    // has run, even if the extractor goes first.
    maker->exportAsynchronouslyWithCompletionHandler([weakSelf, maker] {
        auto self = weakSelf.lock();
        if (!self || self->status_.load() != 2) return;
        std::optional<std::string> made = maker->outputURL();
        if (maker->status() != 3 || !made) {
            self->end(4, mediaError(MediaErrorCode::DecodeFailed, "The live moment could not be made"));
            return;
        }
        (void)FileManager::removeItem(*self->outputURL);
        // Only the move decides the outcome; the removal before it clears an older file and may
        // find none.
        if (Status moved = FileManager::moveItem(*made, *self->outputURL); !moved.ok()) {
            self->end(4, moved.error());
            return;
        }
        self->progress_ = 1.0f;
        self->end(3, std::nullopt);
    });
}

}  // namespace rh
