/*
 * Turns test steps into view lookups and injected touches on one window. Lookups walk the view
 * tree with a match function; touch actions ask tapPoint for a reachable point, send began, moved
 * and ended events to the window, then call settle so handlers and queued work finish before the
 * caller looks at the result. Gestures that need time call advance between events, so recognisers
 * see the clock move while the fingers are down. Text actions skip touches and talk to the first
 * responder, so a field must have the focus beforehand.
 */
#include "platform/ui/UITestDriver.h"

#include <algorithm>
#include <functional>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

namespace rh {

namespace {

Error driverError(UITestDriverError code, const std::string& message) {
    return Error(kUITestDriverErrorDomain, code, std::string_view(message));
}

// Labels a view in error messages: a view of class Foo with identifier ok reads "Foo #ok", and
// without an identifier just "Foo".
std::string driverName(const View& v) {
    std::string name = v.className();
    if (!v.accessibilityIdentifier().empty()) name += " #" + v.accessibilityIdentifier();
    return name;
}

// Depth first, front-most subviews first; hidden subtrees skipped.
std::shared_ptr<View> driverFindFirst(View& root, const std::function<bool(View&)>& match) {
    // Returning here drops the whole subtree, so a visible child of a hidden parent is never
    // matched.
    if (root.isHidden()) return nullptr;
    const auto& subs = root.subviews();
    for (size_t i = subs.size(); i-- > 0;)
        if (auto found = driverFindFirst(*subs[i], match)) return found;
    // The view itself is tested after its subviews, so when a parent and its child both match, the
    // child is returned.
    if (match(root)) return root.shared();
    return nullptr;
}

// Visits a parent before its children and siblings from back to front. Reversing the result
// therefore gives exactly the order in which driverFindFirst tests views.
void driverFindAll(View& root, const std::function<bool(View&)>& match, std::vector<std::shared_ptr<View>>& out) {
    if (root.isHidden()) return;
    if (match(root)) out.push_back(root.shared());
    for (auto& s : root.subviews()) driverFindAll(*s, match, out);
}

// Gives nullopt for views that carry no text, which differs from a label holding an empty string:
// that one still has a text and can match an empty search.
std::optional<std::string> driverTextOf(View& v) {
    if (auto* b = dynamic_cast<Button*>(&v)) return b->currentTitle();
    if (auto* l = dynamic_cast<Label*>(&v)) {
        // A button's title label is found as the button.
        if (v.superview() && dynamic_cast<Button*>(v.superview())) return std::nullopt;
        return l->text();
    }
    if (auto* t = dynamic_cast<TextInputBase*>(&v)) return t->text();
    if (auto* s = dynamic_cast<SearchBar*>(&v)) return s->text();
    return std::nullopt;
}

// Gives nullptr alike for no window, no first responder and a first responder that is not a text
// input, so callers need one check only.
TextInputBase* driverTextInput(Window* w) {
    if (!w) return nullptr;
    return dynamic_cast<TextInputBase*>(w->firstResponder());
}

}  // namespace

// The key window is looked up at each call, so a driver built without a window follows it when it
// changes between two actions.
Window* UITestDriver::window() const { return window_ ? window_ : Window::keyWindow(); }

std::shared_ptr<View> UITestDriver::findById(std::string_view id) const {
    Window* w = window();
    if (!w) return nullptr;
    return driverFindFirst(*w, [&](View& v) { return v.accessibilityIdentifier() == id; });
}

std::shared_ptr<View> UITestDriver::findByText(std::string_view text) const {
    Window* w = window();
    if (!w) return nullptr;
    return driverFindFirst(*w, [&](View& v) {
        auto t = driverTextOf(v);
        return t && *t == text;
    });
}

std::vector<std::shared_ptr<View>> UITestDriver::findAllByText(std::string_view text, bool contains) const {
    std::vector<std::shared_ptr<View>> out;
    Window* w = window();
    if (!w) return out;
    driverFindAll(*w, [&](View& v) {
        auto t = driverTextOf(v);
        return t && (contains ? t->find(text) != std::string::npos : *t == text);
    }, out);
    // driverFindAll visits back to front; the front-most first, as findByText answers.
    std::reverse(out.begin(), out.end());
    return out;
}

// Uses tapPoint as a filter and sends no touch. With two buttons titled "OK", the front one
// disabled, it passes over that one and returns the other if a tap would reach it.
std::shared_ptr<View> UITestDriver::findTappableByText(std::string_view text, bool contains) const {
    for (auto& v : findAllByText(text, contains))
        if (tapPoint(*v).ok()) return v;
    return nullptr;
}

std::vector<std::string> UITestDriver::visibleTexts() const {
    std::vector<std::string> out;
    Window* w = window();
    if (!w) return out;
    const Rect shown = w->bounds();
    std::vector<std::shared_ptr<View>> views;
    driverFindAll(*w, [](View& v) { return driverTextOf(v).has_value(); }, views);
    for (auto& v : views) {
        if (v->alpha() < 0.01) continue;
        // Both rectangles are in the window's coordinates here, so a label scrolled wholly out of
        // the window is left out while one cut by the edge stays.
        if (!v->convertRectToView(v->bounds(), w).intersects(shown)) continue;
        auto t = driverTextOf(*v);
        if (t && !t->empty()) out.push_back(*t);
    }
    return out;
}

std::shared_ptr<View> UITestDriver::findByClass(std::string_view name) const {
    Window* w = window();
    if (!w) return nullptr;
    return driverFindFirst(*w, [&](View& v) { return v.className() == name; });
}

// Keeps the order of driverFindAll, parents first and back to front, so the first element here
// need not be the view findByClass returns.
std::vector<std::shared_ptr<View>> UITestDriver::findAllByClass(std::string_view name) const {
    std::vector<std::shared_ptr<View>> out;
    if (Window* w = window()) driverFindAll(*w, [&](View& v) { return v.className() == name; }, out);
    return out;
}

std::shared_ptr<View> UITestDriver::findByTag(int tag) const {
    Window* w = window();
    if (!w) return nullptr;
    return driverFindFirst(*w, [&](View& v) { return v.tag() == tag; });
}

// The gate for the touch actions that aim at a view: it returns the window point to touch, or the
// reason no touch would arrive. State is checked before geometry, so a hidden view reports Hidden
// even when it also lies off screen.
Result<Point> UITestDriver::tapPoint(const View& view) const {
    Window* w = view.window();
    if (!w || (window_ && w != window_)) return driverError(UITestDriverError::NotInWindow, driverName(view) + " is not in the window");
    // The walk goes up through the ancestors because a hidden, transparent or disabled container
    // stops its contents too. The message adds "(by ...)" when an ancestor is the cause. The
    // nearest cause wins, as the walk starts at the view.
    for (const View* v = &view; v; v = v->superview()) {
        if (v->isHidden())
            return driverError(UITestDriverError::Hidden, driverName(view) + " is hidden" +
                                                              (v == &view ? "" : " (by " + driverName(*v) + ")"));
        if (v->alpha() < 0.01)
            return driverError(UITestDriverError::Transparent, driverName(view) + " is transparent" +
                                                                   (v == &view ? "" : " (by " + driverName(*v) + ")"));
        if (auto* c = dynamic_cast<const Control*>(v); c && !c->isEnabled())
            return driverError(UITestDriverError::Disabled, driverName(view) + " is disabled" +
                                                                (v == &view ? "" : " (by " + driverName(*v) + ")"));
        // A control that takes no touches for the moment (a button resting after a tap) is not
        // there for a finger: the touch would go to what lies under it.
        if (auto* c = dynamic_cast<const Control*>(v); c && !c->isUserInteractionEnabled())
            return driverError(UITestDriverError::Disabled, driverName(view) + " takes no touches" +
                                                                (v == &view ? "" : " (by " + driverName(*v) + ")"));
    }
    Rect visible = view.convertRectToView(view.bounds(), nullptr);
    Rect screen = w->bounds();
    double x0 = std::max(visible.x(), screen.x()), x1 = std::min(visible.maxX(), screen.maxX());
    double y0 = std::max(visible.y(), screen.y()), y1 = std::min(visible.maxY(), screen.maxY());
    // An empty overlap shows as x1 <= x0 or y1 <= y0, which also rejects a view of zero width or
    // height.
    if (x1 <= x0 || y1 <= y0) return driverError(UITestDriverError::NotInWindow, driverName(view) + " is off screen");
    // The centre of the visible part, not of the whole view: spanning x 300 to 500 in a window 400
    // wide, it is touched at x = 350.
    Point p{(x0 + x1) / 2, (y0 + y1) / 2};
    View* hit = w->hitTest(p, nullptr);
    if (!hit) return driverError(UITestDriverError::Covered, driverName(view) + " gets no touch: nothing is hit there");
    // A hit inside the view counts as reaching it, such as a touch on a subview of a cell.
    if (hit->isDescendantOfView(&view)) return p;
    // A view that takes no touches itself passes them to an ancestor that does.
    if (view.isDescendantOfView(hit)) {
        // Looks for a view between this one and the hit ancestor that takes no touches. A label
        // with interaction off inside a cell passes its touch to the cell, so the tap is fine. If
        // every view on the way takes touches, the ancestor got the hit for another reason and the
        // view counts as covered.
        bool passes = false;
        for (const View* v = &view; v && v != hit; v = v->superview())
            if (!v->isUserInteractionEnabled()) passes = true;
        if (passes) return p;
    }
    return driverError(UITestDriverError::Covered, driverName(view) + " is covered: the touch goes to " + driverName(*hit));
}

Status UITestDriver::checkTappable(const View& view) const {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    return okStatus();
}

Status UITestDriver::tap(const View& view) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    return tapAt(*p);
}

// The point is used as given, with no check of what lies there; tap does that check first through
// tapPoint.
Status UITestDriver::tapAt(Point point) {
    Window* w = window();
    if (!w) return driverError(UITestDriverError::NotInWindow, "no window");
    w->injectTouchesBegan({point});
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

Status UITestDriver::doubleTap(const View& view) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    Window* w = view.window();
    // The loop is not run and the clock not advanced between the two taps; settling comes after
    // the second, so nothing done here separates them in time.
    for (int i = 0; i < 2; ++i) {
        w->injectTouchesBegan({*p});
        w->injectTouchesEnded();
    }
    settle();
    return okStatus();
}

Status UITestDriver::longPress(const View& view, double seconds) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    Window* w = view.window();
    w->injectTouchesBegan({*p});
    // The clock moves while the finger is still down, which is what lets a long press recogniser
    // reach its minimum time before the lift.
    advance(seconds);
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

Status UITestDriver::pan(const View& view, Point translation, double seconds, int steps) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    Window* w = view.window();
    // At least one step, since steps divides both the time and the distance below.
    steps = std::max(1, steps);
    w->injectTouchesBegan({*p});
    for (int i = 1; i <= steps; ++i) {
        // Time passes before each move, so every move has a later time than the one before and a
        // speed can be worked out. With 0.5 s, 10 steps and 100 pt, that is 10 pt every 0.05 s.
        // The finger lifts right after the last move, still in motion.
        advance(seconds / steps);
        double f = double(i) / steps;
        w->injectTouchesMoved({{p->x + translation.x * f, p->y + translation.y * f}});
    }
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

Status UITestDriver::swipe(const View& view, SwipeDirection direction, double distance) {
    Point t{direction == SwipeRight ? distance : direction == SwipeLeft ? -distance : 0,
            direction == SwipeDown ? distance : direction == SwipeUp ? -distance : 0};
    // With the default distance this makes 5 moves of 20 pt, 0.02 s apart, or 1000 pt/s at the
    // lift. Right and down are positive, left and up negative.
    return pan(view, t, 0.1, 5);
}

Status UITestDriver::pinch(const View& view, double scale, double seconds) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    Window* w = view.window();
    w->injectTouchesBegan({{p->x - 50, p->y}, {p->x + 50, p->y}});
    const int steps = 5;
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        // Half the gap between the fingers, growing evenly from 50 to 50 * scale. For scale 2 it
        // runs 60, 70, 80, 90, 100, so the fingers end 200 pt apart; a scale under 1 brings them
        // together.
        double half = 50 * (1 + (scale - 1) * double(i) / steps);
        w->injectTouchesMoved({{p->x - half, p->y}, {p->x + half, p->y}});
    }
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

Status UITestDriver::backSwipe(bool complete) {
    Window* w = window();
    if (!w) return driverError(UITestDriverError::NotInWindow, "no window");
    double width = w->bounds().width(), y = w->bounds().height() / 2;
    // In a window 400 wide the finger goes from x = 5 to 280 when completing and to 80 when giving
    // up.
    double to = width * (complete ? 0.7 : 0.2);
    w->injectTouchesBegan({{5, y}});
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        advance(0.05);
        w->injectTouchesMoved({{5 + (to - 5) * double(i) / steps, y}});
    }
    // Held still before lifting: the swipe ends without speed, decided by distance alone.
    advance(0.1);
    w->injectTouchesMoved({{to, y}});
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

void UITestDriver::shake() {
    if (Window* w = window()) w->injectShake();
    settle();
}

// Matches the title to its position, then finds the button by the identifier "menu.item." plus
// that position: the third title is "menu.item.2". The first of equal titles is taken, and a title
// whose button cannot be found ends in the same NotFound as an unknown title.
Status UITestDriver::pressMenuItem(std::string_view title) {
    auto& menu = MenuController::sharedMenuController();
    if (!menu.isMenuVisible()) return driverError(UITestDriverError::NotFound, "no edit menu shows");
    const auto titles = menu.visibleTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i] != title) continue;
        auto button = findById("menu.item." + std::to_string(i));
        if (!button) break;
        return tap(*button);
    }
    return driverError(UITestDriverError::NotFound, "the edit menu has no item \"" + std::string(title) + "\"");
}

Status UITestDriver::type(std::string_view text) {
    TextInputBase* input = driverTextInput(window());
    if (!input) return driverError(UITestDriverError::NoTextInput, "no text input has the focus");
    // The whole text goes in as one insertion, not one key at a time, so the input sees a single
    // insertText call.
    input->insertText(std::string(text));
    settle();
    return okStatus();
}

Status UITestDriver::deleteBackward(int times) {
    TextInputBase* input = driverTextInput(window());
    if (!input) return driverError(UITestDriverError::NoTextInput, "no text input has the focus");
    // A count of zero or less deletes nothing and still succeeds.
    for (int i = 0; i < times; ++i) input->deleteBackward();
    settle();
    return okStatus();
}

Status UITestDriver::pressReturn() {
    TextInputBase* input = driverTextInput(window());
    if (!input) return driverError(UITestDriverError::NoTextInput, "no text input has the focus");
    bool pressed = input->pressReturnKey();
    // Settles before looking at the answer, so work set off by the key is done whether or not it
    // was accepted.
    settle();
    if (!pressed) return driverError(UITestDriverError::Refused, "the return key is disabled");
    return okStatus();
}

Status UITestDriver::paste() {
    TextInputBase* input = driverTextInput(window());
    if (!input) return driverError(UITestDriverError::NoTextInput, "no text input has the focus");
    bool pasted = input->paste();
    settle();
    if (!pasted) return driverError(UITestDriverError::Refused, driverName(*input) + " refused the paste");
    return okStatus();
}

void UITestDriver::settle() { RunLoop::main().runUntilIdle(); }

void UITestDriver::advance(double seconds) {
    RunLoop& loop = RunLoop::main();
    if (loop.isVirtual()) loop.advance(seconds);
    else loop.runUntil([] { return false; }, seconds);
}

std::string UITestDriver::dumpViews() const {
    Window* w = window();
    return w ? describeViewTree(*w) : std::string();
}

ImagePtr UITestDriver::screenshot() const {
    Window* w = window();
    // The drawing hook may be unset, which gives nullptr just as a missing window does.
    const auto& picture = View::renderingHooks().pictureOfScreen;
    if (!w || !picture) return nullptr;
    return picture(*w);
}

std::string UITestDriver::dumpControllers() const {
    Window* w = window();
    if (!w || !w->rootViewController()) return {};
    return describeControllerTree(*w->rootViewController());
}

}  // namespace rh
