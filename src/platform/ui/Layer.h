// Layer: what a view draws with, as data: geometry (position, bounds, transform, opacity, hidden),
// background colour, corners, border, shadow, a mask, sublayers and running animations.
//
// Every View owns one layer (the view is the layer's delegate) and keeps the layer's geometry in
// itself, where the layer reads and writes it, so a renderer and tests read one model. A view's
// layer lists only the sublayers added explicitly (gradients, shapes, a player layer), not the
// layers of its subviews: the view tree orders those.
// Model values change at once; presentation() gives the values at the main clock's time with the
// running animations applied (what a renderer draws this frame).
//
// Main thread only.
#pragma once

#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dispatch/MainClock.h"
#include "platform/ui/AnimationRecord.h"
#include "platform/ui/UIValues.h"

namespace rh {

class View;
class Animation;
namespace ui_internal {
struct CompletionGroup;
}

// The values that animations interpolate.
using AnimatableValue = std::variant<double, Point, Size, Rect, Color, AffineTransform>;

// A path as the kit needs it for masks and shape layers: a rectangle, a rounded rectangle, an
// oval, or a closed polygon.
struct BezierPath {
    enum class Kind { Rect, RoundedRect, Oval, Polygon };
    Kind kind = Kind::Rect;
    Rect rect;
    double cornerRadius = 0;
    std::vector<Point> points;
    static BezierPath withRect(Rect r) { return {Kind::Rect, r, 0, {}}; }
    static BezierPath withRoundedRect(Rect r, double radius) { return {Kind::RoundedRect, r, radius, {}}; }
    static BezierPath withOvalInRect(Rect r) { return {Kind::Oval, r, 0, {}}; }
    static BezierPath withPolygon(std::vector<Point> pts) { return {Kind::Polygon, {}, 0, std::move(pts)}; }
    bool containsPoint(Point p) const;
    bool operator==(const BezierPath&) const = default;
};

// A layer's geometry as one block. A view's layer keeps it inside its view (View.h), where layout
// and hit testing read it beside the view's own fields; a free layer keeps it in itself. What the
// hot paths read comes first, in 64 bytes (one cache line in a view), with whether the transform is
// the identity kept as a flag by every store.
struct LayerGeometry {
    double opacity = 1;
    bool hidden = false;
    bool identity = true;  // transform.isIdentity(), kept by setTransform
    Point position;        // the centre, in the superlayer's (or superview's) coordinates
    Rect bounds;
    AffineTransform transform;
    // Layer::stackingStamp, kept here with the geometry a list's raise of a cell already reads.
    uint64_t stackingStamp = 0;
    // The bounding box of the bounds under the transform, about the position.
    Rect frame() const;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

    // Geometry, in the superlayer's (or superview's) coordinates. `position` is the centre.
    Point position() const { return geometry_->position; }
    void setPosition(Point p);
    Rect bounds() const { return geometry_->bounds; }
    void setBounds(Rect b);
    AffineTransform transform() const { return geometry_->transform; }
    void setTransform(const AffineTransform& t);
    // The bounding box of the bounds under the transform, about the position.
    Rect frame() const { return geometry_->frame(); }
    void setFrame(Rect frame);
    double opacity() const { return geometry_->opacity; }
    void setOpacity(double o);
    bool isHidden() const { return geometry_->hidden; }
    void setHidden(bool h) {
        geometry_->hidden = h;
        markDrawingChanged();
    }
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c);
    // A picture repeated over the bounds from their top-left corner, above the background colour
    // (a pattern colour): nullptr for none.
    ImagePtr backgroundPatternImage() const { return backgroundPattern_; }
    void setBackgroundPatternImage(ImagePtr image) {
        backgroundPattern_ = std::move(image);
        markDrawingChanged();
    }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r, markDrawingChanged(); }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w, markDrawingChanged(); }
    Color borderColor() const { return borderColor_; }
    void setBorderColor(Color c) { borderColor_ = c, markDrawingChanged(); }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m) { masksToBounds_ = m, markDrawingChanged(); }
    Color shadowColor() const { return shadowColor_; }
    void setShadowColor(Color c) { shadowColor_ = c, markDrawingChanged(); }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o) { shadowOpacity_ = o, markDrawingChanged(); }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s, markDrawingChanged(); }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r, markDrawingChanged(); }
    std::optional<BezierPath> shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<BezierPath> p) { shadowPath_ = std::move(p), markDrawingChanged(); }
    // A layer whose shape (its path for a shape layer, else its frame) clips this one.
    std::shared_ptr<Layer> mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask), markDrawingChanged(); }
    std::string name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    ImagePtr contents() const { return contents_; }
    void setContents(ImagePtr image) { contents_ = std::move(image), markDrawingChanged(); }
    // The contents hook of layers above the kit (a player's current video frame, a web view's page):
    // when set, a renderer asks it for the picture on every frame instead of reading `contents`,
    // and redraws when the answer is another image. Answering nullptr shows nothing.
    using ContentsProvider = std::function<ImagePtr()>;
    const ContentsProvider& contentsProvider() const { return contentsProvider_; }
    void setContentsProvider(ContentsProvider provider) {
        contentsProvider_ = std::move(provider);
        markDrawingChanged();
    }
    // A slot the renderer keeps its backing of this layer in (freed with the layer).
    const std::shared_ptr<void>& renderCache() const { return renderCache_; }
    void setRenderCache(std::shared_ptr<void> cache) const { renderCache_ = std::move(cache); }
    // The drawing stamp: a count the kit raises on every change a renderer draws from, other than
    // what a view's own kind shows (a label's text, a button's state: the renderer asks the kinds
    // itself), so that a renderer that saw the same count at its last frame need not walk the
    // tree again. Raised by: the geometry setters (position, bounds, frame, transform, opacity,
    // hidden), the background colour and pattern, corners, border, masksToBounds, shadow, mask,
    // contents and the contents provider, key-value sets, sublayers and subviews added, inserted,
    // removed or reordered, animations added, and a view's content mode, tint colour and first
    // setNeedsDisplay (View.h). The public fields of gradient and shape layers are not covered:
    // a renderer reads those every frame.
    static uint64_t drawingStamp() { return drawingStamp_; }
    static void markDrawingChanged() { ++drawingStamp_; }
    bool hasAnimations() const { return !animations_.empty(); }
    // Where an explicit sublayer stands among its view's subviews: it draws above the subviews whose
    // stamp is lower (added before it) and below the others, as on the platform, where subviews'
    // layers and explicit sublayers share one list. Subviews get a new stamp when inserted.
    uint64_t stackingStamp() const { return geometry_->stackingStamp; }
    static uint64_t nextStackingStamp() { return ++stackingCounter_; }

    // Sublayers, back to front.
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayerAtIndex(const std::shared_ptr<Layer>& layer, size_t index);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void removeFromSuperlayer();

    // The view this layer backs (nullptr for a free layer).
    View* delegateView() const { return view_; }

    // Key-value access to the animatable properties: "position", "bounds", "transform", "opacity",
    // "backgroundColor", "cornerRadius", "borderWidth", "shadowOpacity", "bounds.size",
    // "position.x", "position.y", "transform.rotation.z", "transform.scale". Unknown keys answer
    // nullopt / false.
    virtual std::optional<AnimatableValue> valueForKeyPath(std::string_view keyPath) const;
    virtual bool setValueForKeyPath(std::string_view keyPath, const AnimatableValue& value);

    // Animations by key. Adding under a key in use replaces (and interrupts) the old one. The
    // animation starts at its beginTime (absolute, main clock) or now when it has none, and is
    // removed when it ends unless removedOnCompletion is false. The layer reads the object's
    // fields whenever it presents, so a change to an added animation shows from the next read.
    void addAnimation(std::shared_ptr<Animation> animation, std::string key);
    std::shared_ptr<Animation> animationForKey(std::string_view key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimationForKey(std::string_view key);  // interrupts it (finished = false)
    void removeAllAnimations();

    // The value at the main clock's time with running animations applied.
    std::optional<AnimatableValue> presentationValue(std::string_view keyPath) const;
    struct Presentation {
        Point position;
        Rect bounds;
        AffineTransform transform;
        double opacity = 1;
        std::optional<Color> backgroundColor;
        Rect frame() const;
    };
    // Never throws, and calls nothing that may: a caller's loop of reads keeps its own running
    // values in registers even where the caller has objects to destroy (a call that may throw in
    // such a function makes GCC keep every double live across it in memory).
    inline Presentation presentation() const noexcept;

    // Type name for dumps ("Layer", "GradientLayer", "ShapeLayer").
    virtual std::string_view typeName() const { return "Layer"; }

private:
    friend class View;
    friend class Animation;
    friend struct AnimationEngine;
    void willChangeAnimatable(uint8_t key);  // a geometry key (AnimationRecord.h)
    // presentationValue of a geometry key.
    AnimatableValue presentedGeometryValue(uint8_t key) const;
    double presentedOpacity() const;  // presentation().opacity
    void finishAnimation(const std::shared_ptr<Animation>& animation, bool finished);

    static inline uint64_t drawingStamp_ = 0;
    static inline uint64_t stackingCounter_ = 0;
    // A free layer's geometry (geometry_, below, points here unless a view holds the layer).
    LayerGeometry ownGeometry_;
    std::optional<Color> backgroundColor_;
    ImagePtr backgroundPattern_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    bool masksToBounds_ = false;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::optional<BezierPath> shadowPath_;
    std::shared_ptr<Layer> mask_;
    std::string name_;
    ImagePtr contents_;
    ContentsProvider contentsProvider_;
    mutable std::shared_ptr<void> renderCache_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    View* view_ = nullptr;
    // In order added. An entry without an object stands for a record without one (below): its
    // key is derived from the record (its own key stays empty), its object made when
    // animationForKey asks for it (which sets both).
    mutable std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
    // Compact records of running view animations of numbers (opacity, position.x/y, rotation,
    // scale), which presentation() reads instead of the animation objects: a block's animations
    // are the kit's own and nobody else holds them, so their fields cannot change while recorded;
    // animationForKey drops the record of the animation it hands out (its fields may change from
    // then on). Records follow animations_'s order; when no animation is without one, the objects
    // are not read (AnimationEngine::addRecorded, Layer.cpp). After the geometry pointer, on its line.
    // A block's plain number animation made outside any transaction has a record and no object
    // (`of` null): the record is the whole animation (its key "<key path>#<serial>", its block's
    // completion), until animationForKey makes the object it stands for (AnimationEngine::addDerived).
    struct AnimationRecords {
        using Record = animation_record::Record;
        static constexpr uint8_t kCapacity = 2;
        // Side by side at the start, so that presentation() reads them as one word: the count, the
        // first record's key while there is one (0 otherwise: a lone fade is then one compare of
        // that word), the animations in animations_ without a record.
        uint16_t count = 0;
        uint8_t firstKey = 0;
        uint8_t spare = 0;
        uint32_t unrecorded = 0;
        Record at[kCapacity];
        const Animation* of[kCapacity] = {};
        uint32_t serial[kCapacity] = {};
        std::shared_ptr<ui_internal::CompletionGroup> group[kCapacity];
        // After every change of count or of the first record.
        void keepFirstKey() { firstKey = count ? at[0].key : 0; }
        // The word presentation() reads, for one record driving the opacity and nothing else.
        static constexpr uint64_t kLoneFade = 1 | uint64_t(animation_record::kOpacity) << 16;
    };
    // The geometry: the view's block for a view's layer (moved back to ownGeometry_ when the view
    // goes), ownGeometry_ otherwise. It shares one 64-byte line with the records' counts and the
    // first record's fields a read needs: what presentation() reads of the layer while one
    // animation runs.
    alignas(64) LayerGeometry* geometry_ = &ownGeometry_;
    mutable AnimationRecords records_;
    bool dropRecord(const Animation* animation) const;  // false when it had none
    void removeRecordAt(uint8_t index) const;
    // The animation without an object at animations_[entry], its record at records_.at[record]:
    // finished or interrupted (removed first, then its completion told), or its object made.
    void finishDerived(size_t entry, uint8_t record, bool finished);
    // finishDerived(0, 0, true) when no animation of the layer has an object.
    void finishOldestDerived();
    std::shared_ptr<Animation> makeDerivedObject(size_t entry, uint8_t record) const;
    // The record of the entry without an object at animations_[entry].
    uint8_t recordOfDerived(size_t entry) const;
    // presentation() for a layer running an animation without a record (through the animation
    // objects), or records on a clock that is not virtual.
    Presentation presentationOutOfLine() const noexcept;  // noexcept: presentation()'s fallback
    // The records' values into p; true when one of them gave the opacity.
    inline bool applyRecords(Presentation& p, double now, uint32_t count) const noexcept;
    void presentFromAnimationObjects(Presentation& p) const;
    // A record's value into its field; true for the opacity.
    static inline bool applyRecordedValue(Presentation& p, uint8_t key, double v) noexcept;
    // Bookkeeping of the animation engine (Animation.cpp), kept here so that it costs no lookups:
    // which capture last recorded this layer and which of its keys, and whether the layer is in
    // the list that entering the background interrupts.
    uint64_t captureId_ = 0;
    uint32_t capturedKeys_ = 0;
    bool inInterruptList_ = false;
};

// Inline, so that a caller pays for what it reads: the model's values, and when every running
// animation has its record (what a view-animation block makes), those records' values at the
// clock's time, read inline when it is a virtual clock; other animations, and records on the real
// clock, are read out of line (Layer.cpp), with the same arithmetic. A layer without animations
// reads neither the clock nor a record.
Layer::Presentation Layer::presentation() const noexcept {
    static_assert(std::endian::native == std::endian::little);
    // count | firstKey << 16 | unrecorded << 32, in one read
    uint64_t state;
    std::memcpy(&state, &records_, sizeof state);
    const LayerGeometry& g = *geometry_;
    Presentation p{g.position, g.bounds, g.transform, 0, backgroundColor_};
    if (state == 0) {
        p.opacity = g.opacity;
        return p;
    }
    // The model's opacity is read only when no record gives it (a fade's read stays off its line).
    if (state == AnimationRecords::kLoneFade) [[likely]] {
        const VirtualClock* clock = gMainVirtualClock.load(std::memory_order_acquire);
        if (!clock) [[unlikely]]
            return presentationOutOfLine();
        double v = 0;
        p.opacity = records_.at[0].valueAt(clock->now(), v) ? v : g.opacity;
        return p;
    }
    if ((state >> 32) != 0) [[unlikely]]
        return presentationOutOfLine();
    const VirtualClock* clock = gMainVirtualClock.load(std::memory_order_acquire);
    if (!clock) [[unlikely]]
        return presentationOutOfLine();
    if (!applyRecords(p, clock->now(), records_.count)) p.opacity = g.opacity;
    return p;
}

bool Layer::applyRecords(Presentation& p, double now, uint32_t count) const noexcept {
    static_assert(AnimationRecords::kCapacity == 2);  // count is 1 or 2: one layer, one animation is the usual
    double v = 0;
    bool opacity = false;
    if (records_.at[0].valueAt(now, v)) opacity = applyRecordedValue(p, records_.at[0].key, v);
    if (count > 1) [[unlikely]]
        if (records_.at[1].valueAt(now, v)) opacity |= applyRecordedValue(p, records_.at[1].key, v);
    return opacity;
}

bool Layer::applyRecordedValue(Presentation& p, uint8_t key, double v) noexcept {
    using namespace animation_record;
    switch (key) {
        [[likely]] case kOpacity: p.opacity = v; return true;  // a fade, the usual
        case kPositionX: p.position.x = v; break;
        case kPositionY: p.position.y = v; break;
        case kRotation: p.transform = AffineTransform::rotation(v); break;
        default: p.transform = AffineTransform::scale(v, v); break;
    }
    return false;
}

// A linear gradient: colours at locations (unit interval; evenly spread when empty) from
// startPoint to endPoint in unit coordinates of the bounds.
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    std::vector<Color> colors;
    std::vector<double> locations;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};
    std::string_view typeName() const override { return "GradientLayer"; }
};

// A filled and stroked path in the layer's bounds coordinates.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    std::optional<BezierPath> path;
    std::optional<Color> fillColor = Color::black();
    std::optional<Color> strokeColor;
    double lineWidth = 1;
    double strokeStart = 0;
    double strokeEnd = 1;
    std::optional<AnimatableValue> valueForKeyPath(std::string_view keyPath) const override;
    bool setValueForKeyPath(std::string_view keyPath, const AnimatableValue& value) override;
    std::string_view typeName() const override { return "ShapeLayer"; }
};

}  // namespace rh
