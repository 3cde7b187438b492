/*
 * Keeps the installed messaging and invitations objects in two process-wide slots, which the
 * setters replace and the getters hand out as shared pointers.
 */
#include "accounts/AccountsSeams.h"


namespace rh {

namespace {

// A static inside the function is created on first use, so installing does not depend on the
// start-up order of other globals.
std::shared_ptr<AccountsMessaging>& messagingSlot() {
    static std::shared_ptr<AccountsMessaging> slot;
    return slot;
}

std::shared_ptr<AccountsInvitations>& invitationsSlot() {
    static std::shared_ptr<AccountsInvitations> slot;
    return slot;
}

}  // namespace

void AccountsSeams::setInvitations(std::shared_ptr<AccountsInvitations> invitations) {
    invitationsSlot() = std::move(invitations);
}

std::shared_ptr<AccountsInvitations> AccountsSeams::invitations() { return invitationsSlot(); }

void AccountsSeams::setMessaging(std::shared_ptr<AccountsMessaging> messaging) { messagingSlot() = std::move(messaging); }

std::shared_ptr<AccountsMessaging> AccountsSeams::messaging() { return messagingSlot(); }

bool AccountsSeams::messagingShouldShowUI() {
    // The local copy keeps the engine alive during the call, even if the slot is replaced
    // meanwhile.
    auto messaging = messagingSlot();
    return messaging && messaging->shouldShowUI();
}

void AccountsSeams::resetForTesting() {
    messagingSlot().reset();
    invitationsSlot().reset();
}

}  // namespace rh
