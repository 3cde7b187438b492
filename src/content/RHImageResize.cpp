/*
 * Converts a size in points to whole pixels and redraws a picture at that size.
 */
#include "content/RHImageResize.h"

#include <cmath>

#include "platform/foundation/Device.h"

namespace rh {

ImagePtr imageWithImageScaledToSize(const Image& image, Size size) {
    const double scale = Device::screenScale() > 0 ? Device::screenScale() : 1.0;
    // Rounds to the nearest pixel: 100.3 points at scale 2 become 201.
    const int width = int(std::lround(size.width * scale));
    const int height = int(std::lround(size.height * scale));
    if (width <= 0 || height <= 0 || image.pixelWidth() <= 0 || image.pixelHeight() <= 0) return nullptr;
    auto scaled = image.scaledToPixelSize(width, height);
    return scaled ? scaled->withScale(scale) : nullptr;
}

}  // namespace rh
