#include "capture/CaptureSeams.h"

#include "platform/base/Log.h"

namespace rh {

namespace {
std::shared_ptr<CaptureSharing>& captureSharingSlot() {
    static std::shared_ptr<CaptureSharing> slot;
    return slot;
}
std::function<void()>& captureStoreReviewSlot() {
    static std::function<void()> slot;
    return slot;
}
}  // namespace

void CaptureSeams::setStoreReviewPresenter(std::function<void()> present) {
    captureStoreReviewSlot() = std::move(present);
}

void CaptureSeams::presentStoreReview() {
    if (auto& present = captureStoreReviewSlot()) {
        present();
        return;
    }
    RH_LOG(Warning) << "no store review page installed; nothing opens";
}

void CaptureSeams::setSharing(std::shared_ptr<CaptureSharing> sharing) { captureSharingSlot() = std::move(sharing); }
std::shared_ptr<CaptureSharing> CaptureSeams::sharing() { return captureSharingSlot(); }
void CaptureSeams::resetForTesting() {
    captureSharingSlot().reset();
    captureStoreReviewSlot() = nullptr;
}

}  // namespace rh
