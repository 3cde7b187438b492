// DisplayWindow: the app's desktop window over SDL2. It shows the UI kit's key window (with the
// status bar and the keyboard panel over it) as the renderer draws it, and turns the desktop's
// input into the kit's:
//   - the left mouse button pressed, dragged and released: one finger's touch sequence through the
//     key window's touch injection (so taps, gestures, table drags and flings behave as on a phone),
//     each touch at the time the window server stamped on its event, brought onto the main clock
//     (so a flick keeps its pace however late a busy main loop takes its events, all in one turn);
//     a release where the pointer last moved is no move of its own unless the pointer rested there
//     kRestBeforeLift first (a finger held still: no flick);
//   - the wheel: scrolls the scroll view under the pointer (kept inside its content);
//   - typed text: inserted at the first responder when it is a text input; Backspace, Delete, the
//     arrows Left and Right, Home, End, Return and Ctrl+V edit it; Escape ends the editing;
//   - F5 (kShakeKey): the shake motion, to the first responder;
//   - closing the window: closeRequested() (the app then takes its SIGTERM path);
//   - losing and regaining the focus: the lifecycle handlers (resign active, become active).
//
// The window opens at the screen's size in points (Device::screenSize) times the window scale: a
// given one, or the largest that fits the desktop's usable area, at most the screen's scale (a
// 375 x 667 point phone at scale 2 opens 750 x 1334 on a tall desktop, 562 x 1000 on a 1080-pixel
// one). A person may resize it: the frame, always drawn at the screen's scale so text stays sharp,
// is shown as large as the window holds with the phone's shape kept, centred on black bars, and
// pointer positions are mapped back to points through the same fit. A frame is presented only when the
// renderer's frame changed, and only the changed pixels are uploaded. Where the desktop has no
// renderer that draws off the CPU (SDL's software one, an OpenGL driver that rasterises in
// software), the frame goes straight onto the window's surface: only the window pixels that show
// the renderer's damage are stretched there and sent to the desktop.
//
// No display server (neither DISPLAY nor WAYLAND_DISPLAY) is an error (DisplayErrorCode::NoDisplay)
// before SDL is touched.
//
// Main thread only: the window, its events and the frames belong to the main run loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"

namespace rh {

class Renderer;
class Window;

inline constexpr std::string_view DisplayErrorDomain = "rh.display";
enum class DisplayErrorCode { NoDisplay = 1, VideoFailed = 2, AudioFailed = 3 };

struct DisplayOptions {
    std::string title = "Reelhop";
    // A window that is never shown (tests that only push events still get one).
    bool hidden = false;
    // Desktop pixels per point at opening; 0 chooses the largest that fits the desktop (at most
    // the screen's scale, in quarter steps, at least kMinimumWindowScale).
    double windowScale = 1;
};

struct DisplayHandlers {
    std::function<void()> willResignActive;
    std::function<void()> didBecomeActive;
};

class DisplayWindow {
public:
    // The key that sends the shake motion.
    static constexpr const char* kShakeKeyName = "F5";
    static constexpr double kMinimumWindowScale = 0.5;
    static constexpr double kMaximumWindowScale = 4;
    // How long the pointer rests where it last moved before a release reads as a held finger.
    static constexpr double kRestBeforeLift = 0.05;

    // The window scale chosen for `points` on a desktop whose usable area is `usable` (pixels),
    // drawn at `screenScale`: what fits nine tenths of the area, at most `screenScale`.
    static double fittingWindowScale(Size points, double screenScale, Size usable);
    // Where the picture of `points` shows in a window area of `area`: as large as fits with its
    // shape kept, centred.
    static Rect pictureRect(Size points, Size area);

    // Whether the environment names a display server (DISPLAY or WAYLAND_DISPLAY).
    static bool displayAvailable();
    static Result<std::unique_ptr<DisplayWindow>> open(DisplayOptions options = {});
    ~DisplayWindow();
    DisplayWindow(const DisplayWindow&) = delete;
    DisplayWindow& operator=(const DisplayWindow&) = delete;

    void setHandlers(DisplayHandlers handlers) { handlers_ = std::move(handlers); }

    // Takes every event waiting in SDL's queue and delivers it (see above). Answers how many.
    int pumpEvents();
    // Waits up to `seconds` for an event of the desktop (without taking it).
    void waitForEvent(double seconds);
    bool closeRequested() const { return closeRequested_; }
    bool isActive() const { return active_; }

    // Draws the key window when the renderer says a frame is needed and presents it; true when a
    // frame was presented. The first call always presents.
    bool presentIfNeeded();
    // The last presented frame at the screen's scale (what the window shows, before scaling into
    // it); nullptr before the first.
    ImagePtr lastFrame() const;
    // The status bar's clock in the frames presented; unset (the default): the time of day, which
    // redraws the bar when the minute turns. Tests fix it so that two frames drawn a moment apart
    // match at a minute's turn too.
    void setStatusBarClockText(std::optional<std::string> text);
    // SDL's id of the window (events pushed by tests name it).
    uint32_t windowId() const;
    // The window's size on the desktop, in its own coordinates.
    Size windowSize() const;

    // The window scale it opened at.
    double windowScale() const;
    // A point of the window (desktop coordinates) in the key window's points.
    Point toScreenPoint(double x, double y) const;

private:
    DisplayWindow() = default;
    bool presentOnSurface(const Bitmap& frame);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    DisplayHandlers handlers_;
    bool closeRequested_ = false;
    bool active_ = true;
    bool touching_ = false;
    // The touch sequence's clock: the server's stamp of its first stamped event and that event's
    // time on the main clock (the earliest that every turn's events allow: an event is taken no
    // sooner than it happened).
    std::optional<uint32_t> serverBase_;
    double serverBaseAt_ = 0;
    // The main clock's time and the point of the last touch delivered (touches never go back in
    // time).
    double lastTouchAt_ = -std::numeric_limits<double>::infinity();
    Point lastTouchPoint_;
    bool presentedOnce_ = false;
    Window* presentedWindow_ = nullptr;
};

// The app's main loop with a window: turns the main run loop, the window's events and frames
// until the window is closed or `stopRequested` answers true, then takes the ending path (resign
// active, background, terminate, as the given steps do) and answers the exit status 0.
struct DisplayLoopSteps {
    std::function<bool()> stopRequested;
    std::function<void()> willResignActive;
    std::function<void()> didEnterBackground;
    std::function<void()> willTerminate;
};
int runDisplayLoop(DisplayWindow& display, const DisplayLoopSteps& steps);

}  // namespace rh
