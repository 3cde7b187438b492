// Shared helpers of the renderer's tests: reading pixels at points of a picture, and a fixture with
// a key window at the device's default size over the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"

namespace rh::test {

// The colour of the device pixel under a point (in points at `image`'s scale), alpha divided out;
// a transparent pixel reads as clear.
inline Color colorAtPoint(const Image& image, Point p) {
    const int x = int(std::floor(p.x * image.scale())), y = int(std::floor(p.y * image.scale()));
    if (x < 0 || y < 0 || x >= image.pixelWidth() || y >= image.pixelHeight()) return Color::clear();
    return image.bitmap().colorAt(x, y);
}

inline std::string describeColor(Color c) {
    std::ostringstream s;
    s << "(" << std::lround(c.red * 255) << "," << std::lround(c.green * 255) << "," << std::lround(c.blue * 255) << ","
      << std::lround(c.alpha * 255) << ")";
    return s.str();
}

// Every channel within `tolerance` of 255 (colour channels ignored where both are transparent).
inline ::testing::AssertionResult colorNear(Color actual, Color expected, double tolerance = 2) {
    auto off = [&](double a, double b) { return std::fabs(a - b) * 255 > tolerance + 1e-9; };
    bool bad = off(actual.alpha, expected.alpha);
    if (expected.alpha > 0 || actual.alpha > 0)
        bad = bad || off(actual.red, expected.red) || off(actual.green, expected.green) || off(actual.blue, expected.blue);
    if (!bad) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << describeColor(actual) << ", expected " << describeColor(expected);
}

// Whether any pixel inside `rect` (points) is darker than `threshold` on every colour channel.
inline bool hasInk(const Image& image, Rect rect, double threshold = 0.5) {
    const double s = image.scale();
    for (int y = std::max(0, int(rect.y() * s)); y < std::min(image.pixelHeight(), int(std::ceil(rect.maxY() * s))); ++y)
        for (int x = std::max(0, int(rect.x() * s)); x < std::min(image.pixelWidth(), int(std::ceil(rect.maxX() * s))); ++x) {
            const Color c = image.bitmap().colorAt(x, y);
            if (c.alpha > 0.5 && c.red < threshold && c.green < threshold && c.blue < threshold) return true;
        }
    return false;
}

class RenderTest : public TestHomeTest {
protected:
    void SetUp() override { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
    void TearDown() override { TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt); }
};

}  // namespace rh::test
