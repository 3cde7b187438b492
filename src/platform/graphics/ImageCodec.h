// ImageCodec: encoded pictures to and from `Image` (PNG and JPEG through OpenCV, WebP still and
// animated through libwebp). The bytes decide the format, never a name or a content type. Headers
// are read first so an image over the limits is refused before any pixel is allocated; a truncated
// file (a JPEG without its end marker, a PNG without its end chunk, a short WebP) is refused rather
// than shown half grey. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/GraphicsError.h"
#include "platform/graphics/Image.h"

namespace rh {

enum class ImageFormat { Unknown, JPEG, PNG, WebP, GIF };

const char* imageFormatName(ImageFormat format);

struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;       // stored pixels (before the orientation tag)
    int height = 0;
    bool animated = false;
    int frameCount = 1;
    ImageOrientation orientation = ImageOrientation::Up;  // a JPEG's EXIF tag
};

struct ImageDecodeLimits {
    int maxSide = 16384;                 // pixels a side
    int64_t maxPixels = 50'000'000;      // width x height
};

class ImageCodec {
public:
    static ImageFormat formatOfData(std::span<const uint8_t> bytes);
    // Format, size, animation and orientation from the header alone.
    static Result<ImageHeader> readHeader(std::span<const uint8_t> bytes);
    // The whole picture (an animated WebP: its first frame decoded, the rest on demand).
    static Result<ImagePtr> decode(std::span<const uint8_t> bytes, double scale = 1, ImageDecodeLimits limits = {});
    static Result<ImagePtr> decodeFile(const std::string& path, double scale = 1, ImageDecodeLimits limits = {});
    // Frame `index` of an animated WebP.
    static Result<ImagePtr> decodeAnimatedFrame(std::span<const uint8_t> bytes, size_t index, double scale = 1);

    // Encoders write the upright pixels (the orientation is applied, not tagged).
    static Result<std::vector<uint8_t>> encodePNG(const Image& image);
    // `compressionLevel` 0 (fastest) ... 9 (smallest); the one above uses OpenCV's default.
    static Result<std::vector<uint8_t>> encodePNG(const Image& image, int compressionLevel);
    // `quality` 0..1; transparent pixels end up over black (JPEG has no alpha).
    static Result<std::vector<uint8_t>> encodeJPEG(const Image& image, double quality);
    // `quality` 0..1; 1 writes lossless.
    static Result<std::vector<uint8_t>> encodeWebP(const Image& image, double quality);
    // Frames of one size with their durations in seconds, looping forever.
    static Result<std::vector<uint8_t>> encodeAnimatedWebP(const std::vector<ImagePtr>& frames,
                                                           const std::vector<double>& durations, double quality);

    // Writes `bytes` to a temporary file beside `path`, then renames it into place (mode 0644).
    static Status writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);
};

}  // namespace rh
