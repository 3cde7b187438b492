/*
 * Takes a finished recording through the making of a duet, and falls back to a local draft when
 * that fails. The hand-off merges the clips, keeps the merged asset and the waiting preview in
 * members, and starts the composer; success fills the preview and pushes it, while failure shows
 * an alert whose button exports the recording with its song and stores a draft row. Results from
 * the composer and the exporter are posted to the main queue, where weak references to the branch
 * and the screen are locked again. The waiting preview also serves as the mark that a duet's
 * success is still wanted.
 */
#include "capture/RHCaptureDuetBranch.h"

#include <utility>

#include "capture/RHCapturePreviewHandOff.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "common/AppFileManager.h"
#include "content/RHVideoUtil.h"
#include "media/RHDuetManager.h"
#include "media/RHVideoMerger.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/Composition.h"
#include "platform/ui/Dialogs.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {
namespace capture_duet_branch {

std::string localizedDuetText(std::string_view key) { return Bundle::main().localizedString(key); }

std::weak_ptr<RHCaptureViewController> weakScreenOf(RHCaptureViewController& screen) {
    return std::static_pointer_cast<RHCaptureViewController>(screen.shared());
}

void hideEveryOverlayOf(RHCaptureViewController& screen) {
    // Without a loaded view there is no overlay to hide.
    if (screen.isViewLoaded()) ProgressHUD::hideAllHUDsForView(*screen.view(), true);
}

// The user's recording from 0 over its length on one video track, and the song's first sound
// track from its start under it. nullptr when the recording has no picture.
std::shared_ptr<MutableComposition> draftComposition(const AssetRef& video, const std::shared_ptr<Track>& song) {
    // A null recording takes the same path as one without a video track: an empty list, then
    // nullptr, which the caller treats as a failed save.
    auto videoTracks = video ? video->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    if (videoTracks.empty()) return nullptr;
    auto composition = MutableComposition::make();
    CompositionTrack* picture = composition->addMutableTrack(MediaType::Video);
    MediaTimeRange whole = MediaTimeRange::make(MediaTime::zero(), video->duration());
    if (!picture->insertTimeRange(whole, video, videoTracks.front(), MediaTime::zero()).ok()) return nullptr;
    // From here on nothing fails the draft: a missing song, a silent one or a failed insertion
    // costs the sound, and the picture is still returned.
    std::optional<std::string> songPath = song ? song->fileURLFullPath() : std::nullopt;
    if (!songPath) {
        RH_LOG(Info) << "duet draft: no song; the draft keeps the recording alone";
        return composition;
    }
    AssetRef songAsset = URLAsset::make(*songPath);
    auto soundTracks = songAsset->tracksWithMediaType(MediaType::Audio);
    if (soundTracks.empty()) {
        RH_LOG(Error) << "duet draft: the song has no sound; the draft keeps the recording alone";
        return composition;
    }
    CompositionTrack* sound = composition->addMutableTrack(MediaType::Audio);
    MediaTimeRange songRange = MediaTimeRange::make(MediaTime::zero(), songAsset->duration());
    if (!sound->insertTimeRange(songRange, songAsset, soundTracks.front(), MediaTime::zero()).ok())
        RH_LOG(Error) << "duet draft: the song's sound could not be laid under the recording";
    return composition;
}

// Writes the first frame of `moviePath` as "<UUID>.jpg" in the private data folder; its path, or
// nullopt (logged) when it could not be written.
std::string uniqueDraftPath(const std::string& named) {
    // The name must end in a four-character extension, as that many characters are cut off. With
    // "a.mp4" taken, the loop tries "a 2.mp4", then "a 3.mp4", and stops at the first free name;
    // nothing is created here, so the name is not reserved.
    const std::string stem = named.substr(0, named.size() - 4);  // without ".mp4"
    std::string path = named;
    for (int n = 2; FileManager::fileExists(path); ++n) path = stem + " " + std::to_string(n) + ".mp4";
    return path;
}

// A missing picture, a failed encoding and a failed write each give nullopt after a log line. The
// caller then saves the draft without a first frame instead of giving up on it.
std::optional<std::string> writeDraftFirstFrame(const std::string& moviePath) {
    auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(moviePath);
    ImagePtr picture = thumbnail ? thumbnail->image() : nullptr;
    if (!picture) {
        RH_LOG(Error) << RHCaptureDuetBranch::kThumbnailWriteFailLog << ": no first frame";
        return std::nullopt;
    }
    Result<std::vector<uint8_t>> jpeg = ImageCodec::encodeJPEG(*picture, RHCaptureDuetBranch::kFirstFrameQuality);
    if (!jpeg.ok()) {
        RH_LOG(Error) << RHCaptureDuetBranch::kThumbnailWriteFailLog << ": " << jpeg.error().debugDescription();
        return std::nullopt;
    }
    const std::string path = AppFileManager::privateDataPath() + "/" + makeUuid() + ".jpg";
    if (Status written = FileManager::writeFileAtomically(path, jpeg->data(), jpeg->size()); !written.ok()) {
        RH_LOG(Error) << RHCaptureDuetBranch::kThumbnailWriteFailLog << ": " << written.error().debugDescription();
        return std::nullopt;
    }
    return path;
}

}  // namespace capture_duet_branch

using namespace capture_duet_branch;

// The branch has to be owned by a shared_ptr, because its callbacks start from weak_from_this(),
// which would give an empty pointer for an object without such an owner.
std::shared_ptr<RHCaptureDuetBranch> RHCaptureDuetBranch::make() {
    return std::shared_ptr<RHCaptureDuetBranch>(new RHCaptureDuetBranch());
}

void RHCaptureDuetBranch::showProgressHud(RHCaptureViewController& screen) {
    hud_ = ProgressHUD::showHUDAddedTo(*screen.view(), true);
    hud_->mode = ProgressHUD::Mode::AnnularDeterminate;
    hud_->labelFont = AppFont::appFontDemiBoldWithSize(15);
    hud_->detailsLabelFont = AppFont::appFontRegularWithSize(12);
    hud_->opacity = 0.9;
    hud_->detailsLabelText = localizedDuetText(kGeneratingText);
    hud_->minSize = Size{100, 100};
    hud_->color = Color::black();
}

void RHCaptureDuetBranch::willFinish(RHCaptureViewController& screen) {
    showProgressHud(screen);
    hud_->setProgress(kFinishProgress);
}

void RHCaptureDuetBranch::didReshoot(RHCaptureViewController&) {
    // Dropping the preview is what calls off a duet still being made: its success callback finds
    // no pending preview and returns before anything is pushed.
    pendingPreview_.reset();
    if (hud_) hud_->hide(true);
    hud_.reset();
}

void RHCaptureDuetBranch::handOff(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview) {
    if (hud_) hud_->setProgress(kHandOffProgress);
    // The preview's own clip list is preferred; a screen without that interface falls back to the
    // capture manager's recorded clips, and with neither the list stays empty.
    auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get());
    std::vector<std::string> clips;
    if (input)
        clips = input->videoClips();
    else if (screen.captureManager())
        clips = screen.captureManager()->recordedClipsURLs();
    RHVideoMerger merger;
    merger.setClipsPath(clips);
    merger.merge();
    // The merged recording is kept after the composer starts, because the draft saved on failure
    // is built from it and not from the duet.
    avassetB_ = merger.asset();
    const std::vector<std::string> ownClips = merger.clipsPath();

    // The preview stays here, on the main thread: the composer's blocks die on its threads.
    pendingPreview_ = preview;
    std::weak_ptr<RHCaptureDuetBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakScreenOf(screen);
    RHDuetManager::duetWithVideoB(
        avassetB_,
        [weakSelf, weakScreen, ownClips](const std::string& path) {
            RunLoop::main().post([weakSelf, weakScreen, ownClips, path] {
                auto self = weakSelf.lock();
                auto s = weakScreen.lock();
                // An empty pending preview means a reshoot or a failure came first, so this result
                // is dropped.
                if (!self || !s || !self->pendingPreview_) return;
                // Moving the preview into a local hands its ownership to this run; it stays alive
                // through the push although the member is now empty.
                auto preview = std::move(self->pendingPreview_);
                self->pendingPreview_.reset();
                self->duetSucceeded(*s, preview, path, ownClips);
            });
        },
        [weakSelf, weakScreen](const std::optional<std::string>& path) {
            RunLoop::main().post([weakSelf, weakScreen, path] {
                auto self = weakSelf.lock();
                auto s = weakScreen.lock();
                if (self && s) self->duetFailed(*s, path);
            });
        },
        [weakSelf](float progress) {
            RunLoop::main().post([weakSelf, progress] {
                auto self = weakSelf.lock();
                // A progress report can reach the main queue after the overlay was dropped, so the
                // pointer is tested each time.
                if (self && self->hud_) self->hud_->setProgress(progress);
            });
        });
}

void RHCaptureDuetBranch::duetSucceeded(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview,
                                        const std::string& path, const std::vector<std::string>& ownClips) {
    if (auto w = screen.waitIndicator()) {
        w->stopAnimating();
        w->setHidden(true);
    }
    if (auto k = screen.klippet()) k->setMovieURL(path);
    auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get());
    // The duet replaces the preview's clips with one file, while the clips it was made from go
    // along separately below. Both are set before the push, so the preview has them before it is
    // shown.
    if (input) input->setVideoClips({path});
    if (auto* full = dynamic_cast<RHCaptureResultPreviewViewController*>(preview.get()))
        full->setBeforeDuetVideoClips(ownClips);
    else
        RH_LOG(Info) << "capture: the preview screen takes no clips before the duet (a stand-in)";
    if (screen.songPlayer()) screen.songPlayer()->pause();
    if (hud_) hud_->hide(true);
    hud_.reset();
    if (input) {
        // The placeholder comes from the finished duet and not from the recording, so it matches
        // the movie the preview now holds. Without a thumbnail it is set to null.
        auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(path);
        input->setPlaceHolder(thumbnail ? thumbnail->image() : nullptr);
    }
    if (auto* navigation = screen.navigationController())
        navigation->pushViewController(preview, true);
    else
        RH_LOG(Error) << "capture: no navigation controller to push the duet's preview onto";
}

void RHCaptureDuetBranch::duetFailed(RHCaptureViewController& screen, const std::optional<std::string>& path) {
    pendingPreview_.reset();
    // The composer may report no path, or a path it never wrote; the file is removed when it
    // exists, and a failed removal is logged without stopping the alert.
    if (path && FileManager::fileExists(*path))
        if (auto removed = FileManager::removeItem(*path); !removed.ok())
            RH_LOG(Error) << "duet: the failed file could not be removed: " << removed.error().debugDescription();
    if (hud_) hud_->hide(true);
    hud_.reset();
    auto alert = std::make_shared<AlertView>(
        localizedDuetText("Failed to Generate"),
        localizedDuetText("Sorry, there is a problem generating the duet. Your klippet has been saved as draft."));
    std::weak_ptr<RHCaptureDuetBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakScreenOf(screen);
    // The draft save starts from this button, not when the alert appears. The song is read from
    // the klippet at the tap, a successful save closes the capture flow, and a failed one shows a
    // second alert and leaves the screen open.
    alert->addButton(localizedDuetText("got it"), [weakSelf, weakScreen] {
        auto self = weakSelf.lock();
        auto s = weakScreen.lock();
        if (!self || !s) return;
        auto k = s->klippet();
        self->savingLocalKlippetWith(
            *s, self->avassetB_, k ? k->song() : nullptr,
            [weakScreen] {
                if (auto s2 = weakScreen.lock()) s2->closeFlow();
            },
            [weakSelf] {
                if (auto self2 = weakSelf.lock()) self2->showSaveFailure();
            });
    }, AlertButtonRole::Cancel);
    alert->show();
}

void RHCaptureDuetBranch::savingLocalKlippetWith(RHCaptureViewController& screen, AssetRef video,
                                                 std::shared_ptr<Track> song, std::function<void()> completion,
                                                 std::function<void()> fail) {
    std::weak_ptr<RHCaptureDuetBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakScreenOf(screen);
    // The work waits for the next turn of the main queue. If the branch or the screen is gone by
    // then, or when the export ends, neither `completion` nor `fail` is called, so callers can't
    // count on one of them arriving.
    RunLoop::main().post([weakSelf, weakScreen, video, song, completion, fail] {
        auto self = weakSelf.lock();
        auto s = weakScreen.lock();
        if (!self || !s) return;
        ProgressHUD::showHUDAddedTo(*s->view(), true);
        // The strong references in this lambda last for this turn only, as the lambda is not
        // handed to the export.
        auto failNow = [self, s, fail] {
            hideEveryOverlayOf(*s);
            if (fail) fail();
        };
        std::shared_ptr<MutableComposition> composition = draftComposition(video, song);
        if (!composition) {
            RH_LOG(Error) << "duet draft: the recording has no picture";
            failNow();
            return;
        }
        auto made = AssetExportSession::make(composition, kExportPresetHighestQuality);
        if (!made.ok()) {
            RH_LOG(Error) << "duet draft: " << made.error().debugDescription();
            failNow();
            return;
        }
        std::shared_ptr<AssetExportSession> session = *made;
        // Named by the second, numbered (" 2", " 3") past the files of earlier drafts of that second,
        // which stay theirs.
        const std::string path = uniqueDraftPath(RHDuetManager::localHighQualityVersionExportURL());
        self->savingLocalVideoPath_ = path;
        session->setOutputURL(path);
        session->setOutputFileType(FileType::MPEG4);
        // Capturing the session keeps it alive until its handler has run, since no member holds
        // it. The status is read here, and just the outcome is passed on to the main queue.
        session->exportAsynchronously([session, weakSelf, weakScreen, path, song, completion, fail] {
            const bool completed = session->status() == AssetExportSessionStatus::Completed;
            if (!completed)
                RH_LOG(Error) << "duet draft: the export ended with status " << int(session->status()) << ": "
                              << (session->error() ? session->error()->debugDescription() : std::string("(no error)"));
            RunLoop::main().post([weakSelf, weakScreen, completed, path, song, completion, fail] {
                auto self2 = weakSelf.lock();
                auto s2 = weakScreen.lock();
                if (self2 && s2) self2->exportEnded(*s2, completed, path, song, completion, fail);
            });
        });
    });
}

void RHCaptureDuetBranch::exportEnded(RHCaptureViewController& screen, bool completed, const std::string& path,
                                      const std::shared_ptr<Track>& song, const std::function<void()>& completion,
                                      const std::function<void()>& fail) {
    // Shared by the failure exits below. The movie may not exist after a failed export, so the
    // result of the removal is ignored; the overlays go before `fail` runs, which may put up an
    // alert.
    auto failed = [&] {
        (void)FileManager::removeItem(path);
        hideEveryOverlayOf(screen);
        if (fail) fail();
    };
    if (!completed) {
        failed();
        return;
    }
    auto context = AppContext::localContext();
    auto made = Klippet::insertInManagedObjectContext(*context);
    if (!made.ok()) {
        RH_LOG(Error) << "duet draft: no row could be made: " << made.error().debugDescription();
        failed();
        return;
    }
    std::shared_ptr<Klippet> draft = *made;
    draft->setSong(song);
    draft->setCaption(std::string());
    if (auto user = RHUserBasic::currentUser()) draft->setAuthor(user->userLocalData());
    draft->setCreateDate(Date::now());
    draft->setKlippetSource(std::string(kKlippetSourceLocal));
    draft->setKlippetIDValue(0);
    draft->setMineValue(true);
    draft->setOriginalSoundTrackValue(false);
    draft->setAppliedFilter(std::string("none"));
    draft->setAppVersion(appVersion());
    draft->setMovieURL(path);
    // The first frame is optional: without it the row is still saved, with its movie path alone.
    if (auto firstFrame = writeDraftFirstFrame(path)) draft->setFirstFrameURL(*firstFrame);
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "duet draft: the row could not be saved: " << saved.error().debugDescription();
        // The picture's path is read from the row, so this has to come before the row is deleted.
        // Then the row goes, and `failed` removes the movie, so a failed save tries to leave
        // neither files nor row behind.
        if (auto picture = draft->firstFrameURLFullPath()) (void)FileManager::removeItem(*picture);
        (void)context->deleteObject(draft);
        failed();
        return;
    }
    // Set after the save has succeeded, so the member does not point to a row that was deleted
    // above.
    savingLocalKlippet_ = draft;
    // The overlays sit on the screen's view, so they are hidden before `completion`, which closes
    // the flow when the save came from the failure alert.
    hideEveryOverlayOf(screen);
    if (completion) completion();
}

void RHCaptureDuetBranch::showSaveFailure() {
    auto alert = std::make_shared<AlertView>(localizedDuetText("Failed to save"), std::string());
    // The button has an empty action: nothing is retried.
    alert->addButton(localizedDuetText("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

}  // namespace rh
