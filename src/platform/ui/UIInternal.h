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
#include "platform/ui/Layer.h"

namespace rh {
class Animation;
class Layer;
class View;
class ViewController;
class Window;
namespace ui_internal {
struct CompletionGroup;
}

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
// the batch's delay instead of posting it, and AnimationEngine::addDerived the end of a derived
// animation (its layer and serial: no timer object of its own); the batch then posts them as one
// delayed task that runs them in the order added, which is when and how the timers would have run
// one by one (they were due at the same time, one after another).
struct FinishTimerBatch {
    FinishTimerBatch();
    ~FinishTimerBatch();  // posts what it holds and closes the batch
    FinishTimerBatch(const FinishTimerBatch&) = delete;
    FinishTimerBatch& operator=(const FinishTimerBatch&) = delete;
    // The open batch, nullptr when none.
    static FinishTimerBatch* current();
    // Takes the timer when it is due after the batch's delay (the first one added sets it).
    bool take(double delay, UniqueFunction<void()>& timer);
    // Takes the end of a derived animation (AnimationEngine::derivedTimerFired with this layer
    // and serial; `at` the layer `layer` holds) when it is due after the batch's delay; `layer`
    // is moved from then.
    // Inline: a block takes one for each of its animations.
    bool takeDerived(double delay, std::weak_ptr<Layer>& layer, Layer* at, uint32_t serial) {
        if (!sameDelay(delay)) return false;
        entries_.push_back({std::move(layer), at, serial, kDerived});
        return true;
    }
    void reserve(size_t timers) { entries_.reserve(timers); }

private:
    bool sameDelay(double delay) {
        if (delay_ < 0) delay_ = delay;
        return delay == delay_;
    }
    static constexpr uint32_t kDerived = UINT32_MAX;
    struct Entry {
        std::weak_ptr<Layer> layer;  // a derived animation's layer
        Layer* at;                   // the layer `layer` holds, while it has not expired
        uint32_t serial;             // its serial
        uint32_t timer;              // kDerived, or the index of a timer in timers_
    };
    FinishTimerBatch* outer_;
    double delay_ = -1;
    std::vector<Entry> entries_;
    std::vector<UniqueFunction<void()>> timers_;
};

// The animation engine's entry points that touch a layer's bookkeeping (Animation.cpp).
struct AnimationEngine {
    // A layer is about to change the animatable value of one of its keys (AnimationRecord.h).
    static void record(Layer& layer, uint8_t key);
    // valueForKeyPath of a geometry key (Layer.cpp).
    static AnimatableValue modelValue(const Layer& layer, uint8_t key);
    // Adds an animation a view-animation block made (nobody outside the kit holds it) and keeps
    // its compact record when it is a plain number animation the layer's presentation can read
    // without it (Layer.cpp).
    static void addRecorded(Layer& layer, std::shared_ptr<Animation> animation, std::string key);
    // Adds a block's plain number animation of a geometry key (AnimationRecord.h; the one key path
    // of that key a block records) as a record without an object (Layer.h): from `from`
    // to `to` over one forward cycle from `begin`, shaped by the named curve `curve` (a
    // TimingCurve), filling backwards, removed at its end, its stop told to `group` (the caller
    // counts it pending on true), its key "<keyPath>#<serial>". Only outside any transaction.
    // False, with nothing added, when the layer cannot record it (the caller makes the object).
    // `now` is the main clock's time; `weak` the layer's, moved into its end timer on true.
    static bool addDerived(Layer& layer, uint8_t key, double begin, double duration, double from, double to,
                           uint8_t curve, const std::shared_ptr<ui_internal::CompletionGroup>& group, uint32_t serial,
                           double now, std::weak_ptr<Layer>& weak);
    // The end timer of a derived animation: finishes it, or the object made for it since.
    // `at` is the layer `layer` holds, used only while that has not expired.
    static void derivedTimerFired(const std::weak_ptr<Layer>& layer, Layer* at, uint32_t serial);
    static void track(Layer& layer);
    static void interruptAll();
};

namespace ui_internal {

// A view-animation block's completion, shared by the animations it started (Animation.cpp).
struct CompletionGroup;
// One of the group's animations stopped (what the didStop of each of its objects does).
void completionGroupStopped(const std::shared_ptr<CompletionGroup>& group, bool finished);
// The didStop of an object of the group (its pending already counted).
std::function<void(bool)> completionGroupDidStop(std::shared_ptr<CompletionGroup> group);
// The object made for a derived animation, for its end timer (which holds its serial); the timer
// takes it back (nullptr when none was made or it is gone).
void derivedObjectMade(uint32_t serial, const std::shared_ptr<Animation>& object);
std::shared_ptr<Animation> takeDerivedObject(uint32_t serial);
// How many such objects wait for their timers (0: a timer has nothing to take).
inline size_t gDerivedObjectsWaiting = 0;

// A window shown or hidden (Window.cpp): posts the window notifications (WindowNotifications.h).
void windowVisibilityChanged(Window& window, bool visible);

// A layer now runs an animation (kept for interruption when the app enters the background).
void animationAdded(Layer& layer);
// Whether the engine listens for the app entering the background (then a layer marked as in its
// list needs nothing more from animationAdded).
inline bool gObservingBackground = false;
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

// The named curves sampled at kCurveSamples + 1 evenly spaced x (AnimationRecord.h), by
// TimingCurve (nullptr for linear): set when Animation.cpp first builds its tables
// (buildNamedCurveSamples builds them).
inline const double* gNamedCurveSamples[4] = {};
void buildNamedCurveSamples();

// Controllers (ViewController.cpp): a controller's root view entered or left a window.
void controllerViewMovedToWindow(View& view, Window* newWindow);

}  // namespace ui_internal
}  // namespace rh
