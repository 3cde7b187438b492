/*
 * Lays out the navigation bar, toolbar and tab bar, and runs the two containers that own them: a
 * stack of controllers and a set of tabs. Stack changes go through transition(), which replaces
 * stack_, refreshes the bar and then swaps the views; the back swipe has its own path through
 * handleBackSwipe and finishInteractivePop. The bar keeps raw pointers to the navigation items of
 * the top two controllers, so updateBar must follow each change of stack_. Tab changes bracket the
 * swap of views with begin and end appearance calls, made only while the container itself is
 * showing.
 */
#include <algorithm>
#include <sstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {
// Appearing counts as showing, so a change made while the container is on its way in still sends
// its children appearance calls. The loaded test comes first: a container without a view has
// nothing on screen.
bool containerIsShowing(const ViewController& vc) {
    return vc.isViewLoaded() && (vc.appearanceState() == AppearanceState::Appeared ||
                                 vc.appearanceState() == AppearanceState::Appearing);
}
}  // namespace

// --- Bars ---

void NavigationBar::setBackgroundImage(ImagePtr image, BarMetrics metrics) {
    // A null image erases the entry for these metrics instead of storing a null, so the lookup
    // below falls back to its own "not found" result.
    if (image) backgrounds_[metrics] = std::move(image);
    else backgrounds_.erase(metrics);
}

// Null when no image was set for exactly these metrics; there is no fallback to another entry of
// the map.
ImagePtr NavigationBar::backgroundImageForBarMetrics(BarMetrics metrics) const {
    auto it = backgrounds_.find(metrics);
    return it == backgrounds_.end() ? nullptr : it->second;
}

namespace {
// Takes the views off the bar and forgets them. An item's view may have been added to another bar
// since, and removing it blindly would take it away from there, hence the superview test.
void navBarDetach(std::vector<std::shared_ptr<View>>& views, View* bar) {
    for (auto& v : views)
        if (v->superview() == bar) v->removeFromSuperview();
    views.clear();
}

// The views of the items in the same order, which is the order the layout places them in.
std::vector<std::shared_ptr<View>> barItemViews(const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    std::vector<std::shared_ptr<View>> out;
    for (auto& item : items)
        if (item) out.push_back(item->view());
    return out;
}
}  // namespace

// Rebuilds the bar's subviews from topItem_ and backItem_. Everything the bar put up before comes
// down first, so it can be called again at any time; without a top item the bar stays empty. The
// back button is kept for reuse, while the title label is made anew.
void NavigationBar::reloadItems() {
    navBarDetach(leftViews_, this);
    navBarDetach(rightViews_, this);
    if (backButton_) backButton_->removeFromSuperview();
    // A custom title view belongs to its item and may by now sit in another bar, so it is removed
    // only if it is still here.
    if (titleView_ && titleView_->superview() == this) titleView_->removeFromSuperview();
    titleView_ = nullptr;
    if (!topItem_) return;

    // Left items take the place of the back button: it is considered only when there are none,
    // when a controller lies below and when the top item does not hide it.
    if (!topItem_->leftBarButtonItems.empty()) {
        leftViews_ = barItemViews(topItem_->leftBarButtonItems);
    } else if (backItem_ && !topItem_->hidesBackButton) {
        if (!backButton_) {
            backButton_ = Button::buttonWithType(Button::Type::System);
            backButton_->setAccessibilityIdentifier("nav.back");
            // The bar owns the button and the button owns this action, so a strong reference to
            // the bar would form a cycle and keep both alive.
            std::weak_ptr<Responder> weak = weak_from_this();
            backButton_->addAction("backTapped",
                                   [weak](Control&) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       auto* bar = static_cast<NavigationBar*>(self.get());
                                       // onBack_ is read at the moment of the tap, so the handler
                                       // can be replaced by updateBar without making a new button.
                                       if (bar->onBack_) bar->onBack_();
                                   },
                                   ControlEvent::TouchUpInside);
        }
        // The text comes from backBarButtonItem if the item below has one, otherwise from that
        // item's title. An empty result from either becomes the localized "Back"; a
        // backBarButtonItem with an empty title does not fall through to the item's own title.
        std::string title = backItem_->backBarButtonItem ? backItem_->backBarButtonItem->title : backItem_->title;
        if (title.empty()) title = Bundle::main().localizedString("Back");  // in the app's language
        backButton_->setTitle(title, ControlStates::Normal);
        Size fit = backButton_->sizeThatFits({0, 0});
        // Eight points of padding on each side, but at least 44 wide to stay easy to hit: a fitted
        // width of 20 gives 36 and becomes 44, a width of 60 gives 76.
        backButton_->setFrame(Rect(0, 0, std::max(44.0, fit.width + 16), 44));
        addSubview(backButton_);
    }
    rightViews_ = barItemViews(topItem_->rightBarButtonItems);
    for (auto& v : leftViews_) addSubview(v);
    for (auto& v : rightViews_) addSubview(v);

    if (topItem_->titleView) {
        titleView_ = topItem_->titleView;
    } else if (!topItem_->title.empty()) {
        auto label = std::make_shared<Label>();
        label->setAccessibilityIdentifier("nav.title");
        label->setFont(titleFont.value_or(Font::boldSystemFont(17)));
        if (titleColor) label->setTextColor(*titleColor);
        label->setTextAlignment(TextAlignment::Center);
        label->setText(topItem_->title);
        Size s = label->intrinsicContentSize();
        // The label needs its measured size before layoutItems runs, since placing a view keeps
        // the height its frame already has.
        label->setFrame(Rect(0, 0, s.width, s.height));
        titleView_ = label;
    }
    if (titleView_) addSubview(titleView_);
    layoutItems();
}

// Places the back button and left items from the left edge inwards, the right items from the right
// edge inwards, and the title in what remains. Sizes of the bar items are taken from their frames
// and left alone. After the loops, left and right bound the free room, with the spacing already
// taken off.
void NavigationBar::layoutItems() {
    double w = bounds().width(), h = bounds().height();
    // Moves a view to x and centres it vertically on a whole point, keeping its size: a view 21
    // high in a bar 44 high gets y = 11.5, rounded to 12.
    auto place = [h](View& v, double x) {
        Size s = v.frame().size;
        v.setFrame(Rect(x, std::round((h - s.height) / 2), s.width, s.height));
    };
    double left = kEdgeMargin;
    // The back button outlives the times it is shown, so being a subview of the bar is what tells
    // whether it takes up room.
    if (backButton_ && backButton_->superview() == this) {
        place(*backButton_, left);
        left += backButton_->frame().width() + kItemSpacing;
    }
    for (auto& v : leftViews_) {
        place(*v, left);
        left += v->frame().width() + kItemSpacing;
    }
    // Runs backwards from the edge, so the first right item is the outermost one.
    double right = w - kEdgeMargin;
    for (auto& v : rightViews_) {
        right -= v->frame().width();
        place(*v, right);
        right -= kItemSpacing;
    }
    if (!titleView_) return;
    // The bar's own title label takes the title font and colour as they are now (fields a page may
    // write after the label was made) and is measured again in them.
    if (auto* label = topItem_ && titleView_ != topItem_->titleView ? dynamic_cast<Label*>(titleView_.get()) : nullptr) {
        const Font font = titleFont.value_or(Font::boldSystemFont(17));
        if (label->font() != font) label->setFont(font);
        if (titleColor && label->textColor() != *titleColor) label->setTextColor(*titleColor);
        const Rect f = titleView_->frame();
        // Only the height changes here; the width is worked out below from the free room. A larger
        // font would otherwise be clipped to the old height.
        titleView_->setFrame(Rect(f.x(), f.y(), f.width(), label->intrinsicContentSize().height));
    }
    // Centred in the bar, moved (then narrowed) to stay clear of the items on either side.
    double room = std::max(0.0, right - left);
    // A label can be measured again on each pass, so its width is simply the smaller of its text
    // and the room. Other title views have only their frame, which the bar itself narrows, so
    // their wanted width must be remembered.
    double tw = titleView_->frame().width();
    if (dynamic_cast<Label*>(titleView_.get())) {
        tw = std::min(titleView_->intrinsicContentSize().width, room);
    } else {
        // A width other than the one the bar gave it last is its owner's.
        if (placedTitle_.lock() != titleView_ || tw != titleShownWidth_) {
            placedTitle_ = titleView_;
            titleOwnWidth_ = tw;
        }
        // Example: a view 200 wide with 150 of room is shown at 150. On the next pass its width
        // equals titleShownWidth_, so 200 is still taken as its own, and when the room grows to
        // 250 it gets its 200 back.
        tw = std::min(titleOwnWidth_, room);
        titleShownWidth_ = tw;
    }
    // Example: in a bar 320 wide with left = 100 and right = 310, a title 200 wide would be
    // centred at x = 60. That overlaps the left items, so it moves to 100 and ends at 300, clear
    // of the right ones.
    double x = (w - tw) / 2;
    if (x < left) x = left;
    if (x + tw > right) x = right - tw;
    // The new width must be in the frame before place() runs, because place() reads the size from
    // there; it then sets the vertical position.
    titleView_->setFrame(Rect(x, titleView_->frame().y(), tw, titleView_->frame().height()));
    place(*titleView_, x);
}

void NavigationBar::layoutSubviews() {
    // Fields written without their setters show from the next pass on.
    if (topItem_) {
        // With a custom title view, the view shown must be that very one. Without one, a label
        // must exist exactly when the title is non-empty, and must carry the same text.
        bool stale = (topItem_->titleView ? titleView_ != topItem_->titleView
                                          : (!topItem_->title.empty()) != bool(titleView_) ||
                                                (titleView_ && static_cast<Label*>(titleView_.get())->text() != topItem_->title)) ||
                     leftViews_.size() != topItem_->leftBarButtonItems.size() ||
                     rightViews_.size() != topItem_->rightBarButtonItems.size();
        if (stale) {
            reloadItems();
            // reloadItems has already laid the bar out at its end, so a second layout here would
            // be wasted.
            return;
        }
    }
    layoutItems();
}

// Detaches the old views before items_ is replaced and lays out at once, so the new views have
// their frames when this returns instead of at the next layout pass.
void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    navBarDetach(itemViews_, this);
    items_ = std::move(items);
    itemViews_ = barItemViews(items_);
    for (auto& v : itemViews_) addSubview(v);
    layoutSubviews();
}

// Works in two passes: the first adds up the fixed widths and counts the flexible spaces, the
// second places the views from left to right with the space left over shared out among them.
void Toolbar::layoutSubviews() {
    double w = bounds().width(), h = bounds().height();
    double fixed = 0;
    int flexible = 0;
    for (size_t i = 0; i < items_.size() && i < itemViews_.size(); ++i) {
        const auto& item = *items_[i];
        if (item.systemItem == BarButtonItem::SystemItem::FlexibleSpace) ++flexible;
        else if (item.systemItem == BarButtonItem::SystemItem::FixedSpace) fixed += item.width;
        else fixed += itemViews_[i]->frame().width();
        // The standard gap goes only between two neighbours that are both real items; a space on
        // either side replaces it. The second pass must use the same condition, or the total would
        // no longer match what is placed.
        if (i > 0 && !item.isSpace() && !items_[i - 1]->isSpace()) fixed += NavigationBar::kItemSpacing;
    }
    // Example: if 200 points are left after margins, widths and gaps, two flexible spaces get 100
    // each. When the content is wider than the bar the share is 0 rather than negative, and the
    // items run on past the right margin.
    double share = flexible ? std::max(0.0, (w - 2 * NavigationBar::kEdgeMargin - fixed) / flexible) : 0;
    double x = NavigationBar::kEdgeMargin;
    for (size_t i = 0; i < items_.size() && i < itemViews_.size(); ++i) {
        const auto& item = *items_[i];
        auto& v = *itemViews_[i];
        if (i > 0 && !item.isSpace() && !items_[i - 1]->isSpace()) x += NavigationBar::kItemSpacing;
        double iw = item.systemItem == BarButtonItem::SystemItem::FlexibleSpace ? share
                    : item.systemItem == BarButtonItem::SystemItem::FixedSpace  ? item.width
                                                                                : v.frame().width();
        double ih = v.frame().height();
        // The frame's width is held at zero or more, but x advances by the raw width. A fixed
        // space of negative width therefore pulls the items after it to the left.
        v.setFrame(Rect(x, std::round((h - ih) / 2), std::max(0.0, iw), ih));
        x += iw;
    }
}

void NavigationBar::describe(std::ostream& out) const {
    View::describe(out);
    if (topItem_ && !topItem_->title.empty()) out << " title=\"" << topItem_->title << "\"";
}

// The alongside block runs right away, during this call; only the completion is kept. The
// navigation controller runs the completions after the views have been swapped and the parents
// updated, with the context as it stands then, including whether a swipe was cancelled.
void TransitionCoordinator::animateAlongsideTransition(std::function<void(const TransitionContext&)> alongside,
                                                       std::function<void(const TransitionContext&)> completion) {
    if (alongside) alongside(context_);
    if (completion) completions_.push_back(std::move(completion));
}

// Called from finishInteractivePop when the finger lifts or the swipe fails, before the remaining
// time runs out. A push or pop that was not swiped does not call these.
void TransitionCoordinator::notifyWhenInteractionChangesUsingBlock(std::function<void(const TransitionContext&)> h) {
    if (h) interactionHandlers_.push_back(std::move(h));
}

// --- Navigation controller ---

NavigationController::NavigationController()
    : bar_(std::make_shared<NavigationBar>()), toolbar_(std::make_shared<Toolbar>()),
      content_(std::make_shared<View>()), backSwipe_(std::make_shared<ScreenEdgePanGestureRecognizer>()) {
    // The bars and the content view exist from construction, not from loadView, since updateBar
    // and updateToolbar fill them on stack changes made before the view is loaded. The toolbar
    // stays hidden until setToolbarHidden shows it.
    toolbar_->setHidden(true);
}

std::shared_ptr<NavigationController> NavigationController::withRootViewController(std::shared_ptr<ViewController> root) {
    return withRoot<NavigationController>(std::move(root));
}

// The content view fills the whole screen and is added first, so the bar and the toolbar lie over
// it rather than taking room from it. The bar starts 20 points down, below the status bar.
void NavigationController::loadView() {
    Rect screen = Screen::mainBounds();
    auto root = std::make_shared<View>(screen);
    content_->setFrame(root->bounds());
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(content_);
    bar_->setFrame(Rect(0, 20, screen.width(), kBarHeight));
    bar_->setAutoresizingMask(Autoresizing::FlexibleWidth);
    root->addSubview(bar_);
    toolbar_->setFrame(Rect(0, screen.height() - kToolbarHeight, screen.width(), kToolbarHeight));
    toolbar_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    root->addSubview(toolbar_);
    setView(root);
    // A stack set before loading has no view in place yet. This must come after setView, because
    // layoutChildView does nothing until the controller's own view is loaded.
    if (auto top = stack_.empty() ? nullptr : stack_.back()) layoutChildView(*top);
}

void NavigationController::viewDidLoad() {
    // The recognizer is a member, so its target must not hold the controller strongly. Old targets
    // are dropped first, so a second load does not make one swipe act twice.
    std::weak_ptr<Responder> weak = weak_from_this();
    backSwipe_->removeAllTargets();
    backSwipe_->addTarget([weak](GestureRecognizer& g) {
        if (auto self = weak.lock()) static_cast<NavigationController*>(self.get())->handleBackSwipe(g);
    });
    view()->addGestureRecognizer(backSwipe_);
    updateBar();
}

// Gives the child's view the full content area and adds it if it is not there already. A view
// already in place is not added again, which leaves the order of the subviews as it is. Without a
// loaded container it does nothing; loadView then catches up.
void NavigationController::layoutChildView(ViewController& child) {
    if (!isViewLoaded()) return;
    auto& v = child.view();
    v->setFrame(content_->bounds());
    v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    if (v->superview() != content_.get()) content_->addSubview(v);
}

// Brings everything that depends on the stack up to date: the bar's items, its callbacks, the
// toolbar, the swipe and the tab bar. Call it after stack_ has its new value and while the
// controllers in it are alive, since the bar is given plain pointers into them.
void NavigationController::updateBar() {
    bar_->topItem_ = stack_.empty() ? nullptr : &stack_.back()->navigationItem();
    // The back item is the second from the top: for a stack of A, B, C it is B's. With fewer than
    // two controllers there is none, and so no back button.
    bar_->backItem_ = stack_.size() < 2 ? nullptr : &stack_[stack_.size() - 2]->navigationItem();
    std::weak_ptr<Responder> weakBar = bar_;
    auto reload = [weakBar] {
        if (auto bar = weakBar.lock()) static_cast<NavigationBar*>(bar.get())->reloadItems();
    };
    // Both items report changes, because the title of the one below is the text of the back
    // button.
    if (bar_->topItem_) bar_->topItem_->onChange_ = reload;
    if (bar_->backItem_) bar_->backItem_->onChange_ = reload;
    std::weak_ptr<Responder> weak = weak_from_this();
    bar_->onBack_ = [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto* nav = static_cast<NavigationController*>(self.get());
        // Quick repeated taps can reach this during a running pop. They are dropped here without a
        // word, whereas popViewControllerAnimated would report a consistency failure.
        if (nav->viewControllers().size() > 1 && !nav->isTransitioning()) nav->popViewControllerAnimated(true);
    };
    bar_->reloadItems();
    updateToolbar();
    backSwipe_->setEnabled(stack_.size() > 1);
    // A controller in the stack may ask for the tab bar to be hidden, so a push or pop can change
    // its visibility.
    if (auto* tabs = tabBarController()) tabs->updateTabBarVisibility();
}

void NavigationController::updateToolbar() {
    toolbar_->setItems(stack_.empty() ? std::vector<std::shared_ptr<BarButtonItem>>{} : stack_.back()->toolbarItems());
}

// Looks one step beyond the stack: what the top controller presents covers it and counts as
// visible. Null for an empty stack.
ViewController* NavigationController::visibleViewController() const {
    ViewController* top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

std::vector<ViewController*> NavigationController::childrenForAppearance() const {
    if (ViewController* top = topViewController(); top && top->isViewLoaded() && top->view_->window() == (view_ ? view_->window() : nullptr))
        return {top};
    if (ViewController* top = topViewController()) return {top};
    return {};
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (animated) View::animateWithDuration(0.2, [&] { bar_->setHidden(hidden); });
    else bar_->setHidden(hidden);
}

void NavigationController::setToolbarHidden(bool hidden, bool) { toolbar_->setHidden(hidden); }

// Checks first and changes last: a refused push leaves the stack as it was. A null controller is
// ignored silently; a navigation controller, one already in use and a push during a transition are
// reported.
void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    RH_DCHECK_MAIN_THREAD();
    if (!controller) return;
    if (dynamic_cast<NavigationController*>(controller.get())) {
        uiConsistencyFailure(UIRule::PushedNavigation, controller->className() + " pushed onto " + className());
        return;
    }
    // A controller has one parent and one view, so it cannot stand in two places. Being presented
    // modally rules it out as well.
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end() || controller->parentViewController() ||
        controller->presentingViewController()) {
        uiConsistencyFailure(UIRule::PushedTwice, controller->className() + " is already in a stack or a container");
        return;
    }
    if (isTransitioning()) {
        uiConsistencyFailure(UIRule::TransitionRunning, "push of " + controller->className() + " onto " + className());
        return;
    }
    auto next = stack_;
    next.push_back(controller);
    transition(std::move(next), animated, true);
}

// Returns the controller taken off, or null if nothing was popped. The root cannot be popped: with
// fewer than two controllers this does nothing and reports nothing.
std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    RH_DCHECK_MAIN_THREAD();
    if (stack_.size() < 2) return nullptr;
    if (isTransitioning()) {
        uiConsistencyFailure(UIRule::TransitionRunning, "pop from " + className());
        return nullptr;
    }
    // Keeps the controller alive for the caller, since transition replaces stack_.
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    transition(std::move(next), animated, false);
    return popped;
}

// Pops everything above the target and returns it from bottom to top: with A, B, C, D and target B
// the result is C, D. If the target is already on top the result is empty and no transition runs.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* target,
                                                                                       bool animated) {
    RH_DCHECK_MAIN_THREAD();
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == target; });
    if (it == stack_.end()) {
        uiConsistencyFailure(UIRule::BadArgument, "pop to a controller that is not in the stack");
        return {};
    }
    if (isTransitioning()) {
        uiConsistencyFailure(UIRule::TransitionRunning, "pop from " + className());
        return {};
    }
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    if (popped.empty()) return {};
    transition(std::vector<std::shared_ptr<ViewController>>(stack_.begin(), it + 1), animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    RH_DCHECK_MAIN_THREAD();
    // front() on an empty vector is undefined, so the empty stack is handled here. With the root
    // alone, popToViewController finds nothing above it and returns an empty list.
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

// The whole list is checked before anything changes, so a bad entry leaves the present stack
// intact. An empty list is accepted and empties the stack.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    RH_DCHECK_MAIN_THREAD();
    for (size_t i = 0; i < controllers.size(); ++i) {
        auto& c = controllers[i];
        if (!c || dynamic_cast<NavigationController*>(c.get())) {
            uiConsistencyFailure(UIRule::PushedNavigation, "a navigation controller in a stack");
            return;
        }
        // Searches only the entries before this one: in A, B, A the third finds the first.
        // Controllers that are already children of this container are allowed, so a stack can be
        // reordered or cut down.
        if (std::find(controllers.begin(), controllers.begin() + long(i), c) != controllers.begin() + long(i) ||
            (c->parentViewController() && c->parentViewController() != this)) {
            uiConsistencyFailure(UIRule::PushedTwice, c->className() + " twice in a stack or in another container");
            return;
        }
    }
    if (isTransitioning()) {
        uiConsistencyFailure(UIRule::TransitionRunning, "setViewControllers on " + className());
        return;
    }
    bool isPush = !controllers.empty() &&
                  std::find(stack_.begin(), stack_.end(), controllers.back()) == stack_.end();
    transition(std::move(controllers), animated, isPush);
}

// The one way to a new stack besides the completed swipe. It works out who comes and goes, updates
// parents, stack and bar, and then either finishes at once or hands the view change to
// TransitionRunner. Callers have already checked that no transition is running.
void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> newStack, bool animated, bool) {
    // Captured by the closures below, so the controller lives until the transition is over even if
    // its owner lets go of it.
    auto self = std::static_pointer_cast<NavigationController>(shared());
    std::shared_ptr<ViewController> oldTop = stack_.empty() ? nullptr : stack_.back();
    std::shared_ptr<ViewController> newTop = newStack.empty() ? nullptr : newStack.back();
    std::vector<std::shared_ptr<ViewController>> removed, added;
    // Both lists compare the old stack with the new one, so they must be filled before stack_ is
    // overwritten.
    for (auto& c : stack_)
        if (std::find(newStack.begin(), newStack.end(), c) == newStack.end()) removed.push_back(c);
    for (auto& c : newStack)
        if (std::find(stack_.begin(), stack_.end(), c) == stack_.end()) added.push_back(c);
    for (auto& a : added) {
        addChildViewController(a);
        a->movingToParent_ = true;
    }
    // The moving flags go up before any appearance call and come down in finish, so they hold for
    // the whole transition.
    for (auto& r : removed) r->movingFromParent_ = true;
    stack_ = std::move(newStack);
    updateBar();

    // The closing steps shared by both paths. The lists are captured by value, which keeps removed
    // controllers alive until they have been told that they left.
    auto finish = [self, oldTop, newTop, removed, added] {
        if (oldTop && oldTop != newTop && oldTop->view_ && oldTop->view_->superview() == self->content_.get())
            oldTop->view_->removeFromSuperview();
        for (auto& r : removed) {
            r->willMoveToParentViewController(nullptr);
            r->removeFromParentViewController();
            r->movingFromParent_ = false;
        }
        for (auto& a : added) {
            a->didMoveToParentViewController(self.get());
            a->movingToParent_ = false;
        }
    };

    // Nothing visible changes, so there is no animation, no coordinator and no delegate call.
    // Example: going from A, B, C to A, C removes B from under the same top controller and
    // finishes before this returns.
    if (!containerIsShowing(*this) || oldTop == newTop) {
        if (newTop) layoutChildView(*newTop);
        finish();
        return;
    }
    // Made before the delegate is told and before the runner starts, so work can be attached to
    // this transition from its first callback on.
    coordinator_ = std::make_unique<TransitionCoordinator>();
    coordinator_->context_ = {animated && View::areAnimationsEnabled(), false, false, oldTop.get(), newTop.get()};
    if (auto d = delegate_.lock(); d && newTop) d->navigationControllerWillShowViewController(*this, *newTop, animated);
    std::vector<std::shared_ptr<ViewController>> leaving;
    if (oldTop) leaving.push_back(oldTop);
    TransitionRunner::run(
        animated, kPushDuration, leaving, newTop, {self},
        [self, newTop] {
            if (newTop) self->layoutChildView(*newTop);
        },
        [self, finish, newTop, animated] {
            finish();
            // Moved out before its completions run: one of them may start another transition,
            // which fills coordinator_ anew, and the list being walked must not be destroyed by
            // that.
            auto coordinator = std::move(self->coordinator_);
            if (coordinator)
                for (auto& c : coordinator->completions_) c(coordinator->context_);
            if (auto d = self->delegate_.lock(); d && newTop)
                d->navigationControllerDidShowViewController(*self, *newTop, animated);
        },
        {});
}

// The swipe's whole course: Began sets up both controllers, and any of the ending states hands
// over to finishInteractivePop. stack_ is left alone meanwhile, so a swipe that is given up needs
// no stack change undone.
void NavigationController::handleBackSwipe(GestureRecognizer& g) {
    auto& pan = static_cast<PanGestureRecognizer&>(g);
    switch (g.state()) {
        case GestureRecognizerState::Began: {
            // A top item that hides its back button cannot be left by the swipe either.
            if (stack_.size() < 2 || isTransitioning() || !containerIsShowing(*this) ||
                stack_.back()->navigationItem().hidesBackButton)
                return;
            // These mark a swipe in progress. If Began was refused they stay null, and the end of
            // that gesture is then ignored.
            interactiveFrom_ = stack_.back();
            interactiveTo_ = stack_[stack_.size() - 2];
            // Set by hand, since this path does not go through TransitionRunner;
            // finishInteractivePop clears it when the swipe is over.
            transitioning_ = true;
            coordinator_ = std::make_unique<TransitionCoordinator>();
            coordinator_->context_ = {true, true, false, interactiveFrom_.get(), interactiveTo_.get()};
            interactiveFrom_->beginAppearanceTransition(false, true);
            interactiveTo_->beginAppearanceTransition(true, true);
            auto& below = interactiveTo_->view();
            below->setFrame(content_->bounds());
            // The lower controller's view had been taken out of the content when it was covered.
            // It goes back beneath the top one, which still hides it.
            content_->insertSubviewBelowSubview(below, interactiveFrom_->view_.get());
            return;
        }
        case GestureRecognizerState::Changed: return;
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed: {
            if (!interactiveFrom_) return;
            double width = view_ ? view_->bounds().width() : 1;
            // The part of the width covered. The divisor is at least 1, so a view without width
            // cannot cause a division by zero.
            double progress = pan.translationInView(view_.get()).x / std::max(1.0, width);
            double velocity = pan.velocityInView(view_.get()).x;
            // Far enough or fast enough completes the pop. At a width of 320, 170 points give 0.53
            // and complete it; 100 points give 0.31 and need more than 500 points a second. A
            // gesture that was cancelled or failed does not complete it, whatever its numbers.
            bool complete = g.state() == GestureRecognizerState::Ended && (progress > 0.5 || velocity > 500);
            finishInteractivePop(!complete);
            return;
        }
        case GestureRecognizerState::Possible: return;
    }
}

// Settles a swipe that handleBackSwipe began, so coordinator_ and both controllers must be set.
// Moving the two members out clears them, and a second ending event finds nothing to finish.
void NavigationController::finishInteractivePop(bool cancelled) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    auto from = std::move(interactiveFrom_);
    auto to = std::move(interactiveTo_);
    coordinator_->context_.cancelled = cancelled;
    coordinator_->context_.interactive = false;
    for (auto& h : coordinator_->interactionHandlers_) h(coordinator_->context_);
    if (cancelled) {
        // Given up: the top controller comes back, the one below goes away again.
        from->beginAppearanceTransition(true, true);
        to->beginAppearanceTransition(false, true);
    }
    // Half of a push's duration, however far the finger had travelled.
    double remaining = kPushDuration / 2;
    // Both controllers got a begin call in either case, so both get their end call here. After
    // that one view goes: the lower one if the swipe was given up, the upper one if it went
    // through.
    auto end = [self, from, to, cancelled] {
        from->endAppearanceTransition();
        to->endAppearanceTransition();
        if (cancelled) {
            if (to->view_ && to->view_->superview() == self->content_.get()) to->view_->removeFromSuperview();
        } else {
            if (from->view_ && from->view_->superview() == self->content_.get()) from->view_->removeFromSuperview();
            auto& s = self->stack_;
            s.erase(std::remove(s.begin(), s.end(), from), s.end());
            from->willMoveToParentViewController(nullptr);
            from->removeFromParentViewController();
            // Must follow the erase: until now the bar still points at the navigation item of the
            // controller that is leaving, which this closure keeps alive.
            self->updateBar();
        }
        // Cleared before the completions run, so they find the swipe already over.
        self->transitioning_ = false;
        auto coordinator = std::move(self->coordinator_);
        if (coordinator)
            for (auto& c : coordinator->completions_) c(coordinator->context_);
        StatusBar::shared().updateFromControllers();
    };
    // Without animations the end is still posted, not called directly, so the gesture's handler
    // returns first.
    if (View::areAnimationsEnabled()) RunLoop::main().postAfter(remaining, end);
    else RunLoop::main().post(end);
}

void NavigationController::describe(std::ostream& out) const {
    ViewController::describe(out);
    out << " stack=" << stack_.size();
}

// --- Tab bar controller ---

namespace {
// An item of the tab bar: a control the user taps.
class TabBarButton : public Control {
public:
    using Control::Control;
    int index = 0;
};
}  // namespace

// Divides the width evenly: five items in 320 points get 64 each. The early return keeps an empty
// bar from dividing by zero.
void TabBar::layoutSubviews() {
    if (itemViews_.empty()) return;
    double w = bounds().width() / double(itemViews_.size());
    for (size_t i = 0; i < itemViews_.size(); ++i) itemViews_[i]->setFrame(Rect(w * double(i), 0, w, bounds().height()));
}

TabBarController::TabBarController() : tabBar_(std::make_shared<TabBar>()), content_(std::make_shared<View>()) {}

void TabBarController::loadView() {
    Rect screen = Screen::mainBounds();
    auto root = std::make_shared<View>(screen);
    content_->setFrame(root->bounds());
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(content_);
    tabBar_->setFrame(Rect(0, screen.height() - kTabBarHeight, screen.width(), kTabBarHeight));
    tabBar_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    root->addSubview(tabBar_);
    setView(root);
    // The tabs may have been set before the view was loaded; the selected one's view is put in
    // place now. The views of the other tabs are not asked for until they are selected.
    if (auto* sel = selectedViewController()) {
        auto& v = sel->view();
        v->setFrame(content_->bounds());
        content_->addSubview(v);
    }
    rebuildItems();
}

// Null when there are no tabs, where selected_ is -1, and for any index outside the list.
ViewController* TabBarController::selectedViewController() const {
    return selected_ >= 0 && size_t(selected_) < controllers_.size() ? controllers_[size_t(selected_)].get() : nullptr;
}

// Only the selected tab takes part when the container itself appears or disappears; the others are
// not on screen.
std::vector<ViewController*> TabBarController::childrenForAppearance() const {
    if (auto* s = selectedViewController()) return {s};
    return {};
}

// Replaces the tabs and keeps the present selection if that controller is in the new list. The
// begin calls come before the views change and the end calls after, as in select().
void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    RH_DCHECK_MAIN_THREAD();
    std::shared_ptr<ViewController> oldSelected =
        selected_ >= 0 && size_t(selected_) < controllers_.size() ? controllers_[size_t(selected_)] : nullptr;
    // All entries are checked before anything is touched, so a refused list leaves tabs and
    // selection as they were.
    for (auto& c : controllers)
        if (!c || (c->parentViewController() && c->parentViewController() != this)) {
            uiConsistencyFailure(UIRule::PushedTwice, "a tab's controller is in another container");
            return;
        }
    auto it = std::find(controllers.begin(), controllers.end(), oldSelected);
    // Example: with B selected in A, B, C, the list C, B selects index 1, since B survives. The
    // list D, E selects 0, and an empty list gives -1.
    int newIndex = it != controllers.end() ? int(it - controllers.begin()) : (controllers.empty() ? -1 : 0);
    std::shared_ptr<ViewController> newSelected = newIndex >= 0 ? controllers[size_t(newIndex)] : nullptr;
    bool showing = containerIsShowing(*this);
    if (newSelected != oldSelected) {
        if (oldSelected && showing) oldSelected->beginAppearanceTransition(false, false);
        if (newSelected && showing) newSelected->beginAppearanceTransition(true, false);
        if (oldSelected && oldSelected->view_ && oldSelected->view_->superview() == content_.get())
            oldSelected->view_->removeFromSuperview();
    }
    // Walks a copy, so a callback that changes controllers_ cannot invalidate the loop.
    for (auto& old : std::vector<std::shared_ptr<ViewController>>(controllers_))
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) {
            old->willMoveToParentViewController(nullptr);
            old->removeFromParentViewController();
        }
    for (auto& c : controllers)
        if (c->parentViewController() != this) {
            addChildViewController(c);
            c->didMoveToParentViewController(this);
        }
    controllers_ = std::move(controllers);
    selected_ = newIndex;
    if (newSelected != oldSelected) {
        // If the container's view is not loaded, adding the tab's view is left to loadView.
        if (newSelected && isViewLoaded()) {
            auto& v = newSelected->view();
            v->setFrame(content_->bounds());
            content_->addSubview(v);
        }
        if (oldSelected && showing) oldSelected->endAppearanceTransition();
        if (newSelected && showing) newSelected->endAppearanceTransition();
    }
    // Each button's action carries a fixed index, so the buttons are made again whenever the list
    // changes.
    if (isViewLoaded()) rebuildItems();
    updateTabBarVisibility();
    StatusBar::shared().updateFromControllers();
}

void TabBarController::setSelectedIndex(int index) {
    RH_DCHECK_MAIN_THREAD();
    // An index out of range is a mistake of the calling code and is reported; the same index from
    // a tap is dropped quietly.
    if (index < 0 || size_t(index) >= controllers_.size()) {
        uiConsistencyFailure(UIRule::BadArgument, "tab index " + std::to_string(index) + " of " +
                                                      std::to_string(controllers_.size()));
        return;
    }
    select(index);
}

void TabBarController::setSelectedViewController(const ViewController* controller) {
    RH_DCHECK_MAIN_THREAD();
    auto it = std::find_if(controllers_.begin(), controllers_.end(), [&](auto& c) { return c.get() == controller; });
    if (it == controllers_.end()) {
        uiConsistencyFailure(UIRule::BadArgument, "selecting a controller that is not a tab");
        return;
    }
    select(int(it - controllers_.begin()));
}

// Switches to another tab without asking or telling the delegate. The index must be valid, which
// the callers check; selecting the present tab again does nothing.
void TabBarController::select(int index) {
    if (index == selected_) return;
    auto oldSelected = selected_ >= 0 ? controllers_[size_t(selected_)] : nullptr;
    auto newSelected = controllers_[size_t(index)];
    bool showing = containerIsShowing(*this);
    // Tab switches happen at once: will, will, did, did in one go.
    if (oldSelected && showing) oldSelected->beginAppearanceTransition(false, false);
    if (showing) newSelected->beginAppearanceTransition(true, false);
    // The old view leaves before the new one is added, so the content view holds one tab's view at
    // a time.
    if (oldSelected && oldSelected->view_ && oldSelected->view_->superview() == content_.get())
        oldSelected->view_->removeFromSuperview();
    selected_ = index;
    if (isViewLoaded()) {
        auto& v = newSelected->view();
        v->setFrame(content_->bounds());
        content_->addSubview(v);
    }
    if (oldSelected && showing) oldSelected->endAppearanceTransition();
    if (showing) newSelected->endAppearanceTransition();
    // The existing buttons are kept; only their selected state follows the new index.
    for (size_t i = 0; i < tabBar_->itemViews_.size(); ++i)
        static_cast<Control*>(tabBar_->itemViews_[i].get())->setSelected(int(i) == selected_);
    updateTabBarVisibility();
    StatusBar::shared().updateFromControllers();
}

// What a tap does, as opposed to a change made by code: the delegate may refuse it and is told
// afterwards. Tapping the tab that is already selected takes its navigation stack back to the
// root, and the delegate is told in that case too.
void TabBarController::tapTabBarItemAtIndex(int index) {
    RH_DCHECK_MAIN_THREAD();
    if (index < 0 || size_t(index) >= controllers_.size()) return;
    auto target = controllers_[size_t(index)];
    if (auto d = delegate_.lock())
        if (!d->tabBarControllerShouldSelectViewController(*this, *target).value_or(true)) return;
    if (index == selected_) {
        if (auto* nav = dynamic_cast<NavigationController*>(target.get())) nav->popToRootViewControllerAnimated(true);
    } else {
        select(index);
    }
    if (auto d = delegate_.lock()) d->tabBarControllerDidSelectViewController(*this, *target);
}

void TabBarController::setTabBarHidden(bool hidden, bool animated) {
    // The wish is stored apart from the bar's hidden state, so a pushed screen that hides the bar
    // does not overwrite it.
    hiddenByScreens_ = hidden;
    if (animated) View::animateWithDuration(0.2, [&] { updateTabBarVisibility(); });
    else updateTabBarVisibility();
}

// The bar hides if the screens asked for it or if any controller in the selected tab's stack does,
// not just the top one. With a list, a detail that hides the bar and a further page on top, it
// stays hidden until the detail is popped.
void TabBarController::updateTabBarVisibility() {
    bool pushedHides = false;
    if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController()))
        for (const auto& c : nav->viewControllers()) pushedHides = pushedHides || c->hidesBottomBarWhenPushed;
    tabBar_->setHidden(hiddenByScreens_ || pushedHides);
}

// Makes one button per tab, with the identifiers "tab.0", "tab.1" and so on. The old buttons are
// removed from the view first, as clearing the list alone would leave them on the bar.
void TabBarController::rebuildItems() {
    for (auto& v : tabBar_->itemViews_) v->removeFromSuperview();
    tabBar_->itemViews_.clear();
    // The controller owns the bar and so the buttons; their actions refer back to it weakly to
    // avoid a cycle.
    std::weak_ptr<Responder> weak = weak_from_this();
    for (size_t i = 0; i < controllers_.size(); ++i) {
        auto button = std::make_shared<TabBarButton>();
        button->index = int(i);
        button->setAccessibilityIdentifier("tab." + std::to_string(i));
        button->setSelected(int(i) == selected_);
        button->addAction("tabBarItemTapped",
                          [weak, i](Control&) {
                              if (auto self = weak.lock())
                                  static_cast<TabBarController*>(self.get())->tapTabBarItemAtIndex(int(i));
                          },
                          ControlEvent::TouchUpInside);
        // Inserted at the tab's own index, so the buttons lie in tab order beneath any other
        // subview of the bar.
        tabBar_->insertSubviewAtIndex(button, i);
        tabBar_->itemViews_.push_back(button);
    }
    // The new buttons have no frames yet; the bar's next layout pass shares out the width among
    // them.
    tabBar_->setNeedsLayout();
}

void TabBarController::describe(std::ostream& out) const {
    ViewController::describe(out);
    out << " selected=" << selected_;
}

}  // namespace rh
