/*
 * Two photo editors wrap a CropView, which holds the crop box and its turn until the user
 * finishes. loadView lays down a black backdrop, and viewDidLoad then prepares the picture, slides
 * the crop view in just above that backdrop and wires the buttons. Finishing reads the frame and
 * angle back from the crop view, cuts the picture, and hands the result on after a short delay
 * through later(). Button actions and delayed steps hold their screen weakly, so they do nothing
 * once it is gone. The second editor also keeps a full-size preview and its own angle in step with
 * the crop view.
 */
#include "songs/RHCropViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "songs/ImportControls.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

// The top buttons start at y = 20 and are 44 points high, so they end at 64, where the square
// picture area begins.
constexpr double kPhotoBarHeight = 64;

// Wraps a member function as a button action. The type is erased to ViewController for the weak
// pointer and cast back when the button fires.
template <typename Screen>
std::function<void(Control&)> on(ViewController& screen, void (Screen::*action)()) {
    // Held weakly because the screen owns its view, the view its buttons and the buttons this
    // closure; a strong pointer would close the ring and the screen would never be freed.
    std::weak_ptr<ViewController> weak = screen.shared();
    return [weak, action](Control&) {
        if (auto self = std::dynamic_pointer_cast<Screen>(weak.lock())) ((*self).*action)();
    };
}

// After `seconds` on the main queue, unless the screen has gone.
template <typename Screen>
void later(ViewController& screen, double seconds, std::function<void(Screen&)> step) {
    // The queued step does not keep the screen alive, so a result waiting in it is dropped if the
    // screen goes first. While the step runs, the locked pointer holds the screen.
    std::weak_ptr<ViewController> weak = screen.shared();
    RunLoop::main().postAfter(seconds, Task([weak, step = std::move(step)] {
        if (auto self = std::dynamic_pointer_cast<Screen>(weak.lock())) step(*self);
    }));
}

}  // namespace

// ---- RHCropViewController ----

std::shared_ptr<RHCropViewController> RHCropViewController::makeFromScene() {
    return ViewController::make<RHCropViewController>();
}

Size RHCropViewController::photoMomentAspect(Size size) {
    // A 320 x 480 screen divides to exactly 1.5 and gets 3:4. A 375 x 667 one falls through to
    // 3.75 x 6.67, which is the same shape as the screen. The width test keeps a zero width out of
    // the division.
    if (size.width > 0 && size.height / size.width == 1.5) return Size(3, 4);
    return Size(size.width / 100, size.height / 100);
}

std::shared_ptr<CropView> RHCropViewController::makeCropView(const ImagePtr& picture, Rect frame) {
    auto crop = std::make_shared<CropView>(picture, frame);
    crop->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    crop->setAspectRatioLockEnabled(true);
    crop->setGridOverlayHidden(true);
    crop->setCropRegionInsets(EdgeInsets{-14, -14, -14, -14});
    // Starts invisible; the animation below brings it in over 0.2 s once kFadeDelay has passed. It
    // captures the view weakly, so a screen closed before then leaves nothing to animate.
    crop->setAlpha(0);
    std::weak_ptr<View> weak = crop;
    View::animateWithDuration(0.2, kFadeDelay, 0, [weak] {
        if (auto view = weak.lock()) view->setAlpha(1);
    });
    return crop;
}

void RHCropViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    root->setAccessibilityIdentifier(kSceneIdentifier);
    // A plain view in spite of its name: it is the black backdrop and the marker above which the
    // crop view is inserted.
    scrollView_ = std::make_shared<View>(root->bounds());
    scrollView_->setBackgroundColor(Color::black());
    root->addSubview(scrollView_);
    setView(root);
}

void RHCropViewController::viewDidLoad() {
    // The photo within the device's size limit.
    fullImage = image;
    scaleFactor_ = 1;
    // An empty or missing picture skips scaling, which would otherwise divide by zero;
    // scaleFactor_ then stays 1.
    if (image && image->pixelWidth() > 0 && image->pixelHeight() > 0) {
        const Bitmap upright = image->uprightBitmap();
        const double limit = sizeLimitForMemory(Device::physicalMemory());
        // The smaller ratio makes the longer side fit. With a limit of 4096, 6000 x 3000 gives
        // min(0.683, 1.365), so the photo becomes 4096 x 2048. A factor of 1 or more leaves it
        // alone, as photos are not enlarged.
        const double factor = std::min(limit / upright.width(), limit / upright.height());
        if (factor < 1) {
            scaleFactor_ = factor;
            image = image->scaledToPixelSize(int(std::lround(upright.width() * factor)),
                                             int(std::lround(upright.height() * factor)));
            // fullImage remains set only when the photo was not scaled, so a null here means that
            // image is a reduced copy.
            fullImage.reset();
        }
    }
    const Rect b = view()->bounds();
    cropView_ = makeCropView(image, b);
    view()->insertSubviewAboveSubview(cropView_, scrollView_.get());

    auto back = std::make_shared<Button>(Rect(0, 20, 44, 44));
    back->setImage(imageNamed("navbar_back"), ControlStates::Normal);
    back->setAccessibilityIdentifier("importImage.back");
    back->addAction("back", on(*this, &RHCropViewController::back), ControlEvent::TouchUpInside);
    view()->addSubview(back);
    auto next = import_controls::textButton(Bundle::main().localizedString("Next"), "importImage.done", Rect(b.width() - 70, 20, 64, 44));
    next->addAction("done", on(*this, &RHCropViewController::done), ControlEvent::TouchUpInside);
    view()->addSubview(next);
    auto rotate = import_controls::textButton("\u21BB", "importImage.rotate", Rect((b.width() - 44) / 2, b.height() - 54, 44, 44));
    rotate->titleLabel()->setFont(AppFont::appFontRegularWithSize(24));
    rotate->addAction("rotate", on(*this, &RHCropViewController::rotateAsset), ControlEvent::TouchUpInside);
    view()->addSubview(rotate);
}

// Called again after appearing and after a turn, so the crop box returns to the screen's shape.
// Does nothing before viewDidLoad has built the crop view.
void RHCropViewController::lockAspect() {
    if (cropView_) cropView_->setAspectRatio(photoMomentAspect(Device::screenSize()), false);
}

void RHCropViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void RHCropViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    lockAspect();
    // Applies the lock a second time half a second after appearing.
    later<RHCropViewController>(*this, 0.5, [](RHCropViewController& self) { self.lockAspect(); });
}

void RHCropViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
}

void RHCropViewController::rotateAsset() {
    if (!cropView_) return;
    // Three quarter turns one way equal one quarter turn the other way, so a tap here turns the
    // photo opposite to a tap in the slideshow editor, which makes a single turn.
    for (int i = 0; i < 3; ++i) cropView_->rotateImageNinetyDegreesAnimated(false);
    lockAspect();
}

void RHCropViewController::back() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void RHCropViewController::done() {
    if (!cropView_ || !image) return;
    const Rect frame = cropView_->croppedImageFrame();
    const int angle = cropView_->angle();
    // Without a delegate the crop would have no receiver, so it is not computed. The delegate is
    // looked up again after the delay because it may have gone by then.
    if (!delegate.lock()) return;
    // The frame is compared with, and cut from, the picture as scaled in viewDidLoad, so the rect
    // given to the delegate is in that picture's pixels, not those of a larger original.
    // scaleFactor_ relates the two.
    const Rect whole(0, 0, image->uprightBitmap().width(), image->uprightBitmap().height());
    ImagePtr result = angle == 0 && frame == whole ? image : CropView::croppedImage(image, frame, angle);
    // The result, frame and angle are captured by value, so the delegate gets what was on screen
    // at the tap even if the crop view changes during the delay.
    later<RHCropViewController>(*this, kHandOffDelay, [result, frame, angle](RHCropViewController& self) {
        if (auto target = self.delegate.lock()) target->cropViewControllerDidCropToImage(self, result, frame, angle);
    });
}

// ---- RHCropPhotoViewController ----

std::shared_ptr<RHCropPhotoViewController> RHCropPhotoViewController::makeFromScene() {
    return ViewController::make<RHCropPhotoViewController>();
}

ImagePtr RHCropPhotoViewController::imageRotatedByDegrees(const ImagePtr& image, int degrees) {
    return CropView::turnedImage(image, degrees);
}

ImagePtr RHCropPhotoViewController::fullSizeSquare(const ImagePtr& image) {
    if (!image) return nullptr;
    const Bitmap upright = image->uprightBitmap();
    // A 300 x 200 photo gives a 300 x 300 square with the photo drawn at (0, 50). Canvas scale 1
    // keeps one unit equal to one pixel, so the photo is not resampled to another size.
    const int side = std::max(upright.width(), upright.height());
    Canvas canvas(Size(side, side), 1);
    canvas.fillRect(Rect(0, 0, side, side), Color::white());
    canvas.drawImage(*Image::fromBitmap(upright),
                     Rect((side - upright.width()) / 2.0, (side - upright.height()) / 2.0, upright.width(),
                          upright.height()));
    return canvas.makeImage();
}

void RHCropPhotoViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    root->setAccessibilityIdentifier(kSceneIdentifier);
    // As wide as the screen and equally high. The crop view and the full-size preview both take
    // this frame, so switching modes does not move the picture area.
    scrollView_ = std::make_shared<View>(Rect(0, kPhotoBarHeight, screen.width, screen.width));
    scrollView_->setBackgroundColor(Color::black());
    root->addSubview(scrollView_);
    setView(root);
}

void RHCropPhotoViewController::viewDidLoad() {
    const Rect b = view()->bounds();
    inCrop_ = true;
    angle_ = 0;
    btnBack_ = std::make_shared<Button>(Rect(0, 20, 44, 44));
    btnBack_->setAccessibilityIdentifier("EditPhotoScaleVC.back");
    btnBack_->addAction("back", on(*this, &RHCropPhotoViewController::dismissEditVC), ControlEvent::TouchUpInside);
    view()->addSubview(btnBack_);
    btnFinish_ = import_controls::textButton(Bundle::main().localizedString("Done"), "EditPhotoScaleVC.finish",
                                 Rect(b.width() - 70, 20, 64, 44));
    btnFinish_->addAction("finish", on(*this, &RHCropPhotoViewController::confirmEdit), ControlEvent::TouchUpInside);
    view()->addSubview(btnFinish_);
    // On a screen 320 points wide the square ends at 64 + 320 = 384, which puts this row of
    // buttons at y = 404.
    const double controlsY = scrollView_->frame().maxY() + 20;
    btnCrop_ = import_controls::textButton(Bundle::main().localizedString("Crop"), "EditPhotoScaleVC.crop", Rect(20, controlsY, 90, 44));
    btnCrop_->addAction("crop", on(*this, &RHCropPhotoViewController::useCropMode), ControlEvent::TouchUpInside);
    view()->addSubview(btnCrop_);
    btnRotate_ = import_controls::textButton("\u21BB", "EditPhotoScaleVC.rotate", Rect((b.width() - 44) / 2, controlsY, 44, 44));
    btnRotate_->titleLabel()->setFont(AppFont::appFontRegularWithSize(24));
    btnRotate_->addAction("rotate", on(*this, &RHCropPhotoViewController::rotateVideo), ControlEvent::TouchUpInside);
    view()->addSubview(btnRotate_);
    btnFullSize_ = import_controls::textButton(Bundle::main().localizedString("Full Size"), "EditPhotoScaleVC.fullSize",
                                   Rect(b.width() - 110, controlsY, 90, 44));
    btnFullSize_->addAction("fullSize", on(*this, &RHCropPhotoViewController::useFullSizeMode),
                            ControlEvent::TouchUpInside);
    view()->addSubview(btnFullSize_);
    // The button of the active mode is the disabled one, so the disabled colour serves as the
    // selection mark. Crop starts out selected, matching inCrop_.
    for (const auto& button : {btnCrop_, btnFullSize_})
        button->setTitleColor(AppColor::appBlueColor(), ControlStates::Disabled);
    btnCrop_->setEnabled(false);
    RHAnalyticsUtil::event("enterPhotoCrop");

    // The library picture; the photo's own picture when its asset gives none.
    if (photo.asset) finalImage_ = RHPhotoVideoManager::photoImageFromALAsset(*photo.asset);
    if (!finalImage_) finalImage_ = photo.image;
    cropView_ = RHCropViewController::makeCropView(finalImage_, scrollView_->frame());
    // Inserted just above the backdrop rather than added on top, so the buttons added earlier stay
    // above it. The preview goes directly over the crop view and starts hidden.
    view()->insertSubviewAboveSubview(cropView_, scrollView_.get());
    fullSizeImageView_ = std::make_shared<ImageView>(scrollView_->frame());
    fullSizeImageView_->setImage(finalImage_);
    fullSizeImageView_->setContentMode(ContentMode::ScaleAspectFit);
    fullSizeImageView_->setBackgroundColor(Color::white());
    fullSizeImageView_->setAccessibilityIdentifier("EditPhotoScaleVC.fullSizeImage");
    fullSizeImageView_->setHidden(true);
    view()->insertSubviewAboveSubview(fullSizeImageView_, cropView_.get());
    // Has to follow the creation of both picture views, since switching modes shows one and hides
    // the other.
    if (photo.fullSize) useFullSizeMode();

    // A full turn with the square re-locked between the quarter turns.
    cropView_->rotateImageNinetyDegreesAnimated(false);
    // With the turn above this makes four, so the picture ends upright. The turns go straight to
    // the crop view and leave angle_ at 0.
    for (int i = 0; i < 3; ++i) {
        lockSquare(false);
        cropView_->rotateImageNinetyDegreesAnimated(false);
    }
    lockSquare(false);
    // The photo's own turn (0, 90, 180 or 270; anything else counts as none).
    int remaining = int(std::lround(photo.rotate));
    // Values such as 45, -90 or 360 become 0. This also guarantees that the loop below, stepping
    // down by 90, lands exactly on 0 and ends.
    if (remaining % 90 != 0 || remaining < 0 || remaining >= 360) remaining = 0;
    while (remaining != 0) {
        // Going through rotateVideo moves the crop view, the preview and angle_ together: a stored
        // 270 takes three passes and leaves angle_ at 270.
        rotateVideo();
        remaining -= 90;
    }
}

void RHCropPhotoViewController::lockSquare(bool animated) {
    if (cropView_) cropView_->setAspectRatio(Size(1, 1), animated);
}

void RHCropPhotoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Remembers whether the bars were hidden here, so that viewWillDisappear brings the navigation
    // bar back only in that case. Needs btnBack_, which viewDidLoad creates.
    hidBar_ = import_controls::hideBarsForEditor(*this, *btnBack_, animated);
    lockSquare(true);
}

void RHCropPhotoViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (hidBar_) {
        if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
        hidBar_ = false;
    }
}

void RHCropPhotoViewController::useCropMode() {
    btnCrop_->setEnabled(false);
    btnFullSize_->setEnabled(true);
    inCrop_ = true;
    cropView_->setHidden(false);
    fullSizeImageView_->setHidden(true);
}

// Only visibility changes: the crop view keeps its box and turn while hidden, so going back to
// crop mode finds them as they were.
void RHCropPhotoViewController::useFullSizeMode() {
    btnCrop_->setEnabled(true);
    btnFullSize_->setEnabled(false);
    inCrop_ = false;
    cropView_->setHidden(true);
    fullSizeImageView_->setHidden(false);
}

void RHCropPhotoViewController::rotateVideo() {
    cropView_->rotateImageNinetyDegreesAnimated(false);
    lockSquare(false);
    // Wraps 270 + 90 to 0, so angle_ stays one of 0, 90, 180 and 270.
    angle_ = angle_ + 90 == 360 ? 0 : angle_ + 90;
    // The preview turns the same way as the crop view.
    const double quarter = 3.14159265358979323846 / 2;
    // The transform is set from the total angle, not added to the last one. At 90 it is three
    // quarter turns, at 0 four, which looks unturned. The view is square, so a quarter turn covers
    // the same area.
    fullSizeImageView_->setTransform(AffineTransform::rotation((4 - angle_ / 90) * quarter));
}

void RHCropPhotoViewController::confirmEdit() {
    // Stored in both modes, so that opening the editor with this photo again lets viewDidLoad
    // repeat the turn.
    photo.rotate = float(angle_);
    if (inCrop_) {
        if (!continueWithImage) {
            dismissEditVC();
            return;
        }
        const Rect frame = cropView_->croppedImageFrame();
        // The cut uses the crop view's own angle, because the frame just read belongs to that
        // turn; angle_ only goes into photo.rotate.
        const int cropAngle = cropView_->angle();
        const Bitmap& upright = finalImage_ ? finalImage_->uprightBitmap() : Bitmap();
        const Rect whole(0, 0, upright.width(), upright.height());
        photo.image = cropAngle == 0 && frame == whole ? finalImage_ : CropView::croppedImage(finalImage_, frame, cropAngle);
        photo.fullSize = false;
        // The photo is already updated, and the block runs before the screen closes. The block is
        // tested again because it could be cleared during the delay.
        later<RHCropPhotoViewController>(*this, RHCropViewController::kHandOffDelay, [](RHCropPhotoViewController& self) {
            if (self.continueWithImage) self.continueWithImage(self.photo);
            self.dismissEditVC();
        });
        return;
    }
    // The square is built first and then turned, so its size is the same at every angle. An angle_
    // of 90 becomes 270 degrees clockwise, matching the preview's three quarter turns.
    photo.image = imageRotatedByDegrees(fullSizeSquare(finalImage_), 360 - angle_);
    photo.fullSize = true;
    if (continueWithImage) continueWithImage(photo);
    dismissEditVC();
}

void RHCropPhotoViewController::dismissEditVC() {
    // A screen inside a navigation stack is popped; one without a navigation controller was
    // presented and is dismissed instead.
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    else
        dismissViewControllerAnimated(true);
}

}  // namespace rh
