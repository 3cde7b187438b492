// VideoCompositor: renders a video composition's frames out of an asset (used by the
// video-composition reader output, export sessions and, later, players).
//
// Each layer instruction's track is decoded by its own track source; at time t the track shows its
// latest picture whose time is not after t and whose span reaches t (empty time shows nothing).
// Pictures are converted to BGRA at their own size, mapped by the layer transform onto the render
// size over the instruction's background (bilinear, pixel centres mapped exactly), blended by
// opacity with the first layer instruction on top, then the animation tool draws its layer tree
// (what lies under the video layer painted once and copied while those layers stay the same).
//
// Direct path: when the instruction has one layer, fully opaque at t, only scaled (positive
// factors) and moved, and the animation tool (if any) draws the composed frame last, unmasked and
// opaque, over an area the picture covers, the source planes are scaled straight into the layer's
// rectangle of the output (libswscale, bilinear, one pass in the output's own format) over the
// background or the tool's kept under-layers, converted once. Edges land on whole pixels (on even
// ones where the output's chroma is subsampled) and the source window on whole samples of its
// chroma: the same picture as the general path up to the scaling filter and a fraction of a pixel
// at the edges. YUV sources go to YUV outputs this way only when both use the same matrix: YUV
// outputs are in the composition's `colorYCbCrMatrix` (BT.601 unless it says BT.709) and tagged so.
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
    // The frame at t at the render size in `format` (BGRA, NV12 of either range or UYVY). Times
    // ascend between seeks.
    Result<PixelBufferRef> frameAt(const MediaTime& t, PixelFormat format = PixelFormat::BGRA);
    // Frames made by the direct path (for tests and benchmarks).
    int64_t directFrames() const;
    // Repositions every track (any direction).
    Status seek(const MediaTime& t);

    struct Impl;

private:
    explicit VideoCompositor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
