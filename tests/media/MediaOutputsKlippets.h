// Klippet movies for the output tests: 540 x 960 portrait pictures whose quarters carry four
// colours below the frame-index stamp, 10 frames a second, with the stepping tone; and a reader of
// pixels (averaged over a small square, so that compression does not matter).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/media/SyntheticMedia.h"

namespace rh::test {

// Movies written here let a test tell from a pixel's colour which part of the source picture it
// came from. The painter fills the area below the stamp by quarter, and a composition is later
// read back as a single BGRA frame. Colours sampled from that frame are compared within a
// tolerance, either with a quarter's colour or with a computed mix of two layers.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
// Any two of the four colours differ by 190 in at least one channel, far beyond the default
// tolerance of 16, so a match cannot be mistaken for another quarter.
inline constexpr Rgb kQuarterTopLeft{220, 30, 30};
inline constexpr Rgb kQuarterTopRight{30, 200, 30};
inline constexpr Rgb kQuarterBottomLeft{30, 30, 220};
inline constexpr Rgb kQuarterBottomRight{220, 220, 30};
// Rows above this carry the frame stamp.
inline constexpr int kStampRows = 200;

// The middle lines belong to the right and bottom quarters: in a 540 x 960 picture x = 269 is left
// and x = 270 is right.
inline Rgb quarterColour(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? kQuarterTopLeft : kQuarterTopRight;
    return x < w / 2 ? kQuarterBottomLeft : kQuarterBottomRight;
}

inline Status writeQuarterMovie(const std::string& path, double seconds, int width = 540, int height = 960,
                                bool audio = true) {
    SyntheticMovie spec;
    spec.width = width;
    spec.height = height;
    spec.fps = 10;
    // Rounds to the nearest whole frame: 1.26 s gives 13 frames.
    spec.frames = int(std::lround(seconds * 10));
    spec.audioSeconds = audio ? -1 : 0;
    spec.paint = [](PixelBuffer& pb, int index) {
        paintFrameIndex(pb, index);
        const int w = pb.width(), h = pb.height();
        // Starts below the stamp so as not to paint over it. A picture of 200 rows or fewer gets
        // no quarter colours at all.
        for (int y = std::min(kStampRows, h); y < h; ++y) {
            // Steps by bytesPerRow rather than width * 4, because rows may be padded.
            uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
            for (int x = 0; x < w; ++x) {
                const Rgb c = quarterColour(x, y, w, h);
                row[x * 4 + 0] = uint8_t(c.b), row[x * 4 + 1] = uint8_t(c.g), row[x * 4 + 2] = uint8_t(c.r);
                row[x * 4 + 3] = 255;
            }
        }
    };
    return writeSyntheticMovie(path, spec);
}

// The average colour of the 7 x 7 square around (x, y) of a BGRA picture.
inline Rgb averageAround(const PixelBuffer& pb, int x, int y) {
    int64_t r = 0, g = 0, b = 0, n = 0;
    // The square is clipped to the picture: around (0, 0) it shrinks to 4 x 4, and `n` counts just
    // the pixels read.
    for (int yy = std::max(0, y - 3); yy <= std::min(pb.height() - 1, y + 3); ++yy) {
        const uint8_t* row = pb.baseAddress(0) + size_t(yy) * size_t(pb.bytesPerRow(0));
        for (int xx = std::max(0, x - 3); xx <= std::min(pb.width() - 1, x + 3); ++xx, ++n) {
            b += row[xx * 4 + 0], g += row[xx * 4 + 1], r += row[xx * 4 + 2];
        }
    }
    // A point so far outside that no pixel is left gives black instead of a division by zero.
    if (n == 0) return {};
    return {int(r / n), int(g / n), int(b / n)};
}

// The limit is inclusive and holds per channel: with the default, 204 matches 220 but 203 does
// not.
inline ::testing::AssertionResult colourNear(const Rgb& actual, const Rgb& expected, int tolerance = 16) {
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") is not near ("
                                         << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

// The expected colour of a layer over an opaque one: red 220 at alpha 0.5 over red 30 gives 125.
// Alpha must lie in 0 to 1, as nothing is clamped.
inline Rgb blend(const Rgb& top, double alpha, const Rgb& below) {
    return {int(std::lround(top.r * alpha + below.r * (1 - alpha))), int(std::lround(top.g * alpha + below.g * (1 - alpha))),
            int(std::lround(top.b * alpha + below.b * (1 - alpha)))};
}

// The frame of `asset` composed by `composition` at or after `seconds` (BGRA).
inline PixelBufferRef composedFrame(const AssetRef& asset, const VideoComposition& composition, double seconds) {
    // Returns nullptr if any stage fails or no frame comes out. The range is one second long, but
    // just its first frame is copied.
    auto reader = AssetReader::make(asset);
    if (!reader.ok()) return nullptr;
    // BGRA matches the byte order that averageAround reads.
    auto output = AssetReaderVideoCompositionOutput::make(asset->tracksWithMediaType(MediaType::Video),
                                                          Value{{std::string(kPixelFormatKey), Value("BGRA")}});
    if (!output.ok()) return nullptr;
    (*output)->setVideoComposition(composition);
    (*reader)->addOutput(*output);
    (*reader)->setTimeRange(MediaTimeRange::make(MediaTime::makeWithSeconds(seconds, 600), MediaTime::make(1, 1)));
    if (!(*reader)->startReading()) return nullptr;
    auto sample = (*output)->copyNextSampleBuffer();
    return sample ? sample->imageBuffer() : nullptr;
}

}  // namespace rh::test
