/*
 * Copies a movie into the photo library through a chain of asynchronous steps. saveToCameraRoll
 * picks the path and handle, saveMovieToCameraRoll checks the source and starts the export,
 * exportEnded passes a finished file to the library, and videoSavedToCameraRoll closes the run on
 * success and on failure. The timer, overlay, session and completion are shared by the calling
 * thread, the timer and the callbacks, so they are swapped or copied under mu_ and used after it
 * is released. userhandle_ and attachView_ are read without the lock and have to be set before a
 * run starts.
 */
#include "media/RHSaveToCameraRollProcess.h"

#include <filesystem>

#include "common/RHWeakTimer.h"
#include "media/RHWatermarkExportSession.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageEffects.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/MediaError.h"
#include "services/RHAnalyticsUtil.h"
#include "store/Klippet.h"
#include "store/User.h"

namespace rh {

namespace camera_roll {

// Puts the description in place of the first "%@". A text without the placeholder comes back
// unchanged, so a translation that lacks it still gives a usable message. "Failed: %@" with "disk
// full" gives "Failed: disk full".
std::string withDescription(std::string format, const std::string& description) {
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, description);
    return format;
}

}  // namespace camera_roll

// The returned shared_ptr is a copy taken under mu_, so the timer stays alive for the caller even
// if another run swaps the field meanwhile. session() and hud() work the same way.
std::shared_ptr<Timer> RHSaveToCameraRollProcess::checkProgressTimer() const {
    std::lock_guard lock(mu_);
    return checkProgressTimer_;
}
std::shared_ptr<ExportSessionBase> RHSaveToCameraRollProcess::session() const {
    std::lock_guard lock(mu_);
    return session_;
}
std::shared_ptr<ProgressHud> RHSaveToCameraRollProcess::hud() const {
    std::lock_guard lock(mu_);
    return hud_;
}

void RHSaveToCameraRollProcess::saveToCameraRoll(const Klippet& klippet, std::function<void()> completion) {
    // A handle set beforehand wins over the author's. It must be in place before
    // saveMovieToCameraRoll, because the closing card reads it while the composition is built.
    if (!userhandle_) {
        auto author = klippet.author();
        if (author) userhandle_ = author->uniqueHandler();
    }
    // A klippet with no source value compares unequal and so counts as local. A missing path
    // becomes "", which the file check in saveMovieToCameraRoll rejects.
    const bool fromServer = klippet.klippetSource() == std::optional<std::string>(kKlippetSourceServer);
    saveMovieToCameraRoll((fromServer ? klippet.movieURLCachePath() : klippet.movieURLFullPath()).value_or(""),
                          std::move(completion));
}

void RHSaveToCameraRollProcess::saveMovieToCameraRoll(const std::string& source, std::function<void()> completion) {
    const Bundle& bundle = Bundle::main();
    // This return comes before a field is touched, so a refused run leaves the timer, overlay and
    // completion of an earlier one as they were.
    if (PhotoLibrary::authorizationStatus() == PhotoAuthorizationStatus::Denied && attachView_) {
        CommonSeams::showAlert(bundle.localizedString("Save Failed"),
                               bundle.localizedString("You need to allow reelhop to access your photos. Go to Settings "
                                                      "-> Privacy -> Photos to change the settings."),
                               {bundle.localizedString("OK")});
        return;
    }
    // Retires what an earlier run left behind. checkExportProgess reads the current fields, so an
    // old timer left running would also drive the new overlay. The calls are made outside the lock
    // because mu_ is not recursive: one that came back into this object would block.
    std::shared_ptr<Timer> oldTimer;
    std::shared_ptr<ProgressHud> oldHud;
    {
        std::lock_guard lock(mu_);
        oldTimer = std::exchange(checkProgressTimer_, nullptr);
        completeBlock_ = std::move(completion);
        oldHud = hud_;
    }
    if (oldTimer) oldTimer->invalidate();
    if (oldHud) {
        oldHud->setProgress(1);
        oldHud->hide(true);
    }
    std::shared_ptr<ProgressHud> hud;
    if (attachView_) {
        hud = CommonSeams::makeHud();
        if (hud) {
            hud->setMode(ProgressHudMode::DeterminateHorizontalBar);
            hud->setLabelText(bundle.localizedString("Exporting..."));
            hud->setDimBackground(true);
            hud->setRemoveFromSuperViewOnHide(true);
            hud->show(true);
        }
    }
    {
        std::lock_guard lock(mu_);
        hud_ = hud;
    }

    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing. A directory is refused too.
    if (source.empty() || !std::filesystem::is_regular_file(source, ec)) {
        if (hud) {
            hud->hide(true);
            CommonSeams::showAlert(bundle.localizedString("Ooops"), bundle.localizedString("Not able to export now"),
                                   {bundle.localizedString("OK")});
        } else {
            RH_LOG(Error) << "Can't export to CameraRoll because video not exists or not ready.";
        }
        return;
    }

    const std::string destination = (std::filesystem::path(source).parent_path() / kTemporaryFileName).string();
    // The name is fixed, so an earlier run may have left a file here; it is removed before the
    // export writes. Movies in one folder share this destination, so their runs must not overlap.
    std::filesystem::remove(destination, ec);
    auto made = AssetExportSession::make(URLAsset::make(source), kExportPresetHighestQuality);
    if (!made.ok()) {
        // The empty path tells videoSavedToCameraRoll that there is no file to delete.
        videoSavedToCameraRoll("", made.error(), nullptr);
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setOutputURL(destination);
    session->setOutputFileType(FileType::MPEG4);
    session->setVideoComposition(compositionEx02(session->asset()));
    std::shared_ptr<Timer> timer;
    // The timer exists just to move the overlay, so a run without a host view has none. Its weak
    // target does not keep this object alive.
    if (attachView_)
        timer = TimerWeakTarget::scheduledTimerOnLoop(RunLoop::main(), 0.1, weak_from_this(),
                                                      &RHSaveToCameraRollProcess::checkExportProgess, true);
    {
        std::lock_guard lock(mu_);
        session_ = session;
        checkProgressTimer_ = timer;
    }
    // The callback holds self, so the run goes on to its end even if the caller drops its pointer
    // straight after starting it.
    auto self = shared_from_this();
    session->exportAsynchronously([self, session] { self->exportEnded(session); });
}

void RHSaveToCameraRollProcess::exportEnded(const std::shared_ptr<ExportSessionBase>& session) {
    std::optional<Error> error = session->error();
    // A session can stop without reporting an error, for instance when cancelled. Giving that case
    // an error here keeps an unfinished file from reaching the library.
    if (!error && session->status() != AssetExportSessionStatus::Completed)
        error = mediaError(MediaErrorCode::Cancelled, "the copy was not finished");
    auto self = shared_from_this();
    if (error) {
        // Posted because the handler touches the overlay and may show an alert, which is work for
        // the main thread.
        mainQueue().post(Task([self, error] { self->videoSavedToCameraRoll("", error, nullptr); }));
        return;
    }
    PhotoLibrary::saveVideoAtPathToSavedPhotosAlbum(
        session->outputURL(), [self](const std::string& path, std::optional<Error> e, void* context) {
            self->videoSavedToCameraRoll(path, e, context);
        });
}

void RHSaveToCameraRollProcess::checkExportProgess(Timer&) {
    std::shared_ptr<ExportSessionBase> session;
    std::shared_ptr<ProgressHud> hud;
    {
        std::lock_guard lock(mu_);
        session = session_;
        hud = hud_;
    }
    // An export that is half done shows 0.475. The last 0.05 of the bar stands for the library's
    // own save and is filled by videoSavedToCameraRoll.
    if (session && hud && session->status() == AssetExportSessionStatus::Exporting)
        hud->setProgress(session->progress() * 0.95f);
}

void RHSaveToCameraRollProcess::videoSavedToCameraRoll(const std::string& path, const std::optional<Error>& error, void*) {
    std::error_code ec;
    // The library has answered by now, so the temporary file is no longer needed. A failed removal
    // goes into ec and does not change the result of the save.
    if (!path.empty()) std::filesystem::remove(path, ec);
    std::shared_ptr<ProgressHud> hud;
    std::shared_ptr<Timer> timer;
    std::function<void()> completion;
    {
        std::lock_guard lock(mu_);
        hud = hud_;
        timer = checkProgressTimer_;
        completion = completeBlock_;
    }
    if (hud) {
        hud->setProgress(1);
        if (timer) timer->invalidate();
        hud->hide(true);
    }
    if (!error) {
        if (completion) completion();
        return;
    }
    RH_LOG(Error) << "Error saving to camera roll: " << error->debugDescription();
    RHAnalyticsUtil::logError(*error);
    if (hud) {
        const Bundle& bundle = Bundle::main();
        CommonSeams::showAlert(
            bundle.localizedString("Ooops"),
            camera_roll::withDescription(bundle.localizedString("Failed to save to camera roll: %@"),
                                         error->localizedDescription()),
            {bundle.localizedString("OK")});
    }
}

VideoComposition RHSaveToCameraRollProcess::compositionEx02(const AssetRef& asset) const {
    const auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    double w = 480, h = 640;
    // Sizes below 1 are refused as well as a missing track, because w and h are divisors when k is
    // computed.
    if (!videoTracks.empty() && videoTracks.front().naturalSize.width >= 1 && videoTracks.front().naturalSize.height >= 1) {
        w = videoTracks.front().naturalSize.width;
        h = videoTracks.front().naturalSize.height;
    }
    const MediaTime D = asset->duration().isNumeric() ? asset->duration() : MediaTime::zero();
    // 600 ticks at 600 per second make one second, so the card of a 10 s movie starts at 9 s. A
    // duration that is not numeric counts as zero.
    const MediaTime t1 = D - MediaTime::make(600, 600);
    const double t1Seconds = t1.seconds();

    // Without a track or a generated frame both images stay null, and the still and blur layers
    // are added with no contents and no frame.
    ImagePtr still = videoTracks.empty() ? nullptr : RHWatermarkExportSession::extractImageFromAsset(asset, t1);
    ImagePtr blurred = still ? guaussianBlur(*still) : nullptr;

    auto parent = CompositionLayer::make();
    auto videoLayer = CompositionLayer::make();
    parent->frame = Rect{0, 0, w, h};
    videoLayer->frame = Rect{0, 0, w, h};
    // Added first, so the still, the blur and the card lie over the movie in that order.
    parent->addSublayer(videoLayer);

    const Size screen = Device::screenSize();
    // k is the scale at which the movie would fill the screen, so dividing by k turns a screen
    // length into movie pixels. A 960 x 1280 movie on a 480 x 640 screen has k = 0.5: the 200 wide
    // logo becomes 400 pixels, with its left edge at (960 - 400) / 2 = 280.
    const double k = std::max(screen.width / w, screen.height / h);

    auto stillLayer = CompositionLayer::make();
    stillLayer->contents = still;
    if (still) stillLayer->frame = Rect{0, 0, still->size().width, still->size().height};
    // Opacity 0 hides the layer until t1. The 0.001 s animation then acts as a switch, where the
    // blur and the card take a full second to appear.
    stillLayer->opacity = 0;
    stillLayer->addOpacityAnimation({0, 1, t1Seconds, 0.001});
    parent->addSublayer(stillLayer);

    auto blurLayer = CompositionLayer::make();
    blurLayer->contents = blurred;
    if (blurred) blurLayer->frame = Rect{0, 0, blurred->size().width, blurred->size().height};
    blurLayer->opacity = 0;
    blurLayer->addOpacityAnimation({0, 1, t1Seconds, 1});
    parent->addSublayer(blurLayer);

    auto card = CompositionLayer::make();
    card->frame = Rect{0, 0, w, h};
    card->backgroundColor = Color::black(0.3);
    card->opacity = 0;
    auto logo = CompositionLayer::make();
    logo->contents = RHWatermarkExportSession::watermarkResource("text_logo");
    logo->masksToBounds = true;
    logo->opacity = 0.5;
    const double logoW = 200 / k;
    // The height follows the image's own proportions: a 400 x 100 logo at k = 0.5 gets 200 * 100 /
    // 400 / 0.5 = 100. A missing image gives 0 and avoids reading its size.
    const double logoH = logo->contents ? 200 * logo->contents->size().height / logo->contents->size().width / k : 0;
    logo->frame = Rect{(w - logoW) / 2, h - 240 / k, logoW, logoH};
    card->addSublayer(logo);
    auto handle = CompositionLayer::make();
    handle->string = userhandle_ ? "@" + *userhandle_ : Bundle::main().localizedString("made with");
    handle->font = Font::appFont(FontWeight::Medium, 13 / k);
    handle->alignmentMode = TextAlignment::Center;
    const double T = TextMeasurer::shared().boundingSize(handle->string, handle->font, w).height;
    handle->frame = Rect{0, logo->frame.y() + logoH - 10 / k, w, T / k};
    handle->masksToBounds = true;
    card->addSublayer(handle);
    card->addOpacityAnimation({0, 1, t1Seconds, 1});
    parent->addSublayer(card);

    VideoCompositionInstruction instruction;
    // The instruction spans the whole movie from zero to D, so the closing card lies over its last
    // second and does not lengthen the copy.
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), D);
    instruction.backgroundColor = Color::black();
    if (!videoTracks.empty())
        instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(videoTracks.front().trackID));
    VideoComposition composition;
    composition.renderSize = Size{w, h};
    composition.frameDuration = MediaTime::make(1, 30);
    composition.instructions.push_back(std::move(instruction));
    // Movie frames are drawn into videoLayer and the result is taken from parent, which is why
    // videoLayer has to be part of the parent's tree.
    composition.animationTool = VideoCompositionAnimationTool::make(videoLayer, parent);
    return composition;
}

}  // namespace rh
