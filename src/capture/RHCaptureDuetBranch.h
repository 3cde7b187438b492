// RHCaptureDuetBranch: the duet branch of the capture screen's finish. The finished clips are merged
// into one asset (`avassetB`) and cut together with the answered klippet by RHDuetManager under an
// annular progress ring (0.01 when the finish begins, 0.05 at the hand-off, then the composer's
// fractions). Success pushes the preview screen with the one duet video as its clips, the user's
// own clips as `beforeDuetVideoClips`, the duet video as the klippet's movie and its first frame as
// the placeholder.
//
// Failure shows "Failed to Generate"; its "got it" saves the user's recording over the klippet's
// song as a private draft (`savingLocalKlippetWith`) and closes the capture flow once the draft is
// saved. The draft's row is written only with its video: an export that fails or is cancelled
// leaves no row and no file, shows "Failed to save" and keeps the capture screen with its clips.
// A first frame that cannot be written leaves `firstFrameURL` unset.
//
// Process-wide (installed by the "Main" scenes); it serves the one capture screen that exists at a
// time and holds it weakly. Main thread (the composer's and the export's callbacks hop there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/RHCaptureViewController.h"
#include "platform/media/Asset.h"

namespace rh {

class Klippet;
class ProgressHUD;
class Track;

class RHCaptureDuetBranch : public RHCaptureFinishBranch,
                            public std::enable_shared_from_this<RHCaptureDuetBranch> {
public:
    static constexpr float kFinishProgress = 0.01f;
    static constexpr float kHandOffProgress = 0.05f;
    static constexpr const char* kGeneratingText = "generating...";
    static constexpr const char* kThumbnailWriteFailLog = "Video Thumbnail write fail";
    static constexpr double kFirstFrameQuality = 0.7;

    static std::shared_ptr<RHCaptureDuetBranch> make();

    void willFinish(RHCaptureViewController& screen) override;
    void handOff(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview) override;
    // A re-shoot (after a recording that failed to finish) takes the ring away.
    void didReshoot(RHCaptureViewController& screen) override;

    // The duet ring over the screen's view (annular, "generating...", alpha 0.9, at least 100 x 100,
    // black), stored as `hud`.
    void showProgressHud(RHCaptureViewController& screen);
    // Saves `video` over `song` (from its start; video only when the song has no readable sound) as a
    // private draft: on the main queue, a HighestQuality MPEG-4 export named by the current date into
    // the private data folder, then the "RHLocal" row with its movie and its first frame (JPEG 0.7).
    // `completion` after the row is saved; `fail` when nothing was saved (no row, no file left).
    void savingLocalKlippetWith(RHCaptureViewController& screen, AssetRef video, std::shared_ptr<Track> song,
                                std::function<void()> completion, std::function<void()> fail);

    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }
    const AssetRef& avassetB() const { return avassetB_; }
    const std::shared_ptr<Klippet>& savingLocalKlippet() const { return savingLocalKlippet_; }
    const std::string& savingLocalVideoPath() const { return savingLocalVideoPath_; }

private:
    RHCaptureDuetBranch() = default;
    void duetSucceeded(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview,
                       const std::string& path, const std::vector<std::string>& ownClips);
    void duetFailed(RHCaptureViewController& screen, const std::optional<std::string>& path);
    void exportEnded(RHCaptureViewController& screen, bool completed, const std::string& path,
                     const std::shared_ptr<Track>& song, const std::function<void()>& completion,
                     const std::function<void()>& fail);
    void showSaveFailure();

    std::shared_ptr<ProgressHUD> hud_;
    std::shared_ptr<ViewController> pendingPreview_;  // between the hand-off and the duet's end
    AssetRef avassetB_;
    std::shared_ptr<Klippet> savingLocalKlippet_;
    std::string savingLocalVideoPath_;
};

}  // namespace rh
