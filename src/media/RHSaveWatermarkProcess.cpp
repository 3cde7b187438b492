/*
 * Sets up a watermark export for one network type, runs it and decides from the session's final
 * status what follows. saveWatermarkVideo prepares size, time limit and overlay and starts the
 * session, tick moves the overlay meanwhile, and exportEnded hands the copy to the library,
 * completes or reports the failure. The fields under mu_ describe the latest run, and exportEnded
 * compares its session with session_ to recognise one that has been replaced. session_ must
 * therefore be stored before the export starts.
 */
#include "media/RHSaveWatermarkProcess.h"

#include <filesystem>

#include "common/RHWeakTimer.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/PhotoLibrary.h"
#include "services/RHAnalyticsUtil.h"
#include "store/Klippet.h"
#include "store/User.h"

namespace rh {

// Video encoders commonly need even dimensions because colour is stored at half resolution. 1080 x
// 1920 gives 853.33, cut to 853 and lowered to 852. The negated comparisons also catch NaN, which
// would pass a plain "<= 0" test.
int RHSaveWatermarkProcess::evenHeightFor(Size naturalSize) {
    if (!(naturalSize.width > 0) || !(naturalSize.height > 0)) return 0;
    const int e = int(480.0 * (naturalSize.height / naturalSize.width));
    return e - e % 2;
}

std::shared_ptr<RHWatermarkExportSession> RHSaveWatermarkProcess::session() const {
    std::lock_guard lock(mu_);
    return session_;
}

std::shared_ptr<ProgressHud> RHSaveWatermarkProcess::hud() const {
    std::lock_guard lock(mu_);
    return hud_;
}

void RHSaveWatermarkProcess::saveWatermarkVideo(const Klippet& klippet, Point cropAt, bool fullSize, float rotateAngle,
                                                uint32_t socialType, bool needSaveToCameraRoll,
                                                std::function<void()> completion) {
    {
        std::lock_guard lock(mu_);
        completion_ = std::move(completion);
    }
    const std::string destination = klippet.movieURLFullPathForSocial(int64_t(socialType)).value_or("");
    const bool fromServer = klippet.klippetSource() == std::optional<std::string>(kKlippetSourceServer);
    const std::string source =
        (fromServer ? klippet.movieURLCachePath() : klippet.movieURLFullPath()).value_or("");
    auto asset = URLAsset::make(source);

    Size natural;
    const auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (!videoTracks.empty()) natural = videoTracks.front().naturalSize;
    const int E = evenHeightFor(natural);

    auto session = RHWatermarkExportSession::initWithAsset(asset);
    session->setOutputFileType(FileType::MPEG4);
    session->setOutputURL(destination);
    // This is the size for types 8 and 10; the square types replace it in the switch below.
    session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(Size{480, double(E)}));
    session->setAudioSettings(RHVideoSettingsHelper::audioSetting());
    session->setTrimOnly(false);
    session->setCropPoint(cropAt);
    session->setFullSizeMode(fullSize);
    session->setRotateAngle(rotateAngle);
    auto author = klippet.author();
    session->setUserhandle(author ? author->uniqueHandler() : std::nullopt);

    std::error_code ec;
    if (!destination.empty()) std::filesystem::remove(destination, ec);

    std::optional<double> limit;
    // Type 4 falls through on purpose: it takes the 6 s limit and then the square size it shares
    // with 5 and 7. An unknown type returns before an overlay, timer or export exists.
    switch (socialType) {
        case 4: limit = 6; [[fallthrough]];
        case 5:
        case 7: session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(Size{480, 480})); break;
        case 8: limit = 10; break;
        case 10: break;
        default:
            RH_LOG(Error) << "unable to export video for " << socialType;
            return;
    }
    if (limit) {
        MediaTime duration = asset->duration();
        const MediaTime cap = MediaTime::make(int64_t(*limit), 1);
        // The limit shortens but never lengthens: for type 8 a 25 s movie is cut to 10 s and a 4 s
        // one keeps its 4 s. A duration that is not numeric gets the cap itself. Without a limit
        // no time range is set.
        if (!duration.isNumeric() || cap < duration) duration = cap;
        session->setTimeRange(MediaTimeRange::make(MediaTime::make(0, 1), duration));
    }

    std::shared_ptr<ProgressHud> hud;
    std::shared_ptr<Timer> timer;
    if (attachView_) {
        hud = CommonSeams::makeHud();
        if (hud) {
            hud->setMode(ProgressHudMode::DeterminateHorizontalBar);
            hud->setLabelText(Bundle::main().localizedString("Exporting..."));
            hud->setDimBackground(true);
            hud->show(true);
        }
    }
    {
        // Stored before exportAsynchronously, since an export that ended quickly would otherwise
        // fail the session check in exportEnded and be dropped as replaced.
        std::lock_guard lock(mu_);
        session_ = session;
        hud_ = hud;
    }
    timer = TimerWeakTarget::scheduledTimerWithTimeInterval(0.1, weak_from_this(), &RHSaveWatermarkProcess::tick, true);
    std::shared_ptr<Timer> previous;
    {
        std::lock_guard lock(mu_);
        previous = std::exchange(timer_, timer);
    }
    // The earlier run's timer is stopped here because its own exportEnded returns early once
    // session_ has changed, without reaching the invalidate call.
    if (previous) previous->invalidate();

    auto self = shared_from_this();
    // The session is captured so that exportEnded can tell which run has ended, whatever session_
    // holds by then. self keeps this object alive until that moment.
    session->exportAsynchronously([self, session, needSaveToCameraRoll] { self->exportEnded(session, needSaveToCameraRoll); });
}

void RHSaveWatermarkProcess::tick(Timer&) {
    std::shared_ptr<RHWatermarkExportSession> session;
    std::shared_ptr<ProgressHud> hud;
    {
        std::lock_guard lock(mu_);
        session = session_;
        hud = hud_;
    }
    // Without an overlay the tick has no effect. The raw progress is shown, with no part of the
    // bar held back for the library's save.
    if (session && hud) hud->setProgress(session->progress());
}

// Ends the export in one of three ways: save to the library, complete at once, or alert. The
// fields are copied under one lock together with the session check, so timer, overlay and
// completion belong to the same run.
void RHSaveWatermarkProcess::exportEnded(const std::shared_ptr<RHWatermarkExportSession>& session, bool saveToLibrary) {
    std::shared_ptr<Timer> timer;
    std::shared_ptr<ProgressHud> hud;
    std::function<void()> completion;
    {
        std::lock_guard lock(mu_);
        // A later call replaced this export: its own end takes care of the overlay.
        if (session != session_) return;
        timer = timer_;
        hud = hud_;
        completion = completion_;
    }
    if (timer) timer->invalidate();
    const AssetExportSessionStatus status = session->status();
    if (status == AssetExportSessionStatus::Completed && saveToLibrary) {
        auto self = shared_from_this();
        // The overlay stays up during the library's save; videoSavedToCameraRoll hides it and runs
        // the completion.
        PhotoLibrary::saveVideoAtPathToSavedPhotosAlbum(
            session->outputURL(),
            [self](const std::string& path, std::optional<Error> error, void* context) {
                self->videoSavedToCameraRoll(path, error, context);
            });
        return;
    }
    if (status == AssetExportSessionStatus::Completed) {
        // Hiding is queued for the main thread while the completion runs right here, so the
        // completion may run before the overlay has gone.
        mainQueue().post(Task([hud] {
            if (hud) hud->hide(true);
        }));
        if (completion) completion();
        return;
    }
    std::optional<Error> error = session->error();
    mainQueue().post(Task([hud, error] {
        if (hud) hud->hide(true);
        // A session that ends without an error object, as a cancelled one may, is shown as
        // "Unknown Error" and is logged but not sent to analytics.
        const std::string description = error ? error->localizedDescription() : std::string("Unknown Error");
        RH_LOG(Error) << "Export watermark version not complet with success: "
                      << (error ? error->debugDescription() : description);
        if (error) RHAnalyticsUtil::logError(*error);
        const Bundle& bundle = Bundle::main();
        std::string message = bundle.localizedString("Export Failed: %@");
        if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, description);
        CommonSeams::showAlert(bundle.localizedString("Ooops"), message, {bundle.localizedString("OK")});
    }));
}

// The path is ignored and the file stays, because the copy lies at the klippet's own path for the
// network and is not a temporary of this save. On an error the overlay is still hidden, but the
// failure is just logged, with no alert.
void RHSaveWatermarkProcess::videoSavedToCameraRoll(const std::string&, const std::optional<Error>& error, void*) {
    std::shared_ptr<ProgressHud> hud;
    std::function<void()> completion;
    {
        std::lock_guard lock(mu_);
        hud = hud_;
        completion = completion_;
    }
    if (hud) {
        hud->setProgress(1);
        hud->hide(true);
    }
    if (error) {
        RH_LOG(Error) << "Error saving to camera roll: " << error->debugDescription();
        return;
    }
    if (completion) completion();
}

}  // namespace rh
