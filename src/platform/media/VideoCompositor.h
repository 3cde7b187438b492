// VideoCompositor: renders a video composition's frames out of an asset (used by the
// video-composition reader output, export sessions and, later, players).
//
// Each layer instruction's track is decoded by its own track source; at time t the track shows its
// latest picture whose time is not after t and whose span reaches t (empty time shows nothing).
// Pictures are converted to BGRA at their own size, mapped by the layer transform onto the render
// size over the instruction's background (bilinear, pixel centres mapped exactly), blended by
// opacity with the first layer instruction on top, then the animation tool draws its layer tree
// (what lies under the video layer painted once and copied while those layers stay the same).
// One thread at a time.
#pragma once

#include <memory>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoComposition.h"

namespace rh {

class VideoCompositor {
public:
    // Fails on a composition that cannot render (see VideoComposition::validate) over `range`.
    static Result<std::unique_ptr<VideoCompositor>> make(AssetRef asset, VideoComposition composition,
                                                         MediaTimeRange range = MediaTimeRange::all());
    ~VideoCompositor();

    const VideoComposition& composition() const;
    // The frame at t as BGRA of the render size. Times ascend between seeks.
    Result<PixelBufferRef> frameAt(const MediaTime& t);
    // Repositions every track (any direction).
    Status seek(const MediaTime& t);

    struct Impl;

private:
    explicit VideoCompositor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
