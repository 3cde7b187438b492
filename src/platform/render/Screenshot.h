// Screenshot: pictures of what the screen shows, for the app's --screenshot, the test driver and
// the documentation. The key window (with the status bar and the keyboard over it) or one view
// with its subviews, drawn by a renderer at the screen's scale; PNG through the image codec.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/Image.h"

namespace rh {

class View;
class Window;

class Screenshot {
public:
    // The key window as the screen shows it; nullptr without one (or without area).
    static ImagePtr keyWindow();
    static ImagePtr window(Window& window);
    // One view and its subviews at its bounds' size (transparent where nothing is drawn).
    static ImagePtr view(View& view);
    // The picture as PNG bytes, or written to `path` (atomically).
    static Result<std::vector<uint8_t>> pngData(const Image& image);
    static Status writePNG(const Image& image, const std::string& path);
};

}  // namespace rh
