#include "platform/uikits/PlayerLayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/FilterImage.h"
#include "platform/media/PictureScaler.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

// The picture a display last put into its window itself, and the window's pixels per point; the
// count of such notes. Main thread only; the picture is compared by address alone, never read.
struct ShownInWindow {
    const Image* picture = nullptr;
    double across = 0, down = 0;
    uint64_t notes = 0;
};
ShownInWindow shownInWindow;

}  // namespace

void PlayerLayer::pictureShownInWindow(const Image* picture, Size windowPixelsPerPoint) {
    const bool usable = picture && windowPixelsPerPoint.width > 0 && windowPixelsPerPoint.height > 0 &&
                        std::isfinite(windowPixelsPerPoint.width) && std::isfinite(windowPixelsPerPoint.height);
    const uint64_t notes = shownInWindow.notes + 1;
    shownInWindow = usable ? ShownInWindow{picture, windowPixelsPerPoint.width, windowPixelsPerPoint.height, notes}
                           : ShownInWindow{nullptr, 0, 0, notes};
}

void PlayerLayer::readWindowNote() {
    // A note since the last look says whether the picture shown now went into a window; between
    // notes the layer keeps to what the last one said.
    if (shownInWindow.notes == notesSeen_) return;
    notesSeen_ = shownInWindow.notes;
    inWindow_ = shown_ && shown_.get() == shownInWindow.picture;
}

std::shared_ptr<PlayerLayer> PlayerLayer::make(std::shared_ptr<Player> player) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->setPlayer(std::move(player));
    return layer;
}

PlayerLayer::PlayerLayer() : video_(Layer::make()), scaler_(std::make_unique<PictureScaler>()) {
    setMasksToBounds(true);
    video_->setName("video");
    addSublayer(video_);
    // The renderer asks this layer first, then its sublayers: the frame is fetched and placed here,
    // and the picture layer shows it at the size it is drawn at.
    setContentsProvider([this]() -> ImagePtr {
        updateFrame();
        placeVideo();
        return nullptr;
    });
    video_->setContentsProvider([this]() -> ImagePtr { return shownPicture(); });
}

PlayerLayer::~PlayerLayer() {
    video_->setContentsProvider(nullptr);
    setContentsProvider(nullptr);
    attachItem(nullptr);
}

std::shared_ptr<Player> PlayerLayer::player() const { return player_; }

void PlayerLayer::setPlayer(std::shared_ptr<Player> player) {
    if (player == player_) return;
    player_ = std::move(player);
    attachItem(nullptr);
}

void PlayerLayer::attachItem(const std::shared_ptr<PlayerItem>& item) {
    if (auto old = attachedItem_.lock(); old && output_) old->removeOutput(output_);
    output_.reset();
    attachedItem_ = item;
    pixels_.reset();
    frame_.reset();
    shown_.reset();
    spares_ = {};
    frameSize_ = {};
    frameTime_ = MediaTime::invalid();
    if (!item) return;
    auto output = PlayerItemVideoOutput::make();
    if (!output.ok()) return;
    output_ = *output;
    item->addOutput(output_);
}

bool PlayerLayer::updateFrame() {
    auto item = player_ ? player_->currentItem() : nullptr;
    if (item != attachedItem_.lock() || (item && !output_)) attachItem(item);
    if (!item || !output_) return false;
    // A stopped player brings no next frame to draw into the spare pictures' memory.
    if (player_->rate() == 0) spares_ = {};
    MediaTime t = output_->itemTimeForHostTime(RunLoop::main().now());
    if (!t.isValid()) return pixels_ != nullptr;
    if (pixels_ && !output_->hasNewPixelBufferForItemTime(t)) return true;
    MediaTime shown = MediaTime::invalid();
    auto pixels = output_->copyPixelBufferForItemTime(t, &shown);
    if (!pixels) return pixels_ != nullptr;
    // The pictures are made when asked for: the renderer's at the size it draws, currentFrame's
    // at the frame's own.
    pixels_ = std::move(pixels);
    frameSize_ = Size(pixels_->width(), pixels_->height());
    frame_.reset();
    // The pictures of the last frames are kept to draw the next ones into, once nothing else
    // (the renderer's last frame) holds them.
    readWindowNote();
    spares_[1] = std::move(spares_[0]);
    spares_[0] = std::move(shown_);
    frameTime_ = shown;
    return true;
}

ImagePtr PlayerLayer::currentFrame() {
    if (!updateFrame()) return nullptr;
    if (!frame_) {
        auto bitmap = FilterImage::withPixelBuffer(pixels_).bitmap();
        if (bitmap.ok()) frame_ = Image::fromBitmap(std::move(*bitmap));
    }
    return frame_;
}

ImagePtr PlayerLayer::shownPicture() {
    if (!pixels_) return nullptr;
    // Converted and scaled in one pass to the device pixels the picture covers at the screen's
    // scale, so drawing it is a copy (a larger picture than the frame, never more than the limit a
    // converter takes; a renderer at another scale draws it scaled).
    // A picture a display put into its window itself is made at the window's pixels from then on.
    readWindowNote();
    const double scale = Screen::mainScale();
    const double across = inWindow_ ? shownInWindow.across : scale, down = inWindow_ ? shownInWindow.down : scale;
    const Size points = video_->bounds().size;
    int w = int(std::lround(points.width * across));
    const int h = int(std::lround(points.height * down));
    // libswscale converts into an odd width several times slower than into an even one: a
    // window's picture is made a pixel wider then (the display fits it to its place).
    if (inWindow_ && w % 2 != 0) ++w;
    constexpr int kMaxSide = 16384;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return currentFrame();
    if (shown_ && shown_->pixelWidth() == w && shown_->pixelHeight() == h) return shown_;
    Bitmap reuse;
    for (ImagePtr& spare : spares_) {
        if (spare && spare->pixelWidth() == w && spare->pixelHeight() == h) reuse = Image::takeBitmapIfUnshared(spare);
        if (!reuse.empty()) break;
    }
    auto bitmap = scaler_->bitmap(*pixels_, w, h, std::move(reuse));
    if (!bitmap.ok()) return currentFrame();
    // A video frame has no transparent pixels: it is drawn as a copy.
    shown_ = Image::fromOpaqueBitmap(std::move(*bitmap), across);
    return shown_;
}

Rect PlayerLayer::videoRectForSize(Size size, Rect bounds, VideoGravity gravity) {
    if (gravity == VideoGravity::Resize || size.width <= 0 || size.height <= 0) return bounds;
    const double sx = bounds.width() / size.width;
    const double sy = bounds.height() / size.height;
    const double s = gravity == VideoGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
    const double w = size.width * s, h = size.height * s;
    return Rect(bounds.x() + (bounds.width() - w) / 2, bounds.y() + (bounds.height() - h) / 2, w, h);
}

Rect PlayerLayer::videoRect() const {
    if (!pixels_) return bounds();
    return videoRectForSize(frameSize_, bounds(), gravity_);
}

void PlayerLayer::placeVideo() {
    // On whole device pixels of this layer (at most half a pixel from the gravity's place): a layer
    // itself on the pixel grid then shows the picture copied one to one.
    Rect r = videoRect();
    const double scale = Screen::mainScale();
    if (std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
        scale > 0) {
        const double x0 = std::round(r.x() * scale) / scale, y0 = std::round(r.y() * scale) / scale;
        const double x1 = std::round(r.maxX() * scale) / scale, y1 = std::round(r.maxY() * scale) / scale;
        r = Rect(x0, y0, x1 - x0, y1 - y0);
    }
    if (video_->frame() != r) video_->setFrame(r);
}

}  // namespace rh
