#include "capture/RHCancellableDelayedAction.h"

#include <utility>

#include "platform/dispatch/RunLoop.h"

namespace rh {

std::shared_ptr<RHCancellableDelayedAction> RHCancellableDelayedAction::schedule(double delay, Action action) {
    std::shared_ptr<RHCancellableDelayedAction> handle(new RHCancellableDelayedAction());
    handle->action_ = std::move(action);
    handle->self_ = handle;
    std::weak_ptr<RHCancellableDelayedAction> weak = handle;
    RunLoop::main().postAfter(delay, [weak] {
        if (auto h = weak.lock()) h->call(false);
    });
    return handle;
}

void RHCancellableDelayedAction::call(bool cancel) {
    auto keep = std::move(self_);  // the last reference may be our own
    if (cancel) {
        cancelled_ = true;
        action_ = nullptr;
        return;
    }
    if (dispatched_ || cancelled_ || !action_) return;
    dispatched_ = true;
    // The run decides when it comes round: a cancel in between still wins.
    RunLoop::main().post([handle = shared_from_this()] { handle->runDispatched(); });
}

void RHCancellableDelayedAction::runDispatched() {
    auto action = std::move(action_);
    action_ = nullptr;
    if (!cancelled_ && action) action();
}

}  // namespace rh
