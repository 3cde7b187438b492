// ImagePickerController: our stand-in for the platform's image picker, a screen presented modally
// over the UI kit. Its source is the photo library (the pictures of PhotoLibrary, in a grid of
// thumbnails) or the camera (a still taken from the capture layer's first camera: the back one when
// there is one). With `allowsEditing` the chosen picture goes on to a square box over it: the
// centred square of the picture's shorter side until the user drags the box, which stays inside
// the picture. The delegate hears {original, edited (editing only), reference URL (library only:
// the picture's file URL)} or a cancel; the picker does not dismiss itself (a delegate without a
// cancel answer dismisses it, as on the platform).
//
// Which sources the device offers is LibraryPicker::isSourceTypeAvailable.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class ImagePickerController;

enum class ImagePickerSourceType { PhotoLibrary, Camera };

struct ImagePickerMediaInfo {
    ImagePtr originalImage;
    ImagePtr editedImage;                     // only with allowsEditing
    std::optional<std::string> referenceURL;  // the library picture's "file://" URL
    std::optional<Rect> cropRect;             // the square, in the original's upright pixels
};

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                                    const ImagePickerMediaInfo& info) = 0;
    // Not answered: the picker dismisses itself (animated).
    virtual bool imagePickerControllerDidCancel(ImagePickerController&) { return false; }
};

class ImagePickerController : public ViewController {
public:
    ImagePickerController() = default;
    static bool isSourceTypeAvailable(ImagePickerSourceType source);

    ImagePickerSourceType sourceType = ImagePickerSourceType::PhotoLibrary;
    bool allowsEditing = false;
    void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }

    // What the user does (the screen's buttons call these; tests may too).
    // Library: chooses the picture at `index` of the grid; false when there is none.
    bool pickAssetAtIndex(size_t index);
    // Camera: takes a still; false when the device has no camera or the still failed.
    bool takePicture();
    // Editing: moves the box by a distance in points of the shown picture (kept inside it).
    void moveCropBox(Point delta);
    // Editing: the box in the original's upright pixels.
    std::optional<Rect> cropRect() const;
    // Editing: hands the picture and its square on; false when nothing is being edited.
    bool choose();
    // Leaves: a cancel for the delegate (during editing of a library picture: back to the grid).
    void cancel();

    // The library pictures listed when the grid was built.
    const std::vector<std::string>& assetPaths() const { return assets_; }
    bool isEditing() const { return editingImage_ != nullptr; }
    // The box over the shown picture, in the screen's view coordinates (editing only).
    std::shared_ptr<View> cropBoxView() const { return cropBox_; }

    void loadView() override;
    void viewDidLoad() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // The still of the capture layer's camera (the back one first), or nullptr.
    static ImagePtr captureStill();

private:
    void buildGrid();
    void buildCamera();
    void beginEditing(ImagePtr image, std::optional<std::string> referenceURL);
    void endEditing();
    void finish(ImagePtr image, std::optional<std::string> referenceURL);
    Rect shownImageRect() const;
    void placeCropBox();

    std::weak_ptr<ImagePickerControllerDelegate> delegate_;
    std::vector<std::string> assets_;
    std::shared_ptr<View> content_;
    std::shared_ptr<View> editor_;
    std::shared_ptr<ImageView> editorImage_;
    std::shared_ptr<View> cropBox_;
    ImagePtr editingImage_;
    std::optional<std::string> editingReference_;
    Rect crop_;  // in the original's upright pixels
};

}  // namespace rh
