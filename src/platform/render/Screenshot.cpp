/*
 * Window and view pictures come from one lazily made renderer, and both entry points install the
 * view hooks before drawing, so a caller needs no setup step. The hooks in turn call back into the
 * same entry points, so a picture asked for through a view is drawn by that same renderer.
 * Encoding to PNG is separate and works on a finished image.
 */
#include "platform/render/Screenshot.h"

#include <memory>

#include "platform/graphics/ImageCodec.h"
#include "platform/render/RenderInternal.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

// The renderer the hooks and screenshots share, made again when the screen's scale changes.
Renderer& sharedRenderer() {
    static std::unique_ptr<Renderer> renderer;
    // Replacing the renderer destroys the old one, so a reference from an earlier call must not be
    // kept across a scale change.
    if (!renderer || renderer->scale() != Screen::mainScale()) renderer = std::make_unique<Renderer>(Screen::mainScale());
    return *renderer;
}

}  // namespace

void installRenderingHooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ViewRenderingHooks hooks;
    hooks.drawKind = [](View& view, Canvas& canvas, Rect rect) { render_detail::drawViewKind(view, canvas, rect); };
    hooks.pictureOfView = [](View& view) { return Screenshot::view(view); };
    hooks.pictureOfScreen = [](Window& window) { return Screenshot::window(window); };
    View::setRenderingHooks(std::move(hooks));
}

ImagePtr Screenshot::keyWindow() {
    Window* w = Window::keyWindow();
    return w ? window(*w) : nullptr;
}

ImagePtr Screenshot::window(Window& window) {
    installRenderingHooks();
    return sharedRenderer().renderWindow(window);
}

ImagePtr Screenshot::view(View& view) {
    installRenderingHooks();
    return sharedRenderer().renderView(view);
}

Result<std::vector<uint8_t>> Screenshot::pngData(const Image& image) { return ImageCodec::encodePNG(image); }

Status Screenshot::writePNG(const Image& image, const std::string& path) {
    auto bytes = ImageCodec::encodePNG(image);
    // A failed encoding returns here, before the path is touched.
    if (!bytes) return bytes.error();
    return ImageCodec::writeFileAtomically(path, *bytes);
}

}  // namespace rh
