// Small picture operations screens and media code share: one-colour and circle images, silhouettes,
// opacity, orientation fixes, the frosted blur presets (over the graphics layer's blur), Gaussian
// blurs through the filter layer and the live-moment look. Each answers a new image and leaves its
// input alone; none keeps state. Any thread.
#pragma once

#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/media/FilterImage.h"

namespace rh {

// 1 x 1 at scale 1, whatever the screen.
ImagePtr imageWithColor(Color color);
// `size` points at scale 1.
ImagePtr imageWithColor(Color color, Size size);
// A 2r x 2r image at scale 1: a disc of radius r - w in `fill`, and, when w > 0, a ring of width w
// between r - w and r in `border` (none without a border colour).
ImagePtr imageBorderCircleWithColor(Color fill, double radius, double borderWidth, std::optional<Color> border);
ImagePtr imageCircleWithColor(Color fill, double radius);
// The image's silhouette (its alpha) in `color`, at the image's size and scale.
ImagePtr imageWithOverColor(const Image& image, Color color);
// The image at `alpha` opacity, at the screen's scale.
ImagePtr imageByApplyingAlpha(const Image& image, double alpha);

// The frosted blur pipeline: radius in points, tint overlay, saturation factor; with a mask, the
// input shows where the mask is clear and the effect where it is not. nullptr (logged) for an image
// under 1 x 1 point.
ImagePtr imageByApplyingBlurToImage(const Image& image, double radius, std::optional<Color> tintColor,
                                    double saturationDeltaFactor, const Image* maskImage);
ImagePtr imageByApplyingLightEffectToImage(const Image& image);       // 60, white 1.0 @ 0.3, 1.8
ImagePtr imageByApplyingExtraLightEffectToImage(const Image& image);  // 40, white 0.97 @ 0.82, 1.8
ImagePtr imageByApplyingDarkEffectToImage(const Image& image);        // 40, white 0.11 @ 0.73, 1.8
// 20, the colour with alpha 0.6, saturation -1.
ImagePtr imageByApplyingTintEffectWithColor(Color color, const Image& image);
// Below system version 7.1 a redrawn copy (same size and scale), else the image itself.
ImagePtr preProcessImage(const ImagePtr& image);
// The frosted preset of the graphics layer after preProcessImage.
ImagePtr guaussianBlurImage(const ImagePtr& image);

// A Gaussian of sigma = `radiusPixels` over the picture, cut back to its own extent.
ImagePtr iOSBlur(const Image& image, double radiusPixels);
ImagePtr iOSBlurStillImage(const Image& image, double radiusPixels);
// The filter layer's Gaussian blur of radius 15 over the input's own extent.
ImagePtr blurredImageWithImage(const Image& image);

// Up: the same image object; otherwise drawn upright at the size in points, scale 1 (logged).
ImagePtr fixOrientation(const ImagePtr& image);
// Up: the same image object; otherwise drawn upright at its own size and scale.
ImagePtr normalizedImage(const ImagePtr& image);

// Exposure +0.3 EV, then the filter layer's fixed noise tiled over it in overlay at alpha 0.2.
ImagePtr applyLiveMomentBaseEffect(const Image& image);
// A filter image rendered over its extent at scale 1, with the noise overlay when asked.
ImagePtr imageFromFilterImage(const FilterImage& image, bool withNoise);

}  // namespace rh
