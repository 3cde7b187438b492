// RHImageUtil: picture helpers of the sharing and import roads.
//
// - blurredImageWithImage: the Gaussian blur of radius 30 over the image's own extent (same size,
//   the edges fade).
// - rightOrientationImageFromALAsset: a library picture at full resolution with its stored
//   orientation, scaled by min(limit / width, limit / height) but never enlarged, drawn upright;
//   UINT32_MAX means no limit. nullptr when the file cannot be read as a picture.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/graphics/Image.h"
#include "platform/kits/PhotoLibrary.h"

namespace rh {

class RHImageUtil {
public:
    static ImagePtr blurredImageWithImage(const ImagePtr& image);
    static ImagePtr rightOrientationImageFromALAsset(const PhotoLibraryAsset& asset,
                                                     uint32_t maxSizeLimit = std::numeric_limits<uint32_t>::max());
};

}  // namespace rh
