// RHCancellableDelayedAction: one action run on the main queue after a delay unless it is cancelled
// first. The capture screen keeps one while a press waits for its recorder start.
//
// The handle keeps itself alive until it is called (or cancelled); the main-loop timer holds it
// weakly. call(false) dispatches the stored action (if it still exists) to the main queue and drops
// the handle's own reference; call(true) drops the action without running it, also when the
// dispatched run is still waiting on the main queue (a release right after the timer fired).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace rh {

class RHCancellableDelayedAction : public std::enable_shared_from_this<RHCancellableDelayedAction> {
public:
    using Action = std::function<void()>;

    // Starts a main-loop timer of `delay` seconds that calls the handle with cancel = NO.
    static std::shared_ptr<RHCancellableDelayedAction> schedule(double delay, Action action);

    void call(bool cancel);
    void cancel() { call(true); }
    // The action has neither run nor been cancelled yet.
    bool isPending() const { return static_cast<bool>(action_) && !cancelled_; }

private:
    RHCancellableDelayedAction() = default;
    void runDispatched();
    Action action_;
    bool dispatched_ = false;
    bool cancelled_ = false;
    std::shared_ptr<RHCancellableDelayedAction> self_;
};

}  // namespace rh
