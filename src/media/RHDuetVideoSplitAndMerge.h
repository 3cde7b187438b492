// RHDuetVideoSplitAndMerge: the duet render. It is the renderer (RHVideoMergeAndSplit) with the
// duet's differences: every cut is a Passthrough copy out of the duet composition, the final video
// is one Passthrough export with the crop composition (re-encoded by the export when the slices
// cannot be copied as they are), the voice is laid only from an asset with two sound tracks or
// more, and the running progress poll holds the renderer, so a caller may keep only a weak
// reference: the renderer lives until its end report (completed, failed or cancelled) and is freed
// once the report's handler has returned and nobody else holds it.
//
// A duet has no photo story: the photo-story exports are not offered. Threads as the renderer's.
#pragma once

#include <memory>

#include "media/RHVideoMergeAndSplit.h"

namespace rh {

class RHDuetVideoSplitAndMerge final : public RHVideoMergeAndSplit {
public:
    static std::shared_ptr<RHDuetVideoSplitAndMerge> initWithAsset(AssetRef asset);

    void photoStoryExportWithAsset() = delete;
    void photoStoryExportWithFilter() = delete;

private:
    explicit RHDuetVideoSplitAndMerge(AssetRef a);
};

}  // namespace rh
