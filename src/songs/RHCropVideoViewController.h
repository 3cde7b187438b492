// RHCropVideoViewController ("Integration" "EditVideoScaleVC"): frames a tall klippet for a square
// post before it is shared. It loops the klippet and offers two framings: a 320 x 320 point square
// cut (the visible band y = 64 ... 384) that the user slides along the video's long side, or the
// whole frame fitted into the square. Either can be turned in quarter turns (0, -90, 180, 90). The
// watermark preview shows where the mark will sit. Finishing reports the choice to the delegate,
// which renders and posts with this screen as its presenting screen and closes it through
// dismissEditVC().
//
// The long side, shown 320 points wide, is `height` x 320 / `width` points (integer arithmetic). A
// klippet without a known size (width or height 0) shows as a square: long side 320, cut fixed at 0.
// A klippet whose video file is missing plays nothing; the buttons still work.
//
// A pan step that would move the cut past either end of the video is dropped whole, not clamped.
// Main thread only; the loop observer runs on the main queue.
#pragma once

#include <memory>
#include <string>

#include "platform/media/Asset.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Button;
class ImageView;
class Klippet;
class PanGestureRecognizer;
class Player;
class PlayerLayer;
class RHCropVideoViewController;

class RHCropVideoViewDelegate {
public:
    virtual ~RHCropVideoViewDelegate() = default;
    // Square cut chosen: the cut's offset (points, as shown 320 wide) and the angle in degrees.
    virtual void cropVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen, Point cropAt,
                                         float rotateAngle) = 0;
    // Whole frame chosen, turned by the angle in degrees.
    virtual void cropFullSizeVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen,
                                                 float rotateAngle) = 0;
};

class RHCropVideoViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "EditVideoScaleVC";
    static constexpr int kInstagramShareType = 2;
    static constexpr double kCutSide = 320;
    static constexpr double kVideoViewHeight = 568;
    // The loop restarts when less than this remains before the end.
    static constexpr double kLoopMargin = 0.3;

    static std::shared_ptr<RHCropVideoViewController> makeFromScene();
    ~RHCropVideoViewController() override;

    // Set by the opener before the screen is shown.
    std::shared_ptr<Klippet> klippet;
    std::shared_ptr<RHCropVideoViewDelegate> delegate;
    int shareType = 0;

    // Framing state.
    bool inCrop() const { return inCrop_; }
    float nowRotateAngle() const { return nowRotateAngle_; }
    bool moveVertially() const { return moveVertially_; }
    double actualVideoHeight() const { return actualVideoHeight_; }
    double posXOfVideo() const { return posXOfVideo_; }
    double posYOfVideo() const { return posYOfVideo_; }
    // The file the screen plays ("" when the klippet names none).
    const std::string& videoPath() const { return videoPath_; }

    const std::shared_ptr<View>& videoView() const { return videoView_; }
    const std::shared_ptr<Button>& btnRotate() const { return btnRotate_; }
    const std::shared_ptr<Button>& btnBack() const { return btnBack_; }
    const std::shared_ptr<Button>& btnFinish() const { return btnFinish_; }
    const std::shared_ptr<Button>& btnCrop() const { return btnCrop_; }
    const std::shared_ptr<Button>& btnFullSize() const { return btnFullSize_; }
    const std::shared_ptr<ImageView>& imgWatermark() const { return imgWatermark_; }
    const std::shared_ptr<Player>& player() const { return player_; }
    const std::shared_ptr<PlayerLayer>& playerLayer() const { return playerLayer_; }

    // The long side of a klippet of `width` x `height` pixels shown 320 points wide (320 without a size).
    static double longSideFor(int64_t width, int64_t height);

    // Actions.
    void rotateVideo();
    void useCropMode();
    void useFullSizeMode();
    void confirmEdit();
    void dismissEditVC();
    void moveToCut(PanGestureRecognizer& pan);
    void autoPlay();
    // One tick of the loop watch (the player's periodic observer calls it every 1/20 s).
    void loopTick();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    void startPlayer();
    void releasePlayer();
    void resetCut();
    void rotateInCrop();
    void rotateInFullShare();
    void layoutForMode();
    void resetWaterMarkPosition();
    void complete();
    void fillVideoView();

    std::shared_ptr<View> container_;
    std::shared_ptr<View> videoView_;
    std::shared_ptr<Button> btnRotate_, btnBack_, btnFinish_, btnCrop_, btnFullSize_;
    std::shared_ptr<ImageView> imgWatermark_;
    std::shared_ptr<PanGestureRecognizer> pan_;

    AssetRef asset_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerLayer> playerLayer_;
    uint64_t timeObserver_ = 0;
    std::string videoPath_;

    bool inCrop_ = true;
    float nowRotateAngle_ = 0;
    bool moveVertially_ = true;
    double actualVideoHeight_ = kCutSide;
    double posXOfVideo_ = 0, posYOfVideo_ = 0;
    bool observing_ = false;
    bool completed_ = false;
    bool hidBar_ = false;
};

}  // namespace rh
