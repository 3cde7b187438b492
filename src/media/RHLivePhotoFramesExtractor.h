// RHLivePhotoFramesExtractor: the first step of turning a library Live Photo's video into a live
// moment. Five stills around the middle (m - 0.49, m - 0.27, m, m + 0.27, m + 0.49 s, m half the
// duration; at most 1080 x 1080, 1/30 s tolerance, stored orientation) become the live-moment video
// of Part "live moment" (RHLivePhotoVideoManager), moved to `outputURL`.
//
// Export-session shape: status 0 new, 2 extracting, 3 completed, 4 failed, 5 cancelled; progress
// 0.01 at the start, 0.9 x stills / 5 while collecting, 1 when done. The handler runs once: after a
// failed still (4, the generator's error), after `process` (3 or 4), or from `cancelExport` (5).
// A second export while extracting does nothing. Stills that cannot be made into pictures are
// skipped (and the run stays at 2).
//
// Threads: start on any thread (the import screen's main thread); the generator answers on its own
// queue, where the stills are collected and `process` runs; the handler runs there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetImageGenerator.h"

namespace rh {

class RHLivePhotoVideoManager;

struct RHLivePhotoStill {
    MediaTime t;  // the still's actual time
    ImagePtr i;
};

class RHLivePhotoFramesExtractor : public std::enable_shared_from_this<RHLivePhotoFramesExtractor> {
public:
    static constexpr int kSize = 1080;

    static std::shared_ptr<RHLivePhotoFramesExtractor> exportSessionWithAsset(AssetRef asset);
    static std::shared_ptr<RHLivePhotoFramesExtractor> initWithAsset(AssetRef asset) {
        return exportSessionWithAsset(std::move(asset));
    }

    const AssetRef& asset() const { return asset_; }
    std::optional<std::string> outputURL;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    void cancelExport();
    int status() const { return status_.load(); }
    float progress() const { return progress_.load(); }
    std::optional<Error> error() const;
    // The five requested times of an asset of this duration.
    static std::vector<MediaTime> requestedTimes(const MediaTime& duration);
    // The five stills in time order into the live-moment video, moved to `outputURL`: 3 and the
    // handler; any failure 4 and the handler.
    void process(std::vector<RHLivePhotoStill> stills);

private:
    explicit RHLivePhotoFramesExtractor(AssetRef asset) : asset_(std::move(asset)) {}
    void end(int status, std::optional<Error> error);

    AssetRef asset_;
    std::atomic<int> status_{0};
    std::atomic<float> progress_{0};
    mutable std::mutex mu_;
    std::optional<Error> error_;
    std::function<void()> completion_;
    std::shared_ptr<AssetImageGenerator> imageGenerator_;
    std::vector<RHLivePhotoStill> collected_;
    std::shared_ptr<RHLivePhotoVideoManager> maker_;
};

}  // namespace rh
