// Writes the stand-alone viewer's bundle resources:
//   shake.mp4 (the shake introduction: a phone outline rocking left and right over a white ground,
//   540 x 960, 2 s at 15 frames per second, no sound), Images/feed_top_shadow@2x.png (320 x 220
//   points: black fading to clear downwards).
// Usage: reelhop_generate_feed_resources <resources folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "GeneratedMovie.h"
#include "GeneratedPicture.h"

using namespace rh;

namespace {

bool writeShakeClip(const std::string& path) {
    constexpr int kWidth = 540, kHeight = 960, kFps = 15, kSeconds = 2;
    GeneratedMovieShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.fps = kFps;
    shape.frames = kFps * kSeconds;
    return writeGeneratedMovie(path, shape, [&](PixelBuffer& pb, int i) {
        // The phone: a dark rounded-less outline 160 x 280 in the lower half, swinging 60 px.
        const double phase = std::sin(2 * M_PI * double(i) / double(shape.frames) * 2);
        const int left = kWidth / 2 - 80 + int(60 * phase), top = kHeight - 460;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = pb.baseAddress(0) + y * pb.bytesPerRow(0);
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= left && x < left + 160 && y >= top && y < top + 280;
                const bool screen = x >= left + 12 && x < left + 148 && y >= top + 30 && y < top + 240;
                const uint8_t v = !inside ? 255 : (screen ? 220 : 40);
                row[4 * x + 0] = v;
                row[4 * x + 1] = v;
                row[4 * x + 2] = v;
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
    std::filesystem::create_directories(images);
    bool ok = writeShakeClip(root + "/shake.mp4");
    if (!ok) std::fprintf(stderr, "cannot write shake.mp4\n");
    ok = generators::writeGeneratedPicture(images, "feed_top_shadow", Size(320, 220), [](Canvas& c) {
             for (int y = 0; y < 220; ++y) c.fillRect(Rect(0, y, 320, 1), Color::black(0.45 * (1.0 - y / 220.0)));
         }) && ok;
    return ok ? 0 : 1;
}
