// What a page shows, drawn by the renderer: pixels read back from a screenshot of the window at the
// places the page's markup puts its heading, block, picture and link, and the link tapped where it
// is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "WebTestSupport.h"
#include "platform/render/Renderer.h"

namespace rh::test {
namespace {

using ::testing::ElementsAre;

// The heading's box is (10, 30, 300, 30): margins 30 above, 10 at the sides and below, its height
// fixed. The block follows at (30, 70, 120, 60); the picture (60 x 40, one colour per quarter) is
// centred in the next box, at (130, 130); the link's line starts at y 180.
constexpr const char* kDrawnPage = R"(<html><body style="margin: 0">
<h1 style="font-size: 20px; height: 30px; margin: 30px 10px 10px 10px">Heading</h1>
<div style="background-color: #20a060; width: 120px; height: 60px; margin-left: 30px"></div>
<div style="text-align: center"><img src="quarters.png"></div>
<p style="margin: 10px 0 0 0"><a href="next.html">Next page</a></p>
</body></html>)";

const Color kBlockColor = Color::rgb255(0x20, 0xa0, 0x60);
const Color kTopLeft = Color::rgb255(230, 40, 40);
const Color kTopRight = Color::rgb255(250, 200, 20);
const Color kBottomLeft = Color::rgb255(40, 180, 70);
const Color kBottomRight = Color::rgb255(120, 60, 200);

// A 60 x 40 PNG, one colour per quarter: a picture drawn mirrored, turned or stretched reads wrong.
std::string quartersPng() {
    Bitmap bitmap(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            Color c = y < 20 ? (x < 30 ? kTopLeft : kTopRight) : (x < 30 ? kBottomLeft : kBottomRight);
            bitmap.setPixel(x, y, PixelBGRA{uint8_t(std::lround(c.blue * 255)), uint8_t(std::lround(c.green * 255)),
                                            uint8_t(std::lround(c.red * 255)), 255});
        }
    auto bytes = ImageCodec::encodePNG(*Image::fromBitmap(std::move(bitmap)));
    return std::string(bytes->begin(), bytes->end());
}

// The device pixel under a window point.
Color shotColorAt(const Image& shot, Point p) {
    const int x = int(std::floor(p.x * shot.scale())), y = int(std::floor(p.y * shot.scale()));
    if (x < 0 || y < 0 || x >= shot.pixelWidth() || y >= shot.pixelHeight()) return Color::clear();
    return shot.bitmap().colorAt(x, y);
}

std::string channels(Color c) {
    std::ostringstream s;
    s << "(" << std::lround(c.red * 255) << "," << std::lround(c.green * 255) << "," << std::lround(c.blue * 255) << ","
      << std::lround(c.alpha * 255) << ")";
    return s.str();
}

::testing::AssertionResult within2(Color actual, Color expected) {
    auto off = [](double a, double b) { return std::fabs(a - b) * 255 > 2 + 1e-9; };
    if (off(actual.red, expected.red) || off(actual.green, expected.green) || off(actual.blue, expected.blue) ||
        off(actual.alpha, expected.alpha))
        return ::testing::AssertionFailure() << "got " << channels(actual) << ", expected " << channels(expected);
    return ::testing::AssertionSuccess();
}

// The smallest rectangle (window points) holding every device pixel of `shot` at or below `top`
// that `pick` selects; empty when none does.
Rect boundsOfPixels(const Image& shot, double top, const std::function<bool(Color)>& pick) {
    const double s = shot.scale();
    int minX = shot.pixelWidth(), minY = shot.pixelHeight(), maxX = -1, maxY = -1;
    for (int y = int(top * s); y < shot.pixelHeight(); ++y)
        for (int x = 0; x < shot.pixelWidth(); ++x)
            if (pick(shot.bitmap().colorAt(x, y))) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    if (maxX < 0) return Rect();
    return Rect(minX / s, minY / s, (maxX + 1 - minX) / s, (maxY + 1 - minY) / s);
}

std::string rectText(const Rect& r) {
    std::ostringstream s;
    s << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
    return s.str();
}

::testing::AssertionResult holds(const Rect& outer, const Rect& inner) {
    if (inner.x() >= outer.x() && inner.y() >= outer.y() && inner.maxX() <= outer.maxX() &&
        inner.maxY() <= outer.maxY())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << rectText(inner) << " reaches outside " << rectText(outer);
}

// Text ink: dark on every channel.
bool isInk(Color c) { return c.alpha > 0.5 && c.red < 0.5 && c.green < 0.5 && c.blue < 0.5; }
// The link's blue.
bool isLinkBlue(Color c) { return c.alpha > 0.5 && c.red < 0.3 && c.green < 0.3 && c.blue > 0.6; }

class WebDrawingTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        installRenderingHooks();
    }
};

TEST_F(WebDrawingTest, ThePageIsDrawnWhereItsMarkupPutsItAndItsLinkIsTappedWhereItShows) {
    routeHtml("/drawn.html", kDrawnPage);
    server_.routeText("GET", "/quarters.png", 200, quartersPng(), "image/png");
    routeHtml("/next.html", "<p>Second</p>");
    web_->loadRequest(HttpRequest(server_.url("/drawn.html")));
    ASSERT_TRUE(waitForFinish());
    web_->layoutPageIfNeeded();
    delegate_->take();

    ImagePtr shot = driver_.screenshot();
    ASSERT_TRUE(shot) << "no renderer behind the driver";
    ASSERT_EQ(shot->pixelWidth(), int(std::lround(320 * shot->scale())));

    // Named points, in window points (the web view fills the window), with the colour each shows.
    struct Probe {
        const char* name;
        Point at;
        Color expected;
    };
    const Probe probes[] = {
        {"block, centre", {90, 100}, kBlockColor},
        {"block, inside its top left corner", {31, 71}, kBlockColor},
        {"block, inside its bottom right corner", {149, 129}, kBlockColor},
        {"page, left of the block", {28, 100}, Color::white()},
        {"page, right of the block", {152, 100}, Color::white()},
        {"page, between heading and block", {90, 65}, Color::white()},
        {"picture, top left quarter", {145, 140}, kTopLeft},
        {"picture, top right quarter", {175, 140}, kTopRight},
        {"picture, bottom left quarter", {145, 160}, kBottomLeft},
        {"picture, bottom right quarter", {175, 160}, kBottomRight},
        {"picture, inside its top left corner", {131, 131}, kTopLeft},
        {"picture, inside its bottom right corner", {189, 169}, kBottomRight},
        {"page, left of the picture", {127, 150}, Color::white()},
        {"page, right of the picture", {193, 150}, Color::white()},
        {"page, under everything", {160, 400}, Color::white()},
    };
    for (const Probe& probe : probes)
        EXPECT_TRUE(within2(shotColorAt(*shot, probe.at), probe.expected))
            << probe.name << " at (" << probe.at.x << ", " << probe.at.y << ")";

    // The heading's ink: inside its box, across most of its text, and nowhere else on the page
    // (below the status bar: every other colour on the page is light or coloured).
    auto heading = textView("Heading");
    ASSERT_TRUE(heading);
    const Rect headingText = frameOf(*heading);
    const Rect ink = boundsOfPixels(*shot, 20, isInk);
    ASSERT_FALSE(ink.isEmpty()) << "no text drawn";
    EXPECT_TRUE(holds(Rect(10, 30, 300, 30), ink)) << "the heading's box";
    EXPECT_TRUE(holds(headingText.insetBy(-1, -1), ink)) << "the heading's text";
    EXPECT_LT(ink.x(), 14);
    EXPECT_GT(ink.width(), headingText.width() * 0.7);
    EXPECT_GT(ink.height(), 8) << "20 pt letters";

    // The link is drawn in its blue on the line after the picture; a tap where it shows follows it.
    auto link = textView("Next page");
    ASSERT_TRUE(link);
    const Rect blue = boundsOfPixels(*shot, 20, isLinkBlue);
    ASSERT_FALSE(blue.isEmpty()) << "no link drawn";
    EXPECT_GE(blue.y(), 180);
    EXPECT_TRUE(holds(frameOf(*link).insetBy(-1, -1), blue)) << "the link's text";
    ASSERT_TRUE(driver_.tapAt(Point{blue.midX(), blue.midY()}).ok());
    ASSERT_TRUE(waitForFinish(2));
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start link clicked " + server_.url("/next.html"), "did-start",
                                               "did-finish"));
    web_->layoutPageIfNeeded();

    // The next page replaces the picture: no block, no picture, its own text.
    ImagePtr next = driver_.screenshot();
    ASSERT_TRUE(next);
    EXPECT_TRUE(within2(shotColorAt(*next, {90, 100}), Color::white()));
    EXPECT_TRUE(within2(shotColorAt(*next, {145, 140}), Color::white()));
    EXPECT_FALSE(boundsOfPixels(*next, 20, isInk).isEmpty());
}

}  // namespace
}  // namespace rh::test
