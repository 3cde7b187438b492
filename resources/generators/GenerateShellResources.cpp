// Writes the app shell's bundle pictures and the two onboarding clips:
//   Images/tab_bar_shadow@2x.png, Images/badge_background@2x.png, Images/create_button_new@2x.png,
//   Images/onboarding_lipsync.jpg, Images/onboard_live.jpg, onboarding_lipsync.mp4, onboard_live.mp4
// (the clips: 3 s of a slowly moving band, 180 x 320 at 15 frames per second, no sound).
// Usage: reelhop_generate_shell_resources <resources folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "GeneratedMovie.h"

using namespace rh;

namespace {

// Encoding and writing are checked in one condition, and bytes.ok() has to come first because
// bytes.value() is there only after a successful encode. A failure is reported here and returned
// as false, so main can go on with the remaining pictures.
bool writeShellPicture(const std::string& path, Size size, double scale, bool jpeg,
                       const std::function<void(Canvas&)>& draw) {
    Canvas canvas(size, scale);
    draw(canvas);
    auto image = canvas.makeImage();
    auto bytes = jpeg ? ImageCodec::encodeJPEG(*image, 0.8) : ImageCodec::encodePNG(*image, 9);
    if (!bytes.ok() || !ImageCodec::writeFileAtomically(path, bytes.value()).ok()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A vertical band of `color` that moves across a dark background over the clip.
bool writeOnboardingClip(const std::string& path, Color color) {
    // The band starts at x = 0 and ends near the right edge; shape.frames becomes 15 * 3 = 45,
    // which bandLeft divides by.
    constexpr int kWidth = 180, kHeight = 320, kFps = 15, kSeconds = 3;
    GeneratedMovieShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.fps = kFps;
    shape.frames = kFps * kSeconds;
    return writeGeneratedMovie(path, shape, [&](PixelBuffer& pb, int i) {
        // Whole numbers suffice: 180 / 45 moves the band 4 pixels per frame, from 0 in frame 0 to
        // 176 in frame 44. The band is 45 pixels wide, so from frame 34 (left edge 136) the
        // picture's right edge cuts it off.
        const int bandLeft = (kWidth * i) / shape.frames;
        for (int y = 0; y < kHeight; ++y) {
            // Rows are found through bytesPerRow, as a row in memory may be longer than 4 * kWidth
            // bytes.
            uint8_t* row = pb.baseAddress(0) + y * pb.bytesPerRow(0);
            for (int x = 0; x < kWidth; ++x) {
                const bool band = x >= bandLeft && x < bandLeft + kWidth / 4;
                const double shade = band ? 1.0 : 0.15;
                // The bytes go in as blue, green, red, alpha to match the shape's default BGRA
                // format. A full channel outside the band is 255 * 0.15 = 38.25, stored as 38.
                // Background pixels are written too, otherwise the band of the frame before would
                // remain in the reused buffer.
                row[4 * x + 0] = uint8_t(255 * color.blue * shade);
                row[4 * x + 1] = uint8_t(255 * color.green * shade);
                row[4 * x + 2] = uint8_t(255 * color.red * shade);
                row[4 * x + 3] = 255;
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string images = root + "/Images";
    // Creating Images creates the root folder as well, which the clips are written into directly.
    std::filesystem::create_directories(images);
    const Color pink = Color::rgb255(255, 15, 80);
    const Color teal = Color::rgb255(25, 185, 154);
    // `ok &=` evaluates its right side even after a failure, so one bad file does not stop the
    // others; the exit code is then 1.
    bool ok = true;
    // Darker towards the bottom, under the transparent bar over the feed.
    ok &= writeShellPicture(images + "/tab_bar_shadow@2x.png", Size(320, 49), 2, false, [](Canvas& c) {
        // One-point rows with alpha 0 at y = 0, 0.25 at y = 24 and 0.5 at y = 48, the last row.
        for (int y = 0; y < 49; ++y) c.fillRect(Rect(0, y, 320, 1), Color::black(0.5 * y / 48.0));
    });
    ok &= writeShellPicture(images + "/badge_background@2x.png", Size(20, 20), 2, false,
                            [&](Canvas& c) { c.fillEllipse(Rect(0, 0, 20, 20), pink); });
    // A rounded pink button with a white plus.
    ok &= writeShellPicture(images + "/create_button_new@2x.png", Size(52, 36), 2, false, [&](Canvas& c) {
        // Two circles with centres at x = 18 and x = 34 form the round ends, and the rectangle
        // from 18 to 34 fills the gap between them. The plus comes last to lie on top; both its
        // bars are centred on (26, 18).
        c.fillEllipse(Rect(0, 0, 36, 36), pink);
        c.fillEllipse(Rect(16, 0, 36, 36), pink);
        c.fillRect(Rect(18, 0, 16, 36), pink);
        c.fillRect(Rect(24, 10, 4, 16), Color::white());
        c.fillRect(Rect(18, 16, 16, 4), Color::white());
    });
    for (const auto& [name, color] : {std::pair<const char*, Color>{"onboarding_lipsync", pink}, {"onboard_live", teal}}) {
        ok &= writeShellPicture(images + "/" + name + ".jpg", Size(320, 568), 1, true, [&](Canvas& c) {
            c.clear(Color::black());
            // 71 stripes of 8 points fade the colour in over black, from alpha 0 at the top to 560
            // / 568 (about 0.99) at the bottom. The divisor must be a double, since whole-number
            // division would give 0 for every stripe.
            for (int y = 0; y < 568; y += 8) c.fillRect(Rect(0, y, 320, 8), Color::rgba(color.red, color.green, color.blue, y / 568.0));
        });
        if (!writeOnboardingClip(root + "/" + name + ".mp4", color)) {
            std::fprintf(stderr, "could not write %s.mp4\n", name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
