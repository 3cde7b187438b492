// UITestDriver: drives a window as a user would, for tests: finds views (accessibility id, text,
// class, tag), taps, double taps, long presses, swipes, pans, pinches, back swipes, typing, the
// return key, pasting and shakes — all through hit testing, gesture recognisers and the responder
// chain, on the main run loop's virtual clock — and dumps views and controllers as stable indented
// text.
//
// A tap fails (Error in kUITestDriverErrorDomain) on a view that is not in the window, hidden,
// transparent (alpha under 0.01), disabled, or covered by another view; the message names the
// view that would get the touch. Each action runs the main loop until idle afterwards; actions
// that take time (long press, pans) advance the virtual clock as they go.
//
// Main thread only; tests only (the app never links it into a screen).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"

namespace rh {

inline constexpr std::string_view kUITestDriverErrorDomain = "reelhop.ui.driver";
enum class UITestDriverError {
    NotFound = 1,
    NotInWindow = 2,
    Hidden = 3,
    Transparent = 4,
    Disabled = 5,
    Covered = 6,
    NoTextInput = 7,
    Refused = 8,
};

class UITestDriver {
public:
    // Drives `window`, or the key window at each call when nullptr.
    explicit UITestDriver(Window* window = nullptr) : window_(window) {}

    Window* window() const;

    // --- Finding (depth first, front-most subtree first; hidden views are skipped) ---
    std::shared_ptr<View> findById(std::string_view accessibilityId) const;
    // A label's text, a button's current title, a text input's or search bar's text.
    std::shared_ptr<View> findByText(std::string_view text) const;
    std::shared_ptr<View> findByClass(std::string_view className) const;
    std::vector<std::shared_ptr<View>> findAllByClass(std::string_view className) const;
    std::shared_ptr<View> findByTag(int tag) const;
    template <class T>
    std::shared_ptr<T> findById(std::string_view id) const {
        return std::dynamic_pointer_cast<T>(findById(id));
    }

    // Whether a tap at the view's centre would reach it (the reason when not).
    Status checkTappable(const View& view) const;

    // --- Touches ---
    Status tap(const View& view);
    Status tapAt(Point windowPoint);
    Status doubleTap(const View& view);
    Status longPress(const View& view, double seconds = 0.6);
    // A drag of the view's centre by `translation` over `seconds`, in `steps` moves.
    Status pan(const View& view, Point translation, double seconds = 0.5, int steps = 10);
    // A fast flick of 100 pt in the direction (0.1 s).
    Status swipe(const View& view, SwipeDirection direction, double distance = 100);
    // Two fingers around the view's centre, 100 pt apart, spreading to `scale` times that.
    Status pinch(const View& view, double scale, double seconds = 0.3);
    // A drag from the window's left edge: to 70% of its width (complete), or to 20% (given up).
    Status backSwipe(bool complete = true);
    void shake();

    // --- The keyboard (to the window's first responder, which must be a text input) ---
    Status type(std::string_view text);
    Status deleteBackward(int times = 1);
    Status pressReturn();
    Status paste();

    // Runs the main loop: until idle, or moving the virtual clock.
    void settle();
    void advance(double seconds);

    // --- Dumps ---
    std::string dumpViews() const;
    std::string dumpControllers() const;

private:
    Result<Point> tapPoint(const View& view) const;
    Window* window_;
};

}  // namespace rh
