/*
 * Holds the one installed sharing object for the creation widgets; until it is set, sharing()
 * answers null and unsetSeams() names it.
 */
#include "capture/CaptureSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
// Created on first use, so it is ready even if called during static initialisation.
std::shared_ptr<CaptureSharing>& captureSharingSlot() {
    static std::shared_ptr<CaptureSharing> slot;
    return slot;
}
}  // namespace

void CaptureSeams::setSharing(std::shared_ptr<CaptureSharing> sharing) { captureSharingSlot() = std::move(sharing); }
std::shared_ptr<CaptureSharing> CaptureSeams::sharing() { return captureSharingSlot(); }
std::vector<std::string> CaptureSeams::unsetSeams() {
    if (captureSharingSlot()) return {};
    return {"CaptureSeams.sharing"};
}

void CaptureSeams::resetForTesting() {
    captureSharingSlot().reset();
}
RH_TESTING_RESET(Screens, [] { CaptureSeams::resetForTesting(); });

}  // namespace rh
