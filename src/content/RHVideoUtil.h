// RHVideoUtil: a video's first picture as a thumbnail, and the orientation of its first video
// track read from the track's natural size and the translation of its preferred transform.
//
// Orientation codes (tested in this order): 1 the asset has no video track; 3 tx = width and
// ty = height; 4 tx = ty = 0; 2 tx = 0 and ty = width; 1 anything else. The thumbnail carries the
// matching picture orientation (1 right, 2 left, 3 down, 4 up): its pixels are the frame as
// stored (the transform is not applied), and image() draws them upright.
//
// Any thread; each call opens the file afresh.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/PixelBuffer.h"

namespace rh {

struct RHVideoThumbnail {
    PixelBufferRef pixels;  // BGRA, as stored in the file
    double scale = 1.0;
    ImageOrientation orientation = ImageOrientation::Up;

    // The picture as an image with the orientation tag (its upright bitmap shows it upright);
    // nullptr when the pixels cannot be converted.
    ImagePtr image() const;
};

class RHVideoUtil {
public:
    // A file URL ("file:///...") or a plain file path.
    static std::optional<RHVideoThumbnail> thumbnailFromVideoAtURL(const std::string& url);
    // The frame at time 0 (at the duration's time scale); nullopt, logged as "thumbnail get error",
    // when no picture can be taken.
    static std::optional<RHVideoThumbnail> thumbnailFromVideo(const AssetRef& asset);
    static int orientationForTrack(const AssetRef& asset);
    static ImageOrientation imageOrientationForCode(int code);
};

}  // namespace rh
