/*
 * Takes a finished capture from the preview screen to a saved draft or an upload. post and
 * exportTapped meet in finishCaptureProcessAndPost, which fills in the klippet and may fetch a
 * location. executeExport then renders the movie and its covers, or goes on with the movie the
 * klippet already has. The run ends in doAfterSaveDraft or doPost, and a success hands over to the
 * share screen. running_ blocks a second run until makeEditable clears it, and activeAttempt_
 * tells late upload reports from current ones. Background work returns through the main run loop
 * before it touches the pipeline.
 */
#include "capture/RHPreviewPublishPipeline.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "api/Klippet+Edit.h"
#include "api/KlippetActions.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHUploadingViewController.h"
#include "capture/VFSwipeableFilterView.h"
#include "common/NotificationCenterAddition.h"
#include "common/RHAudioExtraction.h"
#include "common/RHWeakTimer.h"
#include "content/RHVideoUtil.h"
#include "media/RHAnimatedCoverImageExportSession.h"
#include "media/RHSaveToCameraRollProcess.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Date.h"
#include "platform/base/Log.h"
#include "platform/base/TimeFormat.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LocationService.h"
#include "platform/media/Asset.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextInput.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "services/RHLocalizationHelper.h"
#include "services/RHOLocationManager.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace preview_publish {

namespace fs = std::filesystem;

std::string publishText(std::string_view key) { return Bundle::main().localizedString(key); }

// Title and message are passed as localisation keys and looked up here, so callers hand over the
// untranslated text.
void gotIt(const std::string& title, const std::string& message) {
    showAlertWithTitle(publishText(title), publishText(message), publishText("got it"));
}

// An absent path counts as a missing file, so callers can pass an optional path straight in.
bool publishFileThere(const std::optional<std::string>& path) { return path && FileManager::fileExists(*path); }

bool samePath(const std::string& a, const std::optional<std::string>& b) {
    if (!b) return false;
    // The textual comparison comes first and needs no file on disk: "/a/./b.mp4" and "/a/b.mp4"
    // already match here.
    if (fs::path(a).lexically_normal() == fs::path(*b).lexically_normal()) return true;
    std::error_code ec;
    // Two spellings can still reach one file, for example through a link. An error, such as a file
    // that does not exist, counts as different.
    return fs::equivalent(a, *b, ec) && !ec;
}

std::shared_ptr<User> signedInUser() { return RHUserBasic::currentUser()->userLocalData(); }

// With nobody signed in the answer is false, so the location question may still be asked.
bool hidesLocation() {
    auto me = signedInUser();
    return me && me->hideLocationValue();
}

// The no-filter entry of the swipe view: no group, or the first one (the unfiltered picture).
bool isNoFilter(const VFSwipeableFilterView& swipe) {
    const auto& group = swipe.selectedFilterGroup();
    if (!group) return true;
    const auto& groups = swipe.filterGroups();
    // Groups are compared by identity, not by content. A selected group with an empty group list
    // therefore counts as a real filter.
    return !groups.empty() && groups.front() == group;
}

// Returns a reference to the static pointer so that the test setter can assign through it. Null
// means the global queue is used.
Executor*& cameraRollQueue() {
    static Executor* queue = nullptr;
    return queue;
}

}  // namespace preview_publish

using preview_publish::publishFileThere;
using preview_publish::publishText;

// --- Share placeholders ---

void RHSharePlaceholderViewController::registerScenes() {
    for (bool china : {false, true}) {
        const char* scene = china ? kChinaSceneIdentifier : kSceneIdentifier;
        // A scene that is already registered is kept, so a real share screen registered earlier
        // wins over the placeholder, and calling this twice does no harm.
        if (Storyboard::hasScene("Main", scene)) continue;
        Storyboard::registerScene("Main", scene,
                                  [china] { return std::make_shared<RHSharePlaceholderViewController>(china); });
    }
}

// --- Publisher ---

void RHPreviewPublisher::post(RHCaptureResultPreviewViewController& screen) { screen.publishPipeline()->post(); }

void RHPreviewPublisher::savePrivate(RHCaptureResultPreviewViewController& screen) {
    screen.publishPipeline()->exportTapped();
}

void RHPreviewPublisher::install() { PreviewSeams::setPublisher(std::make_shared<RHPreviewPublisher>()); }

// --- Pipeline ---

RHPreviewPublishPipeline::~RHPreviewPublishPipeline() {
    // The callbacks hold the pipeline weakly, so the timer and a render still in progress have to
    // be stopped here or they would run on for nobody.
    if (checkProgressTimer_) checkProgressTimer_->invalidate();
    if (splitor_) splitor_->cancel();
}

// The klippet belongs to the screen and is looked up afresh each time. Once the screen is gone
// this gives nullptr, which is why the later steps check it again after every wait.
std::shared_ptr<Klippet> RHPreviewPublishPipeline::klippet() const {
    auto s = screen();
    return s ? s->klippet() : nullptr;
}

void RHPreviewPublishPipeline::saveStore() {
    if (auto context = AppContext::localContext()) {
        // Blocks until the store has written. A failure is logged and the run carries on with the
        // values in memory.
        auto saved = context->saveToPersistentStoreAndWait();
        if (!saved.ok()) RH_LOG(Error) << "publish: the own-data store was not saved: " << saved.error().localizedDescription();
    }
}

bool RHPreviewPublishPipeline::checkIfInBlackList(const std::string& artist) {
    return RHConfigItemViewModel::sharedInstance()->artistBlackListContains(artist);
}

// Checks what sharing demands before the common path starts. Saving privately skips these checks,
// so a draft may lack a caption or use a restricted song.
void RHPreviewPublishPipeline::post() {
    auto s = screen();
    auto k = klippet();
    if (!s || !k) return;
    // Tested before the alerts so that a tap during a run does not bring up a caption or song
    // message.
    if (running_) {
        RH_LOG(Info) << "publish: a run is under way; the tap is ignored";
        return;
    }
    auto song = k->song();
    const bool noCaption = s->captionInputText().empty();
    // Only songs from the device library are matched against the artist list. The constant is
    // wrapped in an optional so that a song without a source simply compares unequal.
    if (song && song->trackSource() == std::optional<std::string>(kTrackSourceDeviceLibrary) &&
        checkIfInBlackList(song->artist().value_or(""))) {
        preview_publish::gotIt("Restricted Song",
                               "As per request from the artist, songs from this artist cannot be uploaded to reelhop at "
                               "this moment. You can still save it as private.");
        return;
    }
    if (s->isPhotoStory() && noCaption) {
        preview_publish::gotIt("Caption Needed", "Please write something down about this photo to share the moment.");
        return;
    }
    if (s->isSlideShow() && noCaption) {
        preview_publish::gotIt("Caption Needed", "Please write something down about the story behind the slideshow.");
        return;
    }
    if (s->isLiveMoment() && !song) {
        preview_publish::gotIt("Song Needed", "Make your live moment more expressive by picking a song first.");
        return;
    }
    auto& location = RHLocationManager::sharedInstance();
    // The app's own question comes up only while the system has not decided, the user has not
    // answered the app before and the profile does not hide its location.
    if (LocationManager::authorizationStatus() == LocationAuthorizationStatus::NotDetermined &&
        location.postLocationPermission().isNull() && !preview_publish::hidesLocation()) {
        std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
        // Both answers go on with the post; "not now" merely stores false, which makes
        // finishCaptureProcessAndPost skip the location fetch. The stored answer also keeps the
        // question from coming back.
        auto answer = [weak](bool allow) {
            RHLocationManager::sharedInstance().setPostLocationPermission(Value(allow));
            RHAnalyticsUtil::event("LocationAccess", std::string(allow ? "allow" : "not now"));
            if (auto p = weak.lock()) p->finishCaptureProcessAndPost(true);
        };
        auto alert = std::make_shared<AlertView>(
            publishText("Location Access"), publishText("To make your klippets discoverable by people nearby, you can allow reelhop to "
                                          "access your location data."));
        alert->addButton(publishText("ok"), [answer] { answer(true); }, AlertButtonRole::Default);
        alert->addButton(publishText("not now"), [answer] { answer(false); }, AlertButtonRole::Cancel);
        alert->show();
        return;
    }
    finishCaptureProcessAndPost(true);
}

void RHPreviewPublishPipeline::exportTapped() { finishCaptureProcessAndPost(false); }

void RHPreviewPublishPipeline::linkUserInformation() {
    if (auto k = klippet()) k->setAuthor(preview_publish::signedInUser());
}

// Numbered steps fill in the klippet before anything is rendered or sent. The location fetch is
// asynchronous, so executeExport is reached either directly or from its answer.
void RHPreviewPublishPipeline::finishCaptureProcessAndPost(bool post) {
    auto s = screen();
    auto k = klippet();
    if (!s || !k) return;
    // One run per screen at a time: it ends editable again (a failure) or leaves the screen.
    if (running_) {
        RH_LOG(Info) << "publish: a run is under way; the tap is ignored";
        return;
    }
    running_ = true;
    // 1, 2
    if (auto caption = s->captionTextField()) {
        // The keyboard goes away and the field is locked before the caption is copied below, so
        // the text cannot change during the run.
        caption->resignFirstResponder();
        caption->setEditable(false);
    }
    k->setCaption(s->captionInputText());
    // 3
    if (s->keepOriginalVoice() && (s->mixRate() > 0.8 || !k->song())) k->setSong(s->originalSoundTrack());
    linkUserInformation();  // 4
    // 5
    std::string applied = "none";
    if (auto swipe = s->filterSwitcherView(); swipe && !preview_publish::isNoFilter(*swipe)) {
        const auto& groups = swipe->filterGroups();
        const auto& names = s->filtersNameArray();
        // Group 0 is the unfiltered picture and has no name, so the names are shifted by one:
        // selecting groups[3] gives names[2]. If the name list is too short, the value stays
        // "none".
        for (size_t i = 1; i < groups.size(); ++i) {
            if (groups[i] != swipe->selectedFilterGroup()) continue;
            if (i - 1 < names.size()) {
                applied = names[i - 1];
                if (!RHFeatures::sharedInstance().shouldEnableNewFilters()) applied += "_old";
            }
            break;
        }
    }
    k->setAppliedFilter(applied);
    // 6
    k->setAppVersion(Bundle::main().version());
    RHAnalyticsUtil::event("Filters", applied);
    // 7
    if (!s->isEdit()) k->setCreateDate(Date::now());
    // The local source also matters later: saveCameraRollFor reads the movie from its full path
    // unless the source is the server.
    k->setKlippetSource(std::string(kKlippetSourceLocal));
    k->setKlippetID(0);
    k->setMine(true);
    // 8
    auto& location = RHLocationManager::sharedInstance();
    // Reached with no stored answer when post had no need to ask, for instance because the system
    // had already decided. Posting then counts as consent, while a private save leaves the answer
    // open.
    if (location.postLocationPermission().isNull() && post && !preview_publish::hidesLocation()) {
        location.setPostLocationPermission(Value(true));
    }
    // 9
    if (!location.postLocationPermission().boolValue()) {
        executeExport(post);
        return;
    }
    // 10
    if (LocationManager::authorizationStatus() == LocationAuthorizationStatus::NotDetermined) {
        // The system's decision is still open now, so it is read again after a delay just for the
        // analytics event. Anything not authorised by then is reported as "deny", including a
        // question still unanswered.
        RunLoop::main().postAfter(kSystemLocationEventDelay, [] {
            auto status = LocationManager::authorizationStatus();
            bool allowed = status == LocationAuthorizationStatus::AuthorizedAlways ||
                           status == LocationAuthorizationStatus::AuthorizedWhenInUse;
            RHAnalyticsUtil::event("SystemAllowLocation", std::string(allowed ? "allow" : "deny"));
        });
    }
    showProgressHud();
    // The pending request keeps the pipeline (and through `keep` the screen) until it answers.
    auto self = shared_from_this();
    location.fetchLocationWithCompletion([self, keep = s, post](std::optional<Location> where, std::optional<Error> error) {
        (void)keep;
        // This overlay covered only the wait for the location. executeExport puts up its own.
        self->hideHud();
        auto k = self->klippet();
        // Without a position the klippet keeps its coordinates as they were and the run goes on,
        // so a failed fetch does not stop a save or a post.
        if (k && !error && where) {
            k->setLatitudeValue(where->latitude);
            k->setLongitudeValue(where->longitude);
            self->saveStore();
        }
        self->executeExport(post);
    });
}

// Records size and sound choice, then picks one of two routes: a fresh render through
// exportLocallyWithComplete, or continueUnrendered when the existing movie can be used as it is.
void RHPreviewPublishPipeline::executeExport(bool post) {
    auto s = screen();
    auto k = klippet();
    if (!s || !k) return;
    Size size = s->isPhotoStory() ? RHVideoSettingsHelper::exportedPhotoStorySize()
                                  : RHVideoSettingsHelper::exportedVideoSize();
    k->setWidth(int32_t(size.width));
    k->setHeight(int32_t(size.height));
    // Marks the recorded sound as the main one from an even mix upwards: 0.5 gives true, 0.4 gives
    // false.
    k->setOriginalSoundTrack(s->mixRate() >= 0.5);
    saveStore();
    if (!needExport()) {
        continueUnrendered(post);
        return;
    }
    showProgressHud();
    // hud_ is set here because showProgressHud returns without one only when the screen is gone,
    // and s holds the screen.
    if (post) hud_->labelText = publishText("step 1 of 2");
    hud_->detailsLabelText = publishText("saving...");
    // The preview stops while the render runs. continueAfterRecord starts it again for an upload,
    // and renderFailed does so after a failure.
    if (auto player = s->player()) player->pause();
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    // The block runs only when movie and first-frame picture exist. Failures end in renderFailed
    // and never get here, so the store is saved with the new file names in place.
    exportLocallyWithComplete([weak, post] {
        auto self = weak.lock();
        if (!self) return;
        self->saveStore();
        self->continueAfterRecord(post);
    });
}

void RHPreviewPublishPipeline::continueAfterRecord(bool post) {
    if (!post) {
        doAfterSaveDraft();
        return;
    }
    if (auto s = screen(); s && s->player()) s->player()->play();
    if (hud_) {
        hud_->labelText = publishText("step 2 of 2");
        hud_->detailsLabelText = publishText("uploading...");
        // The bar starts again from zero because the render had filled it to 1.0.
        hud_->setProgress(0);
    }
    doPost();
}

void RHPreviewPublishPipeline::continueUnrendered(bool post) {
    // The overlay comes at once: making the covers first can take seconds.
    showProgressHud();
    if (hud_) {
        hud_->labelText = publishText(post ? "uploading..." : "saving...");
        hud_->detailsLabelText.clear();
    }
    // Shared by both ways out below, because making covers may finish later. The weak reference
    // lets the pipeline go away in the meantime, and then nothing is saved or sent.
    auto go = [weak = weak_from_this(), post] {
        auto self = weak.lock();
        if (!self) return;
        if (!post) {
            self->doAfterSaveDraft();
            return;
        }
        self->doPost();
    };
    // A klippet kept with its movie (a duet) may come without a first-frame picture: make the covers
    // from that movie so the draft and the upload carry them.
    auto k = klippet();
    auto movie = k ? k->movieURLFullPath() : std::nullopt;
    // Covers are made only if the picture is missing and the movie is really on disk. If neither
    // is there, the run goes on without a picture.
    if (k && !publishFileThere(k->firstFrameURLFullPath()) && publishFileThere(movie)) {
        generateCoverWithMoviePath(*movie, [go] { go(); });
        return;
    }
    go();
}

// The existing movie can be reused only if nothing that shapes it has changed: same song, same
// start time, first entry of the time-effect strip and no filter. For example, the same song
// started at another second needs a new render. A klippet without a song or without an old song id
// is rendered too.
bool RHPreviewPublishPipeline::needExport() {
    auto s = screen();
    auto k = klippet();
    if (!s || !k) return true;
    auto song = k->song();
    auto strip = s->timeMachineVC();
    const bool unchanged = k->movieURL() && *k->movieURL() != kHaveEmptyMovie && s->oldSongID() && song &&
                           song->trackID() == s->oldSongID() && s->oldStartTime() == k->startTime() &&
                           (!strip || strip->selectedIndex() == 0);
    auto swipe = s->filterSwitcherView();
    const bool noFilter = !swipe || preview_publish::isNoFilter(*swipe);
    return !(unchanged && noFilter);
}

void RHPreviewPublishPipeline::exportLocallyWithComplete(std::function<void()> completion) {
    auto s = screen();
    auto k = klippet();
    if (!s || !k) return;
    auto song = k->song();
    // The extraction is wanted only when the klippet's song is the recorded sound itself, as step
    // 3 of finishCaptureProcessAndPost may have set it. With any other song the rendered movie is
    // enough.
    const bool originalSound =
        s->keepOriginalVoice() && song && song->trackSource() == std::optional<std::string>(kTrackSourceOriginalSound);
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    exportLocallyAsset(s->videoMerger().asset(), [weak, originalSound, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        // The path is read in the callback because the render sets the movie URL only shortly
        // before it.
        auto movie = self->klippet() ? self->klippet()->movieURLFullPath() : std::nullopt;
        auto extraction = originalSound && movie ? RHAudioExtraction::make() : nullptr;
        if (!extraction) {
            if (originalSound) RH_LOG(Error) << "publish: no audio extraction for the original sound";
            completion();
            return;
        }
        const std::string audio = audioURLFromVideoURL(*movie);
        RH_LOG(Info) << "publish: original sound at " << audio;
        // The holder keeps the extraction until its end report; it is emptied there.
        auto holder = std::make_shared<std::shared_ptr<RHAudioExtraction>>(extraction);
        extraction->processExtractionFromVideoPath(*movie, audio, [holder, weak, completion] {
            // The callback holds the holder, and the holder holds the extraction, a cycle that the
            // reset on the main thread breaks. An extraction error is only logged: the movie is
            // complete, so the run continues without the separate audio file.
            RunLoop::main().post([holder, weak, completion] {
                if (*holder && (*holder)->error()) {
                    RH_LOG(Info) << "publish: the original sound was not extracted: "
                                 << (*holder)->error()->localizedDescription();
                }
                holder->reset();
                if (weak.lock()) completion();
            });
        });
    });
}

std::string RHPreviewPublishPipeline::localHighQualityVersionExportURL() {
    const std::string folder = AppFolders::privateDataPath();
    const std::string stem = formatUtc(Date::now()) + " +0000";
    std::string path = folder + "/" + stem + ".mp4";
    // The time stamp alone may collide with an earlier export. The first free name wins: the plain
    // stem, then the stem with " 2", " 3" and so on.
    for (int n = 2; FileManager::fileExists(path); ++n) path = folder + "/" + stem + " " + std::to_string(n) + ".mp4";
    return path;
}

// Renders the composed asset with filter, music and time effect into one file, then makes the
// covers. completion runs only on full success; a failed render or a missing picture goes to
// renderFailed.
void RHPreviewPublishPipeline::exportLocallyAsset(AssetRef asset, std::function<void()> completion) {
    auto s = screen();
    if (!s) return;
    // Clips that are gone or no movies compose to nothing: fail at once rather than hand the renderer
    // an empty composition.
    const double seconds = asset ? asset->duration().seconds() : 0;
    // The negated comparison also catches a duration that is not a number, which a plain test for
    // zero or less would let through.
    if (!asset || !(seconds > 0)) {
        RH_LOG(Error) << "publish: nothing composed to render";
        renderFailed();
        return;
    }
    auto swipe = s->filterSwitcherView();
    auto option = s->chosenTimeEffect();
    const double m = s->mixRate();
    splitor_ = RHVideoMergeAndSplit::initWithAsset(asset);
    splitor_->photoStory = s->isPhotoStory();
    // The group is set only for a real filter, so the unfiltered entry is not handed to the
    // renderer as one.
    if (swipe && !preview_publish::isNoFilter(*swipe)) splitor_->filterGroup = swipe->selectedFilterGroup();
    splitor_->mergedFile = localHighQualityVersionExportURL();
    splitor_->audioOffset = s->videoMerger().BGMStartOffset();
    splitor_->audioUrl = s->videoMerger().BGMURL();
    // A time effect that yields no segments gives an empty list instead of stopping the export.
    if (option) splitor_->segments = option->genSegments(asset->duration()).value_or(SegmentList{});
    if (m > 0) splitor_->audioMixRate = m;
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    // Held weakly, since the renderer keeps this callback and a strong reference would be a cycle.
    std::weak_ptr<RHVideoMergeAndSplit> run = splitor_;
    splitor_->splitAndMerge([weak, run, completion = std::move(completion)](int32_t status, float progress) {
        RunLoop::main().post([weak, run, completion, status, progress] {
            auto self = weak.lock();
            // Reports from a renderer that has since been reset or replaced are dropped, so an old
            // run cannot change the klippet of a new one.
            if (!self || !self->splitor_ || self->splitor_ != run.lock()) return;
            if (status == 2) {
                // Rendering fills the first nine tenths of the bar and the covers take the rest: a
                // render progress of 0.5 shows as 0.45. Status 2 is an interim report and leaves
                // the run going.
                if (self->hud_) self->hud_->setProgress(progress * 0.9f);
                return;
            }
            // The local reference keeps the renderer alive while renderFailed resets the member.
            auto splitor = self->splitor_;
            splitor->deleteTempFiles();
            // Status 3 is the one outcome taken as success; any other final status fails the run.
            if (status != 3) {
                RH_LOG(Error) << "publish: the render ended with status " << status;
                self->renderFailed();
                return;
            }
            auto k = self->klippet();
            if (!k || !splitor->mergedFile) {
                self->renderFailed();
                return;
            }
            k->setMovieURL(*splitor->mergedFile);
            self->generateCoverWithMoviePath(*splitor->mergedFile, [weak, completion] {
                auto self = weak.lock();
                if (!self) return;
                self->splitor_.reset();
                auto k = self->klippet();
                // A movie without a first-frame picture is treated as a failed render, even though
                // the movie file was written. Draft and upload after a render can therefore count
                // on the picture.
                if (!k || !publishFileThere(k->firstFrameURLFullPath())) {
                    self->renderFailed();
                    return;
                }
                if (self->hud_) self->hud_->setProgress(1.0f);
                completion();
            });
        });
    });
}

// Common end of a failed render. The renderer is dropped first so that its late reports are
// ignored, and makeEditable at the end clears running_ so the user can try again.
void RHPreviewPublishPipeline::renderFailed() {
    splitor_.reset();
    auto s = screen();
    if (hud_) hud_->setProgress(0);
    if (s) ProgressHUD::hideAllHUDsForView(*s->view(), false);
    auto alert = std::make_shared<AlertView>(publishText("Failed to save"), "");
    alert->addButton(publishText("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
    if (s) s->reCombineMusicAndPlay();
    makeEditable();
}

// Also false once the screen is gone. Photo stories and slide shows get just the still picture.
bool RHPreviewPublishPipeline::shouldGenerateAnimatedCover() {
    auto s = screen();
    return RHFeatures::sharedInstance().shouldEnableAnimatedCoverGenerateFeature() && s && !s->isPhotoStory() &&
           !s->isSlideShow();
}

// Writes the still picture at once and, where wanted, exports an animated cover in the background.
// completion runs directly in the first case and later from the main run loop in the second. It
// also runs when the picture could not be written, so callers that need the picture must check for
// it.
void RHPreviewPublishPipeline::generateCoverWithMoviePath(const std::string& moviePath,
                                                         std::function<void()> completion) {
    const std::string folder = AppFolders::privateDataPath();
    // One fresh identifier names both covers, so the two files of a movie belong together and do
    // not overwrite earlier ones.
    const std::string u = makeUuid();
    auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(moviePath));
    session->setOutputURL(folder + "/" + u + ".webp");
    // The first-frame picture.
    const std::string jpegName = u + ".jpg";
    bool written = false;
    if (auto thumb = RHVideoUtil::thumbnailFromVideoAtURL(moviePath)) {
        if (auto picture = thumb->image()) {
            auto bytes = ImageCodec::encodeJPEG(*picture, kThumbnailQuality);
            // The write is tried only after the encoding succeeded, and written becomes true only
            // if both did.
            written = bytes.ok() && ImageCodec::writeFileAtomically(folder + "/" + jpegName, *bytes).ok();
        }
    }
    if (!written) RH_LOG(Error) << "Video Thumbnail write fail";
    auto k = klippet();
    // A picture that was not written is not named: the klippet never points at a missing file.
    if (k) k->setFirstFrameURL(written ? std::optional<std::string>(jpegName) : std::nullopt);
    if (!shouldGenerateAnimatedCover()) {
        completion();
        return;
    }
    // The member keeps the session alive during the export, because its own callback refers to it
    // weakly.
    coverSession_ = session;
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    std::weak_ptr<RHAnimatedCoverImageExportSession> weakSession = session;
    session->exportAsynchronouslyWithCompletionHandler([weak, weakSession, completion = std::move(completion)] {
        RunLoop::main().post([weak, weakSession, completion] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (!self || !session) return;
            // Only this session's entry is cleared; a newer export stored meanwhile stays.
            if (self->coverSession_ == session) self->coverSession_.reset();
            auto k = self->klippet();
            if (session->status() == RHAnimatedCoverImageExportSession::kStatusCompleted) {
                // Only the file name is stored, as for the still picture, so the folder is not
                // part of the klippet's value.
                if (k) k->setAnimatedCoverURL(std::filesystem::path(session->outputURL()).filename().string());
            } else {
                RH_LOG(Error) << "animated cover export failed: "
                              << (session->error() ? session->error()->localizedDescription() : std::string("(null)"));
            }
            // A failed animated cover does not fail the run: the klippet just gets no new name for
            // it.
            completion();
        });
    });
}

// Scales a frame to the destination size by picking nearby source pixels, without blending. It
// returns false and writes nothing unless both buffers are BGRA, since the copy relies on four
// bytes per pixel.
bool RHPreviewPublishPipeline::exportSessionRenderFrame(const PixelBuffer& source, const MediaTime&,
                                                        PixelBuffer& destination) {
    if (source.pixelFormat() != PixelFormat::BGRA || destination.pixelFormat() != PixelFormat::BGRA) return false;
    const int sw = source.width(), sh = source.height();
    const int dw = destination.width(), dh = destination.height();
    for (int y = 0; y < dh; ++y) {
        // Maps each row by proportion: with 8 source rows and 4 destination rows, row 3 reads
        // source row 6. The 64-bit product cannot overflow, and the row strides are used because
        // rows may carry padding.
        const uint8_t* from = source.baseAddress() + size_t(int64_t(y) * sh / dh) * size_t(source.bytesPerRow());
        uint8_t* to = destination.baseAddress() + size_t(y) * size_t(destination.bytesPerRow());
        // Equal widths need no column mapping, so the pixel part of the row is copied in one go,
        // without its padding.
        if (sw == dw) {
            std::memcpy(to, from, size_t(dw) * 4);
            continue;
        }
        for (int x = 0; x < dw; ++x) std::memcpy(to + size_t(x) * 4, from + size_t(int64_t(x) * sw / dw) * 4, 4);
    }
    return true;
}

void RHPreviewPublishPipeline::showProgressHud() {
    auto s = screen();
    if (!s) return;
    if (hud_) hud_->hide(false);  // never two overlays: the newer one replaces the older
    auto hud = std::make_shared<ProgressHUD>(*s->view());
    // Takes the overlay out of the view tree once hidden, so repeated runs do not pile up
    // overlays.
    hud->removeFromSuperViewOnHide = true;
    hud->mode = ProgressHUD::Mode::AnnularDeterminate;
    hud->labelFont = AppFont::appFontDemiBoldWithSize(15);
    hud->detailsLabelFont = AppFont::appFontRegularWithSize(12);
    hud->opacity = 0.9;
    hud->minSize = Size{100, 100};
    s->view()->addSubview(hud);
    hud->show(true);
    hud_ = hud;
    // A new adapter is made for each overlay. postAnswered passes it to the upload manager, and
    // the watchdog reads its progress.
    progressView_ = std::make_shared<RHPublishProgressView>(hud);
    // The dark layer and disabled buttons outlast the overlay: hideHud leaves them as they are,
    // and makeEditable undoes them.
    if (auto black = s->blackLayer()) black->setHidden(false);
    if (auto button = s->exportButton()) button->setEnabled(false);
    if (auto button = s->uploadButton()) button->setEnabled(false);
}

void RHPreviewPublishPipeline::hideHud() {
    if (hud_) hud_->hide(true);
}

void RHPreviewPublishPipeline::makeEditable() {
    // Cleared before the screen check, so the pipeline is free for a new run even when no screen
    // is left to update.
    running_ = false;
    auto s = screen();
    if (!s) return;
    if (auto caption = s->captionTextField()) caption->setEditable(true);
    if (auto black = s->blackLayer()) black->setHidden(true);
    if (auto button = s->exportButton()) button->setEnabled(true);
    if (auto button = s->uploadButton()) button->setEnabled(true);
}

// --- Endings ---

void RHPreviewPublishPipeline::doPost() {
    auto k = klippet();
    if (!k) return;
    // A timer from an earlier attempt must not end the new one.
    stopWatchdog();
    const uint64_t attempt = ++attempts_;
    activeAttempt_ = attempt;
    backgrounded_ = false;
    remoteKlippet_.reset();
    // Fires once. The watchdog covers the service's answer as well as the transfer, since it
    // starts before the request is sent.
    checkProgressTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHPreviewPublishPipeline>(
        kUploadWatchdogSeconds, weak_from_this(),
        [](RHPreviewPublishPipeline& p, Timer&) { p.checkUploadTimeout(); }, false);
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    KlippetActions::post(k, [weak, attempt](bool success, std::shared_ptr<RHCloudUploadParameters> answer,
                                            std::optional<Error>) {
        RunLoop::main().post([weak, attempt, success, answer] {
            if (auto self = weak.lock()) {
                self->postAnswered(attempt, success, answer);
            } else if (success && answer) {
                // Nobody waits for this upload any more: the service must not keep its klippet.
                KlippetActions::deleteUnclaimedServerKlippet(answer->klippet(), "publish");
            }
        });
    });
}

void RHPreviewPublishPipeline::postAnswered(uint64_t attempt, bool success,
                                            const std::shared_ptr<RHCloudUploadParameters>& answer) {
    // A reported success without a klippet in the answer is handled as a failure below.
    auto server = success && answer ? answer->klippet() : nullptr;
    if (activeAttempt_ != attempt) {
        // The attempt ended before the service answered (the watchdog or a cancel): queue nothing and
        // take the klippet the service made back, so a retry leaves no duplicate.
        KlippetActions::deleteUnclaimedServerKlippet(server, "publish");
        return;
    }
    if (!server) {
        uploadFailedBlock();
        return;
    }
    remoteKlippet_ = server;
    // The service's answer counts as the first tenth of the upload's progress.
    if (hud_) hud_->setProgress(0.1f);
    auto manager = RHUploadManager::sharedManager();
    manager->setProgressBar(progressView_);
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    // Both outcomes share one path that returns to the main thread and checks the attempt there. A
    // report from an upload that was cancelled or timed out therefore shows no second message.
    auto report = [weak, attempt](bool ok) {
        RunLoop::main().post([weak, attempt, ok] {
            auto self = weak.lock();
            if (!self || self->activeAttempt_ != attempt) return;
            if (ok) {
                self->uploadSuccessBlock();
            } else {
                self->uploadFailedBlock();
            }
        });
    };
    manager->enqueueUploadKlippet(server, answer->localKlippet(), answer, [report] { report(true); },
                                  [report] { report(false); });
}

void RHPreviewPublishPipeline::stopWatchdog() {
    if (checkProgressTimer_) checkProgressTimer_->invalidate();
    checkProgressTimer_.reset();
}

// Closes an attempt at most once. The false answer tells the caller that another ending came
// first.
bool RHPreviewPublishPipeline::endAttempt(uint64_t attempt) {
    if (activeAttempt_ != attempt) return false;
    activeAttempt_.reset();
    return true;
}

void RHPreviewPublishPipeline::checkUploadTimeout() {
    checkProgressTimer_.reset();
    // An upload sent to the background may take as long as it needs, and one that has reached the
    // progress goal is left to finish.
    if (!activeAttempt_ || backgrounded_) return;
    if (progressView_ && progressView_->progress() >= kWatchdogProgressGoal) return;
    // The failure is reported first, which ends the attempt, so a failure report caused by the
    // cancel that follows is ignored. remoteKlippet_ is still set and names the upload to cancel.
    uploadFailedBlock();
    cancelUploading();
}

void RHPreviewPublishPipeline::uploadSuccessBlock() {
    // The number is passed by value, so endAttempt can clear the member safely while using it.
    // Without an active attempt nothing is cleaned up or shown.
    if (!activeAttempt_ || !endAttempt(*activeAttempt_)) return;
    stopWatchdog();
    RHAnalyticsUtil::event(kVideoSaveEvent, std::string("remote"));
    hideHud();
    auto s = screen();
    if (s && s->isEdit()) KlippetEdit::clearBackup(s->backupKlippet());
    // The clips go only now, after the upload succeeded. After a failure they are still needed to
    // render again.
    deleteOwnedClips();
    NotificationCenterAddition::postKlippetUploadSuccessNotification(Value(true));
    showSharingView(remoteKlippet_);
}

void RHPreviewPublishPipeline::uploadFailedBlock() {
    if (activeAttempt_) endAttempt(*activeAttempt_);
    stopWatchdog();
    hideHud();
    preview_publish::gotIt("Network Issue",
                           "Your network connection seems to be slow. Please save local first, and retry later.");
    makeEditable();
}

// The attempt ends before the manager is told to cancel, so reports caused by the cancel no longer
// match. Before the service has answered there is no klippet id, and the manager gets nullopt.
void RHPreviewPublishPipeline::cancelUploading() {
    if (activeAttempt_) endAttempt(*activeAttempt_);
    stopWatchdog();
    makeEditable();
    RHUploadManager::sharedManager()->cancelCurrentUploading(remoteKlippet_ ? remoteKlippet_->klippetID()
                                                                            : std::nullopt);
}

void RHPreviewPublishPipeline::putUploadingToBackground() {
    // Only the watchdog stops here. The attempt stays active, so the upload's result is still
    // handled if the pipeline lives on.
    backgrounded_ = true;
    stopWatchdog();
    RHUploadManager::sharedManager()->putBackground();
    if (auto s = screen()) {
        if (auto* nav = s->navigationController()) nav->dismissViewControllerAnimated(true);
    }
}

void RHPreviewPublishPipeline::showUploadingView() {
    auto s = screen();
    if (!s) return;
    // The view controller is built once and reused, so its button actions are not added a second
    // time.
    if (!uploadingVC_) {
        uploadingVC_ = std::dynamic_pointer_cast<RHUploadingViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", RHUploadingViewController::kSceneIdentifier));
        if (!uploadingVC_) {
            RH_LOG(Error) << "publish: the scene \"uploading\" is not registered";
            return;
        }
        uploadingVC_->view()->setFrame(Rect(Point{0, 0}, Device::screenSize()));
        std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
        if (auto cancel = uploadingVC_->cancelButton()) {
            cancel->addAction("cancelUploading", [weak](Control&) {
                if (auto p = weak.lock()) p->cancelUploading();
            }, ControlEvent::TouchUpInside);
        }
        if (auto background = uploadingVC_->backgroundButton()) {
            background->addAction("putUploadingToBackground", [weak](Control&) {
                if (auto p = weak.lock()) p->putUploadingToBackground();
            }, ControlEvent::TouchUpInside);
        }
    }
    s->view()->addSubview(uploadingVC_->view());
}

void RHPreviewPublishPipeline::dismissUploadingView() {
    if (!uploadingVC_ || !uploadingVC_->isViewLoaded()) return;
    // The manager lets go of the progress bar before the view is removed.
    RHUploadManager::sharedManager()->setProgressBar(nullptr);
    uploadingVC_->view()->removeFromSuperview();
}

void RHPreviewPublishPipeline::doAfterSaveDraft() {
    RHAnalyticsUtil::event(kVideoSaveEvent, std::string("local"));
    hideHud();
    auto s = screen();
    if (s && s->isEdit()) KlippetEdit::clearBackup(s->backupKlippet());
    deleteOwnedClips();
    auto k = klippet();
    auto& settings = RHConfigurationUtil::sharedInstance();
    if (settings.shownSaveDraftTutorial().boolValue()) {
        showSharingView(k);
        return;
    }
    // Stored before the alert appears, so the hint is shown once even if the user never answers
    // it.
    settings.setShownSaveDraftTutorial(Value(true));
    auto alert = std::make_shared<AlertView>(
        publishText("Klippet Saved"),
        publishText("Your klippet is saved locally and you can find it under your profile. In case you delete this app, your "
             "klippets will be deleted as well, so it's recommended to also save them to camera roll."));
    std::weak_ptr<RHPreviewPublishPipeline> weak = weak_from_this();
    // The sharing view waits for the tap. The klippet is held strongly, the pipeline weakly.
    alert->addButton(publishText("got it"), [weak, k] {
        if (auto p = weak.lock()) p->showSharingView(k);
    }, AlertButtonRole::Cancel);
    alert->show();
}

void RHPreviewPublishPipeline::deleteOwnedClips() {
    auto s = screen();
    if (!s) return;
    auto k = klippet();
    for (const auto& path : s->handedOverClips()) {
        // When nothing was rendered, the klippet's movie may itself be one of the handed-over
        // clips, and deleting it would lose the only copy. Both its full and its cache path are
        // compared.
        if (k && (preview_publish::samePath(path, k->movieURLFullPath()) ||
                  preview_publish::samePath(path, k->movieURLCachePath()))) {
            continue;  // the klippet's own movie
        }
        if (FileManager::fileExists(path)) (void)FileManager::removeItem(path);
    }
}

// A draft arrives here with the local klippet, an upload with the one the service returned.
void RHPreviewPublishPipeline::showSharingView(const std::shared_ptr<Klippet>& klippet) {
    auto s = screen();
    if (!s) return;
    // The creation screens go away (dismissed, or popped off a flow they were pushed onto), then
    // the share screen is presented by the screen that shows again.
    const bool left = s->leaveCreationFlow(false, [klippet](ViewController& back) {
        auto presenter = back.shared();
        const bool china = RHLocalizationHelper::isChina();
        auto share = Storyboard::instantiateViewControllerWithIdentifier(
            "Main", china ? RHSharePlaceholderViewController::kChinaSceneIdentifier
                          : RHSharePlaceholderViewController::kSceneIdentifier);
        if (!share) {
            RH_LOG(Error) << "publish: no share screen registered";
            return;
        }
        if (auto input = std::dynamic_pointer_cast<RHShareScreenInput>(share)) input->setShareKlippet(klippet);
        auto wrap = NavigationController::withRootViewController(share);
        // The delay lets the creation screens finish leaving before the next presentation. The
        // block keeps both controllers alive until then.
        RunLoop::main().postAfter(kSharePresentDelay, [presenter, wrap] { presenter->presentViewController(wrap, true); });
    });
    if (!left) {
        // Nowhere to hand over to: the screen is the user's again (the klippet is kept).
        RH_LOG(Error) << "publish: the creation screens cannot be left; no share screen";
        makeEditable();
    }
}

void RHPreviewPublishPipeline::saveCameraRollFor(const std::shared_ptr<Klippet>& klippet) {
    auto s = screen();
    // Edits are not copied to the camera roll.
    if (!s || s->isEdit() || !klippet) return;
    // The copy runs off the main thread: it takes the values it needs, never the main context's row.
    auto author = klippet->author();
    std::optional<std::string> handle = author ? author->uniqueHandler() : std::nullopt;
    const bool fromServer = klippet->klippetSource() == std::optional<std::string>(kKlippetSourceServer);
    // A klippet from the server has its movie in the cache, a local one at its full path.
    const std::string movie = (fromServer ? klippet->movieURLCachePath() : klippet->movieURLFullPath()).value_or("");
    Executor* queue = preview_publish::cameraRollQueue();
    (queue ? *queue : globalQueue()).post([handle, movie] {
        auto process = RHSaveToCameraRollProcess::make();
        process->setUserhandle(handle);
        process->saveMovieToCameraRoll(movie, [] {});
    });
}

void RHPreviewPublishPipeline::setCameraRollQueueForTesting(Executor* queue) {
    // Passing nullptr brings back the global queue.
    preview_publish::cameraRollQueue() = queue;
}

}  // namespace rh
