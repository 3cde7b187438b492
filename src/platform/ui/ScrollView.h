// ScrollView: a view whose bounds origin (the content offset) moves over a larger content size.
//
// - Setting the offset calls scrollViewDidScroll at once; animated, it moves over 0.3 s on the main
//   clock with did-scroll along, then scrollViewDidEndScrollingAnimation.
// - A drag (the view's pan recogniser) holds the main run loop in RunLoopMode::Tracking until the
//   scroll comes to rest: default-mode timers wait, common-mode ones fire. On release the target
//   offset follows the velocity (paging: the nearest page, the next one on a fling); the delegate
//   may change it in scrollViewWillEndDraggingWithVelocity; the view decelerates there on the clock
//   with did-scroll along. A release without velocity (and inside the content) does not decelerate.
// - Beyond the edges a drag moves half as far when `bounces`, not at all otherwise; the release
//   brings the offset back inside.
// - A status-bar tap (ScrollView::handleStatusBarTap) scrolls the one visible scroll view with
//   scrollsToTop to its top; with two or more candidates nothing scrolls, as on the platform.
// - A refresh control and infinite scrolling (the "load more" footer) attach to any scroll view.
//
// Main thread only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/Widgets.h"

namespace rh {

class ScrollView;
class RefreshControl;
class Timer;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // `target` is in/out: the delegate may move where the deceleration ends.
    virtual void scrollViewWillEndDraggingWithVelocity(ScrollView&, Point velocity, Point& target) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual std::optional<bool> scrollViewShouldScrollToTop(ScrollView&) { return std::nullopt; }
    virtual void scrollViewDidScrollToTop(ScrollView&) {}
};

enum class KeyboardDismissMode { None, OnDrag };
enum class InfiniteScrollingIndicatorStyle { White, WhiteLarge, Gray };

// The "load more" footer of a scroll view: its handler runs once when a scroll reaches the end of
// the content (or on triggerInfiniteScrolling) and not again until stopAnimating; a disabled one
// never runs.
class InfiniteScrollingView : public View {
public:
    using View::View;
    static constexpr double kHeight = 60;
    bool isAnimating() const { return animating_; }
    void startAnimating();
    // Stops now, or after `delay` seconds on the main clock.
    void stopAnimating(double delay = 0);
    InfiniteScrollingIndicatorStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(InfiniteScrollingIndicatorStyle style) { style_ = style; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void describe(std::ostream& out) const override;

private:
    friend class ScrollView;
    std::function<void()> handler_;
    InfiniteScrollingIndicatorStyle style_ = InfiniteScrollingIndicatorStyle::Gray;
    bool animating_ = false;
    bool enabled_ = true;
    uint64_t stopGeneration_ = 0;
};

class ScrollView : public View {
public:
    static constexpr double kDecelerationRateNormal = 0.998;
    static constexpr double kDecelerationRateFast = 0.99;
    static constexpr double kAnimationDuration = 0.3;
    // A release slower than this (points per second) counts as no velocity.
    static constexpr double kMinimumFlingVelocity = 50;
    // Paging: a release at least this fast moves to the next page.
    static constexpr double kPagingFlingVelocity = 300;

    explicit ScrollView(Rect frame = {});
    ~ScrollView() override;

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate);
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset) { setContentOffset(offset, false); }
    void setContentOffset(Point offset, bool animated);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets);
    // The offsets a resting scroll may take (top-left to bottom-right, insets included).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least needed to show `rect` (content coordinates).
    void scrollRectToVisible(Rect rect, bool animated);

    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool on) { pagingEnabled_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on);
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool on) { scrollsToTop_ = on; }
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate) { decelerationRate_ = rate; }
    KeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
    void setKeyboardDismissMode(KeyboardDismissMode mode) { keyboardDismissMode_ = mode; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on) { showsVertical_ = on; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsHorizontal_ = on; }

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    // An offset animation, deceleration or scroll to the top is moving the offset on the clock.
    bool isScrollAnimating() const { return timer_ != nullptr; }
    PanGestureRecognizer& panGestureRecognizer() const { return *pan_; }

    // The pull-to-refresh control (a subview placed above the content), or nullptr.
    std::shared_ptr<RefreshControl> refreshControl() const { return refreshControl_; }
    void setRefreshControl(std::shared_ptr<RefreshControl> control);

    // Infinite scrolling: installs the handler and the footer view.
    void addInfiniteScrollingWithActionHandler(std::function<void()> handler);
    // Runs the handler now (when enabled and not already running) and starts the footer.
    void triggerInfiniteScrolling();
    InfiniteScrollingView* infiniteScrollingView() const { return infinite_.get(); }
    bool showsInfiniteScrolling() const { return showsInfinite_; }
    void setShowsInfiniteScrolling(bool on);

    // The status bar was tapped in `window`: scrolls the only visible scroll-to-top candidate.
    // Returns the view scrolled, nullptr when none or several qualify.
    static ScrollView* handleStatusBarTap(Window& window);

    // Ends a running deceleration or offset animation where it is (a touch landing on the view).
    void stopScrolling();

    void describe(std::ostream& out) const override;

protected:
    // Subclasses (tables, collections) lay their content out as the offset moves.
    virtual void contentOffsetDidChange() {}
    void layoutSubviews() override;
    // The delegate told that the offset moved, at the end of each change: locked into `hold`, or,
    // when a subclass holds the object already (and someone else still owns it), given as is with
    // `hold` left empty. Null when there is none.
    virtual ScrollViewDelegate* delegateForDidScroll(std::shared_ptr<ScrollViewDelegate>& hold) {
        hold = delegate_.lock();
        return hold.get();
    }
    // Whether an offset change is under way (from the offset set to the did-scroll call), and the
    // call when the outermost one of nested changes ends (the last thing it does).
    bool inOffsetChange() const { return offsetChanges_ > 0; }
    virtual void offsetChangeEnded() {}
    // The weak pointer to the delegate and what it pointed to when set (for subclasses comparing
    // it with what they hold).
    const std::weak_ptr<ScrollViewDelegate>& delegateWeak() const { return delegate_; }
    ScrollViewDelegate* delegateObject() const { return delegateObject_; }

private:
    friend class ScrollPanGestureRecognizer;
    void handlePan(GestureRecognizer& g);
    void applyOffset(Point offset) { applyOffset(offset.x, offset.y); }
    // The offset as two numbers: a point passed in was stored apart and read back as a pair, a
    // load that waits for both stores.
    void applyOffset(double x, double y);
    void startScroll(Point target, double duration, bool deceleration, bool toTop);
    void stepScroll();
    void finishScroll();
    void beginTracking();
    void endTracking();
    Point clampOffset(Point p) const;
    Point releaseTarget(Point velocity) const;
    // How long the deceleration from the current offset to `target` runs after a release.
    double decelerationDuration(Point velocity, Point target) const;
    void checkInfiniteScrolling();
    void placeFooter();

    std::weak_ptr<ScrollViewDelegate> delegate_;
    ScrollViewDelegate* delegateObject_ = nullptr;
    // Whether the delegate's class has a scrollViewDidScroll of its own (worked out when it is
    // set): an offset change calls the default one of no other delegate, nor holds it for that.
    bool delegateHearsScroll_ = false;
    int offsetChanges_ = 0;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<RefreshControl> refreshControl_;
    std::shared_ptr<InfiniteScrollingView> infinite_;
    std::shared_ptr<Timer> timer_;
    Size contentSize_;
    EdgeInsets contentInset_;
    EdgeInsets footerInset_;  // what the infinite-scrolling footer adds at the bottom
    Point dragStartOffset_;
    Point scrollFrom_, scrollTo_;
    double scrollStart_ = 0, scrollDuration_ = 0;
    double decelerationRate_ = kDecelerationRateNormal;
    KeyboardDismissMode keyboardDismissMode_ = KeyboardDismissMode::None;
    bool scrollIsDeceleration_ = false, scrollIsToTop_ = false;
    bool pagingEnabled_ = false, bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
    bool scrollEnabled_ = true, scrollsToTop_ = true, showsVertical_ = true, showsHorizontal_ = true;
    bool tracking_ = false, dragging_ = false, decelerating_ = false, holdsTrackingMode_ = false;
    bool showsInfinite_ = false;
};

// Pull to refresh: a control at the top of its scroll view. A drag pulled 60 pt past the top inset
// sends value-changed once (and starts refreshing); beginRefreshing / endRefreshing by code send
// nothing.
class RefreshControl : public Control {
public:
    static constexpr double kTriggerDistance = 60;
    RefreshControl();
    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing();
    // Content left above the top of its scroll view (a refresh begun by code) scrolls back there.
    void endRefreshing();
    std::optional<Color> tint() const { return tint_; }
    void setTint(std::optional<Color> color) { tint_ = std::move(color); }
    void describe(std::ostream& out) const override;

private:
    friend class ScrollView;
    // The scroll view's drag moved: `pull` points past the top inset.
    void dragMoved(double pull);
    void dragEnded();
    std::optional<Color> tint_;
    bool refreshing_ = false;
    bool armed_ = true;  // one value-changed per drag
};

namespace ui_internal {
// Drops the scroll views' process-wide state (the tracking count) for the next test.
void resetScrollingForTesting();

// Whether the class of `object` has its own version of the virtual `member` of `Base` (whose
// own instance is `plain`): their virtual tables' entries for it compared, as the Itanium C++
// ABI lays out member pointers and virtual tables (both compilers here follow it). A list asks
// once, when a delegate is set, and leaves out the calls a delegate would answer by the
// default (and their holds). True wherever the layout is not known: the call is then made.
template <class Base, class Member>
bool overridesMember(const Base& object, const Base& plain, Member Base::*member) {
#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    static_assert(std::is_member_function_pointer_v<Member Base::*>);
    struct Representation {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(member) == sizeof(Representation));
    const auto r = std::bit_cast<Representation>(member);
#if defined(__aarch64__)
    // The virtual flag is the adjustment's low bit; the pointer is the entry's offset.
    if (!(r.adj & 1)) return true;
    const uintptr_t offset = r.ptr;
#else
    // The pointer is the entry's offset plus one for a virtual member.
    if (!(r.ptr & 1)) return true;
    const uintptr_t offset = r.ptr - 1;
#endif
    auto entry = [offset](const Base& o) {
        const char* table = nullptr;
        std::memcpy(&table, static_cast<const void*>(&o), sizeof table);
        const void* function = nullptr;
        std::memcpy(&function, table + offset, sizeof function);
        return function;
    };
    return entry(object) != entry(plain);
#else
    (void)object;
    (void)plain;
    (void)member;
    return true;
#endif
}
}  // namespace ui_internal

}  // namespace rh
