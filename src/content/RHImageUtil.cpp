/*
 * Two independent picture conversions, a blur and an upright, size-limited load from a file; each
 * answers nullptr when its input cannot be read or filtered.
 */
#include "content/RHImageUtil.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/Filter.h"
#include "platform/media/FilterImage.h"

namespace rh {

ImagePtr RHImageUtil::blurredImageWithImage(const ImagePtr& image) {
    if (!image) return nullptr;
    auto blur = Filter::make("CIGaussianBlur");
    if (!blur.ok()) return nullptr;
    (void)(*blur)->setValue(30.0, "inputRadius");
    FilterImage source = FilterImage::withImage(*image);
    auto out = (*blur)->outputImageForInput(source);
    if (!out.ok()) return nullptr;
    // A Gaussian blur spreads past the picture's borders; drawing only the source's extent keeps
    // the size unchanged.
    auto drawn = FilterContext::createImage(*out, source.extent());
    return drawn.ok() ? *drawn : nullptr;
}

ImagePtr RHImageUtil::rightOrientationImageFromALAsset(const PhotoLibraryAsset& asset, uint32_t maxSizeLimit) {
    auto decoded = ImageCodec::decodeFile(asset.path);
    if (!decoded.ok()) {
        RH_LOG(Error) << "library picture " << asset.path << ": " << decoded.error().debugDescription();
        return nullptr;
    }
    const ImagePtr& image = *decoded;
    // The stored pixels' size, as the library gives it before the orientation is applied.
    const double w = image->pixelWidth(), h = image->pixelHeight();
    // For 4000 x 3000 stored pixels and a limit of 1000 the factor is min(1, 0.25, 0.333) = 0.25,
    // giving 1000 x 750, or 750 x 1000 when the orientation swaps the sides.
    double factor = 1;
    if (maxSizeLimit != std::numeric_limits<uint32_t>::max() && w > 0 && h > 0)
        factor = std::min({1.0, double(maxSizeLimit) / w, double(maxSizeLimit) / h});
    const bool swaps = orientationSwapsSides(image->orientation());
    // A very thin picture could round to 0 pixels, so each side is kept at 1 or more.
    const int uw = std::max(1, int(std::lround((swaps ? h : w) * factor)));
    const int uh = std::max(1, int(std::lround((swaps ? w : h) * factor)));
    return image->scaledToPixelSize(uw, uh);
}

}  // namespace rh
