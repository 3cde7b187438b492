/*
 * Lets the user take a picture from the photo library or the camera, with an optional square crop,
 * and reports it to the delegate. viewDidLoad builds the bar and either the grid or the camera
 * screen; a tap leads to pickAssetAtIndex or takePicture, which go straight to finish, or through
 * beginEditing to choose when editing is allowed. A non-null editingImage_ marks an editing
 * session, which endEditing closes. The crop is kept in pixels of the upright picture and
 * converted to points only to place the box. The source type must be set before the view loads,
 * since it decides which screen is built.
 */
#include "platform/kits/ImagePickerController.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/Filter.h"
#include "platform/media/FilterImage.h"
#include "platform/ui/ScrollView.h"

namespace rh {

namespace {

constexpr double kPickerBarHeight = 64;
constexpr double kPickerThumbGap = 2;
constexpr int kPickerColumns = 4;
constexpr double kPickerToolbarHeight = 60;

std::shared_ptr<Button> pickerTextButton(const std::string& title, const std::string& id, Rect frame) {
    auto button = std::make_shared<Button>(frame);
    button->setTitle(title, ControlStates::Normal);
    button->setTitleColor(Color::white(), ControlStates::Normal);
    button->titleLabel()->setFont(Font::systemFont(17));
    button->setAccessibilityIdentifier(id);
    return button;
}

// The box the user drags: each move of a touch moves it by the finger's movement.
class PickerCropBox : public View {
public:
    using View::View;
    // Receives each movement in the superview's points; while it is unset, the box ignores
    // touches.
    std::function<void(Point)> moved;
    void touchesMoved(const TouchSet& touches, const Event&) override {
        if (touches.empty() || !moved) return;
        const Touch* touch = touches.front();
        // Both points are taken in the superview, whose coordinates stay put while the box itself
        // moves. A finger going from (100, 50) to (112, 45) reports (12, -5). Only the first touch
        // counts.
        const Point now = touch->locationInView(superview()), before = touch->previousLocationInView(superview());
        moved(Point{now.x - before.x, now.y - before.y});
    }
};

}  // namespace

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType source) {
    return LibraryPicker::isSourceTypeAvailable(source == ImagePickerSourceType::Camera ? LibraryPickerSource::Camera
                                                                                      : LibraryPickerSource::PhotoLibrary);
}

void ImagePickerController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    root->setAccessibilityIdentifier("imagePicker");
    setView(root);
}

void ImagePickerController::viewDidLoad() {
    const Rect bounds = view()->bounds();
    auto bar = std::make_shared<View>(Rect(0, 0, bounds.width(), kPickerBarHeight));
    bar->setBackgroundColor(Color::rgb255(24, 24, 24));
    auto title = std::make_shared<Label>(Rect(80, 20, bounds.width() - 160, 44));
    title->setText(sourceType == ImagePickerSourceType::Camera ? "Camera" : "Photos");
    title->setTextColor(Color::white());
    title->setFont(Font::boldSystemFont(17));
    title->setTextAlignment(TextAlignment::Center);
    bar->addSubview(title);
    auto cancelButton = pickerTextButton("Cancel", "imagePickerCancel", Rect(bounds.width() - 80, 20, 72, 44));
    cancelButton->addAction("cancel", [this](Control&) { cancel(); }, ControlEvent::TouchUpInside);
    bar->addSubview(cancelButton);
    view()->addSubview(bar);

    // The grid, the camera screen and the editor are all laid out in this view's bounds, so their
    // coordinates start below the bar.
    content_ = std::make_shared<View>(Rect(0, kPickerBarHeight, bounds.width(), bounds.height() - kPickerBarHeight));
    view()->addSubview(content_);
    if (sourceType == ImagePickerSourceType::Camera) buildCamera();
    else buildGrid();
}

void ImagePickerController::buildGrid() {
    assets_.clear();
    // The list is a snapshot. The cells carry indexes into it, so a library that changes while the
    // picker is open does not shift what a tap picks.
    for (const auto& asset : PhotoLibrary::pictureAssets()) assets_.push_back(asset.path);
    auto scroll = std::make_shared<ScrollView>(content_->bounds());
    scroll->setAccessibilityIdentifier("imagePickerGrid");
    // Three gaps separate four columns, and the side is rounded down to whole points: a width of
    // 320 gives (320 - 6) / 4 = 78.5, so 78. Asset 5 then sits in column 1, row 1, at (80, 80).
    const double side = std::floor((content_->bounds().width() - kPickerThumbGap * (kPickerColumns - 1)) / kPickerColumns);
    for (size_t i = 0; i < assets_.size(); ++i) {
        const double x = double(i % kPickerColumns) * (side + kPickerThumbGap);
        const double y = double(i / kPickerColumns) * (side + kPickerThumbGap);
        auto cell = std::make_shared<Button>(Rect(x, y, side, side));
        cell->setAccessibilityIdentifier("imagePickerAsset" + std::to_string(i));
        cell->setClipsToBounds(true);
        // A thumbnail of the picture, decoded small.
        auto decoded = ImageCodec::decodeFile(assets_[i]);
        // A picture that cannot be decoded still gets its cell, only without an image, so
        // positions and indexes keep matching.
        if (decoded.ok() && *decoded) {
            // Points times the screen scale gives device pixels: a side of 78 at scale 2 makes a
            // thumbnail of 156 pixels.
            const int px = std::max(1, int(side * Device::screenScale()));
            cell->setBackgroundImage((*decoded)->scaledToPixelSize(px, px), ControlStates::Normal);
        }
        cell->addAction("pick", [this, i](Control&) { pickAssetAtIndex(i); }, ControlEvent::TouchUpInside);
        scroll->addSubview(cell);
    }
    // Division rounded up, so a partly filled last row counts: 9 assets give (9 + 3) / 4 = 3 rows,
    // and none give 0.
    const size_t rows = (assets_.size() + kPickerColumns - 1) / kPickerColumns;
    scroll->setContentSize(Size{content_->bounds().width(), double(rows) * (side + kPickerThumbGap)});
    content_->addSubview(scroll);
}

void ImagePickerController::buildCamera() {
    const Rect b = content_->bounds();
    auto preview = std::make_shared<ImageView>(Rect(0, 0, b.width(), b.height() - kPickerToolbarHeight));
    preview->setContentMode(ContentMode::ScaleAspectFill);
    preview->setClipsToBounds(true);
    preview->setAccessibilityIdentifier("imagePickerCameraPreview");
    // A single still taken while the screen is built; the shutter captures a new one. Without a
    // usable camera this is null and the preview stays empty.
    preview->setImage(captureStill());
    content_->addSubview(preview);
    auto shutter = pickerTextButton("Take Photo", "imagePickerShutter",
                                    Rect(b.width() / 2 - 60, b.height() - kPickerToolbarHeight + 8, 120, 44));
    shutter->layer().setBorderColor(Color::white());
    shutter->layer().setBorderWidth(2);
    shutter->layer().setCornerRadius(22);
    shutter->addAction("takePicture", [this](Control&) { takePicture(); }, ControlEvent::TouchUpInside);
    content_->addSubview(shutter);
}

// Takes one frame from the back camera, or from the first device when there is none at the back.
// Returns null when no device or frame source exists or a step fails, so callers must check.
ImagePtr ImagePickerController::captureStill() {
    auto device = CaptureDevice::lastDeviceAtPosition(CaptureDevicePosition::Back);
    if (!device) {
        auto all = CaptureDevice::devices();
        if (!all.empty()) device = all.front();
    }
    if (!device || !device->frameSource()) return nullptr;
    const auto format = device->activeFormat();
    const int w = format.width, h = format.height;
    auto buffer = PixelBuffer::make(w, h, format.mediaSubType);
    if (!buffer.ok()) return nullptr;
    if (auto filled = device->frameSource()->fill(**buffer, 0); !filled.ok()) {
        RH_LOG(Warning) << "camera still failed: " << filled.error().debugDescription();
        return nullptr;
    }
    auto image = FilterContext::createImage(FilterImage::withPixelBuffer(*buffer), Rect(0, 0, w, h));
    return image.ok() ? *image : nullptr;
}

// False means nothing was picked and the delegate was not called. True means either that the
// delegate has been told or, with editing allowed, only that the editor has opened.
bool ImagePickerController::pickAssetAtIndex(size_t index) {
    if (sourceType != ImagePickerSourceType::PhotoLibrary || index >= assets_.size()) return false;
    if (PhotoLibrary::isCloudRecordName(assets_[index])) {
        // Kept only in the cloud: no picture at hand, only its reference for a fetch.
        if (allowsEditing) {
            RH_LOG(Warning) << "library picture kept in the cloud cannot be edited here: " << assets_[index];
            return false;
        }
        // The delegate receives a null originalImage here and has to work from the reference URL.
        finish(nullptr, "file://" + assets_[index]);
        return true;
    }
    // Decoded again from the file, because the grid kept only scaled thumbnails.
    auto decoded = ImageCodec::decodeFile(assets_[index]);
    if (!decoded.ok() || !*decoded) {
        RH_LOG(Warning) << "library picture not readable: " << assets_[index];
        return false;
    }
    const std::string url = "file://" + assets_[index];
    if (allowsEditing) beginEditing(*decoded, url);
    else finish(*decoded, url);
    return true;
}

bool ImagePickerController::takePicture() {
    if (sourceType != ImagePickerSourceType::Camera || !isSourceTypeAvailable(ImagePickerSourceType::Camera))
        return false;
    ImagePtr still = captureStill();
    if (!still) return false;
    // A camera still has no library file behind it, hence no reference URL.
    if (allowsEditing) beginEditing(still, std::nullopt);
    else finish(still, std::nullopt);
    return true;
}

// The image must not be null, as it is used at once; both callers check it first.
void ImagePickerController::beginEditing(ImagePtr image, std::optional<std::string> referenceURL) {
    editingImage_ = std::move(image);
    editingReference_ = std::move(referenceURL);
    const Size upright = editingImage_->size();
    // Size is in points, so the scale turns it into pixels. A picture of 600 x 400 points at scale
    // 2 has 1200 x 800 pixels, and the largest centred square is 800 wide at (200, 0).
    const double pxW = upright.width * editingImage_->scale(), pxH = upright.height * editingImage_->scale();
    const double side = std::min(pxW, pxH);
    crop_ = Rect((pxW - side) / 2, (pxH - side) / 2, side, side);

    const Rect b = content_->bounds();
    editor_ = std::make_shared<View>(b);
    editor_->setBackgroundColor(Color::black());
    editor_->setAccessibilityIdentifier("imagePickerEditor");
    editorImage_ = std::make_shared<ImageView>(Rect(0, 0, b.width(), b.height() - kPickerToolbarHeight));
    editorImage_->setContentMode(ContentMode::ScaleAspectFit);
    editorImage_->setImage(editingImage_);
    editor_->addSubview(editorImage_);
    auto box = std::make_shared<PickerCropBox>();
    box->setBackgroundColor(Color::clear());
    box->layer().setBorderColor(Color::white());
    box->layer().setBorderWidth(1);
    box->setAccessibilityIdentifier("imagePickerCropBox");
    box->moved = [this](Point delta) { moveCropBox(delta); };
    cropBox_ = box;
    editor_->addSubview(cropBox_);
    auto back = pickerTextButton("Cancel", "imagePickerEditCancel", Rect(8, b.height() - kPickerToolbarHeight + 8, 80, 44));
    back->addAction("cancel", [this](Control&) { cancel(); }, ControlEvent::TouchUpInside);
    editor_->addSubview(back);
    auto use = pickerTextButton("Choose", "imagePickerChoose",
                                Rect(b.width() - 88, b.height() - kPickerToolbarHeight + 8, 80, 44));
    use->addAction("choose", [this](Control&) { choose(); }, ControlEvent::TouchUpInside);
    editor_->addSubview(use);
    // The editor lies over the grid or the camera screen, which stay in place, so removing it is
    // enough to go back.
    content_->addSubview(editor_);
    // Comes last because it needs the image view's frame, the crop box and the picture, all set
    // above.
    placeCropBox();
}

// May be called with no session open, as cancel does. crop_ keeps its old value, which is why
// cropRect looks at editingImage_ first.
void ImagePickerController::endEditing() {
    if (editor_) editor_->removeFromSuperview();
    editor_.reset();
    editorImage_.reset();
    cropBox_.reset();
    editingImage_.reset();
    editingReference_.reset();
}

// Where the picture shows inside the image view (aspect fit), in the editor's coordinates.
Rect ImagePickerController::shownImageRect() const {
    if (!editorImage_ || !editingImage_) return {};
    const Rect frame = editorImage_->frame();
    const Size size = editingImage_->size();
    if (size.width <= 0 || size.height <= 0) return {};
    // The smaller ratio makes the whole picture fit. 600 x 400 points in a 320 x 356 frame give
    // min(0.533, 0.89), so it shows as 320 x 213.3, centred at y = 71.3.
    const double fit = std::min(frame.width() / size.width, frame.height() / size.height);
    const double w = size.width * fit, h = size.height * fit;
    return Rect(frame.x() + (frame.width() - w) / 2, frame.y() + (frame.height() - h) / 2, w, h);
}

void ImagePickerController::placeCropBox() {
    if (!cropBox_ || !editingImage_) return;
    const Rect shown = shownImageRect();
    // One factor serves both axes, since aspect fit scales them equally. With 1200 pixels shown
    // across 320 points it is 0.267, so the crop at (200, 0) with side 800 becomes a box at (53.3,
    // 71.3) with side 213.3.
    const double pointsPerPixel = shown.width() / (editingImage_->size().width * editingImage_->scale());
    cropBox_->setFrame(Rect(shown.x() + crop_.x() * pointsPerPixel, shown.y() + crop_.y() * pointsPerPixel,
                            crop_.width() * pointsPerPixel, crop_.height() * pointsPerPixel));
}

void ImagePickerController::moveCropBox(Point delta) {
    if (!editingImage_) return;
    const Rect shown = shownImageRect();
    // An empty rectangle means nothing is shown, and its width is the divisor below.
    if (shown.width() <= 0) return;
    const double pxW = editingImage_->size().width * editingImage_->scale();
    const double pxH = editingImage_->size().height * editingImage_->scale();
    const double pixelsPerPoint = pxW / shown.width();
    // Clamping keeps the square inside the picture. At 1200 x 800 pixels shown 320 points wide, a
    // drag of 12 points right adds 45 pixels, so x goes from 200 to 245; a drag of 100 would reach
    // 575 and stops at 1200 - 800 = 400. Here y cannot move, its limit being 0. The crop side is
    // the shorter edge, so the upper limits never fall below 0.
    crop_.origin.x = std::clamp(crop_.x() + delta.x * pixelsPerPoint, 0.0, pxW - crop_.width());
    crop_.origin.y = std::clamp(crop_.y() + delta.y * pixelsPerPoint, 0.0, pxH - crop_.height());
    placeCropBox();
}

std::optional<Rect> ImagePickerController::cropRect() const {
    if (!editingImage_) return std::nullopt;
    return crop_;
}

bool ImagePickerController::choose() {
    if (!editingImage_) return false;
    // Copied before endEditing clears the members. The session is closed before the delegate is
    // called, so a second choose() from there returns false.
    ImagePtr original = editingImage_;
    std::optional<std::string> reference = editingReference_;
    const Rect crop = crop_;
    endEditing();
    ImagePickerMediaInfo info;
    info.originalImage = original;
    info.referenceURL = reference;
    info.cropRect = crop;
    // The crop was measured on the upright size, so any rotation has to be applied to the pixels
    // before cutting.
    const Bitmap upright = original->uprightBitmap();
    // The crop can fall on half pixels: a width of 1201 with side 800 starts at 200.5, which
    // rounds to 201. The cropRect reported above keeps the unrounded value. Passing on the
    // original's scale keeps the point size in proportion.
    info.editedImage = Image::fromBitmap(upright.cropped(int(std::lround(crop.x())), int(std::lround(crop.y())),
                                                         int(std::lround(crop.width())), int(std::lround(crop.height()))),
                                         original->scale());
    if (auto d = delegate()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    return true;
}

// Reports a picture taken without editing: editedImage and cropRect are left unset. The picker
// does not dismiss itself after a pick, so that is up to the delegate.
void ImagePickerController::finish(ImagePtr image, std::optional<std::string> referenceURL) {
    ImagePickerMediaInfo info;
    info.originalImage = std::move(image);
    info.referenceURL = std::move(referenceURL);
    if (auto d = delegate()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void ImagePickerController::cancel() {
    // Cancelling the editor in the library only returns to the grid, where another picture can be
    // picked. With the camera it ends the whole picker.
    if (editingImage_ && sourceType == ImagePickerSourceType::PhotoLibrary) {
        endEditing();
        return;
    }
    endEditing();
    auto d = delegate();
    // A delegate that returns true takes over the dismissal. With no delegate, or with false, the
    // picker dismisses itself.
    if (d && d->imagePickerControllerDidCancel(*this)) return;
    dismissViewControllerAnimated(true);
}

}  // namespace rh
