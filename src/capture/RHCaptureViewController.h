// RHCaptureViewController: the camera screen on which a klippet is recorded. Root of the "Main"
// scene "captureNav" (an RHNavigationController carrying the klippet under creation).
//
// While the record button is held the klippet's song plays at the record speed and the process-wide
// recorder writes one clip per hold; the done button (or the maximum length) finishes the recorder
// and pushes the preview screen ("Main" "capturePreview") with the clip files. Modes: song (default),
// original sound (`setOriginalSoundCapture`: the microphone through the "mid" voice preset, speed 1),
// duet (`setDuetKlippet`), and the older recorder below system version 8 (no next clip, no re-seek,
// no marks).
//
// The duet and live-moment branches of the finish are hooks (RHCaptureFinishBranch); the "Main"
// scenes install RHCaptureDuetBranch and RHCaptureLiveMomentBranch. Unset, a duet or live-moment
// finish logs that its branch is missing and pushes nothing.
//
// Timing: every delay runs on the main run loop's clock (the virtual clock in tests); the 0.2 s wait
// before the automatic finish blocks the main thread on that clock (a virtual clock does not move
// while blocked, so it returns at once there).
//
// Main thread only (recorder and permission callbacks hop to the main queue).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/RHControlHUBScrollViewController.h"
#include "capture/RHWaveformView.h"
#include "media/RHCaptureManager.h"
#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/FilterImage.h"
#include "platform/media/Player.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class Klippet;
class RHCancellableDelayedAction;
class RHCaptureProgressBar;
class RHCaptureViewController;

// A branch of the finish that another screen owns (the duet composer, the live moment).
// `willFinish` runs in place of the wait indicator before the recorder is finished; `handOff` runs
// after the recorder finished without an error, with the preview screen already given the clips
// (and keepOriginalVoice in original-sound mode); it decides what to push. `stillRecorded` (live
// moment only) runs for each still the recorder reports, in place of the progress bar's update.
// `start` is the branch's own entry on the screen (the live-moment button); `didReshoot` runs after
// a re-shoot has reset the recorder and the controls, so the branch can drop what it shows.
// The branches are process-wide; they serve the one capture screen that exists at a time.
class RHCaptureFinishBranch {
public:
    virtual ~RHCaptureFinishBranch() = default;
    virtual void start(RHCaptureViewController& screen) { (void)screen; }
    virtual void didReshoot(RHCaptureViewController& screen) { (void)screen; }
    virtual void willFinish(RHCaptureViewController& screen) = 0;
    virtual void handOff(RHCaptureViewController& screen, const std::shared_ptr<ViewController>& preview) = 0;
    virtual void stillRecorded(RHCaptureViewController& screen, MediaTime stillCount) {
        (void)screen;
        (void)stillCount;
    }
};

// A preview layer on a capture session: shows the session's latest frame, aspect-filled.
class RHCameraPreviewLayer : public Layer {
public:
    explicit RHCameraPreviewLayer(std::shared_ptr<CaptureSession> session) : session_(std::move(session)) {}
    const std::shared_ptr<CaptureSession>& session() const { return session_; }
    // Takes the session's latest frame as the contents (nothing when there is none yet).
    void refresh();
    std::string_view typeName() const override { return "CaptureVideoPreviewLayer"; }

private:
    std::shared_ptr<CaptureSession> session_;
    SampleBufferRef lastFrame_;
};

class RHCaptureViewController : public ViewController,
                                public RHCaptureScreen,
                                public RHCaptureManagerDelegate,
                                public RHControlHUBScrollViewControllerDelegate {
public:
    static constexpr const char* kNavSceneIdentifier = "captureNav";
    static constexpr const char* kPreviewSceneIdentifier = "capturePreview";
    static constexpr const char* kVoicePanelSegue = "ae";
    static constexpr const char* kHaveEmptyMovie = "have empty movie";
    static constexpr const char* kWrongNavigationLog = RHNavigationController::kRequiredForKlippetLog;
    static constexpr double kSpeeds[5] = {4, 2, 1, 0.5, 0.25};
    static constexpr double kStartDelay = 0.25;           // press to recorder start
    static constexpr double kHideControlsDelay = 0.5;     // press to hiding the controls
    static constexpr double kQuickReleaseLimit = 0.5;     // a release within this shows the hint
    static constexpr double kSpeedHandOverDelay = 0.1;    // speed change to the recorder
    static constexpr double kFinishWait = 0.2;            // automatic stop to the finish
    static constexpr double kDoneThreshold = 1.0;         // seconds recorded before "done" shows
    static constexpr double kAutoStopFraction = 0.999;    // of the maximum
    static constexpr int kCountDownStart = 5;
    static constexpr uint64_t kLiveMomentMemory = 545259520;  // 520 MiB: more is needed
    static constexpr const char* kSettingsURL = "app-settings:";
    static constexpr const char* kPresetNames[6] = {"mid", "low", "high", "ghost", "hallow", "robot"};

    // The scene: the screen with its views, outlets and actions, and the "ae" voice strip.
    static std::shared_ptr<RHCaptureViewController> makeFromScene();
    // The "captureNav" scene: an RHNavigationController whose root is the screen.
    static std::shared_ptr<ViewController> makeNavigationFromScene();
    ~RHCaptureViewController() override;

    // YES while the capture screen whose view loaded last still exists.
    static bool isCapturing();
    // The deep-link entry: "caption" of "requestParams" (text only) on a random-song klippet.
    static void processScheme(const Value& argument);
    // Registers "processScheme:" of "RHCaptureViewController" with the router.
    static void registerSchemeHandler();

    // Branch hooks of the finish (nullptr clears them).
    static void setDuetBranch(std::shared_ptr<RHCaptureFinishBranch> branch);
    static void setLiveMomentBranch(std::shared_ptr<RHCaptureFinishBranch> branch);
    static void resetForTesting();

    // --- Inputs ---
    void setOriginalSoundCapture(bool originalSound) override { originalSoundCapture_ = originalSound; }
    bool originalSoundCapture() const { return originalSoundCapture_; }
    const std::shared_ptr<Klippet>& duetKlippet() const { return duetKlippet_; }
    void setDuetKlippet(std::shared_ptr<Klippet> klippet) override { duetKlippet_ = std::move(klippet); }
    // The klippet under creation, through the navigation controller (made there when missing).
    std::shared_ptr<Klippet> klippet();

    // --- Read-only state ---
    bool isDueting() const { return duetKlippet_ != nullptr; }
    bool isLiveMoment() const;
    static bool shouldUseOldCaptureBehavior();
    double recordSpeed() const;
    bool supportFlashlight() const;
    double videoMaxLength() const { return videoMaxLength_; }
    double maxDuration() const { return maxDuration_; }
    const std::shared_ptr<RHCaptureRecorder>& captureManager() const { return captureManager_; }
    const std::vector<std::string>& audioEffects() const { return audioEffects_; }
    bool writerClosed() const { return writerClosed_; }
    bool viewingTutorial() const { return viewingTutorial_; }
    bool cameraReady() const { return cameraReady_; }
    bool torchOn() const { return torchOn_; }
    bool tipShowing() const { return tipShowing_; }
    int countDown() const { return countDown_; }
    const std::shared_ptr<Player>& songPlayer() const { return songPlayer_; }
    bool startPending() const;
    // The live-moment preview runs (the live moment sets it); taps do not focus meanwhile.
    bool livePreviewRunning() const { return livePreviewRunning_; }
    void setLivePreviewRunning(bool running) { livePreviewRunning_ = running; }

    // --- Outlets ---
    std::shared_ptr<View> previewView() const { return previewView_.lock(); }
    std::shared_ptr<View> HUDView() const { return HUDView_.lock(); }
    std::shared_ptr<Button> recordButton() const { return recordButton_.lock(); }
    std::shared_ptr<Button> doneButton() const { return doneButton_.lock(); }
    std::shared_ptr<Button> cancelButton() const { return cancelButton_.lock(); }
    std::shared_ptr<SegmentedControl> recordSpeedSegmentControl() const { return recordSpeedSegmentControl_.lock(); }
    std::shared_ptr<Button> changeCameraButton() const { return changeCameraButton_.lock(); }
    std::shared_ptr<Button> flashButton() const { return flashButton_.lock(); }
    std::shared_ptr<ImageView> cameraIconImageView() const { return cameraIconImageView_.lock(); }
    std::shared_ptr<Button> clipMusicButton() const { return clipMusicButton_.lock(); }
    std::shared_ptr<Button> audioEffectControl() const { return audioEffectControl_.lock(); }
    std::shared_ptr<Button> deleteLastSegmentButton() const { return deleteLastSegmentButton_.lock(); }
    std::shared_ptr<Button> timerButton() const { return timerButton_.lock(); }
    std::shared_ptr<RHCaptureProgressBar> captureProgressBar() const { return captureProgressBar_.lock(); }
    std::shared_ptr<ActivityIndicatorView> waitIndicator() const { return waitIndicator_.lock(); }
    std::shared_ptr<View> captureTips() const { return captureTips_.lock(); }
    std::shared_ptr<View> timerHUD() const { return timerHUD_.lock(); }
    std::shared_ptr<Label> timerCountDownLabel() const { return timerCountDownLabel_.lock(); }
    std::shared_ptr<View> audioEffectHUD() const { return audioEffectHUD_.lock(); }
    std::shared_ptr<Label> audioFilterNameLabel() const { return audioFilterNameLabel_.lock(); }
    std::shared_ptr<View> waveformHUD() const { return waveformHUD_.lock(); }
    std::shared_ptr<RHWaveformView> waveformView() const { return waveformView_.lock(); }
    std::shared_ptr<View> takeLiveMomentButtonContainer() const { return takeLiveMomentButtonContainer_.lock(); }
    std::shared_ptr<Button> takeLiveMomentButton() const { return takeLiveMomentButton_.lock(); }
    // The live moment's views: the overlay holding its preview, the still shown, the flash layer.
    std::shared_ptr<View> livePhotoPreviewHUD() const { return livePhotoPreviewHUD_.lock(); }
    std::shared_ptr<ImageView> previewHUD() const { return previewHUD_.lock(); }
    std::shared_ptr<View> ghostView() const { return ghostView_.lock(); }
    const std::shared_ptr<RHControlHUBScrollViewController>& audioEffectContainer() const {
        return audioEffectContainer_;
    }
    const std::shared_ptr<RHCameraPreviewLayer>& cameraPreviewLayer() const { return previewLayer_; }

    // --- Actions (set-up and camera controls) ---
    void cancel();
    void switchCamera();
    void switchFlashTapped();
    void recordSpeedChanged();
    void retakeTapped();
    void resetUIControls();
    void updateDeleteButtonStatus();
    void updateTakeLiveMomentButtonStatus();
    void initFocus();
    void setFocus(GestureRecognizer& recognizer);
    void focusAt(Point viewPoint);
    Point transformViewLocationToCaptureLocation(Point viewPoint) const;
    Point transformCaptureLocationToViewLocation(Point capturePoint) const;
    // Closes the creation flow (deleting the klippet under creation).
    void closeFlow();
    // A blurred copy of the screen's stored camera picture; nothing when there is none (no part of
    // the app stores one).
    ImagePtr snapShot() const;
    void setCameraImage(std::optional<FilterImage> image) { cameraImage_ = std::move(image); }

    // --- Hold to record ---
    void touchDown();
    void touchUp();
    void touchUpQuickly();
    void timerTapped();
    void countForRecord();
    void retakeLastClip();
    void replayMusic();
    void updateProgressHistoryIndicators();
    void updateProgressBarWithRationalTime(MediaTime time);
    void appResignActive();
    void appBecomeActive();
    void captureManagerDidRecordedFrameAtRationalTime(RHCaptureRecorder& manager, MediaTime time) override;
    void captureManagerResetTimeAtRationalTime(RHCaptureRecorder& manager, MediaTime time) override;
    // The live-moment button: the live-moment branch's grab (nothing while the recorder is already
    // in live-moment mode).
    void takeLiveMoment();

    // --- Finish and hand-off ---
    void previewTapped();
    // "Ooops" / "Sorry, something went wrong. Failed to generate the video." with "re-shoot"
    // (which re-shoots); hides the wait indicator.
    void showRecordingFailure();
    // Shows the shooting controls a finish leaves (song-cut disabled), unhighlights the record
    // button and hides the done button.
    void showControlsAfterFinish();

    // --- Option panels ---
    void audioEffectTapped();
    void audioEffectDoneTapped();
    void clipMusicTapped();
    void clipMusicDoneTapped();
    void loadWaveform();
    void tapOnIndex(uint64_t index, RHControlHUBScrollViewController& strip) override;

    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    bool prefersStatusBarHidden() const override { return true; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    std::shared_ptr<RHCaptureViewController> self();
    void calculateVideoMaxLength();
    void askCameraAndAudioAccess();
    void showPermissionAlert(const std::string& title, const std::string& message);
    void setupCameraWhenReady();
    void addCameraOutputLayer();
    void updateFlashButtonVisibility();
    void initBGMPlayer();
    void initTapFocus();
    void showFocusAnimationAtPoint(Point point);
    void setShootingControlsHidden(bool hidden);
    void showShootingControlsAfterRelease();
    void seekSongTo(double seconds);
    void finishRecording();
    void handOff();
    std::shared_ptr<RHCaptureFinishBranch> currentBranch() const;
    void showTutorialIfNeeded();

    // Inputs.
    std::weak_ptr<Klippet> klippet_;
    bool navigationErrorLogged_ = false;  // the missing-flow error line, once per screen
    std::shared_ptr<Klippet> duetKlippet_;
    bool originalSoundCapture_ = false;

    // Working state.
    double videoMaxLength_ = 0;
    double maxDuration_ = 0;
    std::shared_ptr<RHCaptureRecorder> captureManager_;
    std::vector<std::string> audioEffects_;
    bool writerClosed_ = false;
    bool finishing_ = false;  // previewTapped ran for this recording
    std::optional<FilterImage> cameraImage_;
    bool viewingTutorial_ = false;
    bool cameraReady_ = false;
    bool torchOn_ = false;
    bool livePreviewRunning_ = false;
    std::shared_ptr<Player> songPlayer_;
    std::optional<double> touchDownTime_;
    std::shared_ptr<RHCancellableDelayedAction> startHandle_;
    bool tipShowing_ = false;
    bool handFreePressFlag_ = false;
    bool handFreeReleaseFlag_ = false;
    std::shared_ptr<Timer> handFreeTimer_;
    int countDown_ = kCountDownStart;
    std::shared_ptr<RHCameraPreviewLayer> previewLayer_;
    std::shared_ptr<Timer> previewTimer_;
    std::shared_ptr<GestureRecognizer> focusRecognizer_;
    bool observing_ = false;

    // Outlets.
    std::weak_ptr<View> previewView_, HUDView_, captureTips_, timerHUD_, audioEffectHUD_, waveformHUD_,
        takeLiveMomentButtonContainer_, livePhotoPreviewHUD_, ghostView_;
    std::weak_ptr<ImageView> previewHUD_;
    std::weak_ptr<Button> takeLiveMomentButton_;
    std::weak_ptr<Button> recordButton_, doneButton_, cancelButton_, changeCameraButton_, flashButton_,
        clipMusicButton_, audioEffectControl_, deleteLastSegmentButton_, timerButton_;
    std::weak_ptr<SegmentedControl> recordSpeedSegmentControl_;
    std::weak_ptr<ImageView> cameraIconImageView_;
    std::weak_ptr<RHCaptureProgressBar> captureProgressBar_;
    std::weak_ptr<ActivityIndicatorView> waitIndicator_;
    std::weak_ptr<Label> timerCountDownLabel_, audioFilterNameLabel_;
    std::weak_ptr<RHWaveformView> waveformView_;
    std::shared_ptr<RHControlHUBScrollViewController> audioEffectContainer_;
};

}  // namespace rh
