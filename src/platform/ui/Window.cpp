/*
 * Tracks one touch sequence per window: injected points become touches, the view under the first
 * one is fixed as target, and began, moved and ended or cancelled calls go to the gesture
 * recognisers before that view, so a recogniser can take the touches away from it. The window also
 * drives its root controller's appearance in two halves, begun at once and ended by a block posted
 * to the main run loop, after which the status bar asks the controllers for its look. The key
 * window and the sets of announced windows are state shared by all windows, and the reset at the
 * end clears them.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureInternal.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardInternal.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/InterfaceOrientation.h"
#include "platform/ui/WindowNotifications.h"

namespace rh {

namespace {
// Held weakly, so being key does not keep a window alive; once it is destroyed, keyWindow() gives
// nullptr. The cast in keyWindow() relies on makeKeyWindow being the one place that stores a value
// here.
std::weak_ptr<Responder>& keyWindowRef() {
    static std::weak_ptr<Responder> w;
    return w;
}
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20;
}  // namespace

namespace {
// Goes depth first: the controller, its children, then what it presents. A controller whose view
// is not loaded gets no warning itself, but its children are still visited.
void sendMemoryWarning(ViewController& vc) {
    // The handler may drop the last other reference to the controller, which is still used below.
    auto keep = vc.shared();
    if (vc.isViewLoaded()) vc.didReceiveMemoryWarning();
    // Loops over a copy, because a handler may add or remove children while the warning travels.
    for (auto& child : std::vector<std::shared_ptr<ViewController>>(vc.childViewControllers())) sendMemoryWarning(*child);
    // A presentation is followed just from the controller that made it; if a child also reports
    // its container's presentation, the presented controller is still warned once.
    if (ViewController* p = vc.presentedViewController(); p && p->presentingViewController() == &vc) sendMemoryWarning(*p);
}
}  // namespace

// An empty frame means the whole screen. The observer below captures a raw this, so the destructor
// has to remove it.
Window::Window(Rect frame) : View(frame.isEmpty() ? Screen::mainBounds() : frame) {
    isWindow_ = true;
    // The application's memory warnings reach every controller of the window.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationDidReceiveMemoryWarningNotification),
                                                    [this](const Notification&) {
                                                        if (root_) sendMemoryWarning(*root_);
                                                    });
}

namespace window_detail {

// The windows announced visible and not hidden since, and those announced and then hidden.
std::set<const Window*>& announcedWindows() {
    // The pointers serve as identities and own nothing. The destructor erases its window from both
    // sets, otherwise a new window at the same address would inherit the old one's state.
    static std::set<const Window*> windows;
    return windows;
}
std::set<const Window*>& hiddenWindows() {
    static std::set<const Window*> windows;
    return windows;
}

// Posts on a change of state and ignores a repeat, so callers need not check first. A window is in
// at most one of the two sets, and a hide for a window never announced is dropped.
void announce(Window& window, bool visible) {
    auto& announced = announcedWindows();
    if (visible == (announced.count(&window) > 0)) return;
    if (visible) {
        announced.insert(&window);
        hiddenWindows().erase(&window);
    } else {
        announced.erase(&window);
        hiddenWindows().insert(&window);
    }
    // The sets are already up to date when observers run, so an observer that shows or hides the
    // window again starts from the new state. A window without a shared owner is announced with an
    // empty value.
    auto held = window.weak_from_this().lock();
    NotificationCenter::defaultCenter().post(
        std::string(visible ? kWindowDidBecomeVisibleNotification : kWindowDidBecomeHiddenNotification),
        held ? Value::reference(std::static_pointer_cast<View>(held)) : Value());
}

}  // namespace window_detail

// Example: showing a new window returns early here, and makeKeyAndVisible announces it. Hiding it
// then posts hidden and puts it in the hidden set, so the next show passes the check and posts
// visible.
void ui_internal::windowVisibilityChanged(Window& window, bool visible) {
    // Shown again: a window announced before comes back; a new one waits for makeKeyAndVisible.
    if (visible && !window_detail::hiddenWindows().count(&window)) return;
    window_detail::announce(window, visible);
}

// The hidden notification is posted directly and carries no window: announce() would store the
// dying pointer in the hidden set, and no shared pointer to this window can be made any more.
Window::~Window() {
    NotificationCenter::defaultCenter().removeObserver(this);
    window_detail::hiddenWindows().erase(this);
    if (window_detail::announcedWindows().count(this)) {
        window_detail::announcedWindows().erase(this);
        NotificationCenter::defaultCenter().post(std::string(kWindowDidBecomeHiddenNotification));
    }
}

Window* Window::keyWindow() { return static_cast<Window*>(keyWindowRef().lock().get()); }

void Window::makeKeyWindow() { keyWindowRef() = weak_from_this(); }

bool Window::isKeyWindow() const { return keyWindow() == this; }

// The window becomes key and unhidden before the announcement, so observers find it as
// keyWindow(). The root's transition runs just from the Disappeared state, so a repeated call does
// not make it appear twice.
void Window::makeKeyAndVisible() {
    RH_DCHECK_MAIN_THREAD();
    makeKeyWindow();
    setHidden(false);
    window_detail::announce(*this, true);
    Device::setWindowFrame(frame());
    if (root_ && root_->appearanceState() == AppearanceState::Disappeared) {
        // The local copy pins this controller: a callback may set another root, yet the transition
        // must end on the controller it began on.
        auto root = root_;
        root->beginAppearanceTransition(true, false);
        auto& v = root->view();
        // A view already in this window keeps its frame and its place among the subviews.
        if (v->superview() != this) {
            v->setFrame(bounds());
            v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
            insertSubviewAtIndex(v, 0);
        }
        RunLoop::main().post([root] {
            root->endAppearanceTransition();
            StatusBar::shared().updateFromControllers();
        });
    }
}

// Accepts nullptr to remove the root. Both transitions begin before the views are swapped, so the
// old controller hears that it will disappear while its view is still in place.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    RH_DCHECK_MAIN_THREAD();
    if (controller == root_) return;
    auto old = root_;
    // A window that is visible but not key counts as not showing here, so its controllers get no
    // appearance calls from this method.
    bool showing = isKeyWindow() && !isHidden();
    if (old && showing) old->beginAppearanceTransition(false, false);
    if (controller && showing) controller->beginAppearanceTransition(true, false);
    // The loaded check comes first because view() would otherwise load a view just to remove it. A
    // view that has moved to another parent is left there.
    if (old && old->isViewLoaded() && old->view()->superview() == this) old->view()->removeFromSuperview();
    root_ = controller;
    // As on the platform, the root's view loads when the window shows (makeKeyAndVisible), not
    // when it is set on a window that does not show yet.
    if (controller && (showing || controller->isViewLoaded())) {
        auto& v = controller->view();
        v->setFrame(bounds());
        v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        // Index 0 puts the root's view beneath the window's other subviews, so an alert or sheet
        // already there stays on top.
        insertSubviewAtIndex(v, 0);
    }
    if (showing)
        RunLoop::main().post([old, controller] {
            if (old) old->endAppearanceTransition();
            if (controller) controller->endAppearanceTransition();
            StatusBar::shared().updateFromControllers();
        });
}

ViewController* Window::topPresentedController() const {
    ViewController* vc = root_.get();
    while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
    return vc;
}

// Descends through containers as well as presentations. Example: a tab controller selects a
// navigation controller whose top is B, and B presents C: the walk goes tab, navigation, B, C and
// stops, as C is no container. An empty container is itself the answer.
ViewController* Window::topMostController() const {
    ViewController* vc = topPresentedController();
    while (vc) {
        if (auto* tab = dynamic_cast<TabBarController*>(vc); tab && tab->selectedViewController())
            vc = tab->selectedViewController();
        else if (auto* nav = dynamic_cast<NavigationController*>(vc); nav && nav->topViewController())
            vc = nav->topViewController();
        else break;
        while (vc->presentedViewController() && vc->presentedViewController()->presentingViewController() == vc)
            vc = vc->presentedViewController();
    }
    return vc;
}

// The weak reference is the test of life for the raw pointer: a destroyed responder reads as none.
// The same holds for a responder with no shared owner, whose weak reference is empty from the
// start.
Responder* Window::firstResponder() const { return firstResponder_.expired() ? nullptr : firstResponderRaw_; }

// Both fields change before the keyboard is told, so code it runs that asks for the first
// responder sees the new one.
void Window::setFirstResponderInternal(Responder* responder) {
    firstResponderRaw_ = responder;
    firstResponder_ = responder ? responder->weak_from_this() : std::weak_ptr<Responder>();
    keyboard_internal::focusSet(responder);
}

void Window::describe(std::ostream& out) const {
    View::describe(out);
    if (isKeyWindow()) out << " key";
}

// --- Events ---

bool Window::keyboardShown() const {
    // The keyboard is shared by all windows, so it counts as shown here just when this window is
    // key and the focused view lies inside it.
    if (!Keyboard::isVisible() || !isKeyWindow()) return false;
    const auto* focus = dynamic_cast<const View*>(firstResponder());
    if (!focus || focus->window() != this) return false;
    // The window's subview that holds the focus; an alert or a sheet above it covers the keyboard.
    const View* holder = focus;
    while (holder->superview() && holder->superview() != this) holder = holder->superview();
    const auto& screens = subviews();
    // Subviews run from back to front, so those after the holder cover it. With the root's view
    // and then an alert, focus in the root gives false; focus in the alert's own field makes the
    // alert the holder, nothing follows it, and the result is true.
    bool above = false;
    for (const auto& screen : screens) {
        if (screen.get() == holder) {
            above = true;
            continue;
        }
        if (above && !screen->isHidden() &&
            (dynamic_cast<const AlertView*>(screen.get()) || dynamic_cast<const ActionSheet*>(screen.get())))
            return false;
    }
    return true;
}

// A point on the keyboard hits no view, which keeps taps there from reaching what lies beneath.
// The touch is still created and tracked, with no view.
View* Window::hitTest(Point point, const Event* event) {
    if (keyboardShown() && Keyboard::frame().contains(point)) return nullptr;
    return View::hitTest(point, event);
}

// With no touches down this starts a sequence; otherwise the points join the running one. The
// target view is chosen once, from the first point, and joining fingers do not change it.
void Window::injectTouchesBegan(const std::vector<Point>& points, std::optional<double> at) {
    RH_DCHECK_MAIN_THREAD();
    if (points.empty()) return;
    const double now = at.value_or(RunLoop::main().now());
    bool newSequence = touches_.empty();
    std::vector<std::shared_ptr<Touch>> added;
    for (Point p : points) {
        auto t = std::make_shared<Touch>();
        t->phase_ = TouchPhase::Began;
        t->timestamp_ = now;
        t->location_ = t->previous_ = p;
        t->window_ = shared();
        View* hit = hitTest(p, nullptr);
        if (hit) t->view_ = hit->shared();
        if (newSequence && added.empty()) {
            // Time and distance are measured from where and when the last sequence ended. After a
            // single tap ending at 10.0, a touch at 10.3 and 15 points away gets tap count 2, and
            // a further quick one 3; a touch at 10.4 starts again at 1.
            bool repeat = now - lastTapTime_ <= kMultiTapInterval &&
                          std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) <= kMultiTapDistance;
            t->tapCount_ = repeat ? lastTapCount_ + 1 : 1;
        }
        added.push_back(t);
        touches_.push_back(t);
    }
    // Fingers already down are marked stationary, so the event tells them from the ones that just
    // landed.
    for (auto& t : touches_)
        if (std::find(added.begin(), added.end(), t) == added.end()) t->phase_ = TouchPhase::Stationary;
    Event event;
    event.timestamp = now;
    for (auto& t : touches_) event.touches.push_back(t.get());
    TouchSet set;
    for (auto& t : added) set.push_back(t.get());
    if (newSequence) {
        View* hitView = added.front()->view();
        touchView_ = hitView ? hitView->shared() : nullptr;
        touchViewCancelled_ = false;
        // The gesture code may keep this callback longer than the window lives, hence the weak
        // reference. The flag is set before the view is called, so the view is cancelled at most
        // once per sequence and gets no moved or ended call afterwards.
        std::weak_ptr<Responder> weakSelf = weak_from_this();
        gesture_internal::sequenceBegan(hitView, set, event, [weakSelf] {
            auto self = std::static_pointer_cast<Window>(weakSelf.lock());
            if (!self || self->touchViewCancelled_) return;
            self->touchViewCancelled_ = true;
            auto view = self->touchView_.lock();
            if (!view) return;
            Event cancel;
            cancel.timestamp = RunLoop::main().now();
            TouchSet all;
            for (auto& t : self->touches_) all.push_back(t.get());
            cancel.touches = all;
            view->touchesCancelled(all, cancel);
        });
    } else {
        gesture_internal::touchesAdded(set, event);
    }
    // The flag and the view are looked up after the gesture code has run, since that code may have
    // cancelled the view or let it go.
    if (auto view = touchView_.lock(); view && !touchViewCancelled_) {
        if (newSequence) view->touchesBegan(set, event);
    }
}

// Every touch down takes the new phase and time, including fingers that did not move. The
// recognisers go first and the flag is read after them, so a cancel they cause holds back this
// very call.
void Window::deliverTouches(TouchPhase phase, double at) {
    Event event;
    event.timestamp = at;
    TouchSet set;
    for (auto& t : touches_) {
        t->phase_ = phase;
        t->timestamp_ = event.timestamp;
        set.push_back(t.get());
    }
    event.touches = set;
    auto view = touchView_.lock();
    switch (phase) {
        case TouchPhase::Moved:
            gesture_internal::touchesMoved(set, event);
            if (view && !touchViewCancelled_) view->touchesMoved(set, event);
            break;
        case TouchPhase::Ended:
            gesture_internal::touchesEnded(set, event);
            if (view && !touchViewCancelled_) view->touchesEnded(set, event);
            break;
        case TouchPhase::Cancelled:
            gesture_internal::touchesCancelled(set, event);
            if (view && !touchViewCancelled_) view->touchesCancelled(set, event);
            break;
        default: break;
    }
}

void Window::injectTouchesMoved(const std::vector<Point>& points, std::optional<double> at) {
    RH_DCHECK_MAIN_THREAD();
    if (touches_.empty()) return;
    // Points pair with touches in the order the fingers went down. With two fingers and one point,
    // the first finger moves and the second keeps its location; surplus points are ignored.
    for (size_t i = 0; i < touches_.size() && i < points.size(); ++i) {
        touches_[i]->previous_ = touches_[i]->location_;
        touches_[i]->location_ = points[i];
    }
    deliverTouches(TouchPhase::Moved, at.value_or(RunLoop::main().now()));
}

void Window::injectTouchesEnded(std::optional<double> at) {
    RH_DCHECK_MAIN_THREAD();
    if (touches_.empty()) return;
    auto first = touches_.front();
    const double now = at.value_or(RunLoop::main().now());
    deliverTouches(TouchPhase::Ended, now);
    bool moved = std::hypot(first->location_.x - first->previous_.x, first->location_.y - first->previous_.y) > 10;
    // A time of -1 rules out a repeat: even for a touch at time 0 the gap is 1, more than the 0.35
    // allowed.
    lastTapTime_ = moved ? -1 : now;
    lastTapPoint_ = first->location_;
    lastTapCount_ = first->tapCount_;
    gesture_internal::sequenceEnded();  // before the touches go: recognisers read them last
    // An empty list is what makes the next began call a new sequence with a new target view.
    touches_.clear();
    touchView_.reset();
}

void Window::injectTouchesCancelled() {
    RH_DCHECK_MAIN_THREAD();
    if (touches_.empty()) return;
    deliverTouches(TouchPhase::Cancelled, RunLoop::main().now());
    gesture_internal::sequenceEnded();
    touches_.clear();
    touchView_.reset();
    // A cancelled touch is no tap, so the next one counts from 1.
    lastTapTime_ = -1;
}

void Window::injectShake() {
    RH_DCHECK_MAIN_THREAD();
    Event event;
    event.type = EventType::Motion;
    event.subtype = EventSubtype::MotionShake;
    event.timestamp = RunLoop::main().now();
    // The first responder gets the shake, else the topmost controller, else the window itself, so
    // there is a target even without a root. It is held until the posted end has run, so both
    // halves reach the same object.
    Responder* target = firstResponder();
    if (!target) target = topMostController();
    if (!target) target = this;
    auto keep = target->shared_from_this();
    target->motionBegan(EventSubtype::MotionShake, event);
    // The end is an event of its own, as a device reports a shake that lasts a moment: what the
    // beginning posted to the main queue (a check of how things stood as the shake began) runs
    // before it.
    RunLoop::main().post([keep, event]() mutable {
        event.timestamp = RunLoop::main().now();
        keep->motionEnded(EventSubtype::MotionShake, event);
    });
}

// Delivers a ready-made event without changing the window's own touch list or tap count. A motion
// event arrives as its end alone, and is dropped when there is neither a first responder nor a
// controller.
void Window::sendEvent(Event& event) {
    if (event.type == EventType::Motion) {
        Responder* target = firstResponder();
        if (!target) target = topMostController();
        if (target) target->motionEnded(event.subtype, event);
        return;
    }
    // Touches built elsewhere go to their own views, without gesture recognisers.
    for (Touch* t : event.touches) {
        View* v = t->view();
        if (!v) continue;
        // Touches in one event may belong to different views, so each view is handed just its own
        // touch, while the event still lists them all.
        TouchSet one{t};
        switch (t->phase()) {
            case TouchPhase::Began: v->touchesBegan(one, event); break;
            case TouchPhase::Moved: v->touchesMoved(one, event); break;
            case TouchPhase::Ended: v->touchesEnded(one, event); break;
            case TouchPhase::Cancelled: v->touchesCancelled(one, event); break;
            case TouchPhase::Stationary: break;
        }
    }
}

// --- Screen ---

Rect Screen::mainBounds() {
    Size s = Device::screenSize();
    return Rect(0, 0, s.width, s.height);
}

double Screen::mainScale() { return Device::screenScale(); }

// --- Status bar ---

namespace {
// Returns the pointer by reference so that resetForTesting can swap the object. A reference taken
// from shared() before a reset must not be used after it.
StatusBar*& statusBarInstance() {
    static StatusBar* bar = new StatusBar();
    return bar;
}
// Finds the controller that decides the bar's look. Full-screen, page-sheet and form-sheet
// presentations take over; other styles are passed over, but the walk goes on above them. A root
// presenting a popover that presents a full-screen controller gives the last one; with the popover
// alone it gives the root.
ViewController* topCoveringController() {
    Window* w = Window::keyWindow();
    if (!w || !w->rootViewController()) return nullptr;
    ViewController* vc = w->rootViewController().get();
    for (ViewController* p = vc->presentedViewController(); p; p = p->presentedViewController()) {
        auto style = p->modalPresentationStyle();
        if (style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::PageSheet ||
            style == ModalPresentationStyle::FormSheet)
            vc = p;
        // A controller that reports itself as its own presentation would make this loop endless.
        if (p->presentedViewController() == p) break;
    }
    return vc;
}
}  // namespace

StatusBar& StatusBar::shared() { return *statusBarInstance(); }

void StatusBar::resetForTesting() {
    delete statusBarInstance();
    statusBarInstance() = new StatusBar();
}

void StatusBar::setStatusBarStyle(StatusBarStyle style, bool) { style_ = style; }
// The bar's view is made on first request and copies the hidden flag then; from that point on this
// setter keeps the two in step.
void StatusBar::setStatusBarHidden(bool hidden, bool) {
    hidden_ = hidden;
    if (view_) view_->setHidden(hidden);
}

Rect StatusBar::frame() const { return hidden_ ? Rect() : Rect(0, 0, Screen::mainBounds().width(), 20); }

std::shared_ptr<View> StatusBar::statusBarView() {
    if (!view_) {
        view_ = std::make_shared<View>(Rect(0, 0, Screen::mainBounds().width(), 20));
        view_->setAccessibilityIdentifier("statusBar");
        view_->setHidden(hidden_);
    }
    return view_;
}

// Follows each controller's choice of child until one names none or itself; that last controller
// decides.
ViewController* StatusBar::controllerForStatusBarStyle() {
    ViewController* vc = topCoveringController();
    while (vc)
        if (ViewController* child = vc->childViewControllerForStatusBarStyle(); child && child != vc) vc = child;
        else break;
    return vc;
}

ViewController* StatusBar::controllerForStatusBarHidden() {
    ViewController* vc = topCoveringController();
    while (vc)
        if (ViewController* child = vc->childViewControllerForStatusBarHidden(); child && child != vc) vc = child;
        else break;
    return vc;
}

// Style and visibility follow separate chains and can come from different controllers. Without a
// key window or a root both lookups give nullptr, and the last values stay.
void StatusBar::updateFromControllers() {
    if (ViewController* s = controllerForStatusBarStyle()) style_ = s->preferredStatusBarStyle();
    if (ViewController* h = controllerForStatusBarHidden()) setStatusBarHidden(h->prefersStatusBarHidden());
}

// --- Reset ---

void UIKit::resetForTesting() {
    // A window that outlives the reset counts as never announced: its destruction posts nothing,
    // and it must go through makeKeyAndVisible to be announced again.
    keyWindowRef().reset();
    window_detail::announcedWindows().clear();
    window_detail::hiddenWindows().clear();
    InterfaceOrientation::resetForTesting();
    DeviceOrientationState::resetForTesting();
    StatusBar::resetForTesting();
    Keyboard::resetForTesting();
    Pasteboard::resetForTesting();
    ui_internal::resetAnimationsForTesting();
    ui_internal::resetLifecycleObserversForTesting();
    ui_internal::resetLayoutQueueForTesting();
    gesture_internal::resetForTesting();
    ui_internal::resetScrollingForTesting();
    clearNamedImageCacheForTesting();
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    UIConsistency::setStrict(true);
}

// The test fixtures' reset hook (a weak reference there, so programs without the UI kit skip it).
void resetUiKitForTesting() { UIKit::resetForTesting(); }

}  // namespace rh
