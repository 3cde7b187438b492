/*
 * Makes new pictures by two routes: drawing on a Canvas measured in points, or passing a
 * FilterImage through a named filter and rendering the result. Filter work starts from an upright
 * bitmap at scale 1, so that one unit of the extent is one pixel. The frosted presets hand their
 * numbers to the graphics layer's blur, and only the masked variant composes layers here. A failed
 * filter step comes back as nullptr, so callers check the result.
 */
#include "widgets/ImageHelpers.h"

#include <cmath>

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageEffects.h"
#include "platform/media/Filter.h"

namespace rh {

namespace image_helpers_detail {

// The first step that fails ends the run with nullptr. Rendering is cut to `extent` because a
// Gaussian blur spreads past its input's edges and CIRandomGenerator has no edges at all.
ImagePtr runFilter(const char* name, const FilterImage& input, std::initializer_list<std::pair<const char*, double>> values,
                   const Rect& extent) {
    auto filter = Filter::make(name);
    if (!filter.ok()) return nullptr;
    // An input with an empty extent counts as no input, so the key stays unset;
    // imageFromFilterImage runs the noise generator this way.
    if (!input.extent().isEmpty() && !(*filter)->setValue(input, kFilterInputImageKey).ok()) return nullptr;
    for (auto& [key, value] : values) {
        if (!(*filter)->setValue(value, key).ok()) return nullptr;
    }
    auto output = (*filter)->outputImage();
    if (!output.ok()) return nullptr;
    auto image = FilterContext::createImage(*output, extent);
    return image.ok() ? *image : nullptr;
}

// `sigma` counts pixels. An image of 300 x 150 pixels at scale 3 is blurred over an extent of 300
// x 150, then gets its scale back and still measures 100 x 50 points.
ImagePtr gaussian(const Image& image, double sigma) {
    auto upright = Image::fromBitmap(image.uprightBitmap(), 1);
    if (!upright) return nullptr;
    Rect extent(0, 0, upright->pixelWidth(), upright->pixelHeight());
    // No blur: the picture turned upright (its pixels redrawn, not merely relabelled).
    if (sigma <= 0) return upright->withScale(image.scale());
    auto out = runFilter("CIGaussianBlur", FilterImage::withImage(*upright), {{"inputRadius", sigma}}, extent);
    return out ? out->withScale(image.scale()) : nullptr;
}

}  // namespace image_helpers_detail

ImagePtr imageWithColor(Color color) { return imageWithColor(color, Size(1, 1)); }

ImagePtr imageWithColor(Color color, Size size) { return Image::filledWithColor(color, size, 1); }

ImagePtr imageBorderCircleWithColor(Color fill, double radius, double borderWidth, std::optional<Color> border) {
    if (radius <= 0) return nullptr;
    Canvas canvas(Size(2 * radius, 2 * radius), 1);
    double inner = radius - borderWidth;
    if (inner > 0) canvas.fillEllipse(Rect(radius - inner, radius - inner, 2 * inner, 2 * inner), fill);
    if (borderWidth > 0 && border) {
        // A stroke lies half on each side of its path, so the path runs through the middle of the
        // ring: radius 10 and width 2 give `mid` 9, and the stroke covers 8 to 10.
        double mid = radius - borderWidth / 2;
        canvas.strokeEllipse(Rect(radius - mid, radius - mid, 2 * mid, 2 * mid), *border, borderWidth);
    }
    return canvas.makeImage();
}

ImagePtr imageCircleWithColor(Color fill, double radius) {
    return imageBorderCircleWithColor(fill, radius, 0, std::nullopt);
}

ImagePtr imageWithOverColor(const Image& image, Color color) {
    Size size = image.size();
    Canvas canvas(size, image.scale());
    Rect all(0, 0, size.width, size.height);
    canvas.clipToMask(image, all);
    canvas.fillRect(all, color);
    return canvas.makeImage();
}

ImagePtr imageByApplyingAlpha(const Image& image, double alpha) {
    Size size = image.size();
    // The screen's scale replaces the image's own: 100 x 100 points at scale 1 become 300 x 300
    // pixels on a screen of scale 3.
    Canvas canvas(size, Device::screenScale());
    canvas.setBlendMode(BlendMode::Multiply);
    canvas.setAlpha(alpha);
    canvas.drawImage(image, Rect(0, 0, size.width, size.height));
    return canvas.makeImage();
}

ImagePtr imageByApplyingBlurToImage(const Image& image, double radius, std::optional<Color> tintColor,
                                    double saturationDeltaFactor, const Image* maskImage) {
    if (!maskImage) return rh::imageByApplyingBlurToImage(image, radius, tintColor, saturationDeltaFactor);
    if (maskImage->pixelWidth() < 1 || maskImage->pixelHeight() < 1) {
        RH_LOG(Error) << "*** error: effectMaskImage must be backed by a CGImage";
        return nullptr;
    }
    // The tint is held back here because it goes over the finished picture at the end, covering
    // the parts the mask leaves unblurred too.
    auto effect = rh::imageByApplyingBlurToImage(image, radius, std::nullopt, saturationDeltaFactor);
    if (!effect) return nullptr;
    Size size = image.size();
    Rect all(0, 0, size.width, size.height);
    Canvas canvas(size, image.scale());
    canvas.drawImage(image, all);
    // The clip must end at restore(), or the tint would be confined to the masked area.
    canvas.save();
    canvas.clipToMask(*maskImage, all);
    canvas.drawImage(*effect, all);
    canvas.restore();
    if (tintColor) canvas.fillRect(all, *tintColor);
    return canvas.makeImage();
}

ImagePtr imageByApplyingLightEffectToImage(const Image& image) {
    return rh::imageByApplyingBlurToImage(image, 60, Color::white(1.0, 0.3), 1.8);
}

ImagePtr imageByApplyingExtraLightEffectToImage(const Image& image) {
    return rh::imageByApplyingBlurToImage(image, 40, Color::white(0.97, 0.82), 1.8);
}

ImagePtr imageByApplyingDarkEffectToImage(const Image& image) {
    return rh::imageByApplyingBlurToImage(image, 40, Color::white(0.11, 0.73), 1.8);
}

ImagePtr imageByApplyingTintEffectWithColor(Color color, const Image& image) {
    // `color` is a copy, so the caller's value stays as it was; an alpha of 0.2 or 1.0 becomes 0.6
    // alike.
    color.alpha = 0.6;
    return rh::imageByApplyingBlurToImage(image, 20, color, -1.0);
}

ImagePtr preProcessImage(const ImagePtr& image) {
    if (!image || Device::systemVersionAtLeast("7.1")) return image;
    Size size = image->size();
    Canvas canvas(size, image->scale());
    canvas.drawImage(*image, Rect(0, 0, size.width, size.height));
    return canvas.makeImage();
}

ImagePtr guaussianBlurImage(const ImagePtr& image) {
    auto prepared = preProcessImage(image);
    return prepared ? guaussianBlur(*prepared) : nullptr;
}

ImagePtr iOSBlur(const Image& image, double radiusPixels) { return image_helpers_detail::gaussian(image, radiusPixels); }

ImagePtr iOSBlurStillImage(const Image& image, double radiusPixels) {
    return image_helpers_detail::gaussian(image, radiusPixels);
}

// The 15 counts pixels, so on an image of scale 3 it spans 5 points.
ImagePtr blurredImageWithImage(const Image& image) { return image_helpers_detail::gaussian(image, 15); }

// The result has one pixel per point: an upright bitmap of 200 x 100 pixels whose image measures
// 100 x 50 points is scaled down to 100 x 50 pixels.
ImagePtr fixOrientation(const ImagePtr& image) {
    if (!image || image->orientation() == ImageOrientation::Up) return image;
    RH_LOG(Debug) << "original orientation: " << int(image->orientation());
    auto upright = Image::fromBitmap(image->uprightBitmap(), 1);
    if (!upright) return nullptr;
    Size points = image->size();
    int w = std::max(1, int(std::lround(points.width)));
    int h = std::max(1, int(std::lround(points.height)));
    if (w == upright->pixelWidth() && h == upright->pixelHeight()) return upright;
    return upright->scaledToPixelSize(w, h);
}

ImagePtr normalizedImage(const ImagePtr& image) {
    if (!image || image->orientation() == ImageOrientation::Up) return image;
    return Image::fromBitmap(image->uprightBitmap(), image->scale());
}

ImagePtr imageFromFilterImage(const FilterImage& image, bool withNoise) {
    Rect extent = image.extent();
    auto rendered = FilterContext::createImage(image, extent);
    if (!rendered.ok() || !*rendered) return nullptr;
    if (!withNoise) return *rendered;
    Canvas canvas(extent.size, 1);
    Rect all(0, 0, extent.size.width, extent.size.height);
    canvas.drawImage(**rendered, all);
    // Noise is optional: if the generator fails, the picture is returned without it.
    auto noise = image_helpers_detail::runFilter("CIRandomGenerator", FilterImage(), {}, extent);
    if (noise) {
        // Set only after the picture is drawn, so that blend mode and alpha act on the noise
        // alone.
        canvas.setBlendMode(BlendMode::Overlay);
        canvas.setAlpha(0.2);
        canvas.drawImageTiled(*noise, all);
    }
    return canvas.makeImage();
}

// The original scale is not put back: 600 x 400 pixels at scale 2 go in as 300 x 200 points and
// come out as 600 x 400.
ImagePtr applyLiveMomentBaseEffect(const Image& image) {
    auto upright = Image::fromBitmap(image.uprightBitmap(), 1);
    if (!upright) return nullptr;
    auto filter = Filter::make("CIExposureAdjust");
    if (!filter.ok()) return nullptr;
    if (!(*filter)->setValue(FilterImage::withImage(*upright), kFilterInputImageKey).ok() ||
        !(*filter)->setValue(0.3, "inputEV").ok())
        return nullptr;
    auto output = (*filter)->outputImage();
    if (!output.ok()) return nullptr;
    return imageFromFilterImage(*output, true);
}

}  // namespace rh
