// ImageEffects: the frosted-glass blur of images, a pure function of the pixels (any thread).
//
// imageByApplyingBlurToImage: the picture's upright pixels at its scale, blurred by three box
// passes of one odd size in both directions (edges extended), which approximate a Gaussian of
// radius r x scale pixels; then saturated by the factor s around the Rec. 709 luma (a fixed-point
// colour matrix, x256); then covered by the tint colour, when given. Without blur (r at or below
// epsilon) and without saturation (|s - 1| at or below epsilon) the pixels pass unchanged before
// the tint. The answer has the input's size and scale. An image below 1 x 1 point answers nullptr
// (logged).
//
// guaussianBlur: the preset of radius 60 points, tint white 0.7 at alpha 0.3 and saturation 1.8.
#pragma once

#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"

namespace rh {

ImagePtr imageByApplyingBlurToImage(const Image& image, double radius, std::optional<Color> tintColor,
                                    double saturationDeltaFactor);

ImagePtr guaussianBlur(const Image& image);

// The box size the blur uses for a radius in pixels (odd, at least 3).
int imageEffectsBoxSize(double radiusPixels);

}  // namespace rh
