// Internal seams between the UI kit's files. Not for use outside src/platform/ui.
#pragma once

#include <functional>
#include <memory>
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

private:
    FinishTimerBatch* outer_;
    double delay_ = -1;
    std::vector<UniqueFunction<void()>> timers_;
};

// The animation engine's entry points that touch a layer's bookkeeping (Animation.cpp).
struct AnimationEngine {
    static void record(Layer& layer, std::string_view keyPath);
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

// Controllers (ViewController.cpp): a controller's root view entered or left a window.
void controllerViewMovedToWindow(View& view, Window* newWindow);

}  // namespace ui_internal
}  // namespace rh
