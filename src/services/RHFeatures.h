// RHFeatures: the feature gates, one yes/no question per feature, answered afresh on every call from
// device memory, the system version, the remote settings, the settings object and the session.
// Holds no state. Main thread (the gates read main-thread services).
#pragma once

#include <cstdint>

namespace rh {

class RHFeatures {
public:
    // Strictly more than this much physical memory (520 MiB) passes the memory test.
    static constexpr uint64_t kMemoryThresholdBytes = 545259520ULL;

    static RHFeatures& sharedInstance();

    // The start-up step that runs before any screen exists: stores YES into the setting
    // `shouldShowAnimatedCover` when it was never set. Also run once by the first sharedInstance().
    static void load();
    // The next sharedInstance() runs load() again, as the first of a process does.
    static void resetForTesting();

    bool shouldInitDBOnAppLaunch() const;                   // always NO
    bool shouldEnablePhotoStoryCreationFeature() const;      // "ui-show-photo-story" 3, or 2 for a featured user
    bool shouldEnablePhotoStoryBrowseFeature() const;        // same rule
    bool shouldEnablePhotoStoryFeature() const;              // same rule
    bool shouldEnableAnimatedCoverFeature() const;           // memory and system 8
    bool shouldEnableNewFilters() const;                     // memory
    bool shouldEnableAnimatedCoverGenerateFeature() const;   // always YES
    bool shouldEnableAnimatedCoverDisplayFeature() const;    // memory, system 8, setting (absent = YES)
    bool shouldEnableCommentPromote() const;                 // "search-comments-from-cloud"
    bool shouldAlwaysLandToMostPopular() const;              // always YES

private:
    RHFeatures() = default;
    static bool photoStoryRule();
    static bool hasEnoughMemory();
};

}  // namespace rh
