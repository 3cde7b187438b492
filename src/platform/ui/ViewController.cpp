/*
 * Implements a view controller's life: loading its view on demand, parent and child links,
 * appearance states, and modal presentation, plus the bar button items and a text dump of the
 * tree. Presenting and dismissing both gather the controllers that leave and hand them to the
 * transition runner, which begins the appearance changes at once and ends them in a block posted
 * to the main run loop. Views moved outside such a transition go through
 * controllerViewMovedToWindow, which starts and ends the same state changes itself. Ownership runs
 * downwards through children_ and presented_, while parent_, presenting_ and a view's controller_
 * are raw back pointers that must be cleared by hand.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"
#include "platform/ui/Window.h"

namespace rh {

std::string_view appearanceStateName(AppearanceState s) {
    switch (s) {
        case AppearanceState::Disappeared: return "disappeared";
        case AppearanceState::Appearing: return "appearing";
        case AppearanceState::Appeared: return "appeared";
        case AppearanceState::Disappearing: return "disappearing";
    }
    return "?";
}

// --- Bar button items ---

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, Style style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title = std::move(title);
    item->style = style;
    item->action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(ImagePtr image, Style style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image = std::move(image);
    item->style = style;
    item->action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView = std::move(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem = system;
    item->action = std::move(action);
    return item;
}

// The three system items listed override the stored title, so an Add item titled "New" still shows
// "+". Other values fall through to the title field.
std::string BarButtonItem::displayedTitle() const {
    switch (systemItem) {
        case SystemItem::Done: return "Done";
        case SystemItem::Cancel: return "Cancel";
        case SystemItem::Add: return "+";
        default: return title;
    }
}

void BarButtonItem::setTitle(std::string t) {
    title = std::move(t);
    // Before view() has built a button the cast yields null and only the field changes; view()
    // applies it later. A spacer's plain view is skipped the same way.
    if (auto* b = dynamic_cast<Button*>(view_.get())) b->setTitle(displayedTitle(), ControlStates::Normal);
}

void BarButtonItem::setEnabled(bool on) {
    enabled = on;
    if (auto* b = dynamic_cast<Button*>(view_.get())) b->setEnabled(on);
}

// Builds the view on the first call and caches it, but copies the item's fields into the button
// again on each call, so a caller that writes fields directly must call this for them to show. A
// custom view bypasses both the cache and the copying.
std::shared_ptr<View> BarButtonItem::view() {
    if (customView) return customView;
    if (!view_) {
        if (isSpace()) {
            view_ = std::make_shared<View>(Rect(0, 0, std::max(0.0, width), 44));
            view_->setUserInteractionEnabled(false);
        } else {
            auto button = Button::buttonWithType(Button::Type::System);
            button->setAccessibilityIdentifier("barButtonItem");
            // The item owns the button and the button holds this action, so a strong capture would
            // form a cycle and neither would be freed.
            std::weak_ptr<BarButtonItem> weak = weak_from_this();
            button->addAction("barButtonItemTapped",
                              [weak](Control&) {
                                  if (auto item = weak.lock()) item->perform();
                              },
                              ControlEvent::TouchUpInside);
            view_ = button;
        }
    }
    if (auto* b = dynamic_cast<Button*>(view_.get())) {
        // Kept in step with fields written directly.
        b->setTitle(image && title.empty() ? std::nullopt : std::optional<std::string>(displayedTitle()),
                    ControlStates::Normal);
        b->setImage(image, ControlStates::Normal);
        b->setEnabled(enabled);
        if (tintColor) b->setTintColor(*tintColor);
        Size fit = b->sizeThatFits({0, 0});
        // An explicit positive width wins, even below 44. Otherwise content plus 16 is used with a
        // floor of 44: a title 50 wide gives 66, while an image 20 wide without a title gives 36,
        // raised to 44.
        double w = width > 0 ? width : std::max(44.0, (image && title.empty() ? image->size().width : fit.width) + 16);
        // The origin is carried over so that refreshing the item does not undo the position it was
        // given in its bar.
        b->setFrame(Rect(b->frame().x(), b->frame().y(), w, 44));
    }
    return view_;
}

void BarButtonItem::perform() {
    // Checked here too, so a disabled item ignores direct calls as well as taps. An empty
    // std::function would throw if called.
    if (enabled && action) action(*this);
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    toolbarItems_ = std::move(items);
    // Items set on a controller that is not on top are just stored. The top must be this very
    // controller, so a child nested inside the top one does not refresh the bar either.
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) nav->updateToolbar();
}

// --- Lifecycle observers ---

namespace {
struct LifecycleObservers {
    std::vector<std::pair<int, ViewController::LifecycleObserver>> list;
    int nextId = 1;
};
LifecycleObservers& lifecycleObservers() {
    // Constructed on first use, so an observer can be registered from another file's static
    // initialiser.
    static LifecycleObservers o;
    return o;
}
}  // namespace

int ViewController::addLifecycleObserver(LifecycleObserver observer) {
    auto& o = lifecycleObservers();
    o.list.emplace_back(o.nextId, std::move(observer));
    // Ids start at 1 and count up. Removing observers or clearing the list leaves nextId alone, so
    // an old id does not come to mean a newer observer.
    return o.nextId++;
}

void ViewController::removeLifecycleObserver(int id) {
    auto& l = lifecycleObservers().list;
    l.erase(std::remove_if(l.begin(), l.end(), [id](auto& e) { return e.first == id; }), l.end());
}

void ViewController::notifyLifecycle(LifecycleEvent event) {
    // Iterates over a copy because an observer may add or remove observers while it runs. One
    // removed during this pass is still called in it; one added is first called for the next
    // event.
    auto list = lifecycleObservers().list;
    for (auto& [id, fn] : list) fn(*this, event);
}

namespace ui_internal {
void resetLifecycleObserversForTesting() { lifecycleObservers().list.clear(); }
}  // namespace ui_internal

// --- The controller ---

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // Children, a presented controller and the view are shared and may outlive this object, so
    // their raw pointers back to it are cleared here.
    for (auto& c : children_) c->parent_ = nullptr;
    if (presented_) presented_->presenting_ = nullptr;
    if (view_) view_->controller_ = nullptr;
}

// Loads on first use. The order is loadView, a default view if none was set, embed segues, then
// viewDidLoad and the DidLoad observers. While loading_ is set, a nested call returns view_ as it
// stands, which may still be null, instead of recursing.
const std::shared_ptr<View>& ViewController::view() {
    RH_DCHECK_MAIN_THREAD();
    if (!view_ && !loading_) {
        loading_ = true;
        try {
            loadView();
            if (!view_) setView(std::make_shared<View>(Screen::mainBounds()));
            // Runs before viewDidLoad, so the embedded children are already in place when that
            // hook looks for them.
            performEmbedSegues();
        } catch (...) {
            // Without this reset, a loadView that threw would leave the flag set and later calls
            // would return a null view without trying again.
            loading_ = false;
            throw;
        }
        loading_ = false;
        // By now view_ is set and the flag is down, so hooks and observers can call view() freely
        // without starting another load.
        viewDidLoad();
        notifyLifecycle(LifecycleEvent::DidLoad);
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_ == view) return;
    if (view_) view_->controller_ = nullptr;
    view_ = std::move(view);
    if (view_) {
        // A view has one controller, so taking it from another empties that controller's view_,
        // which then loads afresh when next asked for. The view survives the reset because view_
        // here already holds a reference.
        if (view_->controller_ && view_->controller_ != this) view_->controller_->view_.reset();
        view_->controller_ = this;
        view_->hadLayoutDependents_ = true;
    }
}

void ViewController::loadView() {
    // With no builder this leaves view_ null, and view() then supplies a plain view the size of
    // the screen.
    if (viewBuilder_) setView(viewBuilder_(*this));
}

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    tabBarItem_.title = title_;
    // The navigation bar shows the controller's title unless the item has its own.
    navigationItem_.setTitle(title_);
}

void ViewController::addSegue(SegueDefinition segue) { segues_.push_back(std::move(segue)); }

namespace {
// A factory takes precedence over the storyboard lookup, and an empty storyboard name means the
// one the source came from. Both callers stop or skip the segue on a null result.
std::shared_ptr<ViewController> buildSegueDestination(ViewController& source, const SegueDefinition& def) {
    if (def.factory) return def.factory();
    return Storyboard::instantiateViewControllerWithIdentifier(
        def.storyboard.empty() ? source.storyboardName() : def.storyboard, def.scene);
}
}  // namespace

void ViewController::performEmbedSegues() {
    // Works on a copy, since prepareForSegue or a factory may call addSegue, and growing segues_
    // would invalidate the loop's references.
    for (const SegueDefinition& def : std::vector<SegueDefinition>(segues_)) {
        if (def.kind != SegueKind::Embed) continue;
        auto destination = buildSegueDestination(*this, def);
        if (!destination) continue;
        StoryboardSegue segue(def.identifier, this, destination, SegueKind::Embed);
        // Called before the destination's view is requested below, so values the source hands over
        // here are there when the destination's viewDidLoad runs.
        prepareForSegue(segue, {});
        addChildViewController(destination);
        // The container callback is optional and may return null; either way the child goes
        // straight into this controller's own view.
        std::shared_ptr<View> container = def.container ? def.container(*this) : view_;
        if (!container) container = view_;
        auto& childView = destination->view();
        childView->setFrame(container->bounds());
        childView->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        container->addSubview(childView);
        // addChildViewController announces the coming move but not its end, so whoever adds a
        // child makes this call once the child's view is in place.
        destination->didMoveToParentViewController(this);
    }
}

void ViewController::performSegueWithIdentifier(const std::string& identifier, std::any sender) {
    RH_DCHECK_MAIN_THREAD();
    // With duplicate identifiers the segue added first wins.
    auto it = std::find_if(segues_.begin(), segues_.end(), [&](auto& s) { return s.identifier == identifier; });
    if (it == segues_.end()) {
        uiConsistencyFailure(UIRule::UnknownSegue, "\"" + identifier + "\" on " + className());
        return;
    }
    // Copied because the hooks called below may add segues, which could leave the iterator
    // dangling.
    SegueDefinition def = *it;
    if (def.kind == SegueKind::Embed) {
        uiConsistencyFailure(UIRule::BadArgument, "embed segue \"" + identifier + "\" performed by code");
        return;
    }
    // Asked before the destination is built, so a refusal creates no controller.
    if (!shouldPerformSegueWithIdentifier(identifier, sender)) return;
    auto destination = buildSegueDestination(*this, def);
    if (!destination) return;
    StoryboardSegue segue(identifier, this, destination, def.kind);
    prepareForSegue(segue, sender);
    // A Show segue pushes when some ancestor is a navigation controller. Without one, and for the
    // other kinds that reach this point, the destination is presented modally.
    if (def.kind == SegueKind::Show)
        if (auto* nav = navigationController()) return nav->pushViewController(destination, true);
    presentViewController(destination, true);
}

// --- Containment ---

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    RH_DCHECK_MAIN_THREAD();
    if (!child) return;
    // Walks from this controller up to the root, which catches both self and any ancestor. If A
    // holds B and B holds C, adding A to C visits C, B, then A and is refused; accepted, it would
    // make the parent walks endless.
    for (ViewController* p = this; p; p = p->parent_)
        if (p == child.get()) {
            uiConsistencyFailure(UIRule::BadArgument, "a controller added as a child of itself or its descendant");
            return;
        }
    // Adding the same child twice changes nothing and calls no hooks.
    if (child->parent_ == this) return;
    // A controller has one parent at a time. Detaching first keeps it from staying in the old
    // parent's children_ as well.
    if (child->parent_) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = this;
}

void ViewController::removeFromParentViewController() {
    RH_DCHECK_MAIN_THREAD();
    ViewController* parent = parent_;
    if (!parent) return;
    // The parent's list may hold the last reference; without this one the erase could destroy the
    // object while its own method is still running.
    auto keep = shared();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    parent_ = nullptr;
    // Sent after both links are cut, so the hook already sees no parent. The view itself is not
    // touched here and stays in its superview until someone removes it.
    didMoveToParentViewController(nullptr);
}

NavigationController* ViewController::navigationController() const {
    // Starts at the parent, so a navigation controller does not return itself, and the nearest
    // enclosing one wins.
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* tab = dynamic_cast<TabBarController*>(p)) return tab;
    return nullptr;
}

std::vector<ViewController*> ViewController::childrenForAppearance() const {
    std::vector<ViewController*> out;
    if (!view_) return out;
    // Reads view_ directly so that asking does not load a child's view. Children whose views are
    // outside this view's tree are left out and do not follow this controller's transitions.
    for (auto& c : children_)
        if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c.get());
    return out;
}

Responder* ViewController::nextResponder() const {
    // Events climb the view tree first, then go to the parent, and from a controller with neither
    // to its presenter.
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return presenting_;
}

// --- Appearance ---

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // Beginning again in the same direction does nothing, but a transition still under way can
        // be reversed: Disappearing goes straight to Appearing without passing Disappeared.
        if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared) return;
        appearance_ = AppearanceState::Appearing;
        // Remembered for endAppearanceTransition, which takes no argument but passes the same
        // value to the did-hooks.
        appearanceAnimated_ = animated;
        loadViewIfNeeded();
        viewWillAppear(animated);
        notifyLifecycle(LifecycleEvent::WillAppear);
    } else {
        if (appearance_ == AppearanceState::Disappearing || appearance_ == AppearanceState::Disappeared) return;
        appearance_ = AppearanceState::Disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
        notifyLifecycle(LifecycleEvent::WillDisappear);
    }
    // Children follow after this controller's own hook and observers, and the list is taken at
    // that point, so children added by the hook are included.
    for (ViewController* c : childrenForAppearance()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    // The hooks below may drop the last outside reference to this controller, and the child loop
    // still needs it.
    auto keep = shared();
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(appearanceAnimated_);
        notifyLifecycle(LifecycleEvent::DidAppear);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(appearanceAnimated_);
        notifyLifecycle(LifecycleEvent::DidDisappear);
    } else {
        // No transition was begun, or it has already ended, so neither this controller nor its
        // children are told anything.
        return;
    }
    for (ViewController* c : childrenForAppearance()) c->endAppearanceTransition();
}

namespace ui_internal {

// The controllers whose views moved into or out of a window on their own and whose move has not
// ended yet (main thread), each with the number of such moves under way.
static std::unordered_map<const ViewController*, int>& ownMovesUnderWay() {
    // Allocated once and not destroyed, so lookups made during program exit still find a valid
    // map.
    static auto* moves = new std::unordered_map<const ViewController*, int>;
    return *moves;
}

void controllerViewMovedToWindow(View& view, Window* newWindow) {
    ViewController* vc = view.viewController();
    if (!vc) return;
    bool appear = newWindow != nullptr;
    AppearanceState s = vc->appearanceState();
    // Containers begin their children's transitions before moving views; a view that moves on its
    // own (a child added into a shown host, or removed from it) appears or disappears here. One
    // taken out and put back before its own move ended (a list reloading the header that holds it)
    // turns round: it appears again, and the reverse.
    auto& moves = ownMovesUnderWay();
    // The count tells a move begun here from a transition begun by a container or a presentation.
    // The latter has no entry, so its view moves are ignored and its own code ends it.
    const bool turnsRound = s == (appear ? AppearanceState::Disappearing : AppearanceState::Appearing) &&
                            moves.count(vc) != 0;
    if (!turnsRound && (appear ? s != AppearanceState::Disappeared : s != AppearanceState::Appeared)) return;
    // Example: an Appeared child is taken out (count 1, Disappearing) and put back at once (count
    // 2, Appearing). The first posted block lowers the count to 1 and finds the state is not
    // Disappearing, so it ends nothing; the second erases the entry and brings the child to
    // Appeared.
    ++moves[vc];
    vc->beginAppearanceTransition(appear, false);
    std::weak_ptr<Responder> weak = vc->weak_from_this();
    RunLoop::main().post([weak, appear, key = static_cast<const ViewController*>(vc)] {
        auto& under = ownMovesUnderWay();
        // Done before the weak pointer is tried, so the entry goes even if the controller has
        // died. Otherwise a new controller at the same address would inherit the count. The key is
        // compared, not dereferenced.
        if (auto it = under.find(key); it != under.end() && --it->second == 0) under.erase(it);
        auto r = weak.lock();
        auto* c = static_cast<ViewController*>(r.get());
        if (!c) return;
        if (c->appearanceState() == (appear ? AppearanceState::Appearing : AppearanceState::Disappearing)) {
            c->endAppearanceTransition();
            StatusBar::shared().updateFromControllers();
        }
    });
}

}  // namespace ui_internal

// --- Transitions ---

void TransitionRunner::run(bool animated, double duration, std::vector<std::shared_ptr<ViewController>> leaving,
                           std::shared_ptr<ViewController> arriving, std::vector<std::shared_ptr<ViewController>> busy,
                           const std::function<void()>& atStart, std::function<void()> atEnd,
                           std::function<void()> completion) {
    // presentViewController and dismissViewControllerAnimated refuse to start while this flag is
    // set on the controllers they check, which keeps transitions from overlapping.
    for (auto& b : busy) b->transitioning_ = true;
    // The arriving controller's view loads first, as on the platform.
    if (arriving) arriving->loadViewIfNeeded();
    // The states change before atStart moves any view. controllerViewMovedToWindow then finds the
    // controllers already Appearing or Disappearing and does not begin a second transition for
    // them.
    for (auto& l : leaving) l->beginAppearanceTransition(false, animated);
    if (arriving) arriving->beginAppearanceTransition(true, animated);
    if (atStart) atStart();
    auto hold = AnimationTransaction::holdCurrent();
    // The block owns the controllers until it has run. Appearance ends before atEnd takes views
    // out, so those removals find the controllers Disappeared and are ignored, and children are
    // still found through the intact view tree.
    auto end = [leaving, arriving, busy, atEnd = std::move(atEnd), completion = std::move(completion), hold] {
        for (auto& l : leaving) l->endAppearanceTransition();
        if (arriving) arriving->endAppearanceTransition();
        if (atEnd) atEnd();
        for (auto& b : busy) b->transitioning_ = false;
        StatusBar::shared().updateFromControllers();
        // Comes last, with the busy flags cleared, so a completion may itself present or dismiss.
        if (completion) completion();
    };
    // Even without animation the end is posted, not run inline, so the caller returns before the
    // did-hooks and the completion run.
    if (animated && View::areAnimationsEnabled()) RunLoop::main().postAfter(duration, std::move(end));
    else RunLoop::main().post(std::move(end));
}

// --- Presentation ---

ViewController* ViewController::presentationContext() {
    // Yields the nearest controller, starting with this one, that defines a presentation context,
    // or else the root of the parent chain. That controller holds the presented_ link on behalf of
    // its descendants.
    ViewController* c = this;
    while (c->parent_ && !c->definesPresentationContext) c = c->parent_;
    return c;
}

ViewController* ViewController::presentedViewController() const {
    // Climbs as presentationContext does but also stops at a controller that is presenting, so a
    // child deep inside a presenting container gets the container's answer.
    const ViewController* c = this;
    while (c->parent_ && !c->definesPresentationContext && !c->presented_) c = c->parent_;
    return c->presented_.get();
}

ViewController* ViewController::presentingViewController() const {
    // A child inside a presented container has no presenter of its own, so the walk goes up until
    // an ancestor has one; at the root the result may be null.
    const ViewController* c = this;
    while (c->parent_ && !c->presenting_) c = c->parent_;
    return c->presenting_;
}

namespace {
// Styles outside these three leave the presenter in the window, so it neither disappears on
// presenting nor appears again on dismissal.
bool coversPresenter(ModalPresentationStyle s) {
    return s == ModalPresentationStyle::FullScreen || s == ModalPresentationStyle::PageSheet ||
           s == ModalPresentationStyle::FormSheet;
}
bool isShowing(const ViewController& vc) {
    return vc.appearanceState() == AppearanceState::Appeared || vc.appearanceState() == AppearanceState::Appearing;
}
}  // namespace

namespace {
// The look of a modal transition: an animation of the view's layer from (appearing) or to
// (leaving) its off-screen state, over the transition's time. The model does not change.
void addModalTransitionAnimation(View& view, ModalTransitionStyle style, bool appearing) {
    if (!View::areAnimationsEnabled()) return;
    Layer& layer = view.layer();
    std::shared_ptr<BasicAnimation> a;
    switch (style) {
    case ModalTransitionStyle::CrossDissolve:
        a = BasicAnimation::withKeyPath("opacity");
        // Just the off-screen end is given; the other end is the layer's own current value, which
        // is where the view belongs.
        if (appearing) a->fromValue = 0.0; else a->toValue = 0.0;
        break;
    case ModalTransitionStyle::FlipHorizontal: {
        a = BasicAnimation::withKeyPath("transform");
        const AffineTransform edgeOn = AffineTransform::scale(0.01, 1);
        if (appearing) a->fromValue = edgeOn; else a->toValue = edgeOn;
        break;
    }
    case ModalTransitionStyle::CoverVertical:
    case ModalTransitionStyle::PartialCurl: {
        a = BasicAnimation::withKeyPath("position");
        const Point p = layer.position();
        // Starts or ends one view height lower, y growing downwards: with position y 300 and
        // height 600 the far end is at y 900.
        const Point below{p.x, p.y + view.bounds().height()};
        if (appearing) a->fromValue = below; else a->toValue = below;
        break;
    }
    }
    a->duration = ViewController::kPresentDuration;
    a->curve = appearing ? TimingCurve::EaseOut : TimingCurve::EaseIn;
    // A leaving view keeps its end state until the transition takes it out of the window.
    a->removedOnCompletion = appearing;
    layer.addAnimation(a, "modalTransition");
}
}  // namespace

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    RH_DCHECK_MAIN_THREAD();
    if (!controller) return;
    // Uses view_ and not view(), so a controller whose view was not loaded is refused instead of
    // loading it here. The window is taken from this controller, though the context may be an
    // ancestor.
    Window* window = view_ ? view_->window() : nullptr;
    if (!window) {
        uiConsistencyFailure(UIRule::PresentOutsideWindow,
                             controller->className() + " from " + className() + ", whose view is not in a window");
        return;
    }
    ViewController* ctx = presentationContext();
    if (ctx->presented_) {
        uiConsistencyFailure(UIRule::AlreadyPresenting, controller->className() + " from " + ctx->className() +
                                                            ", which presents " + ctx->presented_->className());
        return;
    }
    // Also covers a context that is itself still being presented or dismissed, through the busy
    // flag on its presenter.
    if (ctx->transitioning_ || (ctx->presenting_ && ctx->presenting_->transitioning_)) {
        uiConsistencyFailure(UIRule::TransitionRunning, "presenting from " + ctx->className());
        return;
    }
    if (controller->parent_ || controller->presenting_ || controller.get() == ctx) {
        uiConsistencyFailure(UIRule::BadArgument, controller->className() + " is already shown elsewhere");
        return;
    }
    auto host = ctx->shared();
    // Both links are set before the transition runs, so hooks called at its start see the new
    // relation and a second present from this context is refused at once.
    ctx->presented_ = controller;
    controller->presenting_ = ctx;
    bool covers = coversPresenter(controller->modalStyle_);
    std::vector<std::shared_ptr<ViewController>> leaving;
    // Example: R, on screen, presents A full screen. R goes to Disappearing and A to Appearing,
    // and at the end they are Disappeared and Appeared. With a style that does not cover, R stays
    // Appeared.
    if (covers && isShowing(*ctx)) leaving.push_back(host);
    std::weak_ptr<View> windowView = window->shared();
    TransitionRunner::run(
        animated, kPresentDuration, leaving, controller, {host, controller},
        [controller, windowView, animated] {
            // The appearance hooks have run by now. If the window is gone, the view is simply not
            // added, and the capture does not keep the window alive.
            auto w = windowView.lock();
            controller->beingPresented_ = true;
            auto& v = controller->view();
            if (w) {
                v->setFrame(w->bounds());
                w->addSubview(v);
                if (animated) addModalTransitionAnimation(*v, controller->transitionStyle_, true);
            }
        },
        [controller, host, covers] {
            controller->beingPresented_ = false;
            // A full-screen presentation takes the covered views out of the window.
            if (covers && host->presented_ == controller && host->view_ && host->view_->window() &&
                host->view_->superview() == host->view_->window())
                host->view_->removeFromSuperview();
        },
        std::move(completion));
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    RH_DCHECK_MAIN_THREAD();
    ViewController* ctx = presentationContext();
    ViewController* target = nullptr;
    // The target is the controller that presents, whichever side the call came from. If R presents
    // A and A presents B, a call on B or on A removes B, while a call on R removes both.
    if (ctx->presented_) target = ctx;
    else if (ctx->presenting_) target = ctx->presenting_;
    if (!target) {
        // Nothing to dismiss still counts as completion, delivered later from the run loop as in
        // the normal case.
        if (completion) RunLoop::main().post(std::move(completion));
        return;
    }
    if (target->transitioning_) {
        uiConsistencyFailure(UIRule::TransitionRunning, "dismissing from " + target->className());
        return;
    }
    std::vector<std::shared_ptr<ViewController>> chain;
    // Runs from the lowest presented controller to the topmost. The target presents something, so
    // the chain has at least one entry and front() below is valid.
    for (ViewController* c = target; c->presented_; c = c->presented_.get()) chain.push_back(c->presented_);
    for (auto& c : chain)
        if (c->transitioning_) {
            uiConsistencyFailure(UIRule::TransitionRunning, "dismissing " + c->className());
            return;
        }
    auto host = target->shared();
    // The lowest presentation decides whether the host was covered; styles further up the chain do
    // not concern it.
    bool uncovers = coversPresenter(chain.front()->modalStyle_);
    std::vector<std::shared_ptr<ViewController>> leaving;
    // Topmost first. Controllers already covered by a later one are Disappeared and are left out,
    // so they are not told to disappear twice.
    for (size_t i = chain.size(); i-- > 0;)
        if (isShowing(*chain[i])) leaving.push_back(chain[i]);
    // The top of the chain is the one in the window (full-screen ones below it were taken out).
    Window* window = nullptr;
    // The last match wins, so the window comes from the highest controller whose view is in one.
    for (auto& c : chain)
        if (c->view_ && c->view_->window()) window = c->view_->window();
    std::weak_ptr<View> windowView = window ? window->shared() : nullptr;
    std::vector<std::shared_ptr<ViewController>> busy = chain;
    busy.push_back(host);
    TransitionRunner::run(
        animated, kPresentDuration, leaving, uncovers && window ? host : nullptr, busy,
        [chain, host, windowView, uncovers, animated] {
            for (auto& c : chain) {
                c->beingDismissed_ = true;
                if (animated && c->view_ && c->view_->window())
                    addModalTransitionAnimation(*c->view_, c->transitionStyle_, false);
            }
            auto w = windowView.lock();
            // The presenter comes back under the presented views.
            if (uncovers && w && host->view_ && !host->view_->window()) {
                const auto& subs = w->subviews();
                auto it = std::find(subs.begin(), subs.end(), chain.front()->view_);
                // Goes directly beneath the lowest presented view: with subviews X and A the host
                // is inserted at index 1, giving X, host, A. If that view was itself taken out by
                // a covering presentation, the host goes to the bottom at index 0.
                w->insertSubviewAtIndex(host->view_, it == subs.end() ? 0 : size_t(it - subs.begin()));
                host->view_->setFrame(w->bounds());
            }
        },
        [chain, host] {
            for (auto& c : chain) {
                c->beingDismissed_ = false;
                if (c->view_ && c->view_->window()) c->view_->removeFromSuperview();
                c->presenting_ = nullptr;
                // The chain captured by this block still holds each controller, so cutting the
                // links here does not destroy one in the middle of the loop.
                c->presented_.reset();
            }
            if (host->presented_ == chain.front()) host->presented_.reset();
        },
        std::move(completion));
}

void ViewController::setNeedsStatusBarAppearanceUpdate() { StatusBar::shared().updateFromControllers(); }

// --- Dumps ---

void ViewController::describe(std::ostream& out) const {
    out << className();
    if (!title_.empty()) out << " \"" << title_ << "\"";
    out << " " << appearanceStateName(appearance_);
    // Reads the field directly, so dumping a tree does not load views as a side effect.
    if (!view_) out << " (view not loaded)";
}

namespace {
// Prints depth first, two spaces per level, with children before a presented controller. As
// presentedViewController also looks through ancestors, the check on the presenter keeps a
// presented controller under the one that truly presents it, not under each descendant.
void describeControllerInto(std::ostream& out, const ViewController& vc, int depth, const char* prefix) {
    for (int i = 0; i < depth; ++i) out << "  ";
    out << prefix;
    vc.describe(out);
    out << "\n";
    for (auto& c : vc.childViewControllers()) describeControllerInto(out, *c, depth + 1, "");
    // Presented controllers hang off their presentation context.
    if (!vc.parentViewController() || vc.definesPresentationContext)
        if (ViewController* p = vc.presentedViewController(); p && p->presentingViewController() == &vc)
            describeControllerInto(out, *p, depth + 1, "presented: ");
}
}  // namespace

std::string describeControllerTree(const ViewController& root) {
    std::ostringstream out;
    describeControllerInto(out, root, 0, "");
    return out.str();
}

}  // namespace rh
