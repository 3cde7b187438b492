/*
 * Runs the hold-to-record camera screen: it builds its views in code, sets up the shared recorder,
 * turns presses of the record button into clips and passes the finished clips to a preview screen.
 * A press goes through touchDown, which schedules the recorder's start, and touchUp, which pauses
 * it and closes the clip. Frame callbacks move the progress bar until the done button or the
 * maximum length leads to previewTapped, finishRecording and handOff. captureManager_ stays null
 * until the posted work of setupCameraWhenReady has run, so methods test it before use. Duets and
 * live moments leave through branch objects kept in process-wide state, and writerClosed_ and
 * finishing_ stop one recording from ending twice.
 */
#include "capture/RHCaptureViewController.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "capture/RHCancellableDelayedAction.h"
#include "capture/RHCaptureProgressBar.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "capture/RHShootGuideViewController.h"
#include "common/RHWeakTimer.h"
#include "content/RHKlippetFactory.h"
#include "content/RHSongCacheUtil.h"
#include "content/RHVideoUtil.h"
#include "media/RHAVUIEffect.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Asset.h"
#include "platform/media/CaptureDevice.h"
#include "platform/graphics/ImageEffects.h"
#include "platform/media/Filter.h"
#include "platform/media/FilterImage.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/UIHelpers.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace capture_screen {

// Ticks per second for song seeks: a start of 1.5 seconds becomes 900 ticks of 1/600 second.
constexpr int32_t kSongTimescale = 600;
// A tip takes 0.3 to grow, 2.0 to be read and 0.2 to shrink, so about 2.5 seconds in all.
// tipShowing_ stays set for that whole time and a further quick release starts no second tip.
constexpr double kTipGrowDuration = 0.3;
constexpr double kTipShowTime = 2.0;
constexpr double kTipShrinkDuration = 0.2;
constexpr double kFocusAnimationDuration = 0.8;
// The camera is exchanged 0.2 seconds into the 0.3 second flip, while the cover view is being
// turned in.
constexpr double kSwitchCameraDelay = 0.2;
constexpr double kFlipDuration = 0.3;
constexpr double kPresetNameShowTime = 1.0;
constexpr double kPresetNameFade = 0.2;
// A countdown digit stands for 0.3 seconds and then fades for 0.3, so it is gone 0.6 seconds into
// its one-second tick, before the next digit is set.
constexpr double kCountDownFadeDelay = 0.3;
constexpr double kCountDownFade = 0.3;
// Counted from the touchDown made by the countdown. Whether that press's own hide step already
// finds the flag set depends on whether kHideControlsDelay is longer than this.
constexpr double kHandFreeFlagDelay = 0.6;
constexpr double kPreviewRefreshInterval = 1.0 / 30;
constexpr const char* kPageName = "CaptureView";

// lastLoaded is weak on purpose: isCapturing asks whether it has expired, and a strong pointer
// would keep a closed screen alive. The branches are held strongly and stay until they are
// replaced or the state is reset.
struct ProcessState {
    std::weak_ptr<RHCaptureViewController> lastLoaded;
    std::shared_ptr<RHCaptureFinishBranch> duetBranch;
    std::shared_ptr<RHCaptureFinishBranch> liveMomentBranch;
};
ProcessState& processState() {
    // Allocated once and not deleted, so code that runs during process exit can still reach it.
    static auto* state = new ProcessState;  // main thread; lives for the process
    return *state;
}

std::string captureScreenText(std::string_view key) { return Bundle::main().localizedString(key); }

// The change from this tint to the next is made at kDoneThreshold in
// updateProgressBarWithRationalTime, at the same point where the done button is offered.
Color progressTintBelowOneSecond() { return AppColor::appTintColor(); }      // 255, 15, 80
Color progressTintFromOneSecond() { return Color::rgb255(25, 185, 154); }   // 25, 185, 154

// Blocks the main thread for `seconds` of the main loop's clock. A virtual clock does not move
// while the loop is blocked, so there is nothing to wait for.
void blockOnMainClock(double seconds) {
    if (RunLoop::main().isVirtual()) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The button joins the parent at once, so calls made later for the same parent stack their views
// above it. Without an image the button is left blank for the caller to fill.
std::shared_ptr<Button> makeButton(View& parent, Rect frame, const char* id, const char* image = nullptr) {
    auto button = std::make_shared<Button>(frame);
    button->setAccessibilityIdentifier(id);
    if (image) button->setImage(imageNamed(image), ControlStates::Normal);
    parent.addSubview(button);
    return button;
}

std::shared_ptr<Label> makeWhiteCentredLabel(View& parent, Rect frame, const char* id) {
    auto label = std::make_shared<Label>(frame);
    label->setAccessibilityIdentifier(id);
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color::white());
    parent.addSubview(label);
    return label;
}

std::shared_ptr<View> makePanel(View& parent, Rect frame, const char* id) {
    auto panel = std::make_shared<View>(frame);
    panel->setAccessibilityIdentifier(id);
    parent.addSubview(panel);
    return panel;
}

// An option panel over the controls: hidden at first, with its done button at the top right
// running `done` when tapped.
std::shared_ptr<View> makeOptionPanel(View& parent, Size screen, const char* id, const char* doneId,
                                      const char* doneAction, Control::Action done) {
    auto panel = makePanel(parent, Rect(0, screen.height - 160, screen.width, 160), id);
    panel->setHidden(true);
    // Ten points in from the right edge and five above the panel's top: on a 375 point wide screen
    // it spans x 325 to 365 and y -5 to 35 in the panel.
    auto doneButton = makeButton(*panel, Rect(screen.width - 50, -5, 40, 40), doneId, "capture_done");
    doneButton->addAction(doneAction, std::move(done), ControlEvent::TouchUpInside);
    return panel;
}

// Folds a missing klippet, a missing song and a song without a file path into one empty result, so
// callers need a single test before they make an asset.
std::optional<std::string> songPathOf(const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return std::nullopt;
    auto song = klippet->song();
    if (!song) return std::nullopt;
    return song->fileURLFullPath();
}

}  // namespace capture_screen

using namespace capture_screen;

// ---- Preview layer ----

void RHCameraPreviewLayer::refresh() {
    // Called by the preview timer about 30 times a second. It polls the session for its newest
    // frame instead of being told of new ones.
    if (!session_) return;
    auto frame = session_->latestFrame();
    // The frame is compared by identity with the last one shown, so a slow camera costs no
    // repeated conversion of the same picture.
    if (!frame || frame == lastFrame_ || !frame->imageBuffer()) return;
    // Remembered before the conversion, so a frame that cannot be turned into a bitmap is given up
    // rather than tried again on the next tick. The layer keeps its former picture.
    lastFrame_ = frame;
    auto bitmap = FilterImage::withPixelBuffer(frame->imageBuffer()).bitmap();
    if (!bitmap.ok()) return;
    setContents(Image::fromBitmap(std::move(*bitmap)));
}

// ---- Process-wide ----

RHCaptureViewController::~RHCaptureViewController() {
    // The observers were registered under this object's address, so the entries have to go before
    // the address becomes invalid. The timers are stopped here as well because the run loop would
    // go on firing them.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (handFreeTimer_) handFreeTimer_->invalidate();
    if (previewTimer_) previewTimer_->invalidate();
}

// True from viewDidLoad until the screen is destroyed, whether or not a recording is running.
bool RHCaptureViewController::isCapturing() { return !processState().lastLoaded.expired(); }

// The branch outlives the screens that use it. Passing null removes it, after which duet
// recordings find no branch and are not handed on.
void RHCaptureViewController::setDuetBranch(std::shared_ptr<RHCaptureFinishBranch> branch) {
    processState().duetBranch = std::move(branch);
}

void RHCaptureViewController::setLiveMomentBranch(std::shared_ptr<RHCaptureFinishBranch> branch) {
    processState().liveMomentBranch = std::move(branch);
}

// Assigning a fresh state drops both branches and makes isCapturing answer false, even if a screen
// from an earlier test is still alive.
void RHCaptureViewController::resetForTesting() { processState() = {}; }
RH_TESTING_RESET(Screens, [] { RHCaptureViewController::resetForTesting(); });

bool RHCaptureViewController::shouldUseOldCaptureBehavior() { return RHCaptureManager::shouldUseOldCaptureBehavior(); }

void RHCaptureViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass("RHCaptureViewController",
                                          {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                RHCaptureViewController::processScheme(argument);
                                            }}});
}

// Expects the caption under requestParams in the argument. A missing caption is accepted silently,
// one that is not text is logged and dropped, and the screen opens in both cases.
void RHCaptureViewController::processScheme(const Value& argument) {
    const Value& caption = argument["requestParams"]["caption"];
    auto klippet = RHKlippetFactory::produceRandomKlippet();
    if (klippet && caption.isString()) klippet->setCaption(caption.stringValue());
    if (!caption.isNull() && !caption.isString()) RH_LOG(Info) << "capture link: a caption that is not text is ignored";
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), kNavSceneIdentifier));
    // The cast gives null both when the scene is missing and when it is of another class, so one
    // test covers the two.
    if (!nav) {
        RH_LOG(Error) << "capture link: no \"" << kNavSceneIdentifier << "\" scene";
        return;
    }
    // Set before the navigation controller is presented, because the capture screen fetches its
    // klippet from there as it loads. Otherwise klippet() would insert a second, empty one.
    nav->setKlippet(klippet);
    ViewController* top = RHUIUtils::topMostController();
    if (!top) {
        RH_LOG(Info) << "capture link: nothing to present from yet";
        return;
    }
    top->presentViewController(nav, true);
}

// ---- Inputs and state ----

std::shared_ptr<RHCaptureViewController> RHCaptureViewController::self() {
    return std::static_pointer_cast<RHCaptureViewController>(shared());
}

// Looks in the weak cache first, then in the navigation controller, and inserts a new klippet if
// that has none. It can return null, so callers must test the result.
std::shared_ptr<Klippet> RHCaptureViewController::klippet() {
    if (auto k = klippet_.lock()) return k;
    // Only the app's own navigation controller carries the klippet; without one there is none.
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) {
        // Logged once per screen, since klippet() is called from many places and would repeat the
        // same line.
        if (!navigationErrorLogged_) RH_LOG(Error) << kWrongNavigationLog;
        navigationErrorLogged_ = true;
        return nullptr;
    }
    auto k = nav->klippet();
    if (!k) {
        auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
        if (!made.ok()) {
            RH_LOG(Error) << "capture: cannot make a klippet: " << made.error().debugDescription();
            return nullptr;
        }
        k = *made;
        // The navigation controller must take the new klippet here: klippet_ is a weak reference
        // and would not keep it for the next call.
        nav->setKlippet(k);
    }
    // Runs when the klippet is fetched from the navigation controller, not on calls answered from
    // the cache, so a later change of this value stays in place while the cache holds.
    k->setVideoSourceValue(1);
    klippet_ = k;
    return k;
}

bool RHCaptureViewController::isLiveMoment() const { return captureManager_ && captureManager_->liveMoment(); }

// Recording with original sound has one speed. Otherwise the speed comes from the selected
// segment, with index 2, labelled 1x, standing in when there is no control.
double RHCaptureViewController::recordSpeed() const {
    if (originalSoundCapture_) return 1.0;
    auto control = recordSpeedSegmentControl();
    int index = control ? control->selectedSegmentIndex() : 2;
    // A segmented control may report a negative index when nothing is selected, and the index can
    // also come from saved settings, so it is checked before it reaches the table.
    if (index < 0 || index >= int(std::size(kSpeeds))) return 1.0;
    return kSpeeds[index];
}

// Both are required because switchFlashTapped sets the torch mode and the flash mode together.
bool RHCaptureViewController::supportFlashlight() const {
    if (!captureManager_) return false;
    auto device = captureManager_->currentDevice();
    return device && device->hasTorch() && device->hasFlash();
}

bool RHCaptureViewController::startPending() const { return startHandle_ && startHandle_->isPending(); }

// ---- Scene ----

std::shared_ptr<ViewController> RHCaptureViewController::makeNavigationFromScene() {
    // The wrapper has to be the app's own navigation class: klippet() and closeFlow look for it by
    // type and do without a klippet under any other.
    return RHNavigationController::withRoot(makeFromScene());
}

// The views are created inside the builder callback, and the embed segue for the voice strip is
// added to the controller outside it. Control actions reach the screen through weak pointers.
std::shared_ptr<RHCaptureViewController> RHCaptureViewController::makeFromScene() {
    auto vc = ViewController::make<RHCaptureViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHCaptureViewController&>(c);
        std::weak_ptr<RHCaptureViewController> weak = self.self();
        // Turns a member function into a control action. The screen's views hold these actions, so
        // a strong pointer here would form a cycle and the screen would not be freed.
        auto bind = [weak](void (RHCaptureViewController::*action)()) {
            return [weak, action](Control&) {
                if (auto s = weak.lock()) ((*s).*action)();
            };
        };
        Size screen = Device::screenSize();
        auto view = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
        view->setAccessibilityIdentifier("captureView");
        view->setBackgroundColor(Color::black());

        auto preview = makePanel(*view, view->bounds(), "capturePreviewView");
        self.previewView_ = preview;

        auto hud = makePanel(*view, view->bounds(), "captureHUD");
        self.HUDView_ = hud;
        auto bar = std::make_shared<RHCaptureProgressBar>(Rect(0, 0, screen.width, 6));
        bar->setAccessibilityIdentifier("captureProgressBar");
        hud->addSubview(bar);
        self.captureProgressBar_ = bar;

        auto speeds = std::make_shared<SegmentedControl>(std::vector<std::string>{"4x", "2x", "1x", "1/2", "1/4"});
        speeds->setFrame(Rect(20, screen.height - 190, screen.width - 40, 30));
        speeds->setAccessibilityIdentifier("recordSpeed");
        // Matches the 1x label and holds until setupCameraWhenReady applies a saved choice.
        speeds->setSelectedSegmentIndex(2);
        speeds->addAction("recordSpeedChanged:", bind(&RHCaptureViewController::recordSpeedChanged),
                          ControlEvent::ValueChanged);
        hud->addSubview(speeds);
        self.recordSpeedSegmentControl_ = speeds;

        auto changeCamera = makeButton(*hud, Rect(screen.width - 50, 16, 40, 40), "changeCamera", "capture_switch_camera");
        changeCamera->addAction("switchCamera:", bind(&RHCaptureViewController::switchCamera),
                                ControlEvent::TouchUpInside);
        self.changeCameraButton_ = changeCamera;
        auto flash = makeButton(*hud, Rect(screen.width - 100, 16, 40, 40), "flash", "capture_flash");
        flash->setImage(imageNamed("capture_flash_on"), ControlStates::Selected);
        flash->addAction("switchFlashTapped:", bind(&RHCaptureViewController::switchFlashTapped),
                         ControlEvent::TouchUpInside);
        self.flashButton_ = flash;
        auto icon = std::make_shared<ImageView>(Rect(screen.width / 2 - 15, 20, 30, 30));
        icon->setImage(imageNamed("capture_camera"));
        icon->setAccessibilityIdentifier("cameraIcon");
        hud->addSubview(icon);
        self.cameraIconImageView_ = icon;
        auto clipMusic = makeButton(*hud, Rect(10, 16, 40, 40), "clipMusic", "capture_song_cut");
        clipMusic->addAction("clipMusicTapped:", bind(&RHCaptureViewController::clipMusicTapped),
                             ControlEvent::TouchUpInside);
        self.clipMusicButton_ = clipMusic;
        auto voice = makeButton(*hud, Rect(60, 16, 40, 40), "audioEffect", "capture_voice");
        voice->addAction("audioEffectTapped:", bind(&RHCaptureViewController::audioEffectTapped),
                         ControlEvent::TouchUpInside);
        self.audioEffectControl_ = voice;
        auto timer = makeButton(*hud, Rect(20, screen.height - 110, 50, 50), "timer", "capture_timer");
        timer->addAction("timerTapped:", bind(&RHCaptureViewController::timerTapped), ControlEvent::TouchUpInside);
        self.timerButton_ = timer;
        auto deleteLast = makeButton(*hud, Rect(screen.width - 70, screen.height - 155, 50, 40), "deleteLastSegment", "capture_delete_last");
        deleteLast->addAction("retakeLastClip", bind(&RHCaptureViewController::retakeLastClip),
                              ControlEvent::TouchUpInside);
        self.deleteLastSegmentButton_ = deleteLast;
        // The container, not the button inside it, is what gets hidden or made transparent when
        // live moments are not on offer.
        auto live = makePanel(*hud, Rect(screen.width - 70, screen.height - 110, 50, 50), "takeLiveMomentContainer");
        self.takeLiveMomentButtonContainer_ = live;
        auto takeLive = makeButton(*live, live->bounds(), "takeLiveMoment", "capture_live_moment");
        takeLive->addAction("takeLiveMoment", bind(&RHCaptureViewController::takeLiveMoment),
                            ControlEvent::TouchUpInside);
        self.takeLiveMomentButton_ = takeLive;
        auto record = makeButton(*hud, Rect(screen.width / 2 - 40, screen.height - 125, 80, 80), "record", "capture_record");
        record->setImage(imageNamed("capture_record_held"), ControlStates::Highlighted);
        record->addAction("touchDown:", bind(&RHCaptureViewController::touchDown), ControlEvent::TouchDown);
        // Every release runs both release actions: inside, outside and a cancelled touch.
        constexpr ControlEvents releases = ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside |
                                           ControlEvent::TouchCancel;
        record->addAction("touchUp:", bind(&RHCaptureViewController::touchUp), releases);
        record->addAction("touchUpQuickly:", bind(&RHCaptureViewController::touchUpQuickly), releases);
        self.recordButton_ = record;
        auto tips = makePanel(*hud, Rect(screen.width / 2 - 100, screen.height - 170, 200, 30), "captureTips");
        self.captureTips_ = tips;

        // Done and cancel hang on the root view rather than the HUD, so hiding the HUD does not
        // hide them. The option panels therefore hide the cancel button separately.
        auto done = makeButton(*view, Rect(screen.width - 70, screen.height - 50, 60, 40), "done", "capture_done");
        done->addAction("previewTapped:", bind(&RHCaptureViewController::previewTapped), ControlEvent::TouchUpInside);
        self.doneButton_ = done;
        auto cancel = makeButton(*view, Rect(10, screen.height - 50, 40, 40), "cancel", "capture_back");
        cancel->addAction("cancel:", bind(&RHCaptureViewController::cancel), ControlEvent::TouchUpInside);
        self.cancelButton_ = cancel;
        auto wait = std::make_shared<ActivityIndicatorView>();
        wait->setFrame(Rect(screen.width / 2 - 20, screen.height / 2 - 20, 40, 40));
        wait->setAccessibilityIdentifier("waitIndicator");
        view->addSubview(wait);
        self.waitIndicator_ = wait;

        // The live moment: a flash over the camera and the overlay showing the stills.
        auto ghost = makePanel(*view, view->bounds(), "ghostView");
        ghost->setBackgroundColor(Color::white());
        ghost->setAlpha(0);
        // The flash view covers the whole screen above the record button, so it must let touches
        // through.
        ghost->setUserInteractionEnabled(false);
        self.ghostView_ = ghost;
        auto livePreview = makePanel(*view, view->bounds(), "livePhotoPreviewHUD");
        livePreview->setBackgroundColor(Color::black());
        livePreview->setHidden(true);
        livePreview->setUserInteractionEnabled(false);
        auto still = std::make_shared<ImageView>(livePreview->bounds());
        still->setAccessibilityIdentifier("previewHUD");
        livePreview->addSubview(still);
        self.livePhotoPreviewHUD_ = livePreview;
        self.previewHUD_ = still;

        auto timerHud = makePanel(*view, view->bounds(), "timerHUD");
        timerHud->setHidden(true);
        auto countDown = makeWhiteCentredLabel(
            *timerHud, Rect(screen.width / 2 - 50, screen.height / 2 - 50, 100, 100), "timerCountDown");
        self.timerHUD_ = timerHud;
        self.timerCountDownLabel_ = countDown;

        auto voicePanel = makeOptionPanel(*view, screen, "audioEffectHUD", "audioEffectDone", "audioEffectDoneTapped:",
                                          bind(&RHCaptureViewController::audioEffectDoneTapped));
        // The segue's container callback finds this view by its accessibility identifier, so the
        // two strings have to stay the same or the voice strip gets no container.
        auto strip = makePanel(*voicePanel, Rect(0, 40, screen.width, 110), "audioEffectStrip");
        self.audioEffectHUD_ = voicePanel;
        auto presetName =
            makeWhiteCentredLabel(*view, Rect(0, screen.height / 2 - 20, screen.width, 40), "audioFilterName");
        presetName->setAlpha(0);
        self.audioFilterNameLabel_ = presetName;

        auto songCut = makeOptionPanel(*view, screen, "waveformHUD", "clipMusicDone", "clipMusicDoneTapped:",
                                       bind(&RHCaptureViewController::clipMusicDoneTapped));
        auto waveform = RHWaveformView::make(Rect(0, 40, screen.width, 110));
        waveform->setAccessibilityIdentifier("waveform");
        songCut->addSubview(waveform);
        self.waveformView_ = waveform;
        self.waveformHUD_ = songCut;
        (void)strip;
        return view;
    });
    SegueDefinition voiceStrip;
    voiceStrip.identifier = kVoicePanelSegue;
    voiceStrip.kind = SegueKind::Embed;
    voiceStrip.storyboard = AppStoryboard::mainStoryboard();
    voiceStrip.scene = RHControlHUBScrollViewController::kSceneIdentifier;
    // Searches the panel's direct children and returns null if the panel or the strip is not
    // there.
    voiceStrip.container = [](ViewController& source) -> std::shared_ptr<View> {
        auto hud = static_cast<RHCaptureViewController&>(source).audioEffectHUD();
        if (!hud) return nullptr;
        for (const auto& sub : hud->subviews())
            if (sub->accessibilityIdentifier() == "audioEffectStrip") return sub;
        return nullptr;
    };
    vc->addSegue(std::move(voiceStrip));
    return vc;
}

// ---- Loading, appearing, disappearing ----

void RHCaptureViewController::calculateVideoMaxLength() {
    // Starts from the configured maximum and lets a shorter song lower it. With a maximum of 15
    // seconds, a song of 9.5 gives 9.5 and a song of 30 leaves 15. Original-sound recordings keep
    // the configured value.
    videoMaxLength_ = RHVideoSettingsHelper::maxVideoSeconds();
    if (originalSoundCapture_) return;
    auto path = songPathOf(klippet());
    if (!path) return;
    auto asset = URLAsset::make(*path);
    MediaTime duration = asset->duration();
    // An asset whose length is unknown or indefinite has no usable number of seconds, so the
    // configured maximum stands.
    if (!duration.isNumeric()) return;
    double seconds = duration.seconds();
    if (std::isfinite(seconds) && seconds > 0 && seconds < videoMaxLength_) videoMaxLength_ = seconds;
}

void RHCaptureViewController::viewDidLoad() {
    // From here on isCapturing answers true.
    processState().lastLoaded = self();
    // The image caches are main-thread objects: their memory is emptied on the next turn.
    RunLoop::main().post([] {
        ImageCaches::imageCache()->clearMemory();
        ImageCaches::animatedImageCache()->clearMemory();
    });
    if (auto tips = captureTips()) tips->setHidden(true);
    // With the old behaviour touchUp does not close a clip on release, so the button for deleting
    // the last one is made invisible.
    if (shouldUseOldCaptureBehavior())
        if (auto b = deleteLastSegmentButton()) b->setAlpha(0);
    // Must run before the camera set-up, which copies the result into maxDuration_, the length
    // that progress and the automatic stop are measured against.
    calculateVideoMaxLength();
    auto* navigation = navigationController();
    // As the only screen of its stack, or without a stack, it has no page to go back to, so the
    // button shows a close image instead of the back image.
    if (!navigation || navigation->viewControllers().size() == 1)
        if (auto b = cancelButton()) b->setImage(imageNamed("close"), ControlStates::Normal);

    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<RHCaptureViewController> weak = self();
    center.addObserver(this, std::string(kApplicationWillResignActiveNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) s->appResignActive();
    });
    center.addObserver(this, std::string(kApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) s->appBecomeActive();
    });
    observing_ = true;

    if (CaptureAuthorization::status(MediaType::Video) == CaptureAuthorizationStatus::Authorized) {
        cameraReady_ = true;
        // Its work is posted to the main loop and so runs after this method has filled
        // audioEffects_ below. Done directly, it would find no voice preset to start with.
        setupCameraWhenReady();
    } else {
        // Leaves the request for access to viewDidAppear, which asks when this flag is false.
        cameraReady_ = false;
    }
    updateFlashButtonVisibility();
    if (originalSoundCapture_) {
        // Emptied first so that loading the view again does not list the presets twice. A preset
        // missing from the bundle is logged and left out.
        audioEffects_.clear();
        for (const char* name : kPresetNames) {
            auto path = Bundle::main().pathForResource(name, "rhae");
            if (path)
                audioEffects_.push_back(*path);
            else
                RH_LOG(Error) << "capture: the voice preset \"" << name << ".rhae\" is missing";
        }
    }
}

void RHCaptureViewController::updateFlashButtonVisibility() {
    auto flash = flashButton();
    if (!flash) return;
    // During viewDidLoad captureManager_ is not set yet, so the shared recorder is asked about the
    // camera instead. With no device at all the button is hidden.
    auto recorder = captureManager_ ? captureManager_ : RHCaptureManager::sharedManager();
    auto device = recorder ? recorder->currentDevice() : nullptr;
    bool back = device && device->position() == CaptureDevicePosition::Back;
    bool torchAndFlash = device && device->hasTorch() && device->hasFlash();
    flash->setHidden(!(back && torchAndFlash));
}

void RHCaptureViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto flash = flashButton()) flash->setSelected(false);
    // The flag and the button's selected state are reset together, because switchFlashTapped works
    // out the next state from the flag and not from the device.
    torchOn_ = false;
    updateFlashButtonVisibility();
    // Drops what a hands-free recording may have left behind, so the first press after coming back
    // is treated as an ordinary one.
    handFreePressFlag_ = false;
    handFreeReleaseFlag_ = false;
    if (auto* navigation = navigationController()) {
        // Keeps a swipe from the screen's edge from popping the screen without going through the
        // cancel sheet.
        if (auto pop = navigation->interactivePopGestureRecognizer()) pop->setEnabled(false);
        navigation->setNavigationBarHidden(true, false);
    }
    // Comes before the tutorial because it shows the HUD and the live-moment container, while the
    // tutorial hides everything in the HUD but the record button and the camera icon.
    resetUIControls();
    showTutorialIfNeeded();
    if (isDueting()) {
        if (auto b = clipMusicButton()) b->setEnabled(false);
        if (auto b = doneButton()) b->setHidden(true);
    }
}

// Shown until it has been completed once. It strips the screen down to the record button and the
// camera icon, and its completion brings the controls back.
void RHCaptureViewController::showTutorialIfNeeded() {
    if (RHConfigurationUtil::sharedInstance().shownCaptureSwipeTutorial().boolValue()) return;
    auto hud = HUDView();
    auto record = recordButton();
    if (auto b = cancelButton()) b->setHidden(true);
    if (hud)
        for (const auto& sub : hud->subviews())
            if (sub != record) sub->setHidden(true);
    if (auto icon = cameraIconImageView()) icon->setHidden(false);
    // Set before the call, so that a completion which runs during the call can clear it. While it
    // is set, appResignActive does nothing.
    viewingTutorial_ = true;
    std::weak_ptr<RHCaptureViewController> weak = self();
    bool shown = showCameraTutorialWithCompletion(*this, [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->viewingTutorial_ = false;
        // Saved on completion and not on display, so a tutorial that was broken off is offered
        // again at the next appearance.
        RHConfigurationUtil::sharedInstance().setShownCaptureSwipeTutorial(Value(true));
        // Showing every view of the HUD at once also reveals ones that should stay hidden, so the
        // lines that follow hide the tip, the done button and the wait indicator again and recheck
        // the song button.
        if (auto h = s->HUDView())
            for (const auto& sub : h->subviews()) sub->setHidden(false);
        if (auto tips = s->captureTips()) tips->setHidden(true);
        if (auto b = s->doneButton()) b->setHidden(true);
        if (auto w = s->waitIndicator()) w->setHidden(true);
        if (auto b = s->cancelButton()) b->setHidden(false);
        if (auto b = s->clipMusicButton()) {
            auto k = s->klippet();
            b->setHidden(!RHSongCacheUtil::canCutSong(k ? k->song() : nullptr));
        }
        if (s->isDueting()) {
            if (auto b = s->clipMusicButton()) b->setEnabled(false);
            if (auto b = s->doneButton()) b->setHidden(true);
        }
    });
    if (!shown) viewingTutorial_ = false;
}

void RHCaptureViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Undone in viewWillDisappear, so that the idle timer is off just for the time the camera is
    // in use.
    Application::shared().setIdleTimerDisabled(true);  // no idle sleep while the camera is up
    (void)AudioSession::sharedInstance().setCategory(originalSoundCapture_ ? AudioSessionCategory::PlayAndRecord
                                                                           : AudioSessionCategory::Playback);
    RHAnalyticsUtil::beginLogPageView(kPageName);
    if (!cameraReady_) askCameraAndAudioAccess();
    view()->setNeedsLayout();
    initBGMPlayer();
    // This runs at each appearance, but the waveform is loaded just while it has no audio. Loading
    // again would throw away the part of the song the user picked in it.
    if (auto waveform = waveformView(); waveform && waveform->audioURL().empty()) loadWaveform();
    if (captureManager_) {
        // Clearing first keeps a second appearance from registering the recorder's background
        // observer twice.
        captureManager_->clearUpBackgroundObserver();
        captureManager_->setUpBackgroundObserver();
        initTapFocus();
    }
}

void RHCaptureViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // A hands-free recording sets the highlight from code and no finger lifts to clear it.
    if (auto b = recordButton()) b->setHighlighted(false);
    Application::shared().setIdleTimerDisabled(false);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

void RHCaptureViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    auto& settings = RHConfigurationUtil::sharedInstance();
    // setupCameraWhenReady reads this index back, so the chosen speed carries over to the next
    // time the screen is opened.
    if (auto control = recordSpeedSegmentControl())
        settings.setSelectedSpeedIndex(Value(int64_t(control->selectedSegmentIndex())));
    if (captureManager_) {
        auto device = captureManager_->currentDevice();
        settings.setUsingFrontFacingCamera(Value(device && device->position() == CaptureDevicePosition::Front));
    }
    RHAnalyticsUtil::endLogPageView(kPageName);
    if (captureManager_) {
        captureManager_->clearUpBackgroundObserver();
        if (auto session = captureManager_->session()) session->stopRunning();
    }
}

// ---- Permissions and camera set-up ----

void RHCaptureViewController::askCameraAndAudioAccess() {
    // The microphone is asked for when the original sound is recorded, the camera in every case. A
    // refusal of either leads to the permission alert, and granting the camera starts the set-up
    // that viewDidLoad had left out.
    std::weak_ptr<RHCaptureViewController> weak = self();
    if (originalSoundCapture_) {
        CaptureAuthorization::requestAccess(MediaType::Audio, [weak](bool granted) {
            if (granted) return;
            // The answer may arrive on another thread, and the alert and the screen belong to the
            // main one. The weak pointer covers a screen closed before the user answered.
            RunLoop::main().post([weak] {
                if (auto s = weak.lock())
                    s->showPermissionAlert(
                        "Grant microphone permission",
                        "failed to open microphone, please grant microphone permission to reelhop in iOS Settings");
            });
        });
    }
    CaptureAuthorization::requestAccess(MediaType::Video, [weak](bool granted) {
        RunLoop::main().post([weak, granted] {
            auto s = weak.lock();
            if (!s) return;
            if (granted) {
                s->setupCameraWhenReady();
                s->cameraReady_ = true;
            } else {
                s->showPermissionAlert("Grant camera permission",
                                       "failed to open camera, please grant camera permission to reelhop in iOS Settings");
            }
        });
    });
}

// The texts are localization keys as well as the English wording, so changing one here also breaks
// its link to the translations.
void RHCaptureViewController::showPermissionAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(captureScreenText(title), captureScreenText(message));
    std::weak_ptr<RHCaptureViewController> weak = self();
    alert->addButton(
        captureScreenText("OK"),
        [weak] {
            // The screen is of no use without the permission, so confirming leaves it and deletes
            // its klippet. The settings button does not close the flow.
            if (auto s = weak.lock()) s->closeFlow();
        },
        AlertButtonRole::Cancel);
    // Apps can open their own settings page from iOS 8 on, so older systems get the confirm button
    // alone.
    if (Device::systemVersionAtLeast("8"))
        alert->addButton(captureScreenText("go to Settings now"), [] { Application::shared().openURL(kSettingsURL); });
    alert->show();
}

// Prepares the shared recorder in one posted step: delegate, limits, a fresh writer, the running
// session, the preview layer, then speed and voice preset. Since the recorder is shared, the
// settings an earlier screen left in it are overwritten here.
void RHCaptureViewController::setupCameraWhenReady() {
    std::weak_ptr<RHCaptureViewController> weak = self();
    RunLoop::main().post([weak] {
        auto s = weak.lock();
        if (!s) return;
        auto recorder = RHCaptureManager::sharedManager();
        if (!recorder) {
            RH_LOG(Error) << "capture: no recorder";
            return;
        }
        recorder->setDelegate(std::static_pointer_cast<RHCaptureManagerDelegate>(s));
        // Copied once, so a recording is measured against the same length from its start to its
        // end.
        s->maxDuration_ = s->videoMaxLength_;
        recorder->clearUpBackgroundObserver();
        recorder->setUpBackgroundObserver();
        recorder->setRecordVoice(s->originalSoundCapture_);
        // Cleared before the writer reset and set again at the end, so a preset left by an earlier
        // recording does not carry over when this one has none.
        recorder->setAudioEffectURL(std::nullopt);
        recorder->resetWriter();
        // A fresh writer goes with both flags cleared. With writerClosed_ still set, the automatic
        // stop would not fire and the done button would stay hidden.
        s->writerClosed_ = false;
        s->finishing_ = false;
        if (auto session = recorder->session()) session->startRunning();
        // Until this line touchUp returns at once and a press records nothing.
        // addCameraOutputLayer below also needs it set.
        s->captureManager_ = recorder;
        s->addCameraOutputLayer();
        auto& settings = RHConfigurationUtil::sharedInstance();
        Value saved = settings.selectedSpeedIndex();
        // Nothing has been saved on first use, and the control then keeps its 1x default.
        if (!saved.isNull())
            if (auto control = s->recordSpeedSegmentControl()) control->setSelectedSegmentIndex(int(saved.int64Value()));
        // Called by hand because setting the index from code does not send the control's
        // value-changed event, and the recorder would not hear of the saved speed.
        s->recordSpeedChanged();
        recorder->setAudioEffectURL(s->audioEffects_.empty() ? std::nullopt
                                                             : std::optional<std::string>(s->audioEffects_.front()));
        s->updateFlashButtonVisibility();
    });
}

void RHCaptureViewController::addCameraOutputLayer() {
    auto preview = previewView();
    if (!preview || !captureManager_) return;
    // The set-up can run more than once. Removing the old layer and stopping the old timer keeps
    // layers from piling up and being refreshed side by side.
    if (previewLayer_) previewLayer_->removeFromSuperlayer();
    previewLayer_ = std::make_shared<RHCameraPreviewLayer>(captureManager_->session());
    previewLayer_->setFrame(preview->bounds());
    preview->layer().addSublayer(previewLayer_);
    if (previewTimer_) previewTimer_->invalidate();
    std::weak_ptr<RHCameraPreviewLayer> weakLayer = previewLayer_;
    // The timer holds the layer weakly and ends itself once the layer is gone. Common modes keep
    // it firing while a touch is tracked, which is the normal state here with a finger on the
    // record button.
    previewTimer_ = Timer::scheduled(
        RunLoop::main(), kPreviewRefreshInterval, true,
        [weakLayer](Timer& timer) {
            if (auto layer = weakLayer.lock())
                layer->refresh();
            else
                timer.invalidate();
        },
        TimerModes::Common);
}

// ---- Controls ----

void RHCaptureViewController::resetUIControls() {
    // Returns the controls to how they look before anything is recorded. It is used on appearing
    // and for a re-shoot, so it also has to undo what the automatic stop did, such as disabling
    // the record button.
    if (auto v = audioEffectHUD()) v->setHidden(true);
    if (auto v = HUDView()) v->setHidden(false);
    if (auto bar = captureProgressBar()) {
        bar->setProgress(0);
        bar->setTintColor(progressTintBelowOneSecond());
        bar->setAlpha(1);
    }
    if (auto b = recordButton()) b->setEnabled(true);
    if (auto b = doneButton()) b->setHidden(true);
    if (auto w = waitIndicator()) w->setHidden(true);
    if (auto w = waveformHUD()) w->setHidden(true);
    if (auto b = clipMusicButton()) {
        auto k = klippet();
        b->setHidden(!RHSongCacheUtil::canCutSong(k ? k->song() : nullptr));
        b->setEnabled(!isDueting());
        // Transparency is used here instead of the hidden flag because setShootingControlsHidden
        // switches that flag around every press. An alpha of 0 survives this and keeps the button
        // out of sight for original-sound recordings.
        b->setAlpha(originalSoundCapture_ ? 0 : 1);
    }
    if (auto c = recordSpeedSegmentControl()) c->setAlpha(originalSoundCapture_ ? 0 : 1);
    if (auto b = audioEffectControl()) b->setAlpha(0);
    if (auto v = takeLiveMomentButtonContainer()) v->setHidden(false);
    updateTakeLiveMomentButtonStatus();
    updateDeleteButtonStatus();
}

void RHCaptureViewController::updateDeleteButtonStatus() {
    if (auto b = deleteLastSegmentButton())
        b->setAlpha(captureManager_ && captureManager_->canRemoveLastClip() ? 1 : 0);
}

// Live moments are offered for original-sound recordings on iOS 9 or later, on devices with more
// memory than kLiveMomentMemory and while there is no clip to remove. The first clip therefore
// takes the offer away, and deleting the clips can bring it back.
void RHCaptureViewController::updateTakeLiveMomentButtonStatus() {
    auto container = takeLiveMomentButtonContainer();
    if (!container) return;
    bool offered = originalSoundCapture_ && Device::systemVersionAtLeast("9") &&
                   Device::physicalMemory() > kLiveMomentMemory &&
                   !(captureManager_ && captureManager_->canRemoveLastClip());
    container->setAlpha(offered ? 1 : 0);
}

// The speed is read now and handed to the recorder after a delay. Each change posts its own value,
// so after two quick changes the later one is applied last.
void RHCaptureViewController::recordSpeedChanged() {
    double speed = recordSpeed();
    std::weak_ptr<RHCaptureViewController> weak = self();
    RunLoop::main().postAfter(kSpeedHandOverDelay, [weak, speed] {
        auto s = weak.lock();
        if (s && s->captureManager_) s->captureManager_->setRecordSpeed(speed);
    });
    char label[32];
    std::snprintf(label, sizeof label, "%.2f", speed);
    RHAnalyticsUtil::event("capature_speed", std::string(label));
}

// ---- Focus ----

void RHCaptureViewController::initTapFocus() {
    // viewDidAppear calls this at every appearance. The test keeps a second recognizer from being
    // added, which would focus twice for one tap.
    if (!focusRecognizer_) {
        std::weak_ptr<RHCaptureViewController> weak = self();
        focusRecognizer_ = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
            if (auto s = weak.lock()) s->setFocus(recognizer);
        });
        view()->addGestureRecognizer(focusRecognizer_);
    }
    // Until the tutorial has been completed the reticle is left out, so that it does not run over
    // it.
    if (RHConfigurationUtil::sharedInstance().shownCaptureSwipeTutorial().boolValue()) initFocus();
}

// Shows the reticle in the middle of the view as a sign of focus. The recorder's focus point is
// not changed here.
void RHCaptureViewController::initFocus() {
    Rect bounds = view()->bounds();
    showFocusAnimationAtPoint(Point{bounds.width() / 2, bounds.height() / 2});
}

void RHCaptureViewController::setFocus(GestureRecognizer& recognizer) {
    // A tap counts once it has ended, and taps are ignored while the stills of a live moment are
    // being played.
    if (recognizer.state() != GestureRecognizerState::Ended || livePreviewRunning_) return;
    focusAt(recognizer.locationInView(view().get()));
}

// The capture space runs from 0 to 1 and is turned a quarter against the portrait view, so the
// axes change places and one is reversed. In a 400 by 800 view a tap at (100, 200) gives x =
// 200/800 = 0.25 and y = 1 - 100/400 = 0.75.
Point RHCaptureViewController::transformViewLocationToCaptureLocation(Point viewPoint) const {
    Rect frame = const_cast<RHCaptureViewController*>(this)->view()->frame();
    return Point{viewPoint.y / frame.height(), 1 - viewPoint.x / frame.width()};
}

// The exact inverse of the method above: in a 400 by 800 view (0.25, 0.75) gives x = 400 - 0.75 *
// 400 = 100 and y = 0.25 * 800 = 200. A change to one of the two has to be made in the other.
Point RHCaptureViewController::transformCaptureLocationToViewLocation(Point capturePoint) const {
    Rect frame = const_cast<RHCaptureViewController*>(this)->view()->frame();
    return Point{frame.width() - capturePoint.y * frame.width(), capturePoint.x * frame.height()};
}

void RHCaptureViewController::focusAt(Point viewPoint) {
    if (captureManager_) captureManager_->setFocusAt(transformViewLocationToCaptureLocation(viewPoint));
    showFocusAnimationAtPoint(viewPoint);
}

// Of the 0.8 seconds, the first 0.2 shrink the reticle from double size and fade it in, it then
// stands until 0.5, and the last 0.3 fade it out. Each call makes its own view, so quick taps can
// overlap without disturbing one another.
void RHCaptureViewController::showFocusAnimationAtPoint(Point point) {
    auto reticle = std::make_shared<ImageView>(imageNamed("camera-reticle"));
    reticle->setAccessibilityIdentifier("focusReticle");
    // The fallback size keeps the frame centred on the point when the image cannot be loaded.
    Size size = reticle->image() ? reticle->image()->size() : Size{80, 80};
    reticle->setFrame(Rect(point.x - size.width / 2, point.y - size.height / 2, size.width, size.height));
    reticle->setAlpha(0);
    reticle->setTransform(AffineTransform::scale(2, 2));
    view()->addSubview(reticle);
    std::weak_ptr<ImageView> weakReticle = reticle;
    View::animateKeyframesWithDuration(
        kFocusAnimationDuration, 0, AnimationOption::None,
        [reticle] {
            View::addKeyframeWithRelativeStartTime(0, 0.25, [reticle] {
                reticle->setTransform(AffineTransform::identity());
                reticle->setAlpha(1);
            });
            View::addKeyframeWithRelativeStartTime(0.625, 0.375, [reticle] { reticle->setAlpha(0); });
        },
        [weakReticle](bool) {
            if (auto r = weakReticle.lock()) {
                r->setHidden(true);
                r->removeFromSuperview();
            }
        });
}

// ---- Camera and flash ----

void RHCaptureViewController::switchCamera() {
    // The button and the flag are put back to off before the change, so the next camera starts
    // with both showing the same state.
    if (auto flash = flashButton()) flash->setSelected(false);
    torchOn_ = false;
    auto changeCamera = changeCameraButton();
    auto record = recordButton();
    // Both buttons stay locked until the flip has finished, so neither a second switch nor a new
    // recording can begin while the camera is changing.
    if (changeCamera) changeCamera->setUserInteractionEnabled(false);
    if (record) record->setUserInteractionEnabled(false);
    auto device = captureManager_ ? captureManager_->currentDevice() : nullptr;
    // Decides the direction of the flip and nothing else. The delayed step asks for the current
    // camera again instead of relying on this value.
    bool fromBack = device && device->position() == CaptureDevicePosition::Back;
    std::weak_ptr<RHCaptureViewController> weak = self();
    RunLoop::main().postAfter(kSwitchCameraDelay, [weak] {
        auto s = weak.lock();
        if (!s || !s->captureManager_) return;
        auto current = s->captureManager_->currentDevice();
        if (current && current->position() == CaptureDevicePosition::Back) {
            s->captureManager_->useFrontCamera();
            if (auto flash = s->flashButton()) flash->setHidden(true);
        } else {
            s->captureManager_->useRearCamera();
            if (auto flash = s->flashButton()) flash->setHidden(!s->supportFlashlight());
        }
    });
    auto toolbar = std::make_shared<View>(view()->frame());
    toolbar->setAccessibilityIdentifier("cameraSwitchCover");
    toolbar->setTintColor(Color::rgba(1, 0, 0, 0.3));
    std::weak_ptr<View> weakToolbar = toolbar;
    auto root = view();
    View::transitionWithView(
        root, kFlipDuration,
        fromBack ? AnimationOption::TransitionFlipFromLeft : AnimationOption::TransitionFlipFromRight,
        [root, toolbar] { root->addSubview(toolbar); },
        [weak, weakToolbar](bool) {
            auto s = weak.lock();
            if (auto t = weakToolbar.lock()) {
                // The cover fades out and removes itself without needing the screen, so it goes
                // away even if the screen is closed meanwhile. The buttons are unlocked as this
                // fade begins, not when it ends.
                View::animateWithDuration(
                    kFlipDuration, [t] { t->setAlpha(0); }, [weakToolbar](bool) {
                        if (auto t2 = weakToolbar.lock()) t2->removeFromSuperview();
                    });
            }
            if (!s) return;
            if (auto b = s->changeCameraButton()) b->setUserInteractionEnabled(true);
            if (auto b = s->recordButton()) b->setUserInteractionEnabled(true);
            s->initFocus();
        });
}

void RHCaptureViewController::switchFlashTapped() {
    if (!captureManager_) return;
    auto device = captureManager_->currentDevice();
    if (!device || !device->hasTorch() || !device->hasFlash()) return;
    // A capture device accepts changes of its torch and flash modes just while it is locked. The
    // lock is released below once both are set.
    if (!device->lockForConfiguration()) {
        RH_LOG(Error) << "capture: the camera could not be locked for the flash";
        return;
    }
    bool on = !torchOn_;
    device->setTorchMode(on ? CaptureTorchMode::On : CaptureTorchMode::Off);
    device->setFlashMode(on ? CaptureFlashMode::On : CaptureFlashMode::Off);
    // Changed after the lock has been obtained, so a failed attempt leaves the flag and the button
    // as they were.
    torchOn_ = on;
    if (auto flash = flashButton()) flash->setSelected(on);
    device->unlockForConfiguration();
}

// ---- Cancel sheet, closing, re-shoot ----

void RHCaptureViewController::cancel() {
    // The indexes the sheet hands out are kept and compared in the handler, so adding a button
    // does not shift the meaning of the others. The sheet's own cancel choice matches neither and
    // does nothing.
    auto sheet = std::make_shared<ActionSheet>();
    size_t deleteIndex = sheet->addButtonWithTitle(captureScreenText("delete this klippet"));
    size_t reshootIndex = sheet->addButtonWithTitle(captureScreenText("re-shoot"));
    sheet->setCancelButtonTitle(captureScreenText("cancel"));
    sheet->setDestructiveButtonIndex(deleteIndex);
    std::weak_ptr<RHCaptureViewController> weak = self();
    sheet->handler = [weak, deleteIndex, reshootIndex](ActionSheet&, size_t index, const std::string&) {
        auto s = weak.lock();
        if (!s) return;
        if (index == deleteIndex) {
            // The recording is cancelled before closeFlow deletes the klippet it belongs to. No
            // completion is passed, so the screen closes without waiting for it.
            if (s->captureManager_) s->captureManager_->cancelRecordingWithCompletion(nullptr);
            s->closeFlow();
        } else if (index == reshootIndex) {
            s->retakeTapped();
        }
    };
    sheet->showInView(*view());
}

void RHCaptureViewController::closeFlow() {
    // Dismissing or popping can drop the last reference to this screen while the method is still
    // running.
    auto keep = self();
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) {
        dismissViewControllerAnimated(true);
        return;
    }
    if (auto k = nav->klippet()) {
        if (auto deleted = k->deleteLocalKlippet(); !deleted.ok())
            RH_LOG(Error) << "capture: the klippet could not be deleted: " << deleted.error().debugDescription();
        // Taken off the navigation controller even if the deletion failed, so a later klippet()
        // call does not pick up the discarded one.
        nav->setKlippet(nullptr);
    }
    klippet_.reset();
    const auto& stack = nav->viewControllers();
    // As the first screen in the stack it cannot be popped, so the whole navigation controller is
    // dismissed. Further up the stack just this screen is popped.
    if (!stack.empty() && dynamic_cast<RHCaptureViewController*>(stack.front().get()))
        nav->dismissViewControllerAnimated(true);
    else
        nav->NavigationController::popViewControllerAnimated(true);
}

// Gives a blurred still of cameraImage_, or null when there is no image yet or it cannot be drawn.
ImagePtr RHCaptureViewController::snapShot() const {
    if (!cameraImage_) return nullptr;
    auto drawn = FilterContext::createImage(*cameraImage_, cameraImage_->extent());
    if (!drawn.ok() || !*drawn) return nullptr;
    return guaussianBlur(**drawn);
}

// Starts over on the same screen. The recorder is reset first because the control and progress
// updates further down ask it which clips remain.
void RHCaptureViewController::retakeTapped() {
    if (captureManager_) {
        captureManager_->setRecordVoice(originalSoundCapture_);
        captureManager_->resetWriter();
        // previewTapped stops the session before finishing, so a re-shoot after a finished or
        // failed recording has to start it again.
        if (auto session = captureManager_->session(); session && !session->isRunning()) session->startRunning();
    }
    writerClosed_ = false;
    finishing_ = false;
    replayMusic();
    resetUIControls();
    initFocus();
    updateProgressHistoryIndicators();
    // The branches drop what they show (the live moment's preview); the writer reset has left
    // live-moment mode, so both are told.
    auto& state = processState();
    // The list copies both pointers, so a branch stays alive through its call even if it is
    // replaced meanwhile.
    for (const auto& branch : {state.liveMomentBranch, state.duetBranch})
        if (branch) branch->didReshoot(*this);
}

// ---- Song player ----

void RHCaptureViewController::initBGMPlayer() {
    // No song plays while the original sound is recorded, because the microphone would pick it up.
    // In that case songPlayer_ stays null, which the later steps test for.
    if (originalSoundCapture_) return;
    auto k = klippet();
    auto path = songPathOf(k);
    if (!path) return;
    auto item = PlayerItem::make(URLAsset::make(*path));
    // Keeps the song's pitch when touchDown plays it at another rate to match the recording speed.
    item->setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm::Spectral);
    songPlayer_ = Player::make(item);
    songPlayer_->seekToTime(MediaTime::makeWithSeconds(k->startTimeValue(), kSongTimescale));
}

void RHCaptureViewController::seekSongTo(double seconds) {
    if (songPlayer_) songPlayer_->seekToTime(MediaTime::makeWithSeconds(seconds, kSongTimescale));
}

// Rewinds to the chosen start without playing; the sound starts with the next touchDown.
void RHCaptureViewController::replayMusic() {
    auto k = klippet();
    if (k && k->song()) seekSongTo(k->startTimeValue());
}

// ---- Hold to record ----

void RHCaptureViewController::setShootingControlsHidden(bool hidden) {
    // Changes the hidden flag alone, so controls made transparent by their alpha stay out of sight
    // when this shows them again. The record and done buttons are left to the callers.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{
             recordSpeedSegmentControl(), changeCameraButton(), flashButton(), cameraIconImageView(),
             clipMusicButton(), cancelButton(), audioEffectControl(), deleteLastSegmentButton(), timerButton(),
             takeLiveMomentButtonContainer()})
        if (v) v->setHidden(hidden);
}

// The song starts at once, while hiding the controls and starting the recorder are put off by
// their own delays. A release before kStartDelay is over can therefore still cancel the recording
// through startHandle_.
void RHCaptureViewController::touchDown() {
    touchDownTime_ = RunLoop::main().now();
    std::weak_ptr<RHCaptureViewController> weak = self();
    RunLoop::main().postAfter(kHideControlsDelay, [weak] {
        auto s = weak.lock();
        // This step is not cancelled by a quick release. touchUpQuickly sets tipShowing_ instead,
        // and the test here then leaves the controls in view beside the tip.
        if (!s || s->tipShowing_) return;
        // The flag is used up by one press. It spares the controls from being hidden when a
        // hands-free recording has set it.
        if (!s->handFreePressFlag_)
            s->setShootingControlsHidden(true);
        else
            s->handFreePressFlag_ = false;
    });
    if (songPlayer_) {
        songPlayer_->play();
        // Has to follow play(), which sets the rate back to normal speed.
        songPlayer_->setRate(float(recordSpeed()));
    }
    startHandle_ = RHCancellableDelayedAction::schedule(kStartDelay, [weak] {
        auto s = weak.lock();
        if (!s) return;
        if (s->captureManager_) s->captureManager_->startRecording();
        s->setShootingControlsHidden(true);
        // An empty handle tells touchUp that there is nothing left to cancel and makes
        // startPending answer false.
        s->startHandle_.reset();
    });
}

// Shows everything, then corrects two controls: the flash stays hidden on a camera without torch
// and flash, and the song can no longer be cut because recorded clips already follow its start.
void RHCaptureViewController::showShootingControlsAfterRelease() {
    setShootingControlsHidden(false);
    if (auto flash = flashButton()) flash->setHidden(!supportFlashlight());
    if (auto b = clipMusicButton()) {
        b->setHidden(false);
        b->setEnabled(false);
    }
}

// Runs for every release of the record button, and also from the automatic stop and from the app
// losing or regaining focus. It must therefore cope with being called when no press is under way.
void RHCaptureViewController::touchUp() {
    if (!captureManager_) return;
    showShootingControlsAfterRelease();
    if (startHandle_) {
        // A release that comes before the delayed start stops it, so a short tap records nothing.
        startHandle_->cancel();
        startHandle_.reset();
    }
    if (songPlayer_) songPlayer_->pause();
    captureManager_->pauseRecording();
    if (!shouldUseOldCaptureBehavior()) {
        // Each release closes a clip, and the song moves on to where the next one has to continue.
        // With a start at 12 seconds and 4.5 recorded it is set to 16.5.
        captureManager_->nextClip();
        if (auto k = klippet(); k && k->song())
            seekSongTo(k->startTimeValue() + captureManager_->currentTotalTime().seconds());
    }
    updateProgressHistoryIndicators();
}

// Registered for the same releases as touchUp and concerned with the tip alone. A press shorter
// than kQuickReleaseLimit is taken as a tap by someone who does not know that the button must be
// held.
void RHCaptureViewController::touchUpQuickly() {
    if (tipShowing_) return;
    // Set by timerTapped: the release that ends a hands-free recording may come from a short tap,
    // which is correct there and deserves no tip.
    if (handFreeReleaseFlag_) {
        handFreeReleaseFlag_ = false;
        return;
    }
    auto tips = captureTips();
    if (!tips) return;
    double now = RunLoop::main().now();
    if (touchDownTime_ && now <= *touchDownTime_ + kQuickReleaseLimit) {
        tips->setHidden(false);
        tipShowing_ = true;
        tips->setTransform(AffineTransform::scale(0.2, 0.2));
        std::weak_ptr<RHCaptureViewController> weak = self();
        View::animateWithDuration(
            kTipGrowDuration, 0, 0.4, 3.0, AnimationOption::None,
            [tips] { tips->setTransform(AffineTransform::identity()); },
            [weak](bool finished) {
                // An interrupted animation leaves the tip on screen.
                if (!finished) return;
                RunLoop::main().postAfter(kTipShowTime, [weak] {
                    auto s = weak.lock();
                    auto t = s ? s->captureTips() : nullptr;
                    if (!t) return;
                    t->setAlpha(1);
                    View::animateWithDuration(
                        kTipShrinkDuration, 0, 1.0, 6.0, AnimationOption::None,
                        [t] {
                            t->setTransform(AffineTransform::scale(0.1, 0.1));
                            t->setAlpha(0);
                        },
                        [weak](bool) {
                            auto s2 = weak.lock();
                            if (!s2) return;
                            if (auto t2 = s2->captureTips()) {
                                t2->setAlpha(1);
                                t2->setHidden(true);
                            }
                            // Cleared whether or not the shrinking ran to its end; otherwise no
                            // later tip could appear and the controls would no longer hide during
                            // a press.
                            s2->tipShowing_ = false;
                        });
                });
            });
    } else {
        tips->setHidden(true);
    }
}

void RHCaptureViewController::updateProgressBarWithRationalTime(MediaTime time) {
    if (isLiveMoment()) {
        // The live moment shows its own flash per still.
        if (auto branch = processState().liveMomentBranch)
            branch->stillRecorded(*this, time);
        else
            RH_LOG(Info) << "capture: no live-moment branch installed for a still";
        return;
    }
    auto bar = captureProgressBar();
    if (!bar) return;
    bar->setHidden(false);
    double t = time.seconds();
    if (t >= kDoneThreshold) {
        std::weak_ptr<RHCaptureViewController> weak = self();
        // The flags are read when the posted step runs, not when it is queued. A finish that
        // begins in between therefore keeps the done button hidden.
        RunLoop::main().post([weak] {
            auto s = weak.lock();
            if (!s) return;
            if (auto b = s->doneButton()) b->setHidden(s->isDueting() || s->writerClosed_ || s->finishing_);
            if (auto b = s->captureProgressBar()) b->setTintColor(progressTintFromOneSecond());
        });
    } else {
        // The total can fall below the threshold again after a clip is removed, so the button and
        // the tint are taken back here.
        if (auto b = doneButton()) b->setHidden(true);
        bar->setTintColor(progressTintBelowOneSecond());
    }
    // maxDuration_ is not set before the camera is ready, and the test avoids dividing by zero. At
    // 3 seconds of 12 the bar stands at 0.25.
    float progress = maxDuration_ > 0 ? float(t / maxDuration_) : 0.0f;
    bar->setProgress(std::clamp(progress, 0.0f, 1.0f));
}

// The marks are running totals as fractions of the maximum, with deleted clips skipped. Clips of 3
// and 4 seconds with a deleted one between them give 0.3 and 0.7 of a 10 second maximum.
void RHCaptureViewController::updateProgressHistoryIndicators() {
    if (shouldUseOldCaptureBehavior()) return;
    auto bar = captureProgressBar();
    if (bar) bar->setHidden(false);
    std::vector<double> marks;
    if (captureManager_ && maxDuration_ > 0) {
        double total = 0;
        for (const auto& clip : captureManager_->recordedClips()) {
            if (clip.deleted) continue;
            total += clip.length.seconds();
            marks.push_back(total / maxDuration_);
        }
    }
    // Also called with an empty list, which clears the old marks after a re-shoot.
    if (bar) bar->setHistoryPercents(std::move(marks));
    updateTakeLiveMomentButtonStatus();
    updateDeleteButtonStatus();
}

void RHCaptureViewController::captureManagerDidRecordedFrameAtRationalTime(RHCaptureRecorder&, MediaTime time) {
    updateProgressBarWithRationalTime(time);
    // While stills are grabbed the reported time is their count, not recorded seconds: the live
    // moment finishes through its own check, never through the maximum.
    if (maxDuration_ <= 0 || isLiveMoment()) return;
    // The limit is cast to float as well, so both sides are rounded alike and a fraction that just
    // reaches it is not missed.
    float fraction = float(time.seconds() / maxDuration_);
    if (fraction >= float(kAutoStopFraction) && !writerClosed_) {
        // Set before anything else, because frames can still be reported while the recording is
        // being closed and each of them would start the finish again.
        writerClosed_ = true;
        if (auto b = recordButton()) b->setEnabled(false);
        if (auto b = doneButton()) b->setHidden(true);
        // Does what lifting the finger would do, so the last clip is closed and the song paused
        // before the finish begins.
        touchUp();
        if (auto w = waitIndicator()) {
            w->startAnimating();
            w->setHidden(false);
        }
        // Nothing else on the main loop runs during this wait. It lies between closing the last
        // clip and finishing the recording.
        blockOnMainClock(kFinishWait);
        previewTapped();
    }
}

// Brings the bar, the song and the clip marks back to the total the recorder reports. For a song
// started at 12 seconds, a total of 3 puts it at 15.
void RHCaptureViewController::captureManagerResetTimeAtRationalTime(RHCaptureRecorder&, MediaTime time) {
    updateProgressBarWithRationalTime(time);
    if (auto k = klippet(); k && k->song()) seekSongTo(k->startTimeValue() + time.seconds());
    updateProgressHistoryIndicators();
}

// Asks first, then leaves the removal to the recorder. No control is updated here.
void RHCaptureViewController::retakeLastClip() {
    auto alert = std::make_shared<AlertView>(captureScreenText("Delete Last Segment"),
                                             captureScreenText("Are you sure to delete the last segment you have recorded?"));
    alert->addButton(captureScreenText("no"), {}, AlertButtonRole::Cancel);
    std::weak_ptr<RHCaptureViewController> weak = self();
    alert->addButton(captureScreenText("delete"), [weak] {
        auto s = weak.lock();
        if (s && s->captureManager_) s->captureManager_->removeLastClip();
    });
    alert->show();
}

void RHCaptureViewController::timerTapped() {
    RHAnalyticsUtil::event("Timer");
    // Tells touchUpQuickly that the next release belongs to a hands-free recording.
    handFreeReleaseFlag_ = true;
    countDown_ = kCountDownStart;
    setShootingControlsHidden(true);
    if (auto live = takeLiveMomentButtonContainer()) {
        live->setHidden(false);
        live->setAlpha(0);
    }
    if (auto b = recordButton()) b->setHidden(true);
    if (auto hud = timerHUD()) hud->setHidden(false);
    // A repeating timer from an earlier countdown would otherwise go on counting beside the new
    // one.
    if (handFreeTimer_) handFreeTimer_->invalidate();
    handFreeTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHCaptureViewController>(
        1.0, self(), [](RHCaptureViewController& s, Timer&) { s.countForRecord(); }, true);
    // The timer first fires after a second, so the opening digit is shown by hand.
    countForRecord();
}

// Shows the number, then counts down, and presses the button once the count falls below zero. If
// kCountDownStart were 3, the calls would see 3, 2, 1 and 0, and the press would come with the
// fourth call, three seconds after the tap.
void RHCaptureViewController::countForRecord() {
    if (auto label = timerCountDownLabel()) {
        label->setText(std::to_string(countDown_));
        label->setAlpha(1);
        View::animateWithDuration(kCountDownFade, kCountDownFadeDelay, AnimationOption::CurveLinear,
                                  [label] { label->setAlpha(0); });
    }
    --countDown_;
    if (countDown_ >= 0) return;
    if (auto hud = timerHUD()) hud->setHidden(true);
    if (auto b = recordButton()) b->setHidden(false);
    if (handFreeTimer_) {
        handFreeTimer_->invalidate();
        handFreeTimer_.reset();
    }
    // Stands in for the finger: the recording goes on until the button is really pressed and
    // released, or until the maximum length is reached.
    touchDown();
    if (auto b = recordButton()) b->setHighlighted(true);
    std::weak_ptr<RHCaptureViewController> weak = self();
    // Marks a recording that runs without a finger on the button. The next hide step that finds
    // the flag clears it and leaves the controls in view.
    RunLoop::main().postAfter(kHandFreeFlagDelay, [weak] {
        if (auto s = weak.lock()) s->handFreePressFlag_ = true;
    });
}

// Losing focus counts as letting go of the button, so a recording does not run on in the
// background. During the tutorial it is skipped, since touchUp would bring back the controls that
// are hidden for it.
void RHCaptureViewController::appResignActive() {
    if (viewingTutorial_) return;
    std::weak_ptr<RHCaptureViewController> weak = self();
    RunLoop::main().post([weak] {
        auto s = weak.lock();
        if (!s) return;
        if (auto b = s->recordButton()) b->setHighlighted(false);
        s->touchUp();
    });
}

// The release is repeated on return, which pauses the recorder and puts the highlight and the
// controls in order whatever happened while the app was away.
void RHCaptureViewController::appBecomeActive() { appResignActive(); }

// ---- Finish and hand-off ----

void RHCaptureViewController::showControlsAfterFinish() {
    // The live-moment container is not among these views, and the done button is hidden so that it
    // cannot be tapped during the finish.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{
             audioEffectControl(), recordSpeedSegmentControl(), changeCameraButton(), flashButton(),
             cameraIconImageView(), cancelButton(), clipMusicButton(), deleteLastSegmentButton(), timerButton()})
        if (v) v->setHidden(false);
    if (auto b = clipMusicButton()) b->setEnabled(false);
    if (auto b = recordButton()) b->setHighlighted(false);
    if (auto b = doneButton()) b->setHidden(true);
}

// A duet takes precedence over a live moment. Null means either a plain recording or a branch that
// was not installed, so callers test the mode first to tell the two apart.
std::shared_ptr<RHCaptureFinishBranch> RHCaptureViewController::currentBranch() const {
    if (isDueting()) return processState().duetBranch;
    if (isLiveMoment()) return processState().liveMomentBranch;
    return nullptr;
}

void RHCaptureViewController::takeLiveMoment() {
    if (isLiveMoment()) return;
    if (auto branch = processState().liveMomentBranch)
        branch->start(*this);
    else
        RH_LOG(Info) << "capture: no live-moment branch installed";
}

void RHCaptureViewController::previewTapped() {
    // One finish per recording: a tap on a done button shown again during the automatic finish,
    // or a second tap, finds the recording already ending.
    if (finishing_) {
        RH_LOG(Info) << "capture: the recording is already finishing";
        return;
    }
    // Stays set through the hand-off. It is cleared by a re-shoot, by a new camera set-up or when
    // handOff finds no clip.
    finishing_ = true;
    if (auto k = klippet()) k->setKlippetTypeValue(0);
    showControlsAfterFinish();
    auto recorder = RHCaptureManager::sharedManager();
    if (recorder) recorder->pauseRecording();
    if (isDueting() || isLiveMoment()) {
        // Told before the session stops, so the branch can act while the recorder is still in its
        // mode. Plain recordings show the wait indicator instead.
        auto branch = currentBranch();
        if (branch)
            branch->willFinish(*this);
        else
            RH_LOG(Info) << "capture: no " << (isDueting() ? "duet" : "live-moment") << " branch installed";
    } else if (auto w = waitIndicator()) {
        w->startAnimating();
        w->setHidden(false);
    }
    // The camera is stopped before the writer is closed, so no further frames arrive while the
    // files are being completed.
    if (recorder)
        if (auto session = recorder->session()) session->stopRunning();
    finishRecording();
}

void RHCaptureViewController::finishRecording() {
    if (!captureManager_) {
        RH_LOG(Info) << "capture: finish without a recorder";
        if (auto w = waitIndicator()) w->setHidden(true);
        return;
    }
    std::weak_ptr<RHCaptureViewController> weak = self();
    captureManager_->endRecordingWithCompletion([weak](std::optional<Error> error) {
        // The completion may come from another thread, and both outcomes change views. The error
        // is copied into the posted step because the argument ends with the callback.
        RunLoop::main().post([weak, error] {
            auto s = weak.lock();
            if (!s) return;
            if (error) {
                RH_LOG(Error) << "Recording failed: " << error->debugDescription();
                s->showRecordingFailure();
            } else {
                s->handOff();
            }
        });
    });
}

// Re-shooting is the one choice offered. It leads to retakeTapped, which clears finishing_;
// without that the done button would have no effect from then on.
void RHCaptureViewController::showRecordingFailure() {
    auto alert = std::make_shared<AlertView>(captureScreenText("Ooops"),
                                             captureScreenText("Sorry, something went wrong. Failed to generate the video."));
    std::weak_ptr<RHCaptureViewController> weak = self();
    alert->addButton(
        captureScreenText("re-shoot"),
        [weak] {
            if (auto s = weak.lock()) s->retakeTapped();
        },
        AlertButtonRole::Cancel);
    alert->show();
    if (auto w = waitIndicator()) {
        w->stopAnimating();
        w->setHidden(true);
    }
}

void RHCaptureViewController::handOff() {
    if (auto w = waitIndicator()) {
        w->stopAnimating();
        w->setHidden(true);
    }
    auto preview = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                       kPreviewSceneIdentifier);
    if (!preview) {
        RH_LOG(Error) << "capture: no \"" << kPreviewSceneIdentifier << "\" scene";
        return;
    }
    std::vector<std::string> clips = captureManager_ ? captureManager_->recordedClipsURLs() : std::vector<std::string>{};
    // The scene may supply a controller that does not take clips. It is then still pushed, just
    // without clips or placeholder.
    auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get());
    if (input) {
        input->setVideoClips(clips);
        if (originalSoundCapture_) input->setKeepOriginalVoice(true);
    } else {
        RH_LOG(Info) << "capture: the preview screen takes no clips (a stand-in); pushing it as it is";
    }
    if (isDueting() || isLiveMoment()) {
        auto branch = currentBranch();
        // The branch receives the preview already filled with the clips and decides what to do
        // with it. The rest of this method is for plain recordings.
        if (branch)
            branch->handOff(*this, preview);
        else
            RH_LOG(Info) << "capture: no " << (isDueting() ? "duet" : "live-moment")
                         << " branch installed: the recording is not handed on";
        return;
    }
    if (auto k = klippet()) k->setMovieURL(std::string(kHaveEmptyMovie));
    if (songPlayer_) songPlayer_->pause();
    if (clips.empty()) {
        RH_LOG(Info) << "capture: no clip was kept; nothing to preview";
        // Without this, previewTapped would take the next finish for a repeated one and ignore it.
        finishing_ = false;  // nothing was finished: the next hold records on
        return;
    }
    if (input) {
        // Reading the first clip is valid because the empty list has been dealt with above.
        auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(clips.front());
        input->setPlaceHolder(thumbnail ? thumbnail->image() : nullptr);
    }
    if (auto* navigation = navigationController())
        navigation->pushViewController(preview, true);
    else
        RH_LOG(Error) << "capture: no navigation controller to push the preview onto";
}

// ---- Option panels ----

void RHCaptureViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != kVoicePanelSegue) return;
    // Another class at the other end of the segue gives null, and the voice strip then stays
    // without options or delegate.
    audioEffectContainer_ =
        std::dynamic_pointer_cast<RHControlHUBScrollViewController>(segue.destinationViewController());
    if (!audioEffectContainer_) return;
    audioEffectContainer_->setDelegate(std::static_pointer_cast<RHControlHUBScrollViewControllerDelegate>(self()));
    struct Row {
        const char* name;
        const char* displayName;
        const char* imageName;
    };
    // A row's position is the index that tapOnIndex receives, and the same index picks the preset
    // from audioEffects_. The rows therefore have to follow the order of kPresetNames.
    static constexpr Row rows[] = {{"normal", "Human", "normal"}, {"reverse", "monster", "reverse"},
                                   {"alopha", "cat", nullptr},     {"alopha", "ghost", nullptr},
                                   {"alopha", "hallow", nullptr},  {"alopha", "robot", nullptr}};
    std::vector<RHAVUIEffectRef> options;
    for (const Row& row : rows)
        options.push_back(RHAVUIEffect::initWithImage(
            std::string(row.name), captureScreenText(row.displayName),
            row.imageName ? std::optional<std::string>(row.imageName) : std::nullopt));
    audioEffectContainer_->setOptions(std::move(options));
}

// Opening the panel hides the whole HUD and, separately, the cancel button, which lies outside it.
// audioEffectDoneTapped reverses the three changes and must be kept in step.
void RHCaptureViewController::audioEffectTapped() {
    if (auto v = HUDView()) v->setHidden(true);
    if (auto b = cancelButton()) b->setHidden(true);
    if (auto v = audioEffectHUD()) v->setHidden(false);
}

void RHCaptureViewController::audioEffectDoneTapped() {
    if (auto v = HUDView()) v->setHidden(false);
    if (auto b = cancelButton()) b->setHidden(false);
    if (auto v = audioEffectHUD()) v->setHidden(true);
}

void RHCaptureViewController::tapOnIndex(uint64_t index, RHControlHUBScrollViewController& strip) {
    std::optional<std::string> preset;
    // The strip can offer more options than there are presets loaded, and none are loaded when a
    // song is used. Such a tap keeps the current effect but still closes the panel and shows the
    // name.
    if (index < audioEffects_.size()) preset = audioEffects_[index];
    if (preset && captureManager_) captureManager_->setAudioEffectURL(preset);
    audioEffectDoneTapped();
    auto label = audioFilterNameLabel();
    if (!label || index >= strip.options().size()) return;
    label->setText(strip.options()[index]->displayName().value_or(""));
    label->setAlpha(1);
    // The second argument is the delay: the name stands for one second before the 0.2 second fade.
    View::animateWithDuration(kPresetNameFade, kPresetNameShowTime, AnimationOption::None,
                              [label] { label->setAlpha(0); });
}

void RHCaptureViewController::loadWaveform() {
    auto k = klippet();
    auto waveform = waveformView();
    // Songs that cannot be cut get no waveform, by the same test that hides the button leading to
    // the panel.
    if (!waveform || !k || !RHSongCacheUtil::canCutSong(k->song())) return;
    auto path = songPathOf(k);
    if (!path) return;
    waveform->setStartTime(k->startTimeValue());
    // Start and length are set before the audio. The length is the one worked out by
    // calculateVideoMaxLength.
    waveform->setExtendTime(videoMaxLength_);
    waveform->setAudioURL(*path);
    waveform->setNeedsLayout();
}

void RHCaptureViewController::clipMusicTapped() {
    if (auto v = HUDView()) v->setHidden(true);
    if (auto b = cancelButton()) b->setHidden(true);
    if (auto v = waveformHUD()) v->setHidden(false);
    // The song is heard while its start is being chosen, and clipMusicDoneTapped pauses it again.
    if (auto waveform = waveformView()) waveform->play();
}

void RHCaptureViewController::clipMusicDoneTapped() {
    auto waveform = waveformView();
    auto k = klippet();
    // The chosen start is stored in the klippet, where touchUp, replayMusic and the recorder
    // callbacks read it for their seeks.
    if (k && waveform) k->setStartTimeValue(waveform->startTime());
    if (waveform) waveform->pause();
    if (auto v = HUDView()) v->setHidden(false);
    if (auto b = cancelButton()) b->setHidden(false);
    if (auto v = waveformHUD()) v->setHidden(true);
    // initBGMPlayer placed the player at the old start, so it has to be moved before the next
    // press plays it.
    if (k && songPlayer_) seekSongTo(k->startTimeValue());
}

}  // namespace rh
