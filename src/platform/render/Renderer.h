// Renderer: the software compositor of the UI kit's windows.
//
// A frame walks the window's view tree (and the status bar and the keyboard panel above the key
// window) into a display list of drawing operations from the presentation values of every layer
// (so animations show where they are now), compares it with the last frame's, and draws only the
// device pixels the differing operations cover into the frame's bitmap. Each view's own look
// (background, corners, border, contents, what its kind or its drawRect draws) is kept as a
// backing image until something it shows changes, so an unchanged frame costs a walk of the tree.
//
// Per layer, back to front: shadow; opacity group (a layer with children under opacity < 1 is drawn
// apart, then composited); mask layer (as alpha); background clipped by the corner radius,
// contents by the content mode (clipped by the corners with masksToBounds), the kind's drawing,
// border; then its sublayers and subviews, clipped to the (rounded) bounds with masksToBounds.
// Transforms apply about the layer's position (its centre); a 3-D transform is drawn by its 2-D
// part.
//
// Bad input draws what it can: a non-finite or enormous geometry skips that layer's own drawing
// (its subtree too for non-finite values), a missing image draws nothing, text is made valid UTF-8;
// each cause is logged once. Drawing never changes the views.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"

namespace rh {

class View;
class Window;

struct RenderStats {
    size_t operations = 0;      // in the display list
    size_t backingsDrawn = 0;   // backings redrawn while building it
    size_t replayed = 0;        // fills and pictures drawn into the damage (once per rectangle)
    Rect damage;                // device pixels redrawn (empty: nothing): the box of damageRects
    std::vector<Rect> damageRects;  // the rectangles redrawn, each in whole device pixels
    // With setLeavesPictureUnderFrame: the opaque picture under the whole frame that was left out
    // (nullptr: none; every damaged pixel was drawn whole), where it lands (device pixels, it holds
    // the frame), and the device pixels drawn over it in the damage (on transparency).
    ImagePtr pictureUnder;
    Rect pictureUnderRect;
    std::vector<Rect> drawnOverPicture;
    // The picture differs from the last frame's (or the frame was drawn again): a new video frame
    // alone changes no pixel of the frame, and leaves `damage` empty.
    bool pictureUnderChanged = false;
};

class Renderer {
public:
    // `scale` 0: the screen's.
    explicit Renderer(double scale = 0);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    double scale() const { return scale_; }

    // Brings the frame up to date with `window` (the status bar and the keyboard are drawn over the
    // key window): draws the pixels that changed since the last frame. False for a window without
    // area (nothing drawn). The frame stays in `frameBitmap()` (a display copies from there).
    bool drawFrame(Window& window);
    // drawFrame, then a copy of the frame as an image; nullptr for a window without area.
    ImagePtr renderWindow(Window& window);
    // The frame's pixels after the last drawFrame.
    const Bitmap& frameBitmap() const;
    // Whether drawing `window` now would change any pixel of the frame (a display asks before
    // drawing; it costs the walk of an unchanged frame).
    bool frameNeeded(Window& window);
    // Forgets the frame: the next one draws everything.
    void invalidate();
    // For a display that shows the frame at another size: an opaque upright picture lying under
    // everything else over the whole frame (a full-screen video), outside groups and masks and
    // with no blur over it, is not drawn. The damage then holds only what lies over the picture,
    // premultiplied on transparency, and the stats name the picture, so the display puts the
    // picture and that on the desktop itself. A frame that starts or stops leaving it out redraws
    // every pixel. Off by default (and then the frame is the whole picture).
    void setLeavesPictureUnderFrame(bool leaves);
    bool leavesPictureUnderFrame() const { return leavesPicture_; }
    const RenderStats& lastStats() const { return stats_; }

    // One view with its subviews (not its superview's look, nor its own transform and position),
    // at its bounds' size; nullptr for a view without area.
    ImagePtr renderView(View& view);

    // The status bar's clock; unset: the time of day now. Snapshot tests fix it.
    void setStatusBarClockText(std::optional<std::string> text);

    struct Impl;

private:
    // Replays the frame's list into `damage` (device pixels), noting it in the stats.
    void replayDamage(const std::vector<Rect>& damage);

    double scale_;
    bool leavesPicture_ = false;
    std::unique_ptr<Impl> impl_;
    RenderStats stats_;
};

// Installs the kit's rendering hooks (kind drawers, snapshotViewAfterScreenUpdates' picture,
// UITestDriver::screenshot) backed by a renderer at the screen's scale. Idempotent.
void installRenderingHooks();

}  // namespace rh
