/*
 * Turns a short burst of recorder stills into a looping clip and pushes the preview screen with
 * it. The start call puts the recorder into live-moment mode and polls until enough stills exist,
 * then hands over to the screen's previewTapped. willFinish plays the stills on screen, handOff
 * has the maker write the loop, and exportEnded fills the preview's inputs and pushes it. Delayed
 * checks and export ends carry the value run_ had when they were scheduled and drop out once it
 * has moved on. Callbacks hold the branch and the screen weakly, so a closed screen ends the
 * chain.
 */
#include "capture/RHCaptureLiveMomentBranch.h"

#include <cmath>
#include <utility>

#include "capture/RHCapturePreviewHandOff.h"
#include "capture/RHCaptureProgressBar.h"
#include "content/RHVideoUtil.h"
#include "media/RHLivePhotoVideoManager.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetExportSession.h"
#include "services/RHAnalyticsUtil.h"
#include "store/Klippet.h"

namespace rh {
namespace capture_live_moment_branch {

// The downcast needs no check because the pointer comes from the capture screen itself. The result
// is weak so that a waiting callback does not keep a closed screen alive.
std::weak_ptr<RHCaptureViewController> weakLiveScreenOf(RHCaptureViewController& screen) {
    return std::static_pointer_cast<RHCaptureViewController>(screen.shared());
}

void setViewsHidden(std::initializer_list<std::shared_ptr<View>> views, bool hidden) {
    // A control that is null is skipped, so a screen with fewer controls can use the same lists.
    for (const auto& v : views)
        if (v) v->setHidden(hidden);
}

}  // namespace capture_live_moment_branch

using namespace capture_live_moment_branch;

std::shared_ptr<RHCaptureLiveMomentBranch> RHCaptureLiveMomentBranch::make() {
    // The constructor is private, so make_shared cannot reach it. The object has to live in a
    // shared_ptr because the callbacks use weak_from_this.
    return std::shared_ptr<RHCaptureLiveMomentBranch>(new RHCaptureLiveMomentBranch());
}

RHCaptureLiveMomentBranch::~RHCaptureLiveMomentBranch() {
    // Stops the refresh callbacks at once; a tick that still came would find the weak branch gone
    // and invalidate the link itself.
    if (displayLink_) displayLink_->invalidate();
}

// ---- Grab ----

void RHCaptureLiveMomentBranch::start(RHCaptureViewController& screen) {
    auto recorder = screen.captureManager();
    if (!recorder) {
        RH_LOG(Info) << "live moment: no recorder yet";
        return;
    }
    // A second tap during a grab would otherwise start another recording and another chain of
    // checks.
    if (recorder->liveMoment()) return;
    recorder->setLiveMoment(true);
    // The mode is read back because a recorder may ignore the request. This happens before the
    // controls are touched, so on such a recorder the screen stays as it was.
    if (!recorder->liveMoment()) {
        RH_LOG(Info) << "live moment: the recorder grabs no stills (the older recorder)";
        return;
    }
    RHAnalyticsUtil::event(kEvent);
    recorder->startRecording();
    setViewsHidden({screen.recordSpeedSegmentControl(), screen.changeCameraButton(), screen.flashButton(),
                    screen.cameraIconImageView(), screen.clipMusicButton(), screen.cancelButton(),
                    screen.audioEffectControl(), screen.deleteLastSegmentButton(), screen.timerButton()},
                   true);
    if (auto still = screen.previewHUD()) still->setImage(nullptr);
    grabbing_ = true;
    // Raised before scheduleCheck, which copies run_ into its callback; the other way round, the
    // first check would belong to the previous run and be dropped.
    const uint64_t run = ++run_;
    scheduleCheck(screen, kFirstCheckDelay);
    std::weak_ptr<RHCaptureLiveMomentBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakLiveScreenOf(screen);
    // The limit runs beside the chain of checks. With a first check at 1.3 s and steps of 0.2 s,
    // about nine checks (1.3, 1.5 and so on to 2.9 s) fit in before it.
    RunLoop::main().postAfter(kGrabLimit, [weakSelf, weakScreen, run] {
        auto self = weakSelf.lock();
        auto s = weakScreen.lock();
        if (self && s) self->grabTimedOut(*s, run);
    });
}

void RHCaptureLiveMomentBranch::scheduleCheck(RHCaptureViewController& screen, double delay) {
    std::weak_ptr<RHCaptureLiveMomentBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakLiveScreenOf(screen);
    const uint64_t run = run_;
    RunLoop::main().postAfter(delay, [weakSelf, weakScreen, run] {
        auto self = weakSelf.lock();
        auto s = weakScreen.lock();
        if (self && s && self->run_ == run) self->liveMomentDone(*s);
    });
}

void RHCaptureLiveMomentBranch::liveMomentDone(RHCaptureViewController& screen) {
    // willFinish and didReshoot clear the flag too, so a check that arrives after either of them
    // ends the chain here.
    if (!grabbing_) return;
    auto recorder = screen.captureManager();
    if (recorder && recorder->recordedImages().size() >= kStillCount) {
        // Cleared before previewTapped, so the limit timer of this run finds nothing left to time
        // out.
        grabbing_ = false;
        screen.previewTapped();
        return;
    }
    scheduleCheck(screen, kCheckInterval);
}

void RHCaptureLiveMomentBranch::grabTimedOut(RHCaptureViewController& screen, uint64_t run) {
    // The run differs after a new grab or a re-shoot; the flag is down when this run already got
    // its stills.
    if (run != run_ || !grabbing_) return;
    auto recorder = screen.captureManager();
    // Stills may have arrived since the last check, so the count is looked at once more before the
    // grab is given up.
    if (recorder && recorder->recordedImages().size() >= kStillCount) {
        liveMomentDone(screen);
        return;
    }
    // The camera stopped giving stills: no endless checking, the user re-shoots.
    grabbing_ = false;
    ++run_;
    RH_LOG(Error) << "live moment: " << (recorder ? recorder->recordedImages().size() : 0) << " of " << kStillCount
                  << " stills after " << kGrabLimit << " s";
    if (recorder) recorder->pauseRecording();
    screen.showRecordingFailure();
}

void RHCaptureLiveMomentBranch::stillRecorded(RHCaptureViewController& screen, MediaTime) {
    if (auto bar = screen.captureProgressBar()) bar->setHidden(true);
    auto ghost = screen.ghostView();
    if (!ghost) return;
    ghost->setAlpha(kFlashAlpha);
    // The animation holds the view strongly, so it can finish even if the screen lets go of the
    // view. Each still jumps to the flash alpha at once and then fades.
    View::animateWithDuration(kFlashDuration, [ghost] { ghost->setAlpha(0); });
}

// ---- Finish and on-screen preview ----

void RHCaptureLiveMomentBranch::willFinish(RHCaptureViewController& screen) {
    grabbing_ = false;
    setViewsHidden({screen.audioEffectControl(), screen.changeCameraButton(), screen.flashButton(),
                    screen.cameraIconImageView(), screen.clipMusicButton(), screen.deleteLastSegmentButton(),
                    screen.timerButton()},
                   true);
    // Both were hidden by start. The cancel button has to return here because it is the way out
    // when no preview gets pushed.
    setViewsHidden({screen.recordSpeedSegmentControl(), screen.cancelButton()}, false);
    // Disabled as well as hidden, so showing the button again later does not by itself make it
    // usable.
    if (auto b = screen.clipMusicButton()) b->setEnabled(false);
    if (auto b = screen.recordButton()) b->setHighlighted(false);
    startPreview(screen);
}

void RHCaptureLiveMomentBranch::startPreview(RHCaptureViewController& screen) {
    if (auto overlay = screen.livePhotoPreviewHUD()) {
        overlay->setHidden(false);
        overlay->setAlpha(0);
        View::animateWithDuration(kPreviewFadeIn, [overlay] { overlay->setAlpha(1); });
    }
    if (auto still = screen.previewHUD()) still->setImage(nullptr);
    // The maker outlives one moment, so setFrames below replaces the stills of the moment before.
    if (!livePhotoManager_) livePhotoManager_ = RHLivePhotoVideoManager::make();
    auto recorder = screen.captureManager();
    livePhotoManager_->setFrames(recorder ? recorder->recordedImages() : std::vector<ImagePtr>{});
    // Set before the link is made, because updatePreviewHUD ignores ticks while this flag is down.
    screen.setLivePreviewRunning(true);
    previewIndex_ = 0;
    // With no last time, the first tick shows a still without waiting for a full step.
    lastPreviewTime_.reset();
    // An earlier link has to stop first, or two links would both advance previewIndex_.
    if (displayLink_) displayLink_->invalidate();
    std::weak_ptr<RHCaptureLiveMomentBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakLiveScreenOf(screen);
    displayLink_ = DisplayLink::make([weakSelf, weakScreen](DisplayLink& link) {
        auto self = weakSelf.lock();
        auto s = weakScreen.lock();
        if (self && s)
            self->updatePreviewHUD(*s);
        else
            link.invalidate();
    });
}

void RHCaptureLiveMomentBranch::updatePreviewHUD(RHCaptureViewController& screen) {
    if (!screen.livePreviewRunning() || !livePhotoManager_) return;
    const double now = RunLoop::main().now();
    // At 60 refreshes a second, four ticks are 0.067 s and five are 0.083 s, so a still changes on
    // every fifth tick and one round of eight steps takes about 0.67 s.
    if (lastPreviewTime_ && now - *lastPreviewTime_ <= kPreviewStep) return;
    lastPreviewTime_ = now;
    auto steadied = livePhotoManager_->stablizedFrames();
    const std::vector<ImagePtr> stills = steadied ? *steadied : livePhotoManager_->frames();
    const size_t at = size_t(kPreviewOrder[previewIndex_]);
    // With fewer than five stills, a position without a picture leaves the last one up while the
    // index still moves on.
    if (auto view = screen.previewHUD(); view && at < stills.size()) view->setImage(stills[at]);
    // After the eighth entry (3) the order starts again at 4, so no still is shown twice in a row
    // at the turn.
    previewIndex_ = (previewIndex_ + 1) % int(std::size(kPreviewOrder));
}

void RHCaptureLiveMomentBranch::stopPreview(RHCaptureViewController& screen) {
    screen.setLivePreviewRunning(false);
    if (displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
    if (auto overlay = screen.livePhotoPreviewHUD()) overlay->setHidden(true);
}

void RHCaptureLiveMomentBranch::continueToPreview(RHCaptureViewController& screen) {
    stopPreview(screen);
    // The member is emptied before the push, so a second call stops the playback again but pushes
    // nothing.
    auto preview = std::move(screenToPush_);
    screenToPush_.reset();
    if (!preview) return;
    if (auto* navigation = screen.navigationController())
        navigation->pushViewController(preview, true);
    else
        RH_LOG(Error) << "capture: no navigation controller to push the live moment's preview onto";
}

void RHCaptureLiveMomentBranch::didReshoot(RHCaptureViewController& screen) {
    grabbing_ = false;
    // The maker is not told to stop. The new run number makes its later completion count as stale,
    // and the two resets let go of the preview it was meant for.
    ++run_;
    screenToPush_.reset();
    exportingPreview_.reset();
    stopPreview(screen);
}

// ---- Hand-off ----

void RHCaptureLiveMomentBranch::handOff(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview) {
    // The preview arrives as a plain ViewController; one without this interface goes through the
    // same path but receives no inputs.
    if (auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get())) input->setKeepOriginalVoice(false);
    if (!livePhotoManager_) livePhotoManager_ = RHLivePhotoVideoManager::make();
    auto recorder = screen.captureManager();
    // The frames are handed over here as well, so the export does not depend on startPreview
    // having run.
    livePhotoManager_->setFrames(recorder ? recorder->recordedImages() : std::vector<ImagePtr>{});
    std::weak_ptr<RHCaptureLiveMomentBranch> weakSelf = weak_from_this();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakLiveScreenOf(screen);
    std::weak_ptr<RHLivePhotoVideoManager> weakMaker = livePhotoManager_;
    const uint64_t run = run_;
    // The preview stays here, on the main thread: the maker's handler dies on its queue.
    exportingPreview_ = preview;
    livePhotoManager_->exportAsynchronouslyWithCompletionHandler([weakSelf, weakScreen, weakMaker, run] {
        // Status and path are read on the maker's queue and copied into the main-thread post. A
        // maker that is gone counts as a failed export without a file.
        auto maker = weakMaker.lock();
        const int status = maker ? maker->status() : int(AssetExportSessionStatus::Failed);
        std::optional<std::string> output = maker ? maker->outputURL() : std::nullopt;
        RunLoop::main().post([weakSelf, weakScreen, run, status, output] {
            auto self = weakSelf.lock();
            auto s = weakScreen.lock();
            if (!self || !s) return;
            if (self->run_ != run || !self->exportingPreview_) {
                RH_LOG(Info) << "live moment: an export of a re-shot moment ended; nothing follows";
                return;
            }
            auto preview = std::move(self->exportingPreview_);
            self->exportingPreview_.reset();
            self->exportEnded(*s, preview, status, output);
        });
    });
}

void RHCaptureLiveMomentBranch::exportEnded(RHCaptureViewController& screen,
                                            const std::shared_ptr<ViewController>& preview, int status,
                                            const std::optional<std::string>& outputURL) {
    // Done ahead of the status check, so the stills are let go after a failed export too.
    if (auto recorder = screen.captureManager()) recorder->resetRecordedImages();
    std::weak_ptr<RHCaptureViewController> weakScreen = weakLiveScreenOf(screen);
    RunLoop::main().postAfter(kControlsDelay, [weakScreen] {
        if (auto s = weakScreen.lock()) s->showControlsAfterFinish();
    });
    if (status != int(AssetExportSessionStatus::Completed) || !outputURL) {
        RH_LOG(Error) << "live moment: the loop's export ended with status " << status;
        screen.showRecordingFailure();
        return;
    }
    const MediaTime duration = URLAsset::make(*outputURL)->duration();
    // A length that is not numeric becomes NaN, which repeatedLoop refuses together with infinite
    // and too short values.
    const double seconds = duration.isNumeric() ? duration.seconds() : std::nan("");
    std::optional<std::vector<std::string>> clips = repeatedLoop(*outputURL, seconds);
    // No value means a broken length and shows the failure; an empty list, handled further down,
    // means a loop too long to repeat and shows no alert.
    if (!clips) {
        RH_LOG(Error) << "live moment: the loop's length reads as " << seconds << " s";
        screen.showRecordingFailure();
        return;
    }
    if (auto w = screen.waitIndicator()) {
        w->startAnimating();
        w->setHidden(true);
    }
    if (auto k = screen.klippet()) {
        k->setMovieURL(std::string(RHCaptureViewController::kHaveEmptyMovie));
        // Type 3 is the value the preview screen's isLiveMoment tests.
        k->setKlippetTypeValue(3);
    }
    auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get());
    if (input) input->setVideoClips(*clips);
    if (screen.songPlayer()) screen.songPlayer()->pause();
    if (clips->empty()) {
        RH_LOG(Info) << "live moment: a loop of " << seconds << " s is too long to repeat; nothing is pushed";
        return;
    }
    if (input) {
        // Calling front is allowed here because the empty list has already returned. The entries
        // are one path repeated, so the first stands for the whole list.
        auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(clips->front());
        input->setPlaceHolder(thumbnail ? thumbnail->image() : nullptr);
    }
    screenToPush_ = preview;
    continueToPreview(screen);
}

std::optional<std::vector<std::string>> RHCaptureLiveMomentBranch::repeatedLoop(const std::string& path,
                                                                                 double seconds) {
    // The lower bound keeps the division away from zero and the list at 1500 entries at most (15 /
    // 0.01).
    if (!std::isfinite(seconds) || seconds < kShortestLoop) return std::nullopt;
    // A loop of 0.8 s gives 18.75, cut to 18 copies or 14.4 s; a loop of 20 s gives 0.75, cut to
    // none.
    const double count = std::floor(kLoopFill / seconds);
    return std::vector<std::string>(size_t(count), path);
}

}  // namespace rh
