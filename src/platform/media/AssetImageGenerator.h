// AssetImageGenerator: single pictures out of an asset's first video track, as BGRA pixel
// buffers. copyImageAtTime is synchronous and answers the actual time of the frame it decoded;
// generateImagesAsynchronously answers one time after the other on the generator's own serial
// queue. The decoder stays open between calls and is repositioned, not reopened.
//
// Which frame: the one on screen at the requested time t. When that frame starts before
// t - toleranceBefore and the next one starts within t + toleranceAfter, the next one is taken.
// Transform: with appliesPreferredTrackTransform the track's transform is applied, snapped to the
// nearest quarter turn (with its mirror, if any); other angles are not drawn rotated.
//
// Thread: configure, then call copyImageAtTime from one thread at a time; the asynchronous calls
// may come from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/PixelBuffer.h"

namespace rh {

class SerialQueue;

struct GeneratedImage {
    PixelBufferRef image;  // BGRA
    MediaTime actualTime;
};

enum class ImageGeneratorResult { Succeeded, Failed, Cancelled };

class AssetImageGenerator {
public:
    using Handler = std::function<void(MediaTime requested, PixelBufferRef image, MediaTime actual,
                                       ImageGeneratorResult result, std::optional<Error> error)>;

    static std::shared_ptr<AssetImageGenerator> make(AssetRef asset);
    ~AssetImageGenerator();

    void setAppliesPreferredTrackTransform(bool v) { appliesTransform_ = v; }
    bool appliesPreferredTrackTransform() const { return appliesTransform_; }
    // Width and height limits (0: no limit on that side); the aspect ratio is kept, never enlarged.
    void setMaximumSize(Size s) { maximumSize_ = s; }
    Size maximumSize() const { return maximumSize_; }
    // Decoder threads (0: libavcodec chooses by the picture's size). One thread decodes a single
    // still soonest: frame threads first fill their pipeline with the frames that follow it.
    // Takes effect when the generator first decodes.
    void setDecoderThreads(int threads) { decoderThreads_ = threads; }
    // Defaults: +infinity (any frame near t will do; this generator still decodes the one at t).
    void setRequestedTimeToleranceBefore(MediaTime t) { toleranceBefore_ = t; }
    void setRequestedTimeToleranceAfter(MediaTime t) { toleranceAfter_ = t; }

    Result<GeneratedImage> copyImageAtTime(MediaTime requested);

    void generateImagesAsynchronously(std::vector<MediaTime> times, Handler handler);
    void cancelAllImageGeneration();

private:
    explicit AssetImageGenerator(AssetRef asset);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AssetRef asset_;
    bool appliesTransform_ = false;
    Size maximumSize_;
    int decoderThreads_ = 0;
    MediaTime toleranceBefore_ = MediaTime::positiveInfinity();
    MediaTime toleranceAfter_ = MediaTime::positiveInfinity();
    std::atomic<uint64_t> generation_{0};
    std::mutex decodeMu_;
};

}  // namespace rh
