// RHSaveWatermarkProcess: one watermarked copy of a klippet for one outside network, with a
// progress overlay, optionally saved to the photo library afterwards.
//
// Networks (the linked-account numbering) and their copies, E being 480 x natural height / natural
// width truncated and rounded down to even: 4 (480 x 480, first 6 s at most), 5 and 7 (480 x 480,
// whole), 8 (480 x E, first 10 s at most), 10 (480 x E, whole). Any other type logs "unable to
// export video for %u" and does nothing else (no completion). The copy goes to the klippet's
// temporary path for the network; the source is the media-cache copy of a service klippet, else
// its own movie.
//
// While exporting: an overlay (horizontal bar, "Exporting...", dimmed) through the HUD seam when
// `attachView` is set, moved by a 0.1 s weak-target timer. At the end: a completed copy is saved to
// the photo library when asked (the completion after the library's answer, none when it fails), or
// else the completion runs at once on the export's thread; a failed or cancelled copy shows the
// alert "Ooops" / "Export Failed: %@" / "OK" and never completes.
//
// Driven from the main thread. `attachView` is the screen's view handle: the overlay itself comes
// from the HUD seam (the UI kit puts it over the top-most screen).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/CommonSeams.h"
#include "media/RHWatermarkExportSession.h"
#include "platform/dispatch/RunLoop.h"

namespace rh {

class Klippet;

class RHSaveWatermarkProcess : public std::enable_shared_from_this<RHSaveWatermarkProcess> {
public:
    static std::shared_ptr<RHSaveWatermarkProcess> make() { return std::shared_ptr<RHSaveWatermarkProcess>(new RHSaveWatermarkProcess()); }

    void setAttachView(std::shared_ptr<void> view) { attachView_ = std::move(view); }
    const std::shared_ptr<void>& attachView() const { return attachView_; }

    void saveWatermarkVideo(const Klippet& klippet, Point cropAt, bool fullSize, float rotateAngle, uint32_t socialType,
                            bool needSaveToCameraRoll, std::function<void()> completion);
    // The running session's progress into the overlay.
    void tick(Timer& timer);
    // The photo library's answer.
    void videoSavedToCameraRoll(const std::string& path, const std::optional<Error>& error, void* context);

    // 480 x natural height / natural width, truncated, rounded down to even (0 for no picture).
    static int evenHeightFor(Size naturalSize);
    std::shared_ptr<RHWatermarkExportSession> session() const;
    std::shared_ptr<ProgressHud> hud() const;

private:
    RHSaveWatermarkProcess() = default;
    void exportEnded(const std::shared_ptr<RHWatermarkExportSession>& session, bool saveToLibrary);

    std::shared_ptr<void> attachView_;
    mutable std::mutex mu_;
    std::function<void()> completion_;
    std::shared_ptr<RHWatermarkExportSession> session_;
    std::shared_ptr<ProgressHud> hud_;
    std::shared_ptr<Timer> timer_;
};

}  // namespace rh
