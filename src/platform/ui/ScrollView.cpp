#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/Window.h"

namespace rh {

namespace scroll_view_detail {

// How many scroll views hold the main loop in tracking mode now.
int gTrackingHolders = 0;

constexpr double kFrameInterval = 1.0 / 60;

double easeOut(double t) {
    double u = 1 - t;
    return 1 - u * u * u;
}

// A step of a moving axis on the screen's pixel grid, kept between where the move started and
// where it ends. Content at a fraction of a pixel would have every picture and text in view drawn
// again for each frame of a deceleration; on the grid the drawn pictures are reused. An axis that
// does not move keeps its value.
double onPixelGrid(double value, double from, double to) {
    if (from == to) return value;
    const double scale = Device::screenScale() > 0 ? Device::screenScale() : 1;
    return std::clamp(std::round(value * scale) / scale, std::min(from, to), std::max(from, to));
}

void collectScrollsToTop(View& view, std::vector<ScrollView*>& out) {
    if (view.isHidden() || view.alpha() < 0.01) return;
    if (auto* s = dynamic_cast<ScrollView*>(&view); s && s->scrollsToTop()) out.push_back(s);
    for (auto& sub : view.subviews()) collectScrollsToTop(*sub, out);
}

}  // namespace scroll_view_detail

namespace ui_internal {
void resetScrollingForTesting() { scroll_view_detail::gTrackingHolders = 0; }
}  // namespace ui_internal

// The scroll view's own pan: it does not begin while scrolling is off, nor for a movement along an
// axis the view cannot scroll (so a horizontal swipe on a vertical list reaches the swipe recogniser).
class ScrollPanGestureRecognizer : public PanGestureRecognizer {
public:
    explicit ScrollPanGestureRecognizer(ScrollView* owner) : owner_(owner) {}
    bool shouldBegin() override {
        if (!owner_->isScrollEnabled()) return false;
        Point t = translationInView(nullptr);
        Size content = owner_->contentSize();
        Rect b = owner_->bounds();
        bool canX = content.width > b.width() || owner_->alwaysBounceHorizontal();
        bool canY = content.height > b.height() || owner_->alwaysBounceVertical() || !canX;
        if (std::fabs(t.x) > std::fabs(t.y)) return canX;
        return canY;
    }
    void touchesBegan(const TouchSet& touches, const Event& event) override {
        // A touch landing on a moving list stops it where it is.
        if (owner_->isDecelerating()) owner_->stopScrolling();
        PanGestureRecognizer::touchesBegan(touches, event);
    }
    std::string_view typeName() const override { return "ScrollPanGestureRecognizer"; }

private:
    ScrollView* owner_;
};

ScrollView::ScrollView(Rect frame) : View(frame) {
    setClipsToBounds(true);
    pan_ = std::make_shared<ScrollPanGestureRecognizer>(this);
    pan_->setCancelsTouchesInView(true);
    pan_->addTarget([this](GestureRecognizer& g) { handlePan(g); });
    addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() {
    if (timer_) timer_->invalidate();
    if (holdsTrackingMode_ && --scroll_view_detail::gTrackingHolders == 0 && isMainThread())
        RunLoop::main().setMode(RunLoopMode::Default);
}

void ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    delegateObject_ = delegate_.lock().get();
    static const ScrollViewDelegate plain;
    delegateHearsScroll_ = delegateObject_ &&
                           ui_internal::overridesMember(*delegateObject_, plain, &ScrollViewDelegate::scrollViewDidScroll);
}

void ScrollView::setContentSize(Size size) {
    RH_DCHECK_MAIN_THREAD();
    contentSize_ = size;
    placeFooter();
    setNeedsLayout();
}

void ScrollView::setContentInset(EdgeInsets insets) {
    RH_DCHECK_MAIN_THREAD();
    contentInset_ = insets;
    setNeedsLayout();
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
    Rect b = bounds();
    double bottom = contentInset_.bottom + footerInset_.bottom;
    double maxX = std::max(-contentInset_.left, contentSize_.width + contentInset_.right - b.width());
    double maxY = std::max(-contentInset_.top, contentSize_.height + bottom - b.height());
    return {maxX, maxY};
}

Point ScrollView::clampOffset(Point p) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void ScrollView::applyOffset(double x, double y) {
    const Rect now = bounds();
    if (now.origin.x == x && now.origin.y == y) return;
    // A subclass may keep what its layout held through the did-scroll call (one count for both
    // when they are one object); the outermost change's end lets go of it, as its last step.
    struct Change {
        ScrollView& view;
        explicit Change(ScrollView& v) : view(v) { ++view.offsetChanges_; }
        ~Change() {
            if (--view.offsetChanges_ == 0) view.offsetChangeEnded();
        }
    } change{*this};
    setBoundsOrigin(x, y);
    contentOffsetDidChange();
    if (refreshControl_ && dragging_) refreshControl_->dragMoved(-contentInset_.top - y);
    if (delegateHearsScroll_) {
        std::shared_ptr<ScrollViewDelegate> hold;
        if (ScrollViewDelegate* d = delegateForDidScroll(hold)) d->scrollViewDidScroll(*this);
    }
    checkInfiniteScrolling();
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    RH_DCHECK_MAIN_THREAD();
    if (std::isnan(offset.x) || std::isnan(offset.y)) {
        uiConsistencyFailure(UIRule::NaNGeometry, "content offset");
        return;
    }
    stopScrolling();
    if (animated && View::areAnimationsEnabled() && (offset.x != contentOffset().x || offset.y != contentOffset().y)) {
        startScroll(offset, kAnimationDuration, false, false);
        return;
    }
    applyOffset(offset.x, offset.y);
}

void ScrollView::scrollRectToVisible(Rect rect, bool animated) {
    RH_DCHECK_MAIN_THREAD();
    Rect b = bounds();
    Point o = b.origin;
    if (rect.maxX() > o.x + b.width()) o.x = rect.maxX() - b.width();
    if (rect.x() < o.x) o.x = rect.x();
    if (rect.maxY() > o.y + b.height()) o.y = rect.maxY() - b.height();
    if (rect.y() < o.y) o.y = rect.y();
    o = clampOffset(o);
    if (o.x == b.origin.x && o.y == b.origin.y) return;
    setContentOffset(o, animated);
}

void ScrollView::setScrollEnabled(bool on) {
    RH_DCHECK_MAIN_THREAD();
    scrollEnabled_ = on;
    pan_->setEnabled(on);
}

void ScrollView::layoutSubviews() {
    View::layoutSubviews();
    placeFooter();
    if (refreshControl_) {
        Rect b = bounds();
        refreshControl_->setFrame(Rect(0, -contentInset_.top - RefreshControl::kTriggerDistance, b.width(),
                                       RefreshControl::kTriggerDistance));
    }
}

// --- Drags ---

void ScrollView::beginTracking() {
    if (holdsTrackingMode_) return;
    holdsTrackingMode_ = true;
    if (scroll_view_detail::gTrackingHolders++ == 0) RunLoop::main().setMode(RunLoopMode::Tracking);
}

void ScrollView::endTracking() {
    if (!holdsTrackingMode_) return;
    holdsTrackingMode_ = false;
    if (--scroll_view_detail::gTrackingHolders == 0) RunLoop::main().setMode(RunLoopMode::Default);
}

void ScrollView::handlePan(GestureRecognizer& g) {
    auto keep = shared();
    Point t = pan_->translationInView(nullptr);
    switch (g.state()) {
        case GestureRecognizerState::Began: {
            stopScrolling();
            tracking_ = dragging_ = true;
            beginTracking();
            dragStartOffset_ = contentOffset();
            if (keyboardDismissMode_ == KeyboardDismissMode::OnDrag) endEditing(true);
            if (refreshControl_) refreshControl_->armed_ = true;
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
            [[fallthrough]];
        }
        case GestureRecognizerState::Changed: {
            Point want{dragStartOffset_.x - t.x, dragStartOffset_.y - t.y};
            Size content = contentSize_;
            Rect b = bounds();
            if (content.width <= b.width() && !alwaysBounceHorizontal_) want.x = dragStartOffset_.x;
            if (content.height <= b.height() && !alwaysBounceVertical_ && content.width > b.width()) want.y = dragStartOffset_.y;
            Point inside = clampOffset(want);
            if (bounces_) {
                want.x = inside.x + (want.x - inside.x) / 2;
                want.y = inside.y + (want.y - inside.y) / 2;
            } else {
                want = inside;
            }
            applyOffset(want);
            // A delegate that moved the offset during the step (a ring of pages wrapping around)
            // moves the drag with it, as on the platform: the finger goes on from the new place.
            if (Point now = contentOffset(); now.x != want.x || now.y != want.y) {
                dragStartOffset_.x += now.x - want.x;
                dragStartOffset_.y += now.y - want.y;
            }
            break;
        }
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled: {
            tracking_ = false;
            Point v = pan_->velocityInView(nullptr);
            Point velocity{-v.x, -v.y};
            if (g.state() == GestureRecognizerState::Cancelled) velocity = {};
            Point target = releaseTarget(velocity);
            if (auto d = delegate()) d->scrollViewWillEndDraggingWithVelocity(*this, velocity, target);
            target = clampOffset(target);
            dragging_ = false;
            if (refreshControl_) refreshControl_->dragEnded();
            Point now = contentOffset();
            bool decelerate = target.x != now.x || target.y != now.y;
            if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
            if (!decelerate) {
                endTracking();
                break;
            }
            decelerating_ = true;
            if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
            startScroll(target, decelerationDuration(velocity, target), true, false);
            break;
        }
        default: break;
    }
}

double ScrollView::decelerationDuration(Point velocity, Point target) const {
    // A page, and a release without a fling (to a target the delegate chose, or back inside the
    // edges), take the page's time.
    if (pagingEnabled_) return kAnimationDuration;
    const double speed = std::hypot(velocity.x, velocity.y);
    if (speed < kMinimumFlingVelocity) return kAnimationDuration;
    // An ease-out cubic starts at three times its mean speed: match the finger's. It runs no
    // longer than the rate's own deceleration (the travel of releaseTarget at that speed: 1.5 s at
    // the normal rate), so a target the delegate moved beyond that travel is reached in that time
    // rather than crept towards.
    Point now = contentOffset();
    const double distance = std::hypot(target.x - now.x, target.y - now.y);
    const double natural = 3 * decelerationRate_ / (1 - decelerationRate_) / 1000;
    return std::clamp(3 * distance / speed, 0.2, std::clamp(natural, 0.2, 3.0));
}

Point ScrollView::releaseTarget(Point velocity) const {
    Point now = contentOffset();
    if (pagingEnabled_) {
        Rect b = bounds();
        // A fling moves one page from where the drag began; otherwise the nearest page wins.
        auto page = [](double offset, double start, double size, double v) {
            if (size <= 0) return offset;
            double startPage = std::round(start / size);
            if (v >= kPagingFlingVelocity) return (startPage + 1) * size;
            if (v <= -kPagingFlingVelocity) return (startPage - 1) * size;
            return std::round(offset / size) * size;
        };
        return clampOffset({page(now.x, dragStartOffset_.x, b.width(), velocity.x),
                            page(now.y, dragStartOffset_.y, b.height(), velocity.y)});
    }
    Point target = now;
    double k = decelerationRate_ / (1 - decelerationRate_) / 1000;  // distance travelled per point/second
    // The rest lands on the screen's pixel grid (see onPixelGrid).
    const double scale = Device::screenScale() > 0 ? Device::screenScale() : 1;
    if (std::fabs(velocity.x) >= kMinimumFlingVelocity) target.x = std::round((target.x + velocity.x * k) * scale) / scale;
    if (std::fabs(velocity.y) >= kMinimumFlingVelocity) target.y = std::round((target.y + velocity.y * k) * scale) / scale;
    return clampOffset(target);
}

// --- Scrolling on the clock ---

void ScrollView::startScroll(Point target, double duration, bool deceleration, bool toTop) {
    if (timer_) timer_->invalidate();
    scrollFrom_ = contentOffset();
    scrollTo_ = target;
    scrollStart_ = RunLoop::main().now();
    scrollDuration_ = duration;
    scrollIsDeceleration_ = deceleration;
    scrollIsToTop_ = toTop;
    std::weak_ptr<View> weak = shared();
    timer_ = Timer::scheduled(
        RunLoop::main(), scroll_view_detail::kFrameInterval, true,
        [weak](Timer&) {
            if (auto v = weak.lock()) static_cast<ScrollView&>(*v).stepScroll();
        },
        TimerModes::Common);
}

void ScrollView::stepScroll() {
    double t = (RunLoop::main().now() - scrollStart_) / std::max(scrollDuration_, 1e-9);
    if (t >= 1) return finishScroll();
    using scroll_view_detail::onPixelGrid;
    double f = scroll_view_detail::easeOut(t);
    applyOffset({onPixelGrid(scrollFrom_.x + (scrollTo_.x - scrollFrom_.x) * f, scrollFrom_.x, scrollTo_.x),
                 onPixelGrid(scrollFrom_.y + (scrollTo_.y - scrollFrom_.y) * f, scrollFrom_.y, scrollTo_.y)});
}

void ScrollView::finishScroll() {
    auto keep = shared();
    if (timer_) timer_->invalidate();
    timer_.reset();
    applyOffset(scrollTo_);
    bool deceleration = scrollIsDeceleration_, toTop = scrollIsToTop_;
    decelerating_ = false;
    if (deceleration) endTracking();
    auto d = delegate();
    if (!d) return;
    if (deceleration) d->scrollViewDidEndDecelerating(*this);
    else if (toTop) d->scrollViewDidScrollToTop(*this);
    else d->scrollViewDidEndScrollingAnimation(*this);
}

void ScrollView::stopScrolling() {
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
    if (decelerating_) {
        decelerating_ = false;
        endTracking();
    }
}

ScrollView* ScrollView::handleStatusBarTap(Window& window) {
    std::vector<ScrollView*> candidates;
    scroll_view_detail::collectScrollsToTop(window, candidates);
    // Only views actually on screen count.
    std::erase_if(candidates, [&](ScrollView* s) {
        Rect r = s->convertRectToView(s->bounds(), nullptr);
        return !r.intersects(window.bounds());
    });
    if (candidates.size() != 1) return nullptr;
    ScrollView* s = candidates.front();
    if (auto d = s->delegate(); d && !d->scrollViewShouldScrollToTop(*s).value_or(true)) return nullptr;
    Point top{s->contentOffset().x, s->minimumContentOffset().y};
    s->stopScrolling();
    if (View::areAnimationsEnabled()) {
        s->startScroll(top, kAnimationDuration, false, true);
    } else {
        s->applyOffset(top);
        if (auto d = s->delegate()) d->scrollViewDidScrollToTop(*s);
    }
    return s;
}

// --- Refresh and load more ---

void ScrollView::setRefreshControl(std::shared_ptr<RefreshControl> control) {
    RH_DCHECK_MAIN_THREAD();
    if (refreshControl_) refreshControl_->removeFromSuperview();
    refreshControl_ = std::move(control);
    if (refreshControl_) {
        insertSubviewAtIndex(refreshControl_, 0);
        alwaysBounceVertical_ = true;
        setNeedsLayout();
    }
}

void ScrollView::addInfiniteScrollingWithActionHandler(std::function<void()> handler) {
    RH_DCHECK_MAIN_THREAD();
    if (!infinite_) {
        infinite_ = std::make_shared<InfiniteScrollingView>();
        infinite_->setAccessibilityIdentifier("infiniteScrolling");
        addSubview(infinite_);
    }
    infinite_->handler_ = std::move(handler);
    setShowsInfiniteScrolling(true);
}

void ScrollView::setShowsInfiniteScrolling(bool on) {
    RH_DCHECK_MAIN_THREAD();
    showsInfinite_ = on && infinite_;
    if (infinite_) infinite_->setHidden(!showsInfinite_);
    footerInset_.bottom = showsInfinite_ ? InfiniteScrollingView::kHeight : 0;
    placeFooter();
}

void ScrollView::placeFooter() {
    if (!infinite_) return;
    infinite_->setFrame(Rect(0, contentSize_.height, bounds().width(), InfiniteScrollingView::kHeight));
}

void ScrollView::triggerInfiniteScrolling() {
    if (!infinite_ || !showsInfinite_ || !infinite_->enabled_ || infinite_->animating_) return;
    infinite_->startAnimating();
    if (auto h = infinite_->handler_) h();
}

void ScrollView::checkInfiniteScrolling() {
    if (!infinite_ || !showsInfinite_ || infinite_->animating_ || !infinite_->enabled_) return;
    // Only a scroll that shows the end of real content counts (not an empty list at rest).
    if (contentSize_.height <= 0 || (!dragging_ && !decelerating_ && !timer_)) return;
    if (contentOffset().y + bounds().height() >= contentSize_.height) triggerInfiniteScrolling();
}

void InfiniteScrollingView::startAnimating() {
    animating_ = true;
    ++stopGeneration_;
}

void InfiniteScrollingView::stopAnimating(double delay) {
    if (delay <= 0) {
        animating_ = false;
        ++stopGeneration_;
        return;
    }
    uint64_t generation = ++stopGeneration_;
    std::weak_ptr<View> weak = shared();
    RunLoop::main().postAfter(delay, [weak, generation] {
        auto v = weak.lock();
        auto* self = static_cast<InfiniteScrollingView*>(v.get());
        if (self && self->stopGeneration_ == generation) self->animating_ = false;
    });
}

void InfiniteScrollingView::describe(std::ostream& out) const {
    View::describe(out);
    out << (animating_ ? " loading" : " idle");
    if (!enabled_) out << " disabled";
}

RefreshControl::RefreshControl() : Control(Rect(0, -kTriggerDistance, 0, kTriggerDistance)) {
    setAccessibilityIdentifier("refreshControl");
}

void RefreshControl::beginRefreshing() { refreshing_ = true; }
void RefreshControl::endRefreshing() {
    RH_DCHECK_MAIN_THREAD();
    refreshing_ = false;
    // A refresh begun by code puts the content above its top to show the control; nobody lets go
    // of it, so ending the refresh takes it back (a finger still on it lets it bounce back itself).
    auto* scroll = dynamic_cast<ScrollView*>(superview());
    if (!scroll || scroll->isDragging()) return;
    const double top = -scroll->contentInset().top;
    if (scroll->contentOffset().y < top) scroll->setContentOffset({scroll->contentOffset().x, top}, true);
}

void RefreshControl::dragMoved(double pull) {
    if (!armed_ || refreshing_ || pull < kTriggerDistance || !isEnabled()) return;
    armed_ = false;
    refreshing_ = true;
    auto keep = shared();
    sendActionsForControlEvents(ControlEvent::ValueChanged);
}

void RefreshControl::dragEnded() { armed_ = false; }

void RefreshControl::describe(std::ostream& out) const {
    View::describe(out);
    if (refreshing_) out << " refreshing";
}

void ScrollView::describe(std::ostream& out) const {
    View::describe(out);
    Point o = contentOffset();
    out << " offset=" << o.x << "," << o.y << " content=" << contentSize_.width << "x" << contentSize_.height;
}

}  // namespace rh
