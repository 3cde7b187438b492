// RHDuetManager: makes a duet. A duet cuts back and forth between the answered klippet (video A) and
// the user's recording (video B) while A's sound plays throughout.
//
// Two phases:
// - the crop: A re-exported at the klippet size (aspect fill, centred) into the private data
//   folder's "duet_crop_cache_tmp.mp4", replacing the last crop;
// - the composition: B followed by A over their common range R (A's range when A is the shorter,
//   otherwise B's) in one video track, A's sound taken out into "duet_merged_video_tmp.m4a", then
//   the duet render of the "duet" plan (eight slices alternating B and A) with A's sound from its
//   start under it, into a new file named by the current date (`localHighQualityVersionExportURL`).
//
// Callbacks (any may be empty):
// - crop: completion with the crop's path on the export's queue; a failed crop shows the "Duet
//   Failed" alert, then failure with the crop's path on the main queue; a cancelled one calls
//   neither.
// - composition: dueting 0.1 on the caller's thread, then 0.2, 0.2 + 0.8 x render progress and 1.0
//   on the main queue; completion with the duet's path on the render's reporting thread; failure on
//   the main queue with the path of the file the failed step was writing, or nothing when no file
//   was started (no crop, or an input without a picture). A failed or cancelled render hides every
//   progress overlay of the top-most screen first and removes the render's segment files.
//
// No state is kept between calls. Installs itself as the klippet factory's duet cropper (`install`).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

namespace rh {

class RHDuetManager {
public:
    using CompletBlock = std::function<void(const std::string& path)>;
    using FailureBlock = std::function<void(const std::optional<std::string>& path)>;
    using DuetingBlock = std::function<void(float progress)>;

    static constexpr const char* kCropFileName = "duet_crop_cache_tmp.mp4";
    static constexpr const char* kSoundFileName = "duet_merged_video_tmp.m4a";

    static void duetCropVideoA(const std::string& videoPath, CompletBlock completion, FailureBlock failure);
    static void duetWithVideoB(const AssetRef& videoB, CompletBlock completion, FailureBlock failure,
                               DuetingBlock dueting);
    static void duetWithCroppedVideoAAsset(const AssetRef& videoA, const AssetRef& videoB, CompletBlock completion,
                                           FailureBlock failure, DuetingBlock dueting);

    // private data folder / "<the current date's description>.mp4", e.g. "2026-12-16 17:25:10 +0000.mp4".
    static std::string localHighQualityVersionExportURL();
    // The aspect-fill crop of the asset's first video track to the klippet size.
    static VideoComposition compositionCrop(const Asset& asset);
    // The duet composition of A and B: one video track, B over R from 0, then A over R from R's
    // length. nullptr when either has no video track.
    static std::shared_ptr<MutableComposition> duetComposition(const AssetRef& videoA, const AssetRef& videoB);

    // Makes the duet crop of the klippet factory this class's.
    static void install();
};

}  // namespace rh
