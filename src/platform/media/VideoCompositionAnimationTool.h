// The layer tree an export or a reader draws over each composed frame (the platform's animation
// tool with its layers).
//
// Layers use video coordinates: a layer's frame is in its superlayer's space with the origin at
// the LOWER left, y up; the anchor is the centre. A layer draws, in order, its background colour,
// its contents image (stretched, aspect-fitted or aspect-filled by its gravity), its text, then its
// sublayers (later ones on top); `masksToBounds` clips them to its bounds. Opacity multiplies down
// the tree. The video layer's contents are the composed frame, placed by its gravity. The parent
// layer, at the render size, is the frame that comes out.
//
// A layer with a shadow (`shadowOpacity` above 0) casts, under what it draws itself (its contents
// picture and its text, not its sublayers), a copy of that drawing's alpha blurred by
// `shadowRadius` points, in `shadowColor` at `shadowOpacity`, moved by `shadowOffset` (video
// coordinates: a negative y moves it down). The platform's defaults: black, opacity 0, radius 3,
// offset (0, -3). The video layer casts none.
//
// Opacity animations are linear from `from` to `to` over [begin, begin + duration) in seconds of
// the video (`kBeginAtVideoZero` is video time 0, spelled out because the platform reads a plain 0
// as "now"); before the begin the layer's own opacity holds, after the end `to` holds. Several
// animations on one layer: the latest begun wins.
//
// Built on one thread, then read-only (shared by the frames of an export). The layers' fields stay
// public and may still change between frames: a render cache never trusts an earlier picture
// without comparing what it was drawn from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"

namespace rh {

enum class LayerContentsGravity { Resize, ResizeAspect, ResizeAspectFill };

struct LayerOpacityAnimation {
    double from = 0;
    double to = 1;
    double beginTime = 0;  // seconds of the video
    double duration = 0;
};

// Video time 0 (the platform needs a special constant for it; here a begin time is always video time).
inline constexpr double kBeginAtVideoZero = 0;

class CompositionLayer {
public:
    static std::shared_ptr<CompositionLayer> make() { return std::make_shared<CompositionLayer>(); }

    Rect frame;
    Color backgroundColor = Color::clear();
    double opacity = 1;
    bool masksToBounds = false;
    bool hidden = false;
    ImagePtr contents;
    LayerContentsGravity contentsGravity = LayerContentsGravity::Resize;
    // Text (a text layer when not empty): wrapped at the layer's width from its top.
    std::string string;
    Font font = Font::appFont(FontWeight::Regular, 36);
    Color foregroundColor = Color::white();
    TextAlignment alignmentMode = TextAlignment::Left;
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Point shadowOffset{0, -3};

    const std::vector<std::shared_ptr<CompositionLayer>>& sublayers() const { return sublayers_; }
    void addSublayer(std::shared_ptr<CompositionLayer> layer) { sublayers_.push_back(std::move(layer)); }
    void addOpacityAnimation(LayerOpacityAnimation a) { animations_.push_back(a); }
    const std::vector<LayerOpacityAnimation>& animations() const { return animations_; }
    // The opacity at `seconds` of the video.
    double opacityAt(double seconds) const;

private:
    std::vector<std::shared_ptr<CompositionLayer>> sublayers_;
    std::vector<LayerOpacityAnimation> animations_;
};

using CompositionLayerRef = std::shared_ptr<CompositionLayer>;

// What the layers painted before the video layer's picture looked like at the last frame a
// renderer drew, so frames whose under-layers did not change copy them instead of painting them
// again. Kept by whoever renders the frames of one export (one thread at a time); the picture is
// reused only when every layer it came from (tree, frames, colours, contents, text, opacity at the
// frame's time) and the canvas are as they were.
class AnimationRenderCache {
public:
    AnimationRenderCache();
    ~AnimationRenderCache();
    AnimationRenderCache(const AnimationRenderCache&) = delete;
    AnimationRenderCache& operator=(const AnimationRenderCache&) = delete;
    // Frames drawn from the kept picture (for tests and benchmarks).
    int reuses() const;
    // Times the kept picture was painted afresh (a renderer that keeps a converted copy of it
    // converts again when this moves).
    int paints() const;

private:
    friend class VideoCompositionAnimationTool;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class VideoCompositionAnimationTool {
public:
    // `videoLayer` must be `parentLayer` or lie in its tree.
    static std::shared_ptr<VideoCompositionAnimationTool> make(CompositionLayerRef videoLayer, CompositionLayerRef parentLayer);
    const CompositionLayerRef& videoLayer() const { return videoLayer_; }
    const CompositionLayerRef& parentLayer() const { return parentLayer_; }

    // Draws the tree at `seconds` of the video into a canvas of the render size (scale 1), with
    // `frame` as the video layer's contents. The canvas starts transparent.
    void render(Canvas& canvas, const Image& frame, double seconds) const;
    // The same picture, with what lies under the video layer's picture taken from `cache` when
    // nothing it depends on changed since the cache's last frame (and kept there otherwise).
    void render(Canvas& canvas, const Image& frame, double seconds, AnimationRenderCache& cache) const;

    // For renderers that place the picture themselves: where the video layer's picture of
    // `frameSize` lands on a canvas of `canvasSize` at `seconds` (top-left origin, by its gravity),
    // when drawing it is the last thing the tree does there and it covers what lies under it
    // unchanged: the picture is drawn (no hidden layer or zero opacity on its way), at full
    // opacity, no mask cuts it, the video layer has no text or sublayers, and every layer painted
    // after it is hidden. Nothing otherwise (render the usual way).
    std::optional<Rect> directPictureBox(Size canvasSize, Size frameSize, double seconds) const;
    // What lies under the video layer's picture on a transparent canvas of `canvasSize` at
    // `seconds` (the layers painted before it), painted into `cache` or taken from it while nothing
    // it depends on changed. Valid until the cache is used again.
    const Bitmap& underPicture(Size canvasSize, double seconds, AnimationRenderCache& cache) const;

private:
    struct Pass;
    // The layer's own text in `box`, over its contents picture when asked (never the video's).
    static void paintOwnDrawing(Canvas& canvas, const CompositionLayer& layer, const Rect& box, bool withContents);
    static void paintShadow(Canvas& canvas, const CompositionLayer& layer, const Rect& box);
    void renderLayer(Canvas& canvas, const CompositionLayer& layer, const Rect& frameInCanvas, const Image& frame,
                     double seconds, double alpha, Pass* pass) const;
    CompositionLayerRef videoLayer_;
    CompositionLayerRef parentLayer_;
};

}  // namespace rh
