// What the picture generators share: a 2x canvas of `size` points drawn by `draw` and written as
// "<folder>/<name>@2x.png" (PNG, level 9, atomically). False (and a line on stderr) when it fails.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"

namespace rh::generators {

inline bool writeGeneratedPicture(const std::string& folder, const std::string& name, Size size,
                                  const std::function<void(Canvas&)>& draw) {
    Canvas canvas(size, 2);
    draw(canvas);
    auto png = ImageCodec::encodePNG(*canvas.makeImage(), 9);
    if (!png.ok() || !ImageCodec::writeFileAtomically(folder + "/" + name + "@2x.png", png.value()).ok()) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace rh::generators
