// What the renderer's files share: a small hasher for the signatures that decide whether a backing
// is still good, once-per-cause warnings, the drawers of the kit's view kinds, and the painting of
// shapes, gradients, shadows and text. Internal to the render layer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/AffineTransform.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/Layer.h"
#include "platform/ui/UIValues.h"

namespace rh {

class View;

namespace render_detail {

struct Hasher {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    void u64(uint64_t v) { h = (h ^ v) * 0x100000001b3ull + (v >> 29) + 0x9e3779b97f4a7c15ull; }
    void f(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void str(std::string_view s) {
        u64(s.size());
        u64(std::hash<std::string_view>{}(s));
    }
    void color(const Color& c) { f(c.red), f(c.green), f(c.blue), f(c.alpha); }
    void color(const std::optional<Color>& c) {
        u64(c ? 1 : 0);
        if (c) color(*c);
    }
    void rect(const Rect& r) { f(r.x()), f(r.y()), f(r.width()), f(r.height()); }
    void font(const Font& ft) { str(ft.name), f(ft.pointSize); }
    void ptr(const void* p) { u64(reinterpret_cast<uintptr_t>(p)); }
};

// Logs `message` as a warning the first time `cause` is seen in this process.
void warnOnce(std::string_view cause, const std::string& message);
// Inline: the frame builder asks these for every layer and every operation of every frame.
inline bool finite(double v) { return std::isfinite(v); }
inline bool finiteRect(const Rect& r) { return finite(r.x()) && finite(r.y()) && finite(r.width()) && finite(r.height()); }
inline bool finiteTransform(const AffineTransform& t) {
    return finite(t.a) && finite(t.b) && finite(t.c) && finite(t.d) && finite(t.tx) && finite(t.ty);
}

// The text as valid UTF-8: invalid sequences and encoded surrogates become U+FFFD (logged once).
std::string validUtf8(std::string_view text);
// The byte offset in `utf8` of UTF-16 index `index` (clamped to the end).
size_t byteOffsetOfUtf16Index(std::string_view utf8, size_t index);

// --- The kit's view kinds ---

// The kinds the drawers know (0: none of them: the view draws nothing of its own).
enum ViewKindId : int {
    kPlainView = 0, kLabelKind, kMarqueeLabelKind, kButtonKind, kTabBarButtonKind, kImageViewKind, kTextFieldKind,
    kTextViewKind, kSearchBarKind, kSwitchKind, kSliderKind, kProgressKind, kPageControlKind, kSegmentedKind,
    kActivityKind, kPickerKind, kTabBarKind, kNavigationBarKind, kToolbarKind, kRefreshKind, kLoadMoreKind,
    kAlertBoxKind, kSheetButtonKind, kHudKind, kToastKind, kStyledLabelKind, kVisualEffectKind = 100
};
int viewKind(const View& view);
// A bar's background without a picture or a tint colour.
inline constexpr Color kBarBackgroundColor = Color::white(0.97);
// What the kind shows now, as a hash: the backing is redrawn when it changes. Reads only.
uint64_t viewSignature(const View& view, int kind);
// Draws the kind into `canvas` (the view's bounds coordinates).
void drawViewKind(View& view, Canvas& canvas, Rect rect);
// When the text input's editing began (the caret blinks from then), kept with its layer.
double caretEpoch(const View& input);
// The view's own contents image for the layer step (an image view's current frame; else nothing).
bool kindDrawsLayerContents(int kind);

// --- Painting ---

// The image drawn into `bounds` by a content mode (the part outside may be clipped by the caller).
Rect contentRect(ContentMode mode, Size imageSize, const Rect& bounds);
// Coverage of a path at `pixelsPerPoint` into an alpha-only image of the `bounds` size (the
// path's coordinates are `bounds`' own); nullptr without area.
ImagePtr pathMask(const BezierPath& path, const Rect& bounds, double pixelsPerPoint);
// A stroke of `lineWidth` along the path from `start` to `end` (fractions of its length), as a
// coverage image like pathMask's.
ImagePtr strokeMask(const BezierPath& path, const Rect& bounds, double pixelsPerPoint, double lineWidth, double start,
                    double end);
// A colour through an alpha mask drawn into `rect`.
void fillMask(Canvas& canvas, const Image& mask, const Rect& rect, Color color);
// The gradient of a gradient layer over `bounds`.
ImagePtr gradientImage(const GradientLayer& layer, const Rect& bounds, double pixelsPerPoint);
// A filled rounded rectangle (radius 0: a plain one).
void fillRoundedRect(Canvas& canvas, const Rect& rect, double radius, Color color);
// A border of `width` inside the rounded rectangle.
void strokeRoundedRect(Canvas& canvas, const Rect& rect, double radius, double width, Color color);

// --- Text ---

struct TextStyle {
    Font font;
    Color color;
    TextAlignment alignment = TextAlignment::Left;
    int numberOfLines = 1;  // 0: as many as fit
    LineBreakMode lineBreak = LineBreakMode::TruncateTail;
    double minimumScale = 1;  // shrink to fit one line down to this (1: never)
    bool centredVertically = true;
};
// Attributed text laid out in `rect` (runs with their fonts and colours; lines; alignment;
// truncation with "…"; shrink to fit).
void drawAttributedText(Canvas& canvas, const AttributedString& text, const Rect& rect, const TextStyle& style);
void drawPlainText(Canvas& canvas, std::string_view text, const Rect& rect, const TextStyle& style);

}  // namespace render_detail
}  // namespace rh
