/*
 * Turns property changes made inside an animation block into animations, and works out the value
 * an animation has at a given time. A block runs with a CaptureContext on top of a stack, layers
 * report each property's value before its first change, and afterwards the values before are
 * compared with the model's to build derived records, basic, spring or keyframe animations. The
 * animations of one block share a CompletionGroup, whose count of running animations decides when
 * the completion is posted to the main run loop. A group also holds the transaction open around
 * it, so the transaction's own completion waits for the group. The stacks, the list of animated
 * layers and the enabled switch live in one process-wide AnimationGlobals. The stacks hold plain
 * pointers to local objects, so pushes and pops must pair up even when a block throws.
 */
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationRecord.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/AnimationObserver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"
#include "platform/ui/View.h"

namespace rh {

// --- Curves and interpolation ---

TimingCurve timingCurveOf(AnimationOptions options) {
    // The curve sits in bits 16 to 19: options of 0x20000 shift down to 2, which is EaseOut. Zero
    // and unlisted values fall back to EaseInOut.
    switch ((options >> 16) & 0xF) {
        case 1: return TimingCurve::EaseIn;
        case 2: return TimingCurve::EaseOut;
        case 3: return TimingCurve::Linear;
        default: return TimingCurve::EaseInOut;
    }
}

namespace {
// The y of a cubic Bezier timing function (0,0)-(x1,y1)-(x2,y2)-(1,1) at x.
double cubicBezierAt(double x1, double y1, double x2, double y2, double x) {
    // One coordinate of the curve at parameter t. The end points are 0 and 1, so the first Bezier
    // term vanishes and the last is just t cubed.
    auto bez = [](double a, double b, double t) {
        return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
    };
    auto slope = [](double a, double b, double t) {
        return 3 * (1 - t) * (1 - t) * a + 6 * (1 - t) * t * (b - a) + 3 * t * t * (1 - b);
    };
    // Newton's method converges in a few steps on these curves; bisection backs it up where the
    // slope flattens.
    double t = x;
    // Solves x(t) = x for t, starting from t = x, then reads y at that t. A nearly flat slope ends
    // the loop early, because dividing by it would throw t far outside the curve.
    for (int i = 0; i < 8; ++i) {
        double err = bez(x1, x2, t) - x;
        if (std::fabs(err) < 1e-7) return bez(y1, y2, t);
        double d = slope(x1, x2, t);
        if (std::fabs(d) < 1e-6) break;
        t -= err / d;
    }
    // Forty halvings narrow t to about 1e-12. This relies on x(t) never decreasing, which holds
    // while x1 and x2 lie in 0 to 1; withControlPoints clamps them for that reason.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (bez(x1, x2, t) < x) lo = t;
        else hi = t;
    }
    return bez(y1, y2, t);
}
}  // namespace

namespace {
// A curve sampled at 1,025 evenly spaced x values; lookups interpolate linearly between samples
// (off by well under 1e-5 from the exact curve, and exact at the samples).
struct CurveTable {
    static constexpr int kSamples = animation_record::kCurveSamples;
    double y[kSamples + 1];
    CurveTable(double x1, double y1, double x2, double y2) {
        for (int i = 0; i <= kSamples; ++i) y[i] = cubicBezierAt(x1, y1, x2, y2, double(i) / kSamples);
    }
    // For p in (0, 1).
    double at(double p) const { return animation_record::sampledCurveAt(y, p); }
};
}  // namespace

namespace {
// The three named curves, built together on first use (one initialisation check per lookup, not
// one per curve).
struct NamedCurveTables {
    CurveTable easeIn{0.42, 0, 1, 1}, easeOut{0, 0, 0.58, 1}, easeInOut{0.42, 0, 0.58, 1};
    NamedCurveTables() {
        // The tables are members, so they are filled before this body runs and publishes their
        // addresses. The addresses stay good because the one instance is the function static in
        // namedCurveTables; a temporary or moved instance would leave them dangling. Linear has no
        // table, hence the null entry.
        auto& samples = ui_internal::gNamedCurveSamples;
        samples[int(TimingCurve::EaseInOut)] = easeInOut.y;
        samples[int(TimingCurve::EaseIn)] = easeIn.y;
        samples[int(TimingCurve::EaseOut)] = easeOut.y;
        samples[int(TimingCurve::Linear)] = nullptr;
    }
};
const NamedCurveTables& namedCurveTables() {
    static const NamedCurveTables tables;
    return tables;
}
// applyTimingCurve, inlined where animations are read every frame.
inline __attribute__((always_inline)) double namedCurveAt(TimingCurve curve, double p) {
    p = std::clamp(p, 0.0, 1.0);
    // The ends return exactly 0 and 1 without touching a table, which also keeps p inside the open
    // range that CurveTable::at expects.
    if (p == 0 || p == 1) return p;
    const NamedCurveTables& t = namedCurveTables();
    switch (curve) {
        case TimingCurve::Linear: return p;
        case TimingCurve::EaseIn: return t.easeIn.at(p);
        case TimingCurve::EaseOut: return t.easeOut.at(p);
        case TimingCurve::EaseInOut: return t.easeInOut.at(p);
    }
    return p;
}
}  // namespace

double applyTimingCurve(TimingCurve curve, double p) { return namedCurveAt(curve, p); }

// The call is made for its side effect: building the tables fills gNamedCurveSamples. Later calls
// cost one initialisation check.
void ui_internal::buildNamedCurveSamples() { namedCurveTables(); }

TimingFunction TimingFunction::named(TimingCurve curve) {
    TimingFunction f;
    f.curve_ = curve;
    return f;
}

TimingFunction TimingFunction::withControlPoints(double x1, double y1, double x2, double y2) {
    TimingFunction f;
    // Just the x values are clamped, which keeps x(t) from turning back. The y values are free, so
    // y1 = 1.5 can carry the curve past its target before it settles.
    f.points_ = std::array<double, 4>{std::clamp(x1, 0.0, 1.0), y1, std::clamp(x2, 0.0, 1.0), y2};
    return f;
}

double TimingFunction::apply(double p) const {
    // Without control points the named curve's table answers. With them the curve is solved afresh
    // on each call, so custom curves cost more per read than named ones.
    if (!points_) return applyTimingCurve(curve_, p);
    p = std::clamp(p, 0.0, 1.0);
    if (p == 0 || p == 1) return p;
    const auto& c = *points_;
    return cubicBezierAt(c[0], c[1], c[2], c[3], p);
}

AnimatableValue interpolateValue(const AnimatableValue& from, const AnimatableValue& to, double t) {
    // t is not clamped, because a spring's progress may pass 1: from 0 to 10 at t = 1.1 gives 11.
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    // Values of different types cannot be blended, so the first one holds until t reaches 1 and
    // then the second takes over. Past this line both hold the same type, and the std::get below
    // cannot throw.
    if (from.index() != to.index()) return t < 1 ? from : to;
    return std::visit(
        [&](const auto& a) -> AnimatableValue {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, double>) return lerp(a, b);
            else if constexpr (std::is_same_v<T, Point>) return Point{lerp(a.x, b.x), lerp(a.y, b.y)};
            else if constexpr (std::is_same_v<T, Size>) return Size{lerp(a.width, b.width), lerp(a.height, b.height)};
            else if constexpr (std::is_same_v<T, Rect>)
                return Rect(lerp(a.x(), b.x()), lerp(a.y(), b.y()), lerp(a.width(), b.width()), lerp(a.height(), b.height()));
            else if constexpr (std::is_same_v<T, Color>)
                return Color{lerp(a.red, b.red), lerp(a.green, b.green), lerp(a.blue, b.blue), lerp(a.alpha, b.alpha)};
            else
                return AffineTransform{lerp(a.a, b.a), lerp(a.b, b.b), lerp(a.c, b.c), lerp(a.d, b.d), lerp(a.tx, b.tx), lerp(a.ty, b.ty)};
        },
        from);
}

// --- Animation ---

double Animation::activeDuration() const {
    // A repeat count of 1 or less means one run. A duration of 0.5 repeated 3 times with reversal
    // lasts 0.5 * 3 * 2 = 3 seconds; an infinite count gives an infinite length.
    double cycles = repeatCount > 1 || std::isinf(repeatCount) ? repeatCount : 1;
    return duration * cycles * (autoreverses ? 2 : 1);
}

std::optional<double> Animation::progressAt(double now) const {
    double t = now - beginTime;
    // Before its start an animation shows its first value if it fills backwards. Otherwise it has
    // no value yet, which callers must tell apart from progress 0.
    if (t < 0) return fillsBackwards ? std::optional<double>(0.0) : std::nullopt;
    double active = activeDuration();
    if (t >= active) t = active;
    // This must come before the division and fmod below, since a zero duration makes the cycle
    // zero too. It also covers zero times an infinite repeat count, where the active length is not
    // a number.
    if (duration <= 0) return 1.0;
    double cycle = duration * (autoreverses ? 2 : 1);
    // Folds the time into one cycle. With duration 2 and reversal the cycle is 4, so t = 3 is on
    // the way back and gives (4 - 3) / 2 = 0.5.
    double local = t < cycle ? t : std::fmod(t, cycle);
    // At the end fmod would wrap a whole number of cycles to 0 and show the start again. The last
    // position is therefore set by hand: the far end, or the start if the animation came back.
    if (t >= active && std::isfinite(active)) local = autoreverses ? 0 : duration;
    double p = local <= duration ? local / duration : (cycle - local) / duration;
    return timingFunction ? timingFunction->apply(p) : applyTimingCurve(curve, p);
}

namespace ui_internal {
// Reads a number animation without building variants. Returns 1 with out written, 0 when the
// animation has no value yet, and -1 when it is not a plain number change and valueAt is needed.
// The cast is unchecked and shapedProgress is not applied, so anim must be a BasicAnimation that
// does not shape its progress further, which rules out springs.
int plainScalarValue(const Animation& anim, double now, double model, double& out) {
    const auto& a = static_cast<const BasicAnimation&>(anim);
    if (a.byValue) return -1;
    // A missing end stands for the model value. An end holding another type yields null here and
    // leads to the -1 below.
    const double* from = a.fromValue ? std::get_if<double>(&*a.fromValue) : &model;
    const double* to = a.toValue ? std::get_if<double>(&*a.toValue) : &model;
    if (!from || !to) return -1;
    double progress;
    if (!a.timingFunction && !a.autoreverses && !(a.repeatCount > 1) && !std::isinf(a.repeatCount) &&
        a.duration > 0 && std::isfinite(a.duration)) {
        // progressAt's arithmetic for one finite cycle run forwards once: the linear progress is
        // t / duration until the end, then 1; the named curve shapes it.
        double t = now - a.beginTime;
        if (t < 0) {
            if (!a.fillsBackwards) return 0;
            t = 0;
        }
        // Reaching the duration gives exactly 1, so the last frame lands on the target. Earlier, t
        // = 0.1 of 0.4 gives 0.25 before the curve is applied.
        progress = namedCurveAt(a.curve, t >= a.duration ? 1.0 : t / a.duration);
    } else {
        auto p = a.progressAt(now);
        if (!p) return 0;
        progress = *p;
    }
    out = *from + (*to - *from) * progress;
    return 1;
}
}  // namespace ui_internal

std::shared_ptr<BasicAnimation> BasicAnimation::withKeyPath(std::string keyPath) {
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = std::move(keyPath);
    return a;
}

std::optional<AnimatableValue> BasicAnimation::valueAt(double now, const AnimatableValue& model) const {
    auto p = progressAt(now);
    if (!p) return std::nullopt;
    // A missing end stands for the model value, so an animation with just fromValue runs from
    // there to wherever the model is now.
    const AnimatableValue& from = fromValue ? *fromValue : model;
    const AnimatableValue& to = toValue ? *toValue : model;
    // byValue fills in whichever end is missing. With by = 5, from = 10 alone runs 10 to 15, to =
    // 10 alone runs 5 to 10, and neither runs from the model to the model plus 5; with both ends
    // set it changes nothing. Since from is a number here, to must be one as well, or std::get
    // throws.
    if (byValue && std::holds_alternative<double>(from)) {
        double f = std::get<double>(from), t = std::get<double>(to);
        if (!toValue) t = f + *byValue;
        if (!fromValue && toValue) f = t - *byValue;
        return f + (t - f) * shapedProgress(*p);
    }
    return interpolateValue(from, to, shapedProgress(*p));
}

std::shared_ptr<SpringAnimation> SpringAnimation::withKeyPath(std::string keyPath) {
    auto a = std::make_shared<SpringAnimation>();
    a->keyPath = std::move(keyPath);
    // shapedProgress must receive plain linear time; an easing curve on top would bend the
    // oscillation.
    a->curve = TimingCurve::Linear;
    return a;
}

double SpringAnimation::shapedProgress(double p) const {
    // A damped oscillator scaled so that it has settled (to well under 1%) at p = 1.
    if (p >= 1) return 1;
    // The lower bound keeps omega finite. As omega is 7 / zeta, zeta * omega is 7 for every
    // damping, so the envelope always fades at the same rate and damping changes just the number
    // of swings: 0.5 gives omega 14, 0.1 gives 70.
    double zeta = std::clamp(damping, 0.01, 1.0);
    double omega = 7.0 / zeta;  // e^(-zeta*omega) = e^-7 at the end
    double t = p;
    // Near full damping wd goes to zero and the general formula would divide by it, so the
    // critically damped form is used instead.
    if (zeta >= 0.999) return 1 - std::exp(-omega * t) * (1 + (omega - initialVelocity) * t);
    double wd = omega * std::sqrt(1 - zeta * zeta);
    double envelope = std::exp(-zeta * omega * t);
    // At t = 0 the result is 0 and its slope is initialVelocity, which is therefore measured in
    // whole changes per duration. The result may exceed 1 while the spring swings past its target.
    return 1 - envelope * (std::cos(wd * t) + (zeta * omega - initialVelocity) / wd * std::sin(wd * t));
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::withKeyPath(std::string keyPath) {
    auto a = std::make_shared<KeyframeAnimation>();
    a->keyPath = std::move(keyPath);
    // Key times are compared with the progress, so it must run linearly for them to mean fractions
    // of the duration.
    a->curve = TimingCurve::Linear;
    return a;
}

std::optional<AnimatableValue> KeyframeAnimation::valueAt(double now, const AnimatableValue& model) const {
    auto p = progressAt(now);
    if (!p || values.empty()) return std::nullopt;
    size_t n = values.size();
    // Besides being a shortcut, this keeps the even spacing below from dividing by n - 1 = 0.
    if (n == 1) return values[0];
    // Key times that do not match the values are spread evenly (worked out here, not copied).
    const bool even = keyTimes.size() != n;
    // Three values without matching times sit at 0, 0.5 and 1.
    auto timeAt = [&](size_t i) { return even ? double(i) / double(n - 1) : keyTimes[i]; };
    if (*p <= timeAt(0)) return values.front();
    // Finds the first key time at or after p and blends from the key before it. Values 0, 10, 4 at
    // times 0, 0.25, 1 with p = 0.5 give local = 0.25 / 0.75, a third of the way from 10 to 4, so
    // 8. The search expects key times in rising order.
    for (size_t i = 1; i < n; ++i) {
        double ti = timeAt(i);
        if (*p <= ti) {
            double before = timeAt(i - 1);
            double span = ti - before;
            double local = span > 0 ? (*p - before) / span : 1;
            return interpolateValue(values[i - 1], values[i], local);
        }
    }
    // Past the last key time the last value holds.
    return values.back();
}

std::shared_ptr<TransitionAnimation> TransitionAnimation::make(std::string type) {
    auto a = std::make_shared<TransitionAnimation>();
    a->type = std::move(type);
    a->keyPath = "transition";
    return a;
}

// --- Process-wide animation state ---

namespace {

// Has no explicit finish step: the completion is posted when the last shared owner lets go. Owners
// are the stack of open transactions and the completion groups made while this one was innermost.
struct TransactionState {
    std::function<void()> completion;
    ~TransactionState() {
        if (completion) RunLoop::main().post(std::move(completion));
    }
};

// The changes recorded by one animation block (or one keyframe inside it). `at` is the layer
// `layer` holds, to be used only while `layer` has not expired.
struct CaptureRecord {
    std::weak_ptr<Layer> layer;
    Layer* at = nullptr;
    // What was presented when the block first changed this property, so the new animation starts
    // from what is on screen even if another one was under way.
    AnimatableValue before;
    uint8_t key = 0;  // a view property's geometry key (AnimationRecord.h): its key path is capturedKeyPath(key)
    std::string keyPath() const;
};

struct CaptureContext {
    std::vector<CaptureRecord> records;
    // Ids start at 1 and are not handed out twice, so a layer still marked by an earlier block
    // cannot match a new one; record uses this to notice stale capturedKeys_.
    uint64_t id = nextCaptureId();
    static uint64_t nextCaptureId() {
        static uint64_t counter = 0;
        return ++counter;
    }
    // The records' room is kept from one block to the next (AnimationGlobals::spareRecords).
    CaptureContext();
    ~CaptureContext();
    // Copying is ruled out because the captures stack refers to a context by its address.
    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;
};

// The view properties' keys (AnimationRecord.h) as bits, for the once-per-capture check, and
// their key paths.
uint32_t capturedKeyBit(uint8_t key) {
    // Zero tells record to ignore the key. A layer whose capturedKeys_ is 9 has had its position
    // and opacity recorded in the current block.
    switch (key) {
        case animation_record::kPosition: return 1;
        case animation_record::kBounds: return 2;
        case animation_record::kTransform: return 4;
        case animation_record::kOpacity: return 8;
        case animation_record::kBackgroundColor: return 16;
        default: return 0;
    }
}
std::string_view capturedKeyPath(uint8_t key) {
    // The default stands for kBackgroundColor. Other keys do not get this far through a record,
    // since record drops keys without a bit.
    switch (key) {
        case animation_record::kPosition: return "position";
        case animation_record::kBounds: return "bounds";
        case animation_record::kTransform: return "transform";
        case animation_record::kOpacity: return "opacity";
        default: return "backgroundColor";
    }
}

std::string CaptureRecord::keyPath() const { return std::string(capturedKeyPath(key)); }

}  // namespace

// A view animation's completion, shared by the animations it started.
struct ui_internal::CompletionGroup {
    std::function<void(bool)> completion;
    // Counts the block's animations that have not stopped yet; the group may finish once it is
    // back at zero.
    int pending = 0;
    // One interrupted animation turns this false for good, and the completion then receives false
    // for the whole block.
    bool allFinished = true;
    // Keeps the surrounding transaction from completing until this group's completion has run.
    std::shared_ptr<void> transactionHold;
};
using ui_internal::CompletionGroup;

namespace {

struct AnimationGlobals {
    bool enabled = true;
    // Points at contexts owned by the functions running the blocks, so an entry is valid just
    // while its block runs.
    std::vector<CaptureContext*> captures;           // innermost last
    std::vector<std::shared_ptr<TransactionState>> transactions;  // open transactions, innermost last
    // Weak, so that being listed does not keep a layer alive; track sweeps out the expired ones.
    std::vector<std::weak_ptr<Layer>> animatedLayers;  // for interruption on entering the background
    size_t sweptSize = 0;
    bool observingBackground = false;
    // Keyframe blocks: (relative start, relative duration, records) collected while one runs.
    struct Keyframe {
        double start, duration;
        std::vector<CaptureRecord> records;
        // Runs parallel to records: after[i] is the value at the end of the change in records[i].
        std::vector<AnimatableValue> after;
    };
    std::vector<std::vector<Keyframe>*> keyframeCollectors;
    // An empty vector with the room of the last block's records, for the next block.
    std::vector<CaptureRecord> spareRecords;
    // Objects made for animations recorded without one, by serial, until their end timers fire.
    std::vector<std::pair<uint32_t, std::weak_ptr<Animation>>> derivedObjects;
};

AnimationGlobals& animationGlobals() {
    static AnimationGlobals g;
    return g;
}

// Takes the spare room if it is there. A nested block finds it already taken and starts with a
// fresh vector. The clear in the body puts the moved-from vector into a known empty state.
CaptureContext::CaptureContext() : records(std::move(animationGlobals().spareRecords)) {
    animationGlobals().spareRecords.clear();
}

CaptureContext::~CaptureContext() {
    // Clearing drops the weak references and values but keeps the capacity, which is what gets
    // handed on. Of nested blocks, the larger buffer survives.
    records.clear();
    auto& spare = animationGlobals().spareRecords;
    if (records.capacity() > spare.capacity()) spare = std::move(records);
}

}  // namespace

void AnimationEngine::interruptAll() {
    // The list is taken out first, so that an animation added while others are being removed goes
    // into a new list and does not disturb this loop.
    auto layers = std::move(animationGlobals().animatedLayers);
    animationGlobals().animatedLayers.clear();
    for (auto& w : layers)
        if (auto l = w.lock()) {
            // Cleared before the removal, so a layer that is animated again during it can be
            // listed again by track.
            l->inInterruptList_ = false;
            l->removeAllAnimations();
        }
}

void AnimationEngine::record(Layer& layer, uint8_t key) {
    auto& g = animationGlobals();
    // Does nothing outside a block or for a layer without a delegate view. The call has to come
    // before the new value is stored, since what is presented now becomes the value before.
    if (g.captures.empty() || !layer.delegateView()) return;
    // Just the innermost block records a change, so a nested animation block keeps its own changes
    // apart from the outer one's.
    CaptureContext* ctx = g.captures.back();
    uint32_t bit = capturedKeyBit(key);
    // The first report in a new block forgets the keys noted for the previous one, so layers need
    // no cleaning up when a block ends.
    if (layer.captureId_ != ctx->id) {
        layer.captureId_ = ctx->id;
        layer.capturedKeys_ = 0;
    }
    // The first change wins. Opacity going from 1 to 0.5 and then to 0 in one block leaves a
    // single record with 1 as its value before, and the animation runs straight from 1 to 0.
    if (bit == 0 || (layer.capturedKeys_ & bit)) return;
    layer.capturedKeys_ |= bit;
    // A fade's value before as a number (the usual change), other keys' as their value.
    if (key == animation_record::kOpacity)
        ctx->records.push_back({layer.weak_from_this(), &layer, AnimatableValue(layer.presentedOpacity()), key});
    else
        ctx->records.push_back({layer.weak_from_this(), &layer, layer.presentedGeometryValue(key), key});
}

void AnimationEngine::track(Layer& layer) {
    auto& g = animationGlobals();
    // The observer is registered once, with the first tracked layer. The address of g identifies
    // it, and resetAnimationsForTesting uses that same address to remove it.
    if (!g.observingBackground) {
        g.observingBackground = true;
        ui_internal::gObservingBackground = true;
        NotificationCenter::defaultCenter().addObserver(&g, std::string(kApplicationDidEnterBackgroundNotification),
                                                        [](const Notification&) { interruptAll(); });
    }
    // The flag keeps a layer from being listed twice, without searching the list.
    if (layer.inInterruptList_) return;
    auto& list = g.animatedLayers;
    // Drop the layers that are gone once the list has doubled since the last sweep.
    if (list.size() >= 64 && list.size() >= 2 * g.sweptSize) {
        list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }), list.end());
        // If 50 of 64 entries survive, the next sweep waits until the list holds 100, so the cost
        // of sweeping stays small per layer added.
        g.sweptSize = list.size();
    }
    layer.inInterruptList_ = true;
    list.push_back(layer.weak_from_this());
}

namespace {

}  // namespace

namespace ui_internal {

void animationAdded(Layer& layer) { AnimationEngine::track(layer); }

void resetAnimationsForTesting() {
    auto& g = animationGlobals();
    // The observer and both observing flags must go together: with a flag left set, track would
    // not register again.
    NotificationCenter::defaultCenter().removeObserver(&g);
    g.enabled = true;
    g.captures.clear();
    gAnimationCaptureDepth = 0;
    // Dropping open transactions can post their completions to the main run loop, since
    // TransactionState does that when destroyed.
    g.transactions.clear();
    g.animatedLayers.clear();
    g.sweptSize = 0;
    g.observingBackground = false;
    gObservingBackground = false;
    g.keyframeCollectors.clear();
    g.spareRecords = {};
    g.derivedObjects.clear();
    gDerivedObjectsWaiting = 0;
}

void derivedObjectMade(uint32_t serial, const std::shared_ptr<Animation>& object) {
    // The entry is weak, so an object made on request may die before its timer fires.
    // gDerivedObjectsWaiting mirrors the list's size and must be updated wherever the list
    // changes.
    animationGlobals().derivedObjects.emplace_back(serial, object);
    gDerivedObjectsWaiting = animationGlobals().derivedObjects.size();
}

// Removes the entry as it returns the object, so a serial can be taken once. Null means either
// that no object was made for it or that the object is already gone.
std::shared_ptr<Animation> takeDerivedObject(uint32_t serial) {
    auto& objects = animationGlobals().derivedObjects;
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it->first == serial) {
            auto object = it->second.lock();
            objects.erase(it);
            gDerivedObjectsWaiting = objects.size();
            return object;
        }
    return nullptr;
}

}  // namespace ui_internal

// --- Transactions ---

void AnimationTransaction::begin() {
    RH_DCHECK_MAIN_THREAD();
    animationGlobals().transactions.push_back(std::make_shared<TransactionState>());
}

void AnimationTransaction::setCompletionBlock(std::function<void()> completion) {
    RH_DCHECK_MAIN_THREAD();
    auto& t = animationGlobals().transactions;
    if (t.empty()) {
        uiConsistencyFailure(UIRule::BadArgument, "transaction completion set outside begin/commit");
        return;
    }
    // Applies to the innermost transaction and replaces a block set earlier, which is then dropped
    // without running.
    t.back()->completion = std::move(completion);
}

void AnimationTransaction::commit() {
    RH_DCHECK_MAIN_THREAD();
    auto& t = animationGlobals().transactions;
    if (t.empty()) {
        uiConsistencyFailure(UIRule::BadArgument, "transaction committed without begin");
        return;
    }
    t.pop_back();  // the completion runs when the last holder lets go
}

// The caller gets shared ownership with the type hidden, good for nothing but keeping the
// transaction from completing. Null outside a transaction.
std::shared_ptr<void> AnimationTransaction::holdCurrent() {
    auto& t = animationGlobals().transactions;
    if (t.empty()) return nullptr;
    return t.back();
}

// --- View animations ---

namespace {

// Makes ctx the target of record while the block runs. The pointer must leave the stack on both
// ways out, as ctx is usually a local of the caller and would dangle after a throw.
// gAnimationCaptureDepth is kept in step with the stack.
void runCaptured(const std::function<void()>& block, CaptureContext& ctx) {
    auto& g = animationGlobals();
    g.captures.push_back(&ctx);
    ++gAnimationCaptureDepth;
    try {
        if (block) block();
    } catch (...) {
        g.captures.pop_back();
        --gAnimationCaptureDepth;
        throw;
    }
    g.captures.pop_back();
    --gAnimationCaptureDepth;
}

std::shared_ptr<CompletionGroup> makeGroup(std::function<void(bool)> completion) {
    auto group = std::make_shared<CompletionGroup>();
    group->completion = std::move(completion);
    // Taken when the group is made, so the group belongs to the transaction open at the time of
    // the call, even if that is committed before the animations end.
    group->transactionHold = AnimationTransaction::holdCurrent();
    return group;
}

void finishGroupWhenIdle(const std::shared_ptr<CompletionGroup>& group) {
    if (group->pending > 0) return;
    // Moving the completion out means that a second call posts an empty one, so it runs at most
    // once.
    auto completion = std::move(group->completion);
    group->completion = nullptr;
    bool finished = group->allFinished;
    auto hold = std::move(group->transactionHold);
    // Posted, not called, so the completion does not run inside the caller even when nothing was
    // animated. The posted function keeps the hold until after it has run, so a transaction
    // waiting on this group completes after it.
    RunLoop::main().post([completion = std::move(completion), finished, hold] {
        if (completion) completion(finished);
    });
}

void attachToGroup(const std::shared_ptr<Animation>& anim, const std::shared_ptr<CompletionGroup>& group) {
    // Counts the animation and routes its stop back to the group; the two must go together, or the
    // count would not return to zero. didStop owns the group, which keeps it alive as long as the
    // animation.
    ++group->pending;
    anim->didStop = ui_internal::completionGroupDidStop(group);
}

void applyRepeatOptions(Animation& a, AnimationOptions options) {
    // Autoreverse without Repeat goes there and back once, taking twice the duration.
    if (options & AnimationOption::Repeat) a.repeatCount = INFINITY;
    if (options & AnimationOption::Autoreverse) a.autoreverses = true;
}

int uniqueAnimationSerial() {
    static int serial = 0;
    return ++serial;
}

std::string viewAnimationKey(std::string_view keyPath, int serial = uniqueAnimationSerial()) {
    // Builds keys such as "position#12", so animations of one property from different blocks have
    // different keys. 24 characters hold the longest int with its sign, so to_chars cannot run out
    // of room; it writes no terminator, hence the end pointer.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, serial).ptr;
    std::string key;
    key.reserve(keyPath.size() + 1 + size_t(end - digits));
    key += keyPath;
    key += '#';
    key.append(digits, end);
    return key;
}

}  // namespace

// To be called once for each counted animation. The group finishes with the last stop, whichever
// animation that is.
void ui_internal::completionGroupStopped(const std::shared_ptr<CompletionGroup>& group, bool finished) {
    if (!finished) group->allFinished = false;
    if (--group->pending > 0) return;  // the usual: others of its block still run
    finishGroupWhenIdle(group);
}

std::function<void(bool)> ui_internal::completionGroupDidStop(std::shared_ptr<CompletionGroup> group) {
    return [group = std::move(group)](bool finished) { completionGroupStopped(group, finished); };
}

bool View::areAnimationsEnabled() { return animationGlobals().enabled; }
namespace animation_enabled_hook {
std::function<void(bool)>& observer() {
    static std::function<void(bool)> shared;
    return shared;
}
}  // namespace animation_enabled_hook

void View::setAnimationsEnabled(bool enabled) {
    animationGlobals().enabled = enabled;
    // The observer is copied before the call, so it may replace itself through
    // setAnimationsEnabledObserver while running. It is told of each call, even if the setting
    // stays the same.
    if (auto observer = animation_enabled_hook::observer()) observer(enabled);
}

void setAnimationsEnabledObserver(std::function<void(bool)> observer) {
    animation_enabled_hook::observer() = std::move(observer);
}

void View::performWithoutAnimation(const std::function<void()>& actions) {
    bool was = animationGlobals().enabled;
    // Set directly, without telling the observer, because the change lasts just for this call.
    animationGlobals().enabled = false;
    auto& caps = animationGlobals().captures;
    // Hides the enclosing blocks as well: turning animations off would not stop record from noting
    // changes for an outer block, which would then animate them. Both ways out put back the stack,
    // the depth and the previous setting, so nested calls work.
    auto saved = std::move(caps);
    caps.clear();
    int savedDepth = gAnimationCaptureDepth;
    gAnimationCaptureDepth = 0;
    try {
        if (actions) actions();
    } catch (...) {
        caps = std::move(saved);
        gAnimationCaptureDepth = savedDepth;
        animationGlobals().enabled = was;
        throw;
    }
    caps = std::move(saved);
    gAnimationCaptureDepth = savedDepth;
    animationGlobals().enabled = was;
}

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    RH_DCHECK_MAIN_THREAD();
    animateWithDuration(duration, 0, AnimationOption::None, animations, std::move(completion));
}

namespace {
// A block's animation of one change as an object (a spring, repeating or reversing, or waited on by
// a transaction; or a number the layer could not keep as a record).
void addBlockAnimationObject(Layer& layer, const CaptureRecord& r, const AnimatableValue& after, int serial, double begin,
                             double duration, std::optional<std::pair<double, double>> spring, AnimationOptions options,
                             const std::shared_ptr<CompletionGroup>& group) {
    std::shared_ptr<BasicAnimation> anim;
    if (spring) {
        auto s = SpringAnimation::withKeyPath(r.keyPath());
        s->damping = spring->first;
        s->initialVelocity = spring->second;
        anim = s;
    } else {
        anim = BasicAnimation::withKeyPath(r.keyPath());
        anim->curve = timingCurveOf(options);
    }
    // The model already holds the new value when the animation is made, so both ends are fixed
    // here and do not follow later model changes.
    anim->fromValue = r.before;
    anim->toValue = after;
    anim->beginTime = begin;
    anim->duration = duration;
    // Keeps the old value on screen during the delay; without it the layer would jump to its new
    // model value and then back as the animation starts.
    anim->fillsBackwards = true;
    applyRepeatOptions(*anim, options);
    // Done before the layer gets the animation, so that a stop is counted however soon it comes.
    attachToGroup(anim, group);
    AnimationEngine::addRecorded(layer, std::move(anim), viewAnimationKey(capturedKeyPath(r.key), serial));
}

void animateViews(double duration, double delay, std::optional<std::pair<double, double>> spring,
                  AnimationOptions options, const std::function<void()>& animations,
                  std::function<void(bool)> completion) {
    // Bad numbers are reported and turned into an immediate change, so the block's changes and its
    // completion still happen.
    if (!std::isfinite(duration) || !std::isfinite(delay) || duration < 0 || delay < 0) {
        uiConsistencyFailure(UIRule::BadArgument, "animation duration or delay");
        duration = 0;
        delay = 0;
    }
    auto group = makeGroup(std::move(completion));
    // With animations off the changes simply apply and the completion is told true. Directly
    // inside a keyframe animation's block they apply too, but the outer capture records them and
    // they become part of the keyframe animation.
    if (!animationGlobals().enabled || !animationGlobals().keyframeCollectors.empty()) {
        if (animations) animations();
        finishGroupWhenIdle(group);
        return;
    }
    CaptureContext ctx;
    // After this the model holds the final values and ctx the ones from before; the loop below
    // pairs them up.
    runCaptured(animations, ctx);
    // Read once, so that all animations of the block start at the same moment however long the
    // loop takes.
    const double now = RunLoop::main().now();
    double begin = now + delay;
    // The animations of the block end together: their end timers go out as one, after the loop.
    std::optional<FinishTimerBatch> timers;
    timers.emplace();
    timers->reserve(ctx.records.size());
    // A plain number animation is kept as the layer's record alone (its object made only when
    // asked for), unless a transaction waits on it (its stop then also lets that go).
    const bool derivable = !spring && !(options & (AnimationOption::Repeat | AnimationOption::Autoreverse)) &&
                           animationGlobals().transactions.empty();
    const auto curve = uint8_t(timingCurveOf(options));
    for (auto& r : ctx.records) {
        if (r.key == animation_record::kOpacity && derivable) {
            // The block's usual change, read without a strong reference or a variant: the value
            // before is the presented opacity (a number), the value after the model's.
            if (r.layer.expired()) continue;
            Layer& layer = *r.at;
            const double from = std::get<double>(r.before), to = layer.opacity();
            // A property that ended where it began gets no animation, for example opacity set to 0
            // and back to 1 in the same block.
            if (to == from) continue;
            const int serial = uniqueAnimationSerial();
            if (AnimationEngine::addDerived(layer, r.key, begin, duration, from, to, curve, group, uint32_t(serial),
                                            now, r.layer)) {
                // A derived record does not go through attachToGroup, so it is counted by hand
                // here. If the layer could not take the record, the change becomes an object under
                // the same serial.
                ++group->pending;
                continue;
            }
            auto kept = r.layer.lock();
            if (!kept) continue;
            addBlockAnimationObject(*kept, r, AnimatableValue(to), serial, begin, duration, spring, options, group);
            continue;
        }
        auto layer = r.layer.lock();
        if (!layer) continue;
        std::optional<AnimatableValue> after = AnimationEngine::modelValue(*layer, r.key);
        // Skips properties the layer has no model value for and those that did not change.
        if (!after || *after == r.before) continue;
        const int serial = uniqueAnimationSerial();
        const double* from = std::get_if<double>(&r.before);
        const double* to = std::get_if<double>(&*after);
        if (derivable && from && to &&
            AnimationEngine::addDerived(*layer, r.key, begin, duration, *from, *to, curve, group, uint32_t(serial), now,
                                        r.layer)) {
            ++group->pending;
            continue;
        }
        addBlockAnimationObject(*layer, r, *after, serial, begin, duration, spring, options, group);
    }
    timers.reset();
    if (group->pending == 0) {
        if (delay + duration > 0 && !ctx.records.empty()) {
            // Values were set to what they already were: nothing moves, the completion still waits.
            auto hold = group;
            ++group->pending;
            // For a delay of 0.2 and a duration of 0.3 the completion comes after 0.5 seconds, as
            // if something had moved. The count of one stands in for the missing animation.
            RunLoop::main().postAfter(delay + duration, [hold] {
                --hold->pending;
                finishGroupWhenIdle(hold);
            });
        } else {
            // Nothing was recorded, or there is no time to wait, so the completion is posted at
            // once.
            finishGroupWhenIdle(group);
        }
    }
}
}  // namespace

void View::animateWithDuration(double duration, double delay, AnimationOptions options,
                               const std::function<void()>& animations, std::function<void(bool)> completion) {
    RH_DCHECK_MAIN_THREAD();
    animateViews(duration, delay, std::nullopt, options, animations, std::move(completion));
}

void View::animateWithDuration(double duration, double delay, double damping, double velocity,
                               AnimationOptions options, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    RH_DCHECK_MAIN_THREAD();
    animateViews(duration, delay, std::make_pair(damping, velocity), options, animations, std::move(completion));
}

void View::addKeyframeWithRelativeStartTime(double relativeStart, double relativeDuration,
                                            const std::function<void()>& animations) {
    auto& g = animationGlobals();
    if (g.keyframeCollectors.empty()) {
        // Outside a keyframe animation the platform runs the block as a plain change.
        if (animations) animations();
        return;
    }
    AnimationGlobals::Keyframe frame{std::clamp(relativeStart, 0.0, 1.0), std::clamp(relativeDuration, 0.0, 1.0), {}, {}};
    CaptureContext ctx;
    // The collectors are set aside while the block runs, so a nested keyframe call acts as a plain
    // change captured in this frame and does not add a frame of its own. They are put back on a
    // throw too.
    auto collectors = std::move(g.keyframeCollectors);
    g.keyframeCollectors.clear();
    try {
        runCaptured(animations, ctx);
    } catch (...) {
        g.keyframeCollectors = std::move(collectors);
        throw;
    }
    g.keyframeCollectors = std::move(collectors);
    for (auto& r : ctx.records) {
        auto layer = r.layer.lock();
        if (!layer) continue;
        // Read now, before a later keyframe changes the same property again. Falling back to the
        // value before keeps after and records the same length.
        frame.after.push_back(layer->valueForKeyPath(r.keyPath()).value_or(r.before));
        frame.records.push_back(r);
    }
    g.keyframeCollectors.back()->push_back(std::move(frame));
}

void View::animateKeyframesWithDuration(double duration, double delay, AnimationOptions options,
                                        const std::function<void()>& animations,
                                        std::function<void(bool)> completion) {
    auto& g = animationGlobals();
    auto group = makeGroup(std::move(completion));
    if (!g.enabled) {
        // Frames are still collected but then discarded, so the changes just take effect. Pop
        // removes the pointer to this local vector even if the block throws.
        std::vector<AnimationGlobals::Keyframe> ignored;
        g.keyframeCollectors.push_back(&ignored);
        struct Pop {
            ~Pop() { animationGlobals().keyframeCollectors.pop_back(); }
        } pop;
        if (animations) animations();
        finishGroupWhenIdle(group);
        return;
    }
    std::vector<AnimationGlobals::Keyframe> frames;
    // Catches changes made directly in the block, outside its keyframes; each becomes a segment
    // over the whole duration.
    CaptureContext outer;
    g.keyframeCollectors.push_back(&frames);
    try {
        runCaptured(animations, outer);
    } catch (...) {
        g.keyframeCollectors.pop_back();
        throw;
    }
    g.keyframeCollectors.pop_back();
    // Per layer and key path: the segments in time order, each from its value before to after.
    struct Track {
        std::shared_ptr<Layer> layer;
        std::string keyPath;
        std::vector<std::tuple<double, double, AnimatableValue, AnimatableValue>> segments;
    };
    std::vector<Track> tracks;
    // Finds or makes the track for a layer and key path. The reference is to be used at once,
    // since the next new track may move the vector's contents.
    auto trackFor = [&](const std::shared_ptr<Layer>& layer, const std::string& key) -> Track& {
        for (auto& t : tracks)
            if (t.layer == layer && t.keyPath == key) return t;
        tracks.push_back({layer, key, {}});
        return tracks.back();
    };
    for (auto& r : outer.records) {
        auto layer = r.layer.lock();
        if (!layer) continue;
        auto after = layer->valueForKeyPath(r.keyPath());
        if (after) trackFor(layer, r.keyPath()).segments.emplace_back(0.0, 1.0, r.before, *after);
    }
    for (auto& f : frames)
        for (size_t i = 0; i < f.records.size(); ++i) {
            auto layer = f.records[i].layer.lock();
            if (!layer) continue;
            trackFor(layer, f.records[i].keyPath())
                .segments.emplace_back(f.start, f.start + f.duration, f.records[i].before, f.after[i]);
        }
    double begin = RunLoop::main().now() + delay;
    for (auto& t : tracks) {
        std::sort(t.segments.begin(), t.segments.end(),
                  [](auto& a, auto& b) { return std::get<0>(a) < std::get<0>(b); });
        auto anim = KeyframeAnimation::withKeyPath(t.keyPath);
        // Joins the segments into one list of keys. 0 to 10 over 0–0.25 and 10 to 4 over 0.5–1
        // give times 0, 0.25, 0.5, 1 with values 0, 10, 10, 4, so the value rests in the gap. When
        // a segment starts where the last one ended, its start is left out and the earlier end
        // serves for both.
        for (auto& [s, e, from, to] : t.segments) {
            if (anim->keyTimes.empty() || anim->keyTimes.back() < s) {
                anim->keyTimes.push_back(s);
                anim->values.push_back(from);
            }
            anim->keyTimes.push_back(e);
            anim->values.push_back(to);
        }
        // A track whose first segment starts at 0.3 gets an extra key at 0 with the same value, so
        // it rests there until 0.3.
        if (anim->keyTimes.front() > 0) {
            anim->keyTimes.insert(anim->keyTimes.begin(), 0.0);
            anim->values.insert(anim->values.begin(), anim->values.front());
        }
        anim->beginTime = begin;
        anim->duration = duration;
        anim->fillsBackwards = true;
        anim->curve = TimingCurve::Linear;
        applyRepeatOptions(*anim, options);
        attachToGroup(anim, group);
        t.layer->addAnimation(anim, viewAnimationKey(t.keyPath));
    }
    // Posts the completion at once if no track was made. Otherwise the count is above zero, this
    // does nothing, and the last animation to stop finishes the group.
    finishGroupWhenIdle(group);
}

namespace {
std::string transitionTypeOf(AnimationOptions options) {
    // The transition type sits in bits 20 to 23: options of 0x300000 give 3, which is "curlUp".
    // Zero and unlisted values fade.
    switch ((options >> 20) & 0xF) {
        case 1: return "flipFromLeft";
        case 2: return "flipFromRight";
        case 3: return "curlUp";
        case 4: return "curlDown";
        case 6: return "flipFromTop";
        case 7: return "flipFromBottom";
        default: return "fade";
    }
}
}  // namespace

void View::transitionWithView(const std::shared_ptr<View>& view, double duration, AnimationOptions options,
                              const std::function<void()>& animations, std::function<void(bool)> completion) {
    auto group = makeGroup(std::move(completion));
    // Without a view, with animations off or with no duration, the block still runs and the
    // completion is still posted; just the animation is left out.
    const bool animates = view && animationGlobals().enabled && duration > 0;
    ImagePtr before;
    if (animates)
        if (const auto& picture = View::renderingHooks().pictureOfView) before = picture(*view);
    // The order matters: the picture above must show the view before this block changes it, as the
    // transition starts from that picture.
    if (animations) animations();
    if (animates) {
        auto anim = TransitionAnimation::make(transitionTypeOf(options));
        anim->fromPicture = std::move(before);
        anim->duration = duration;
        anim->curve = timingCurveOf(options);
        attachToGroup(anim, group);
        view->layer().addAnimation(anim, "transition");
    }
    finishGroupWhenIdle(group);
}

void View::transitionFromView(const std::shared_ptr<View>& fromView, const std::shared_ptr<View>& toView,
                              double duration, AnimationOptions options, std::function<void(bool)> completion) {
    View* parent = fromView ? fromView->superview() : nullptr;
    // Holds the parent through the transition, which is run on the parent because the swap changes
    // its subviews.
    std::shared_ptr<View> parentPtr = parent ? parent->shared() : nullptr;
    transitionWithView(
        parentPtr, duration, options,
        [&] {
            // Without a parent or a view to show nothing is swapped, but the completion still
            // comes. Capturing by reference works because transitionWithView runs this block
            // before it returns.
            if (!parent || !toView) return;
            const auto& subs = parent->subviews();
            // The index is found before the subviews change. With a, from, b it is 1; inserting
            // there gives a, to, from, b, and removing the old view leaves a, to, b, so a toView
            // new to the parent takes over the old one's place in the order.
            size_t index = size_t(std::find(subs.begin(), subs.end(), fromView) - subs.begin());
            parent->insertSubviewAtIndex(toView, index);
            fromView->removeFromSuperview();
        },
        std::move(completion));
}

}  // namespace rh
