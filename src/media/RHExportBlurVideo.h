// Small exports of a whole video that nothing in the app calls yet:
// - RHExportBlurVideo: a blurred copy (Gaussian blur of radius 20 on every frame) written at a given
//   size into "Documents/blurMovie.m4v" under the app home (an old file is deleted first), with
//   the sound passed on; the completion gets the output path on the main queue (nullopt when the
//   export failed; a failed export leaves no file).
// - RHLocalVersionExportSession: an export session with the highest-quality preset writing MPEG-4.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Geometry.h"
#include "platform/media/AssetExportSession.h"

namespace rh {

class RHExportBlurVideo {
public:
    static constexpr double kBlurRadius = 20;
    // "<home>/Documents/blurMovie.m4v".
    static std::string outputPath();
    static void createBlurViedeoWithVideoSize(Size size, const std::string& videoURL,
                                              std::function<void(std::optional<std::string>)> completion);
};

class RHLocalVersionExportSession {
public:
    // The platform session with the highest-quality preset and MPEG-4 as the output file type.
    static Result<std::shared_ptr<AssetExportSession>> initWithAsset(AssetRef asset);
};

}  // namespace rh
