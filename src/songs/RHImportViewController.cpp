/*
 * Plays a library video in a loop over a chosen stretch, lets the user change the stretch, the
 * speed and the turn, and exports the result as an MP4 for the preview screen. The stretch is held
 * in leftPos and rightPos, in seconds: the trimmer's callbacks write them, loopTick watches for
 * the end, and done turns them into the export's time range. videoURL has to be set before the
 * view loads, because viewDidLoad builds the asset and player from it. viewWillAppear then makes
 * the export session that applyAngle and done work with.
 */
#include "songs/RHImportViewController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "capture/RHCapturePreviewHandOff.h"
#include "common/AppFileManager.h"
#include "content/RHVideoUtil.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "platform/uikits/PlayerLayer.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellScenes.h"
#include "songs/ImportControls.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

constexpr double kImportBarHeight = 64;
constexpr double kImportTrimmerHeight = 100;
constexpr double kFallbackFrameRate = 30;

// Rounds to the nearest second, halves away from zero: 2.4 gives 2 and 2.5 gives 3. With a
// timescale of 1 no fraction could be kept.
MediaTime wholeSeconds(double seconds) { return MediaTime::make(int64_t(std::lround(seconds)), 1); }

// The "+0000" is fixed text and is true only because gmtime_r breaks the time down in UTC. With a
// four-digit year the result has 25 characters, well within the buffer.
std::string dateDescriptionNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace

std::shared_ptr<RHImportViewController> RHImportViewController::makeFromScene() {
    auto screen = ViewController::make<RHImportViewController>();
    SegueDefinition trim;
    trim.identifier = kTrimSegue;
    trim.kind = SegueKind::Embed;
    trim.factory = [] { return RHVideoTrimViewController::make(); };
    trim.container = [](ViewController& source) -> std::shared_ptr<View> {
        // Looked up when the segue asks for it and not when the segue is defined, since
        // trimmerContainer_ does not exist before loadView. The cast relies on this segue being
        // added to no other kind of screen.
        return static_cast<RHImportViewController&>(source).trimmerContainer_;
    };
    screen->addSegue(std::move(trim));
    return screen;
}

void RHImportViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    if (segue.identifier() != kTrimSegue) return;
    trimmer_ = std::dynamic_pointer_cast<RHVideoTrimViewController>(segue.destinationViewController());
    // The screen works without a trimmer too, so the other methods test trimmer_ before they use
    // it.
    if (!trimmer_) return;
    trimmer_->videoURL = videoURL;
    trimmer_->delegate = std::dynamic_pointer_cast<RHImportViewController>(shared());
}

RHImportViewController::~RHImportViewController() {
    if (player_ && timeObserver_) player_->removeTimeObserver(timeObserver_);
    // The observers are registered under this object's address, so they must go before the address
    // becomes invalid. observing_ is set once viewDidLoad has added them; a screen whose view
    // never loaded has nothing to remove.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

// The first value is the turn to apply for the orientation, the second the quarter turn that
// follows it. The second agrees with what applyAngle works out for the next tap: 90 leads to 180,
// 180 to -90, -90 to 0 and 0 to 90.
std::pair<float, float> RHImportViewController::anglesForOrientation(int orientation) {
    switch (orientation) {
        case 1: return {90, 180};
        case 2: return {180, -90};
        case 3: return {-90, 0};
        default: return {0, 90};
    }
}

double RHImportViewController::exportStartForRate(double nominalFrameRate) {
    // A file without a nominal rate counts as 30 frames a second.
    const bool known = std::isfinite(nominalFrameRate) && nominalFrameRate > 0;
    // This is a time slightly longer than one frame: about 0.037 s at 30 frames a second, 0.044 s
    // at 25.
    return 1.1 / (known ? nominalFrameRate : kFallbackFrameRate);
}

std::string RHImportViewController::exportFileName(const std::string& dateDescription) {
    return dateDescription + "-IM.mp4";
}

// More than a getter: each successful call also marks the klippet as coming from this source and
// resets its movie URL. exportFinished calls it for that effect and drops the result.
std::shared_ptr<Klippet> RHImportViewController::klippet() {
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) {
        RH_LOG(Error) << RHNavigationController::kRequiredForKlippetLog;
        return nullptr;
    }
    auto current = nav->klippet();
    if (!current) {
        auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
        if (!made.ok()) return nullptr;
        current = *made;
        // Storing the new klippet on the navigation controller makes later calls, and the screens
        // pushed after this one, find the same object.
        nav->setKlippet(current);
    }
    current->setVideoSource(2);
    current->setMovieURL(std::string(kHaveEmptyMovie));
    return current;
}

// The index goes straight into kSpeeds, so the segments made in viewDidLoad must keep the order of
// that table. Before the control exists index 2 stands in, and an index outside the table, such as
// no selection, gives normal speed.
double RHImportViewController::recordSpeed() const {
    const int index = speedControl_ ? speedControl_->selectedSegmentIndex() : 2;
    return index >= 0 && index < 5 ? kSpeeds[index] : 1.0;
}

// A missing asset and an unknown, infinite or negative length all count as 0, so callers can use
// the result in std::min without meeting NaN.
double RHImportViewController::videoDuration() const {
    const double seconds = asset_ ? asset_->duration().seconds() : 0;
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void RHImportViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    root->setAccessibilityIdentifier("importVideo");
    // The trimmer's place at the bottom (the embed segue fills it).
    trimmerContainer_ = std::make_shared<View>(Rect(0, screen.height - kImportTrimmerHeight, screen.width, kImportTrimmerHeight));
    trimmerContainer_->setBackgroundColor(Color::clear());
    trimmerContainer_->setAccessibilityIdentifier("importVideo.trimmer");
    root->addSubview(trimmerContainer_);
    setView(root);
}

void RHImportViewController::viewDidLoad() {
    const Rect b = view()->bounds();
    background_ = std::make_shared<ImageView>(b);
    background_->setContentMode(ContentMode::ScaleAspectFill);
    background_->setClipsToBounds(true);
    background_->setAccessibilityIdentifier("importVideo.background");
    // The blurred picture replaces the original in the field itself, so the sharp one is no longer
    // available here afterwards.
    placeHolderImage = placeHolderImage ? RHImportManager::blurredImageWithImage(placeHolderImage) : nullptr;
    background_->setImage(placeHolderImage);
    // loadView has already added the trimmer's container; index 0 puts the background behind it.
    view()->insertSubviewAtIndex(background_, 0);

    // Leaves room for the bar above and for a 44 point row of controls and the trimmer below. On a
    // 320 x 568 screen the preview is 360 high and ends at 424, the speed control spans 428 to
    // 460, and the trimmer starts at 468.
    const Rect area(0, kImportBarHeight, b.width(), b.height() - kImportBarHeight - kImportTrimmerHeight - 44);
    previewView_ = std::make_shared<View>(area);
    previewView_->setBackgroundColor(Color::clear());
    previewView_->setAccessibilityIdentifier("importVideo.preview");
    view()->addSubview(previewView_);

    asset_ = URLAsset::make(videoURL);
    player_ = Player::make(PlayerItem::make(asset_));
    playerLayer_ = PlayerLayer::make(player_);
    playerLayer_->setVideoGravity(VideoGravity::ResizeAspect);
    playerLayer_->setFrame(previewView_->bounds());
    previewView_->layer().addSublayer(playerLayer_);
    nowSpeed_ = 1.0;
    // The first stretch starts at the beginning and is cut to kLongestStretch; a shorter video is
    // taken whole.
    rightPos = std::min(videoDuration(), kLongestStretch);
    isReplaying = false;

    std::weak_ptr<ViewController> weak = shared();
    // The observers and button actions must not keep the screen alive, as it owns the player and
    // views that hold them and a strong capture would form a cycle. Each call locks anew and gives
    // null once the screen has gone.
    auto self = [weak] { return std::dynamic_pointer_cast<RHImportViewController>(weak.lock()); };
    timeObserver_ = player_->addPeriodicTimeObserver(MediaTime::make(1, 20), nullptr, [self](const MediaTime&) {
        if (auto screen = self()) screen->loopTick();
    });
    NotificationCenter::defaultCenter().addObserver(this, kReplayNotification, [self](const Notification&) {
        if (auto screen = self()) screen->replayTapped();
    });
    NotificationCenter::defaultCenter().addObserver(this, "UIApplicationWillEnterForegroundNotification",
                                                    [self](const Notification&) {
                                                        auto screen = self();
                                                        if (!screen) return;
                                                        auto* nav = screen->navigationController();
                                                        // Playback resumes only when this screen is on top;
                                                        // otherwise its player would start underneath the
                                                        // preview pushed over it.
                                                        if (nav && nav->topViewController() == screen.get())
                                                            screen->seekExactAndPlay();
                                                    });
    observing_ = true;

    // Bar: back and done; below the picture the speeds and the turn.
    auto backButton = std::make_shared<Button>(Rect(0, 20, 44, 44));
    backButton->setImage(imageNamed("navbar_back"), ControlStates::Normal);
    backButton->setAccessibilityIdentifier("importVideo.back");
    backButton->addAction("back", [self](Control&) { if (auto s = self()) s->back(); }, ControlEvent::TouchUpInside);
    view()->addSubview(backButton);
    auto doneButton = import_controls::textButton(Bundle::main().localizedString("Next"), "importVideo.done", Rect(b.width() - 70, 20, 64, 44));
    doneButton->addAction("done", [self](Control&) { if (auto s = self()) s->done(); }, ControlEvent::TouchUpInside);
    view()->addSubview(doneButton);

    const double controlsY = area.maxY() + 4;
    speedControl_ = std::make_shared<SegmentedControl>(std::vector<std::string>{"0.25x", "0.5x", "1x", "2x", "4x"});
    speedControl_->setFrame(Rect(10, controlsY, b.width() - 70, 32));
    speedControl_->setSelectedSegmentIndex(2);
    speedControl_->setTintColor(Color::white());
    TextAttributes attributes;
    attributes.font = AppFont::appFontRegularWithSize(14);
    attributes.color = Color::white();
    speedControl_->setTitleTextAttributes(attributes, ControlStates::Normal);
    attributes.color = Color::black();
    speedControl_->setTitleTextAttributes(attributes, ControlStates::Selected);
    speedControl_->setAccessibilityIdentifier("importVideo.speed");
    speedControl_->addAction("speed", [self](Control&) { if (auto s = self()) s->speedChanged(); },
                             ControlEvent::ValueChanged);
    view()->addSubview(speedControl_);
    auto rotate = import_controls::textButton("\u21BB", "importVideo.rotate", Rect(b.width() - 54, controlsY - 6, 44, 44));
    rotate->addAction("rotate", [self](Control&) { if (auto s = self()) s->rotateAsset(); }, ControlEvent::TouchUpInside);
    view()->addSubview(rotate);
}

// Applies a turn to the player and to the trimmer, then works out the next one. The session may
// answer with a different player, in which case the observer and the layer have to move over to
// it.
void RHImportViewController::applyAngle(float angle) {
    if (session_) {
        auto turned = session_->rotateVideoPlayer(player_, angle);
        if (turned && turned != player_) {
            // A time observer belongs to the player it was added to, so it must be removed before
            // player_ is replaced; afterwards the token would be handed to the wrong player.
            if (timeObserver_) player_->removeTimeObserver(timeObserver_);
            player_ = turned;
            std::weak_ptr<ViewController> weak = shared();
            timeObserver_ = player_->addPeriodicTimeObserver(MediaTime::make(1, 20), nullptr, [weak](const MediaTime&) {
                if (auto s = std::dynamic_pointer_cast<RHImportViewController>(weak.lock())) s->loopTick();
            });
            playerLayer_->setPlayer(player_);
        }
    }
    if (trimmer_) trimmer_->changedRotation(angle);
    // Holds the angle for the next tap, not the one now shown. After 90 it is 180; after 180 the
    // sum of 270 exceeds the limit and wraps to -90; then come 0 and 90 again, so four taps make a
    // full round.
    nowRotateAngle_ = angle + 90 > 180 ? -90 : angle + 90;
}

void RHImportViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    // The screen draws its own back and done buttons, so the controller's bars are hidden here;
    // viewWillDisappear brings the navigation bar back.
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(true, animated);
        nav->setToolbarHidden(true, animated);
    }
    // A new session is made on each appearance, so coming back from the preview does not reuse one
    // that has already exported. The turn also starts again from the orientation of the video
    // track.
    session_ = RHImportManager::exportSessionWithAsset(asset_);
    session_->videoURL = videoURL;
    applyAngle(anglesForOrientation(RHVideoUtil::orientationForTrack(asset_)).first);
}

void RHImportViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    seekWholeSecondsAndPlay();
}

void RHImportViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
    if (player_) player_->pause();
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

void RHImportViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (player_) player_->pause();
}

// Starts from leftPos rounded to a second, so 3.4 plays from 3, and reads the speed control again.
// Setting a rate other than zero is what starts the player.
void RHImportViewController::seekWholeSecondsAndPlay() {
    if (!player_) return;
    player_->pause();
    player_->seekToTime(wholeSeconds(leftPos), MediaTime::zero(), MediaTime::zero());
    nowSpeed_ = recordSpeed();
    player_->setRate(float(nowSpeed_));
}

// Keeps the fraction in steps of 1/600 s, so 3.4 becomes 2040/600, and zero tolerance asks for
// exactly that position. The speed is the one last stored in nowSpeed_, not a fresh reading of the
// control.
void RHImportViewController::seekExactAndPlay() {
    if (!player_) return;
    player_->seekToTime(MediaTime::makeWithSeconds(leftPos, 600), MediaTime::zero(), MediaTime::zero());
    player_->setRate(float(nowSpeed_));
}

void RHImportViewController::loopTick() {
    if (!player_ || isReplaying) return;
    if (player_->currentTime().seconds() < rightPos) return;
    // Set before the notification goes out, so further ticks past the end do not start a second
    // replay. replayTapped clears it once playback runs again.
    isReplaying = true;
    player_->setRate(1.0f);
    player_->pause();
    // Reaches replayTapped through the observer added in viewDidLoad, which seeks back and
    // restarts after a pause.
    NotificationCenter::defaultCenter().post(kReplayNotification);
}

void RHImportViewController::replayTapped() {
    if (!player_) return;
    player_->seekToTime(wholeSeconds(leftPos), MediaTime::zero(), MediaTime::zero());
    std::weak_ptr<ViewController> weak = shared();
    // The flag falls at the end of the delayed task and not right after the seek, because a tick
    // that still read the old position would then trigger another round. The speed is read again
    // as it may have changed during the pause.
    RunLoop::main().postAfter(kReplayPause, Task([weak] {
        auto self = std::dynamic_pointer_cast<RHImportViewController>(weak.lock());
        if (!self || !self->player_) return;
        self->nowSpeed_ = self->recordSpeed();
        self->player_->setRate(float(self->nowSpeed_));
        self->isReplaying = false;
    }));
}

void RHImportViewController::speedChanged() {
    // Disabled so that no other speed can be picked while the trimmer redraws its strip.
    // videoTrimImageGeneratorComplete enables it again, called below when no strip has been drawn
    // yet.
    if (speedControl_) speedControl_->setEnabled(false);
    if (!player_) return;
    player_->pause();
    player_->seekToTime(wholeSeconds(leftPos), MediaTime::zero(), MediaTime::zero());
    nowSpeed_ = recordSpeed();
    std::weak_ptr<ViewController> weak = shared();
    // Playback starts after the preroll whether or not it reports success, since the flag is
    // ignored. The rate is set through the main queue and read from nowSpeed_ at that time, so the
    // latest choice counts.
    player_->prerollAtRate(float(nowSpeed_), [weak](bool) {
        mainQueue().post(Task([weak] {
            auto self = std::dynamic_pointer_cast<RHImportViewController>(weak.lock());
            if (self && self->player_) self->player_->setRate(float(self->nowSpeed_));
        }));
    });
    // The control is enabled again once the trimmer has drawn the strip for the new speed.
    if (trimmer_ && !trimmer_->thumbnailViews().empty())
        trimmer_->changedSpeed(nowSpeed_);
    else
        videoTrimImageGeneratorComplete();
}

// nowRotateAngle_ already holds the next quarter turn, so it is passed on as it stands and
// applyAngle moves it forward.
void RHImportViewController::rotateAsset() {
    applyAngle(nowRotateAngle_);
    seekWholeSecondsAndPlay();
}

void RHImportViewController::back() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Called while the start is being dragged: it shows the picture at the new start but does not
// restart playback or limit the end. Both happen in videoTrimDidChangedStartTime when the drag
// ends.
void RHImportViewController::videoTrimChangingStartTime(double start, double duration) {
    leftPos = start;
    rightPos = start + duration;
    if (player_) player_->seekToTime(MediaTime::makeWithSeconds(leftPos, 600), MediaTime::zero(), MediaTime::zero());
}

void RHImportViewController::videoTrimDidChangedStartTime(double start, double duration) {
    leftPos = start;
    rightPos = std::min(start + duration, videoDuration());
    seekExactAndPlay();
}

// The start stays where it is, so nothing has to be sought while the length is being dragged.
void RHImportViewController::videoTrimChangingDuration(double duration) { rightPos = leftPos + duration; }

void RHImportViewController::videoTrimDidChangedDuration(double duration) {
    // Keeps the end inside the video: a start of 5 and a length of 10 in a 12 second video give
    // 12, not 15.
    rightPos = std::min(leftPos + duration, videoDuration());
    seekExactAndPlay();
}

void RHImportViewController::videoTrimImageGeneratorComplete() {
    if (speedControl_) speedControl_->setEnabled(true);
}

void RHImportViewController::done() {
    // hud_ also serves as the sign of a running export, so a second tap on done is ignored until
    // the export has ended and reset it.
    if (!session_ || hud_) return;
    // A drag in progress sets rightPos without a limit, so the end is cut to the video's length
    // once more before the range is built.
    rightPos = std::min(rightPos, videoDuration());
    // The name has the second of the export: a second export within that second (the first one's
    // file still there) gets a counter after the date instead of failing on the existing file.
    const std::string date = dateDescriptionNow();
    exportPath_ = FileManager::joinPath(AppFileManager::privateDataPath(), exportFileName(date));
    // The first name has no counter; after it come the date with 2, 3 and so on up to 999, until a
    // name is free.
    for (int n = 2; n < 1000 && FileManager::fileExists(exportPath_); ++n)
        exportPath_ = FileManager::joinPath(AppFileManager::privateDataPath(), exportFileName(date + " " + std::to_string(n)));
    hud_ = ProgressHUD::showHUDAddedTo(*view(), true);
    hud_->labelText = Bundle::main().localizedString("processing video");
    hud_->labelFont = AppFont::appFontRegularWithSize(15);

    // A stretch that begins at zero is moved just past the first frame. The first video track
    // supplies the frame rate; without a track the rate stays 0 and exportStartForRate falls back
    // to 30, which gives about 0.037 s.
    if (leftPos <= 0) {
        float rate = 0;
        for (const auto& track : asset_->tracksWithMediaType(MediaType::Video)) {
            rate = track.nominalFrameRate;
            break;
        }
        leftPos = exportStartForRate(rate);
    }
    Value video = RHVideoSettingsHelper::videoSetting();
    if (auto* dict = video.ifDictionary()) dict->erase(std::string(kVideoCompressionPropertiesKey));
    Value audio = Value::dictionary();
    audio.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC)));
    audio.set(std::string(kAudioNumberOfChannelsKey), Value(int64_t(2)));
    audio.set(std::string(kAudioSampleRateKey), Value(44100.0));
    audio.set(std::string(kAudioEncoderBitRateKey), Value(int64_t(128000)));
    // The asset's own timescale lets the range be expressed in the units of the file. One of zero
    // or less cannot express a time, so 600 takes its place.
    const int32_t timescale = asset_->duration().timescale > 0 ? asset_->duration().timescale : 600;
    session_->outputFileType = FileType::MPEG4;
    session_->outputURL = exportPath_;
    session_->videoSettings = video;
    session_->audioSettings = audio;
    // The range takes a start and a length, not an end: a stretch from 3 to 8 seconds becomes
    // start 3, length 5. leftPos may have just been moved above, so the length is worked out here
    // and not earlier.
    session_->timeRange = MediaTimeRange::make(MediaTime::makeWithSeconds(leftPos, timescale),
                                               MediaTime::makeWithSeconds(rightPos - leftPos, timescale));
    session_->shouldOptimizeForNetworkUse = false;
    // Despite the field's name this passes the speed factor, such as 2.0 for double speed, and not
    // a number of frames a second.
    session_->frameRate = nowSpeed_;
    session_->delegate = std::dynamic_pointer_cast<RHImportViewController>(shared());
    if (player_) player_->pause();
    std::weak_ptr<ViewController> weak = shared();
    // The handler keeps the session it was started on, because a later viewWillAppear replaces
    // session_ and its status and error would then be another session's.
    auto session = session_;
    session_->exportAsynchronouslyWithCompletionHandler([weak, session] {
        const int status = session->status();
        if (status == 5) return;  // cancelled
        // The screen and its overlay are touched on the main queue, and the screen is locked there
        // because it may have gone during the export.
        mainQueue().post(Task([weak, session, status] {
            auto self = std::dynamic_pointer_cast<RHImportViewController>(weak.lock());
            if (!self) return;
            // Status 3 is the one that leads on to the preview; any other that gets here is logged
            // as a failure.
            if (status != 3) {
                auto error = session->error();
                RH_LOG(Error) << "Video export failed with error: "
                              << (error ? error->localizedDescription() : std::string("unknown")) << " ("
                              << (error ? error->code() : 0) << ")";
                if (self->hud_) self->hud_->hide(true);
                // Without this reset done would return at its first line, and the export could not
                // be tried again after a failure.
                self->hud_.reset();
                return;
            }
            self->exportFinished();
        }));
    });
}

void RHImportViewController::exportFinished() {
    if (hud_) hud_->hide(true);
    hud_.reset();
    if (player_) player_->pause();
    auto preview = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "capturePreview");
    if (!preview) return;
    // The flow's klippet now holds a library video: the preview and the upload read it so.
    (void)klippet();
    if (auto input = std::dynamic_pointer_cast<RHCapturePreviewInput>(preview)) {
        // The preview gets the exported file and a picture taken from that same file, so its
        // placeholder matches the chosen start.
        input->setVideoClips({exportPath_});
        auto first = RHVideoUtil::thumbnailFromVideoAtURL(exportPath_);
        input->setPlaceHolder(first ? first->image() : nullptr);
        // Decided by the source video, not the export: the original sound is kept when the picked
        // file has an audio track.
        input->setKeepOriginalVoice(!asset_->tracksWithMediaType(MediaType::Audio).empty());
    }
    if (auto* nav = navigationController()) nav->pushViewController(preview, true);
}

}  // namespace rh
