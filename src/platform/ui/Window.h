// Window, Screen and StatusBar.
//
// Window: the root of a view tree that is on screen. It holds the root controller, the first
// responder and the event delivery (sendEvent: hit testing, gesture recognisers, touches, tap
// counts). One window is key at a time (Window::keyWindow()); making a window key with a root
// controller makes that controller appear. Presented controllers' views are the window's subviews
// above the root's.
//
// Screen: the main screen's bounds and scale from Device (points).
//
// StatusBar: style, hidden and a view with alpha, as the platform shows them. It follows the top
// full-screen controller of the key window (the last of the presented chain, then down through
// childViewControllerForStatusBarStyle / ...Hidden) whenever a transition ends or a controller asks
// setNeedsStatusBarAppearanceUpdate; the app-wide setters write it too: the last writer wins.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace rh {

class ViewController;

class Window : public View {
public:
    explicit Window(Rect frame = {});
    ~Window() override;

    // The key window, or nullptr.
    static Window* keyWindow();
    void makeKeyWindow();
    void makeKeyAndVisible();
    bool isKeyWindow() const;

    // Setting a root controller puts its view in the window (sized to the window); when the window
    // is key, the old root disappears and the new one appears (at once: will, then did on the next
    // turn). On a window that does not show yet, the root's view loads only when it becomes key and
    // visible. The window keeps its root alive.
    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // The top-most controller: the root, then the presented chain, then (for a tab bar controller)
    // its selection, then (for a navigation controller) its top controller.
    ViewController* topMostController() const;
    // The last controller of the root's presented chain (the root when nothing is presented).
    ViewController* topPresentedController() const;

    // Focus.
    Responder* firstResponder() const;

    // Delivers an event: touches go to their hit-test views and the gesture recognisers of those
    // views and their ancestors; motion goes to the first responder (else the root controller).
    void sendEvent(Event& event);
    // Whether the keyboard shows over this window: the window is key, a text input in it has the
    // focus and no alert or action sheet lies over that input (one covers the keyboard until it
    // goes; an alert's own field shows it). The renderer draws it then, at Keyboard::frame().
    bool keyboardShown() const;
    // While the window shows the keyboard, a point under it hits nothing: the keyboard takes the
    // touch, not the views behind it.
    View* hitTest(Point point, const Event* event) override;

    void describe(std::ostream& out) const override;

    // Touch injection (the shell's input and the test driver): a touch sequence at window points.
    // Began starts a sequence (or adds fingers to it); Moved gives every finger's new point;
    // Ended/Cancelled lifts them all. `at` is when the finger did it on the main clock (now unless
    // given): a finger keeps its own pace however late a busy main thread takes its touches, and the
    // gestures measure by these times.
    void injectTouchesBegan(const std::vector<Point>& points, std::optional<double> at = std::nullopt);
    void injectTouchesMoved(const std::vector<Point>& points, std::optional<double> at = std::nullopt);
    void injectTouchesEnded(std::optional<double> at = std::nullopt);
    void injectTouchesCancelled();
    bool hasActiveTouches() const { return !touches_.empty(); }
    // A shake: motion began and ended at the first responder (else the root controller).
    void injectShake();

    // Used by Responder::becomeFirstResponder / resignFirstResponder.
    void setFirstResponderInternal(Responder* responder);

private:
    void deliverTouches(TouchPhase phase, double at);
    std::shared_ptr<ViewController> root_;
    std::weak_ptr<Responder> firstResponder_;
    Responder* firstResponderRaw_ = nullptr;
    // The touch sequence under way.
    std::vector<std::shared_ptr<Touch>> touches_;
    std::weak_ptr<View> touchView_;
    bool touchViewCancelled_ = false;
    // Tap counting: where and when the last touch ended.
    Point lastTapPoint_;
    double lastTapTime_ = -1;
    int lastTapCount_ = 0;
};

class Screen {
public:
    static Rect mainBounds();
    static double mainScale();
};

class StatusBar {
public:
    static StatusBar& shared();
    static void resetForTesting();

    StatusBarStyle style() const { return style_; }
    bool isHidden() const { return hidden_; }
    // The application-wide setters (the last writer wins against controller preferences).
    void setStatusBarStyle(StatusBarStyle style, bool animated = false);
    void setStatusBarHidden(bool hidden, bool animated = false);
    // The status bar's own view (20 pt high across the screen); screens fade it through its alpha.
    std::shared_ptr<View> statusBarView();
    Rect frame() const;

    // Re-reads the preferences of the key window's top full-screen controller.
    void updateFromControllers();
    // The controller whose preferences decide the style (or hidden) now, nullptr without a window.
    static ViewController* controllerForStatusBarStyle();
    static ViewController* controllerForStatusBarHidden();

private:
    StatusBarStyle style_ = StatusBarStyle::Default;
    bool hidden_ = false;
    std::shared_ptr<View> view_;
};

// Process-wide UI state for tests: key window, status bar, keyboard, pasteboard, animation
// switches, lifecycle hooks. TestHome calls it (strict misuse checks on).
// Resets the UI kit for the next test (UIKit::resetForTesting); the test fixtures call it.
void resetUiKitForTesting();

class UIKit {
public:
    static void resetForTesting();
};

}  // namespace rh
