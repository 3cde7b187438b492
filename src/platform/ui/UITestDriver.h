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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"

namespace rh {

class CollectionView;
class ListView;
class ProgressHUD;
class ScrollView;
class TableView;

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
    // Every shown view whose text equals `text` (or holds it, with `contains`), front-most first.
    std::vector<std::shared_ptr<View>> findAllByText(std::string_view text, bool contains = false) const;
    // The first of those a tap at its centre would reach (nullptr when none).
    std::shared_ptr<View> findTappableByText(std::string_view text, bool contains = false) const;
    // The texts of the shown views that lie at least partly inside the window, in tree order.
    std::vector<std::string> visibleTexts() const;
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

    // --- Scrolling (scroll views, tables, collections) ---
    // A drag of the content by `translation` (the finger's movement) held still before lifting: no
    // velocity, so no deceleration beyond settling back inside the edges (waited for).
    Status drag(ScrollView& view, Point translation, double seconds = 0.5);
    // A quick drag lifted while moving: the view decelerates; by default the clock runs until it rests.
    Status fling(ScrollView& view, Point translation, double seconds = 0.1, bool waitForRest = true);
    // Moves the clock until the view's deceleration or offset animation ends (10 s at most).
    void waitForScrollToEnd(ScrollView& view);
    // Flings up until the end of the content shows (so infinite scrolling fires).
    Status scrollToEnd(ScrollView& view);
    // Pulls the content down past the refresh control's trigger and lets go.
    Status pullToRefresh(ScrollView& view);
    // Taps the status bar: the one visible scrolls-to-top view scrolls up (Refused when none or
    // several qualify).
    Status tapStatusBar();
    // Scrolls the row or item into view (no animation) and taps its cell.
    Status tapRow(TableView& table, IndexPath path);
    Status tapItem(CollectionView& collection, IndexPath path);
    // Swipes the row left and taps its "Delete" button.
    Status swipeToDelete(TableView& table, IndexPath path);
    // Long-presses the item and drags it onto the place of `to`.
    Status longPressDrag(CollectionView& collection, IndexPath from, IndexPath to);

    // --- Dialogs (the newest alert or sheet of the window) ---
    Status pressAlertButton(std::string_view title);
    Status pressAlertButtonAtIndex(size_t index);
    Status fillAlertField(size_t index, std::string_view text);
    Status pressSheetButton(std::string_view title);
    Status pressSheetButtonAtIndex(size_t index);
    // Taps the item of the shown edit menu (MenuController) with that title, through hit testing
    // (NotFound when no menu shows or none has the title).
    Status pressMenuItem(std::string_view title);
    // The HUD on `view` (nullptr when none); the texts of the toasts showing in the window.
    std::shared_ptr<ProgressHUD> hudOn(const View& view) const;
    std::vector<std::string> toastTexts() const;

    // Runs the main loop: until idle, or moving the virtual clock (on a real clock: turning the
    // loop for that long).
    void settle();
    void advance(double seconds);

    // --- Dumps ---
    std::string dumpViews() const;
    // The driven window as the screen shows it (the windows' renderer draws it; nullptr when no
    // renderer is linked in or there is no window).
    ImagePtr screenshot() const;
    std::string dumpControllers() const;
    // One line per visible row or item: "section.row: " and the texts of the labels in its cell.
    std::string dumpVisibleRows(const ListView& list) const;
    // One line per alert, sheet, popover, HUD and toast in the window.
    std::string dumpDialogs() const;

private:
    Result<Point> tapPoint(const View& view) const;
    Status pressDialogButton(View* dialog, std::string_view prefix, std::optional<size_t> index,
                             std::string_view title);
    Status touchPath(Point from, Point to, double seconds, int steps, bool holdBeforeLift);
    Window* window_;
};

}  // namespace rh
