#include "platform/display/DisplayWindow.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/display/DesktopPointerTimes.h"
#include "platform/display/FrameStretch.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/render/Renderer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"

namespace rh {

namespace {

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

Error displayError(DisplayErrorCode code, std::string_view what) {
    return Error(DisplayErrorDomain, code, what);
}

TextInputBase* focusedTextInput() {
    Window* w = Window::keyWindow();
    return w ? dynamic_cast<TextInputBase*>(w->firstResponder()) : nullptr;
}

// Wheel steps in points per notch.
constexpr double kWheelPoints = 40;

ScrollView* scrollViewAt(Window& window, Point point) {
    for (View* v = window.hitTest(point, nullptr); v; v = v->superview()) {
        if (auto* scroll = dynamic_cast<ScrollView*>(v); scroll && scroll->isScrollEnabled()) return scroll;
    }
    return nullptr;
}

void scrollByWheel(ScrollView& scroll, double dx, double dy) {
    const EdgeInsets inset = scroll.contentInset();
    const Size content = scroll.contentSize();
    const Rect bounds = scroll.bounds();
    const double minX = -inset.left, minY = -inset.top;
    const double maxX = std::max(minX, content.width + inset.right - bounds.size.width);
    const double maxY = std::max(minY, content.height + inset.bottom - bounds.size.height);
    Point offset = scroll.contentOffset();
    offset.x = std::clamp(offset.x + dx, minX, maxX);
    offset.y = std::clamp(offset.y + dy, minY, maxY);
    scroll.setContentOffset(offset);
}

}  // namespace

struct DisplayWindow::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* sdlRenderer = nullptr;
    SDL_Texture* texture = nullptr;
    // Drawing on the window's own surface (no SDL renderer): the frame is stretched into it by the
    // damage of each frame and only those pixels go to the desktop.
    bool onSurface = false;
    SDL_Surface* presentedSurface = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    std::unique_ptr<Renderer> renderer;
    Size points;
    double windowScale = 1;
    bool videoStarted = false;
    // On the surface, an opaque picture under the whole frame (a full-screen video) is left out of
    // the frame and put into the window here, at the window's size, with what the frame holds over
    // it stretched on top: the picture and where it lands in the frame, while the frame is so.
    ImagePtr pictureUnder;
    Rect pictureUnderRect;
    std::vector<uint8_t> scratch;

    ~Impl() {
        if (texture) SDL_DestroyTexture(texture);
        if (sdlRenderer) SDL_DestroyRenderer(sdlRenderer);
        if (window) SDL_DestroyWindow(window);
        if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

bool DisplayWindow::displayAvailable() { return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY"); }

Result<std::unique_ptr<DisplayWindow>> DisplayWindow::open(DisplayOptions options) {
    if (!displayAvailable())
        return displayError(DisplayErrorCode::NoDisplay, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    std::unique_ptr<DisplayWindow> display(new DisplayWindow());
    auto impl = std::make_unique<Impl>();
    // The app draws its own status bar and keyboard: no screen saver inhibition, no compositor
    // bypass, and the window's own scaling is smooth.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return displayError(DisplayErrorCode::VideoFailed, std::string("video: ") + SDL_GetError());
    impl->videoStarted = true;
    impl->points = Device::screenSize();
    double scale = options.windowScale;
    if (!(scale > 0)) {
        SDL_Rect usable{};
        scale = SDL_GetDisplayUsableBounds(0, &usable) == 0
                    ? fittingWindowScale(impl->points, Device::screenScale(), Size(usable.w, usable.h))
                    : 1;
    }
    impl->windowScale = std::clamp(scale, kMinimumWindowScale, kMaximumWindowScale);
    const int w = std::max(1, int(std::lround(impl->points.width * impl->windowScale)));
    const int h = std::max(1, int(std::lround(impl->points.height * impl->windowScale)));
    const uint32_t flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE | (options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!impl->window)
        return displayError(DisplayErrorCode::VideoFailed, std::string("window: ") + SDL_GetError());
    // The frame is drawn on the CPU: the window's own surface takes the pixels that changed, and
    // only those go to the desktop. An SDL renderer (whatever its driver: a GPU's, or an OpenGL one
    // that rasterises in software with its own threads and memory, as a virtual display's does)
    // would take the whole frame and stretch the whole window every frame; it is used only when the
    // surface's pixels are not 32-bit.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(impl->window);
    impl->onSurface = surface && (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                                  surface->format->format == SDL_PIXELFORMAT_ARGB8888);
    if (!impl->onSurface) impl->sdlRenderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
    if (!impl->onSurface && !impl->sdlRenderer)
        return displayError(DisplayErrorCode::VideoFailed, std::string("renderer: ") + SDL_GetError());
    impl->renderer = std::make_unique<Renderer>(Device::screenScale());
    impl->renderer->setLeavesPictureUnderFrame(impl->onSurface);
    SDL_RendererInfo info{};
    if (impl->sdlRenderer) SDL_GetRendererInfo(impl->sdlRenderer, &info);
    const char* drawnBy = impl->onSurface ? "window surface" : info.name ? info.name : "?";
    SDL_SetWindowMinimumSize(impl->window, std::max(1, int(impl->points.width * kMinimumWindowScale)),
                             std::max(1, int(impl->points.height * kMinimumWindowScale)));
    RH_LOG(Info) << "display: window " << w << " x " << h << " pixels for " << impl->points.width << " x "
                 << impl->points.height << " points drawn at scale " << Device::screenScale() << " (window scale "
                 << impl->windowScale << "; --window-scale changes it, resizing keeps the shape), "
                 << drawnBy << " renderer";
    SDL_StartTextInput();
    desktop_pointer::takeServerEvents();
    display->impl_ = std::move(impl);
    return display;
}

DisplayWindow::~DisplayWindow() {
    PlayerLayer::pictureShownInWindow(nullptr, {});
    if (impl_ && impl_->videoStarted) SDL_StopTextInput();
}

uint32_t DisplayWindow::windowId() const { return SDL_GetWindowID(impl_->window); }

void DisplayWindow::setStatusBarClockText(std::optional<std::string> text) {
    impl_->renderer->setStatusBarClockText(std::move(text));
}

Size DisplayWindow::windowSize() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(impl_->window, &w, &h);
    return {double(w), double(h)};
}

double DisplayWindow::fittingWindowScale(Size points, double screenScale, Size usable) {
    if (points.width <= 0 || points.height <= 0 || usable.width <= 0 || usable.height <= 0) return 1;
    const double fits = 0.9 * std::min(usable.width / points.width, usable.height / points.height);
    const double quarters = std::floor(std::min(fits, screenScale) * 4) / 4;
    return std::clamp(quarters, kMinimumWindowScale, kMaximumWindowScale);
}

Rect DisplayWindow::pictureRect(Size points, Size area) {
    if (points.width <= 0 || points.height <= 0 || area.width <= 0 || area.height <= 0) return Rect(Point{}, area);
    const double scale = std::min(area.width / points.width, area.height / points.height);
    const double w = points.width * scale, h = points.height * scale;
    return Rect((area.width - w) / 2, (area.height - h) / 2, w, h);
}

double DisplayWindow::windowScale() const { return impl_->windowScale; }

Point DisplayWindow::toScreenPoint(double x, double y) const {
    const Size size = windowSize();
    if (size.width <= 0 || size.height <= 0) return {x, y};
    const Rect picture = pictureRect(impl_->points, size);
    return {(x - picture.x()) * impl_->points.width / picture.width(),
            (y - picture.y()) * impl_->points.height / picture.height()};
}

void DisplayWindow::waitForEvent(double seconds) {
    SDL_WaitEventTimeout(nullptr, std::max(0, int(seconds * 1000)));
}

int DisplayWindow::pumpEvents() {
    // The app's idle-timer switch: the desktop's screen saver stays off while it is set.
    const bool keepAwake = Application::shared().isIdleTimerDisabled();
    if (keepAwake == (SDL_IsScreenSaverEnabled() == SDL_TRUE)) keepAwake ? SDL_DisableScreenSaver() : SDL_EnableScreenSaver();
    // Every waiting event first, each pointer event with the window server's stamp (the server's
    // own event comes just before the one SDL makes of it).
    struct Taken {
        SDL_Event event;
        std::optional<uint32_t> serverTime;
    };
    std::vector<Taken> taken;
    int count = 0;
    {
        std::optional<uint32_t> stamp;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            ++count;
            if (e.type == SDL_SYSWMEVENT) {
                stamp = desktop_pointer::serverTime(e);
                continue;
            }
            const bool pointer = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION;
            taken.push_back({e, pointer ? stamp : std::nullopt});
            stamp.reset();
        }
    }
    // The server's milliseconds from `from` to `to` (its clock wraps after 49 days).
    const auto serverSpan = [](uint32_t from, uint32_t to) { return double(int32_t(to - from)) / 1000; };
    const double now = RunLoop::main().now();
    std::optional<uint32_t> latest;
    for (const Taken& t : taken)
        if (t.serverTime && (!latest || serverSpan(*latest, *t.serverTime) > 0)) latest = t.serverTime;
    // The turn's last stamped event happened by now at the latest, and so the sequence's clock
    // runs no later than that says.
    if (serverBase_ && latest) serverBaseAt_ = std::min(serverBaseAt_, now - serverSpan(*serverBase_, *latest));
    // When a touch happened on the main clock: by the server's stamp when it has one (a press
    // starts the sequence's clock), else now; never before the last touch.
    const auto touchAt = [&](std::optional<uint32_t> stamp, bool begins) {
        double at = now;
        if (stamp && latest) {
            if (begins || !serverBase_) {
                serverBase_ = stamp;
                serverBaseAt_ = now - serverSpan(*stamp, *latest);
            }
            at = serverBaseAt_ + serverSpan(*serverBase_, *stamp);
        }
        return lastTouchAt_ = std::max(lastTouchAt_, at);
    };
    for (const Taken& t : taken) {
        const SDL_Event& e = t.event;
        Window* key = Window::keyWindow();
        switch (e.type) {
        case SDL_QUIT:
            closeRequested_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                closeRequested_ = true;
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                if (touching_ && key) key->injectTouchesCancelled();
                touching_ = false;
                serverBase_.reset();
                if (active_ && handlers_.willResignActive) handlers_.willResignActive();
                active_ = false;
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                if (!active_ && handlers_.didBecomeActive) handlers_.didBecomeActive();
                active_ = true;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                presentedOnce_ = false;  // the desktop lost what the window showed
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT && key && e.button.which != SDL_TOUCH_MOUSEID) {
                const Point p = lastTouchPoint_ = toScreenPoint(e.button.x, e.button.y);
                const double at = touchAt(t.serverTime, !touching_);
                if (touching_) key->injectTouchesMoved({p}, at);
                else key->injectTouchesBegan({p}, at);
                touching_ = true;
            }
            break;
        case SDL_MOUSEMOTION:
            if (touching_ && key && (e.motion.state & SDL_BUTTON_LMASK)) {
                const double at = touchAt(t.serverTime, false);
                key->injectTouchesMoved({lastTouchPoint_ = toScreenPoint(e.motion.x, e.motion.y)}, at);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && touching_) {
                if (key) {
                    const Point p = toScreenPoint(e.button.x, e.button.y);
                    const double lastMove = lastTouchAt_;
                    const double at = touchAt(t.serverTime, false);
                    // A release where the pointer last moved is a move of its own only after a rest
                    // there (a finger held still ends with no speed); right after the motion the
                    // flick keeps its speed.
                    if (!(p == lastTouchPoint_) || at - lastMove >= kRestBeforeLift) key->injectTouchesMoved({p}, at);
                    key->injectTouchesEnded(at);
                }
                touching_ = false;
                serverBase_.reset();
            }
            break;
        case SDL_MOUSEWHEEL:
            if (key) {
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                const Point p = toScreenPoint(mx, my);
                if (ScrollView* scroll = scrollViewAt(*key, p)) {
                    const double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
                    // Wheel up (positive y) shows what is above: the offset goes down.
                    scrollByWheel(*scroll, sign * e.wheel.x * kWheelPoints, -sign * e.wheel.y * kWheelPoints);
                }
            }
            break;
        case SDL_TEXTINPUT:
            if (auto* input = focusedTextInput()) input->insertText(e.text.text);
            break;
        case SDL_KEYDOWN: {
            const SDL_Keycode sym = e.key.keysym.sym;
            const bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
            if (sym == SDLK_F5) {
                if (key) key->injectShake();
                break;
            }
            TextInputBase* input = focusedTextInput();
            if (!input) break;
            const TextRange sel = input->selectedRange();
            switch (sym) {
            case SDLK_BACKSPACE:
                input->deleteBackward();
                break;
            case SDLK_DELETE:
                if (sel.length > 0) input->replaceRangeWithText(sel, "");
                else if (sel.location < input->length()) input->replaceRangeWithText({sel.location, 1}, "");
                break;
            case SDLK_LEFT:
                if (sel.length > 0) input->setSelectedRange({sel.location, 0});
                else if (sel.location > 0) input->setSelectedRange({sel.location - 1, 0});
                break;
            case SDLK_RIGHT:
                if (sel.length > 0) input->setSelectedRange({sel.end(), 0});
                else if (sel.location < input->length()) input->setSelectedRange({sel.location + 1, 0});
                break;
            case SDLK_HOME:
                input->setSelectedRange({0, 0});
                break;
            case SDLK_END:
                input->setSelectedRange({input->length(), 0});
                break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                input->pressReturnKey();
                break;
            case SDLK_ESCAPE:
                input->resignFirstResponder();
                break;
            case SDLK_v:
                if (ctrl) input->paste();
                break;
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
    return count;
}

bool DisplayWindow::presentIfNeeded() {
    Window* key = Window::keyWindow();
    if (!key) return false;
    Impl& d = *impl_;
    if (key != presentedWindow_) {
        d.renderer->invalidate();
        presentedWindow_ = key;
        presentedOnce_ = false;
    }
    // A new surface (the window's size changed) or a desktop that lost the window's pixels shows
    // the whole frame again, drawn again whole.
    if (d.onSurface && (!presentedOnce_ || SDL_GetWindowSurface(d.window) != d.presentedSurface)) {
        d.renderer->invalidate();
        presentedOnce_ = false;
    }
    // One walk of the tree a turn: drawing an unchanged frame costs what asking whether it changed
    // does (frameNeeded), and its empty damage says there is nothing to present.
    if (!d.renderer->drawFrame(*key)) return false;
    const Bitmap& frame = d.renderer->frameBitmap();
    if (presentedOnce_ && d.renderer->lastStats().damage.isEmpty() && !d.renderer->lastStats().pictureUnderChanged &&
        (d.onSurface || (d.texture && d.textureWidth == frame.width() && d.textureHeight == frame.height())))
        return false;
    if (d.onSurface) return presentOnSurface(frame);
    bool whole = !presentedOnce_;
    if (!d.texture || d.textureWidth != frame.width() || d.textureHeight != frame.height()) {
        if (d.texture) SDL_DestroyTexture(d.texture);
        d.texture = SDL_CreateTexture(d.sdlRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      frame.width(), frame.height());
        if (!d.texture) {
            RH_LOG(Error) << "display: no texture: " << SDL_GetError();
            return false;
        }
        d.textureWidth = frame.width();
        d.textureHeight = frame.height();
        whole = true;
    }
    // BGRA premultiplied bytes are SDL's ARGB8888 on a little-endian machine; the frame is opaque.
    const auto upload = [&](const SDL_Rect& area) {
        if (area.w > 0 && area.h > 0)
            SDL_UpdateTexture(d.texture, &area, frame.data() + size_t(area.y) * frame.bytesPerRow() + size_t(area.x) * 4,
                              int(frame.bytesPerRow()));
    };
    if (whole) {
        upload(SDL_Rect{0, 0, frame.width(), frame.height()});
    } else {
        for (const Rect& damage : d.renderer->lastStats().damageRects) {
            const int x0 = std::clamp(int(std::floor(damage.origin.x)), 0, frame.width());
            const int y0 = std::clamp(int(std::floor(damage.origin.y)), 0, frame.height());
            const int x1 = std::clamp(int(std::ceil(damage.origin.x + damage.size.width)), 0, frame.width());
            const int y1 = std::clamp(int(std::ceil(damage.origin.y + damage.size.height)), 0, frame.height());
            upload(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
        }
    }
    SDL_SetRenderDrawColor(d.sdlRenderer, 0, 0, 0, 255);
    SDL_RenderClear(d.sdlRenderer);
    // The picture keeps the phone's shape in whatever size the window has now (drawing pixels,
    // which differ from the window's own coordinates on a high-density desktop).
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(d.sdlRenderer, &outW, &outH);
    const Rect fit = pictureRect(d.points, Size(outW, outH));
    const SDL_Rect target{int(std::lround(fit.x())), int(std::lround(fit.y())), int(std::lround(fit.width())),
                          int(std::lround(fit.height()))};
    SDL_RenderCopy(d.sdlRenderer, d.texture, nullptr, &target);
    SDL_RenderPresent(d.sdlRenderer);
    if (!presentedWindow_ || !presentedOnce_) RH_LOG(Debug) << "display: whole frame presented, " << frame.width() << " x " << frame.height();
    presentedOnce_ = true;
    return true;
}

bool DisplayWindow::presentOnSurface(const Bitmap& frame) {
    Impl& d = *impl_;
    // SDL makes the surface again when the window's size changes: then everything is drawn.
    SDL_Surface* surface = SDL_GetWindowSurface(d.window);
    if (!surface || surface->format->BytesPerPixel != 4) {
        RH_LOG(Error) << "display: no window surface: " << SDL_GetError();
        return false;
    }
    // After a new surface or a lost one the renderer drew the whole frame again (presentIfNeeded).
    const bool whole = !presentedOnce_ || surface != d.presentedSurface;
    const Rect fit = pictureRect(d.points, Size(surface->w, surface->h));
    const PixelArea target{int(std::lround(fit.x())), int(std::lround(fit.y())), int(std::lround(fit.maxX())),
                           int(std::lround(fit.maxY()))};
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    const RenderStats& stats = d.renderer->lastStats();
    const Size framePixels(frame.width(), frame.height());
    std::vector<PixelArea> areas;
    std::vector<SDL_Rect> changed;
    for (const Rect& damage : stats.damageRects) {
        const PixelArea area = windowAreaOfFrameRect(framePixels, target, damage);
        if (area.isEmpty()) continue;
        areas.push_back(area);
        changed.push_back(SDL_Rect{area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0});
    }
    if (stats.pictureUnder && (!areas.empty() || stats.pictureUnderChanged)) {
        // The picture under the frame, straight from its pixels into the window (a copy when it
        // was made at the window's size), then what the frame holds over it, stretched on top: in
        // the damage, and everywhere it shows when it is a new one (a new video frame alone
        // changes no pixel of the frame).
        const double sx = double(target.x1 - target.x0) / frame.width(), sy = double(target.y1 - target.y0) / frame.height();
        const Rect& at = stats.pictureUnderRect;
        const PixelArea pictureTarget{int(std::lround(target.x0 + at.x() * sx)), int(std::lround(target.y0 + at.y() * sy)),
                                      int(std::lround(target.x0 + at.maxX() * sx)),
                                      int(std::lround(target.y0 + at.maxY() * sy))};
        if (stats.pictureUnderChanged) {
            const PixelArea shown{std::max(target.x0, pictureTarget.x0), std::max(target.y0, pictureTarget.y0),
                                  std::min(target.x1, pictureTarget.x1), std::min(target.y1, pictureTarget.y1)};
            if (!shown.isEmpty()) {
                areas.assign(1, shown);  // it holds the frame, so every damaged pixel too
                changed.assign(1, SDL_Rect{shown.x0, shown.y0, shown.x1 - shown.x0, shown.y1 - shown.y0});
            }
        }
        for (const PixelArea& area : areas)
            stretchFrameInto(stats.pictureUnder->bitmap(), pictureTarget, area, pixels, surface->pitch);
        std::vector<PixelArea> over;
        over.reserve(stats.drawnOverPicture.size());
        for (const Rect& r : stats.drawnOverPicture) {
            const PixelArea area = windowAreaOfFrameRect(framePixels, target, r);
            if (!area.isEmpty()) over.push_back(area);
        }
        for (const PixelArea& area : disjointAreas(areas, over))
            stretchFrameOver(frame, target, area, pixels, surface->pitch, d.scratch);
        d.pictureUnder = stats.pictureUnder;
        d.pictureUnderRect = at;
        PlayerLayer::pictureShownInWindow(stats.pictureUnder.get(),
                                          Size(double(target.x1 - target.x0) / d.points.width,
                                               double(target.y1 - target.y0) / d.points.height));
    } else {
        for (const PixelArea& area : areas) stretchFrameInto(frame, target, area, pixels, surface->pitch);
        if (!stats.damageRects.empty() && !stats.pictureUnder && d.pictureUnder) {
            // The frame is whole again (the renderer redrew every pixel when it stopped leaving
            // the picture out).
            d.pictureUnder.reset();
            PlayerLayer::pictureShownInWindow(nullptr, {});
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) SDL_UpdateWindowSurface(d.window);
    else if (!changed.empty()) SDL_UpdateWindowSurfaceRects(d.window, changed.data(), int(changed.size()));
    if (whole) RH_LOG(Debug) << "display: whole frame presented, " << frame.width() << " x " << frame.height();
    d.presentedSurface = surface;
    presentedOnce_ = true;
    return true;
}

ImagePtr DisplayWindow::lastFrame() const {
    if (!presentedOnce_ || !impl_->renderer) return nullptr;
    const Bitmap& frame = impl_->renderer->frameBitmap();
    if (!impl_->pictureUnder) return Image::fromBitmap(frame, impl_->renderer->scale());
    // The picture the frame was drawn without, under what the frame holds.
    Canvas canvas{Bitmap(frame.width(), frame.height())};
    canvas.drawImage(*impl_->pictureUnder, impl_->pictureUnderRect);
    if (ImagePtr over = Image::fromBitmap(frame)) canvas.drawImage(*over, Rect(0, 0, frame.width(), frame.height()));
    return Image::fromBitmap(std::move(canvas.bitmap()), impl_->renderer->scale());
}

int runDisplayLoop(DisplayWindow& display, const DisplayLoopSteps& steps) {
    RunLoop& loop = RunLoop::main();
    const auto stop = [&] { return display.closeRequested() || (steps.stopRequested && steps.stopRequested()); };
    // Frames are drawn at most at the display's rate: a turn sooner after the last frame than that
    // draws nothing (what changed meanwhile shows in the next frame).
    constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 60);
    auto lastFrame = std::chrono::steady_clock::now() - kFrameInterval;
    while (!stop()) {
        loop.runUntilIdle();
        const int events = display.pumpEvents();
        if (stop()) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFrame >= kFrameInterval) {
            lastFrame = now;
            display.presentIfNeeded();
        }
        // Between turns the loop sleeps until the desktop has an event, at most a short moment so
        // that timers and work posted from other threads run in time (and a moving screen gets
        // its frames).
        if (events == 0) display.waitForEvent(1.0 / 120);
    }
    RH_LOG(Info) << (display.closeRequested() ? "window closed" : "stop requested") << ": terminating";
    if (steps.willResignActive && display.isActive()) steps.willResignActive();
    if (steps.didEnterBackground) steps.didEnterBackground();
    if (steps.willTerminate) steps.willTerminate();
    loop.runUntil([] { return false; }, 0.2);
    return 0;
}

}  // namespace rh
