// A 2-D affine transform for track transforms, compositing and drawing: a point (x, y) maps to
// (a*x + c*y + tx, b*x + d*y + ty). A plain value type.
#pragma once

#include <cmath>
#include <optional>

#include "platform/foundation/Geometry.h"

namespace rh {

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise by `radians` in a y-up frame (clockwise on screen, where y grows down).
    static AffineTransform rotation(double radians) {
        double s = std::sin(radians), co = std::cos(radians);
        return {co, s, -s, co, 0, 0};
    }

    bool isIdentity() const { return *this == identity(); }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // First this, then `next`.
    AffineTransform concat(const AffineTransform& next) const {
        return {a * next.a + b * next.c,
                a * next.b + b * next.d,
                c * next.a + d * next.c,
                c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx,
                tx * next.b + ty * next.d + next.ty};
    }
    // The bounding box of the rectangle (0, 0, size) once transformed.
    Rect applyToRect(const Rect& r) const {
        Point p[4] = {apply(r.origin), apply({r.maxX(), r.y()}), apply({r.x(), r.maxY()}), apply({r.maxX(), r.maxY()})};
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (auto& q : p) {
            x0 = std::fmin(x0, q.x);
            x1 = std::fmax(x1, q.x);
            y0 = std::fmin(y0, q.y);
            y1 = std::fmax(y1, q.y);
        }
        return Rect(x0, y0, x1 - x0, y1 - y0);
    }
    // The rotation angle in degrees, in [0, 360), of the linear part (atan2(b, a)).
    double rotationDegrees() const {
        double deg = std::atan2(b, a) * 180.0 / M_PI;
        if (deg < 0) deg += 360.0;
        if (deg >= 360.0) deg -= 360.0;
        return deg;
    }
    double determinant() const { return a * d - b * c; }
    // The inverse, or nullopt when the transform is singular.
    std::optional<AffineTransform> inverted() const {
        double det = determinant();
        if (det == 0 || !std::isfinite(det)) return std::nullopt;
        return AffineTransform{d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    // The platform's Translate/Scale/Rotate: the new step applies first, then this transform.
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double radians) const { return rotation(radians).concat(*this); }
    // True when the linear part keeps axes axis-aligned without swapping them (scale and translate only).
    bool isAxisAligned() const { return b == 0 && c == 0; }
    bool operator==(const AffineTransform&) const = default;
};

}  // namespace rh
