#include "platform/render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageEffects.h"
#include "platform/render/RenderInternal.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

namespace rh {

using namespace render_detail;

namespace {

// One drawing operation of a frame. Every operation carries its own transform (user space to
// device pixels), so the list replays in any part of the frame.
struct Op {
    enum Kind : uint8_t { Fill, Draw, ClipRect, ClipMask, Pop, GroupBegin, GroupEnd, Blur };
    Kind kind = Fill;
    AffineTransform ctm;
    Rect rect;
    Color color;
    ImagePtr image;
    double alpha = 1;
    double extra = 0;  // a blur's radius in points
    // Device pixels the operation touches (a clip or group: everything inside it), whole pixels.
    Rect bounds;
    size_t match = 0;  // a push's pop, a group's end (and back)

    Op() = default;
    explicit Op(Kind k, AffineTransform t = {}, Rect r = {}, Color c = {}, ImagePtr i = nullptr, double a = 1,
                double x = 0, Rect b = {})
        : kind(k), ctm(t), rect(r), color(c), image(std::move(i)), alpha(a), extra(x), bounds(b) {}

    // The same drawing but for its picture (a video's next frame in the same place).
    bool sameButPicture(const Op& o) const {
        return kind == Draw && o.kind == Draw && ctm == o.ctm && rect == o.rect && alpha == o.alpha && bounds == o.bounds &&
               match == o.match && image && o.image && o.image->orientation() == ImageOrientation::Up && o.image->isOpaque();
    }

    bool sameDrawing(const Op& o) const {
        return kind == o.kind && ctm == o.ctm && rect == o.rect && color == o.color && image == o.image &&
               alpha == o.alpha && extra == o.extra && (kind != GroupBegin || bounds == o.bounds);
    }
};

// The geometry helpers below run several times for each operation of every frame: kept inline.
[[gnu::always_inline]] inline Rect unionRect(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
    return Rect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
}

[[gnu::always_inline]] inline Rect intersectRect(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x(), b.x()), y0 = std::max(a.y(), b.y());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return Rect();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// The bounding box of `r` under `t` (without libm's fmin/fmax on the axis-aligned path).
[[gnu::always_inline]] inline Rect transformRect(const AffineTransform& t, const Rect& r) {
    if (t.b != 0 || t.c != 0) return t.applyToRect(r);
    double x0 = t.a * r.x() + t.tx, x1 = t.a * r.maxX() + t.tx;
    double y0 = t.d * r.y() + t.ty, y1 = t.d * r.maxY() + t.ty;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// floor and ceil for values well inside the 64-bit range (the callers clamp), without libm calls.
inline double fastFloor(double v) {
    const double t = double(int64_t(v));
    return t > v ? t - 1 : t;
}
inline double fastCeil(double v) {
    const double t = double(int64_t(v));
    return t < v ? t + 1 : t;
}

// Whole device pixels around a device rectangle (far outside any canvas: clamped).
[[gnu::always_inline]] inline Rect pixelRect(const Rect& r) {
    if (!finiteRect(r)) return Rect();
    constexpr double kFar = 1e9;
    const double x0 = fastFloor(std::clamp(r.x(), -kFar, kFar)), y0 = fastFloor(std::clamp(r.y(), -kFar, kFar));
    const double x1 = fastCeil(std::clamp(r.maxX(), -kFar, kFar)), y1 = fastCeil(std::clamp(r.maxY(), -kFar, kFar));
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// What the renderer keeps per layer (in the layer's render cache slot).
struct LayerCache {
    int kind = -2;  // -2: not asked yet
    bool gradient = false, shape = false;
    uint64_t backingKey = 0;
    ImagePtr backing;
    bool backingEmpty = false;
    Point backingOffset;  // device pixels from the bounds' corner to the trimmed backing's
    uint64_t shadowKey = 0;
    ImagePtr shadow;
    Rect shadowRect;
    uint64_t clipKey = 0;
    ImagePtr clipMask;
    uint64_t maskKey = 0;
    ImagePtr maskImage;
    bool wasEditing = false;
    double editingSince = 0;
};

LayerCache& cacheOf(const Layer& layer) {
    if (!layer.renderCache()) layer.setRenderCache(std::make_shared<LayerCache>());
    return *static_cast<LayerCache*>(layer.renderCache().get());
}

// What a frame's list depends on beyond the kit's drawing stamp (Layer::drawingStamp), noted while
// it is built, so that the next frame under the same stamp checks these alone instead of walking
// the tree: each names the operations it gave.
struct Watch {
    enum Kind : uint8_t {
        Subtree,  // a layer running animations or with a mask: its whole subtree is built again
        Content,  // a layer's own look that its kind, its drawRect or its provider decides
    };
    Kind kind = Content;
    bool root = false;
    bool inGroup = false;  // inside an opacity group (whose bounds its operations make)
    bool rebuild = false;  // Content: built again to check (gradient and shape layers' own fields)
    bool signature = false;  // Content: the kind's signature or the drawRect count is `value`
    const Layer* layer = nullptr;
    View* view = nullptr;
    AffineTransform ctm;  // Subtree: the parent's; Content: the layer's own
    Rect clip;            // device pixels the operations are clipped to
    Layer::Presentation p;
    double alpha = 1;
    bool enormous = false;
    size_t begin = 0, end = 0;  // the operations in the frame's list
    uint64_t value = 0;
    ImagePtr answer;  // what the contents provider answered
};

}  // namespace

double render_detail::caretEpoch(const View& input) {
    LayerCache& cache = cacheOf(input.layer());
    const auto* text = dynamic_cast<const TextInputBase*>(&input);
    const bool editing = text && text->isEditing();
    if (editing && !cache.wasEditing) cache.editingSince = RunLoop::main().now();
    cache.wasEditing = editing;
    return cache.editingSince;
}

namespace {

double animatedDouble(const Layer& layer, std::string_view key, double model) {
    if (!layer.hasAnimations()) return model;
    if (auto v = layer.presentationValue(key))
        if (const double* d = std::get_if<double>(&*v)) return *d;
    return model;
}

constexpr double kMaxBackingPixels = 16384.0 * 4096.0;

class Builder {
public:
    Builder(double scale, Size canvasPixels, std::vector<Op>& ops, size_t& backingsDrawn)
        : scale_(scale), canvasRect_(0, 0, canvasPixels.width, canvasPixels.height), ops_(ops),
          backingsDrawn_(backingsDrawn) {
        clips_.push_back(canvasRect_);
    }

    // Notes what the list depends on into `watches` (beyond the drawing stamp) while building.
    void watchInto(std::vector<Watch>* watches) { watches_ = watches; }
    // Builds from inside a clip (a part of the list built again).
    void startClippedTo(const Rect& clip) { clips_.assign(1, clip); }
    // The contents picture of the next content() (a provider already asked), instead of asking.
    void provided(const ImagePtr* contents) { provided_ = contents; }
    // An opaque upright contents picture of any size lying inside its layer's bounds, alone, is
    // drawn straight from the picture, scaled (for a renderer whose display may take it: no
    // backing is made of a picture it may not draw at all).
    void drawsScaledPicturesStraight(bool straight) { scaledStraight_ = straight; }

    // A layer and everything it holds. `root`: drawn at `parent` without its position and transform.
    void layer(const Layer& layer, const AffineTransform& parent, bool root = false) {
        if (layer.isHidden()) return;
        if (watches_ && suppressed_ == 0 && (layer.hasAnimations() || layer.mask())) {
            // Its values change with the clock (or its mask's fields are its own): built again
            // every frame, its subtree with it.
            Watch w;
            w.kind = Watch::Subtree;
            w.root = root;
            w.inGroup = groups_ > 0;
            w.layer = &layer;
            w.ctm = parent;
            w.clip = clips_.back();
            w.begin = ops_.size();
            const size_t at = watches_->size();
            watches_->push_back(std::move(w));
            ++suppressed_;
            layerItself(layer, parent, root);
            --suppressed_;
            if (at < watches_->size()) (*watches_)[at].end = ops_.size();
            return;
        }
        layerItself(layer, parent, root);
    }

    // A layer's look (what content() adds), built again as it was noted in `w`.
    void contentAgain(const Watch& w) {
        LayerCache& cache = cacheOf(*w.layer);
        content(*w.layer, w.view, cache, w.p, w.ctm, w.alpha, w.enormous);
    }

private:
    void layerItself(const Layer& layer, const AffineTransform& parent, bool root) {
        Layer::Presentation p = layer.hasAnimations()
                                    ? layer.presentation()
                                    : Layer::Presentation{layer.position(), layer.bounds(), layer.transform(),
                                                          layer.opacity(), layer.backgroundColor()};
        if (!finiteRect(p.bounds) || !finite(p.position.x) || !finite(p.position.y) || !finiteTransform(p.transform) ||
            !finite(p.opacity)) {
            warnOnce("nan-geometry", "a layer with non-finite geometry: not drawn");
            return;
        }
        if (p.opacity < 0.002) return;
        const Rect b = p.bounds;
        AffineTransform ctm;
        if (root || p.transform.isIdentity()) {
            // A translation of the parent's transform (nearly every view).
            const double dx = root ? -b.x() : p.position.x - b.midX(), dy = root ? -b.y() : p.position.y - b.midY();
            ctm = parent;
            ctm.tx = parent.a * dx + parent.c * dy + parent.tx;
            ctm.ty = parent.b * dx + parent.d * dy + parent.ty;
        } else {
            ctm = AffineTransform::translation(-b.midX(), -b.midY())
                      .concat(p.transform)
                      .concat(AffineTransform::translation(p.position.x, p.position.y))
                      .concat(parent);
            if (!finiteTransform(ctm)) return;
        }
        if (root) p.opacity = 1;
        View* view = layer.delegateView();
        LayerCache& cache = cacheOf(layer);
        if (cache.kind == -2) {
            cache.kind = view ? viewKind(*view) : 0;
            cache.gradient = dynamic_cast<const GradientLayer*>(&layer) != nullptr;
            cache.shape = dynamic_cast<const ShapeLayer*>(&layer) != nullptr;
        }
        const bool hasChildren = !layer.sublayers().empty() || (view && !view->subviews().empty());
        const Rect device = transformRect(ctm, b);
        const bool enormous = b.width() * b.height() * scale_ * scale_ > kMaxBackingPixels;

        if (!root) shadow(layer, cache, b, ctm, p.opacity);

        const bool group = p.opacity < 1 && hasChildren;
        const double alpha = group ? 1 : p.opacity;
        const size_t groupAt = ops_.size();
        const size_t watchesAt = watches_ ? watches_->size() : 0;
        if (group) {
            push(Op{Op::GroupBegin, {}, {}, {}, nullptr, p.opacity});
            ++groups_;
        }

        size_t maskAt = SIZE_MAX;
        if (auto mask = layer.mask()) {
            if (ImagePtr m = maskImage(*mask, cache, b)) {
                maskAt = ops_.size();
                push(Op{Op::ClipMask, ctm, b, {}, m, 1, 0, pixelRect(device)});
                clips_.push_back(intersectRect(clips_.back(), pixelRect(device)));
            }
        }

        if (view && cache.kind == kVisualEffectKind && !enormous) blur(*view, ctm, b);

        const Rect devicePixels = pixelRect(device);
        const bool visible = !intersectRect(devicePixels, clips_.back()).isEmpty();
        if (visible && !b.isEmpty()) content(layer, view, cache, p, ctm, alpha, enormous);

        if (hasChildren) {
            const bool clip = layer.masksToBounds();
            size_t clipAt = SIZE_MAX;
            if (clip) {
                clipAt = ops_.size();
                const double radius = std::max(0.0, animatedDouble(layer, "cornerRadius", layer.cornerRadius()));
                if (radius > 0 && !enormous) {
                    const uint64_t key = clipKey(b, radius);
                    if (key != cache.clipKey || !cache.clipMask) {
                        cache.clipKey = key;
                        cache.clipMask = pathMask(BezierPath::withRoundedRect(b, radius), b, scale_);
                    }
                    if (cache.clipMask) push(Op{Op::ClipMask, ctm, b, {}, cache.clipMask, 1, 0, pixelRect(device)});
                    else push(Op{Op::ClipRect, ctm, b, {}, nullptr, 1, 0, pixelRect(device)});
                } else {
                    push(Op{Op::ClipRect, ctm, b, {}, nullptr, 1, 0, pixelRect(device)});
                }
                clips_.push_back(intersectRect(clips_.back(), pixelRect(device)));
            }
            if (!clip || !clips_.back().isEmpty()) children(layer, view, ctm);
            if (clip) {
                clips_.pop_back();
                pop(clipAt);
            }
        }
        if (layer.hasAnimations() && !b.isEmpty()) transitionPicture(layer, ctm, b);
        if (maskAt != SIZE_MAX) {
            clips_.pop_back();
            pop(maskAt);
        }
        if (group) {
            --groups_;
            Rect all;
            for (size_t i = groupAt + 1; i < ops_.size(); ++i) all = unionRect(all, ops_[i].bounds);
            ops_[groupAt].bounds = intersectRect(all, canvasRect_);
            if (ops_[groupAt].bounds.isEmpty()) {
                ops_.resize(groupAt);  // nothing of it shows
                if (watches_) watches_->resize(watchesAt);
            } else {
                Op end{Op::GroupEnd, {}, {}, {}, nullptr, p.opacity};
                end.bounds = ops_[groupAt].bounds;
                end.match = groupAt;
                ops_[groupAt].match = ops_.size();
                ops_.push_back(end);
            }
        }
    }

public:
    void view(View& v, const AffineTransform& parent, bool root = false) { layer(v.layer(), parent, root); }

    void push(Op op) {
        if (op.kind == Op::Fill || op.kind == Op::Draw || op.kind == Op::Blur) {
            op.bounds = intersectRect(pixelRect(transformRect(op.ctm, op.rect)), clips_.back());
            if (op.bounds.isEmpty()) return;
        }
        ops_.push_back(std::move(op));
    }

private:
    void pop(size_t pushedAt) {
        Op end{Op::Pop};
        end.bounds = ops_[pushedAt].bounds;
        end.match = pushedAt;
        if (ops_.size() == pushedAt + 1) {
            ops_.pop_back();  // nothing inside it
            return;
        }
        ops_[pushedAt].match = ops_.size();
        ops_.push_back(end);
    }

    uint64_t clipKey(const Rect& b, double radius) const {
        Hasher h;
        h.rect(b);
        h.f(radius);
        h.f(scale_);
        return h.h;
    }

    void children(const Layer& layer, View* view, const AffineTransform& ctm) {
        const auto& sublayers = layer.sublayers();
        size_t next = 0;
        if (view) {
            for (const auto& sub : view->subviews()) {
                const uint64_t stamp = sub->layer().stackingStamp();
                while (next < sublayers.size() && sublayers[next]->stackingStamp() < stamp) this->layer(*sublayers[next++], ctm);
                this->layer(sub->layer(), ctm);
            }
        }
        while (next < sublayers.size()) this->layer(*sublayers[next++], ctm);
    }

    void shadow(const Layer& layer, LayerCache& cache, const Rect& b, const AffineTransform& ctm, double opacity) {
        const double shadowOpacity = std::clamp(animatedDouble(layer, "shadowOpacity", layer.shadowOpacity()), 0.0, 1.0);
        const Color color = layer.shadowColor();
        if (shadowOpacity <= 0 || color.alpha <= 0) return;
        const double radius = std::max(0.0, layer.shadowRadius());
        const double corner = std::max(0.0, layer.cornerRadius());
        std::optional<BezierPath> path = layer.shadowPath();
        if (!path) {
            if (!layer.backgroundColor() && !layer.contents()) return;  // no shape to cast
            path = BezierPath::withRoundedRect(b, corner);
        }
        Rect shape = path->kind == BezierPath::Kind::Polygon ? Rect() : path->rect;
        if (path->kind == BezierPath::Kind::Polygon) {
            for (const Point& pt : path->points) shape = unionRect(shape, Rect(pt.x, pt.y, 1e-9, 1e-9));
        }
        if (shape.isEmpty() || shape.width() * shape.height() * scale_ * scale_ > kMaxBackingPixels) return;
        const double margin = std::ceil(radius * 2 + 1);
        const Rect area = shape.insetBy(-margin, -margin);
        Hasher h;
        h.rect(area);
        h.u64(uint64_t(path->kind));
        h.f(path->cornerRadius);
        for (const Point& pt : path->points) h.f(pt.x), h.f(pt.y);
        h.color(color);
        h.f(shadowOpacity);
        h.f(radius);
        h.f(scale_);
        if (h.h != cache.shadowKey || !cache.shadow) {
            cache.shadowKey = h.h;
            BezierPath local = *path;
            ImagePtr mask = pathMask(local, area, scale_);
            cache.shadow = nullptr;
            if (mask) {
                Canvas c(area.size, scale_);
                c.translate(-area.x(), -area.y());
                fillMask(c, *mask, area, color.withAlpha(color.alpha * shadowOpacity));
                ImagePtr sharp = c.makeImage();
                cache.shadow = radius > 0 && sharp ? imageByApplyingBlurToImage(*sharp, radius / 2, std::nullopt, 1) : sharp;
            }
            cache.shadowRect = area;
            ++backingsDrawn_;
        }
        if (!cache.shadow) return;
        const Size offset = layer.shadowOffset();
        push(Op{Op::Draw, ctm, cache.shadowRect.offsetBy(offset.width, offset.height), {}, cache.shadow, opacity});
    }

    // A navigation bar whose top meets the bottom of the shown status bar reaches up under it: its
    // background (picture or colour) is drawn across the status bar's 20 points as well, so the
    // status bar's marks stand on the bar's colour rather than on whatever the screen has there.
    void barUnderStatusBar(const NavigationBar& bar, const AffineTransform& ctm, const Rect& b, double alpha) {
        if (StatusBar::shared().isHidden() || ctm.b != 0 || ctm.c != 0 || ctm.a <= 0 || ctm.d <= 0) return;
        const double statusBottom = StatusBar::shared().frame().maxY() * scale_;
        if (std::fabs(ctm.apply(b.origin).y - statusBottom) > 0.5 || statusBottom <= 0) return;
        const Rect band(b.x(), b.y() - statusBottom / ctm.d, b.width(), statusBottom / ctm.d);
        if (ImagePtr background = bar.backgroundImageForBarMetrics(BarMetrics::Default))
            push(Op{Op::Draw, ctm, band, {}, std::move(background), alpha});
        else
            push(Op{Op::Fill, ctm, band, bar.barTintColor.value_or(kBarBackgroundColor), nullptr, alpha});
    }

    // A running transition draws the old picture over the new content, fading out (every type:
    // flips and curls are drawn as cross-fades).
    void transitionPicture(const Layer& layer, const AffineTransform& ctm, const Rect& b) {
        auto transition = std::dynamic_pointer_cast<TransitionAnimation>(layer.animationForKey("transition"));
        if (!transition || !transition->fromPicture) return;
        const std::optional<double> progress = transition->progressAt(RunLoop::main().now());
        if (!progress || *progress >= 1) return;
        push(Op{Op::Draw, ctm, b, {}, transition->fromPicture, 1 - std::clamp(*progress, 0.0, 1.0)});
    }

    ImagePtr maskImage(const Layer& mask, LayerCache& cache, const Rect& b) {
        if (b.isEmpty() || b.width() * b.height() * scale_ * scale_ > kMaxBackingPixels) return nullptr;
        // The mask layer drawn on its own into the bounds; its alpha is the mask.
        std::vector<Op> ops;
        size_t drawn = 0;
        Builder sub(scale_, Size{std::ceil(b.width() * scale_), std::ceil(b.height() * scale_)}, ops, drawn);
        const AffineTransform base = AffineTransform::translation(-b.x(), -b.y()).concat(AffineTransform::scale(scale_, scale_));
        // A shape layer used as a mask clips by its path whatever its fill colour.
        if (const auto* shape = dynamic_cast<const ShapeLayer*>(&mask); shape && shape->path) {
            Hasher h;
            h.rect(b);
            h.f(scale_);
            h.rect(shape->frame());
            h.u64(uint64_t(shape->path->kind));
            h.rect(shape->path->rect);
            h.f(shape->path->cornerRadius);
            for (const Point& pt : shape->path->points) h.f(pt.x), h.f(pt.y);
            if (h.h != cache.maskKey || !cache.maskImage) {
                cache.maskKey = h.h;
                const Rect f = shape->frame();
                BezierPath moved = *shape->path;
                moved.rect = moved.rect.offsetBy(f.x(), f.y());
                for (Point& pt : moved.points) pt = {pt.x + f.x(), pt.y + f.y()};
                cache.maskImage = pathMask(moved, b, scale_);
            }
            return cache.maskImage;
        }
        sub.layer(mask, base);
        drawn_ += drawn;
        Hasher h;
        h.rect(b);
        for (const Op& op : ops) h.u64(uint64_t(op.kind)), h.ptr(op.image.get()), h.rect(op.rect), h.color(op.color),
            h.f(op.ctm.tx), h.f(op.ctm.ty), h.f(op.ctm.a), h.f(op.ctm.b);
        if (h.h != cache.maskKey || !cache.maskImage) {
            cache.maskKey = h.h;
            Canvas c(b.size, scale_);
            replayInto(c, ops);
            cache.maskImage = c.makeImage();
        }
        return cache.maskImage;
    }

    void blur(View& view, const AffineTransform& ctm, const Rect& b) {
        auto* effect = dynamic_cast<VisualEffectView*>(&view);
        if (!effect) return;
        Color tint;
        double radius = 20;
        switch (effect->style()) {
        case VisualEffectView::BlurStyle::ExtraLight: tint = Color::white(0.97, 0.82); break;
        case VisualEffectView::BlurStyle::Light: tint = Color::white(1, 0.3); radius = 30; break;
        case VisualEffectView::BlurStyle::Dark: tint = Color::white(0.11, 0.73); break;
        }
        push(Op{Op::Blur, ctm, b, tint, nullptr, 1, radius});
    }

    void content(const Layer& layer, View* view, LayerCache& cache, const Layer::Presentation& p,
                 const AffineTransform& ctm, double alpha, bool enormous) {
        const int kind = cache.kind;
        const bool custom = view && view->displayGeneration() > 0;
        ImagePtr contents;
        if (provided_) contents = *provided_;
        else if (const auto& provider = layer.contentsProvider()) contents = provider();
        else if (!kindDrawsLayerContents(kind)) contents = layer.contents();
        const uint64_t signature = kind > 0 || custom ? contentSignature(view, kind) : 0;
        if (watches_ && suppressed_ == 0 && (layer.contentsProvider() || kind > 0 || custom || cache.gradient || cache.shape)) {
            Watch w;
            w.kind = Watch::Content;
            w.inGroup = groups_ > 0;
            w.rebuild = cache.gradient || cache.shape;
            w.signature = kind > 0 || custom;
            w.layer = &layer;
            w.view = view;
            w.ctm = ctm;
            w.clip = clips_.back();
            w.p = p;
            w.alpha = alpha;
            w.enormous = enormous;
            w.value = signature;
            if (layer.contentsProvider()) w.answer = contents;
            w.begin = ops_.size();
            const size_t at = watches_->size();
            watches_->push_back(std::move(w));
            contentLook(layer, view, cache, p, ctm, alpha, enormous, contents, signature);
            if (at < watches_->size()) (*watches_)[at].end = ops_.size();
            return;
        }
        contentLook(layer, view, cache, p, ctm, alpha, enormous, contents, signature);
    }

public:
    // What a kind or a self-drawing view shows, as one number (its backing's part of the signature).
    static uint64_t contentSignature(View* view, int kind) {
        if (!view) return 0;
        Hasher h;
        if (kind > 0) h.u64(viewSignature(*view, kind));
        h.u64(view->displayGeneration());
        return h.h;
    }

private:
    void contentLook(const Layer& layer, View* view, LayerCache& cache, const Layer::Presentation& p,
                     const AffineTransform& ctm, double alpha, bool enormous, const ImagePtr& contents,
                     uint64_t signature) {
        const Rect b = p.bounds;
        const int kind = cache.kind;
        // Part of the bar's look: a change of its picture or tint redraws the band with the bar.
        if (view && kind == kNavigationBarKind) barUnderStatusBar(static_cast<const NavigationBar&>(*view), ctm, b, alpha);
        const bool custom = view && view->displayGeneration() > 0;
        const double corner = std::max(0.0, animatedDouble(layer, "cornerRadius", layer.cornerRadius()));
        const double borderWidth = std::max(0.0, animatedDouble(layer, "borderWidth", layer.borderWidth()));
        const Color borderColor = layer.borderColor();
        const bool border = borderWidth > 0 && borderColor.alpha > 0;
        const bool draws = (kind > 0 && kind != kVisualEffectKind) || custom;
        const ImagePtr pattern = layer.backgroundPatternImage();
        if (!contents && !pattern && !draws && !cache.gradient && !cache.shape && !border &&
            (corner <= 0 || !p.backgroundColor)) {
            if (p.backgroundColor && p.backgroundColor->alpha > 0)
                push(Op{Op::Fill, ctm, b, *p.backgroundColor, nullptr, alpha});
            return;
        }
        if (contents && !pattern && !draws && !cache.gradient && !cache.shape && !border && corner <= 0 &&
            !(p.backgroundColor && p.backgroundColor->alpha > 0) && picture(view, cache, contents, ctm, b, alpha))
            return;
        if (enormous) {
            warnOnce("enormous", "a layer too large to keep a picture of: only its background colour is drawn");
            if (p.backgroundColor && p.backgroundColor->alpha > 0)
                push(Op{Op::Fill, ctm, b, *p.backgroundColor, nullptr, alpha});
            return;
        }
        Hasher h;
        h.rect(b);
        h.f(scale_);
        h.color(p.backgroundColor);
        h.f(corner);
        h.f(borderWidth);
        h.color(borderColor);
        h.u64(layer.masksToBounds());
        h.ptr(contents.get());
        h.ptr(pattern.get());
        if (view) h.u64(uint64_t(view->contentMode()));
        if (kind > 0 || custom) h.u64(signature);  // contentSignature: what the kind or drawRect shows
        if (cache.gradient) {
            const auto& g = static_cast<const GradientLayer&>(layer);
            for (const Color& c : g.colors) h.color(c);
            for (double l : g.locations) h.f(l);
            h.f(g.startPoint.x), h.f(g.startPoint.y), h.f(g.endPoint.x), h.f(g.endPoint.y);
        }
        double strokeStart = 0, strokeEnd = 1, lineWidth = 1;
        if (cache.shape) {
            const auto& s = static_cast<const ShapeLayer&>(layer);
            strokeStart = animatedDouble(layer, "strokeStart", s.strokeStart);
            strokeEnd = animatedDouble(layer, "strokeEnd", s.strokeEnd);
            lineWidth = animatedDouble(layer, "lineWidth", s.lineWidth);
            h.u64(s.path ? 1 + uint64_t(s.path->kind) : 0);
            if (s.path) {
                h.rect(s.path->rect);
                h.f(s.path->cornerRadius);
                for (const Point& pt : s.path->points) h.f(pt.x), h.f(pt.y);
            }
            h.color(s.fillColor);
            h.color(s.strokeColor);
            h.f(lineWidth), h.f(strokeStart), h.f(strokeEnd);
        }
        // Axis-aligned at the renderer's scale (nearly every view): the backing is drawn on the
        // device pixel grid with the view's fractional offset inside it, so that it is copied one
        // to one; any other transform draws it stretched over the bounds.
        const bool onGrid = ctm.b == 0 && ctm.c == 0 && ctm.a == scale_ && ctm.d == scale_;
        Point grid, fraction;
        if (onGrid) {
            const Point o = ctm.apply(b.origin);
            grid = {fastFloor(std::clamp(o.x, -1e9, 1e9)), fastFloor(std::clamp(o.y, -1e9, 1e9))};
            fraction = {o.x - grid.x, o.y - grid.y};
        }
        h.u64(onGrid);
        h.f(fraction.x), h.f(fraction.y);
        if (h.h != cache.backingKey || !cache.backing) {
            cache.backingKey = h.h;
            cache.backing = drawBacking(layer, view, cache, p, contents, corner, border ? borderWidth : 0, borderColor,
                                        strokeStart, strokeEnd, lineWidth, fraction, onGrid);
            ++backingsDrawn_;
        }
        if (!cache.backing || cache.backingEmpty) return;
        if (onGrid)
            push(Op{Op::Draw, AffineTransform::translation(grid.x + cache.backingOffset.x, grid.y + cache.backingOffset.y),
                    Rect(0, 0, cache.backing->pixelWidth(), cache.backing->pixelHeight()), {}, cache.backing, alpha});
        else
            push(Op{Op::Draw, ctm, b, {}, cache.backing, alpha});
    }

    // A layer that shows only its contents picture (a video frame, a plain layer's image) inside its
    // bounds, on whole device pixels, the picture's pixels exactly the device size of where it
    // lands: drawn straight from the picture (a copy, as its backing would be), without a backing
    // of its own. False for any other (drawn through a backing, which clips and samples it).
    bool picture(View* view, LayerCache& cache, const ImagePtr& contents, const AffineTransform& ctm, const Rect& b,
                 double alpha) {
        const ContentMode mode = view ? view->contentMode() : ContentMode::ScaleToFill;
        const Rect r = contentRect(mode, contents->size(), b);
        constexpr double kSlack = 1e-6;
        if (!finiteRect(r) || r.isEmpty() || r.x() < b.x() - kSlack || r.y() < b.y() - kSlack ||
            r.maxX() > b.maxX() + kSlack || r.maxY() > b.maxY() + kSlack)
            return false;
        const double pw = contents->pixelWidth(), ph = contents->pixelHeight();
        constexpr double kPixelSlack = 1e-6;
        const auto scaled = [&] {
            if (!scaledStraight_ || contents->orientation() != ImageOrientation::Up || ctm.b != 0 || ctm.c != 0 ||
                ctm.a <= 0 || ctm.d <= 0 || !contents->isOpaque())
                return false;
            cache.backing = nullptr;
            cache.backingKey = 0;
            push(Op{Op::Draw, ctm, r, {}, contents, alpha});
            return true;
        };
        if (contents->orientation() != ImageOrientation::Up || ctm.b != 0 || ctm.c != 0 || ctm.a != scale_ ||
            ctm.d != scale_ || std::fabs(r.width() * scale_ - pw) > kPixelSlack ||
            std::fabs(r.height() * scale_ - ph) > kPixelSlack)
            return scaled();
        const Point o = ctm.apply(r.origin);
        const double x = fastFloor(std::clamp(o.x, -1e9, 1e9) + 0.5), y = fastFloor(std::clamp(o.y, -1e9, 1e9) + 0.5);
        if (std::fabs(o.x - x) > kPixelSlack || std::fabs(o.y - y) > kPixelSlack) return scaled();
        cache.backing = nullptr;
        cache.backingKey = 0;
        push(Op{Op::Draw, AffineTransform::translation(x, y), Rect(0, 0, pw, ph), {}, contents, alpha});
        return true;
    }

    ImagePtr drawBacking(const Layer& layer, View* view, LayerCache& cache, const Layer::Presentation& p,
                         const ImagePtr& contents, double corner, double borderWidth, Color borderColor,
                         double strokeStart, double strokeEnd, double lineWidth, Point fraction, bool trim) {
        const Rect b = p.bounds;
        Canvas c(Size{(b.width() * scale_ + fraction.x) / scale_, (b.height() * scale_ + fraction.y) / scale_}, scale_);
        c.translate(fraction.x / scale_, fraction.y / scale_);
        c.translate(-b.x(), -b.y());
        ImagePtr rounded;
        if (corner > 0) rounded = pathMask(BezierPath::withRoundedRect(b, corner), b, scale_);
        if (p.backgroundColor && p.backgroundColor->alpha > 0) {
            if (corner > 0) fillRoundedRect(c, b, corner, *p.backgroundColor);
            else c.fillRect(b, *p.backgroundColor);
        }
        const bool clipsToCorners = layer.masksToBounds() && rounded;
        c.save();
        if (clipsToCorners) c.clipToMask(*rounded, b);
        if (const ImagePtr& pattern = layer.backgroundPatternImage()) c.drawImageTiled(*pattern, b);
        if (contents) {
            const ContentMode mode = view ? view->contentMode() : ContentMode::ScaleToFill;
            c.drawImage(*contents, contentRect(mode, contents->size(), b));
        }
        if (cache.gradient)
            if (ImagePtr g = gradientImage(static_cast<const GradientLayer&>(layer), b, scale_)) c.drawImage(*g, b);
        if (cache.shape) {
            const auto& s = static_cast<const ShapeLayer&>(layer);
            if (s.path) {
                if (s.fillColor && s.fillColor->alpha > 0)
                    if (ImagePtr m = pathMask(*s.path, b, scale_)) fillMask(c, *m, b, *s.fillColor);
                if (s.strokeColor && s.strokeColor->alpha > 0)
                    if (ImagePtr m = strokeMask(*s.path, b, scale_, lineWidth, strokeStart, strokeEnd))
                        fillMask(c, *m, b, *s.strokeColor);
            }
        }
        if (view && (cache.kind > 0 || view->displayGeneration() > 0)) view->drawRect(c, b);
        c.restore();
        if (borderWidth > 0) strokeRoundedRect(c, b, corner, borderWidth, borderColor);
        // A backing with nothing in it is not drawn; one drawn on the pixel grid keeps only the
        // box of its visible pixels (a label's text, not the empty line around it).
        const Bitmap& bm = c.bitmap();
        int x0 = bm.width(), y0 = bm.height(), x1 = -1, y1 = -1;
        visibleBox(bm, x0, y0, x1, y1);
        cache.backingEmpty = x1 < 0;
        cache.backingOffset = {};
        if (trim && x1 >= 0 && (x0 > 0 || y0 > 0 || x1 < bm.width() - 1 || y1 < bm.height() - 1)) {
            cache.backingOffset = {double(x0), double(y0)};
            return Image::fromBitmap(bm.cropped(x0, y0, x1 - x0 + 1, y1 - y0 + 1), scale_);
        }
        return Image::fromBitmap(c.takeBitmap(), scale_);  // the canvas ends here: its pixels move, not copied
    }

    // The box of the pixels with some alpha (x1 < 0: none). Rows are looked at from the top and the
    // bottom until one has such a pixel; columns only where they could still widen the box (an
    // opaque picture costs a pixel at each end of a row).
    static void visibleBox(const Bitmap& bm, int& x0, int& y0, int& x1, int& y1) {
        const int w = bm.width(), h = bm.height();
        auto alphaAt = [&](int x, int y) { return bm.row(y)[size_t(x) * 4 + 3]; };
        auto rowHasAlpha = [&](int y) {
            for (int x = 0; x < w; ++x)
                if (alphaAt(x, y)) return true;
            return false;
        };
        int top = 0;
        while (top < h && !rowHasAlpha(top)) ++top;
        if (top == h) return;
        int bottom = h - 1;
        while (bottom > top && !rowHasAlpha(bottom)) --bottom;
        int left = w, right = -1;
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < left; ++x)
                if (alphaAt(x, y)) {
                    left = x;
                    break;
                }
            for (int x = w - 1; x > right; --x)
                if (alphaAt(x, y)) {
                    right = x;
                    break;
                }
        }
        x0 = left, y0 = top, x1 = right, y1 = bottom;
    }

    double scale_;
    Rect canvasRect_;
    std::vector<Op>& ops_;
    size_t& backingsDrawn_;
    size_t drawn_ = 0;
    std::vector<Rect> clips_;
    std::vector<Watch>* watches_ = nullptr;
    int suppressed_ = 0;  // inside a Subtree watch: nothing more is noted
    int groups_ = 0;      // opacity groups open
    const ImagePtr* provided_ = nullptr;
    bool scaledStraight_ = false;

public:
    // Draws `ops` into `canvas` (its own device pixels, no damage limit).
    static void replayInto(Canvas& canvas, const std::vector<Op>& ops);
};

// --- Replay ---

struct Target {
    std::unique_ptr<Canvas> owned;
    Canvas* canvas;
    double ox = 0, oy = 0;  // device pixel of the frame at the target's (0, 0)
};

constexpr size_t kNoPicture = SIZE_MAX;

// An opaque upright picture drawn over the whole of `frame` with nothing under it showing: the
// last such drawing outside groups and masks (inside only rectangle clips that hold the frame),
// with no blur after it (a blur reads what lies under it) and no opaque fill over the frame after
// it. kNoPicture when there is none.
size_t pictureUnderFrame(const std::vector<Op>& ops, const Rect& frame) {
    const auto holdsFrame = [&frame](const Rect& r) {
        return r.x() <= frame.x() && r.y() <= frame.y() && r.maxX() >= frame.maxX() && r.maxY() >= frame.maxY();
    };
    size_t found = kNoPicture;
    int depth = 0, openDepth = 0;  // open clips and groups; of those, rectangle clips holding the frame
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        switch (op.kind) {
        case Op::ClipRect:
        case Op::ClipMask:
        case Op::GroupBegin:
            if (openDepth == depth && op.kind == Op::ClipRect && op.ctm.b == 0 && op.ctm.c == 0 &&
                holdsFrame(transformRect(op.ctm, op.rect)))
                ++openDepth;
            ++depth;
            break;
        case Op::Pop:
        case Op::GroupEnd:
            if (openDepth == depth) --openDepth;
            --depth;
            break;
        case Op::Blur: found = kNoPicture; break;
        case Op::Fill:
            if (depth == 0 && op.alpha >= 1 && op.color.alpha >= 1 && op.ctm.b == 0 && op.ctm.c == 0 &&
                holdsFrame(transformRect(op.ctm, op.rect)))
                found = kNoPicture;
            break;
        case Op::Draw:
            if (openDepth == depth && op.alpha >= 1 && op.ctm.b == 0 && op.ctm.c == 0 && op.ctm.a > 0 && op.ctm.d > 0 &&
                op.image && op.image->orientation() == ImageOrientation::Up && holdsFrame(transformRect(op.ctm, op.rect)) &&
                op.image->isOpaque())
                found = i;
            break;
        }
    }
    return found;
}

// The picture a replay leaves out (pictureUnderFrame's).
struct LeftOut {
    size_t picture = kNoPicture;
};

// `drawn` (when given) counts the fills, pictures and blurs drawn. With `left`, the picture it
// names (pictureUnderFrame's) and what lies under it are not drawn: the damage starts transparent.
void replay(Canvas& frame, const std::vector<Op>& ops, const Rect& damage, double scale, Color background,
            size_t* drawn = nullptr, const LeftOut* left = nullptr) {
    std::vector<Target> targets;
    targets.push_back({nullptr, &frame, 0, 0});
    frame.save();
    frame.setTransform(AffineTransform());
    frame.clipToRect(damage);
    // What lies under the last opaque fill covering the whole damage (outside any clip or group:
    // a window's or a screen's background) is not drawn at all; nor what lies under the last
    // opaque picture copied one to one over the whole damage (a video frame), outside any group or
    // mask and inside only rectangle clips holding the damage: the copy replaces those pixels.
    size_t start = 0, under = 0;
    bool covered = false;
    const auto holdsDamage = [&damage](const Rect& r) {
        return r.x() <= damage.x() && r.y() <= damage.y() && r.maxX() >= damage.maxX() && r.maxY() >= damage.maxY();
    };
    int depth = 0, opaqueDepth = 0;  // open clips and groups; of those, rectangle clips holding the damage
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == Op::ClipRect || op.kind == Op::ClipMask || op.kind == Op::GroupBegin) {
            // opaqueDepth counts only while every open one is such a clip.
            if (opaqueDepth == depth && op.kind == Op::ClipRect && op.ctm.b == 0 && op.ctm.c == 0 &&
                holdsDamage(transformRect(op.ctm, op.rect)))
                ++opaqueDepth;
            ++depth;
        } else if (op.kind == Op::Pop || op.kind == Op::GroupEnd) {
            if (opaqueDepth == depth) --opaqueDepth;
            --depth;
        } else if (depth == 0 && op.kind == Op::Fill && op.alpha >= 1 && op.color.alpha >= 1 && op.ctm.b == 0 &&
                   op.ctm.c == 0) {
            if (holdsDamage(transformRect(op.ctm, op.rect))) {
                start = i;
                covered = true;
            }
        } else if (op.kind == Op::Draw && opaqueDepth == depth && op.alpha >= 1 && op.ctm.a == 1 && op.ctm.d == 1 &&
                   op.ctm.b == 0 && op.ctm.c == 0 && op.ctm.tx == fastFloor(op.ctm.tx) && op.ctm.ty == fastFloor(op.ctm.ty) &&
                   op.rect.x() == 0 && op.rect.y() == 0 && op.image && op.image->orientation() == ImageOrientation::Up &&
                   op.rect.width() == op.image->pixelWidth() && op.rect.height() == op.image->pixelHeight() &&
                   holdsDamage(transformRect(op.ctm, op.rect)) && op.image->isOpaque()) {
            under = i;
            covered = true;
        }
    }
    if (under < start) under = 0;
    // An opaque fill after the picture covering the damage hides it here: drawn as it is.
    const bool leaving = left && left->picture != kNoPicture && left->picture >= start;
    // (Left out but under an opaque fill here: drawn as it is, and opaque, it shows over the picture.)
    if (leaving) {
        under = left->picture;
        frame.setBlendMode(BlendMode::Copy);
        frame.fillRect(damage, Color::clear());
        frame.setBlendMode(BlendMode::Normal);
    } else if (!covered) {
        frame.setBlendMode(BlendMode::Copy);
        frame.fillRect(damage, background);
        frame.setBlendMode(BlendMode::Normal);
    }
    auto placed = [&](const AffineTransform& ctm) {
        const Target& t = targets.back();
        return ctm.concat(AffineTransform::translation(-t.ox, -t.oy));
    };
    for (size_t i = start; i < ops.size(); ++i) {
        const Op& op = ops[i];
        Canvas& c = *targets.back().canvas;
        if (i < under || (leaving && i == under)) {
            // Under the opaque copy: drawings are skipped, and clips and groups closed before it
            // with all they hold; the clips still open at it hold the damage and are kept.
            if (op.kind == Op::Fill || op.kind == Op::Draw || op.kind == Op::Blur) continue;
            if ((op.kind == Op::ClipRect || op.kind == Op::ClipMask || op.kind == Op::GroupBegin) && op.match < under) {
                i = op.match;
                continue;
            }
        }
        const bool touches = !intersectRect(op.bounds, damage).isEmpty();
        switch (op.kind) {
        case Op::Fill:
        case Op::Draw:
            if (!touches) break;
            c.save();
            c.setTransform(placed(op.ctm));
            c.setAlpha(c.alpha() * op.alpha);
            if (drawn) ++*drawn;
            if (op.kind == Op::Fill) c.fillRect(op.rect, op.color);
            else c.drawImage(*op.image, op.rect);
            c.restore();
            break;
        case Op::ClipRect:
        case Op::ClipMask:
            if (!touches) {
                i = op.match;  // nothing inside shows in the damage
                break;
            }
            c.save();
            c.setTransform(placed(op.ctm));
            if (op.kind == Op::ClipRect) c.clipToRect(op.rect);
            else c.clipToMask(*op.image, op.rect);
            break;
        case Op::Pop: c.restore(); break;
        case Op::GroupBegin: {
            const Rect area = intersectRect(op.bounds, damage);
            if (area.isEmpty()) {
                i = op.match;
                break;
            }
            auto canvas = std::make_unique<Canvas>(Size{area.width(), area.height()}, 1);
            Canvas* raw = canvas.get();
            targets.push_back({std::move(canvas), raw, area.x(), area.y()});
            break;
        }
        case Op::GroupEnd: {
            Target group = std::move(targets.back());
            targets.pop_back();
            Canvas& parent = *targets.back().canvas;
            ImagePtr picture = group.canvas->makeImage();
            if (!picture) break;
            parent.save();
            parent.setTransform(AffineTransform::translation(group.ox - targets.back().ox, group.oy - targets.back().oy));
            parent.setAlpha(parent.alpha() * op.alpha);
            parent.drawImage(*picture, Rect(0, 0, picture->pixelWidth(), picture->pixelHeight()));
            parent.restore();
            break;
        }
        case Op::Blur: {
            if (!touches) break;
            const Target& t = targets.back();
            const Rect area = intersectRect(op.bounds.offsetBy(-t.ox, -t.oy),
                                            Rect(0, 0, c.bitmap().width(), c.bitmap().height()));
            if (area.isEmpty()) break;
            Bitmap behind = c.bitmap().cropped(int(area.x()), int(area.y()), int(area.width()), int(area.height()));
            ImagePtr picture = Image::fromBitmap(std::move(behind), scale);
            if (!picture) break;
            ImagePtr blurred = imageByApplyingBlurToImage(*picture, op.extra, op.color, 1.8);
            if (!blurred) break;
            c.save();
            c.setTransform(placed(op.ctm));
            c.clipToRect(op.rect);
            c.setTransform(AffineTransform());
            c.setBlendMode(BlendMode::Copy);
            c.drawImage(*blurred, area);
            c.restore();
            break;
        }
        }
    }
    frame.restore();
}

void Builder::replayInto(Canvas& canvas, const std::vector<Op>& ops) {
    replay(canvas, ops, Rect(0, 0, canvas.bitmap().width(), canvas.bitmap().height()), canvas.scale(), Color::clear());
}

// --- The status bar and the keyboard ---

ImagePtr statusBarImage(double width, StatusBarStyle style, const std::string& clock, double scale) {
    Canvas c(Size{width, 20}, scale);
    const Color ink = style == StatusBarStyle::LightContent ? Color::white() : Color::black();
    TextStyle text{Font{"HelveticaNeue-Bold", 12}, ink, TextAlignment::Center};
    drawPlainText(c, clock, Rect(0, 0, width, 20), text);
    // Signal dots at the left, a battery at the right.
    for (int i = 0; i < 5; ++i) c.fillEllipse(Rect(6 + i * 6.5, 7, 5.5, 5.5), ink);
    strokeRoundedRect(c, Rect(width - 32, 5.5, 24, 10), 2.5, 1, ink.withAlpha(ink.alpha * 0.5));
    c.fillRect(Rect(width - 30, 7.5, 20, 6), ink);
    c.fillRect(Rect(width - 7.5, 8.5, 1.5, 4), ink.withAlpha(0.5));
    return c.makeImage();
}

ImagePtr keyboardImage(Size size, double scale) {
    Canvas c(size, scale);
    c.fillRect(Rect(0, 0, size.width, size.height), Color::rgb255(209, 212, 217));
    static constexpr std::string_view kRows[3] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const double rowHeight = (size.height - 8) / 4;
    const double keyW = (size.width - 6) / 10;
    const Color ink = Color::black();
    const TextStyle letter{Font{"HelveticaNeue", std::min(22.0, rowHeight * 0.45)}, ink, TextAlignment::Center};
    const TextStyle word{Font{"HelveticaNeue", std::min(15.0, rowHeight * 0.32)}, ink, TextAlignment::Center};
    // A key's label, centred on the key's face.
    const auto label = [&](std::string_view text, const Rect& key, const TextStyle& style) {
        const double lineH = style.font.pointSize * 1.25;
        drawPlainText(c, std::string(text), Rect(key.x(), key.midY() - lineH / 2, key.width(), lineH), style);
    };
    for (int row = 0; row < 4; ++row) {
        const double y = 8 + row * rowHeight;
        if (row == 3) {
            // "123", the space bar, return.
            const Rect numbers(3, y, keyW * 2.5 - 6, rowHeight - 10), space(3 + keyW * 2.5, y, keyW * 5 - 6, rowHeight - 10),
                back(3 + keyW * 7.5, y, keyW * 2.5 - 6, rowHeight - 10);
            fillRoundedRect(c, numbers, 5, Color::rgb255(171, 178, 188));
            fillRoundedRect(c, space, 5, Color::white());
            fillRoundedRect(c, back, 5, Color::rgb255(171, 178, 188));
            label("123", numbers, word);
            label("space", space, word);
            label("return", back, word);
            continue;
        }
        const std::string_view keys = kRows[row];
        const double x0 = 3 + (10 - double(keys.size())) * keyW / 2;
        for (size_t k = 0; k < keys.size(); ++k) {
            const Rect key(x0 + double(k) * keyW, y, keyW - 6, rowHeight - 10);
            fillRoundedRect(c, key, 5, Color::white());
            label(keys.substr(k, 1), key, letter);
        }
    }
    return c.makeImage();
}

// The time of day as the status bar shows it ("9:41"), worked out again when the minute changes.
const std::string& clockNow() {
    static std::time_t minute = -1;
    static std::string text;
    const std::time_t t = std::time(nullptr);
    if (t / 60 != minute) {
        minute = t / 60;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d:%02d", tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, tm.tm_min);
        text = buf;
    }
    return text;
}

}  // namespace

// --- Renderer ---

// What a frame drew above the window, read outside the view tree: checked as a whole before a
// frame skips the walk.
struct Surroundings {
    bool key = false;
    bool bar = false;
    uint64_t barKey = 0;
    double barAlpha = 0;
    bool keyboard = false;
    Rect keyboardFrame;
    bool operator==(const Surroundings&) const = default;
};

struct Renderer::Impl {
    std::unique_ptr<Canvas> frame;
    std::vector<Op> ops;        // of the frame drawn last
    std::vector<Op> pending;    // built by frameNeeded
    bool everything = false;    // the next frame redraws every pixel
    std::optional<std::string> clock;
    ImagePtr statusBar;
    uint64_t statusBarKey = 0;
    ImagePtr keyboard;
    Size keyboardSize;
    // What `ops` depends on besides the drawing stamp seen before it was built (kept is false until
    // a frame was drawn with them), and the damage found by frameNeeded's check, not drawn yet.
    bool kept = false;
    uint64_t stamp = 0;
    const Window* window = nullptr;
    Surroundings around;
    std::vector<Watch> watches;
    std::vector<Rect> owed;
    // Whether the frame's pixels were drawn without the picture under it (setLeavesPictureUnderFrame).
    bool leftPicture = false;
    bool leavesPicture = false;  // setLeavesPictureUnderFrame's
    // The index in `ops` of the picture the frame was drawn without (kNoPicture: none), the
    // picture last named to the display, and whether check() took a new one in without damage.
    size_t leftAt = kNoPicture;
    ImagePtr leftImage;
    bool pictureOwed = false;

    Surroundings surroundings(Window& window, double scale) const {
        Surroundings s;
        s.key = window.isKeyWindow();
        if (!s.key) return s;
        auto& bar = StatusBar::shared();
        auto barView = bar.statusBarView();
        if (!bar.isHidden() && barView && !barView->isHidden() && barView->alpha() > 0.002) {
            s.bar = true;
            Hasher h;
            h.str(clock ? *clock : clockNow());
            h.u64(uint64_t(bar.style()));
            h.f(window.bounds().width());
            h.f(scale);
            s.barKey = h.h;
            s.barAlpha = barView->alpha();
        }
        s.keyboard = window.keyboardShown();
        if (s.keyboard) s.keyboardFrame = Keyboard::frame();
        return s;
    }

    void build(Window& window, double scale, std::vector<Op>& out, size_t& drawn, std::vector<Watch>* watching = nullptr) {
        out.clear();
        const Rect wb = window.bounds();
        Builder b(scale, Size{std::ceil(wb.width() * scale - 1e-9), std::ceil(wb.height() * scale - 1e-9)}, out, drawn);
        b.drawsScaledPicturesStraight(leavesPicture);
        b.watchInto(watching);
        const AffineTransform base = AffineTransform::scale(scale, scale);
        b.view(window, base, true);
        b.watchInto(nullptr);
        if (!window.isKeyWindow()) return;
        auto& bar = StatusBar::shared();
        auto barView = bar.statusBarView();
        if (!bar.isHidden() && barView && !barView->isHidden() && barView->alpha() > 0.002) {
            const std::string& text = clock ? *clock : clockNow();
            Hasher h;
            h.str(text);
            h.u64(uint64_t(bar.style()));
            h.f(wb.width());
            h.f(scale);
            if (h.h != statusBarKey || !statusBar) {
                statusBarKey = h.h;
                statusBar = statusBarImage(wb.width(), bar.style(), text, scale);
                ++drawn;
            }
            if (statusBar) b.push(Op{Op::Draw, base, Rect(0, 0, wb.width(), 20), {}, statusBar, barView->alpha()});
        }
        if (window.keyboardShown()) {
            const Rect kf = Keyboard::frame();
            if (finiteRect(kf) && !kf.isEmpty()) {
                if (!keyboard || !(keyboardSize == kf.size)) {
                    keyboard = keyboardImage(kf.size, scale);
                    keyboardSize = kf.size;
                    ++drawn;
                }
                if (keyboard) b.push(Op{Op::Draw, base, kf, {}, keyboard, 1});
            }
        }
    }

    // A full build that notes what its list depends on, for the next frame's check.
    void buildKept(Window& window, double scale, std::vector<Op>& out, size_t& drawn) {
        const uint64_t before = Layer::drawingStamp();  // a change made while drawing shows next frame
        watches.clear();
        build(window, scale, out, drawn, &watches);
        stamp = before;
        this->window = &window;
        around = surroundings(window, scale);
        kept = true;
    }

    enum class Check { Rebuild, Checked };

    // Brings `ops` up to date without walking the tree when the drawing stamp and the surroundings
    // are those of the last build: only what was noted is asked again (contents providers, kinds'
    // signatures, drawRect counts, animated and masked subtrees), and the parts that changed are
    // built again in place. The device pixels they touched go into `damage`. Rebuild: a full
    // build is needed (whatever changed before that was found is in `owed`).
    Check check(Window& window, double scale, size_t& drawn, std::vector<Rect>& damage) {
        if (!kept || this->window != &window || stamp != Layer::drawingStamp() || !frame) return Check::Rebuild;
        if (!(surroundings(window, scale) == around)) return Check::Rebuild;
        const Rect wb = window.bounds();
        const Size canvas{std::ceil(wb.width() * scale - 1e-9), std::ceil(wb.height() * scale - 1e-9)};
        std::vector<Op> fresh;
        const size_t found = damage.size();
        for (Watch& w : watches) {
            ImagePtr answer;
            if (w.kind == Watch::Content) {
                bool changed = w.rebuild;
                if (const auto& provider = w.layer->contentsProvider()) {
                    answer = provider();
                    changed |= answer != w.answer;
                }
                if (!changed && w.signature) changed = Builder::contentSignature(w.view, cacheOf(*w.layer).kind) != w.value;
                if (!changed) continue;
            }
            fresh.clear();
            Builder b(scale, canvas, fresh, drawn);
            b.drawsScaledPicturesStraight(leavesPicture);
            b.startClippedTo(w.clip);
            if (w.kind == Watch::Subtree) {
                b.layer(*w.layer, w.ctm, w.root);
            } else {
                if (w.layer->contentsProvider()) b.provided(&answer);
                b.contentAgain(w);
                b.provided(nullptr);
                w.answer = std::move(answer);
                if (w.signature) w.value = Builder::contentSignature(w.view, cacheOf(*w.layer).kind);
            }
            if (fresh.size() != w.end - w.begin) return giveUp(damage, found);  // its neighbours' places move
            for (size_t i = 0; i < fresh.size(); ++i) {
                Op& next = fresh[i];
                if (next.kind == Op::Pop || next.kind == Op::GroupEnd || next.kind == Op::ClipRect ||
                    next.kind == Op::ClipMask || next.kind == Op::GroupBegin)
                    next.match += w.begin;
                Op& old = ops[w.begin + i];
                if (old.sameDrawing(next) && old.bounds == next.bounds && old.match == next.match) continue;
                if (w.begin + i == leftAt && old.sameButPicture(next)) {
                    // The picture left to the display changed alone: no pixel of the frame does.
                    old = std::move(next);
                    pictureOwed = true;
                    continue;
                }
                // The group's bounds were made from its operations' bounds.
                if (w.inGroup && !(old.bounds == next.bounds)) return giveUp(damage, found);
                if (!old.bounds.isEmpty()) damage.push_back(old.bounds);
                if (!next.bounds.isEmpty()) damage.push_back(next.bounds);
                old = std::move(next);
            }
        }
        if (damage.size() > found) {
            mergeDamage(damage);
            growForBlurs(ops, damage);
        }
        return Check::Checked;
    }

    // What check() found before it met a change it cannot make in place: owed to the next frame,
    // which builds everything (the notes are partly brought up to date: not to be asked again).
    Check giveUp(std::vector<Rect>& damage, size_t found) {
        owed.insert(owed.end(), damage.begin() + std::ptrdiff_t(found), damage.end());
        damage.resize(found);
        kept = false;
        return Check::Rebuild;
    }

    // Device pixels that differ between the last frame's list and `next`, as a few rectangles
    // (none: nothing changed). Between the common beginning and end, lists of the same length are
    // compared operation by operation, so that two small changes far apart (a video frame and a
    // spinning disc) do not redraw everything between them; lists of other lengths give the
    // stretch's whole area.
    std::vector<Rect> damage(const std::vector<Op>& next) const {
        const std::vector<Op>& old = ops;
        size_t prefix = 0;
        while (prefix < old.size() && prefix < next.size() && old[prefix].sameDrawing(next[prefix])) ++prefix;
        if (prefix == old.size() && prefix == next.size()) return {};
        size_t suffix = 0;
        while (suffix < old.size() - prefix && suffix < next.size() - prefix &&
               old[old.size() - 1 - suffix].sameDrawing(next[next.size() - 1 - suffix]))
            ++suffix;
        std::vector<Rect> rects;
        const auto add = [&rects](const Rect& r) {
            if (!r.isEmpty()) rects.push_back(r);
        };
        if (old.size() == next.size()) {
            for (size_t i = prefix; i < old.size() - suffix; ++i)
                if (i == leftAt && old[i].sameButPicture(next[i])) {
                    continue;  // the picture left to the display, changed alone: no pixel of the frame
                } else if (!old[i].sameDrawing(next[i]) || !(old[i].bounds == next[i].bounds)) {
                    add(old[i].bounds);
                    add(next[i].bounds);
                }
        } else {
            Rect d;
            for (size_t i = prefix; i < old.size() - suffix; ++i) d = unionRect(d, old[i].bounds);
            for (size_t i = prefix; i < next.size() - suffix; ++i) d = unionRect(d, next[i].bounds);
            add(d);
        }
        mergeDamage(rects);
        growForBlurs(next, rects);
        return rects;
    }

    // A blur shows what lies under all of it: redrawn whole when any of it is.
    static void growForBlurs(const std::vector<Op>& list, std::vector<Rect>& rects) {
        for (int pass = 0; pass < 2; ++pass) {
            bool grew = false;
            for (const Op& op : list) {
                if (op.kind != Op::Blur) continue;
                for (size_t i = 0, n = rects.size(); i < n; ++i)
                    if (!intersectRect(op.bounds, rects[i]).isEmpty()) {
                        rects.push_back(op.bounds);
                        grew = true;
                        break;
                    }
            }
            if (!grew) break;
            mergeDamage(rects);
        }
    }

    // Rectangles whose union costs hardly more pixels than both apart become one; past a handful,
    // all of them become one (each rectangle replays the list once).
    static void mergeDamage(std::vector<Rect>& rects) {
        constexpr double kSlack = 64 * 64;
        constexpr size_t kMost = 8;
        const auto area = [](const Rect& r) { return r.width() * r.height(); };
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < rects.size() && !merged; ++i)
                for (size_t j = i + 1; j < rects.size(); ++j) {
                    const Rect u = unionRect(rects[i], rects[j]);
                    if (area(u) <= area(rects[i]) + area(rects[j]) + kSlack) {
                        rects[i] = u;
                        rects.erase(rects.begin() + std::ptrdiff_t(j));
                        merged = true;
                        break;
                    }
                }
        }
        if (rects.size() > kMost) {
            Rect all;
            for (const Rect& r : rects) all = unionRect(all, r);
            rects.assign(1, all);
        }
    }
};

Renderer::Renderer(double scale) : scale_(scale > 0 && std::isfinite(scale) ? scale : Screen::mainScale()), impl_(std::make_unique<Impl>()) {
    if (!(scale_ > 0) || !std::isfinite(scale_)) scale_ = 1;
    installRenderingHooks();
}

Renderer::~Renderer() = default;

const Bitmap& Renderer::frameBitmap() const {
    static const Bitmap empty;
    return impl_->frame ? impl_->frame->bitmap() : empty;
}

void Renderer::invalidate() {
    impl_->ops.clear();
    impl_->everything = true;
    impl_->kept = false;
    impl_->watches.clear();
    impl_->owed.clear();
    impl_->leftAt = kNoPicture;
    impl_->leftImage.reset();
}

void Renderer::setStatusBarClockText(std::optional<std::string> text) { impl_->clock = std::move(text); }

bool Renderer::frameNeeded(Window& window) {
    size_t drawn = 0;
    const Rect wb = window.bounds();
    const int w = int(std::ceil(wb.width() * scale_ - 1e-9)), h = int(std::ceil(wb.height() * scale_ - 1e-9));
    if (!impl_->frame || impl_->everything || impl_->frame->bitmap().width() != w || impl_->frame->bitmap().height() != h)
        return w > 0 && h > 0;
    // The check brings the kept list up to date; what it found is drawn by the next frame.
    std::vector<Rect> found;
    if (impl_->check(window, scale_, drawn, found) == Impl::Check::Checked) {
        impl_->owed.insert(impl_->owed.end(), found.begin(), found.end());
        return !impl_->owed.empty() || impl_->pictureOwed;
    }
    impl_->build(window, scale_, impl_->pending, drawn);
    return !impl_->owed.empty() || !impl_->damage(impl_->pending).empty();
}

bool Renderer::drawFrame(Window& window) {
    stats_ = {};
    const Rect wb = window.bounds();
    if (!finiteRect(wb) || wb.width() * scale_ < 1 || wb.height() * scale_ < 1 || wb.width() * wb.height() > 1e8) {
        warnOnce("window-size", "a window without a drawable area: nothing drawn");
        return false;
    }
    const Size size = wb.size;
    std::vector<Rect> damage;
    const bool sameCanvas =
        impl_->frame && impl_->frame->size().width == size.width && impl_->frame->size().height == size.height;
    if (sameCanvas && !impl_->everything &&
        impl_->check(window, scale_, stats_.backingsDrawn, damage) == Impl::Check::Checked) {
        // Nothing outside what was noted changed: the kept list is this frame's.
        stats_.operations = impl_->ops.size();
        damage.insert(damage.end(), impl_->owed.begin(), impl_->owed.end());
        impl_->owed.clear();
        if (damage.size() > 1) Impl::mergeDamage(damage);
        replayDamage(damage);
        return true;
    }
    std::vector<Op>& next = impl_->pending;
    impl_->buildKept(window, scale_, next, stats_.backingsDrawn);
    stats_.operations = next.size();
    if (!sameCanvas) {
        impl_->frame = std::make_unique<Canvas>(size, scale_);
        damage.push_back(Rect(0, 0, impl_->frame->bitmap().width(), impl_->frame->bitmap().height()));
        impl_->ops.clear();
    } else if (impl_->everything) {
        damage.push_back(Rect(0, 0, impl_->frame->bitmap().width(), impl_->frame->bitmap().height()));
    } else {
        damage = impl_->damage(next);
        damage.insert(damage.end(), impl_->owed.begin(), impl_->owed.end());
        if (!impl_->owed.empty()) Impl::mergeDamage(damage);
    }
    impl_->owed.clear();
    impl_->everything = false;
    // The last frame's list becomes the next build's storage (no allocation once warm).
    std::swap(impl_->ops, next);
    replayDamage(damage);
    return true;
}

void Renderer::setLeavesPictureUnderFrame(bool leaves) {
    if (leaves == leavesPicture_) return;
    leavesPicture_ = leaves;
    impl_->leavesPicture = leaves;
    invalidate();
}

void Renderer::replayDamage(const std::vector<Rect>& given) {
    const Rect canvas(0, 0, impl_->frame->bitmap().width(), impl_->frame->bitmap().height());
    LeftOut left;
    if (leavesPicture_) left.picture = pictureUnderFrame(impl_->ops, canvas);
    // The frame's pixels outside the damage are either all drawn whole or all drawn without the
    // picture (the same one, at the same place in the list): a frame that changes between the two
    // draws everything.
    const bool leaving = left.picture != kNoPicture;
    const std::vector<Rect> everything{canvas};
    const bool changes = leaving != impl_->leftPicture || (leaving && left.picture != impl_->leftAt);
    const std::vector<Rect>& damage = changes && (!given.empty() || impl_->pictureOwed) ? everything : given;
    // Drawn again from nothing, as a new frame is (what lies under an opaque fill is not cleared).
    if (&damage == &everything) impl_->frame->clear(Color::clear());
    impl_->pictureOwed = false;
    if (!damage.empty()) impl_->leftPicture = leaving;
    impl_->leftAt = impl_->leftPicture ? left.picture : kNoPicture;
    if (leaving && impl_->leftPicture) {
        const Op& op = impl_->ops[left.picture];
        stats_.pictureUnder = op.image;
        stats_.pictureUnderRect = transformRect(op.ctm, op.rect);
        stats_.pictureUnderChanged = op.image != impl_->leftImage;
        impl_->leftImage = op.image;
        // What lies over it: every drawing after it (a group by its whole area).
        for (size_t i = left.picture + 1; i < impl_->ops.size(); ++i) {
            const Op& o = impl_->ops[i];
            if ((o.kind == Op::Fill || o.kind == Op::Draw || o.kind == Op::Blur || o.kind == Op::GroupBegin) &&
                !o.bounds.isEmpty())
                stats_.drawnOverPicture.push_back(intersectRect(o.bounds, canvas));
        }
    } else {
        impl_->leftImage.reset();
    }
    for (const Rect& r : damage) {
        const Rect pixels = intersectRect(pixelRect(r), canvas);
        if (pixels.isEmpty()) continue;
        // The screen shows black where the window draws nothing.
        replay(*impl_->frame, impl_->ops, pixels, scale_, Color::black(), &stats_.replayed, &left);
        stats_.damageRects.push_back(pixels);
        stats_.damage = unionRect(stats_.damage, pixels);
    }
}

ImagePtr Renderer::renderWindow(Window& window) {
    if (!drawFrame(window)) return nullptr;
    return impl_->frame->makeImage();
}

ImagePtr Renderer::renderView(View& view) {
    const Rect b = view.bounds();
    if (!finiteRect(b) || b.width() * scale_ < 1 || b.height() * scale_ < 1 || b.width() * b.height() > 1e8) {
        warnOnce("view-size", "a view without a drawable area: no picture");
        return nullptr;
    }
    std::vector<Op> ops;
    size_t drawn = 0;
    Builder builder(scale_, Size{std::ceil(b.width() * scale_ - 1e-9), std::ceil(b.height() * scale_ - 1e-9)}, ops, drawn);
    builder.view(view, AffineTransform::scale(scale_, scale_), true);
    Canvas canvas(b.size, scale_);
    Builder::replayInto(canvas, ops);
    return canvas.makeImage();
}

}  // namespace rh
