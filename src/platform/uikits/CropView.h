// CropView: a photo under a crop box. The photo is zoomed by pinching and moved by panning; it
// always covers the box. The box is centred in the crop region (the bounds inset by 14 points plus
// `cropRegionInsets`); with the aspect lock the box keeps the ratio set by setAspectRatio, fitted
// into the region. Outside the box the photo is dimmed; a grid of thirds can be shown inside it.
//
// Turns are counter-clockwise quarter turns; `angle` is the photo's turn in clockwise degrees, so it
// runs 0, 270, 180, 90, 0. The box turns with the photo (its ratio swaps) around the same spot of
// the photo.
//
// croppedImageFrame answers the box in pixels of the turned photo, rounded to whole pixels and kept
// inside it; an untouched box over the whole photo answers exactly (0, 0, w, h). croppedImage turns
// a photo by an angle and cuts a frame out of it.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace rh {

class CropView;
class ImageView;
class PanGestureRecognizer;
class PinchGestureRecognizer;

class CropViewDelegate {
public:
    virtual ~CropViewDelegate() = default;
    virtual void cropViewDidBecomeResettable(CropView&) {}
    virtual void cropViewDidBecomeNonResettable(CropView&) {}
};

class CropView : public View {
public:
    static constexpr double kRegionPadding = 14;
    static constexpr double kMaximumZoom = 15;  // times the smallest scale that covers the box

    CropView(ImagePtr image, Rect frame);

    const ImagePtr& image() const { return image_; }
    std::weak_ptr<CropViewDelegate> delegate;

    bool aspectRatioLockEnabled() const { return aspectLock_; }
    void setAspectRatioLockEnabled(bool on) { aspectLock_ = on; }
    // Locks the box to `ratio` (width by height), fitted into the region, the photo filling it.
    void setAspectRatio(Size ratio, bool animated);
    Size aspectRatio() const { return ratio_; }
    bool gridOverlayHidden() const { return gridHidden_; }
    void setGridOverlayHidden(bool hidden);
    EdgeInsets cropRegionInsets() const { return regionInsets_; }
    void setCropRegionInsets(EdgeInsets insets);

    // 0, 270, 180 or 90: the photo's turn in clockwise degrees.
    int angle() const { return angle_; }
    void rotateImageNinetyDegreesAnimated(bool animated);

    Rect croppedImageFrame() const;
    // The box and the turned photo in this view's coordinates; points per pixel of the photo.
    Rect cropBoxFrame() const { return box_; }
    Rect imageFrame() const;
    double zoomScale() const { return scale_; }
    bool isResettable() const { return resettable_; }

    // `image` turned clockwise by `angle` degrees (a multiple of 90) and cut to `frame` (pixels of
    // the turned image, kept inside it); the image itself for angle 0 and its whole frame.
    static ImagePtr croppedImage(const ImagePtr& image, Rect frame, int angle);
    // The photo turned clockwise by `angle` degrees (a multiple of 90), upright pixels at scale 1.
    static ImagePtr turnedImage(const ImagePtr& image, int angle);

    void layoutSubviews() override;

private:
    Size turnedSize() const;
    Rect region() const;
    void fitBox(Size shape);
    void fillBox(Point pixelCentre);
    void keepCovering();
    void place();
    void pan(PanGestureRecognizer& pan);
    void pinch(PinchGestureRecognizer& pinch);
    void noteChange();

    ImagePtr image_;
    ImagePtr turned_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> dims_[4];
    std::shared_ptr<View> outline_;
    std::shared_ptr<View> grid_[4];
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    bool aspectLock_ = false;
    Size ratio_;
    bool gridHidden_ = false;
    EdgeInsets regionInsets_;
    int angle_ = 0;
    Rect box_;
    Point origin_;       // the turned photo's top-left, view coordinates
    double scale_ = 1;   // points per pixel
    double pinchStart_ = 1;
    bool resettable_ = false;
    Size laidOutFor_;
};

}  // namespace rh
