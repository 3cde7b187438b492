// The animated-image loader of bundle pictures: a picture by name that is the animated GIF of that
// name when the bundle has one ("<name>.gif", the screen's "@3x" or "@2x" first, in "Images/" or at
// the top, as imageNamed looks), else the plain picture (imageNamed). The GIF's frames become one
// animated image that plays by itself in any image view, frame by frame with their delays; a GIF of
// one frame is a still. Pictures made from GIFs are kept by name; a GIF that does not decode is
// logged and the plain picture answers. Main thread.
#pragma once

#include <string_view>

#include "platform/graphics/Image.h"

namespace rh {

ImagePtr animatedImageNamed(std::string_view name);
void clearAnimatedImageNamedCacheForTesting();

}  // namespace rh
