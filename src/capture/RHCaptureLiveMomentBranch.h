// RHCaptureLiveMomentBranch: the live moment on the capture screen. One tap on the live-moment
// button has the recorder grab five stills (each with a short white flash over the camera); the
// check runs 1.3 s after the tap and then every 0.2 s, and five stills finish the recording. The
// screen then shows the stills back and forth (4, 3, 2, 1, 0, 1, 2, 3, one step per display refresh
// more than 0.08 s after the last, the steadied stills as soon as the maker has them) while the
// live-moment maker (RHLivePhotoVideoManager) writes its looping video; the loop repeated
// floor(15 s / its length) times becomes the preview screen's clips (`klippetType` 3, the clips' own
// sound not kept) and the preview is pushed. A loop longer than 15 s gives no clip and nothing is
// pushed (the on-screen preview stays, with the cancel button).
//
// Failures end in "Ooops" / "Sorry, something went wrong. Failed to generate the video." with
// "re-shoot": fewer than five stills 3.0 s after the tap, an export that does not complete, and a
// loop whose length is not positive and finite. A re-shoot ends the on-screen preview and forgets
// any export still under way.
//
// Process-wide (installed by the "Main" scenes); it serves the one capture screen that exists at a
// time and holds it weakly; the maker is made on the first live moment and kept. Main thread (the
// maker's handler hops there); the display link runs on the main loop in the common modes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/RHCaptureViewController.h"

namespace rh {

class DisplayLink;
class RHLivePhotoVideoManager;

class RHCaptureLiveMomentBranch : public RHCaptureFinishBranch,
                                  public std::enable_shared_from_this<RHCaptureLiveMomentBranch> {
public:
    static constexpr const char* kEvent = "LiveMoment";
    static constexpr double kFirstCheckDelay = 1.3;
    static constexpr double kCheckInterval = 0.2;
    static constexpr double kGrabLimit = 3.0;       // tap to the last moment five stills may arrive
    static constexpr size_t kStillCount = 5;
    static constexpr double kFlashAlpha = 0.6;
    static constexpr double kFlashDuration = 0.15;
    static constexpr double kPreviewFadeIn = 0.2;
    static constexpr double kPreviewStep = 0.08;    // a step needs more than this since the last
    static constexpr int kPreviewOrder[8] = {4, 3, 2, 1, 0, 1, 2, 3};
    static constexpr double kControlsDelay = 0.5;   // export end to the controls a return finds
    static constexpr double kLoopFill = 15;         // seconds the repeated loop fills at most
    static constexpr double kShortestLoop = 0.01;   // a shorter loop reads as broken

    static std::shared_ptr<RHCaptureLiveMomentBranch> make();
    ~RHCaptureLiveMomentBranch() override;

    // The grab (the live-moment button; nothing while the recorder is already in live-moment mode).
    void start(RHCaptureViewController& screen) override;
    // The flash of one still.
    void stillRecorded(RHCaptureViewController& screen, MediaTime stillCount) override;
    // The finish's controls and the start of the on-screen preview.
    void willFinish(RHCaptureViewController& screen) override;
    // The maker's export, then the preview screen with the repeated loop.
    void handOff(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview) override;
    void didReshoot(RHCaptureViewController& screen) override;

    // Five stills finish the recording; fewer check again 0.2 s later.
    void liveMomentDone(RHCaptureViewController& screen);
    // One display refresh of the on-screen preview.
    void updatePreviewHUD(RHCaptureViewController& screen);
    // Ends the on-screen preview and pushes the remembered preview screen.
    void continueToPreview(RHCaptureViewController& screen);
    // The end of the maker's export (main queue): `status` 3 with the loop at `outputURL` hands the
    // repeated loop to `preview`.
    void exportEnded(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview, int status,
                     const std::optional<std::string>& outputURL);

    // `path` repeated floor(15 / seconds) times (none above 15 s); nullopt when `seconds` is not
    // finite or under 0.01 s (the count stays bounded).
    static std::optional<std::vector<std::string>> repeatedLoop(const std::string& path, double seconds);

    const std::shared_ptr<RHLivePhotoVideoManager>& livePhotoManager() const { return livePhotoManager_; }
    const std::shared_ptr<DisplayLink>& displayLink() const { return displayLink_; }
    int previewIndex() const { return previewIndex_; }
    bool grabbing() const { return grabbing_; }

private:
    RHCaptureLiveMomentBranch() = default;
    void scheduleCheck(RHCaptureViewController& screen, double delay);
    void grabTimedOut(RHCaptureViewController& screen, uint64_t run);
    void startPreview(RHCaptureViewController& screen);
    void stopPreview(RHCaptureViewController& screen);

    std::shared_ptr<RHLivePhotoVideoManager> livePhotoManager_;
    std::shared_ptr<DisplayLink> displayLink_;
    int previewIndex_ = 0;
    std::optional<double> lastPreviewTime_;
    std::shared_ptr<ViewController> screenToPush_;
    std::shared_ptr<ViewController> exportingPreview_;  // between the hand-off and the export's end
    bool grabbing_ = false;
    // Each grab and each re-shoot starts a new run; delayed checks and export ends of an older run
    // do nothing.
    uint64_t run_ = 0;
};

}  // namespace rh
