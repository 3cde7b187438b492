// The photo crop screens and their crop view: the photo moment's box by screen shape, the size
// limit by device memory, Done on an untouched crop, turns and cuts in pixels of the turned photo,
// the slideshow photo's square crop and full size with a turn that is restored on reopening.
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "platform/uikits/CropView.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHCropViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "support/ScreenSnapshot.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// PixelBGRA lists blue first, so {0, 0, 255, 255} is opaque red, while Color::rgb255 below takes
// red first. Green reads the same in both orders.
const PixelBGRA kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

// w x h pixels: green, with a red top-left quarter and a blue bottom-right quarter.
ImagePtr quartered(int w, int h) {
    Bitmap bitmap(w, h, Color::rgb255(0, 255, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The coloured quarters sit at opposite corners, so the four quarter turns give four
            // different pictures. The top-left pixel alone is not enough: it is green after one
            // turn in either direction, and only the place of red and blue tells the two apart.
            if (x < w / 2 && y < h / 2) bitmap.setPixel(x, y, kRed);
            if (x >= w / 2 && y >= h / 2) bitmap.setPixel(x, y, kBlue);
        }
    return Image::fromBitmap(std::move(bitmap));
}

class RecordingCropScreenDelegate : public RHCropViewControllerDelegate {
public:
    // The three lists grow together, so one index describes one hand-over across images, rects and
    // angles.
    void cropViewControllerDidCropToImage(RHCropViewController&, const ImagePtr& image, Rect rect, int angle) override {
        images.push_back(image);
        rects.push_back(rect);
        angles.push_back(angle);
    }
    std::vector<ImagePtr> images;
    std::vector<Rect> rects;
    std::vector<int> angles;
};

// Fixture for both crop screens: a root controller in a real window presents them, and the driver
// taps, drags and moves time on. Screen size, physical memory and scene registration are global
// state, so each test starts from values set here. A screen has to be dismissed before the same
// root presents the next one.
class PhotoCropTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        // Read before a test overrides it, so that TearDown can put the real value back.
        memory_ = Device::physicalMemory();
        screen(Size{320, 480});
        RHShellNeighbours::resetForTesting();
        // Scenes have to be registered before openCrop and openPhoto ask the storyboard for them
        // by identifier.
        RHShellNeighbours::registerPlaceholderScenes();
        registerSongScenes();
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    void TearDown() override {
        window_->setRootViewController(nullptr);
        // Runs work that is still queued while the fixture's members exist, since blocks such as
        // the one set in openPhoto capture `this`.
        RunLoop::main().runUntilIdle();
        RHShellNeighbours::resetForTesting();
        Device::setPhysicalMemory(memory_);
    }
    // Keeps device and window at the same size. Call it before opening a screen, because the photo
    // moment's box takes its shape from the screen size.
    void screen(Size size) {
        Device::setScreen(size, 2);
        window_->setFrame(Rect(0, 0, size.width, size.height));
    }
    // The photo-moment crop screen of `image` in a flow presented by the root.
    std::shared_ptr<RHCropViewController> openCrop(const ImagePtr& image) {
        auto crop = std::dynamic_pointer_cast<RHCropViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "importImage"));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // don't compile in a function that returns one.
        EXPECT_TRUE(crop);
        crop->setImage(image);
        crop->delegate = cropDelegate_;
        nav_ = RHNavigationController::withRoot(crop);
        root_->presentViewController(nav_, false);
        // One second lets the crop view finish fading in; the screen-shape test relies on this
        // when it expects an alpha of 1.
        driver_.advance(1);
        return crop;
    }
    // The slideshow photo screen presented modally; the hand-back lands in `handedBack_`.
    std::shared_ptr<RHCropPhotoViewController> openPhoto(const RHPhoto& photo, bool withBlock = true) {
        auto edit = std::dynamic_pointer_cast<RHCropPhotoViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "EditPhotoScaleVC"));
        EXPECT_TRUE(edit);
        // Set before presenting, because the screen opens in the mode and with the turn stored in
        // the photo.
        edit->photo = photo;
        // Without the block the screen has nobody to hand the photo to, the case the confirm test
        // needs.
        if (withBlock) edit->continueWithImage = [this](const RHPhoto& p) { handedBack_.push_back(p); };
        root_->presentViewController(edit, false);
        driver_.advance(1);
        return edit;
    }
    static double ratioOf(Rect r) { return r.width() / r.height(); }

    uint64_t memory_ = 0;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Holds a raw pointer to the window, so `window_` must stay declared above it: members are
    // initialised in declaration order.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHNavigationController> nav_;
    // One recorder serves all crop screens of a test, so a second Done lands at index 1.
    std::shared_ptr<RecordingCropScreenDelegate> cropDelegate_ = std::make_shared<RecordingCropScreenDelegate>();
    std::vector<RHPhoto> handedBack_;
};

TEST_F(PhotoCropTest, CropViewTurnsAndCutsInPixelsOfTheTurnedPhoto) {
    const ImagePtr photo = quartered(400, 300);
    auto shared = std::make_shared<CropView>(photo, Rect(0, 0, 320, 480));
    CropView& view = *shared;
    // Untouched: the whole photo, exactly.
    EXPECT_EQ(view.croppedImageFrame(), Rect(0, 0, 400, 300));
    // Compares pointers: an untouched crop returns the very same image, not an equal copy.
    EXPECT_EQ(CropView::croppedImage(photo, view.croppedImageFrame(), view.angle()), photo);

    // Counter-clockwise turns: the angle runs 0, 270, 180, 90, 0; the box turns with the photo.
    struct Turn {
        int angle;
        Rect whole;
        PixelBGRA topLeft;
    } turns[] = {{270, Rect(0, 0, 300, 400), kGreen},
                 {180, Rect(0, 0, 400, 300), kBlue},
                 {90, Rect(0, 0, 300, 400), kGreen},
                 {0, Rect(0, 0, 400, 300), kRed}};
    // The turns add up on one view, so each row depends on the rows before it and their order
    // matters. The last row brings the view back to angle 0, which the locked square further down
    // starts from.
    for (const auto& t : turns) {
        SCOPED_TRACE(t.angle);
        view.rotateImageNinetyDegreesAnimated(false);
        EXPECT_EQ(view.angle(), t.angle);
        EXPECT_EQ(view.croppedImageFrame(), t.whole);
        auto cut = CropView::croppedImage(photo, view.croppedImageFrame(), view.angle());
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->pixelWidth(), int(t.whole.width()));
        EXPECT_EQ(cut->bitmap().pixel(0, 0), t.topLeft);
    }
    // One turn: the red quarter (top left) moves to the bottom left.
    auto turned = CropView::croppedImage(photo, Rect(0, 0, 300, 400), 270);
    // A counter-clockwise turn of the 400 x 300 photo sends (x, y) to (y, 399 - x). So (10, 390)
    // shows the photo's (9, 10), in the red quarter, and (290, 10) shows (389, 290), in the blue
    // one.
    EXPECT_EQ(turned->bitmap().pixel(10, 390), kRed);
    EXPECT_EQ(turned->bitmap().pixel(290, 10), kBlue);

    // A locked square: the middle of the photo, the photo always covering the box.
    view.setAspectRatio(Size(1, 1), false);
    // The largest square in 400 x 300 has side 300, and centring it leaves (400 - 300) / 2 = 50
    // pixels on the left.
    EXPECT_EQ(view.croppedImageFrame(), Rect(50, 0, 300, 300));
    ASSERT_TRUE(window_->rootViewController());
    // The gestures go through the driver, so they use a second crop view that is placed inside the
    // window.
    root_->view()->addSubview(std::make_shared<CropView>(photo, Rect(0, 0, 320, 480)));
    auto shown = std::dynamic_pointer_cast<CropView>(root_->view()->subviews().back());
    shown->setAspectRatio(Size(1, 1), false);
    ASSERT_TRUE(driver_.pan(*shown, Point(500, 0), 0.3, 5).ok());  // far past the left end
    // Dragging the photo right moves the cut left from x = 50. It stops at 0 because the photo
    // must keep covering the box.
    EXPECT_EQ(shown->croppedImageFrame(), Rect(0, 0, 300, 300));
    ASSERT_TRUE(driver_.pinch(*shown, 2).ok());
    const Rect zoomed = shown->croppedImageFrame();
    // Zooming in shows fewer photo pixels in the same box. Only the direction, the square shape
    // and the left limit are checked, not an exact size.
    EXPECT_LT(zoomed.width(), 300);
    EXPECT_DOUBLE_EQ(zoomed.width(), zoomed.height());
    EXPECT_GE(zoomed.x(), 0);
}

TEST_F(PhotoCropTest, PhotoMomentBoxFollowsTheScreenShape) {
    // The 320 x 480 screen gets 3:4 and not its own 2:3, while 320 x 568 keeps its own shape,
    // divided by 100.
    EXPECT_EQ(RHCropViewController::photoMomentAspect(Size(320, 480)), Size(3, 4));
    EXPECT_EQ(RHCropViewController::photoMomentAspect(Size(320, 568)), Size(3.2, 5.68));
    struct Case {
        Size screen;
        double ratio;
    } cases[] = {{{320, 480}, 0.75}, {{320, 568}, 320.0 / 568}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.height);
        screen(c.screen);
        auto crop = openCrop(quartered(400, 300));
        ASSERT_TRUE(crop->cropView());
        EXPECT_NEAR(ratioOf(crop->cropView()->cropBoxFrame()), c.ratio, 1e-9);
        // Looser than the box check, to leave room for whole pixels: a cut of 169 x 300 has the
        // ratio 0.5633 against the screen's 0.5634.
        EXPECT_NEAR(ratioOf(crop->cropView()->croppedImageFrame()), c.ratio, 0.01);
        EXPECT_TRUE(nav_->isNavigationBarHidden());
        EXPECT_DOUBLE_EQ(crop->cropView()->alpha(), 1);  // faded in
        root_->dismissViewControllerAnimated(false);
        driver_.advance(1);
    }
}

TEST_F(PhotoCropTest, LargePhotosAreScaledToTheDevicesLimit) {
    // The two memory sizes differ by one byte and lie on either side of the step between the
    // limits of 2048 and 4096 pixels. The factor is limit / longer side: 4096 / 5000 = 0.8192 and
    // 2048 / 5000 = 0.4096. A width of 4000 is under 4096, so the factor stays 1 and the photo is
    // not enlarged.
    struct Case {
        int width, height;
        uint64_t memory;
        double factor;
        int scaledWidth;
    } cases[] = {
        {5000, 3000, 545259521, 0.8192, 4096},
        {5000, 3000, 545259520, 0.4096, 2048},
        {4000, 3000, 545259521, 1, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.memory));
        // Must come before openCrop, which hands over the image and so has it scaled.
        Device::setPhysicalMemory(c.memory);
        const ImagePtr photo = Image::filledWithColor(Color::white(), Size(c.width, c.height));
        auto crop = openCrop(photo);
        EXPECT_DOUBLE_EQ(crop->scaleFactor(), c.factor);
        ASSERT_TRUE(crop->image);
        EXPECT_EQ(crop->image->pixelWidth(), c.scaledWidth);
        // At factor 1 the screen keeps the caller's own image and also sets `fullImage`; a scaled
        // photo leaves `fullImage` null.
        EXPECT_EQ(crop->image == photo, c.factor == 1);
        EXPECT_EQ(crop->fullImage == nullptr, c.factor < 1);
        root_->dismissViewControllerAnimated(false);
        driver_.advance(1);
    }
}

TEST_F(PhotoCropTest, DoneHandsOnTheUntouchedPhotoOrItsCut) {
    // A 3:4 photo under the 3:4 box: untouched, the photo itself.
    const ImagePtr tall = quartered(300, 400);
    auto crop = openCrop(tall);
    ASSERT_TRUE(driver_.tap(*driver_.findById("importImage.done")).ok());
    EXPECT_TRUE(cropDelegate_->images.empty());  // after 0.03 s
    // Done hands over after a short delay, so the result is there only once time has moved on.
    driver_.advance(0.1);
    ASSERT_EQ(cropDelegate_->images.size(), 1u);
    EXPECT_EQ(cropDelegate_->images[0], tall);
    EXPECT_EQ(cropDelegate_->rects[0], Rect(0, 0, 300, 400));
    EXPECT_EQ(cropDelegate_->angles[0], 0);

    // Turned once: the box is re-locked to 3:4 over the turned photo and the cut turned with it.
    ASSERT_TRUE(driver_.tap(*driver_.findById("importImage.rotate")).ok());
    // This button turns clockwise: one tap gives 90, where rotateImageNinetyDegreesAnimated(false)
    // gives 270 on its first turn.
    EXPECT_EQ(crop->cropView()->angle(), 90);
    ASSERT_TRUE(driver_.tap(*driver_.findById("importImage.done")).ok());
    driver_.advance(0.1);
    ASSERT_EQ(cropDelegate_->images.size(), 2u);
    EXPECT_EQ(cropDelegate_->angles[1], 90);
    // The turned photo is 400 x 300: a centred 225 x 300 cut.
    const Rect cut = cropDelegate_->rects[1];
    // The full height of 300 at 3:4 gives a width of 225, and (400 - 225) / 2 = 87.5. The
    // half-pixel tolerance on x accepts a start at 87 or 88.
    EXPECT_EQ(cut.size, Size(225, 300));
    EXPECT_NEAR(cut.x(), 87.5, 0.5);
    EXPECT_EQ(cut.y(), 0);
    EXPECT_EQ(cropDelegate_->images[1]->pixelWidth(), 225);
    EXPECT_EQ(cropDelegate_->images[1]->pixelHeight(), 300);
}

TEST_F(PhotoCropTest, SlideshowPhotoInCropModeAndFullSizeWithATurn) {
    RHPhoto photo;
    photo.image = quartered(400, 300);
    auto edit = openPhoto(photo);
    EXPECT_TRUE(edit->inCrop());
    EXPECT_EQ(edit->angle(), 0);
    EXPECT_EQ(edit->cropView()->croppedImageFrame(), Rect(50, 0, 300, 300));
    EXPECT_EQ(edit->btnBack()->imageForState(ControlStates::Normal), imageNamed("close"));
    ASSERT_TRUE(driver_.tap(*edit->btnFinish()).ok());
    driver_.advance(1);
    ASSERT_EQ(handedBack_.size(), 1u);
    EXPECT_FALSE(handedBack_[0].fullSize);
    EXPECT_EQ(handedBack_[0].rotate, 0);
    EXPECT_EQ(handedBack_[0].image->pixelWidth(), 300);
    EXPECT_EQ(handedBack_[0].image->pixelHeight(), 300);
    EXPECT_EQ(root_->presentedViewController(), nullptr);

    // Full size after one turn: a 400 x 400 white square with the photo between 50-pixel bands,
    // turned by 270 degrees (the bands now left and right).
    edit = openPhoto(photo);
    ASSERT_TRUE(driver_.tap(*edit->btnFullSize()).ok());
    EXPECT_TRUE(edit->cropView()->isHidden());
    EXPECT_FALSE(edit->fullSizeImageView()->isHidden());
    ASSERT_TRUE(driver_.tap(*edit->btnRotate()).ok());
    // The screen counts its counter-clockwise turns upwards, so one turn is 90 here while the crop
    // view inside reports 270.
    EXPECT_EQ(edit->angle(), 90);
    ASSERT_TRUE(driver_.tap(*edit->btnFinish()).ok());
    driver_.advance(1);
    ASSERT_EQ(handedBack_.size(), 2u);
    const RHPhoto& full = handedBack_[1];
    EXPECT_TRUE(full.fullSize);
    EXPECT_EQ(full.rotate, 90);
    ASSERT_TRUE(full.image);
    const Bitmap& square = full.image->bitmap();
    ASSERT_EQ(square.width(), 400);
    ASSERT_EQ(square.height(), 400);
    EXPECT_EQ(square.pixel(25, 200), kWhite);
    EXPECT_EQ(square.pixel(375, 200), kWhite);
    // The photo fills rows 50 to 349 of the square before the turn. (75, 390) comes from (9, 75)
    // there, which is (9, 25) in the photo and red; (325, 10) comes from (389, 325), photo (389,
    // 275), and is blue.
    EXPECT_EQ(square.pixel(75, 390), kRed);   // the photo's top left, turned counter-clockwise
    EXPECT_EQ(square.pixel(325, 10), kBlue);
    // The square without a turn has its white bands at top and bottom, so (10, 60) is the photo's
    // (10, 10).
    auto untouched = RHCropPhotoViewController::fullSizeSquare(photo.image);
    EXPECT_EQ(untouched->bitmap().pixel(200, 25), kWhite);
    EXPECT_EQ(untouched->bitmap().pixel(200, 375), kWhite);
    EXPECT_EQ(untouched->bitmap().pixel(10, 60), kRed);

    // Reopened with what came back: full-size mode, one quarter turn restored.
    RHPhoto again = full;
    // The image that came back already has the bands and the turn in its pixels. Mode and turn are
    // restored on the original photo instead, so they are not applied twice.
    again.image = photo.image;
    edit = openPhoto(again);
    EXPECT_FALSE(edit->inCrop());
    EXPECT_EQ(edit->angle(), 90);
    EXPECT_EQ(edit->cropView()->angle(), 270);
    EXPECT_FALSE(edit->btnFullSize()->isEnabled());
}

TEST_F(PhotoCropTest, StoredTurnsAreRestoredAndOddOnesCountAsNone) {
    struct Case {
        float rotate;
        // The crop view's angle is 360 minus the stored turn, so 90 gives 270 and 180 stays 180.
        // Values are not wrapped into range: -90 counts as no turn, not as 270.
        int angle, cropAngle;
    } cases[] = {{0, 0, 0}, {90, 90, 270}, {180, 180, 180}, {270, 270, 90}, {45, 0, 0}, {-90, 0, 0}, {360, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        RHPhoto photo;
        photo.image = quartered(400, 300);
        photo.rotate = c.rotate;
        auto edit = openPhoto(photo);
        EXPECT_EQ(edit->angle(), c.angle);
        EXPECT_EQ(edit->cropView()->angle(), c.cropAngle);
        // Closes the screen without confirming, so the root is free for the next case.
        edit->dismissEditVC();
        driver_.advance(1);
    }
}

TEST_F(PhotoCropTest, ConfirmWithoutAHandBackClosesWithThePhotoUnchanged) {
    RHPhoto photo;
    photo.image = quartered(400, 300);
    auto edit = openPhoto(photo, false);
    ASSERT_TRUE(driver_.tap(*edit->btnRotate()).ok());
    ASSERT_TRUE(driver_.tap(*edit->btnFinish()).ok());
    driver_.advance(1);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // The turn made before confirming leaves no trace: the screen still holds the same image
    // pointer.
    EXPECT_EQ(edit->photo.image, photo.image);
    EXPECT_TRUE(handedBack_.empty());
}

TEST_F(PhotoCropTest, LooksOfTheCropScreens) {
    // The taller screen makes the first picture show the 320:568 box and not the 3:4 one; the
    // slideshow picture is taken at this size too.
    screen(Size{320, 568});
    openCrop(quartered(400, 300));
    driver_.advance(1);
    test::expectScreenSnapshot("tests/songs/snapshots/photo_moment_crop.png");
    root_->dismissViewControllerAnimated(false);
    driver_.advance(1);
    RHPhoto photo;
    photo.image = quartered(400, 300);
    openPhoto(photo);
    driver_.advance(1);
    test::expectScreenSnapshot("tests/songs/snapshots/slideshow_photo_crop.png");
}

}  // namespace
}  // namespace rh
