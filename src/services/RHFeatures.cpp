#include "services/RHFeatures.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/Device.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHServiceSeams.h"

namespace rh {

namespace {

// Whether the first sharedInstance() ran load(). The load may tell the setting's watchers, who may
// ask a gate again on the same thread: the lock is recursive, and such an ask loads once more
// (the setting is written by then, so nothing changes).
std::atomic<bool> loadedOnce{false};
std::recursive_mutex& loadMutex() {
    static auto* mu = new std::recursive_mutex;  // never destroyed: gates may be asked at exit
    return *mu;
}

}  // namespace

RHFeatures& RHFeatures::sharedInstance() {
    static RHFeatures instance;
    if (!loadedOnce.load(std::memory_order_acquire)) {
        std::lock_guard lock(loadMutex());
        if (!loadedOnce.load(std::memory_order_relaxed)) {
            load();
            loadedOnce.store(true, std::memory_order_release);
        }
    }
    return instance;
}

void RHFeatures::resetForTesting() {
    std::lock_guard lock(loadMutex());
    loadedOnce.store(false, std::memory_order_release);
}

void RHFeatures::load() {
    auto& settings = RHConfigurationUtil::sharedInstance();
    if (settings.shouldShowAnimatedCover().isNull()) settings.setShouldShowAnimatedCover(Value(true));
}

bool RHFeatures::hasEnoughMemory() { return Device::physicalMemory() > kMemoryThresholdBytes; }

bool RHFeatures::photoStoryRule() {
    int64_t mode = RHConfigParametersViewModel::sharedInstance()->ui_show_photo_story();
    if (mode == 3) return true;
    if (mode != 2) return false;
    auto user = RHServiceSeams::signedInUser();
    return user && user->featured && *user->featured > 0;
}

bool RHFeatures::shouldInitDBOnAppLaunch() const { return false; }
bool RHFeatures::shouldEnablePhotoStoryCreationFeature() const { return photoStoryRule(); }
bool RHFeatures::shouldEnablePhotoStoryBrowseFeature() const { return photoStoryRule(); }
bool RHFeatures::shouldEnablePhotoStoryFeature() const { return photoStoryRule(); }

bool RHFeatures::shouldEnableAnimatedCoverFeature() const {
    return hasEnoughMemory() && Device::systemVersionAtLeast("8");
}

bool RHFeatures::shouldEnableNewFilters() const { return hasEnoughMemory(); }
bool RHFeatures::shouldEnableAnimatedCoverGenerateFeature() const { return true; }

bool RHFeatures::shouldEnableAnimatedCoverDisplayFeature() const {
    if (!hasEnoughMemory() || !Device::systemVersionAtLeast("8")) return false;
    Value setting = RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover();
    return setting.isNull() || setting.boolValue();
}

bool RHFeatures::shouldEnableCommentPromote() const {
    return RHConfigParametersViewModel::sharedInstance()->search_comments_from_cloud();
}

bool RHFeatures::shouldAlwaysLandToMostPopular() const { return true; }

}  // namespace rh
