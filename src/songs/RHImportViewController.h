// RHImportViewController ("Main" "importVideo"): between picking a library video and the preview
// screen. It loops the chosen stretch of the video over a blurred copy of its first frame, offers
// five speeds (0.25, 0.5, 1, 2, 4) and quarter turns, and exports the stretch, turned and re-timed,
// into one MPEG-4 file ("<date>-IM.mp4" in the private data folder) that it hands to the preview
// screen ("Main" "capturePreview") as the klippet's only clip.
//
// The stretch (`leftPos`, `rightPos`, seconds of the library video) starts as the first 15 s;
// the trimmer moves it through the trimmer callbacks below. Loop restarts, speed changes and turns
// seek to whole seconds; trimmer moves seek exactly. A video without a nominal frame rate counts as
// 30 frames a second where the export starts one frame and a tenth into it.
//
// Main thread only; the export's completion hops to the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "media/RHImportManager.h"
#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHVideoTrimViewController.h"

namespace rh {

class Klippet;
class Player;
class PlayerLayer;
class ProgressHUD;
class SegmentedControl;
class ImageView;
class Button;

class RHImportViewController : public ViewController,
                               public RHImportVideoScreen,
                               public RHAVAssetExportSessionDelegate,
                               public RHVideoTrimViewContrllerDelegate {
public:
    static constexpr const char* kSceneIdentifier = "importVideo";
    static constexpr const char* kReplayNotification = "replayTapped";
    static constexpr const char* kTrimSegue = "videoTrim";
    static constexpr double kSpeeds[5] = {0.25, 0.5, 1, 2, 4};
    static constexpr double kLongestStretch = 15.0;
    static constexpr double kReplayPause = 0.3;

    static std::shared_ptr<RHImportViewController> makeFromScene();
    ~RHImportViewController() override;

    std::string videoURL;
    ImagePtr placeHolderImage;
    double leftPos = 0, rightPos = 0;
    bool isReplaying = false;

    void setVideo(const std::string& path, ImagePtr thumbnail) override {
        videoURL = path;
        placeHolderImage = std::move(thumbnail);
    }

    // The flow's klippet (videoSource 2, "have empty movie"); nullptr outside an RHNavigationController.
    std::shared_ptr<Klippet> klippet();
    double recordSpeed() const;
    double nowSpeed() const { return nowSpeed_; }
    // The angle the next turn applies.
    float nowRotateAngle() const { return nowRotateAngle_; }
    double videoDuration() const;
    const std::shared_ptr<Player>& player() const { return player_; }
    const std::shared_ptr<RHImportManager>& importSession() const { return session_; }
    std::shared_ptr<SegmentedControl> speedControl() const { return speedControl_; }
    std::shared_ptr<ImageView> backgroundImageView() const { return background_; }
    const std::string& exportPath() const { return exportPath_; }
    std::shared_ptr<ProgressHUD> hud() const { return hud_; }

    // Actions.
    void speedChanged();
    void rotateAsset();
    void done();
    void back();
    void replayTapped();
    // One tick of the loop watch (the player's periodic observer calls it every 1/20 s).
    void loopTick();

    // The embedded trimmer (null until the view loaded).
    const std::shared_ptr<RHVideoTrimViewController>& trimmer() const { return trimmer_; }

    // Trimmer callbacks (seconds of the library video).
    void videoTrimChangingStartTime(double start, double duration) override;
    void videoTrimDidChangedStartTime(double start, double duration) override;
    void videoTrimChangingDuration(double duration) override;
    void videoTrimDidChangedDuration(double duration) override;
    void videoTrimImageGeneratorComplete() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

    void exportSessionRenderFrame(RHImportManager&, const PixelBuffer&, const MediaTime&, PixelBuffer&) override {}

    // The angle a video orientation code applies when the screen appears, and the next one.
    static std::pair<float, float> anglesForOrientation(int orientation);
    // Where an export of a stretch from 0 starts: 1.1 frames in (30 frames a second without a rate).
    static double exportStartForRate(double nominalFrameRate);
    // The export's file name for a date description ("<description>-IM.mp4").
    static std::string exportFileName(const std::string& dateDescription);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

private:
    void applyAngle(float angle);
    void seekWholeSecondsAndPlay();
    void seekExactAndPlay();
    void exportFinished();

    AssetRef asset_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerLayer> playerLayer_;
    std::shared_ptr<RHImportManager> session_;
    uint64_t timeObserver_ = 0;
    double nowSpeed_ = 1.0;
    float nowRotateAngle_ = 90;
    bool observing_ = false;
    std::string exportPath_;
    std::shared_ptr<ProgressHUD> hud_;
    std::shared_ptr<View> previewView_;
    std::shared_ptr<ImageView> background_;
    std::shared_ptr<SegmentedControl> speedControl_;
    std::shared_ptr<View> trimmerContainer_;
    std::shared_ptr<RHVideoTrimViewController> trimmer_;
};

}  // namespace rh
