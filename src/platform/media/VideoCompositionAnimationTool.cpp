#include "platform/media/VideoCompositionAnimationTool.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/ImageEffects.h"
#include "platform/graphics/TextMeasurer.h"

namespace rh {

double CompositionLayer::opacityAt(double seconds) const {
    const LayerOpacityAnimation* active = nullptr;
    for (const auto& a : animations_)
        if (seconds >= a.beginTime && (!active || a.beginTime >= active->beginTime)) active = &a;
    if (!active) return opacity;
    if (active->duration <= 0 || seconds >= active->beginTime + active->duration) return active->to;
    double f = (seconds - active->beginTime) / active->duration;
    return active->from + (active->to - active->from) * f;
}

std::shared_ptr<VideoCompositionAnimationTool> VideoCompositionAnimationTool::make(CompositionLayerRef videoLayer,
                                                                                   CompositionLayerRef parentLayer) {
    if (!videoLayer || !parentLayer) return nullptr;
    auto tool = std::shared_ptr<VideoCompositionAnimationTool>(new VideoCompositionAnimationTool());
    tool->videoLayer_ = std::move(videoLayer);
    tool->parentLayer_ = std::move(parentLayer);
    return tool;
}

namespace animation_tool_detail {

// Where an image of `content` goes in `box` by gravity.
Rect placeByGravity(Size content, const Rect& box, LayerContentsGravity gravity) {
    if (gravity == LayerContentsGravity::Resize || content.width <= 0 || content.height <= 0) return box;
    double sx = box.width() / content.width, sy = box.height() / content.height;
    double s = gravity == LayerContentsGravity::ResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    double w = content.width * s, h = content.height * s;
    return Rect(box.x() + (box.width() - w) / 2, box.y() + (box.height() - h) / 2, w, h);
}

// A sublayer's frame (lower-left origin in its superlayer's bounds) in top-left canvas coordinates.
Rect sublayerBox(const Rect& box, const CompositionLayer& sub) {
    const Rect& f = sub.frame;
    return Rect(box.x() + f.x(), box.y() + box.height() - f.y() - f.height(), f.width(), f.height());
}

// Everything a layer paints with (and where), as one layer visited before the video picture saw it.
struct LayerRecord {
    const CompositionLayer* layer = nullptr;
    bool hidden = false;
    double alpha = 0;  // the opacity down the tree at the frame's time
    Rect box;
    bool masksToBounds = false;
    Color backgroundColor;
    ImagePtr contents;  // held, so the address cannot be reused by another picture
    LayerContentsGravity contentsGravity = LayerContentsGravity::Resize;
    std::string string;
    Font font;
    Color foregroundColor;
    TextAlignment alignmentMode = TextAlignment::Left;
    Color shadowColor;
    double shadowOpacity = 0;
    double shadowRadius = 0;
    Point shadowOffset;
    size_t sublayers = 0;
    bool operator==(const LayerRecord&) const = default;
};

// The canvas and the layers, in painting order, up to the video layer's picture.
struct UnderLayersKey {
    Size canvasSize;
    double canvasScale = 0;
    AffineTransform canvasTransform;
    double canvasAlpha = 0;
    std::vector<LayerRecord> layers;
    bool operator==(const UnderLayersKey&) const = default;
};

// Records `layer` and what it paints before `video`'s picture; true once the picture is reached.
bool recordUnderLayers(const CompositionLayer& layer, const Rect& box, const CompositionLayer* video, double seconds,
                       double alpha, std::vector<LayerRecord>& out) {
    LayerRecord r;
    r.layer = &layer;
    r.hidden = layer.hidden;
    r.alpha = layer.hidden ? 0 : alpha * std::clamp(layer.opacityAt(seconds), 0.0, 1.0);
    r.box = box;
    r.masksToBounds = layer.masksToBounds;
    r.backgroundColor = layer.backgroundColor;
    r.contents = layer.contents;
    r.contentsGravity = layer.contentsGravity;
    r.string = layer.string;
    r.font = layer.font;
    r.foregroundColor = layer.foregroundColor;
    r.alignmentMode = layer.alignmentMode;
    r.shadowColor = layer.shadowColor;
    r.shadowOpacity = layer.shadowOpacity;
    r.shadowRadius = layer.shadowRadius;
    r.shadowOffset = layer.shadowOffset;
    r.sublayers = layer.sublayers().size();
    const double drawnAlpha = r.alpha;
    out.push_back(std::move(r));
    if (layer.hidden || drawnAlpha <= 0) return false;
    if (&layer == video) return true;
    for (const auto& sub : layer.sublayers())
        if (recordUnderLayers(*sub, sublayerBox(box, *sub), video, seconds, drawnAlpha, out)) return true;
    return false;
}

bool isTransparent(const Bitmap& bitmap) {
    const uint8_t* p = bitmap.data();
    const size_t n = size_t(bitmap.height()) * size_t(bitmap.bytesPerRow());
    return std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
}

}  // namespace animation_tool_detail

struct AnimationRenderCache::Impl {
    animation_tool_detail::UnderLayersKey key;
    Bitmap picture;
    bool valid = false;
    int reuses = 0;
    int paints = 0;
};

AnimationRenderCache::AnimationRenderCache() : impl_(std::make_unique<Impl>()) {}
AnimationRenderCache::~AnimationRenderCache() = default;
int AnimationRenderCache::reuses() const { return impl_->reuses; }
int AnimationRenderCache::paints() const { return impl_->paints; }

// One render's way through the tree: painting skipped until the video picture (the canvas already
// holds what lies under it), or the canvas kept just before the picture.
struct VideoCompositionAnimationTool::Pass {
    bool skipping = false;
    Bitmap* keepBeforeFrame = nullptr;
    bool stopAtFrame = false;  // paint only what lies under the picture
    bool stopped = false;
};

void VideoCompositionAnimationTool::render(Canvas& canvas, const Image& frame, double seconds) const {
    Size size = canvas.size();
    // The parent layer is the whole frame whatever its own frame says.
    renderLayer(canvas, *parentLayer_, Rect(0, 0, size.width, size.height), frame, seconds, 1, nullptr);
}

void VideoCompositionAnimationTool::render(Canvas& canvas, const Image& frame, double seconds,
                                           AnimationRenderCache& cache) const {
    Size size = canvas.size();
    const Rect whole(0, 0, size.width, size.height);
    animation_tool_detail::UnderLayersKey key;
    key.canvasSize = size;
    key.canvasScale = canvas.scale();
    key.canvasTransform = canvas.transform();
    key.canvasAlpha = canvas.alpha();
    const bool reached =
        animation_tool_detail::recordUnderLayers(*parentLayer_, whole, videoLayer_.get(), seconds, 1, key.layers);
    AnimationRenderCache::Impl& kept = *cache.impl_;
    if (!reached || !animation_tool_detail::isTransparent(canvas.bitmap())) {
        // The picture is not drawn (nothing under it to keep), or the canvas came with a picture
        // of its own that the kept one would not show.
        kept.valid = false;
        renderLayer(canvas, *parentLayer_, whole, frame, seconds, 1, nullptr);
        return;
    }
    Pass pass;
    bool keeping = false;
    if (kept.valid && kept.key == key && kept.picture.width() == canvas.bitmap().width() &&
        kept.picture.height() == canvas.bitmap().height()) {
        canvas.bitmap() = kept.picture;
        pass.skipping = true;
        ++kept.reuses;
    } else {
        kept.valid = false;
        pass.keepBeforeFrame = &kept.picture;
        keeping = true;
    }
    renderLayer(canvas, *parentLayer_, whole, frame, seconds, 1, &pass);
    if (keeping) {
        kept.key = std::move(key);
        kept.valid = true;
        ++kept.paints;
    }
}

namespace animation_tool_detail {

// Walks the tree in painting order to the video layer: its box, the opacity down to it, and
// whether every mask on the way contains `inside` (checked once the picture's place is known).
struct PicturePath {
    bool reached = false;
    bool paintedAfter = false;  // a visible layer comes after the picture
    Rect box;
    double alpha = 1;
    std::vector<Rect> masks;
};

void findPicture(const CompositionLayer& layer, const Rect& box, const CompositionLayer* video, double seconds,
                 double alpha, std::vector<Rect>& masks, PicturePath& path) {
    if (layer.hidden) return;
    alpha *= std::clamp(layer.opacityAt(seconds), 0.0, 1.0);
    if (path.reached) {
        if (alpha > 0) path.paintedAfter = true;
        return;
    }
    if (alpha <= 0) return;
    if (layer.masksToBounds) masks.push_back(box);
    if (&layer == video) {
        path.reached = true;
        path.box = box;
        path.alpha = alpha;
        path.masks = masks;
        // Its own text and sublayers paint over the picture.
        if (!layer.string.empty() || !layer.sublayers().empty()) path.paintedAfter = true;
    } else {
        for (const auto& sub : layer.sublayers()) findPicture(*sub, sublayerBox(box, *sub), video, seconds, alpha, masks, path);
    }
    if (layer.masksToBounds) masks.pop_back();
}

bool containsRect(const Rect& outer, const Rect& inner) {
    constexpr double kSlack = 1e-9;
    return inner.x() >= outer.x() - kSlack && inner.y() >= outer.y() - kSlack &&
           inner.x() + inner.width() <= outer.x() + outer.width() + kSlack &&
           inner.y() + inner.height() <= outer.y() + outer.height() + kSlack;
}

}  // namespace animation_tool_detail

std::optional<Rect> VideoCompositionAnimationTool::directPictureBox(Size canvasSize, Size frameSize, double seconds) const {
    animation_tool_detail::PicturePath path;
    std::vector<Rect> masks;
    const Rect whole(0, 0, canvasSize.width, canvasSize.height);
    animation_tool_detail::findPicture(*parentLayer_, whole, videoLayer_.get(), seconds, 1, masks, path);
    if (!path.reached || path.paintedAfter || path.alpha < 1) return std::nullopt;
    const Rect placed = animation_tool_detail::placeByGravity(frameSize, path.box, videoLayer_->contentsGravity);
    for (const Rect& mask : path.masks)
        if (!animation_tool_detail::containsRect(mask, placed)) return std::nullopt;
    return placed;
}

const Bitmap& VideoCompositionAnimationTool::underPicture(Size canvasSize, double seconds,
                                                          AnimationRenderCache& cache) const {
    const Rect whole(0, 0, canvasSize.width, canvasSize.height);
    Canvas canvas(canvasSize);
    animation_tool_detail::UnderLayersKey key;
    key.canvasSize = canvasSize;
    key.canvasScale = canvas.scale();
    key.canvasTransform = canvas.transform();
    key.canvasAlpha = canvas.alpha();
    animation_tool_detail::recordUnderLayers(*parentLayer_, whole, videoLayer_.get(), seconds, 1, key.layers);
    AnimationRenderCache::Impl& kept = *cache.impl_;
    if (kept.valid && kept.key == key && kept.picture.width() == canvas.bitmap().width() &&
        kept.picture.height() == canvas.bitmap().height()) {
        ++kept.reuses;
        return kept.picture;
    }
    Pass pass;
    pass.stopAtFrame = true;
    const ImagePtr none = Image::fromBitmap(Bitmap(1, 1));  // never drawn: the pass stops before the picture
    renderLayer(canvas, *parentLayer_, whole, *none, seconds, 1, &pass);
    kept.picture = canvas.takeBitmap();
    kept.key = std::move(key);
    kept.valid = true;
    ++kept.paints;
    return kept.picture;
}

void VideoCompositionAnimationTool::paintOwnDrawing(Canvas& canvas, const CompositionLayer& layer, const Rect& box,
                                                   bool withContents) {
    if (withContents && layer.contents)
        canvas.drawImage(*layer.contents, animation_tool_detail::placeByGravity(layer.contents->size(), box, layer.contentsGravity));
    if (layer.string.empty()) return;
    TextMeasurer& measurer = TextMeasurer::shared();
    double lineHeight = measurer.metrics(layer.font).lineHeight;
    double y = box.y();
    for (const TextLine& line : measurer.lines(layer.string, layer.font, box.width())) {
        double x = box.x();
        if (layer.alignmentMode == TextAlignment::Center) x += (box.width() - line.width) / 2;
        if (layer.alignmentMode == TextAlignment::Right) x += box.width() - line.width;
        canvas.drawText(std::string_view(layer.string).substr(line.byteOffset, line.byteLength), {x, y}, layer.font,
                        layer.foregroundColor);
        y += lineHeight;
    }
}

void VideoCompositionAnimationTool::paintShadow(Canvas& canvas, const CompositionLayer& layer, const Rect& box) {
    // The layer's drawing on a transparent picture with room for the blur around it, blurred, then
    // used as the mask of the shadow colour.
    const double margin = std::ceil(std::max(0.0, layer.shadowRadius) * 3) + 1;
    const Size size{std::ceil(box.width() + 2 * margin), std::ceil(box.height() + 2 * margin)};
    if (size.width <= 0 || size.height <= 0 || size.width * size.height > 16e6) return;
    Canvas own(size, 1);
    own.translate(margin - box.x(), margin - box.y());
    paintOwnDrawing(own, layer, box, true);
    ImagePtr drawing = Image::fromBitmap(own.takeBitmap());
    ImagePtr mask = layer.shadowRadius > 0 ? imageByApplyingBlurToImage(*drawing, layer.shadowRadius, std::nullopt, 1) : drawing;
    if (!mask) return;
    // Video coordinates are y-up: a positive offset moves the shadow up the picture.
    const Rect at(box.x() - margin + layer.shadowOffset.x, box.y() - margin - layer.shadowOffset.y, size.width, size.height);
    canvas.save();
    canvas.clipToMask(*mask, at);
    canvas.fillRect(at, layer.shadowColor.withAlpha(layer.shadowColor.alpha * std::clamp(layer.shadowOpacity, 0.0, 1.0)));
    canvas.restore();
}

void VideoCompositionAnimationTool::renderLayer(Canvas& canvas, const CompositionLayer& layer, const Rect& box,
                                                const Image& frame, double seconds, double alpha, Pass* pass) const {
    if (layer.hidden) return;
    alpha *= std::clamp(layer.opacityAt(seconds), 0.0, 1.0);
    if (alpha <= 0) return;
    canvas.save();
    canvas.setAlpha(alpha);
    if (layer.masksToBounds) canvas.clipToRect(box);
    const bool paints = !pass || !pass->skipping;
    if (paints && layer.backgroundColor.alpha > 0) canvas.fillRect(box, layer.backgroundColor);
    const bool isVideo = &layer == videoLayer_.get();
    if (isVideo && pass) {
        // Everything under the picture is on the canvas now (painted or copied).
        if (pass->keepBeforeFrame) *pass->keepBeforeFrame = canvas.bitmap();
        pass->keepBeforeFrame = nullptr;
        pass->skipping = false;
        if (pass->stopAtFrame) {
            pass->stopped = true;
            canvas.restore();
            return;
        }
    }
    if (isVideo) {
        canvas.drawImage(frame, animation_tool_detail::placeByGravity(frame.size(), box, layer.contentsGravity));
        if (!pass || !pass->skipping) paintOwnDrawing(canvas, layer, box, false);
    } else if (paints) {
        if (layer.shadowOpacity > 0 && layer.shadowColor.alpha > 0 && (layer.contents || !layer.string.empty()))
            paintShadow(canvas, layer, box);
        paintOwnDrawing(canvas, layer, box, true);
    }
    for (const auto& sub : layer.sublayers()) {
        if (pass && pass->stopped) break;
        renderLayer(canvas, *sub, animation_tool_detail::sublayerBox(box, *sub), frame, seconds, alpha, pass);
    }
    canvas.restore();
}

}  // namespace rh
