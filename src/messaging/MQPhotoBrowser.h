// MQPhotoBrowser: the chat's full-screen photo viewer. No navigation bar; a long press on a page (it
// may move 50 pt) offers "save to camera roll" in a "photo" sheet, which writes the current photo's
// picture, once it has loaded, to the photo library and tells how it went ("saved photo to camera
// roll" for 1.5 s, or a "save failed" alert). The long press runs beside the page's recognisers and
// waits for every pan to fail, so a swipe pages and never opens the sheet. The done button tells
// the delegate the current index before the browser's own handling.
//
// MQBadgeView: the module's badge (see BadgeView): a text badge 17 high with corner radius 10 and
// the "AvenirNext-DemiBold" 9 font, or in tiny mode a dot of radius 5 in RGB 255, 15, 80 without
// text; nothing shows while the text is empty. It draws through layers a renderer reads: the shape
// (rounded path, fill, stroke, shadow), a picture layer for a background image (no fill then), an
// ellipse overlay masked by the shape, and a centred label.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/uikits/BadgeView.h"
#include "platform/uikits/PhotoBrowser.h"

namespace rh {

class MQPhotoBrowser;

class RHPhotoBrowserDelegate : public PhotoBrowserDelegate {
public:
    virtual void photoBrowserDoneButtonPressedForPhotoAtIndex(MQPhotoBrowser&, size_t) {}
};

class MQPhotoBrowser : public PhotoBrowser, public GestureRecognizerDelegate {
public:
    static constexpr double kAllowableMovement = 50;
    static constexpr double kHUDDelay = 1.5;

    void setRHDelegate(std::weak_ptr<RHPhotoBrowserDelegate> d) {
        rhDelegate_ = d;
        setDelegate(std::weak_ptr<PhotoBrowserDelegate>(d.lock()));
    }
    std::shared_ptr<ProgressHUD> progressHUD();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void configurePage(ZoomingScrollView& page, size_t index) override;
    void doneButtonPressed() override;
    void handleTableviewCellLongPressed(GestureRecognizer& g);
    bool shouldDeliverTapOnPage() override;
    void actionSheetClickedButtonAtIndex(size_t index);
    void imageDidFinishSavingWithError(const std::optional<Error>& error);
    void showProgressHUDCompleteMessage(const std::optional<std::string>& message);

    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                                            GestureRecognizer&) override {
        return true;
    }
    std::optional<bool> gestureRecognizerShouldRequireFailureOfGestureRecognizer(GestureRecognizer&,
                                                                                 GestureRecognizer& other) override {
        return dynamic_cast<PanGestureRecognizer*>(&other) != nullptr;
    }

private:
    std::weak_ptr<RHPhotoBrowserDelegate> rhDelegate_;
    std::shared_ptr<ProgressHUD> hud_;
    static constexpr double kPressLiftWindow = 0.5;
    std::optional<double> pressEndedAt_;  // a tap recognised on a long press's lift is no tap
};

// The app's loader of the viewer's web photos (PhotoBrowserPhoto::urlLoader): "https" addresses on
// the messaging host (the setting "messagingBaseURL", itself over HTTPS) through the shared image
// cache (memory, disk, one download per address, the same decoding limits); a peer names these
// addresses, so any other address (another host, plain "http", another scheme) loads nothing.
void installPhotoBrowserURLLoader();

class MQBadgeView : public BadgeView {
public:
    MQBadgeView();
    template <class T = MQBadgeView>
    static std::shared_ptr<T> initWithParentView(View& parent, int alignment) {
        return BadgeView::initWithParentView<T>(parent, alignment);
    }

    bool tinyMode() const { return tiny_; }
    void setTinyMode(bool tiny);
    double badgeViewTinyRadius = 5;
    Color tinyModeBackgroundColor = Color::rgb255(255, 15, 80);
    const ImagePtr& badgeBackgroundImage() const { return backgroundImage_; }
    void setBadgeBackgroundImage(ImagePtr image);
    double badgeViewHeight = 17;
    double badgeViewCornerRadius = 10;
    double badgeViewTextSideMargin = 0;
    double badgeViewShadowRadius = 0;

    // The drawing layers (tests and the renderer read them).
    const std::shared_ptr<ShapeLayer>& shapeLayer() const { return shape_; }
    const std::shared_ptr<Layer>& imageLayer() const { return image_; }
    const std::shared_ptr<ShapeLayer>& overlayLayer() const { return overlay_; }
    const std::shared_ptr<Label>& textLabel() const { return label_; }

    void layoutSubviews() override;

private:
    void updateLayers();
    bool tiny_ = false;
    ImagePtr backgroundImage_;
    std::shared_ptr<ShapeLayer> shape_;
    std::shared_ptr<Layer> image_;
    std::shared_ptr<ShapeLayer> overlay_;
    std::shared_ptr<Label> label_;
};

}  // namespace rh
