// Every frame of an animated picture file (a GIF, or any other picture sequence libav reads) as
// still images with how long each shows, for the kit's frame-list image views. Decodes the whole
// file on the calling thread; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/Image.h"

namespace rh {

struct PictureFrames {
    std::vector<ImagePtr> frames;  // premultiplied, upright, at the scale asked for
    std::vector<double> durations;  // seconds, one per frame
    double totalDuration() const;
};

// The longest side a picture may have, and the most frames kept (the rest are dropped).
inline constexpr int kPictureFramesMaxSide = 4096;
inline constexpr size_t kPictureFramesMaxCount = 1000;
// A frame that names no delay (or one under 20 ms) shows for a tenth of a second, as browsers do.
inline constexpr double kPictureFrameDefaultDuration = 0.1;

// MediaErrorCode::FileNotFound without the file, NotMedia for bytes that are no picture sequence,
// Unsupported for a picture over the size limit, DecodeFailed when no frame decodes.
Result<PictureFrames> decodePictureFrames(const std::string& path, double scale = 1);

}  // namespace rh
