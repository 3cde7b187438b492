#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

// Views marked by setNeedsLayout, laid out by one posted task. Each entry keeps the view's plain
// pointer beside the weak one, good while the weak one has not expired.
struct LayoutQueueEntry {
    std::weak_ptr<Responder> ref;
    View* view;
};
struct LayoutQueue {
    std::vector<LayoutQueueEntry> views;
    bool posted = false;
};
LayoutQueue& layoutQueue() {
    static LayoutQueue q;
    return q;
}

}  // namespace

void View::runLayoutQueue() {
    auto& q = layoutQueue();
    q.posted = false;
    auto views = std::move(q.views);
    q.views.clear();
    for (auto& e : views) {
        // A view still there (not expired: the plain pointers up its tree are good) whose root has
        // no mark: the root's layoutIfNeeded would do nothing, so the view is not locked for it
        // (the common case: the views were laid out by hand after they were marked).
        if (e.ref.expired()) continue;
        View* root = e.view;
        while (root->superview_) root = root->superview_;
        if (!(root->layoutMarks_ & (kNeedsLayout | kDirtySubtree))) continue;
        auto r = e.ref.lock();
        if (!r) continue;
        root->layoutIfNeeded();
    }
    // The queue keeps its room for the next pass (nothing allocated per pass once warm), unless
    // views were queued meanwhile.
    views.clear();
    if (q.views.empty()) q.views.swap(views);
}

namespace ui_internal {
void resetLayoutQueueForTesting() {
    layoutQueue().views.clear();
    layoutQueue().posted = false;
}
}  // namespace ui_internal

View::View(Rect frame) : View(frame, std::make_shared<Layer>()) {}

View::View(Rect frame, std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {
    layer_->view_ = this;
    // The geometry moves into the view (with what was set on the layer before, if anything).
    geometry_ = *layer_->geometry_;
    layer_->geometry_ = &geometry_;
    if (!finiteOrReport("frame", frame.x(), frame.y(), frame.width(), frame.height())) frame = Rect();
    geometry_.position = frame.center();
    geometry_.bounds = Rect(0, 0, frame.width(), frame.height());
}

View::~View() {
    Layer::markDrawingChanged();  // a renderer may hold its address from the last frame
    for (auto& s : subviews_) s->superview_ = nullptr;
    ++treeStamp_;
    for (auto& g : recognizers_) g->view_ = nullptr;
    for (auto& c : constraints_) c->owner_ = nullptr;
    layer_->view_ = nullptr;
    // A layer kept after its view takes its geometry back.
    if (layer_->geometry_ == &geometry_) {
        layer_->ownGeometry_ = geometry_;
        layer_->geometry_ = &layer_->ownGeometry_;
    }
}

bool View::reportNaN(const char* what) {
    uiConsistencyFailure(UIRule::NaNGeometry, std::string(what) + " of " + className());
    return false;
}

void View::setFrame(const Rect& frame) {
    // Nothing moves (outside an animation block, where a set records nothing): the set would store
    // the position and size already there. This catches the frames whose origin does not survive
    // the round trip through the centre (x + w / 2 - w / 2 != x), which a layout pass would set
    // again on every pass. It comes before the NaN check, which it cannot hide: with a NaN among
    // the four values the centre or the size differs from any stored one. The rest is a function
    // of its own, so that this test (a layout pass's common case) runs without a stack frame.
    if (geometry_.identity && gAnimationCaptureDepth == 0 && frame.center() == geometry_.position &&
        frame.size == geometry_.bounds.size)
        return;
    setFrameMoving(frame);
}

[[gnu::noinline]] void View::setFrameMoving(const Rect& frame) {
    if (!finiteOrReport("frame", frame.x(), frame.y(), frame.width(), frame.height())) return;
    // Nothing moves either when the frame is the one the layer reports (whose size, untransformed,
    // is the bounds' size: a new size is a move without building that frame). Of the same size,
    // that frame's origin is the one compared, worked out as LayerGeometry::frame does.
    if (geometry_.identity && frame.size == geometry_.bounds.size) {
        if (frame.origin.x == -geometry_.bounds.width() / 2 + geometry_.position.x &&
            frame.origin.y == -geometry_.bounds.height() / 2 + geometry_.position.y)
            return;
        // Of the same size, outside an animation block (where the bounds' set is recorded): a
        // move alone, the bounds already those the layer's frame set would store.
        if (gAnimationCaptureDepth == 0) {
            layer_->setPosition(frame.center());
            return;
        }
    }
    Size old = bounds().size;
    layer_->setFrame(frame);
    if (bounds().size != old) {
        // Tested here as well: a view without subviews (a cell's content view) skips the call.
        if (!subviews_.empty()) autoresizeSubviews(old);
        if (newSizeNeedsLayout()) setNeedsLayout();
    }
}

void View::setBounds(Rect b) {
    if (!finiteOrReport("bounds", b.x(), b.y(), b.width(), b.height())) return;
    Size old = bounds().size;
    layer_->setBounds(b);
    if (b.size != old) {
        autoresizeSubviews(old);
        if (newSizeNeedsLayout()) setNeedsLayout();
    }
}

void View::setBoundsOrigin(double x, double y) {
    if (gAnimationCaptureDepth == 0 && x == x && y == y) {
        Layer::markDrawingChanged();  // what the layer's setBounds does outside a block
        geometry_.bounds.origin.x = x;
        geometry_.bounds.origin.y = y;
        return;
    }
    const Size size = geometry_.bounds.size;
    setBounds(Rect(x, y, size.width, size.height));
}

void View::setCenter(Point c) {
    if (!finiteOrReport("center", c.x, c.y)) return;
    layer_->setPosition(c);
}

void View::setTransform(const AffineTransform& t) {
    if (!finiteOrReport("transform", t.a, t.b, t.c, t.d, t.tx, t.ty)) return;
    layer_->setTransform(t);
}

void View::setAlpha(double alpha) {
    if (!finiteOrReport("alpha", alpha)) return;
    layer_->setOpacity(std::clamp(alpha, 0.0, 1.0));
}

void View::setHidden(bool hidden) {
    if (hidden == isHidden()) return;
    layer_->setHidden(hidden);
    if (isWindow_) ui_internal::windowVisibilityChanged(*static_cast<Window*>(this), !hidden);
    // A hidden view cannot keep the keyboard focus.
    if (hidden)
        if (Window* w = window())
            if (auto* fr = dynamic_cast<View*>(w->firstResponder()); fr && fr->isDescendantOfView(this))
                fr->resignFirstResponder();
}

void View::setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->tintColor_) return *v->tintColor_;
    return Color::rgb255(0, 122, 255);
}

void View::setTintColor(std::optional<Color> color) {
    tintColor_ = color;
    Layer::markDrawingChanged();
}

std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return shared();
    for (auto& s : subviews_)
        if (auto found = s->viewWithTag(tag)) return found;
    return nullptr;
}

// --- Tree ---

bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return v->isWindow_ ? static_cast<Window*>(const_cast<View*>(v)) : nullptr;
}


void SubviewList::renumber(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) slots_[i]->subviewSlot_ = uint32_t(i);
}

size_t SubviewList::indexOf(const View* view) const {
    const size_t slot = view->subviewSlot_;
    if (slot >= head_ && slot < tail_ && slots_[slot].get() == view) return slot - head_;
    // Not kept here (another list's entry, or a copy of this list): searched.
    auto it = std::find_if(begin(), end(), [view](const value_type& s) { return s.get() == view; });
    return size_t(it - begin());
}

void SubviewList::makeRoomAtBack() {
    if (head_ > 0 && head_ >= 2 * size()) {
        squeeze();
        return;
    }
    // Entries move into the new storage as a vector's growth moves them (their places stay).
    slots_.resize(std::max<size_t>(8, 2 * slots_.size()));
}

void SubviewList::pushBack(const value_type& view) {
    if (tail_ == slots_.size()) makeRoomAtBack();
    view->subviewSlot_ = uint32_t(tail_);
    slots_[tail_++] = view;
}

inline void SubviewList::pushBack(value_type&& view) {
    if (tail_ == slots_.size()) makeRoomAtBack();
    view->subviewSlot_ = uint32_t(tail_);
    slots_[tail_++] = std::move(view);
}

void SubviewList::insertAt(size_t index, const value_type& view) {
    if (index >= size()) return pushBack(view);
    if (index == 0 && head_ > 0) {
        slots_[--head_] = view;
        view->subviewSlot_ = uint32_t(head_);
        return;
    }
    if (tail_ == slots_.size()) makeRoomAtBack();
    value_type* at = first() + index;
    std::move_backward(at, last(), last() + 1);
    *at = view;
    ++tail_;
    renumber(head_ + index, tail_);
}

void SubviewList::squeeze() {
    // Moved down in order: each entry's old slot is emptied by its move or taken by a later one.
    std::move(first(), last(), slots_.data());
    tail_ -= head_;
    head_ = 0;
    renumber(0, tail_);
}

void SubviewList::eraseAt(size_t index) {
    value_type* const entry = first() + index;
    const size_t after = size() - 1 - index;
    if (index < after) {
        // Fewer before it: those move up one place (the first assignment lets go of the entry)
        // and the first slot is spent.
        for (value_type* p = entry; p != first(); --p) {
            *p = std::move(p[-1]);
            (*p)->subviewSlot_ = uint32_t(p - slots_.data());
        }
        first()->reset();
        ++head_;
    } else {
        for (value_type* p = entry; p + 1 != last(); ++p) {
            *p = std::move(p[1]);
            (*p)->subviewSlot_ = uint32_t(p - slots_.data());
        }
        slots_[--tail_].reset();
    }
    if (head_ == tail_) head_ = tail_ = 0;
}

void View::addSubview(const std::shared_ptr<View>& view) {
    RH_DCHECK_MAIN_THREAD();
    insertSubviewAtIndex(view, subviews_.size());
}

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index) {
    RH_DCHECK_MAIN_THREAD();
    checkedInsert(view, index);
}

void View::insertSubviewBelowSubview(const std::shared_ptr<View>& view, const View* sibling) {
    RH_DCHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    checkedInsert(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()));
}

void View::insertSubviewAboveSubview(const std::shared_ptr<View>& view, const View* sibling) {
    RH_DCHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    checkedInsert(view, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

[[gnu::noinline, gnu::cold]] static void reportCycle(View& into, View& view) {
    uiConsistencyFailure(UIRule::ViewCycle, view.className() + " added into " +
                                                (&view == &into ? "itself" : "its descendant " + into.className()));
}

// The checks before an insertion: false when the view may not go in (reported).
inline bool View::insertable(const std::shared_ptr<View>& view) {
    if (!view) return false;
    if (isDescendantOfView(view.get())) {
        reportCycle(*this, *view);
        return false;
    }
    if (view->isWindow_) {
        uiConsistencyFailure(UIRule::BadArgument, "a window added as a subview");
        return false;
    }
    return true;
}

void View::checkedInsert(const std::shared_ptr<View>& view, size_t index) {
    if (!insertable(view)) return;
    // The callbacks below may let go of the caller's pointer: the copy keeps the view alive.
    std::shared_ptr<View> keep = view;
    insertHeld(keep, index);
}

void View::addHeldSubview(const std::shared_ptr<View>& view) {
    RH_DCHECK_MAIN_THREAD();
    if (insertable(view)) insertHeld(view, subviews_.size());
}

// `keep` owns the view until this returns (checkedInsert's copy, or a holder's own pointer).
void View::insertHeld(const std::shared_ptr<View>& keep, size_t index) {
    const std::shared_ptr<View>& view = keep;
    hadLayoutDependents_ = true;
    if (view->superview_ == this) {
        // Reordering only: no move callbacks.
        size_t old = subviews_.indexOf(view.get());
        subviews_.eraseAt(old);
        layoutMarks_ |= kSubviewsChanged;
        if (old < index) --index;
        subviews_.insertAt(std::min(index, subviews_.size()), keep);
        Layer::markDrawingChanged();
        return;
    }
    Window* oldWindow = view->window();
    Window* newWindow = window();
    keep->willMoveToSuperview(this);
    if (oldWindow != newWindow) keep->willMoveToWindowRecursive(newWindow);
    if (View* old = keep->superview_) {
        old->willRemoveSubview(keep.get());
        auto& list = old->subviews_;
        if (size_t i = list.indexOf(keep.get()); i < list.size()) list.eraseAt(i);
        old->layoutMarks_ |= kSubviewsChanged;
        old->setNeedsLayout();
    }
    subviews_.insertAt(index, keep);  // on top (index past the end), the common case
    layoutMarks_ |= kSubviewsChanged;
    Layer::markDrawingChanged();
    keep->superview_ = this;
    ++treeStamp_;
    const View& added = *keep;
    keep->plainHitTest_ = &typeid(added) == &typeid(View);
    keep->geometry_.stackingStamp = Layer::nextStackingStamp();
    if (oldWindow != newWindow) keep->moveToWindow(oldWindow, newWindow);
    keep->didMoveToSuperview();
    didAddSubview(keep.get());
    setNeedsLayout();
}

void View::removeFromSuperview() {
    RH_DCHECK_MAIN_THREAD();
    View* parent = superview_;
    if (!parent) return;
    // The callbacks may let go of the view's last owner: this keeps it until the removal ends.
    auto keep = shared();
    detachFromSuperview(parent);
}

void View::removeHeldFromSuperview() {
    RH_DCHECK_MAIN_THREAD();
    if (View* parent = superview_) detachFromSuperview(parent);
}

// The removal, for a view someone keeps alive until it returns.
void View::detachFromSuperview(View* parent) {
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow) willMoveToWindowRecursive(nullptr);
    parent->willRemoveSubview(this);
    // A list's cells leave from its front on every scroll step: there the entry is emptied and
    // becomes a spent slot, moving none of the others (SubviewList). The caller's keep-alive
    // still owns the view.
    auto& list = parent->subviews_;
    if (size_t i = list.indexOf(this); i < list.size()) list.eraseAt(i);
    parent->layoutMarks_ |= kSubviewsChanged;
    Layer::markDrawingChanged();
    superview_ = nullptr;
    ++treeStamp_;
    if (oldWindow) moveToWindow(oldWindow, nullptr);
    didMoveToSuperview();
    parent->setNeedsLayout();
}

void View::bringSubviewToFront(const View* view) {
    const size_t i = view ? subviews_.indexOf(view) : subviews_.size();
    if (i >= subviews_.size()) return;
    auto* entry = subviews_.first() + i;
    std::rotate(entry, entry + 1, subviews_.last());
    subviews_.renumber(subviews_.head_ + i, subviews_.tail_);
    layoutMarks_ |= kSubviewsChanged;
    Layer::markDrawingChanged();
}

void View::sendSubviewToBack(const View* view) {
    const size_t i = view ? subviews_.indexOf(view) : subviews_.size();
    if (i >= subviews_.size()) return;
    auto* entry = subviews_.first() + i;
    std::rotate(subviews_.first(), entry, entry + 1);
    subviews_.renumber(subviews_.head_, subviews_.head_ + i + 1);
    layoutMarks_ |= kSubviewsChanged;
    Layer::markDrawingChanged();
}

void View::exchangeSubviewAtIndexWithSubviewAtIndex(size_t a, size_t b) {
    if (a < subviews_.size() && b < subviews_.size()) {
        std::swap(subviews_.first()[a], subviews_.first()[b]);
        subviews_.renumber(subviews_.head_ + a, subviews_.head_ + a + 1);
        subviews_.renumber(subviews_.head_ + b, subviews_.head_ + b + 1);
        layoutMarks_ |= kSubviewsChanged;
        Layer::markDrawingChanged();
    }
}

void View::willMoveToWindowRecursive(Window* newWindow) {
    willMoveToWindow(newWindow);
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->willMoveToWindowRecursive(newWindow);
}

void View::moveToWindow(Window* oldWindow, Window* newWindow) {
    if (oldWindow) {
        // Leaving the window ends this view's animations and its keyboard focus.
        layer_->removeAllAnimations();
        if (oldWindow->firstResponder() == this) forceResignFirstResponder();
    }
    if (controller_) ui_internal::controllerViewMovedToWindow(*this, newWindow);
    didMoveToWindow();
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews_)) s->moveToWindow(oldWindow, newWindow);
}

void View::didMoveToWindow() {}


void View::raiseSubviewToTopSlowly(View& subview) {
    SubviewList& list = subviews_;
    size_t slot = subview.subviewSlot_;
    if (!(slot >= list.head_ && slot < list.tail_ && list.slots_[slot].get() == &subview)) {
        const size_t i = list.indexOf(&subview);
        if (i >= list.size()) return;
        slot = list.head_ + i;
    }
    subview.geometry_.stackingStamp = Layer::nextStackingStamp();
    if (slot + 1 == list.tail_) return;  // on top already
    std::shared_ptr<View>* slots = list.slots_.data();
    std::shared_ptr<View> keep = std::move(slots[slot]);
    // One of the first few waiting cells, when there is one, takes the raised view's place, and
    // its own slot goes, moving only the few before it (none when it is the first).
    const size_t head = list.head_;
    size_t gone = slot;
    for (size_t j = head; j < std::min(slot, head + 4); ++j)
        if (slots[j]->listCellMarks_ & kParked) {
            slots[slot] = std::move(slots[j]);
            slots[slot]->subviewSlot_ = uint32_t(slot);
            gone = j;
            break;
        }
    if (gone == head)
        ++list.head_;  // the first slot, emptied by the move: spent (an entry stays above it)
    else
        list.eraseAt(gone - head);
    list.pushBack(std::move(keep));
    layoutMarks_ |= kSubviewsChanged;
    Layer::markDrawingChanged();
}

void View::endWindowActivity(Window& window) {
    if (auto* focus = dynamic_cast<View*>(window.firstResponder()); focus && focus->isDescendantOfView(this))
        focus->forceResignFirstResponder();
    struct Walk {
        static void run(View& v) {
            v.layer_->removeAllAnimations();
            // A completion may change the tree: each subview is held while its walk runs.
            for (size_t i = 0; i < v.subviews_.size(); ++i) {
                std::shared_ptr<View> sub = v.subviews_[i];
                run(*sub);
            }
        }
    };
    Walk::run(*this);
}

// --- Layout ---

void View::setNeedsLayout() {
    RH_DCHECK_MAIN_THREAD();
    if ((layoutMarks_ & (kNeedsLayout | kQueued)) == (kNeedsLayout | kQueued)) return;
    layoutMarks_ |= kNeedsLayout;
    for (View* v = superview_; v && !(v->layoutMarks_ & kDirtySubtree); v = v->superview_)
        v->layoutMarks_ |= kDirtySubtree;
    auto& q = layoutQueue();
    auto self = weak_from_this();
    if (self.expired()) return;
    layoutMarks_ |= kQueued;
    q.views.push_back({std::move(self), this});
    if (!q.posted) {
        q.posted = true;
        RunLoop::main().post(runLayoutQueue);
    }
}

void View::layoutIfNeeded() {
    RH_DCHECK_MAIN_THREAD();
    bool laidOut = layoutMarks_ & kNeedsLayout;
    if (laidOut) {
        layoutMarks_ &= uint8_t(~(kNeedsLayout | kQueued));
        layoutSubviews();
        applyConstraints();
        if (controller_) controller_->viewDidLayoutSubviews();
    }
    // The subviews are visited when one may hold a mark: a descendant marked (a resize in the
    // layout just run marks the subview, and so this view's kDirtySubtree), or, for a view laid
    // out, subviews changed since their last visit. A laid-out view whose subviews kept their marks
    // clear (a pass that moved none of them) is not walked.
    uint8_t visit = laidOut ? kDirtySubtree | kSubviewsChanged : kDirtySubtree;
    if (layoutMarks_ & visit) {
        layoutMarks_ &= uint8_t(~(kDirtySubtree | kSubviewsChanged));
        for (size_t i = 0; i < subviews_.size(); ++i) {
            View* s = subviews_[i].get();
            // A subview with neither mark has nothing to lay out (a resize marks it).
            if (s->layoutMarks_ & (kNeedsLayout | kDirtySubtree)) s->layoutIfNeeded();
        }
    }
}

void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame(Rect(f.origin, s));
}

void View::autoresizeSubviews(Size old) {
    if (!autoresizesSubviews_ || subviews_.empty()) return;
    Size now = bounds().size;
    double dw = now.width - old.width, dh = now.height - old.height;
    if (dw == 0 && dh == 0) return;
    for (auto& s : subviews_) {
        AutoresizingMask m = s->autoresizingMask_;
        if (m == Autoresizing::None) continue;
        Rect f = s->frame();
        auto distribute = [](double delta, bool lead, bool size, bool trail, double& pos, double& len) {
            int parts = int(lead) + int(size) + int(trail);
            if (parts == 0) return;
            double share = delta / parts;
            if (lead) pos += share;
            if (size) len += share;
        };
        double x = f.x(), y = f.y(), w = f.width(), h = f.height();
        distribute(dw, m & Autoresizing::FlexibleLeftMargin, m & Autoresizing::FlexibleWidth,
                   m & Autoresizing::FlexibleRightMargin, x, w);
        distribute(dh, m & Autoresizing::FlexibleTopMargin, m & Autoresizing::FlexibleHeight,
                   m & Autoresizing::FlexibleBottomMargin, y, h);
        s->setFrame(Rect(x, y, std::max(0.0, w), std::max(0.0, h)));
    }
}

// --- Constraints ---

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
    if (!c) return;
    if (c->owner_ && c->owner_ != this) c->owner_->removeConstraint(c.get());
    if (c->owner_ == this) return;
    c->owner_ = this;
    hadLayoutDependents_ = true;
    constraints_.push_back(c);
    setNeedsLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& cs) {
    for (auto& c : cs) addConstraint(c);
}

void View::removeConstraint(const LayoutConstraint* c) {
    auto it = std::find_if(constraints_.begin(), constraints_.end(), [&](auto& p) { return p.get() == c; });
    if (it == constraints_.end()) return;
    (*it)->owner_ = nullptr;
    constraints_.erase(it);
    setNeedsLayout();
}

std::shared_ptr<LayoutConstraint> View::constraintWithIdentifier(std::string_view id) const {
    for (auto& c : constraints_)
        if (c->identifier() == id) return c;
    return nullptr;
}

namespace {
// An item's attribute read in the holder's bounds coordinates.
double constraintAttributeValue(const View& holder, const View& item, LayoutAttribute a) {
    Rect r = &item == &holder ? holder.bounds() : item.frame();
    if (&item != &holder && item.superview() != &holder) r = item.convertRectToView(item.bounds(), &holder);
    switch (a) {
        case LayoutAttribute::Left:
        case LayoutAttribute::Leading: return r.x();
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing: return r.maxX();
        case LayoutAttribute::Top: return r.y();
        case LayoutAttribute::Bottom: return r.maxY();
        case LayoutAttribute::Width: return r.width();
        case LayoutAttribute::Height: return r.height();
        case LayoutAttribute::CenterX: return r.midX();
        case LayoutAttribute::CenterY: return r.midY();
        case LayoutAttribute::NotAnAttribute: return 0;
    }
    return 0;
}

struct AxisTargets {
    std::optional<double> lead, trail, centre, size;
};

// Solves one axis from the constrained values; unconstrained parts keep the current frame.
void solveConstraintAxis(const AxisTargets& t, double& pos, double& len) {
    if (t.size) len = *t.size;
    if (t.lead && t.trail) {
        pos = *t.lead;
        len = *t.trail - *t.lead;
    } else if (t.lead && t.centre) {
        pos = *t.lead;
        len = 2 * (*t.centre - *t.lead);
    } else if (t.trail && t.centre) {
        len = 2 * (*t.trail - *t.centre);
        pos = *t.trail - len;
    } else if (t.lead) {
        pos = *t.lead;
    } else if (t.trail) {
        pos = *t.trail - len;
    } else if (t.centre) {
        pos = *t.centre - len / 2;
    }
    len = std::max(0.0, len);
}
}  // namespace

void View::applyConstraints() {
    if (constraints_.empty()) return;
    // Items in the order they first appear; each solved from its constraints as a whole.
    std::vector<View*> items;
    for (auto& c : constraints_) {
        auto v = c->firstItem();
        if (v && c->active_ && std::find(items.begin(), items.end(), v.get()) == items.end()) items.push_back(v.get());
    }
    for (View* item : items) {
        if (item != this && item->superview_ != this) continue;  // only this view and its subviews
        AxisTargets h, v;
        for (auto& c : constraints_) {
            if (!c->active_ || c->relation_ != LayoutRelation::Equal || c->firstItem().get() != item) continue;
            auto second = c->secondItem();
            double value = c->constant_;
            if (second && c->attribute2_ != LayoutAttribute::NotAnAttribute)
                value += constraintAttributeValue(*this, *second, c->attribute2_) * c->multiplier_;
            switch (c->attribute1_) {
                case LayoutAttribute::Left:
                case LayoutAttribute::Leading: h.lead = value; break;
                case LayoutAttribute::Right:
                case LayoutAttribute::Trailing: h.trail = value; break;
                case LayoutAttribute::CenterX: h.centre = value; break;
                case LayoutAttribute::Width: h.size = value; break;
                case LayoutAttribute::Top: v.lead = value; break;
                case LayoutAttribute::Bottom: v.trail = value; break;
                case LayoutAttribute::CenterY: v.centre = value; break;
                case LayoutAttribute::Height: v.size = value; break;
                case LayoutAttribute::NotAnAttribute: break;
            }
        }
        if (item == this) {
            // Only sizes apply to the holder itself; it keeps its origin.
            Rect f = frame();
            double w = h.size.value_or(f.width()), hh = v.size.value_or(f.height());
            if (w != f.width() || hh != f.height()) {
                layer_->setFrame(Rect(f.origin, Size{w, hh}));
            }
            continue;
        }
        Rect f = item->frame();
        double x = f.x(), w = f.width(), y = f.y(), hh = f.height();
        solveConstraintAxis(h, x, w);
        solveConstraintAxis(v, y, hh);
        Rect target(x, y, w, hh);
        if (target != f) item->setFrame(target);
    }
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::constraintWithItem(const std::shared_ptr<View>& item1,
                                                                       LayoutAttribute a1, LayoutRelation relation,
                                                                       const std::shared_ptr<View>& item2,
                                                                       LayoutAttribute a2, double multiplier,
                                                                       double constant) {
    if (!item1 || std::isnan(multiplier) || std::isnan(constant)) {
        uiConsistencyFailure(!item1 ? UIRule::BadArgument : UIRule::NaNGeometry, "layout constraint");
        return nullptr;
    }
    auto c = std::make_shared<LayoutConstraint>();
    c->first_ = item1;
    c->second_ = item2;
    c->attribute1_ = a1;
    c->attribute2_ = a2;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

std::vector<std::shared_ptr<LayoutConstraint>> LayoutConstraint::pinEdges(const std::shared_ptr<View>& item,
                                                                          const std::shared_ptr<View>& container,
                                                                          EdgeInsets in) {
    using A = LayoutAttribute;
    auto eq = LayoutRelation::Equal;
    return {constraintWithItem(item, A::Left, eq, container, A::Left, 1, in.left),
            constraintWithItem(item, A::Right, eq, container, A::Right, 1, -in.right),
            constraintWithItem(item, A::Top, eq, container, A::Top, 1, in.top),
            constraintWithItem(item, A::Bottom, eq, container, A::Bottom, 1, -in.bottom)};
}

std::vector<std::shared_ptr<LayoutConstraint>> LayoutConstraint::centerWithEqualSize(
    const std::shared_ptr<View>& item, const std::shared_ptr<View>& container) {
    using A = LayoutAttribute;
    auto eq = LayoutRelation::Equal;
    return {constraintWithItem(item, A::CenterX, eq, container, A::CenterX, 1, 0),
            constraintWithItem(item, A::CenterY, eq, container, A::CenterY, 1, 0),
            constraintWithItem(item, A::Width, eq, container, A::Width, 1, 0),
            constraintWithItem(item, A::Height, eq, container, A::Height, 1, 0)};
}

void LayoutConstraint::setConstant(double c) {
    if (std::isnan(c)) {
        uiConsistencyFailure(UIRule::NaNGeometry, "constraint constant");
        return;
    }
    constant_ = c;
    if (owner_) owner_->setNeedsLayout();
}

void LayoutConstraint::setActive(bool active) {
    active_ = active;
    if (owner_) owner_->setNeedsLayout();
}

// --- Hit testing and coordinates ---

// GCC pairs the point's two coordinates into one vector register here, storing them one by one
// and reading them back as a pair: the read waits for both stores (a stall of a dozen cycles for
// every subview looked at, a third of a hit test). Kept apart, each coordinate stays in its own
// register.
#if defined(__GNUC__) && !defined(__clang__)
#define RH_COORDINATES_APART __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define RH_COORDINATES_APART
#endif

// The view's own tests, with nothing saved: a subview of another type than View that the point
// misses (a superview's hit test asks every one through the virtual call) returns from here.
View* View::hitTest(Point p, const Event* event) {
    if (geometry_.hidden || !userInteractionEnabled_ || geometry_.opacity < 0.01) return nullptr;
    if (!pointInside(p, event)) return nullptr;
    return hitTestSubviews(p, event);
}

RH_COORDINATES_APART View* View::hitTestSubviews(Point p, const Event* event) {
    for (size_t i = subviews_.size(); i-- > 0;) {
        View* s = subviews_[i].get();
        const LayerGeometry& l = s->geometry_;
        // A plain View (neither hitTest nor pointInside overridden: its type is View itself) is
        // tested here with View::hitTest's own rules, without the two virtual calls. Its bounds
        // are tested first, y before x (siblings stacked in rows, as lists and feeds are, mostly
        // miss in y), each coordinate worked out only when it is needed: the same comparisons as
        // Rect::contains after convertPointFromSuperview's arithmetic for an untransformed view
        // (each coordinate on its own: a call packed the point through memory, stalling every
        // subview), then its flags. A leaf answers at once; a view with subviews goes on with
        // them (its own tests passed: what View::hitTest would do next).
        if (s->plainHitTest_ && l.identity) {
            const Rect& b = l.bounds;
            const double qy = p.y - l.position.y + b.y() + b.height() / 2;
            if (!(qy >= b.y() && qy < b.maxY())) continue;
            const double qx = p.x - l.position.x + b.x() + b.width() / 2;
            if (!(qx >= b.x() && qx < b.maxX())) continue;
            if (l.hidden || !s->userInteractionEnabled_ || l.opacity < 0.01) continue;
            if (s->subviews_.empty()) return s;
            return s->hitTestSubviews({qx, qy}, event);
        }
        Point q;
        if (l.identity) {
            const Rect& b = l.bounds;
            q.x = p.x - l.position.x + b.x() + b.width() / 2;
            q.y = p.y - l.position.y + b.y() + b.height() / 2;
        } else {
            q = s->convertPointFromSuperview(p);
        }
        if (s->plainHitTest_) {
            if (l.hidden || !s->userInteractionEnabled_ || l.opacity < 0.01) continue;
            if (!l.bounds.contains(q)) continue;
            if (s->subviews_.empty()) return s;
            return s->hitTestSubviews(q, event);
        }
        if (View* hit = s->hitTest(q, event)) return hit;
    }
    return this;
}

bool View::pointInside(Point p, const Event*) const { return bounds().contains(p); }

Point View::convertPointToSuperview(Point p) const {
    const Rect& b = geometry_.bounds;
    Point q{p.x - b.x() - b.width() / 2, p.y - b.y() - b.height() / 2};
    if (!geometry_.identity) q = geometry_.transform.apply(q);
    return {q.x + geometry_.position.x, q.y + geometry_.position.y};
}

Point View::convertPointFromSuperview(Point p) const {
    const Rect& b = geometry_.bounds;
    Point q{p.x - geometry_.position.x, p.y - geometry_.position.y};
    if (!geometry_.identity) q = geometry_.transform.inverted().value_or(AffineTransform::identity()).apply(q);
    return {q.x + b.x() + b.width() / 2, q.y + b.y() + b.height() / 2};
}

Point View::convertPointToView(Point p, const View* view) const {
    // Up to the root, then down to the target.
    const View* v = this;
    for (; v->superview_ && v != view; v = v->superview_) p = v->convertPointToSuperview(p);
    if (v == view || !view) return p;
    std::vector<const View*> chain;
    const View* t = view;
    for (; t && t != v; t = t->superview_) chain.push_back(t);
    if (t != v) return p;  // different trees: unchanged
    for (size_t i = chain.size(); i-- > 0;) p = chain[i]->convertPointFromSuperview(p);
    return p;
}

Point View::convertPointFromView(Point p, const View* view) const {
    if (view) return view->convertPointToView(p, this);
    const View* root = this;
    while (root->superview_) root = root->superview_;
    return root->convertPointToView(p, this);
}

Rect View::convertRectToView(Rect r, const View* view) const {
    Point c[4] = {convertPointToView(r.origin, view), convertPointToView({r.maxX(), r.y()}, view),
                  convertPointToView({r.x(), r.maxY()}, view), convertPointToView({r.maxX(), r.maxY()}, view)};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (auto& q : c) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect View::convertRectFromView(Rect r, const View* view) const {
    if (view) return view->convertRectToView(r, this);
    const View* root = this;
    while (root->superview_) root = root->superview_;
    return root->convertRectToView(r, this);
}

// --- Gestures, focus, responders ---

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
    if (!g) return;
    if (g->view_ && g->view_ != this) g->view_->removeGestureRecognizer(g.get());
    if (g->view_ == this) return;
    g->view_ = this;
    recognizers_.push_back(g);
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](auto& p) { return p.get() == g; });
    if (it == recognizers_.end()) return;
    (*it)->view_ = nullptr;
    recognizers_.erase(it);
}

bool View::endEditing(bool force) {
    Window* w = window();
    if (!w) return true;
    auto* fr = dynamic_cast<View*>(w->firstResponder());
    if (!fr || !fr->isDescendantOfView(this)) return true;
    if (fr->resignFirstResponder()) return true;
    if (!force) return false;
    fr->forceResignFirstResponder();
    return true;
}

Responder* View::nextResponder() const {
    if (controller_) return controller_;
    return superview_;
}

namespace {
ViewRenderingHooks& renderingHooksStorage() {
    static ViewRenderingHooks hooks;
    return hooks;
}
}  // namespace

void View::setRenderingHooks(ViewRenderingHooks hooks) { renderingHooksStorage() = std::move(hooks); }
const ViewRenderingHooks& View::renderingHooks() { return renderingHooksStorage(); }

void View::drawRect(Canvas& canvas, Rect rect) {
    if (const auto& draw = renderingHooksStorage().drawKind) draw(*this, canvas, rect);
}

std::shared_ptr<View> View::snapshotViewAfterScreenUpdates(bool) {
    auto snap = std::make_shared<View>(Rect(0, 0, bounds().width(), bounds().height()));
    snap->snapshotDescription_ = describeViewTree(*this);
    if (const auto& picture = renderingHooksStorage().pictureOfView) snap->layer().setContents(picture(*this));
    return snap;
}

// --- Dumps ---

namespace {
std::string dumpNumber(double v) {
    if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
    std::ostringstream s;
    s.precision(2);
    s << std::fixed << v;
    std::string out = s.str();
    while (!out.empty() && out.back() == '0') out.pop_back();
    return out;
}
}  // namespace

std::string dumpRect(const Rect& r) {
    return "(" + dumpNumber(r.x()) + "," + dumpNumber(r.y()) + "," + dumpNumber(r.width()) + "," +
           dumpNumber(r.height()) + ")";
}

void View::describe(std::ostream& out) const {
    out << className();
    if (!accessibilityIdentifier_.empty()) out << " #" << accessibilityIdentifier_;
    out << " frame=" << dumpRect(frame());
    if (tag_) out << " tag=" << tag_;
    if (isHidden()) out << " hidden";
    if (alpha() < 1) out << " alpha=" << dumpNumber(alpha());
    if (!userInteractionEnabled_) out << " noninteractive";
    if (!transform().isIdentity()) out << " transformed";
}

namespace {
void describeTreeInto(std::ostream& out, const View& v, int depth) {
    // A list's queued cell kept hidden among its subviews is not part of what it shows.
    if (v.isParkedInList()) return;
    for (int i = 0; i < depth; ++i) out << "  ";
    v.describe(out);
    out << "\n";
    for (auto& s : v.subviews()) describeTreeInto(out, *s, depth + 1);
}
}  // namespace

std::string describeViewTree(const View& view) {
    std::ostringstream out;
    describeTreeInto(out, view, 0);
    return out.str();
}

}  // namespace rh
