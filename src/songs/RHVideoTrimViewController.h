// RHVideoTrimViewController: the thumbnail strip under the video import screen (its embed segue
// "videoTrim"). The strip scrolls to choose where the stretch starts; the window over its left part
// ends at a handle that is dragged to choose how long the stretch is. Start and length go to the
// delegate in seconds of the library video, while they change and once they have settled.
//
// Scale: 300 points always stand for 15 s of the finished klippet, i.e. 20 / speed points a second
// of library video; one 75-point thumbnail stands for 3.75 x speed seconds. The window's end stays
// between 20 and 300 points (1 s to 15 s of finished video) and inside the strip's content.
//
// Thumbnails (at most 160 x 90 pixels) are made off the main thread and shown on the main queue. A
// rebuild (speed change) cancels the requests of the previous build and drops whatever of them still
// arrives, so every slot shows its own time's picture and only the last slot of the newest build
// reports videoTrimImageGeneratorComplete.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class AssetImageGenerator;
class Button;
class ImageView;
class PanGestureRecognizer;

class RHVideoTrimViewContrllerDelegate {
public:
    virtual ~RHVideoTrimViewContrllerDelegate() = default;
    virtual void videoTrimChangingStartTime(double start, double duration) = 0;
    virtual void videoTrimDidChangedStartTime(double start, double duration) = 0;
    virtual void videoTrimChangingDuration(double duration) = 0;
    virtual void videoTrimDidChangedDuration(double duration) = 0;
    virtual void videoTrimImageGeneratorComplete() = 0;
};

// A plain view for the scene.
class RHVideoTrimView : public View {
public:
    using View::View;
};

class RHVideoTrimViewController : public ViewController, public ScrollViewDelegate {
public:
    static constexpr double kPointRange = 300;
    static constexpr double kThumbnailWidth = 75;
    static constexpr double kImageDuration = 3.75;
    static constexpr double kMinimumWindow = 20;
    static constexpr double kLayoutWidth = 320;
    static constexpr double kHandleWidth = 30;
    static constexpr Size kThumbnailPixels{160, 90};

    static std::shared_ptr<RHVideoTrimViewController> make();
    ~RHVideoTrimViewController() override;

    std::string videoURL;
    std::weak_ptr<RHVideoTrimViewContrllerDelegate> delegate;

    double nowSpeed() const { return nowSpeed_; }
    // 0 up, 1 down, 2 left, 3 right.
    int orientation() const { return orientation_; }
    double videoDuration() const { return duration_; }
    double startTime() const { return startTime_; }
    double durationTime() const { return durationTime_; }
    double rightBounds() const { return rightBounds_; }
    // The window's end, in points from the strip's left edge.
    double windowEnd() const { return windowEnd_; }
    const std::shared_ptr<ScrollView>& videoThumbnailsScrollView() const { return strip_; }
    const std::shared_ptr<View>& grayView() const { return grayView_; }
    const std::shared_ptr<View>& sliderButton() const { return slider_; }
    const std::shared_ptr<View>& topLine() const { return topLine_; }
    const std::shared_ptr<View>& bottomLine() const { return bottomLine_; }
    const std::vector<std::shared_ptr<ImageView>>& thumbnailViews() const { return thumbnails_; }
    // The library-video time each slot stands for.
    const std::vector<MediaTime>& thumbnailTimes() const { return times_; }
    // The slot times whose pictures are shown now (invalid while a slot shows the grey placeholder).
    const std::vector<MediaTime>& shownTimes() const { return shown_; }

    void changedSpeed(double speed);
    void changedRotation(float degrees);
    void handleGrayViewPan(PanGestureRecognizer& pan);

    static int orientationForDegrees(float degrees);

    void loadView() override;
    void viewDidLoad() override;

    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) override;

private:
    void buildStrip(int count);
    void drawThumbnails();
    void layoutWindow(double end);
    double durationFor(double end) const { return nowSpeed_ * 15 * (end / kPointRange); }
    double startForOffset(double offset) const;
    void settled();
    std::shared_ptr<RHVideoTrimViewContrllerDelegate> target() const { return delegate.lock(); }
    void showThumbnail(uint64_t generation, double step, MediaTime requested, const ImagePtr& picture);

    std::shared_ptr<ScrollView> strip_;
    std::shared_ptr<View> grayView_, slider_, topLine_, bottomLine_;
    std::shared_ptr<PanGestureRecognizer> grayPan_, sliderPan_;
    std::vector<std::shared_ptr<ImageView>> thumbnails_;
    std::vector<MediaTime> times_;
    std::vector<MediaTime> shown_;
    std::vector<ImagePtr> pictures_;  // upright, as they arrived
    ImagePtr placeholder_;

    AssetRef asset_;
    std::shared_ptr<AssetImageGenerator> generator_;
    uint64_t generation_ = 0;
    double duration_ = 0;
    double nowSpeed_ = 1;
    int orientation_ = 0;
    double rightBounds_ = kPointRange;
    double windowEnd_ = kPointRange;
    double startTime_ = 0;
    double durationTime_ = 15;
};

}  // namespace rh
