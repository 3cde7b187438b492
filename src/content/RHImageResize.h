// The image-resize helper of the look: a picture redrawn into a size in points at the screen's scale
// (Device::screenScale()), stretched to fill it (not cropped, aspect not kept). Pure; any thread.
#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"

namespace rh {

// nullptr for an empty target size or a picture without pixels.
ImagePtr imageWithImageScaledToSize(const Image& image, Size size);

}  // namespace rh
