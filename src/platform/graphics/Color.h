// Color: an RGBA colour with components in 0..1, not premultiplied (the UI's colour value and the
// drawing colour of the canvas). A plain value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace rh {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // Components in 0..255, as the app's colour tables give them.
    static constexpr Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static constexpr Color white(double w = 1, double a = 1) { return {w, w, w, a}; }
    static constexpr Color black(double a = 1) { return {0, 0, 0, a}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // 0xRRGGBB, opaque.
    static constexpr Color hex(uint32_t rgb) {
        return rgb255(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff));
    }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    bool isOpaque() const { return alpha >= 1; }
    // Premultiplied 8-bit BGRA bytes of this colour (what a bitmap stores).
    void toPremultipliedBGRA(uint8_t out[4]) const;
    // "rgba(r,g,b,a)" with 0..255 components, for dumps and logs.
    std::string description() const;
    bool operator==(const Color&) const = default;
};

inline void Color::toPremultipliedBGRA(uint8_t out[4]) const {
    auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
    double a = c(alpha);
    out[0] = uint8_t(c(blue) * a * 255.0 + 0.5);
    out[1] = uint8_t(c(green) * a * 255.0 + 0.5);
    out[2] = uint8_t(c(red) * a * 255.0 + 0.5);
    out[3] = uint8_t(a * 255.0 + 0.5);
}

}  // namespace rh
