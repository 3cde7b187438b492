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
    auto action = std::move(action_);
    action_ = nullptr;
    if (!cancel && action) RunLoop::main().post(std::move(action));
}

}  // namespace rh
