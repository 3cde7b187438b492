/*
 * Lets the user pick a square cut of a looping video, or the whole video fitted into the square,
 * and turn it in quarter steps. viewDidLoad builds the views and starts the player; drags then go
 * to moveToCut, while the mode and rotate buttons set inCrop_, nowRotateAngle_ and moveVertially_
 * before one of the two layout methods reads them. confirmEdit leads to complete, which reports
 * the cut position and angle to the delegate. player_ is null when there is no file to play, so
 * the methods that use it test it first.
 */
#include "songs/RHCropVideoViewController.h"

#include <cmath>

#include "media/RHABModeAudioPlayer.h"
#include "media/RHImportManager.h"
#include "media/RHWatermarkExportSession.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "platform/uikits/PlayerLayer.h"
#include "services/RHAnalyticsUtil.h"
#include "songs/ImportControls.h"
#include "services/RHConfigParametersViewModel.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

constexpr double kCropBarHeight = 64;
// The square lies right below the top bar, from y = 64 to y = 384.
constexpr double kCutBottom = kCropBarHeight + RHCropVideoViewController::kCutSide;  // 384
constexpr const char* kForegroundNotification = "UIApplicationWillEnterForegroundNotification";

// Bands ignore touches, so a drag that starts on the dimmed part of the video still reaches the
// video view beneath.
std::shared_ptr<View> dimBand(Rect frame) {
    auto band = std::make_shared<View>(frame);
    band->setBackgroundColor(Color::rgb255(0, 0, 0, 0.7));
    band->setUserInteractionEnabled(false);
    return band;
}

}  // namespace

std::shared_ptr<RHCropVideoViewController> RHCropVideoViewController::makeFromScene() {
    return ViewController::make<RHCropVideoViewController>();
}

// After dismissEditVC both conditions are false; this covers a screen that goes away by another
// route.
RHCropVideoViewController::~RHCropVideoViewController() {
    if (player_ && timeObserver_) player_->removeTimeObserver(timeObserver_);
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

// Gives the height of the video once its width is scaled to 320, in whole points: 720 x 1280 gives
// 409600 / 720 = 568. Unknown sizes give 320, which leaves no room to move the cut.
double RHCropVideoViewController::longSideFor(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return kCutSide;
    return double(height * int64_t(kCutSide) / width);
}

void RHCropVideoViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    root->setClipsToBounds(true);
    root->setAccessibilityIdentifier(kSceneIdentifier);
    setView(root);
}

// klippet must be set before the view loads, since the file and the size are read from it here.
// Views are added from back to front: video, dimmed bands, outline, watermark, then the buttons.
void RHCropVideoViewController::viewDidLoad() {
    const Rect b = view()->bounds();
    std::weak_ptr<ViewController> weak = shared();
    // The buttons, the recogniser and the notification centre keep these handlers, so they hold
    // the controller weakly and do nothing once it is gone.
    auto self = [weak] { return std::dynamic_pointer_cast<RHCropVideoViewController>(weak.lock()); };

    // The video container and the video view in it (320 x 568, centred at (160, 224)).
    container_ = std::make_shared<View>(b);
    container_->setBackgroundColor(Color::black());
    container_->setClipsToBounds(true);
    view()->addSubview(container_);
    videoView_ = std::make_shared<View>(Rect(0, 0, kCutSide, kVideoViewHeight));
    videoView_->setBackgroundColor(Color::clear());
    videoView_->setAccessibilityIdentifier("EditVideoScaleVC.video");
    container_->addSubview(videoView_);

    // Outside the square the video is dimmed; the bars carry the buttons.
    view()->addSubview(dimBand(Rect(0, 0, b.width(), kCropBarHeight)));
    view()->addSubview(dimBand(Rect(0, kCutBottom, b.width(), std::max(0.0, b.height() - kCutBottom))));
    auto outline = std::make_shared<View>(Rect(0, kCropBarHeight, kCutSide, kCutSide));
    outline->setBackgroundColor(Color::clear());
    outline->layer().setBorderWidth(1);
    outline->layer().setBorderColor(Color::rgb255(255, 255, 255, 0.5));
    outline->setUserInteractionEnabled(false);
    view()->addSubview(outline);

    // The same frame as the square-cut case in resetWaterMarkPosition; the two must stay equal or
    // the mark jumps at the first rotation.
    imgWatermark_ = std::make_shared<ImageView>(Rect(180, 340, 140, 40));
    imgWatermark_->setImage(RHWatermarkExportSession::watermarkResource("text_logo"));
    imgWatermark_->setContentMode(ContentMode::ScaleAspectFit);
    imgWatermark_->setUserInteractionEnabled(false);
    imgWatermark_->setAccessibilityIdentifier("EditVideoScaleVC.watermark");
    view()->addSubview(imgWatermark_);

    btnBack_ = std::make_shared<Button>(Rect(0, 20, 44, 44));
    btnBack_->setAccessibilityIdentifier("EditVideoScaleVC.back");
    btnBack_->addAction("back", [self](Control&) { if (auto s = self()) s->dismissEditVC(); },
                        ControlEvent::TouchUpInside);
    view()->addSubview(btnBack_);
    btnFinish_ = import_controls::textButton(Bundle::main().localizedString("Done"), "EditVideoScaleVC.finish",
                                Rect(b.width() - 70, 20, 64, 44));
    btnFinish_->setTitleColor(Color::rgb255(255, 255, 255, 0.4), ControlStates::Disabled);
    btnFinish_->addAction("finish", [self](Control&) { if (auto s = self()) s->confirmEdit(); },
                          ControlEvent::TouchUpInside);
    view()->addSubview(btnFinish_);

    // Centres the row in the space under the square but keeps it 8 to 40 points below the edge. On
    // a 568-point screen (184 - 44) / 2 = 70 is capped to 40, giving y = 424; on 480 points it is
    // 26, giving 410.
    const double controlsY = kCutBottom + std::max(8.0, std::min(40.0, (b.height() - kCutBottom - 44) / 2));
    btnCrop_ = import_controls::textButton(Bundle::main().localizedString("Crop"), "EditVideoScaleVC.crop",
                              Rect(20, controlsY, 90, 44));
    btnCrop_->addAction("crop", [self](Control&) { if (auto s = self()) s->useCropMode(); },
                        ControlEvent::TouchUpInside);
    view()->addSubview(btnCrop_);
    btnRotate_ = import_controls::textButton("\u21BB", "EditVideoScaleVC.rotate", Rect((b.width() - 44) / 2, controlsY, 44, 44));
    btnRotate_->titleLabel()->setFont(AppFont::appFontRegularWithSize(24));
    btnRotate_->addAction("rotate", [self](Control&) { if (auto s = self()) s->rotateVideo(); },
                          ControlEvent::TouchUpInside);
    view()->addSubview(btnRotate_);
    btnFullSize_ = import_controls::textButton(Bundle::main().localizedString("Full Size"), "EditVideoScaleVC.fullSize",
                                  Rect(b.width() - 110, controlsY, 90, 44));
    btnFullSize_->addAction("fullSize", [self](Control&) { if (auto s = self()) s->useFullSizeMode(); },
                            ControlEvent::TouchUpInside);
    view()->addSubview(btnFullSize_);

    // Square-cut mode at angle 0; the disabled mode button shows its title in the app's blue.
    inCrop_ = true;
    nowRotateAngle_ = 0;
    for (const auto& button : {btnCrop_, btnFullSize_})
        button->setTitleColor(AppColor::appBlueColor(), ControlStates::Disabled);
    btnCrop_->setEnabled(false);
    btnFullSize_->setEnabled(true);

    startPlayer();

    // The centre of the square, as 64 + 320 / 2 = 224. The view's top is then at -60, the same
    // place rotateInCrop gives it.
    videoView_->setCenter(Point(160, 224));
    fillVideoView();
    actualVideoHeight_ = klippet ? longSideFor(klippet->widthValue(), klippet->heightValue()) : kCutSide;
    moveVertially_ = true;
    // Needs the height and the direction set just above.
    resetCut();

    pan_ = std::make_shared<PanGestureRecognizer>([self](GestureRecognizer& g) {
        if (auto s = self()) s->moveToCut(static_cast<PanGestureRecognizer&>(g));
    });
    videoView_->addGestureRecognizer(pan_);
    NotificationCenter::defaultCenter().addObserver(this, kForegroundNotification, [self](const Notification&) {
        if (auto s = self()) s->autoPlay();
    });
    observing_ = true;
    RHAnalyticsUtil::event("enterCrop");
}

// The layer is made even without a file, so the layout code has something to size; player_ then
// stays null.
void RHCropVideoViewController::startPlayer() {
    videoPath_.clear();
    if (klippet) {
        auto path = klippet->isServerKlippet() ? klippet->movieURLCachePath() : klippet->movieURLFullPath();
        videoPath_ = path.value_or("");
    }
    playerLayer_ = PlayerLayer::make();
    playerLayer_->setBackgroundColor(Color::clear());
    playerLayer_->setVideoGravity(VideoGravity::ResizeAspectFill);
    videoView_->layer().addSublayer(playerLayer_);
    // A missing file plays nothing; the buttons still work.
    if (videoPath_.empty() || !FileManager::fileExists(videoPath_)) return;
    asset_ = URLAsset::make(videoPath_);
    player_ = RHPlayer::initWithPlayerItem(PlayerItem::make(asset_));
    playerLayer_->setPlayer(player_);
    player_->play();
    std::weak_ptr<ViewController> weak = shared();
    // Fires every 1/20 second of playback and drives the loop. The id is kept because the observer
    // has to be removed from this same player.
    timeObserver_ = player_->addPeriodicTimeObserver(MediaTime::make(1, 20), nullptr, [weak](const MediaTime&) {
        if (auto s = std::dynamic_pointer_cast<RHCropVideoViewController>(weak.lock())) s->loopTick();
    });
}

// The observer is removed while the player is still held. A second call returns at once.
void RHCropVideoViewController::releasePlayer() {
    if (!player_) return;
    player_->pause();
    if (timeObserver_) player_->removeTimeObserver(timeObserver_);
    timeObserver_ = 0;
    if (playerLayer_) playerLayer_->setPlayer(nullptr);
    player_.reset();
}

// Loops by polling: once less than kLoopMargin seconds remain, it jumps back close to the start.
void RHCropVideoViewController::loopTick() {
    if (!player_ || !asset_) return;
    const double end = asset_->duration().seconds();
    // A duration that is not finite and positive gives no end to measure from.
    if (!std::isfinite(end) || end <= 0) return;
    if (end - player_->currentTime().seconds() >= kLoopMargin) return;
    // Zero tolerance on both sides asks for exactly 1/600 second, not a nearby key frame.
    player_->seekToTime(MediaTime::make(1, 600), MediaTime::zero(), MediaTime::zero());
    player_->play();
}

void RHCropVideoViewController::autoPlay() {
    if (player_) player_->play();
}

// The layer does not follow its view's size by itself, so this must run after the view's frame
// changes.
void RHCropVideoViewController::fillVideoView() {
    if (playerLayer_ && videoView_) playerLayer_->setFrame(Rect(0, 0, videoView_->frame().width(), videoView_->frame().height()));
}

// Puts the cut in the middle of the long side: a height of 568 gives (568 - 320) / 2 = 124 along
// the movable axis and 0 along the other.
void RHCropVideoViewController::resetCut() {
    const double middle = (actualVideoHeight_ - kCutSide) / 2;
    posXOfVideo_ = moveVertially_ ? 0 : middle;
    posYOfVideo_ = moveVertially_ ? middle : 0;
}

// The video moves under a fixed square, so the cut goes the opposite way: dragging down 10 points
// takes it from 124 to 114. A step that would leave the range is dropped whole, not shortened:
// with a height of 568 the limit is 248, so at 240 a drag up of 10 is ignored.
void RHCropVideoViewController::moveToCut(PanGestureRecognizer& pan) {
    if (!inCrop_ || !videoView_) return;
    const Point translation = pan.translationInView(videoView_.get());
    // Zeroed on every call, refused steps included, so each call sees just the movement since the
    // last one.
    pan.setTranslationInView(Point(0, 0), videoView_.get());
    const double highest = actualVideoHeight_ - kCutSide;
    Point accepted(0, 0);
    if (moveVertially_) {
        const double candidate = posYOfVideo_ - translation.y;
        if (candidate < 0 || candidate > highest) return;
        accepted.y = translation.y;
    } else {
        const double candidate = posXOfVideo_ - translation.x;
        if (candidate < 0 || candidate > highest) return;
        accepted.x = translation.x;
    }
    const Point centre = videoView_->center();
    videoView_->setCenter(Point(centre.x + accepted.x, centre.y + accepted.y));
    // View and cut change by equal and opposite amounts, so what is reported matches what the
    // square shows.
    posXOfVideo_ -= accepted.x;
    posYOfVideo_ -= accepted.y;
}

// In full-size mode the mark follows the fitted picture. A 9:16 video lying on its side is 180
// points high in the square and ends at y = 64 + 70 + 180 = 314, which is where 274 + 40 puts the
// bottom of the mark.
void RHCropVideoViewController::resetWaterMarkPosition() {
    if (!imgWatermark_) return;
    if (inCrop_)
        imgWatermark_->setFrame(Rect(180, 340, 140, 40));
    else if (moveVertially_)
        imgWatermark_->setFrame(Rect(160, 345, 80, 40));
    else
        imgWatermark_->setFrame(Rect(230, 274, 80, 40));
}

// Lays out the square cut for the current angle and discards any earlier drag. The player is
// paused while its rotation is replaced, and the view must have its new frame before the layer is
// fitted to it.
void RHCropVideoViewController::rotateInCrop() {
    resetWaterMarkPosition();
    if (player_) {
        player_->pause();
        auto session = RHImportManager::exportSessionWithAsset(asset_);
        session->videoURL = videoPath_;
        session->rotateVideoPlayer(player_, nowRotateAngle_);
    }
    if (playerLayer_) playerLayer_->setVideoGravity(VideoGravity::ResizeAspectFill);
    // Both frames centre the long side on the square, to agree with resetCut: 64 - 124 = -60
    // upright, and 0 - 124 = -124 when turned.
    videoView_->setFrame(moveVertially_ ? Rect(0, -60, kCutSide, kVideoViewHeight)
                                        : Rect(-124, kCropBarHeight, kVideoViewHeight, kCutSide));
    fillVideoView();
    if (player_) player_->play();
    resetCut();
}

// Shows the whole video inside the square, with empty margins where the shape differs. The cut
// position is left alone, as this mode does not report it.
void RHCropVideoViewController::rotateInFullShare() {
    resetWaterMarkPosition();
    if (player_) {
        player_->pause();
        RHImportManager::rotateInFullVideoSquarePlayer(player_, videoPath_, nowRotateAngle_);
    }
    videoView_->setFrame(Rect(0, kCropBarHeight, kCutSide, kCutSide));
    if (playerLayer_) {
        playerLayer_->setVideoGravity(VideoGravity::ResizeAspect);
        playerLayer_->setFrame(Rect(0, 0, kCutSide, kCutSide));
    }
    if (player_) player_->play();
}

void RHCropVideoViewController::layoutForMode() {
    if (inCrop_)
        rotateInCrop();
    else
        rotateInFullShare();
}

void RHCropVideoViewController::rotateVideo() {
    float angle = nowRotateAngle_ - 90;
    // Keeps the angle between -90 and 180: repeated taps give 0, -90, 180, 90 and 0 again.
    if (angle < -90) angle += 360;
    nowRotateAngle_ = angle;
    // Comparing floats for equality works here because these small whole numbers are exact.
    moveVertially_ = angle == 0 || angle == 180;
    layoutForMode();
}

// Switching modes starts again from angle 0, so an earlier rotation or drag is not carried over.
void RHCropVideoViewController::useCropMode() {
    btnCrop_->setEnabled(false);
    btnFullSize_->setEnabled(true);
    inCrop_ = true;
    nowRotateAngle_ = 0;
    moveVertially_ = true;
    rotateInCrop();
}

void RHCropVideoViewController::useFullSizeMode() {
    btnCrop_->setEnabled(true);
    btnFullSize_->setEnabled(false);
    inCrop_ = false;
    nowRotateAngle_ = 0;
    moveVertially_ = true;
    rotateInFullShare();
}

// For one share type a reminder may come first, and then the result waits until its button is
// tapped. completed_ is left untouched here; complete tests it again, so two confirmations still
// report once.
void RHCropVideoViewController::confirmEdit() {
    if (completed_) return;
    if (shareType == kInstagramShareType && RHConfigParametersViewModel::sharedInstance()->ins_need_copy_to_pasteboard()) {
        auto alert = std::make_shared<AlertView>(
            Bundle::main().localizedString("IMPORTANT"),
            Bundle::main().localizedString(
                "To credit the song and artist, remember to PASTE your caption to your instagram post."));
        std::weak_ptr<ViewController> weak = shared();
        alert->addButton(Bundle::main().localizedString("got it"), [weak] {
            if (auto s = std::dynamic_pointer_cast<RHCropVideoViewController>(weak.lock())) s->complete();
        });
        alert->show();
        return;
    }
    complete();
}

void RHCropVideoViewController::complete() {
    if (completed_) return;
    // Set before the delegate is called, so a call back into this method returns at once.
    completed_ = true;
    btnFinish_->setEnabled(false);
    auto self = std::dynamic_pointer_cast<RHCropVideoViewController>(shared());
    if (inCrop_) {
        RHAnalyticsUtil::event("doneCrop", std::optional<std::string>("crop"));
        // The position is the cut's offset along each axis, in points at the scale where its side
        // is 320, not in video pixels.
        if (delegate) delegate->cropVideoViewController(self, Point(posXOfVideo_, posYOfVideo_), nowRotateAngle_);
    } else {
        RHAnalyticsUtil::event("doneCrop", std::optional<std::string>("fullSize"));
        if (delegate) delegate->cropFullSizeVideoViewController(self, nowRotateAngle_);
    }
}

// Stops playback and the notifications before the screen leaves, so neither acts during the
// transition. Clearing observing_ spares the destructor a second removal.
void RHCropVideoViewController::dismissEditVC() {
    releasePlayer();
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    else
        dismissViewControllerAnimated(true);
}

void RHCropVideoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    // True when a visible bar was hidden, so viewWillDisappear does not reveal one that was hidden
    // from the start.
    hidBar_ = import_controls::hideBarsForEditor(*this, *btnBack_, animated);
}

void RHCropVideoViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The opener's bar comes back as it was.
    if (hidBar_) {
        if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
        hidBar_ = false;
    }
}

void RHCropVideoViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Pauses without releasing; after dismissEditVC there is no player left to pause.
    if (player_) player_->pause();
}

}  // namespace rh
