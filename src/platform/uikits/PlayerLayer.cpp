#include "platform/uikits/PlayerLayer.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/FilterImage.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"

namespace rh {

std::shared_ptr<PlayerLayer> PlayerLayer::make(std::shared_ptr<Player> player) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->setPlayer(std::move(player));
    return layer;
}

PlayerLayer::PlayerLayer() : video_(Layer::make()) {
    setMasksToBounds(true);
    video_->setName("video");
    addSublayer(video_);
    // The renderer asks this layer first, then its sublayers: the frame is fetched and placed here,
    // and the picture layer shows what was fetched.
    setContentsProvider([this]() -> ImagePtr {
        currentFrame();
        placeVideo();
        return nullptr;
    });
    video_->setContentsProvider([this]() -> ImagePtr { return frame_; });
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
    frame_.reset();
    frameTime_ = MediaTime::invalid();
    if (!item) return;
    auto output = PlayerItemVideoOutput::make();
    if (!output.ok()) return;
    output_ = *output;
    item->addOutput(output_);
}

ImagePtr PlayerLayer::currentFrame() {
    auto item = player_ ? player_->currentItem() : nullptr;
    if (item != attachedItem_.lock() || (item && !output_)) attachItem(item);
    if (!item || !output_) return nullptr;
    MediaTime t = output_->itemTimeForHostTime(RunLoop::main().now());
    if (!t.isValid()) return frame_;
    if (frame_ && !output_->hasNewPixelBufferForItemTime(t)) return frame_;
    MediaTime shown = MediaTime::invalid();
    auto pixels = output_->copyPixelBufferForItemTime(t, &shown);
    if (!pixels) return frame_;
    auto bitmap = FilterImage::withPixelBuffer(pixels).bitmap();
    if (!bitmap.ok()) return frame_;
    frame_ = Image::fromBitmap(std::move(*bitmap));
    frameTime_ = shown;
    return frame_;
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
    if (!frame_) return bounds();
    return videoRectForSize(frame_->size(), bounds(), gravity_);
}

void PlayerLayer::placeVideo() {
    const Rect r = videoRect();
    if (video_->frame() != r) video_->setFrame(r);
}

}  // namespace rh
