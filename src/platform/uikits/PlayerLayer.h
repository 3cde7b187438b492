// PlayerLayer: a kit layer that shows a Player's video. It draws the frame of the player's current
// item that is on screen at the main clock's time (currentFrame()), through the layer's contents
// hook, so the renderer asks for a new picture on every frame and the test driver's screenshots
// show the frame a person would see. The picture is placed by the video gravity: ResizeAspect fits
// it inside the bounds (bars left clear), ResizeAspectFill fills the bounds keeping the aspect
// ratio (the overflow is cut off, the layer clips), Resize stretches it.
//
// Without a player, an item, or a decoded frame the layer shows only its background colour.
// Frames are pulled through a video output the layer attaches to each item the player takes, and
// turned into a picture once per new frame.
//
// Main thread only (as every kit layer); the player itself may be driven from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/media/MediaTime.h"
#include "platform/ui/Layer.h"

namespace rh {

class Player;
class PlayerItem;
class PlayerItemVideoOutput;

enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

class PlayerLayer : public Layer {
public:
    static std::shared_ptr<PlayerLayer> make(std::shared_ptr<Player> player = nullptr);
    PlayerLayer();
    ~PlayerLayer() override;

    std::shared_ptr<Player> player() const;
    void setPlayer(std::shared_ptr<Player> player);
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity) { gravity_ = gravity; }

    // The player's frame on screen now (nullptr without one), the same picture until it changes.
    ImagePtr currentFrame();
    // The presentation time of that frame (invalid without one).
    MediaTime currentFrameTime() const { return frameTime_; }
    // True once a frame of the current item has been shown.
    bool isReadyForDisplay() const { return frame_ != nullptr; }
    // Where a picture of `size` lands in `bounds` under the gravity.
    static Rect videoRectForSize(Size size, Rect bounds, VideoGravity gravity);
    // The video rectangle of the current frame in this layer's bounds (the bounds without a frame).
    Rect videoRect() const;

private:
    void attachItem(const std::shared_ptr<PlayerItem>& item);
    void placeVideo();

    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerItemVideoOutput> output_;
    std::weak_ptr<PlayerItem> attachedItem_;
    std::shared_ptr<Layer> video_;  // the picture, placed by the gravity
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    ImagePtr frame_;
    MediaTime frameTime_ = MediaTime::invalid();
};

}  // namespace rh
