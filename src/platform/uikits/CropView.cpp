#include "platform/uikits/CropView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Widgets.h"

namespace rh {

namespace {

int normalisedAngle(int angle) { return ((angle % 360) + 360) % 360; }

// `source` turned counter-clockwise by quarter turns.
Bitmap turnBitmap(const Bitmap& source, int quarterTurns) {
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0) return source;
    const int w = source.width(), h = source.height();
    const bool swaps = quarterTurns % 2 == 1;
    Bitmap out(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            if (quarterTurns == 1) {  // counter-clockwise: (x, y) -> (y, w - 1 - x)
                nx = y;
                ny = w - 1 - x;
            } else if (quarterTurns == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {  // clockwise
                nx = h - 1 - y;
                ny = x;
            }
            out.setPixel(nx, ny, source.pixel(x, y));
        }
    return out;
}

Bitmap cutBitmap(const Bitmap& source, int x0, int y0, int w, int h) {
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(source.row(y0 + y) + size_t(x0) * 4, size_t(w) * 4, out.row(y));
    return out;
}

}  // namespace

CropView::CropView(ImagePtr image, Rect frame) : View(frame), image_(std::move(image)) {
    setClipsToBounds(true);
    setBackgroundColor(Color::black());
    turned_ = turnedImage(image_, 0);
    imageView_ = std::make_shared<ImageView>(Rect());
    imageView_->setContentMode(ContentMode::ScaleToFill);
    imageView_->setImage(turned_);
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
    for (auto& dim : dims_) {
        dim = std::make_shared<View>(Rect());
        dim->setBackgroundColor(Color::rgb255(0, 0, 0, 0.6));
        dim->setUserInteractionEnabled(false);
        addSubview(dim);
    }
    for (auto& line : grid_) {
        line = std::make_shared<View>(Rect());
        line->setBackgroundColor(Color::rgb255(255, 255, 255, 0.5));
        line->setUserInteractionEnabled(false);
        addSubview(line);
    }
    outline_ = std::make_shared<View>(Rect());
    outline_->setBackgroundColor(Color::clear());
    outline_->layer().setBorderWidth(1);
    outline_->layer().setBorderColor(Color::white());
    outline_->setUserInteractionEnabled(false);
    outline_->setAccessibilityIdentifier("cropView.box");
    addSubview(outline_);
    setAccessibilityIdentifier("cropView");

    pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer& g) { pan(static_cast<PanGestureRecognizer&>(g)); });
    pinch_ = std::make_shared<PinchGestureRecognizer>(
        [this](GestureRecognizer& g) { pinch(static_cast<PinchGestureRecognizer&>(g)); });
    pan_->maximumNumberOfTouches = 1;  // two fingers zoom
    addGestureRecognizer(pan_);
    addGestureRecognizer(pinch_);

    const Size size = turnedSize();
    ratio_ = size;
    fitBox(size);
    fillBox(Point{size.width / 2, size.height / 2});
    laidOutFor_ = bounds().size;
}

Size CropView::turnedSize() const {
    if (!turned_) return Size{1, 1};
    return Size{double(std::max(1, turned_->pixelWidth())), double(std::max(1, turned_->pixelHeight()))};
}

Rect CropView::region() const {
    const Rect b = bounds();
    const double left = kRegionPadding + regionInsets_.left, right = kRegionPadding + regionInsets_.right;
    const double top = kRegionPadding + regionInsets_.top, bottom = kRegionPadding + regionInsets_.bottom;
    return Rect(b.x() + left, b.y() + top, std::max(1.0, b.width() - left - right),
                std::max(1.0, b.height() - top - bottom));
}

void CropView::fitBox(Size shape) {
    const Rect area = region();
    if (shape.width <= 0 || shape.height <= 0) shape = Size{1, 1};
    const double s = std::min(area.width() / shape.width, area.height() / shape.height);
    const double w = shape.width * s, h = shape.height * s;
    box_ = Rect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

void CropView::fillBox(Point pixelCentre) {
    const Size size = turnedSize();
    scale_ = std::max(box_.width() / size.width, box_.height() / size.height);
    origin_ = Point{box_.midX() - pixelCentre.x * scale_, box_.midY() - pixelCentre.y * scale_};
    keepCovering();
    place();
}

void CropView::keepCovering() {
    const Size size = turnedSize();
    const double least = std::max(box_.width() / size.width, box_.height() / size.height);
    scale_ = std::clamp(scale_, least, least * kMaximumZoom);
    const double w = size.width * scale_, h = size.height * scale_;
    // At the least scale one side of the image spans the box's exactly, up to rounding: w or h can
    // come out a hair short of the box (size * (box / size)), and then that edge sits on the box's
    // (std::clamp needs its lower bound at most its upper).
    origin_.x = std::clamp(origin_.x, std::min(box_.maxX() - w, box_.x()), box_.x());
    origin_.y = std::clamp(origin_.y, std::min(box_.maxY() - h, box_.y()), box_.y());
}

Rect CropView::imageFrame() const {
    const Size size = turnedSize();
    return Rect(origin_.x, origin_.y, size.width * scale_, size.height * scale_);
}

void CropView::place() {
    imageView_->setFrame(imageFrame());
    const Rect b = bounds();
    dims_[0]->setFrame(Rect(b.x(), b.y(), b.width(), std::max(0.0, box_.y() - b.y())));
    dims_[1]->setFrame(Rect(b.x(), box_.maxY(), b.width(), std::max(0.0, b.maxY() - box_.maxY())));
    dims_[2]->setFrame(Rect(b.x(), box_.y(), std::max(0.0, box_.x() - b.x()), box_.height()));
    dims_[3]->setFrame(Rect(box_.maxX(), box_.y(), std::max(0.0, b.maxX() - box_.maxX()), box_.height()));
    outline_->setFrame(box_);
    for (int i = 0; i < 2; ++i) {
        grid_[i]->setFrame(Rect(box_.x() + box_.width() * (i + 1) / 3, box_.y(), 1, box_.height()));
        grid_[i + 2]->setFrame(Rect(box_.x(), box_.y() + box_.height() * (i + 1) / 3, box_.width(), 1));
    }
    for (auto& line : grid_) line->setHidden(gridHidden_);
}

void CropView::layoutSubviews() {
    if (bounds().size == laidOutFor_) return;
    laidOutFor_ = bounds().size;
    const Rect crop = croppedImageFrame();
    fitBox(aspectLock_ ? ratio_ : box_.size);
    fillBox(Point{crop.midX(), crop.midY()});
}

void CropView::setGridOverlayHidden(bool hidden) {
    gridHidden_ = hidden;
    place();
}

void CropView::setCropRegionInsets(EdgeInsets insets) {
    const Rect crop = croppedImageFrame();
    regionInsets_ = insets;
    fitBox(box_.size);
    fillBox(Point{crop.midX(), crop.midY()});
}

void CropView::setAspectRatio(Size ratio, bool) {
    if (ratio.width <= 0 || ratio.height <= 0) return;
    ratio_ = ratio;
    const Rect crop = croppedImageFrame();
    fitBox(ratio);
    fillBox(Point{crop.midX(), crop.midY()});
    noteChange();
}

void CropView::rotateImageNinetyDegreesAnimated(bool) {
    // The spot of the photo under the box's centre stays under it.
    const Rect crop = croppedImageFrame();
    const Size before = turnedSize();
    const Point centre{crop.midY(), before.width - crop.midX()};  // counter-clockwise
    angle_ = normalisedAngle(angle_ + 270);
    turned_ = turnedImage(image_, angle_);
    imageView_->setImage(turned_);
    ratio_ = Size{ratio_.height, ratio_.width};
    fitBox(Size{box_.height(), box_.width()});
    fillBox(centre);
    noteChange();
}

Rect CropView::croppedImageFrame() const {
    const Size size = turnedSize();
    double x = std::round((box_.x() - origin_.x) / scale_);
    double y = std::round((box_.y() - origin_.y) / scale_);
    double w = std::round(box_.width() / scale_);
    double h = std::round(box_.height() / scale_);
    w = std::clamp(w, 1.0, size.width);
    h = std::clamp(h, 1.0, size.height);
    x = std::clamp(x, 0.0, size.width - w);
    y = std::clamp(y, 0.0, size.height - h);
    return Rect(x, y, w, h);
}

void CropView::pan(PanGestureRecognizer& recognizer) {
    const auto state = recognizer.state();
    if (state != GestureRecognizerState::Began && state != GestureRecognizerState::Changed) return;
    const Point t = recognizer.translationInView(this);
    recognizer.setTranslationInView(Point{0, 0}, this);
    origin_ = Point{origin_.x + t.x, origin_.y + t.y};
    keepCovering();
    place();
    noteChange();
}

void CropView::pinch(PinchGestureRecognizer& recognizer) {
    const auto state = recognizer.state();
    if (state == GestureRecognizerState::Began) pinchStart_ = scale_ / std::max(1e-9, recognizer.scale());
    if (state != GestureRecognizerState::Began && state != GestureRecognizerState::Changed) return;
    // Zoom around the box's centre.
    const Point centre{(box_.midX() - origin_.x) / scale_, (box_.midY() - origin_.y) / scale_};
    scale_ = pinchStart_ * recognizer.scale();
    const Size size = turnedSize();
    const double least = std::max(box_.width() / size.width, box_.height() / size.height);
    scale_ = std::clamp(scale_, least, least * kMaximumZoom);
    origin_ = Point{box_.midX() - centre.x * scale_, box_.midY() - centre.y * scale_};
    keepCovering();
    place();
    noteChange();
}

void CropView::noteChange() {
    const Size size = turnedSize();
    const Rect crop = croppedImageFrame();
    const bool whole = angle_ == 0 && crop == Rect(0, 0, size.width, size.height);
    if (whole == !resettable_) return;
    resettable_ = !whole;
    auto target = delegate.lock();
    if (!target) return;
    if (resettable_)
        target->cropViewDidBecomeResettable(*this);
    else
        target->cropViewDidBecomeNonResettable(*this);
}

ImagePtr CropView::turnedImage(const ImagePtr& image, int angle) {
    if (!image) return nullptr;
    angle = normalisedAngle(angle);
    const bool upright = image->orientation() == ImageOrientation::Up && image->scale() == 1;
    if (angle == 0 && upright) return image;
    Bitmap bitmap = turnBitmap(image->uprightBitmap(), ((360 - angle) / 90) % 4);
    return Image::fromBitmap(std::move(bitmap));
}

ImagePtr CropView::croppedImage(const ImagePtr& image, Rect frame, int angle) {
    if (!image) return nullptr;
    auto turned = turnedImage(image, angle);
    const int w = turned->pixelWidth(), h = turned->pixelHeight();
    const int x0 = std::clamp(int(std::lround(frame.x())), 0, std::max(0, w - 1));
    const int y0 = std::clamp(int(std::lround(frame.y())), 0, std::max(0, h - 1));
    const int cw = std::clamp(int(std::lround(frame.width())), 1, w - x0);
    const int ch = std::clamp(int(std::lround(frame.height())), 1, h - y0);
    if (x0 == 0 && y0 == 0 && cw == w && ch == h) return turned;
    return Image::fromBitmap(cutBitmap(turned->bitmap(), x0, y0, cw, ch));
}

}  // namespace rh
