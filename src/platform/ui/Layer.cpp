#include "platform/ui/Layer.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <typeinfo>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/Animation.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"

namespace rh {

namespace {
// The geometry key paths that presentation() folds in, by number (AnimationRecord.h).
using namespace animation_record;
int layerGeometryKey(std::string_view k) {
    if (k == "position") return kPosition;
    if (k == "position.x") return kPositionX;
    if (k == "position.y") return kPositionY;
    if (k == "bounds") return kBounds;
    if (k == "bounds.size") return kBoundsSize;
    if (k == "transform") return kTransform;
    if (k == "transform.rotation.z" || k == "transform.rotation") return kRotation;
    if (k == "transform.scale") return kScale;
    if (k == "opacity") return kOpacity;
    if (k == "backgroundColor") return kBackgroundColor;
    return kNotGeometry;
}
// Set beside the key in Animation::keyKind_ when the animation is a BasicAnimation itself (no
// subclass shaping its progress): numbers it drives take the path without variants.
constexpr int kPlainBasicBit = 0x100;
constexpr int kKeyMask = 0xFF;
bool isScalarGeometryKey(int key) {
    return key == kOpacity || key == kPositionX || key == kPositionY || key == kRotation || key == kScale;
}
// The key path a record without an object stands for (the one name its key may be added under).
std::string_view derivedKeyPath(int key) {
    switch (key) {
        case kOpacity: return "opacity";
        case kPositionX: return "position.x";
        case kPositionY: return "position.y";
        case kRotation: return "transform.rotation.z";
        case kScale: return "transform.scale";
        default: return {};
    }
}
// A view animation's key: "<key path>#<serial>" (the serial in decimal, as std::to_chars writes it).
struct DerivedKey {
    char text[48];
    size_t size;
    DerivedKey(int key, uint32_t serial) {
        std::string_view path = derivedKeyPath(key);
        path.copy(text, path.size());
        text[path.size()] = '#';
        size = size_t(std::to_chars(text + path.size() + 1, text + sizeof text, serial).ptr - text);
    }
    std::string_view view() const { return {text, size}; }
};
AnimatableValue geometryModelValue(const Layer::Presentation& p, int key) {
    switch (key) {
        case kPosition: return p.position;
        case kPositionX: return p.position.x;
        case kPositionY: return p.position.y;
        case kBounds: return p.bounds;
        case kBoundsSize: return p.bounds.size;
        case kTransform: return p.transform;
        case kRotation: return std::atan2(p.transform.b, p.transform.a);
        case kScale: return std::hypot(p.transform.a, p.transform.b);
        case kOpacity: return p.opacity;
        default: return p.backgroundColor.value_or(Color::clear());
    }
}
void applyGeometryValue(Layer::Presentation& p, int key, const AnimatableValue& v) {
    switch (key) {
        case kPosition: if (auto* x = std::get_if<Point>(&v)) p.position = *x; break;
        case kPositionX: if (auto* x = std::get_if<double>(&v)) p.position.x = *x; break;
        case kPositionY: if (auto* x = std::get_if<double>(&v)) p.position.y = *x; break;
        case kBounds: if (auto* x = std::get_if<Rect>(&v)) p.bounds = *x; break;
        case kBoundsSize: if (auto* x = std::get_if<Size>(&v)) p.bounds.size = *x; break;
        case kTransform: if (auto* x = std::get_if<AffineTransform>(&v)) p.transform = *x; break;
        case kRotation: if (auto* x = std::get_if<double>(&v)) p.transform = AffineTransform::rotation(*x); break;
        case kScale: if (auto* x = std::get_if<double>(&v)) p.transform = AffineTransform::scale(*x, *x); break;
        case kOpacity: if (auto* x = std::get_if<double>(&v)) p.opacity = *x; break;
        case kBackgroundColor: if (auto* x = std::get_if<Color>(&v)) p.backgroundColor = *x; break;
        default: break;
    }
}
}  // namespace

bool BezierPath::containsPoint(Point p) const {
    switch (kind) {
        case Kind::Rect: return rect.contains(p);
        case Kind::RoundedRect: {
            if (!rect.contains(p)) return false;
            double r = std::min({cornerRadius, rect.width() / 2, rect.height() / 2});
            double cx = std::clamp(p.x, rect.x() + r, rect.maxX() - r);
            double cy = std::clamp(p.y, rect.y() + r, rect.maxY() - r);
            return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= r * r;
        }
        case Kind::Oval: {
            if (rect.isEmpty()) return false;
            double nx = (p.x - rect.midX()) / (rect.width() / 2), ny = (p.y - rect.midY()) / (rect.height() / 2);
            return nx * nx + ny * ny <= 1;
        }
        case Kind::Polygon: {
            bool inside = false;
            for (size_t i = 0, j = points.size() ? points.size() - 1 : 0; i < points.size(); j = i++) {
                const Point& a = points[i];
                const Point& b = points[j];
                if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
            }
            return inside;
        }
    }
    return false;
}

Layer::~Layer() {
    markDrawingChanged();  // a renderer may hold its address from the last frame
    for (auto& s : sublayers_) s->superlayer_ = nullptr;
}

void Layer::setPosition(Point p) {
    willChangeAnimatable(kPosition);
    geometry_->position = p;
}
void Layer::setBounds(Rect b) {
    willChangeAnimatable(kBounds);
    geometry_->bounds = b;
}
void Layer::setTransform(const AffineTransform& t) {
    willChangeAnimatable(kTransform);
    geometry_->transform = t;
    geometry_->identity = t.isIdentity();
}
void Layer::setOpacity(double o) {
    willChangeAnimatable(kOpacity);
    geometry_->opacity = o;
}
void Layer::setBackgroundColor(std::optional<Color> c) {
    willChangeAnimatable(kBackgroundColor);
    backgroundColor_ = c;
}

static Rect frameOfGeometry(Point position, const Rect& bounds, const AffineTransform& transform,
                            bool identity) {
    Rect local(-bounds.width() / 2, -bounds.height() / 2, bounds.width(), bounds.height());
    Rect box = identity ? local : transform.applyToRect(local);
    return box.offsetBy(position.x, position.y);
}

Rect LayerGeometry::frame() const { return frameOfGeometry(position, bounds, transform, identity); }

void Layer::setFrame(Rect f) {
    setPosition(f.center());
    if (geometry_->identity) setBounds(Rect(geometry_->bounds.origin, f.size));
}

Rect Layer::Presentation::frame() const { return frameOfGeometry(position, bounds, transform, transform.isIdentity()); }

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertSublayerAtIndex(layer, sublayers_.size());
    if (layer && layer->superlayer_ == this) layer->geometry_->stackingStamp = nextStackingStamp();
}

void Layer::insertSublayerAtIndex(const std::shared_ptr<Layer>& layer, size_t index) {
    if (!layer || layer.get() == this) return;
    for (Layer* l = this; l; l = l->superlayer_)
        if (l == layer.get()) {
            uiConsistencyFailure(UIRule::ViewCycle, "layer added into its own sublayer");
            return;
        }
    std::shared_ptr<Layer> keep = layer;
    if (layer->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        if (old < index) --index;
    } else {
        layer->removeFromSuperlayer();
    }
    index = std::min(index, sublayers_.size());
    // Inserted at the bottom: below every subview; higher: where its neighbour below is (added
    // on top, addSublayer stamps it above the subviews added so far).
    keep->geometry_->stackingStamp = index == 0 ? 0 : sublayers_[index - 1]->geometry_->stackingStamp;
    sublayers_.insert(sublayers_.begin() + long(index), keep);
    keep->superlayer_ = this;
    markDrawingChanged();
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    insertSublayerAtIndex(layer, it == sublayers_.end() ? 0 : size_t(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    insertSublayerAtIndex(layer, it == sublayers_.end() ? sublayers_.size() : size_t(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto self = shared_from_this();
    auto& list = parent->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superlayer_ = nullptr;
    markDrawingChanged();
}

std::optional<AnimatableValue> Layer::valueForKeyPath(std::string_view k) const {
    if (k == "position") return geometry_->position;
    if (k == "position.x") return geometry_->position.x;
    if (k == "position.y") return geometry_->position.y;
    if (k == "bounds") return geometry_->bounds;
    if (k == "bounds.size") return geometry_->bounds.size;
    if (k == "transform") return geometry_->transform;
    const AffineTransform& t = geometry_->transform;
    if (k == "transform.rotation.z" || k == "transform.rotation") return std::atan2(t.b, t.a);
    if (k == "transform.scale") return std::hypot(t.a, t.b);
    if (k == "opacity") return geometry_->opacity;
    if (k == "backgroundColor") return backgroundColor_.value_or(Color::clear());
    if (k == "cornerRadius") return cornerRadius_;
    if (k == "borderWidth") return borderWidth_;
    if (k == "borderColor") return borderColor_;
    if (k == "shadowOpacity") return shadowOpacity_;
    return std::nullopt;
}

namespace {
template <class T>
const T* layerValueAs(const AnimatableValue& v) {
    return std::get_if<T>(&v);
}
}  // namespace

bool Layer::setValueForKeyPath(std::string_view k, const AnimatableValue& v) {
    markDrawingChanged();
    if (auto* p = layerValueAs<Point>(v); p && k == "position") return setPosition(*p), true;
    if (auto* r = layerValueAs<Rect>(v); r && k == "bounds") return setBounds(*r), true;
    if (auto* s = layerValueAs<Size>(v); s && k == "bounds.size")
        return setBounds(Rect(geometry_->bounds.origin, *s)), true;
    if (auto* t = layerValueAs<AffineTransform>(v); t && k == "transform") return setTransform(*t), true;
    if (auto* c = layerValueAs<Color>(v)) {
        if (k == "backgroundColor") return setBackgroundColor(*c), true;
        if (k == "borderColor") return borderColor_ = *c, true;
    }
    if (auto* d = layerValueAs<double>(v)) {
        if (k == "position.x") return setPosition({*d, geometry_->position.y}), true;
        if (k == "position.y") return setPosition({geometry_->position.x, *d}), true;
        if (k == "opacity") return setOpacity(*d), true;
        if (k == "cornerRadius") return cornerRadius_ = *d, true;
        if (k == "borderWidth") return borderWidth_ = *d, true;
        if (k == "shadowOpacity") return shadowOpacity_ = *d, true;
        if (k == "transform.rotation.z" || k == "transform.rotation") return setTransform(AffineTransform::rotation(*d)), true;
        if (k == "transform.scale") return setTransform(AffineTransform::scale(*d, *d)), true;
    }
    return false;
}

std::optional<AnimatableValue> ShapeLayer::valueForKeyPath(std::string_view k) const {
    if (k == "strokeStart") return strokeStart;
    if (k == "strokeEnd") return strokeEnd;
    if (k == "lineWidth") return lineWidth;
    if (k == "fillColor") return fillColor.value_or(Color::clear());
    if (k == "strokeColor") return strokeColor.value_or(Color::clear());
    return Layer::valueForKeyPath(k);
}

bool ShapeLayer::setValueForKeyPath(std::string_view k, const AnimatableValue& v) {
    if (auto* d = std::get_if<double>(&v)) {
        if (k == "strokeStart") return strokeStart = *d, true;
        if (k == "strokeEnd") return strokeEnd = *d, true;
        if (k == "lineWidth") return lineWidth = *d, true;
    }
    if (auto* c = std::get_if<Color>(&v)) {
        if (k == "fillColor") return fillColor = *c, true;
        if (k == "strokeColor") return strokeColor = *c, true;
    }
    return Layer::setValueForKeyPath(k, v);
}

// --- Animations on the layer ---

void Layer::addAnimation(std::shared_ptr<Animation> animation, std::string key) {
    RH_DCHECK_MAIN_THREAD();
    if (!animation) return;
    if (!std::isfinite(animation->duration) || animation->duration < 0) {
        uiConsistencyFailure(UIRule::BadArgument, "animation duration");
        return;
    }
    double now = RunLoop::main().now();
    if (animation->beginTime <= 0) animation->beginTime = now;
    // An open transaction's completion waits for the animation to stop.
    if (auto hold = AnimationTransaction::holdCurrent()) {
        auto previous = std::move(animation->didStop);
        animation->didStop = [previous = std::move(previous), hold = std::move(hold)](bool finished) mutable {
            if (previous) previous(finished);
            hold.reset();
        };
    }
    removeAnimationForKey(key);
    const Animation& added = *animation;
    animation->keyKind_ = layerGeometryKey(animation->keyPath) |
                          (typeid(added) == typeid(BasicAnimation) ? kPlainBasicBit : 0);
    animations_.emplace_back(key, animation);
    ++records_.unrecorded;
    markDrawingChanged();
    ui_internal::animationAdded(*this);
    double active = animation->activeDuration();
    if (std::isfinite(active)) {
        std::weak_ptr<Layer> weakLayer = weak_from_this();
        std::weak_ptr<Animation> weakAnim = animation;
        UniqueFunction<void()> timer = [weakLayer, weakAnim] {
            auto layer = weakLayer.lock();
            auto anim = weakAnim.lock();
            if (layer && anim && !anim->stopped_) layer->finishAnimation(anim, true);
        };
        double delay = std::max(0.0, animation->beginTime + active - now);
        auto* batch = FinishTimerBatch::current();
        if (!batch || !batch->take(delay, timer)) RunLoop::main().postAfter(delay, std::move(timer));
    }
}

// --- The timers of one view-animation block ---

namespace {
FinishTimerBatch* gOpenFinishTimerBatch = nullptr;
}  // namespace

FinishTimerBatch::FinishTimerBatch() : outer_(gOpenFinishTimerBatch) { gOpenFinishTimerBatch = this; }

FinishTimerBatch::~FinishTimerBatch() {
    gOpenFinishTimerBatch = outer_;
    if (entries_.empty()) return;
    if (entries_.size() == 1 && entries_.front().timer != kDerived) {
        RunLoop::main().postAfter(delay_, std::move(timers_.front()));
        return;
    }
    RunLoop::main().postAfter(delay_, [entries = std::move(entries_), timers = std::move(timers_)]() mutable {
        for (auto& e : entries) {
            if (e.timer == kDerived) AnimationEngine::derivedTimerFired(e.layer, e.at, e.serial);
            else timers[e.timer]();
        }
    });
}

FinishTimerBatch* FinishTimerBatch::current() { return gOpenFinishTimerBatch; }

bool FinishTimerBatch::take(double delay, UniqueFunction<void()>& timer) {
    if (!sameDelay(delay)) return false;
    entries_.push_back({{}, nullptr, 0, uint32_t(timers_.size())});
    timers_.push_back(std::move(timer));
    return true;
}

std::shared_ptr<Animation> Layer::animationForKey(std::string_view key) const {
    for (size_t i = 0; i < animations_.size(); ++i) {
        auto& [k, a] = animations_[i];
        if (!a) {
            uint8_t r = recordOfDerived(i);
            if (DerivedKey(records_.at[r].key, records_.serial[r]).view() == key) return makeDerivedObject(i, r);
            continue;
        }
        if (k == key) {
            // Whoever holds it may change its fields: the layer reads them from the object now.
            if (records_.count && dropRecord(a.get())) ++records_.unrecorded;
            return a;
        }
    }
    return nullptr;
}

bool Layer::dropRecord(const Animation* animation) const {
    for (uint8_t i = 0; i < records_.count; ++i)
        if (records_.of[i] == animation) {
            removeRecordAt(i);
            return true;
        }
    return false;
}

void Layer::removeRecordAt(uint8_t i) const {
    auto& r = records_;
    for (uint32_t j = i; j + 1 < r.count; ++j) {
        r.at[j] = r.at[j + 1];
        r.of[j] = r.of[j + 1];
        r.serial[j] = r.serial[j + 1];
        r.group[j] = std::move(r.group[j + 1]);
    }
    --r.count;
    r.of[r.count] = nullptr;
    r.group[r.count] = nullptr;
    r.keepFirstKey();
}

void Layer::finishOldestDerived() {
    // finishDerived(0, 0, true) where the list holds records without objects alone: its entries
    // are all alike (Layer.h), so the last comes off; the second record, if any, moves up.
    auto& r = records_;
    auto group = std::move(r.group[0]);
    animations_.pop_back();
    if (r.count == 2) {
        r.at[0] = r.at[1];
        r.serial[0] = r.serial[1];
        r.group[0] = std::move(r.group[1]);
    }
    --r.count;  // of[] stays null: no record has an object
    r.keepFirstKey();
    ui_internal::completionGroupStopped(group, true);
}

uint8_t Layer::recordOfDerived(size_t entry) const {
    size_t before = 0;  // entries without an object before this one: their records come first
    for (size_t j = 0; j < entry; ++j)
        if (!animations_[j].second) ++before;
    for (uint8_t i = 0; i < records_.count; ++i)
        if (!records_.of[i] && before-- == 0) return i;
    assert(false && "an entry without an object has a record");
    return 0;
}

std::shared_ptr<Animation> Layer::makeDerivedObject(size_t entry, uint8_t record) const {
    // The object the block would have made, with the fields the record keeps; from now on the
    // layer reads it like any other (its holder may change it).
    const AnimationRecords::Record& r = records_.at[record];
    const uint32_t serial = records_.serial[record];
    auto a = BasicAnimation::withKeyPath(std::string(derivedKeyPath(r.key)));
    a->curve = TimingCurve(r.curve);
    a->fromValue = r.from;
    a->toValue = r.to;
    a->beginTime = r.begin;
    a->duration = r.duration;
    a->fillsBackwards = r.fillsBackwards;
    a->didStop = ui_internal::completionGroupDidStop(std::move(records_.group[record]));
    a->keyKind_ = r.key | kPlainBasicBit;
    auto& [key, object] = animations_[entry];
    key = std::string(DerivedKey(r.key, serial).view());
    object = a;
    removeRecordAt(record);
    ++records_.unrecorded;
    ui_internal::derivedObjectMade(serial, a);
    return a;
}

void Layer::finishDerived(size_t entry, uint8_t record, bool finished) {
    // As finishAnimation: out of the list first, then its stop told.
    auto group = std::move(records_.group[record]);
    // Entries without an object are all alike (no key, no object: Layer.h), so when none with an
    // object follows this one, taking the last off leaves the list erase would leave.
    bool objectAfter = false;
    for (size_t j = entry + 1; j < animations_.size(); ++j) objectAfter |= animations_[j].second != nullptr;
    if (objectAfter) animations_.erase(animations_.begin() + long(entry));
    else animations_.pop_back();
    removeRecordAt(record);
    ui_internal::completionGroupStopped(group, finished);
}

namespace {
// addDerived's rare paths, out of line so that the usual one (a block's animation added to a layer
// whose list holds only records without objects, its end taken by the block's batch) keeps a
// small frame.

// An animation added by hand under the derived key: interrupted (which may run any code). The
// layer is kept alive until the caller returns, as the caller's strong reference did.
[[gnu::noinline, gnu::cold]] std::shared_ptr<Layer> interruptUnderDerivedKey(Layer& layer, uint8_t key, uint32_t serial,
                                                                            const std::weak_ptr<Layer>& weak) {
    std::shared_ptr<Layer> keep = weak.lock();
    layer.removeAnimationForKey(DerivedKey(key, serial).view());
    return keep;
}

// The end of a derived animation that no open batch takes: its own timer.
[[gnu::noinline, gnu::cold]] void postDerivedTimer(double delay, std::weak_ptr<Layer>& weak, Layer* at, uint32_t serial) {
    UniqueFunction<void()> timer = [weakLayer = std::move(weak), at, serial] {
        AnimationEngine::derivedTimerFired(weakLayer, at, serial);
    };
    RunLoop::main().postAfter(delay, std::move(timer));
}
}  // namespace

bool AnimationEngine::addDerived(Layer& layer, uint8_t key, double begin, double duration, double from, double to,
                                 uint8_t curve, const std::shared_ptr<ui_internal::CompletionGroup>& group,
                                 uint32_t serial, double now, std::weak_ptr<Layer>& weak) {
    RH_DCHECK_MAIN_THREAD();
    auto& records = layer.records_;
    if (!isScalarGeometryKey(key) || !(duration > 0) || !std::isfinite(duration)) return false;
    if (records.count == Layer::AnimationRecords::kCapacity) return false;
    // What addAnimation does, in its order.
    if (begin <= 0) begin = now;
    auto& list = layer.animations_;
    std::shared_ptr<Layer> keep;
    // The list holds an object unless every entry is a record without one (count is 0 or 1 here).
    static_assert(Layer::AnimationRecords::kCapacity == 2);
    if (records.unrecorded != 0 || (records.count != 0 && records.of[0])) [[unlikely]] {
        // Only an animation added by hand under this very key can be there (a block's serial is
        // its own); it is interrupted, which may run code that fills the records, or lets the
        // layer go (kept until this returns, as the caller's strong reference did).
        keep = interruptUnderDerivedKey(layer, key, serial, weak);
        if (records.count == Layer::AnimationRecords::kCapacity) return false;
    }
    list.emplace_back();
    Layer::markDrawingChanged();
    if (!ui_internal::gNamedCurveSamples[0]) [[unlikely]]
        ui_internal::buildNamedCurveSamples();  // read by the record
    const uint32_t i = records.count++;
    records.at[i] = Layer::AnimationRecords::Record::make(begin, duration, from, to, ui_internal::gNamedCurveSamples[curve & 3],
                                                  uint8_t(key), uint8_t(curve & 3), true);
    records.of[i] = nullptr;
    records.serial[i] = serial;
    records.group[i] = group;
    records.keepFirstKey();
    if (!layer.inInterruptList_ || !ui_internal::gObservingBackground) ui_internal::animationAdded(layer);
    double delay = std::max(0.0, begin + duration - now);
    auto* batch = FinishTimerBatch::current();
    if (batch && batch->takeDerived(delay, weak, &layer, serial)) [[likely]]
        return true;
    postDerivedTimer(delay, weak, &layer, serial);
    return true;
}

void AnimationEngine::derivedTimerFired(const std::weak_ptr<Layer>& weakLayer, Layer* at, uint32_t serial) {
    if (ui_internal::gDerivedObjectsWaiting) {
        if (auto object = ui_internal::takeDerivedObject(serial)) {
            // Its object was made: the timer of that object's own (its stop may run any code).
            auto layer = weakLayer.lock();
            if (layer && !object->stopped_) layer->finishAnimation(object, true);
            return;
        }
    }
    // Ending a record runs no code of anyone's (the completion is posted): the layer, alive now,
    // stays so without a strong reference.
    if (weakLayer.expired()) return;
    Layer* layer = at;
    auto& records = layer->records_;
    static_assert(Layer::AnimationRecords::kCapacity == 2);
    if (records.unrecorded == 0 && records.count != 0 && !records.of[0] && !records.of[1] &&
        records.serial[0] == serial) [[likely]] {
        // The usual: every animation of the layer is a record without an object (a block's fades,
        // one after another) and this one is the oldest, the first record and the first entry.
        layer->finishOldestDerived();
        return;
    }
    size_t derivedBefore = 0;
    for (uint8_t i = 0; i < records.count; ++i) {
        if (records.of[i]) continue;
        if (records.serial[i] == serial) {
            for (size_t entry = 0; entry < layer->animations_.size(); ++entry)
                if (!layer->animations_[entry].second && derivedBefore-- == 0) {
                    layer->finishDerived(entry, i, true);
                    return;
                }
            return;
        }
        ++derivedBefore;
    }
}

void AnimationEngine::addRecorded(Layer& layer, std::shared_ptr<Animation> animation, std::string key) {
    const Animation* added = animation.get();
    layer.addAnimation(std::move(animation), std::move(key));
    // Refused (a bad duration), or something its interruption ran added another after it.
    if (!added || layer.animations_.empty() || layer.animations_.back().second.get() != added) return;
    auto& records = layer.records_;
    if (records.count == Layer::AnimationRecords::kCapacity) return;
    ui_internal::buildNamedCurveSamples();  // read by the record's presentation
    const int kind = added->keyKind_;
    if (!(kind & kPlainBasicBit) || !isScalarGeometryKey(kind & kKeyMask)) return;
    // What ui_internal::plainScalarValue reads in place: both ends numbers, one forward cycle over
    // a finite duration shaped by a named curve.
    const auto& a = static_cast<const BasicAnimation&>(*added);
    const double* from = a.fromValue ? std::get_if<double>(&*a.fromValue) : nullptr;
    const double* to = a.toValue ? std::get_if<double>(&*a.toValue) : nullptr;
    if (!from || !to || a.byValue || a.timingFunction || a.autoreverses || a.repeatCount > 1 ||
        std::isinf(a.repeatCount) || !(a.duration > 0) || !std::isfinite(a.duration))
        return;
    records.at[records.count] = Layer::AnimationRecords::Record::make(
        a.beginTime, a.duration, *from, *to, ui_internal::gNamedCurveSamples[int(a.curve) & 3], uint8_t(kind & kKeyMask),
        uint8_t(a.curve), a.fillsBackwards);
    records.of[records.count++] = added;
    records.keepFirstKey();
    --records.unrecorded;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    uint8_t record = 0;  // records of entries without objects come in their order
    for (auto& [k, a] : animations_) {
        if (a) {
            keys.push_back(k);
            continue;
        }
        while (records_.of[record]) ++record;
        keys.emplace_back(DerivedKey(records_.at[record].key, records_.serial[record]).view());
        ++record;
    }
    return keys;
}

void Layer::removeAnimationForKey(std::string_view key) {
    for (size_t i = 0; i < animations_.size(); ++i) {
        auto& [k, a] = animations_[i];
        if (!a) {
            uint8_t r = recordOfDerived(i);
            if (DerivedKey(records_.at[r].key, records_.serial[r]).view() == key) return finishDerived(i, r, false);
            continue;
        }
        if (k == key) {
            std::shared_ptr<Animation> found = a;  // outlives its erasure
            finishAnimation(found, false);
            return;
        }
    }
}

void Layer::removeAllAnimations() {
    while (!animations_.empty()) {
        if (!animations_.front().second) {
            finishDerived(0, recordOfDerived(0), false);
            continue;
        }
        std::shared_ptr<Animation> first = animations_.front().second;  // outlives its erasure
        finishAnimation(first, false);
    }
}

void Layer::finishAnimation(const std::shared_ptr<Animation>& animation, bool finished) {
    auto keep = animation;
    // Kept animations (removedOnCompletion false) stay applied after a natural end; removing one
    // later takes it off (its didStop has run already).
    if (!finished || animation->removedOnCompletion) {
        auto gone = std::remove_if(animations_.begin(), animations_.end(),
                                   [&](auto& entry) { return entry.second == animation; });
        if (gone != animations_.end()) {
            // Added twice under two keys, it leaves twice; a recorded one is in the list once.
            auto entries = uint32_t(animations_.end() - gone);
            animations_.erase(gone, animations_.end());
            if (records_.count && dropRecord(animation.get())) --entries;
            records_.unrecorded -= entries;
        }
    }
    if (animation->stopped_) return;
    animation->stopped_ = true;
    if (animation->didStop) {
        auto stop = std::move(animation->didStop);
        animation->didStop = nullptr;
        stop(finished);
    }
}

void Layer::willChangeAnimatable(uint8_t key) {
    markDrawingChanged();  // every geometry setter and the background colour come here
    if (gAnimationCaptureDepth > 0) AnimationEngine::record(*this, key);
}

double Layer::presentedOpacity() const {
    // A fade's value before, the usual: a layer without animations gives its model's opacity
    // (what presentation() gives it) without the copy of the position, bounds, transform and
    // colour that presentation() makes here, where the compiler keeps it out of line.
    // A layer still fading from the block before reads its records as presentation() does
    // (the same test of the state, the same clock, the same records' values), opacity alone.
    if (records_.count == 0 && records_.unrecorded == 0) return geometry_->opacity;
    const VirtualClock* clock = gMainVirtualClock.load(std::memory_order_acquire);
    if (records_.unrecorded != 0 || !clock) return presentationOutOfLine().opacity;
    const double now = clock->now();
    double opacity = geometry_->opacity, v = 0;
    for (uint32_t i = 0; i < records_.count; ++i)
        if (records_.at[i].key == kOpacity && records_.at[i].valueAt(now, v)) opacity = v;
    return opacity;
}

AnimatableValue Layer::presentedGeometryValue(uint8_t key) const {
    if (key == kOpacity) return presentedOpacity();
    return geometryModelValue(presentation(), key);
}

AnimatableValue AnimationEngine::modelValue(const Layer& layer, uint8_t key) {
    const LayerGeometry& g = *layer.geometry_;
    const auto& backgroundColor_ = layer.backgroundColor_;
    return geometryModelValue({g.position, g.bounds, g.transform, g.opacity, backgroundColor_}, key);
}

namespace {
bool isGeometryKeyPath(std::string_view k) { return layerGeometryKey(k) != kNotGeometry; }
}  // namespace

Layer::Presentation Layer::presentationOutOfLine() const noexcept {
    assert(records_.unrecorded + records_.count == animations_.size());
    Presentation p{geometry_->position, geometry_->bounds, geometry_->transform, geometry_->opacity,
                   backgroundColor_};
    if (records_.unrecorded == 0) {
        // Every running animation has its record (in the same order): the objects are not read.
        if (records_.count) applyRecords(p, RunLoop::main().now(), records_.count);
        return p;
    }
    presentFromAnimationObjects(p);
    return p;
}

void Layer::presentFromAnimationObjects(Presentation& p) const {
    // The model: the layer's own values, read for each animation before any is applied.
    auto modelScalar = [this](int key) {
        switch (key) {
            case kOpacity: return geometry_->opacity;
            case kPositionX: return geometry_->position.x;
            case kPositionY: return geometry_->position.y;
            case kRotation: return std::atan2(geometry_->transform.b, geometry_->transform.a);
            default: return std::hypot(geometry_->transform.a, geometry_->transform.b);
        }
    };
    double now = RunLoop::main().now();
    uint8_t record = 0;  // records of entries without objects come in their order
    for (auto& [key, anim] : animations_) {
        if (!anim) {
            while (records_.of[record]) ++record;
            const AnimationRecords::Record& r = records_.at[record++];
            double v = 0;
            if (r.valueAt(now, v)) applyRecordedValue(p, r.key, v);
            continue;
        }
        int kind = anim->keyKind_ & kKeyMask;
        if (kind == kNotGeometry) continue;
        if ((anim->keyKind_ & kPlainBasicBit) && isScalarGeometryKey(kind)) {
            double v = 0;
            int answer = ui_internal::plainScalarValue(*anim, now, modelScalar(kind), v);
            if (answer == 0) continue;
            if (answer == 1) {
                applyRecordedValue(p, kind, v);
                continue;
            }
        }
        const LayerGeometry& g = *geometry_;
        Presentation model{g.position, g.bounds, g.transform, g.opacity, backgroundColor_};
        if (auto v = anim->valueAt(now, geometryModelValue(model, kind))) applyGeometryValue(p, kind, *v);
    }
}

std::optional<AnimatableValue> Layer::presentationValue(std::string_view keyPath) const {
    if (isGeometryKeyPath(keyPath)) {
        Presentation p = presentation();
        if (keyPath == "position") return p.position;
        if (keyPath == "position.x") return p.position.x;
        if (keyPath == "position.y") return p.position.y;
        if (keyPath == "bounds") return p.bounds;
        if (keyPath == "bounds.size") return p.bounds.size;
        if (keyPath == "transform") return p.transform;
        if (keyPath == "opacity") return p.opacity;
        if (keyPath == "backgroundColor") return p.backgroundColor.value_or(Color::clear());
        if (keyPath == "transform.scale") return std::hypot(p.transform.a, p.transform.b);
        return std::atan2(p.transform.b, p.transform.a);
    }
    auto value = valueForKeyPath(keyPath);
    if (!value) return std::nullopt;
    double now = RunLoop::main().now();
    AnimatableValue model = *value;
    for (auto& [key, anim] : animations_)
        if (anim && anim->keyPath == keyPath)
            if (auto v = anim->valueAt(now, model)) value = *v;
    return value;
}

}  // namespace rh
