// Animations on the main run loop's clock.
//
// Layer animations (BasicAnimation, SpringAnimation, KeyframeAnimation, TransitionAnimation) are
// added to a layer under a key and interpolate one key path from beginTime for duration seconds
// (times repeatCount, doubled when autoreversing). They never change the model: the layer's
// presentation() reads them at the clock's time. didStop(finished) is called once: true when the
// animation ran to its end, false when it was removed first (removeAnimationForKey,
// removeAllAnimations, its view left the window, the app entered the background).
//
// View animations (View::animateWithDuration and friends, declared in View.h) record the changes a
// block makes to views' animatable properties, apply them at once to the model, and add one
// animation per changed property from its previous presentation value. Their completion runs on the
// next turn after the last of them stops, with `finished` true only if all ran to their end.
//
// AnimationTransaction groups everything started between begin() and commit() (layer animations,
// view animations, navigation transitions); its completion block runs once all have ended.
//
// Main thread only.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Layer.h"

namespace rh {

enum class TimingCurve { EaseInOut, EaseIn, EaseOut, Linear };

using AnimationOptions = uint32_t;
namespace AnimationOption {
inline constexpr AnimationOptions None = 0;
inline constexpr AnimationOptions AllowUserInteraction = 1u << 1;
inline constexpr AnimationOptions BeginFromCurrentState = 1u << 2;
inline constexpr AnimationOptions Repeat = 1u << 3;
inline constexpr AnimationOptions Autoreverse = 1u << 4;
inline constexpr AnimationOptions CurveEaseInOut = 0u << 16;
inline constexpr AnimationOptions CurveEaseIn = 1u << 16;
inline constexpr AnimationOptions CurveEaseOut = 2u << 16;
inline constexpr AnimationOptions CurveLinear = 3u << 16;
inline constexpr AnimationOptions TransitionNone = 0u << 20;
inline constexpr AnimationOptions TransitionFlipFromLeft = 1u << 20;
inline constexpr AnimationOptions TransitionFlipFromRight = 2u << 20;
inline constexpr AnimationOptions TransitionCurlUp = 3u << 20;
inline constexpr AnimationOptions TransitionCurlDown = 4u << 20;
inline constexpr AnimationOptions TransitionCrossDissolve = 5u << 20;
inline constexpr AnimationOptions TransitionFlipFromTop = 6u << 20;
inline constexpr AnimationOptions TransitionFlipFromBottom = 7u << 20;
}  // namespace AnimationOption
TimingCurve timingCurveOf(AnimationOptions options);

// Applies a timing curve to linear progress in [0, 1].
double applyTimingCurve(TimingCurve curve, double progress);

// A timing function: one of the named curves, or a cubic Bezier curve from (0, 0) to (1, 1) through
// two control points. The control points' x values are held to [0, 1]; their y values may leave it,
// so a curve may overshoot (y above 1) or pull back (below 0) before it ends at 1.
class TimingFunction {
public:
    TimingFunction() = default;
    static TimingFunction named(TimingCurve curve);
    static TimingFunction withControlPoints(double x1, double y1, double x2, double y2);
    // The curved progress for linear progress in [0, 1] (0 and 1 map to themselves).
    double apply(double progress) const;
    std::optional<TimingCurve> curve() const { return points_ ? std::nullopt : std::optional<TimingCurve>(curve_); }
    // (x1, y1, x2, y2) of a control-point curve.
    std::optional<std::array<double, 4>> controlPoints() const { return points_; }
    bool operator==(const TimingFunction&) const = default;

private:
    TimingCurve curve_ = TimingCurve::EaseInOut;
    std::optional<std::array<double, 4>> points_;
};
// Interpolates between two values of the same kind (from when the kinds differ).
AnimatableValue interpolateValue(const AnimatableValue& from, const AnimatableValue& to, double t);

class Animation : public std::enable_shared_from_this<Animation> {
public:
    virtual ~Animation() = default;
    std::string keyPath;
    double beginTime = 0;  // absolute time on the main clock; 0 = when added
    double duration = 0.25;
    TimingCurve curve = TimingCurve::EaseInOut;
    // When set, shapes the progress instead of `curve` (a curve with control points).
    std::optional<TimingFunction> timingFunction;
    double repeatCount = 0;  // 0 and 1 run once; INFINITY runs until removed
    bool autoreverses = false;
    bool removedOnCompletion = true;
    // Shows the starting value before beginTime (view animations with a delay do).
    bool fillsBackwards = false;
    std::function<void(bool finished)> didStop;

    // Seconds from beginTime to the end (infinite for endless repeats).
    double activeDuration() const;
    // The curved progress of the current cycle at `now`, nullopt before the start (0 when filling
    // backwards).
    std::optional<double> progressAt(double now) const;
    // The value at `now` given the model value, nullopt when the animation does not apply yet.
    virtual std::optional<AnimatableValue> valueAt(double now, const AnimatableValue& model) const = 0;
    virtual std::string_view typeName() const = 0;

private:
    friend class Layer;
    friend struct AnimationEngine;
    bool stopped_ = false;
    int keyKind_ = 0;  // the layer's geometry key it drives (set when added), 0 for others
};

// From `from` (else the model) to `to` (else the model), or by `by` (numbers only).
class BasicAnimation : public Animation {
public:
    static std::shared_ptr<BasicAnimation> withKeyPath(std::string keyPath);
    std::optional<AnimatableValue> fromValue;
    std::optional<AnimatableValue> toValue;
    std::optional<double> byValue;
    std::optional<AnimatableValue> valueAt(double now, const AnimatableValue& model) const override;
    std::string_view typeName() const override { return "BasicAnimation"; }

protected:
    virtual double shapedProgress(double p) const { return p; }
};

// A damped spring from `from` to `to`: damping ratio in (0, 1] (1 settles without overshoot) and
// the initial velocity in units of the whole distance per second. It settles exactly at the end.
class SpringAnimation : public BasicAnimation {
public:
    static std::shared_ptr<SpringAnimation> withKeyPath(std::string keyPath);
    double damping = 1;
    double initialVelocity = 0;
    std::string_view typeName() const override { return "SpringAnimation"; }

protected:
    double shapedProgress(double p) const override;
};

// Through `values` at `keyTimes` (fractions of the duration, ascending; evenly spread when empty),
// linearly between neighbours.
class KeyframeAnimation : public Animation {
public:
    static std::shared_ptr<KeyframeAnimation> withKeyPath(std::string keyPath);
    std::vector<AnimatableValue> values;
    std::vector<double> keyTimes;
    std::optional<AnimatableValue> valueAt(double now, const AnimatableValue& model) const override;
    std::string_view typeName() const override { return "KeyframeAnimation"; }
};

// A whole-layer transition (fade, flip, push...) that changes no value the model holds.
class TransitionAnimation : public Animation {
public:
    static std::shared_ptr<TransitionAnimation> make(std::string type);
    std::string type = "fade";
    // The view's picture before the change (View::transitionWithView takes it when a renderer is
    // linked in): a renderer draws it over the new content, fading out as the transition runs.
    ImagePtr fromPicture;
    std::optional<AnimatableValue> valueAt(double, const AnimatableValue&) const override { return std::nullopt; }
    std::string_view typeName() const override { return "TransitionAnimation"; }
};

class AnimationTransaction {
public:
    static void begin();
    // Runs when everything started in this transaction has ended (on the next turn when nothing
    // was started). Call between begin() and commit().
    static void setCompletionBlock(std::function<void()> completion);
    static void commit();
    // While a transaction is open: a token that holds its completion back until it is released.
    // Containers take one for each animated transition. nullptr when no transaction is open.
    static std::shared_ptr<void> holdCurrent();
};

}  // namespace rh
