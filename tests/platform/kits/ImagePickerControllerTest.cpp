// The image picker over the UI kit: library pictures in a grid, a camera still, the square box of
// editing (centred until dragged, kept inside the picture), the answers and cancelling.
#include "platform/kits/ImagePickerController.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/CaptureDevice.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Drives the picker through a real window and root controller, by simulated taps and drags or by
// direct calls, and checks what reaches a recording delegate. Pictures are written into the test
// home's library before the picker is presented, and the run loop is drained before a test touches
// the views. Without editing a pick is answered at once; with editing it opens the crop step, and
// the answer comes after the choice is confirmed. Source availability and capture devices are
// static state, so they are reset around each test.
class RecordingPickerDelegate final : public ImagePickerControllerDelegate {
public:
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                            const ImagePickerMediaInfo& info) override {
        picked.push_back(info);
    }
    bool imagePickerControllerDidCancel(ImagePickerController&) override {
        ++cancels;
        // True means the delegate has dealt with the cancel and the picker stays up; false leaves
        // the picker to dismiss itself.
        return answersCancel;
    }
    std::vector<ImagePickerMediaInfo> picked;
    int cancels = 0;
    bool answersCancel = true;
};

class ImagePickerTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        // The screen has the same size in points as the window below, so the layout does not
        // depend on the machine running the test.
        Device::setScreen(Size{320, 568}, 2);
        LibraryPicker::resetForTesting();
        CaptureDevice::resetDevicesForTesting();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        // The camera test switches a source off through a static setter. Resetting here as well
        // keeps that from leaking into whatever test runs next.
        LibraryPicker::resetForTesting();
        CaptureDevice::resetDevicesForTesting();
    }
    // A JPEG of w x h pixels in the library: left half red, right half blue.
    static std::string addPicture(const std::string& name, int w, int h) {
        Bitmap bitmap(w, h, Color::rgb255(200, 0, 0));
        // The pixel type lists blue first, so 200, 0, 0 is blue here while the same numbers in the
        // fill colour above are red. For a width of 40, columns 20 to 39 are overwritten.
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) bitmap.setPixel(x, y, PixelBGRA{200, 0, 0, 255});
        auto jpeg = ImageCodec::encodeJPEG(*Image::fromBitmap(std::move(bitmap)), 0.95);
        EXPECT_TRUE(jpeg.ok());
        // The library folder may not exist yet in a new test home, and it has to be there before
        // the file is written.
        std::filesystem::create_directories(PhotoLibrary::libraryPath());
        const std::string path = PhotoLibrary::libraryPath() + "/" + name;
        EXPECT_TRUE(ImageCodec::writeFileAtomically(path, *jpeg).ok());
        return path;
    }
    // The source, the editing flag and the delegate are set before presenting, so the picker has
    // them when its views come up. Presentation is not animated, and draining the loop lets
    // callers look up cells and buttons straight away.
    std::shared_ptr<ImagePickerController> present(ImagePickerSourceType source, bool editing) {
        auto picker = std::make_shared<ImagePickerController>();
        picker->sourceType = source;
        picker->allowsEditing = editing;
        picker->setDelegate(delegate_);
        root_->presentViewController(picker, false);
        RunLoop::main().runUntilIdle();
        return picker;
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
    std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
    std::shared_ptr<RecordingPickerDelegate> delegate_ = std::make_shared<RecordingPickerDelegate>();
    // Must stay below window_: members are initialised in declaration order, and the driver takes
    // the window's raw pointer.
    UITestDriver driver_{window_.get()};
};

TEST_F(ImagePickerTest, ALibraryPictureIsAnsweredWithItsFileURL) {
    const std::string path = addPicture("a.jpg", 40, 20);
    auto picker = present(ImagePickerSourceType::PhotoLibrary, false);
    ASSERT_EQ(picker->assetPaths(), std::vector<std::string>{path});
    auto cell = driver_.findById("imagePickerAsset0");
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver_.tap(*cell).ok());
    ASSERT_EQ(delegate_->picked.size(), 1u);
    const auto& info = delegate_->picked[0];
    ASSERT_TRUE(info.originalImage);
    EXPECT_EQ(info.originalImage->pixelWidth(), 40);
    EXPECT_FALSE(info.editedImage);
    EXPECT_EQ(info.referenceURL, "file://" + path);
    // With one picture the valid index is 0, so index 1 is refused rather than answered.
    EXPECT_FALSE(picker->pickAssetAtIndex(1)) << "no second picture";
}

TEST_F(ImagePickerTest, APictureKeptInTheCloudIsAnsweredByItsReferenceOnly) {
    const std::string path = PhotoLibrary::libraryPath() + "/z.jpg.cloud";
    std::filesystem::create_directories(PhotoLibrary::libraryPath());
    // A picture that is not stored locally is represented by a small JSON file with a .cloud
    // suffix, holding the address of the real one.
    std::ofstream(path) << R"({"url": "https://pictures.reelhop.test/z.jpg"})";
    const std::string local = addPicture("a.jpg", 40, 20);
    auto listed = PhotoLibrary::pictureAssets();
    ASSERT_EQ(listed.size(), 2u);
    // The local picture comes first although it was written second. The picker shows the same
    // order, so index 1 below is the cloud picture.
    EXPECT_FALSE(listed[0].cloudOnly);
    EXPECT_TRUE(listed[1].cloudOnly);

    auto picker = present(ImagePickerSourceType::PhotoLibrary, false);
    ASSERT_EQ(picker->assetPaths(), (std::vector<std::string>{local, path}));
    ASSERT_TRUE(picker->pickAssetAtIndex(1));
    ASSERT_EQ(delegate_->picked.size(), 1u);
    EXPECT_FALSE(delegate_->picked[0].originalImage);
    EXPECT_EQ(delegate_->picked[0].referenceURL, "file://" + path);
    // The reference in the answer can be turned back into the library path, which is what a caller
    // has to work with when no image is given.
    EXPECT_EQ(PhotoLibrary::assetForURL("file://" + path), path);

    // Editing needs the picture at hand.
    picker->allowsEditing = true;
    EXPECT_FALSE(picker->pickAssetAtIndex(1));
    // The refused pick sends nothing to the delegate, so the count stays at the one earlier
    // answer.
    EXPECT_EQ(delegate_->picked.size(), 1u);
}

TEST_F(ImagePickerTest, EditingCropsTheCentredSquareUntilTheBoxIsDragged) {
    addPicture("wide.jpg", 200, 100);
    auto picker = present(ImagePickerSourceType::PhotoLibrary, true);
    ASSERT_TRUE(picker->pickAssetAtIndex(0));
    EXPECT_TRUE(delegate_->picked.empty()) << "the square comes first";
    ASSERT_TRUE(picker->isEditing());
    // The side is the shorter edge, 100, and the spare width is split evenly: (200 - 100) / 2 =
    // 50. The box already fills the height, so y is 0.
    EXPECT_EQ(picker->cropRect(), Rect(50, 0, 100, 100));
    // Dragged far right: it stops at the picture's edge.
    ASSERT_TRUE(driver_.pan(*picker->cropBoxView(), Point{400, 50}).ok());
    // The largest x that keeps the box inside is 200 - 100 = 100. The downward part of the drag
    // has no effect, as there is no spare height.
    EXPECT_EQ(picker->cropRect(), Rect(100, 0, 100, 100));
    ASSERT_TRUE(driver_.tap(*driver_.findById("imagePickerChoose")).ok());
    ASSERT_EQ(delegate_->picked.size(), 1u);
    const auto& info = delegate_->picked[0];
    ASSERT_TRUE(info.editedImage);
    EXPECT_EQ(info.editedImage->pixelWidth(), 100);
    EXPECT_EQ(info.editedImage->pixelHeight(), 100);
    EXPECT_EQ(info.cropRect, Rect(100, 0, 100, 100));
    // Cropping leaves the original whole, so the delegate gets the 200-pixel picture beside the
    // 100-pixel square.
    EXPECT_EQ(info.originalImage->pixelWidth(), 200);
}

TEST_F(ImagePickerTest, TheCameraTakesAStillOfTheCaptureLayersCamera) {
    auto picker = present(ImagePickerSourceType::Camera, true);
    ASSERT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    ASSERT_TRUE(driver_.tap(*driver_.findById("imagePickerShutter")).ok());
    ASSERT_TRUE(picker->isEditing());
    // The box was not moved, so this confirms the default square, whose side is the shorter edge
    // of the still.
    ASSERT_TRUE(picker->choose());
    ASSERT_EQ(delegate_->picked.size(), 1u);
    const auto& info = delegate_->picked[0];
    ASSERT_TRUE(info.originalImage);
    ASSERT_TRUE(info.editedImage);
    EXPECT_EQ(info.editedImage->pixelWidth(), info.editedImage->pixelHeight());
    EXPECT_EQ(info.editedImage->pixelWidth(), std::min(info.originalImage->pixelWidth(), info.originalImage->pixelHeight()));
    // A still from the camera has no library file behind it, so there is no reference to give.
    EXPECT_FALSE(info.referenceURL);

    LibraryPicker::setSourceTypeAvailable(LibraryPickerSource::Camera, false);
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    // Availability is checked when the picture is taken, so a picker that is already on screen
    // refuses as well.
    EXPECT_FALSE(picker->takePicture());
}

TEST_F(ImagePickerTest, CancelGoesToTheDelegateOrDismisses) {
    addPicture("a.jpg", 20, 20);
    auto picker = present(ImagePickerSourceType::PhotoLibrary, true);
    ASSERT_TRUE(picker->pickAssetAtIndex(0));
    // During editing a cancel just leaves the crop step, and the delegate is not told. The next
    // one, from the grid, is the one it hears about.
    picker->cancel();
    EXPECT_FALSE(picker->isEditing()) << "back to the grid";
    EXPECT_EQ(delegate_->cancels, 0);
    ASSERT_TRUE(driver_.tap(*driver_.findById("imagePickerCancel")).ok());
    EXPECT_EQ(delegate_->cancels, 1);
    EXPECT_EQ(root_->presentedViewController(), picker.get()) << "the delegate answered";

    delegate_->answersCancel = false;
    picker->cancel();
    // The dismissal runs on the main loop's clock, so the test moves that clock on by a second
    // instead of sleeping.
    RunLoop::main().advance(1.0);  // the animated dismissal
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "dismissed by itself";
    EXPECT_TRUE(delegate_->picked.empty());
}

}  // namespace
}  // namespace rh
