/*
 * Adds no rendering code: the four Variant fields, fixed at construction, select the duet's
 * behaviour in the base renderer.
 */
#include "media/RHDuetVideoSplitAndMerge.h"

namespace rh {

RHDuetVideoSplitAndMerge::RHDuetVideoSplitAndMerge(AssetRef a)
    : RHVideoMergeAndSplit(std::move(a), Variant{.cutPreset = kExportPresetPassthrough,
                                                 .voiceMinSoundTracks = 2,
                                                 .passthroughFinal = true,
                                                 .pollHoldsRenderer = true}) {}

std::shared_ptr<RHDuetVideoSplitAndMerge> RHDuetVideoSplitAndMerge::initWithAsset(AssetRef asset) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<RHDuetVideoSplitAndMerge>(new RHDuetVideoSplitAndMerge(std::move(asset)));
}

}  // namespace rh
