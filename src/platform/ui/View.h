// View: a rectangle in the tree that screens are built of. Owns its subviews (shared_ptr down the
// tree; the superview link is a plain back pointer cleared when the superview goes) and its layer,
// whose geometry it keeps. Headless: nothing is drawn here; a renderer or a test reads the tree.
//
// Geometry follows the platform: `center` in the superview's coordinates, `bounds` in the view's
// own, `transform` about the centre, and `frame` the bounding box of the transformed bounds
// (setting it with a non-identity transform moves the centre and keeps the bounds' size). A NaN
// value is misuse (UIConsistency: refused).
//
// Layout: setNeedsLayout marks the view and queues one coalesced main-queue task that lays out
// every marked view; layoutIfNeeded does it now. A pass calls layoutSubviews, then applies the
// view's active equality constraints (edges, centres, sizes of its subviews), then tells the
// owning controller viewDidLayoutSubviews, then lays out subviews that need it.
//
// The layer's geometry lives in the view (beside the fields layout and hit testing read); the
// layer reads and writes it there, and takes it back when the view goes first.
//
// Hit testing is the platform's: a hidden view, one with alpha under 0.01 or interaction off, and a
// point outside the bounds get nothing; subviews are asked front to back. Both hitTest and
// pointInside may be overridden (pass-through views).
//
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"
#include "platform/ui/UIValues.h"

namespace rh {

class Canvas;
class ViewController;
class LayoutConstraint;
class Window;

// What the renderer (src/platform/render) installs so that the kit can ask for pictures without
// including it: the drawing of the kit's own view kinds, a picture of one view with its subviews,
// and a picture of a window as the screen shows it. Unset hooks draw nothing.
struct ViewRenderingHooks {
    std::function<void(View&, Canvas&, Rect)> drawKind;
    std::function<ImagePtr(View&)> pictureOfView;
    std::function<ImagePtr(Window&)> pictureOfScreen;
};

using AutoresizingMask = uint32_t;
namespace Autoresizing {
inline constexpr AutoresizingMask None = 0;
inline constexpr AutoresizingMask FlexibleLeftMargin = 1u << 0;
inline constexpr AutoresizingMask FlexibleWidth = 1u << 1;
inline constexpr AutoresizingMask FlexibleRightMargin = 1u << 2;
inline constexpr AutoresizingMask FlexibleTopMargin = 1u << 3;
inline constexpr AutoresizingMask FlexibleHeight = 1u << 4;
inline constexpr AutoresizingMask FlexibleBottomMargin = 1u << 5;
}  // namespace Autoresizing

// A view's subviews, back to front, read as a vector is (indexes, iterators, size; a copy is a list
// of its own). Kept in storage with empty slots before the first entry and after the last: a view
// leaving at the front (a list's oldest cell as it scrolls) or the back moves no other entry, one
// leaving near the front moves the few before it up rather than all those after it down, and one
// added on top goes into an empty slot already made.
class SubviewList {
public:
    using value_type = std::shared_ptr<View>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;
    using size_type = size_t;

    SubviewList() = default;
    SubviewList(const SubviewList& other) : slots_(other.begin(), other.end()), tail_(uint32_t(other.size())) {}
    SubviewList(SubviewList&& other) noexcept
        : slots_(std::move(other.slots_)), head_(other.head_), tail_(other.tail_) {
        other.slots_.clear();
        other.head_ = other.tail_ = 0;
    }
    SubviewList& operator=(SubviewList other) noexcept {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
        return *this;
    }

    const_iterator begin() const { return slots_.data() + head_; }
    const_iterator end() const { return slots_.data() + tail_; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    size_t size() const { return tail_ - head_; }
    bool empty() const { return tail_ == head_; }
    const value_type& operator[](size_t i) const { return slots_[head_ + i]; }
    const value_type& at(size_t i) const {
        if (i >= size()) throw std::out_of_range("SubviewList::at");
        return slots_[head_ + i];
    }
    const value_type& front() const { return slots_[head_]; }
    const value_type& back() const { return slots_[tail_ - 1]; }
    operator std::vector<value_type>() const { return {begin(), end()}; }
    bool operator==(const SubviewList& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

private:
    friend class View;
    value_type* first() { return slots_.data() + head_; }
    value_type* last() { return slots_.data() + tail_; }
    // The mutators keep every entry's View::subviewSlot_ (its place in slots_) current (View.cpp).
    void pushBack(const value_type& view);
    void pushBack(value_type&& view);
    void insertAt(size_t index, const value_type& view);
    // Destroys the entry at `index`: the entries on its shorter side move one place towards it.
    void eraseAt(size_t index);
    // An empty slot after the last entry: full storage drops its empty slots before the first
    // when they are at least twice as many as the entries (moving each entry once for as many
    // removals at the front), else grows.
    void makeRoomAtBack();
    void squeeze();
    // Writes the places of the entries in slots [from, to).
    void renumber(size_t from, size_t to);
    // The index (from the first entry) of `view`, found by the place it keeps; size() when it is
    // not an entry.
    size_t indexOf(const View* view) const;
    // Every slot of the storage: entries in [head_, tail_), empty (null) ones elsewhere. The two
    // places are 32 bits, as View::subviewSlot_ is: the list stays 32 bytes, so the view fields
    // layout and hit testing read after it keep their lines.
    std::vector<value_type> slots_;
    uint32_t head_ = 0, tail_ = 0;
};

class View : public Responder {
public:
    explicit View(Rect frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    template <class T = View, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
    std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }

    // Geometry.
    Rect frame() const { return geometry_.frame(); }
    void setFrame(const Rect& frame);
    Rect bounds() const { return geometry_.bounds; }
    void setBounds(Rect bounds);
    Point center() const { return geometry_.position; }
    void setCenter(Point center);
    AffineTransform transform() const { return geometry_.transform; }
    void setTransform(const AffineTransform& transform);

    // Appearance.
    double alpha() const { return geometry_.opacity; }
    void setAlpha(double alpha);
    bool isHidden() const { return geometry_.hidden; }
    void setHidden(bool hidden);
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color);
    // A background of the picture repeated (tiled from the top-left corner), over the colour.
    ImagePtr backgroundPatternImage() const { return layer_->backgroundPatternImage(); }
    void setBackgroundPatternImage(ImagePtr image) { layer_->setBackgroundPatternImage(std::move(image)); }
    // Inherited from the superview when unset; the window's default is the system blue.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode, Layer::markDrawingChanged(); }
    Layer& layer() const { return *layer_; }
    std::shared_ptr<Layer> layerPtr() const { return layer_; }

    // Identity.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // Depth first, this view included; nullptr when none.
    std::shared_ptr<View> viewWithTag(int tag);
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

    // Interaction.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }

    // The tree. Adding a view moves it from its old superview. Adding a view into itself or one of
    // its descendants is misuse.
    View* superview() const { return superview_; }
    const SubviewList& subviews() const { return subviews_; }
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelowSubview(const std::shared_ptr<View>& view, const View* sibling);
    void insertSubviewAboveSubview(const std::shared_ptr<View>& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviewAtIndexWithSubviewAtIndex(size_t a, size_t b);
    void removeFromSuperview();
    bool isDescendantOfView(const View* view) const;  // true for the view itself
    // The window this view is in, or nullptr.
    Window* window() const;
    // Whether a list keeps this view (a cell waiting in its reuse queue) hidden among its
    // subviews; such a view is left out of tree dumps.
    bool isParkedInList() const { return listCellMarks_ & kParked; }

    // Hooks for subclasses.
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow();
    virtual void didAddSubview(View* subview) {}
    virtual void willRemoveSubview(View* subview) {}

    // Layout.
    void setNeedsLayout();
    bool needsLayout() const { return layoutMarks_ & kNeedsLayout; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    // Whether a new size is owed a layout pass (setFrame, setBounds): always, but for a kind whose
    // pass could do nothing with it (a kit label without subviews, constraints or a controller).
    virtual bool newSizeNeedsLayout() const { return true; }
    virtual Size sizeThatFits(Size size) const { return bounds().size; }
    void sizeToFit();
    // The natural size; -1 for a dimension without one.
    virtual Size intrinsicContentSize() const { return {-1, -1}; }
    AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    EdgeInsets layoutMargins() const { return layoutMargins_; }
    void setLayoutMargins(EdgeInsets m) { layoutMargins_ = m; setNeedsLayout(); }

    // Constraints this view holds (about itself and its subviews).
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    void removeConstraint(const LayoutConstraint* constraint);
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
    std::shared_ptr<LayoutConstraint> constraintWithIdentifier(std::string_view id) const;

    // Hit testing, in this view's coordinates.
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;

    // Coordinate conversion between views of one tree (nullptr: the window / tree root).
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(Rect rect, const View* view) const;
    Rect convertRectFromView(Rect rect, const View* view) const;

    // Gesture recognisers attached to this view, in the order added.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Asks the first responder inside this view to resign (forced: whatever it answers).
    bool endEditing(bool force);

    // Drawing. A renderer calls drawRect with a canvas in the view's bounds coordinates and keeps
    // what it drew as the view's backing until the view says it changed. The kit's own kinds draw
    // through the renderer's hook (their backing follows what they show); a kind that draws itself
    // overrides drawRect and calls setNeedsDisplay whenever what it shows changes (once at least).
    virtual void drawRect(Canvas& canvas, Rect rect);
    // The first call raises the drawing stamp (Layer.h); later ones are seen by the renderer's check
    // of the count.
    void setNeedsDisplay() {
        if (displayGeneration_++ == 0) Layer::markDrawingChanged();
    }
    // Counts setNeedsDisplay calls (0: the view never asked to draw itself).
    uint64_t displayGeneration() const { return displayGeneration_; }
    static void setRenderingHooks(ViewRenderingHooks hooks);
    static const ViewRenderingHooks& renderingHooks();

    // A view standing for this one's current look: same bounds, and the dump of the tree it shows;
    // with a renderer linked in, its layer's contents are the rendered picture of this view.
    std::shared_ptr<View> snapshotViewAfterScreenUpdates(bool afterUpdates);
    const std::string& snapshotDescription() const { return snapshotDescription_; }

    // The controller whose root view this is, if any.
    ViewController* viewController() const { return controller_; }

    Responder* nextResponder() const override;

    // One line describing this view for dumps: class, identifier, frame and what else matters.
    virtual void describe(std::ostream& out) const;

    // --- Animations (see Animation.h) ---
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = {});
    static void animateWithDuration(double duration, double delay, AnimationOptions options,
                                    const std::function<void()>& animations,
                                    std::function<void(bool)> completion = {});
    // The spring form: damping ratio in (0, 1], initial velocity in distances per second.
    static void animateWithDuration(double duration, double delay, double springDamping, double springVelocity,
                                    AnimationOptions options, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = {});
    static void animateKeyframesWithDuration(double duration, double delay, AnimationOptions options,
                                             const std::function<void()>& animations,
                                             std::function<void(bool)> completion = {});
    // Inside animateKeyframesWithDuration: changes made by `animations` run from relativeStart to
    // relativeStart + relativeDuration (fractions of the whole).
    static void addKeyframeWithRelativeStartTime(double relativeStart, double relativeDuration,
                                                 const std::function<void()>& animations);
    static void transitionWithView(const std::shared_ptr<View>& view, double duration, AnimationOptions options,
                                   const std::function<void()>& animations,
                                   std::function<void(bool)> completion = {});
    // Replaces fromView with toView in fromView's superview, with a transition on the superview.
    static void transitionFromView(const std::shared_ptr<View>& fromView, const std::shared_ptr<View>& toView,
                                   double duration, AnimationOptions options,
                                   std::function<void(bool)> completion = {});
    static void performWithoutAnimation(const std::function<void()>& actions);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

protected:
    View(Rect frame, std::shared_ptr<Layer> layer);
    Window* responderWindow() const override { return window(); }
    // setBounds(Rect(x, y, width, height)) of the bounds' own size, as a scroll view's offset
    // moves: outside an animation block the origin is written in place, from the two numbers
    // (a rect built for the call was read back across the stores that built it).
    void setBoundsOrigin(double x, double y);
    // Whether the view ever held a subview, a constraint or a controller (never cleared): while not,
    // it has none now.
    bool hadLayoutDependents() const { return hadLayoutDependents_; }

private:
    friend class ViewController;
    friend class Window;
    friend class LayoutConstraint;
    friend class ListView;
    friend class SubviewList;
    void checkedInsert(const std::shared_ptr<View>& view, size_t index);
    // addSubview and removeFromSuperview for a caller whose own pointer owns the view until the
    // call returns (a list's cell held by the list): the pointer is the call's keep-alive, so the
    // call makes no copy of its own. Same checks, callbacks and order as the public calls.
    void addHeldSubview(const std::shared_ptr<View>& view);
    void removeHeldFromSuperview();
    bool insertable(const std::shared_ptr<View>& view);
    void insertHeld(const std::shared_ptr<View>& keep, size_t index);
    void detachFromSuperview(View* parent);
    void moveToWindow(Window* oldWindow, Window* newWindow);
    // Puts `subview` on top of the others, as adding it again would (its stacking stamp renewed),
    // without move callbacks: a list's waiting cell shown again, found by its place.
    void raiseSubviewToTop(View& subview);
    [[gnu::noinline]] void raiseSubviewToTopSlowly(View& subview);
    // What leaving `window` ends in this subtree, for one that stays in it hidden (a list's parked
    // cell): the layers' animations and the keyboard focus. No move callbacks.
    void endWindowActivity(Window& window);
    void willMoveToWindowRecursive(Window* newWindow);
    // hitTest past this view's own tests: its subviews front to back, else this view.
    View* hitTestSubviews(Point p, const Event* event);
    Point convertPointToSuperview(Point p) const;
    Point convertPointFromSuperview(Point p) const;
    void applyConstraints();
    void autoresizeSubviews(Size oldSize);
    // setFrame past its "nothing moves" test (kept apart so that the test runs without a frame).
    void setFrameMoving(const Rect& frame);
    // The coalesced layout task: lays out the root of every view marked since it was posted.
    static void runLayoutQueue();
    // NaN is the only value unequal to itself. The values are compared where they are (registers,
    // the caller's rect), all of them, with one branch: a list of them built on the stack and read
    // back a double at a time waited on stores it could not be forwarded from.
    template <class... Values>
    bool finiteOrReport(const char* what, Values... values) {
        if ((... | int(values != values))) return reportNaN(what);
        return true;
    }
    bool reportNaN(const char* what);

    // What layout and hit testing read of every view, together: the flags (the compiler puts them
    // in the responder's tail), the subviews, then the layer's geometry (the layer reads and writes
    // it here through its pointer; Layer.h), its hot part first.
    bool userInteractionEnabled_ = true;
    // The layout marks, one byte (a pass tests a subview's two marks with one read).
    enum LayoutMark : uint8_t {
        kNeedsLayout = 1,   // layoutSubviews is owed
        kQueued = 2,        // in the coalesced layout task's list
        kDirtySubtree = 4,  // a descendant needs layout
        // The subviews changed (added, removed, reordered) since the last visit of them: one may
        // carry a mark that kDirtySubtree does not show (a view starts marked), or a removal or
        // reorder during that visit may have stepped over one. A pass that lays this view out
        // visits its subviews only when this or kDirtySubtree is set; every other mark on a
        // subview reaches its superview's kDirtySubtree through setNeedsLayout.
        kSubviewsChanged = 8,
    };
    uint8_t layoutMarks_ = kNeedsLayout;
    bool autoresizesSubviews_ = true;
    bool isWindow_ = false;
    // The type is View itself (hitTest and pointInside the kit's own): set when added to a
    // superview, whose hit test then tests it in place.
    bool plainHitTest_ = false;
    // A list's marks on a cell it queued and keeps among its subviews, hidden (ListView.cpp):
    // parked (left out of dumps), hidden by the parking, taken during the list's cell pass.
    enum ListCellMark : uint8_t { kParked = 1, kParkHid = 2, kLent = 4 };
    uint8_t listCellMarks_ = 0;
    // Set for good once the view has held a subview, a constraint or a controller, so that a kit
    // label's new text learns it lays nothing out from this line alone (Label::setText).
    bool hadLayoutDependents_ = false;
    // Where this view stands in its superview's SubviewList storage (kept by the list's mutators),
    // so that finding it there (raising, removing) takes no search.
    uint32_t subviewSlot_ = 0;
    SubviewList subviews_;
    LayerGeometry geometry_;
    std::shared_ptr<Layer> layer_;
    View* superview_ = nullptr;
    // Raised whenever some view's superview changes (added, removed, its superview's end): the
    // window a walk up found (window()) stands while it has not moved. Main thread only.
    static inline uint64_t treeStamp_ = 0;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    ViewController* controller_ = nullptr;
    std::optional<Color> tintColor_;
    std::string accessibilityIdentifier_;
    std::string accessibilityLabel_;
    std::string snapshotDescription_;
    EdgeInsets layoutMargins_{8, 8, 8, 8};
    int tag_ = 0;
    uint64_t displayGeneration_ = 0;
    AutoresizingMask autoresizingMask_ = Autoresizing::None;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool opaque_ = true;
};

// A layout constraint as data: item1.attribute1 = item2.attribute2 * multiplier + constant (item2
// absent: = constant). The view holding it applies the active equalities after layoutSubviews;
// inequalities are kept but not solved. Changing `constant` or `active` re-lays out the holder.
enum class LayoutAttribute { NotAnAttribute, Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY };
enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

class LayoutConstraint {
public:
    static std::shared_ptr<LayoutConstraint> constraintWithItem(const std::shared_ptr<View>& item1,
                                                                LayoutAttribute attribute1, LayoutRelation relation,
                                                                const std::shared_ptr<View>& item2,
                                                                LayoutAttribute attribute2, double multiplier,
                                                                double constant);
    // item's edges at the insets inside `container` (its superview, usually): four constraints.
    static std::vector<std::shared_ptr<LayoutConstraint>> pinEdges(const std::shared_ptr<View>& item,
                                                                   const std::shared_ptr<View>& container,
                                                                   EdgeInsets insets = {});
    // item centred in container with equal width and height: four constraints.
    static std::vector<std::shared_ptr<LayoutConstraint>> centerWithEqualSize(const std::shared_ptr<View>& item,
                                                                              const std::shared_ptr<View>& container);

    std::shared_ptr<View> firstItem() const { return first_.lock(); }
    std::shared_ptr<View> secondItem() const { return second_.lock(); }
    LayoutAttribute firstAttribute() const { return attribute1_; }
    LayoutAttribute secondAttribute() const { return attribute2_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double c);
    bool isActive() const { return active_; }
    void setActive(bool active);
    float priority() const { return priority_; }
    void setPriority(float p) { priority_ = p; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }

private:
    friend class View;
    std::weak_ptr<View> first_, second_;
    LayoutAttribute attribute1_ = LayoutAttribute::NotAnAttribute, attribute2_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1, constant_ = 0;
    float priority_ = 1000;
    bool active_ = true;
    std::string identifier_;
    View* owner_ = nullptr;
};

}  // namespace rh

namespace rh {
// Inline: a list shows a waiting cell again in its scroll step, one call per cell that comes.
[[gnu::always_inline]] inline void View::raiseSubviewToTop(View& subview) {
    SubviewList& list = subviews_;
    std::shared_ptr<View>* const slots = list.slots_.data();
    const size_t slot = subview.subviewSlot_, head = list.head_, tail = list.tail_;
    // A scrolling list's usual case, all in place: the view is found by its place, is not on top,
    // the front entry is a waiting cell (hidden, left out of dumps: they stand in no order anyone
    // reads) and there is an empty slot after the last. The waiting cell takes the raised view's
    // place, the view goes into the empty slot, and the front slot is spent. Swaps: no entry is
    // let go of on the way.
    if (slot > head && slot + 1 < tail && tail < list.slots_.size() && slots[slot].get() == &subview &&
        (slots[head]->listCellMarks_ & kParked)) [[likely]] {
        View* const front = slots[head].get();  // renumbered from this, not read back after the swaps
        subview.geometry_.stackingStamp = Layer::nextStackingStamp();
        slots[slot].swap(slots[head]);
        slots[head].swap(slots[tail]);
        front->subviewSlot_ = uint32_t(slot);
        subview.subviewSlot_ = uint32_t(tail);
        list.head_ = uint32_t(head + 1);
        list.tail_ = uint32_t(tail + 1);
        layoutMarks_ |= kSubviewsChanged;
        Layer::markDrawingChanged();
        return;
    }
    raiseSubviewToTopSlowly(subview);
}
}  // namespace rh

namespace rh {
// The stable indented dump of a view tree (one describe() line per view, two spaces per level;
// hidden subtrees are listed, marked "hidden").
std::string describeViewTree(const View& view);
// "(x,y,w,h)" with integral values printed without decimals.
std::string dumpRect(const Rect& r);
}  // namespace rh
