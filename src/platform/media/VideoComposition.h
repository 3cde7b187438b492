// Video compositions: how the pictures of an asset's video tracks become one picture per frame.
//
// `VideoComposition` is plain data: a frame duration, a render size and instructions that cover the
// time read without gaps or overlaps. Each instruction has a background colour and layer
// instructions (a track, its transform and opacity; the first layer instruction is on top). Frames
// are made at k x frame duration; at time t each track shows its latest picture whose time is not
// after t, mapped by the layer's transform (x' = a x + c y + tx, y' = b x + d y + ty, pixel
// coordinates with the origin at the top left), sampled bilinearly. An animation tool, when set,
// then places the frame into its video layer and draws the layer tree over it
// (VideoCompositionAnimationTool.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/graphics/Color.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"

namespace rh {

class VideoCompositionAnimationTool;

// A value that holds from a time on (the platform's setX:atTime:); times ascending.
template <class T>
struct SteppedValue {
    std::vector<std::pair<MediaTime, T>> steps;
    T initial{};
    T at(const MediaTime& t) const {
        T v = initial;
        for (const auto& [from, value] : steps)
            if (from <= t) v = value;
        return v;
    }
    void set(const T& value, const MediaTime& from) {
        if (from <= MediaTime::zero()) {
            initial = value;
            std::erase_if(steps, [](const auto& s) { return s.first <= MediaTime::zero(); });
            return;
        }
        std::erase_if(steps, [&](const auto& s) { return s.first == from; });
        steps.emplace_back(from, value);
        std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
};

struct VideoCompositionLayerInstruction {
    int32_t trackID = 0;
    SteppedValue<AffineTransform> transform;
    SteppedValue<double> opacity{{}, 1.0};

    static VideoCompositionLayerInstruction forTrack(int32_t trackID) {
        VideoCompositionLayerInstruction i;
        i.trackID = trackID;
        return i;
    }
    void setTransform(const AffineTransform& t, const MediaTime& atTime = MediaTime::zero()) { transform.set(t, atTime); }
    void setOpacity(double o, const MediaTime& atTime = MediaTime::zero()) { opacity.set(o, atTime); }
};

struct VideoCompositionInstruction {
    MediaTimeRange timeRange;
    Color backgroundColor = Color::black();
    std::vector<VideoCompositionLayerInstruction> layerInstructions;  // first on top
};

struct VideoComposition {
    MediaTime frameDuration = MediaTime::invalid();
    Size renderSize;
    std::vector<VideoCompositionInstruction> instructions;
    std::shared_ptr<const VideoCompositionAnimationTool> animationTool;
    // The YCbCr matrix of composed YUV frames ("ITU_R_709_2"; empty or "ITU_R_601_4": BT.601, the
    // frames untagged). Sources in that matrix are scaled without leaving it.
    std::string colorYCbCrMatrix;

    static constexpr double kMaxRenderSide = 8192;

    // Checks the composition against the asset for reading `range` (clipped to the asset): a frame
    // duration above 0, a render size of 1 to 8192 pixels a side, instructions in order without
    // gaps or overlaps covering the range, layer instructions naming video tracks of the asset.
    Status validate(const Asset& asset, const MediaTimeRange& range) const;
    // The instruction covering t (nullptr outside them all).
    const VideoCompositionInstruction* instructionAt(const MediaTime& t) const;
    // One instruction over the whole asset showing its first video track with its preferred
    // transform at its natural (turned) size, at its nominal frame rate (30 when unknown).
    static Result<VideoComposition> withPropertiesOfAsset(const Asset& asset);
    // Keeps a BT.709 source in its matrix: when the asset's first video track is tagged BT.709 and
    // the composition names no matrix, sets `colorYCbCrMatrix` to it and tags `videoSettings` (a
    // writer's dictionary without colour properties of its own) alike, so YUV frames go to the
    // writer as composed and the file tells readers the matrix. True when it did.
    bool adoptColorMatrixOf(const Asset& asset, Value& videoSettings);
    // True when frames would come out as the first video track's own pictures: one layer of the
    // first video track, identity transform, opacity 1, render size = natural size, no tool.
    bool isIdentityFor(const Asset& asset) const;
};

}  // namespace rh
