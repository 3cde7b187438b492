/*
 * Chains file exports and a render into one duet video, each stage started from the callback of
 * the one before. The crop leaves a fixed-name file in the private data folder, and that file is
 * the only link between it and a later duetWithVideoB. From there the two pictures are joined in
 * an in-memory composition, video A's sound is exported to a second fixed-name file, and the
 * renderer is set up on the main queue with both. Because a run replaces these files, a crop or
 * duet should have ended before the next one starts.
 */
#include "media/RHDuetManager.h"

#include <ctime>

#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "common/RHDuetCropper.h"
#include "media/RHDuetVideoSplitAndMerge.h"
#include "media/RHVideoSettingsHelper.h"
#include "media/TimeMachineEffect.h"
#include "media/VFAssetExportSession.h"
#include "platform/base/Date.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AssetExportSession.h"
#include "platform/ui/Dialogs.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace duet_manager {

std::string privateFile(const char* name) { return FileManager::joinPath(AppFileManager::privateDataPath(), name); }

// The task owns copies of the callback and the path, because the export or renderer callback that
// called this may have returned before the main queue runs it.
void failOnMain(const RHDuetManager::FailureBlock& failure, std::optional<std::string> path) {
    mainQueue().post(Task([failure, path = std::move(path)] {
        if (failure) failure(path);
    }));
}

void reportOnMain(const RHDuetManager::DuetingBlock& dueting, float progress) {
    if (!dueting) return;
    mainQueue().post(Task([dueting, progress] { dueting(progress); }));
}

// Hides every progress overlay on the top-most screen's view (main thread).
void hideOverlaysOfTopScreen() {
    // With no top screen, or one whose view is not loaded yet, there is no overlay to hide.
    ViewController* top = RHUIUtils::topMostController();
    if (top && top->isViewLoaded()) ProgressHUD::hideAllHUDsForView(*top->view(), true);
}

// Adapts the crop to RHDuetCropper, whose failure callback takes a plain string: an absent path
// would arrive there as an empty one.
class MediaDuetCropper final : public RHDuetCropper {
public:
    void duetCropVideoA(const std::string& videoPath, PathBlock completBlock, PathBlock failureBlock) override {
        RHDuetManager::duetCropVideoA(
            videoPath, std::move(completBlock),
            [failureBlock = std::move(failureBlock)](const std::optional<std::string>& path) {
                if (failureBlock) failureBlock(path.value_or(""));
            });
    }
};

}  // namespace duet_manager

void RHDuetManager::install() { RHDuetCropper::setShared(std::make_shared<duet_manager::MediaDuetCropper>()); }

// The name changes once per second, so two calls within the same second return the same path. The
// duet therefore calls this once, stores the result in the renderer's mergedFile and reads it back
// from there for the reports.
std::string RHDuetManager::localHighQualityVersionExportURL() {
    // The date's own description: "yyyy-MM-dd HH:mm:ss +0000".
    std::time_t now = std::time_t(Date::now().secondsSince1970());
    std::tm utc{};
    // The conversion must be to UTC, since the format below writes +0000 as fixed text.
    gmtime_r(&now, &utc);
    // The text takes 25 characters and a terminator, so it fits with room to spare.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return duet_manager::privateFile((std::string(text) + ".mp4").c_str());
}

VideoComposition RHDuetManager::compositionCrop(const Asset& asset) {
    return aspectFillCropComposition(asset, RHVideoSettingsHelper::exportedVideoSize());
}

void RHDuetManager::duetCropVideoA(const std::string& videoPath, CompletBlock completion, FailureBlock failure) {
    const std::string output = duet_manager::privateFile(kCropFileName);
    // Shared by the two ways the crop can fail, before the export starts and during it. The alert
    // needs the main thread, and posting it in one task with the callback keeps the alert first.
    auto failed = [output, failure] {
        mainQueue().post(Task([output, failure] {
            const Bundle& bundle = Bundle::main();
            CommonSeams::showAlert(
                bundle.localizedString("Duet Failed"),
                bundle.localizedString("Sorry, something is wrong with this klippet, and it can't be imported."),
                {bundle.localizedString("got it")});
            if (failure) failure(output);
        }));
    };
    AssetRef a = URLAsset::make(videoPath);
    auto made = AssetExportSession::make(a, kExportPresetHighestQuality);
    if (!made.ok()) {
        RH_LOG(Error) << "duet crop: " << made.error().debugDescription();
        failed();
        return;
    }
    // The last crop is removed only once a session exists. The result of the removal is ignored,
    // as there is nothing to remove on a first run.
    std::shared_ptr<AssetExportSession> session = *made;
    (void)FileManager::removeItem(output);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::MPEG4);
    session->setVideoComposition(compositionCrop(*session->asset()));
    // The handler holds the session, so its status and error can still be read after this function
    // has returned.
    session->exportAsynchronously([session, output, completion, failed] {
        switch (session->status()) {
            case AssetExportSessionStatus::Completed:
                if (completion) completion(output);
                break;
            case AssetExportSessionStatus::Failed:
                RH_LOG(Error) << "duet crop failed: "
                              << (session->error() ? session->error()->debugDescription() : std::string("(no error)"));
                failed();
                break;
            default:
                break;
        }
    });
}

void RHDuetManager::duetWithVideoB(const AssetRef& videoB, CompletBlock completion, FailureBlock failure,
                                   DuetingBlock dueting) {
    const std::string crop = duet_manager::privateFile(kCropFileName);
    // Only the presence of the file is tested, so duetCropVideoA must have reported completion
    // before this is called.
    if (!FileManager::fileExists(crop)) {
        RH_LOG(Error) << "duet: no cropped klippet to answer";
        duet_manager::failOnMain(failure, std::nullopt);
        return;
    }
    AssetRef a = URLAsset::make(crop);
    if (dueting) dueting(0.1f);
    duetWithCroppedVideoAAsset(a, videoB, std::move(completion), std::move(failure), std::move(dueting));
}

// Both pictures are cut to the same range R and laid end to end. With A 6 s and B 10 s long, both
// starting at 0, R is A's 6 s: B fills 0 to 6 and A fills 6 to 12. A moment t of B then has its
// counterpart in A at t + 6, which is what lets a plan of slices switch between the two.
std::shared_ptr<MutableComposition> RHDuetManager::duetComposition(const AssetRef& videoA, const AssetRef& videoB) {
    auto aTracks = videoA ? videoA->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    auto bTracks = videoB ? videoB->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    if (aTracks.empty() || bTracks.empty()) return nullptr;
    // These references point into the vectors above, which must stay alive and unchanged while
    // they are used.
    const AssetTrack& a = aTracks.front();
    const AssetTrack& b = bTracks.front();
    // The shorter picture decides; equal lengths take B's range.
    const MediaTimeRange r = a.timeRange.duration < b.timeRange.duration ? a.timeRange : b.timeRange;
    auto composition = MutableComposition::make();
    CompositionTrack* track = composition->addMutableTrack(MediaType::Video);
    if (!track->insertTimeRange(r, videoB, b, MediaTime::zero()).ok())
        RH_LOG(Error) << "duet: the recording's range could not be inserted";
    if (!track->insertTimeRange(r, videoA, a, r.duration).ok())
        RH_LOG(Error) << "duet: the answered klippet's range could not be inserted";
    return composition;
}

void RHDuetManager::duetWithCroppedVideoAAsset(const AssetRef& videoA, const AssetRef& videoB, CompletBlock completion,
                                               FailureBlock failure, DuetingBlock dueting) {
    // Built before any file is touched, so an input without a picture fails while the last sound
    // file is still in place.
    std::shared_ptr<MutableComposition> composition = duetComposition(videoA, videoB);
    if (!composition) {
        RH_LOG(Error) << "duet: an input has no picture";
        duet_manager::failOnMain(failure, std::nullopt);
        return;
    }
    const std::string sound = duet_manager::privateFile(kSoundFileName);
    auto made = AssetExportSession::make(videoA, kExportPresetAppleM4A);
    if (!made.ok()) {
        duet_manager::failOnMain(failure, sound);
        return;
    }
    std::shared_ptr<AssetExportSession> extraction = *made;
    (void)FileManager::removeItem(sound);
    extraction->setOutputFileType(FileType::M4A);
    extraction->setOutputURL(sound);
    // Capturing the composition keeps it alive through the sound export; the renderer takes it
    // over only afterwards.
    extraction->exportAsynchronously([extraction, composition, sound, completion, failure, dueting] {
        if (extraction->status() == AssetExportSessionStatus::Failed) {
            RH_LOG(Error) << "duet: the answered klippet's sound could not be taken out: "
                          << (extraction->error() ? extraction->error()->debugDescription() : std::string("(no error)"));
            duet_manager::failOnMain(failure, sound);
            return;
        }
        if (extraction->status() != AssetExportSessionStatus::Completed) return;
        duet_manager::reportOnMain(dueting, 0.2f);
        // The extraction's handler need not run on the main thread, so the renderer is created,
        // configured and started in a main-queue task.
        mainQueue().post(Task([composition, sound, completion, failure, dueting] {
            auto renderer = RHDuetVideoSplitAndMerge::initWithAsset(composition);
            renderer->mergedFile = localHighQualityVersionExportURL();
            renderer->audioOffset = MediaTime::zero();
            renderer->audioUrl = sound;
            // The plan covers the whole joined composition, not R alone: 12 s for the 6 s and 10 s
            // inputs of duetComposition. If no plan can be made, the renderer gets an empty list.
            renderer->segments = TimeMachineEffectFactory::genSegments(std::string("duet"), MediaTime::zero(),
                                                                       renderer->asset->duration())
                                     .value_or(SegmentList{});
            // A strong reference in the handler would tie the renderer's lifetime to its own
            // callback.
            std::weak_ptr<RHDuetVideoSplitAndMerge> weakRenderer = renderer;
            // The renderer's poll keeps it alive until its end report.
            renderer->splitAndMerge([weakRenderer, completion, failure, dueting](int32_t status, float progress) {
                auto r = weakRenderer.lock();
                // Status 2 is a running report. The first fifth of the scale is already used up by
                // the earlier stages, so a render progress of 0.5 is reported as 0.2 + 0.8 x 0.5 =
                // 0.6.
                if (status == 2) {
                    duet_manager::reportOnMain(dueting, 0.2f + 0.8f * progress);
                    return;
                }
                // The path is copied out because the renderer may be freed once this handler
                // returns, while the main-queue task below still needs it.
                std::optional<std::string> path = r ? r->mergedFile : std::nullopt;
                if (r) r->deleteTempFiles();
                // Status 3 is success; whatever else gets this far is handled as a failure.
                if (status == 3) {
                    duet_manager::reportOnMain(dueting, 1.0f);
                    if (completion) completion(path.value_or(""));
                    return;
                }
                // Hiding and callback share one task in this order, so an overlay put up by the
                // callback is not hidden again.
                mainQueue().post(Task([failure, path] {
                    duet_manager::hideOverlaysOfTopScreen();
                    if (failure) failure(path);
                }));
            });
        }));
    });
}

}  // namespace rh
