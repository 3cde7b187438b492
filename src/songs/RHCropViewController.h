// The photo crop screens, both around a CropView:
//
// RHCropViewController ("Main" "importImage") crops the photo of a photo moment to the screen's
// shape (3:4 on a screen of height 1.5 x its width, else the screen's own shape) and hands the result
// to its delegate (the library import coordinator). A photo larger than the device's size limit
// (2048 pixels with at most 520 MiB of memory, else 4096) is scaled down first. Done on an untouched
// crop hands on the (scaled) photo itself.
//
// RHCropPhotoViewController ("Main" "EditPhotoScaleVC") edits one photo of a slideshow: a square
// crop with quarter turns, or the whole photo centred on a white square (full size). It edits a copy
// of the RHPhoto and hands the copy back through `continueWithImage`; without a block, confirming
// closes with the photo's picture unchanged.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "media/RHPhotoVideoManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/uikits/CropView.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class Button;
class ImageView;
class RHCropViewController;

class RHCropViewControllerDelegate {
public:
    virtual ~RHCropViewControllerDelegate() = default;
    virtual void cropViewControllerDidCropToImage(RHCropViewController& screen, const ImagePtr& image, Rect rect,
                                                  int angle) = 0;
};

class RHCropViewController : public ViewController, public RHImportImageScreen, public CropViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "importImage";
    static constexpr uint64_t kSmallMemory = 545259520;  // 520 MiB
    static constexpr double kFadeDelay = 0.5;
    static constexpr double kHandOffDelay = 0.03;

    static std::shared_ptr<RHCropViewController> makeFromScene();

    ImagePtr image;
    ImagePtr fullImage;
    std::weak_ptr<RHCropViewControllerDelegate> delegate;
    double scaleFactor() const { return scaleFactor_; }
    const std::shared_ptr<CropView>& cropView() const { return cropView_; }

    void setImage(ImagePtr picture) override { image = std::move(picture); }

    // The longest side a photo keeps on a device with `memory` bytes.
    static int sizeLimitForMemory(uint64_t memory) { return memory <= kSmallMemory ? 2048 : 4096; }
    // The crop box's shape for a screen of `size` points.
    static Size photoMomentAspect(Size size);
    // The crop view as both screens set it up, faded in after half a second.
    static std::shared_ptr<CropView> makeCropView(const ImagePtr& picture, Rect frame);

    void done();
    void back();
    void rotateAsset();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

private:
    void lockAspect();

    std::shared_ptr<CropView> cropView_;
    std::shared_ptr<View> scrollView_;
    double scaleFactor_ = 1;
};

class RHCropPhotoViewController : public ViewController, public CropViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "EditPhotoScaleVC";

    static std::shared_ptr<RHCropPhotoViewController> makeFromScene();

    RHPhoto photo;
    std::function<void(const RHPhoto&)> continueWithImage;

    const ImagePtr& finalImage() const { return finalImage_; }
    const std::shared_ptr<CropView>& cropView() const { return cropView_; }
    const std::shared_ptr<ImageView>& fullSizeImageView() const { return fullSizeImageView_; }
    const std::shared_ptr<Button>& btnRotate() const { return btnRotate_; }
    const std::shared_ptr<Button>& btnBack() const { return btnBack_; }
    const std::shared_ptr<Button>& btnFinish() const { return btnFinish_; }
    const std::shared_ptr<Button>& btnCrop() const { return btnCrop_; }
    const std::shared_ptr<Button>& btnFullSize() const { return btnFullSize_; }
    // 0, 90, 180 or 270.
    int angle() const { return angle_; }
    bool inCrop() const { return inCrop_; }

    void useCropMode();
    void useFullSizeMode();
    void rotateVideo();
    void confirmEdit();
    void dismissEditVC();
    // `image` turned clockwise by `degrees` (a multiple of 90).
    static ImagePtr imageRotatedByDegrees(const ImagePtr& image, int degrees);
    // The whole photo centred on a white square of its longer side.
    static ImagePtr fullSizeSquare(const ImagePtr& image);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    void lockSquare(bool animated);

    ImagePtr finalImage_;
    std::shared_ptr<CropView> cropView_;
    std::shared_ptr<View> scrollView_;
    std::shared_ptr<ImageView> fullSizeImageView_;
    std::shared_ptr<Button> btnRotate_, btnBack_, btnFinish_, btnCrop_, btnFullSize_;
    int angle_ = 0;
    bool inCrop_ = true;
    bool hidBar_ = false;
};

}  // namespace rh
