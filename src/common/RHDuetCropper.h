// RHDuetCropper: the media engine's duet crop as the klippet factory calls it. The media engine
// implements it and installs it at start-up; nothing is installed until then.
//
// The contract the callers rely on: duetCropVideoA exports the answered klippet's video, cropped
// by the duet composition, into the private data folder's "duet_crop_cache_tmp.mp4"
// asynchronously. A finished export calls the completion with the output path on a thread of the
// cropper's own; a failed one shows the "Duet Failed" alert on the main thread, then calls the
// failure with the output path; a cancelled export calls neither.
//
// The installed cropper is swapped under a lock; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rh {

class RHDuetCropper {
public:
    using PathBlock = std::function<void(const std::string& outputPath)>;

    virtual ~RHDuetCropper() = default;
    virtual void duetCropVideoA(const std::string& videoPath, PathBlock completBlock, PathBlock failureBlock) = 0;

    // The installed cropper (the media engine); nullptr uninstalls it.
    static void setShared(std::shared_ptr<RHDuetCropper> cropper);
    // The installed cropper, or nullptr while no media engine is installed.
    static std::shared_ptr<RHDuetCropper> shared();
    static void resetForTesting();
};

}  // namespace rh
