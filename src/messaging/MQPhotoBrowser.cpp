/*
 * Implements the chat's photo viewer, the loader for its web pictures and the badge view. In the
 * viewer a long press opens a sheet, the sheet's first button saves the current photo, and the
 * result comes back as an alert or a short HUD message. The press handler and the tap check share
 * pressEndedAt_, which keeps the lift of a press from counting as a tap. The badge works in two
 * steps: layoutSubviews sets the size, then updateLayers redraws every layer from the resulting
 * bounds.
 */
#include "messaging/MQPhotoBrowser.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "messaging/MQViewModels.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"
#include "widgets/ImageLoader.h"

namespace rh {

// --- Photo browser ---

void MQPhotoBrowser::viewDidLoad() {
    PhotoBrowser::viewDidLoad();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void MQPhotoBrowser::viewWillAppear(bool animated) {
    PhotoBrowser::viewWillAppear(animated);
    // Repeated on each appearance, since viewDidLoad runs once per loaded view and another screen
    // on the same navigation controller may have shown the bar meanwhile.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void MQPhotoBrowser::configurePage(ZoomingScrollView& page, size_t index) {
    PhotoBrowser::configurePage(page, index);
    auto self = std::dynamic_pointer_cast<MQPhotoBrowser>(shared_from_this());
    auto press = std::make_shared<LongPressGestureRecognizer>();
    press->allowableMovement = kAllowableMovement;
    press->setDelegate(std::weak_ptr<GestureRecognizerDelegate>(self));
    // The page owns the recogniser and the recogniser owns this block; a strong pointer here would
    // let the page keep its own browser alive.
    std::weak_ptr<MQPhotoBrowser> weak = self;
    press->addTarget([weak](GestureRecognizer& g) {
        if (auto s = weak.lock()) s->handleTableviewCellLongPressed(g);
    });
    page.addGestureRecognizer(press);
    page.delaysContentTouches = false;
}

void MQPhotoBrowser::doneButtonPressed() {
    if (auto d = rhDelegate_.lock()) d->photoBrowserDoneButtonPressedForPhotoAtIndex(*this, currentIndex());
    PhotoBrowser::doneButtonPressed();
}

bool MQPhotoBrowser::shouldDeliverTapOnPage() {
    // The lift of a long press is no tap that dismisses the viewer.
    const bool lift = pressEndedAt_ && RunLoop::main().now() - *pressEndedAt_ < kPressLiftWindow;
    // Cleared whatever the answer, so one lift swallows at most one tap. With the 0.5 s window, a
    // lift stamped at 10.0 blocks a tap at 10.3, while one at 10.5 is delivered.
    pressEndedAt_.reset();
    return !lift;
}

// Began opens the sheet, Ended and Cancelled stamp the time for shouldDeliverTapOnPage, and other
// states such as movement are ignored, so one press opens one sheet.
void MQPhotoBrowser::handleTableviewCellLongPressed(GestureRecognizer& g) {
    if (g.state() == GestureRecognizerState::Ended || g.state() == GestureRecognizerState::Cancelled) {
        pressEndedAt_ = RunLoop::main().now();
        return;
    }
    if (g.state() != GestureRecognizerState::Began || !isViewLoaded()) return;
    // A stamp left by an earlier press must not swallow a tap that belongs to this one.
    pressEndedAt_.reset();
    auto sheet = std::make_shared<ActionSheet>(mqLocalized("photo"));
    sheet->addButtonWithTitle(mqLocalized("save to camera roll"));
    sheet->setCancelButtonTitle(mqLocalized("cancel"));
    std::weak_ptr<MQPhotoBrowser> weak = std::dynamic_pointer_cast<MQPhotoBrowser>(shared_from_this());
    sheet->handler = [weak](ActionSheet&, size_t index, const std::string&) {
        if (auto s = weak.lock()) s->actionSheetClickedButtonAtIndex(index);
    };
    sheet->showInView(*view());
}

void MQPhotoBrowser::actionSheetClickedButtonAtIndex(size_t index) {
    // Index 0 is "save to camera roll", the first button added to the sheet; a button added ahead
    // of it would shift this check.
    if (index != 0) return;
    // Looked up when the button is clicked, not when the press began, so the page current at that
    // moment is the one saved.
    auto photo = photoAtIndex(currentIndex());
    ImagePtr image = photo ? photo->underlyingImage() : nullptr;
    if (!image) return;  // not loaded yet: nothing to save
    std::weak_ptr<MQPhotoBrowser> weak = std::dynamic_pointer_cast<MQPhotoBrowser>(shared_from_this());
    // If the viewer is gone when the save ends, the outcome is dropped without a message; nothing
    // here cancels the save itself.
    PhotoLibrary::saveImageToSavedPhotosAlbum(image, [weak](std::optional<Error> error) {
        if (auto s = weak.lock()) s->imageDidFinishSavingWithError(error);
    });
}

void MQPhotoBrowser::imageDidFinishSavingWithError(const std::optional<Error>& error) {
    if (error) {
        auto alert = std::make_shared<AlertView>(mqLocalized("save failed"), mqLocalized("photo can not be saved"));
        alert->addButton(mqLocalized("cancel"), {}, AlertButtonRole::Cancel);
        alert->show();
        return;
    }
    showProgressHUDCompleteMessage(mqLocalized("saved photo to camera roll"));
}

// Creates the HUD on first use and hands out the same one afterwards. Before the view is loaded
// the result is null, which callers have to check.
std::shared_ptr<ProgressHUD> MQPhotoBrowser::progressHUD() {
    if (!hud_ && isViewLoaded()) {
        hud_ = std::make_shared<ProgressHUD>(*view());
        hud_->minShowTime = 1;
        hud_->removeFromSuperViewOnHide = true;
    }
    return hud_;
}

void MQPhotoBrowser::showProgressHUDCompleteMessage(const std::optional<std::string>& message) {
    auto hud = progressHUD();
    if (!hud) return;
    // The HUD leaves its superview each time it hides, so a reused one has to be added again
    // before it can show.
    if (hud->superview() != view().get()) view()->addSubview(hud);
    view()->bringSubviewToFront(hud.get());
    if (message) {
        hud->labelText = *message;
        hud->mode = ProgressHUD::Mode::CustomView;
        hud->customView = nullptr;
        hud->show(true);
        hud->hide(true, kHUDDelay);
    } else {
        // Without a message this call serves to dismiss a HUD at once instead of after kHUDDelay.
        hud->hide(true);
    }
    if (auto* nav = navigationController()) nav->navigationBar().setUserInteractionEnabled(true);
}

// --- Web photos ---

void installPhotoBrowserURLLoader() {
    PhotoBrowserPhoto::urlLoader() = [](const std::string& url, std::function<void(ImagePtr)> done) {
        // A peer names the picture's address: only the messaging host, over HTTPS, is asked.
        auto lower = [](std::string text) {
            // The cast matters: std::tolower is undefined for negative values, which a plain char
            // can hold for non-ASCII bytes.
            for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        auto address = Url::parse(url);
        // Read on every request, so a changed setting applies to the next picture without
        // installing the loader again.
        auto messaging = Url::parse(AppConfiguration::shared().messagingBaseURL());
        // Hosts must match in full apart from letter case, so a subdomain of the messaging host is
        // refused. A refusal still calls done, with null, so the caller isn't left waiting.
        if (!address || !messaging || address->scheme() != "https" || messaging->scheme() != "https" ||
            address->host().empty() || lower(address->host()) != lower(messaging->host())) {
            if (done) done(nullptr);
            return;
        }
        ImageCaches::imageCache()->loadImage(url, [done](ImagePtr image, std::optional<Error>, ImageCacheSource) {
            if (done) done(std::move(image));
        });
    };
}

// --- Badge ---

MQBadgeView::MQBadgeView() {
    badgeStrokeWidth = 0;
    badgeTextShadowColor = Color::clear();
    badgeTextFont = Font("AvenirNext-DemiBold", 9);
    shape_ = ShapeLayer::make();
    shape_->setName("badge.shape");
    image_ = std::make_shared<Layer>();
    image_->setName("badge.image");
    image_->setMasksToBounds(true);
    overlay_ = ShapeLayer::make();
    overlay_->setName("badge.overlay");
    // The order of adding is the drawing order: shape at the bottom, then picture, then overlay,
    // with the label above them.
    layer().addSublayer(shape_);
    layer().addSublayer(image_);
    layer().addSublayer(overlay_);
    label_ = std::make_shared<Label>();
    label_->setTextAlignment(TextAlignment::Center);
    label_->setClipsToBounds(true);
    addSubview(label_);
    updateLayers();
}

// Asks for a new layout because the mode changes the size as well as the look. The public size and
// colour fields of this class are plain members and request nothing when set.
void MQBadgeView::setTinyMode(bool tiny) {
    if (tiny == tiny_) return;
    tiny_ = tiny;
    setNeedsLayout();
}

void MQBadgeView::setBadgeBackgroundImage(ImagePtr image) {
    backgroundImage_ = std::move(image);
    setNeedsLayout();
}

void MQBadgeView::layoutSubviews() {
    View::layoutSubviews();
    const double m = marginToDrawInside();
    double w, h;
    if (tiny_) {
        w = h = 2 * badgeViewTinyRadius;
    } else {
        h = 2 * m + badgeViewHeight;
        // Including h keeps a short text from making the badge narrower than it is high. With m =
        // 2 and text 30 wide, h is 21 and w is the larger of badgeMinWidth and 34.
        w = std::max({badgeMinWidth, 2 * m + badgeTextWidth() + badgeViewTextSideMargin, h});
    }
    place(originForSize(w, h), w, h);
    // Has to follow place, because the layers are laid out from bounds().
    updateLayers();
}

void MQBadgeView::updateLayers() {
    const bool empty = badgeText().empty();
    shape_->setHidden(empty);
    image_->setHidden(empty || !backgroundImage_);
    overlay_->setHidden(empty || !badgeOverlayColor || badgeOverlayColor->alpha == 0);
    label_->setHidden(empty || tiny_);
    // The layers are hidden by now and keep their old contents until a pass with text refreshes
    // them.
    if (empty) return;
    const double m = marginToDrawInside();
    const Rect b = bounds();
    const Rect r(m, m, b.width() - 2 * m, b.height() - 2 * m);
    const double radius = tiny_ ? m + badgeViewTinyRadius : badgeViewCornerRadius;
    const BezierPath path = BezierPath::withRoundedRect(r, radius);
    shape_->setFrame(b);
    shape_->path = path;
    shape_->strokeColor = badgeStrokeWidth > 0 ? std::optional<Color>(badgeStrokeColor) : std::nullopt;
    shape_->lineWidth = badgeStrokeWidth;
    // Reset first, then raised again only for a plain badge in text mode, so a shadow from an
    // earlier pass doesn't survive a switch to tiny mode or to a picture.
    shape_->setShadowOpacity(0);
    if (backgroundImage_) {
        shape_->fillColor = std::nullopt;
        const Size is = backgroundImage_->size();
        // The larger ratio makes the picture cover the badge, cropping the excess. For r of 34 by
        // 17 and a 20 by 20 picture the ratios are 1.7 and 0.85, so it is drawn 34 by 34 at y =
        // -8.5. The lower bound of 1 avoids dividing by zero for an empty picture.
        const double scale = std::max(r.width() / std::max(is.width, 1.0), r.height() / std::max(is.height, 1.0));
        const Size drawn{is.width * scale, is.height * scale};
        image_->setFrame(Rect((r.width() - drawn.width) / 2, (r.height() - drawn.height) / 2, drawn.width, drawn.height));
        image_->setContents(backgroundImage_);
        auto clip = ShapeLayer::make();
        // A mask is placed in its layer's own coordinates, so the picture's offset is undone: at y
        // = -8.5 the clip sits at 8.5 and the path lines up with the badge again.
        clip->setFrame(Rect(-image_->frame().x(), -image_->frame().y(), b.width(), b.height()));
        clip->path = path;
        image_->setMask(clip);
    } else {
        shape_->fillColor = tiny_ ? tinyModeBackgroundColor : badgeBackgroundColor;
        if (!tiny_ && badgeViewShadowRadius > 0 && badgeShadowColor) {
            shape_->setShadowColor(*badgeShadowColor);
            shape_->setShadowOpacity(1);
            shape_->setShadowOffset(badgeShadowSize);
            shape_->setShadowRadius(badgeViewShadowRadius);
        }
    }
    if (badgeOverlayColor && badgeOverlayColor->alpha > 0) {
        overlay_->setFrame(b);
        // The ellipse is moved up by half the height, rounded up: at height 17 it rises by 9, and
        // its lowest 8 points tint the top of the badge.
        overlay_->path = BezierPath::withOvalInRect(
            Rect(r.x(), r.y() - std::ceil(r.height() / 2), r.width(), r.height()));
        overlay_->fillColor = *badgeOverlayColor;
        auto clip = ShapeLayer::make();
        clip->setFrame(b);
        clip->path = path;
        overlay_->setMask(clip);
    }
    if (!tiny_) {
        const double textHeight = TextMeasurer::shared().sizeOfString(badgeText(), badgeTextFont).height;
        label_->setFont(badgeTextFont);
        label_->setTextColor(badgeTextColor);
        label_->setText(badgeText());
        // Centres the text vertically, rounding the gap up: a height of 17 and text 12 high give
        // 2.5, so the label starts 3 below the top of r.
        label_->setFrame(Rect(r.x(), r.y() + std::ceil((r.height() - textHeight) / 2), r.width(), textHeight));
        // The badge's shadow radius merely switches the text shadow on or off; the text's own
        // radius stays 1.
        if (badgeViewShadowRadius > 0) {
            label_->layer().setShadowColor(badgeTextShadowColor);
            label_->layer().setShadowOffset(badgeTextShadowOffset);
            label_->layer().setShadowRadius(1);
            label_->layer().setShadowOpacity(1);
        } else {
            label_->layer().setShadowOpacity(0);
        }
    }
    setNeedsDisplay();
}

}  // namespace rh
