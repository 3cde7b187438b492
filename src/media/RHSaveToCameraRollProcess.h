// RHSaveToCameraRollProcess: a copy of a klippet's movie in the photo library, at the movie's own
// size, with a closing card over its last second: the frame of D - 1 s shown still, its frosted
// blur (guaussianBlur) and a darkened card with the app's logo and "@" + the handle fading in
// linearly until the end.
//
// The copy is exported (HighestQuality, MPEG-4) to "temp.mp4" beside the movie, handed to the
// photo library and deleted once the library has answered (also after a failed export). With a
// host view (`attachView`): an overlay through the HUD seam whose progress follows the export x
// 0.95 (a 0.1 s weak-target timer), and alerts: "Save Failed" when photo access is denied (nothing
// is tried), "Ooops" / "Not able to export now" for a movie that is not there, "Ooops" / "Failed to
// save to camera roll: %@" when the export or the library fails. Without one the run is silent
// (log lines only) and a denied access does not stop the attempt. The completion runs only after a
// successful save, on the main queue.
//
// One run per object. Start it from any thread: the closing card waits for one generated frame, so
// not from the image generator's own queue. `attachView` is the screen's view handle; the overlay
// itself comes from the HUD seam.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/CommonSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/VideoComposition.h"

namespace rh {

class Klippet;

class RHSaveToCameraRollProcess : public std::enable_shared_from_this<RHSaveToCameraRollProcess> {
public:
    static std::shared_ptr<RHSaveToCameraRollProcess> make() {
        return std::shared_ptr<RHSaveToCameraRollProcess>(new RHSaveToCameraRollProcess());
    }

    // Unset: the klippet author's handle.
    void setUserhandle(std::optional<std::string> handle) { userhandle_ = std::move(handle); }
    const std::optional<std::string>& userhandle() const { return userhandle_; }
    void setAttachView(std::shared_ptr<void> view) { attachView_ = std::move(view); }
    const std::shared_ptr<void>& attachView() const { return attachView_; }

    // Reads the klippet's movie (its cached copy for a server klippet) and author on the calling
    // thread, then saves as saveMovieToCameraRoll does.
    void saveToCameraRoll(const Klippet& klippet, std::function<void()> completion);
    // The same for a movie path (empty: no movie) and the handle set here, from plain values: the
    // form for a run started on another thread than the klippet's context.
    void saveMovieToCameraRoll(const std::string& source, std::function<void()> completion);
    // The video composition with the closing card (480 x 640 when the asset has no picture).
    VideoComposition compositionEx02(const AssetRef& asset) const;
    void checkExportProgess(Timer& timer);
    // The end of a save (the path may be empty when the export failed); on the main queue.
    void videoSavedToCameraRoll(const std::string& path, const std::optional<Error>& error, void* context);

    std::shared_ptr<Timer> checkProgressTimer() const;
    std::shared_ptr<ExportSessionBase> session() const;
    std::shared_ptr<ProgressHud> hud() const;

    static constexpr const char* kTemporaryFileName = "temp.mp4";

private:
    RHSaveToCameraRollProcess() = default;
    void exportEnded(const std::shared_ptr<ExportSessionBase>& session);

    std::optional<std::string> userhandle_;
    std::shared_ptr<void> attachView_;
    mutable std::mutex mu_;
    std::shared_ptr<Timer> checkProgressTimer_;
    std::function<void()> completeBlock_;
    std::shared_ptr<ExportSessionBase> session_;
    std::shared_ptr<ProgressHud> hud_;
};

}  // namespace rh
