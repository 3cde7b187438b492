/*
 * Holds the one installed cropper in a mutex-guarded shared pointer that callers copy out.
 */
#include "common/RHDuetCropper.h"

#include <mutex>
#include "platform/base/TestingResets.h"

namespace rh {
namespace duet_cropper_seam {

std::mutex& cropperMutex() {
    static std::mutex* m = new std::mutex;  // lives for the process
    return *m;
}

std::shared_ptr<RHDuetCropper>& installedCropper() {
    static auto* c = new std::shared_ptr<RHDuetCropper>;
    return *c;
}

}  // namespace duet_cropper_seam

void RHDuetCropper::setShared(std::shared_ptr<RHDuetCropper> cropper) {
    std::lock_guard lock(duet_cropper_seam::cropperMutex());
    // If this was the last owner of the previous cropper, it is destroyed here under the lock, so
    // its destructor must not call shared() or setShared().
    duet_cropper_seam::installedCropper() = std::move(cropper);
}

std::shared_ptr<RHDuetCropper> RHDuetCropper::shared() {
    std::lock_guard lock(duet_cropper_seam::cropperMutex());
    // The copy keeps the cropper alive for the caller even if another is installed meanwhile.
    return duet_cropper_seam::installedCropper();
}

void RHDuetCropper::resetForTesting() { setShared(nullptr); }
RH_TESTING_RESET(Features, [] { RHDuetCropper::resetForTesting(); });

}  // namespace rh
