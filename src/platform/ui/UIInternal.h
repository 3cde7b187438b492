// Internal seams between the UI kit's files. Not for use outside src/platform/ui.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/UniqueFunction.h"

namespace rh {
class Animation;
class Layer;
class View;
class ViewController;
class Window;

// Runs one container transition: the will- calls (leaving first, then arriving), atStart (the view
// changes), then on the next turn — or after `duration` when animated and animations are on — the
// did- calls in the same order, atEnd, the status bar update and the completion. `busy`
// controllers count as transitioning meanwhile.
struct TransitionRunner {
    static void run(bool animated, double duration, std::vector<std::shared_ptr<ViewController>> leaving,
                    std::shared_ptr<ViewController> arriving, std::vector<std::shared_ptr<ViewController>> busy,
                    const std::function<void()>& atStart, std::function<void()> atEnd,
                    std::function<void()> completion);
};

// How many view-animation blocks are recording right now (setters skip the engine when none).
inline int gAnimationCaptureDepth = 0;

// The end-of-animation timers of one view-animation block, posted as one (Layer.cpp, Animation.cpp).
// While a batch is open, Layer::addAnimation hands it the timer of an animation that ends after
// the batch's delay instead of posting it; `post` then posts them as one delayed task that runs
// them in the order added, which is when and how the timers would have run one by one (they were
// due at the same time, one after another).
struct FinishTimerBatch {
    FinishTimerBatch();
    ~FinishTimerBatch();  // posts what it holds and closes the batch
    FinishTimerBatch(const FinishTimerBatch&) = delete;
    FinishTimerBatch& operator=(const FinishTimerBatch&) = delete;
    // The open batch, nullptr when none.
    static FinishTimerBatch* current();
    // Takes the timer when it is due after the batch's delay (the first one added sets it).
    bool take(double delay, UniqueFunction<void()>& timer);
    void reserve(size_t timers) { timers_.reserve(timers); }

private:
    FinishTimerBatch* outer_;
    double delay_ = -1;
    std::vector<UniqueFunction<void()>> timers_;
};

// The animation engine's entry points that touch a layer's bookkeeping (Animation.cpp).
struct AnimationEngine {
    static void record(Layer& layer, std::string_view keyPath);
    // Adds an animation a view-animation block made (nobody outside the kit holds it) and keeps
    // its compact record when it is a plain number animation the layer's presentation can read
    // without it (Layer.cpp).
    static void addRecorded(Layer& layer, std::shared_ptr<Animation> animation, std::string key);
    static void track(Layer& layer);
    static void interruptAll();
};

namespace ui_internal {

// A window shown or hidden (Window.cpp): posts the window notifications (WindowNotifications.h).
void windowVisibilityChanged(Window& window, bool visible);

// Animation capture (Animation.cpp): a layer is about to change an animatable value.
void recordAnimatableChange(Layer& layer, std::string_view keyPath);
// A layer now runs an animation (kept for interruption when the app enters the background).
void animationAdded(Layer& layer);
// Drops the lifecycle observers (UIKit::resetForTesting).
void resetLifecycleObserversForTesting();
// Drops the views waiting for the coalesced layout task (its task died with the old run loop).
void resetLayoutQueueForTesting();
// Drops the kit's process-wide animation state (UIKit::resetForTesting).
void resetAnimationsForTesting();
// A BasicAnimation itself (no subclass shaping its progress) of a number at `now`, as numbers
// (BasicAnimation::valueAt's arithmetic, without variants): 0 when it does not apply yet, 1 with
// the value in `out`, -1 when the general path must answer (a `byValue`, or values that are not
// numbers). Layer::presentation reads its running animations through it.
int plainScalarValue(const Animation& animation, double now, double model, double& out);

// The named curves sampled at kCurveSamples + 1 evenly spaced x, by TimingCurve (nullptr for
// linear): set when Animation.cpp first builds its tables (buildNamedCurveSamples builds them).
inline constexpr int kCurveSamples = 1024;
inline const double* gNamedCurveSamples[4] = {};
void buildNamedCurveSamples();
// A curve's value from its samples, linear between them (applyTimingCurve's arithmetic).
inline double sampledCurveAt(const double* y, double p) {
    p = std::clamp(p, 0.0, 1.0);
    if (p == 0 || p == 1 || !y) return p;
    double f = p * kCurveSamples;
    int i = std::min(kCurveSamples - 1, int(f));
    double t = f - i;
    return y[i] + (y[i + 1] - y[i]) * t;
}
// A layer's compact animation record at `now` (plainScalarValue's arithmetic for one forward
// cycle over a finite duration shaped by a named curve, `curve` a TimingCurve): false before
// `begin` unless it fills backwards. The samples must have been built.
inline bool recordedScalarValue(double begin, double duration, double from, double to, uint8_t curve,
                                bool fillsBackwards, double now, double& out) {
    double t = now - begin;
    if (t < 0) {
        if (!fillsBackwards) return false;
        t = 0;
    }
    double progress = sampledCurveAt(gNamedCurveSamples[curve & 3], t >= duration ? 1.0 : t / duration);
    out = from + (to - from) * progress;
    return true;
}

// Controllers (ViewController.cpp): a controller's root view entered or left a window.
void controllerViewMovedToWindow(View& view, Window* newWindow);

}  // namespace ui_internal
}  // namespace rh
