#include "platform/media/VideoCompositionAnimationTool.h"

#include <algorithm>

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

}  // namespace animation_tool_detail

void VideoCompositionAnimationTool::render(Canvas& canvas, const Image& frame, double seconds) const {
    Size size = canvas.size();
    // The parent layer is the whole frame whatever its own frame says.
    renderLayer(canvas, *parentLayer_, Rect(0, 0, size.width, size.height), frame, seconds, 1);
}

void VideoCompositionAnimationTool::renderLayer(Canvas& canvas, const CompositionLayer& layer, const Rect& box,
                                                const Image& frame, double seconds, double alpha) const {
    if (layer.hidden) return;
    alpha *= std::clamp(layer.opacityAt(seconds), 0.0, 1.0);
    if (alpha <= 0) return;
    canvas.save();
    canvas.setAlpha(alpha);
    if (layer.masksToBounds) canvas.clipToRect(box);
    if (layer.backgroundColor.alpha > 0) canvas.fillRect(box, layer.backgroundColor);
    const Image* contents = &layer == videoLayer_.get() ? &frame : layer.contents.get();
    if (contents) canvas.drawImage(*contents, animation_tool_detail::placeByGravity(contents->size(), box, layer.contentsGravity));
    if (!layer.string.empty()) {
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
    for (const auto& sub : layer.sublayers()) {
        // Lower-left origin in the superlayer's bounds -> top-left canvas coordinates.
        Rect f = sub->frame;
        Rect inCanvas(box.x() + f.x(), box.y() + box.height() - f.y() - f.height(), f.width(), f.height());
        renderLayer(canvas, *sub, inCanvas, frame, seconds, alpha);
    }
    canvas.restore();
}

}  // namespace rh
