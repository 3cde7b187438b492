#include "accounts/AccountsSeams.h"


namespace rh {

namespace {

std::shared_ptr<AccountsMessaging>& messagingSlot() {
    static std::shared_ptr<AccountsMessaging> slot;
    return slot;
}

}  // namespace

void AccountsSeams::setMessaging(std::shared_ptr<AccountsMessaging> messaging) { messagingSlot() = std::move(messaging); }

std::shared_ptr<AccountsMessaging> AccountsSeams::messaging() { return messagingSlot(); }

bool AccountsSeams::messagingShouldShowUI() {
    auto messaging = messagingSlot();
    return messaging && messaging->shouldShowUI();
}

void AccountsSeams::resetForTesting() { messagingSlot().reset(); }

}  // namespace rh
