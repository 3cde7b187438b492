// RHPreviewPublishPipeline: the two ways out of the preview screen with the klippet. "post" checks the
// klippet, completes its record in the own-data store, fetches the location when allowed, renders the
// final movie (RHVideoMergeAndSplit) with its first-frame picture, animated cover and, for original
// sound, its ".m4a" audio, then posts the record and queues the upload (RHUploadManager) under a
// 60 s watchdog. "save private" runs the same steps without the checks and the upload and ends as a
// private draft. Both endings delete the clips the screen owns and hand the klippet to the share
// screen ("shareVC", or "shareVC_CN" in China mode).
//
// One pipeline per preview screen (`RHCaptureResultPreviewViewController::publishPipeline`), holding
// the screen weakly; RHPreviewPublisher is the screen's PreviewPublisher that runs it.
//
// Rules beyond the screen's steps:
// - Endings delete only the clips handed to the screen, never the file the klippet's `movieURL`
//   names (an edit or a duet previews that movie and may keep it unrendered).
// - A klippet that is not rendered again and has no first-frame picture gets its covers from its
//   movie before it goes on.
// - Each upload attempt ends once: after the watchdog (or a cancel) ended it, a late post answer
//   queues nothing and its server klippet is deleted by its public id; late upload reports are
//   dropped.
// - A rendered movie is named by the date ("yyyy-MM-dd HH:mm:ss +0000.mp4"); when that file exists,
//   " 2", " 3", ... go before ".mp4".
//
// Main thread only: the renderer, the cover session, the audio extraction and the post report on
// their own threads and every report hops to the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHUploadManager.h"
#include "capture/PreviewSeams.h"
#include "media/RHVideoMergeAndSplit.h"
#include "platform/dispatch/Executor.h"
#include "platform/media/PixelBuffer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Klippet;
class RHAnimatedCoverImageExportSession;
class RHCaptureResultPreviewViewController;
class RHCloudUploadParameters;
class RHUploadingViewController;
class Timer;

// A share screen takes the klippet it shares (the sharing screens implement it).
class RHShareScreenInput {
public:
    virtual ~RHShareScreenInput() = default;
    virtual void setShareKlippet(std::shared_ptr<Klippet> klippet) = 0;
};

// The stand-in of "shareVC" / "shareVC_CN" until the sharing screens register theirs: it records
// the klippet it was given.
class RHSharePlaceholderViewController : public ViewController, public RHShareScreenInput {
public:
    static constexpr const char* kSceneIdentifier = "shareVC";
    static constexpr const char* kChinaSceneIdentifier = "shareVC_CN";
    explicit RHSharePlaceholderViewController(bool china) : china_(china) {}
    void setShareKlippet(std::shared_ptr<Klippet> klippet) override { klippet_ = std::move(klippet); }
    const std::shared_ptr<Klippet>& klippet() const { return klippet_; }
    bool isChinaScene() const { return china_; }
    // Registers both scenes in "Main" where nobody registered one.
    static void registerScenes();

private:
    bool china_;
    std::shared_ptr<Klippet> klippet_;
};

// The overlay of the pipeline as the upload manager's progress view.
class RHPublishProgressView final : public RHUploadProgressView {
public:
    explicit RHPublishProgressView(std::shared_ptr<ProgressHUD> hud) : hud_(std::move(hud)) {}
    void setProgress(float progress) override { hud_->setProgress(progress); }
    float progress() const { return hud_->progress(); }
    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }

private:
    std::shared_ptr<ProgressHUD> hud_;
};

class RHPreviewPublishPipeline : public std::enable_shared_from_this<RHPreviewPublishPipeline> {
public:
    static constexpr double kUploadWatchdogSeconds = 60.0;
    static constexpr float kWatchdogProgressGoal = 0.5f;
    static constexpr double kSystemLocationEventDelay = 10.0;
    static constexpr double kSharePresentDelay = 0.1;
    static constexpr double kThumbnailQuality = 0.7;
    static constexpr const char* kVideoSaveEvent = "video_save";

    explicit RHPreviewPublishPipeline(std::weak_ptr<RHCaptureResultPreviewViewController> screen)
        : screen_(std::move(screen)) {}
    ~RHPreviewPublishPipeline();

    // --- Publishing ---
    // "post": the checks, then finishCaptureProcessAndPost(true).
    void post();
    // "save private": finishCaptureProcessAndPost(false) without checks.
    void exportTapped();
    void finishCaptureProcessAndPost(bool post);
    void executeExport(bool post);
    bool needExport();
    void exportLocallyWithComplete(std::function<void()> completion);
    void exportLocallyAsset(AssetRef asset, std::function<void()> completion);
    // First-frame picture "<U>.jpg" and animated cover "<U>.webp" of the movie; the completion on the
    // main queue.
    void generateCoverWithMoviePath(const std::string& moviePath, std::function<void()> completion);
    bool shouldGenerateAnimatedCover();
    // A rendered-movie path in the private data folder that no file holds yet.
    static std::string localHighQualityVersionExportURL();
    static std::string audioURLFromVideoURL(const std::string& path) { return path + ".m4a"; }
    static bool checkIfInBlackList(const std::string& artist);
    void linkUserInformation();
    void showProgressHud();
    // A frame-render hook of the filter-and-mix export: the source frame unchanged into the
    // destination (BGRA both; scaled to the destination's size). No export session calls it.
    // False when either buffer is not BGRA.
    static bool exportSessionRenderFrame(const PixelBuffer& source, const MediaTime& presentationTime,
                                         PixelBuffer& destination);

    // --- Endings ---
    void doPost();
    void checkUploadTimeout();
    void uploadSuccessBlock();
    void uploadFailedBlock();
    void cancelUploading();
    // The upload goes on without the screen: the watchdog no longer ends it.
    void putUploadingToBackground();
    void showUploadingView();
    void dismissUploadingView();
    void doAfterSaveDraft();
    void showSharingView(const std::shared_ptr<Klippet>& klippet);
    void saveCameraRollFor(const std::shared_ptr<Klippet>& klippet);
    // Where saveCameraRollFor runs the copy; null: the global queue.
    static void setCameraRollQueueForTesting(Executor* queue);

    // --- Working state ---
    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }
    const std::shared_ptr<RHPublishProgressView>& progressView() const { return progressView_; }
    const std::shared_ptr<RHVideoMergeAndSplit>& splitor() const { return splitor_; }
    const std::shared_ptr<Klippet>& remoteKlippet() const { return remoteKlippet_; }
    const std::shared_ptr<Timer>& checkProgressTimer() const { return checkProgressTimer_; }
    const std::shared_ptr<RHUploadingViewController>& uploadingVC() const { return uploadingVC_; }
    bool uploading() const { return activeAttempt_.has_value(); }

private:
    std::shared_ptr<RHCaptureResultPreviewViewController> screen() const { return screen_.lock(); }
    std::shared_ptr<Klippet> klippet() const;
    void saveStore();
    void continueAfterRecord(bool post);
    void continueUnrendered(bool post);
    void renderFailed();
    void hideHud();
    // Caption editable, black layer hidden, "save private" enabled.
    void makeEditable();
    void stopWatchdog();
    // Ends the running attempt; false when it had already ended (or another one runs).
    bool endAttempt(uint64_t attempt);
    void postAnswered(uint64_t attempt, bool success, const std::shared_ptr<RHCloudUploadParameters>& answer);
    void deleteOwnedClips();

    std::weak_ptr<RHCaptureResultPreviewViewController> screen_;
    std::shared_ptr<ProgressHUD> hud_;
    std::shared_ptr<RHPublishProgressView> progressView_;
    std::shared_ptr<RHVideoMergeAndSplit> splitor_;
    std::shared_ptr<RHAnimatedCoverImageExportSession> coverSession_;
    std::shared_ptr<Klippet> remoteKlippet_;
    std::shared_ptr<Timer> checkProgressTimer_;
    std::shared_ptr<RHUploadingViewController> uploadingVC_;
    bool backgrounded_ = false;
    bool running_ = false;  // a post or save private is under way
    uint64_t attempts_ = 0;
    std::optional<uint64_t> activeAttempt_;
};

// The preview screen's publisher: runs the screen's pipeline.
class RHPreviewPublisher final : public PreviewPublisher {
public:
    void post(RHCaptureResultPreviewViewController& screen) override;
    void savePrivate(RHCaptureResultPreviewViewController& screen) override;
    // Installs it as PreviewSeams' publisher.
    static void install();
};

}  // namespace rh
