// PlayerLayer: a kit layer that shows a Player's video. It draws the frame of the player's current
// item that is on screen at the main clock's time (currentFrame()), through the layer's contents
// hook, so the renderer asks for a new picture on every frame and the test driver's screenshots
// show the frame a person would see. The picture is placed by the video gravity: ResizeAspect fits
// it inside the bounds (bars left clear), ResizeAspectFill fills the bounds keeping the aspect
// ratio (the overflow is cut off, the layer clips), Resize stretches it.
//
// Without a player, an item, or a decoded frame the layer shows only its background colour.
// Frames are pulled through a video output the layer attaches to each item the player takes. What
// the renderer draws is each new frame converted and scaled in one pass to the device pixels it
// covers at the screen's scale (so drawing it is a copy); currentFrame()'s picture, at the frame's
// own size, is made only when asked for. A display that showed the layer's picture in its window
// itself, scaled to the window, says so (pictureShownInWindow): the next pictures are then made at
// the window's pixels instead, so that neither the renderer nor the window scales them again (and
// at the screen's scale once the display draws them with the rest of the frame again).
//
// Main thread only (as every kit layer); the player itself may be driven from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaTime.h"
#include "platform/ui/Layer.h"

namespace rh {

class PictureScaler;
class PixelBuffer;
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
    bool isReadyForDisplay() const { return pixels_ != nullptr; }
    // Where a picture of `size` lands in `bounds` under the gravity.
    static Rect videoRectForSize(Size size, Rect bounds, VideoGravity gravity);
    // The video rectangle of the current frame in this layer's bounds (the bounds without a frame).
    Rect videoRect() const;

    // A display's note that it put `picture` (a picture layer's, as the renderer got it) into its
    // window itself, at `windowPixelsPerPoint` across and down: the layer whose picture it was
    // makes its next ones at that size. nullptr: none was (every layer back at the screen's scale).
    static void pictureShownInWindow(const Image* picture, Size windowPixelsPerPoint);

private:
    void attachItem(const std::shared_ptr<PlayerItem>& item);
    // Takes the output's frame for now when there is a new one; false without any frame.
    bool updateFrame();
    // The frame at the device size of the picture layer (what the renderer draws).
    ImagePtr shownPicture();
    void placeVideo();
    // Follows a display's note (pictureShownInWindow) made since the last look.
    void readWindowNote();

    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerItemVideoOutput> output_;
    std::weak_ptr<PlayerItem> attachedItem_;
    std::shared_ptr<Layer> video_;  // the picture, placed by the gravity
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    std::unique_ptr<PictureScaler> scaler_;
    std::shared_ptr<PixelBuffer> pixels_;  // the frame on screen, as the player gave it
    Size frameSize_;                       // its size in pixels
    ImagePtr frame_;                       // it as a picture of its own size, made when asked for
    ImagePtr shown_;                       // it at the size drawn, made when drawn
    std::array<ImagePtr, 2> spares_;       // the pictures of the two frames before (memory to reuse)
    bool inWindow_ = false;                // the last picture went straight into a display's window
    uint64_t notesSeen_ = 0;               // of the displays' notes
    MediaTime frameTime_ = MediaTime::invalid();
};

}  // namespace rh
