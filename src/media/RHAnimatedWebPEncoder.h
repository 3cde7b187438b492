// RHAnimatedWebPEncoder: an animated WebP image made of whole-canvas frames, over libwebp.
//
// Every frame is a lossy picture of the default preset at quality 80 with compression method 4,
// imported from the frame's RGBA pixels; in the animation each frame lies at the canvas origin for
// its duration, is not blended with the previous one and is disposed to the background. The
// animation loops `loopCount` times (0: endlessly) over background colour 0 (transparent black). A
// single frame is written as one still WebP picture. The canvas is the largest frame.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/Bitmap.h"

namespace rh {

class RHAnimatedWebPEncoder {
public:
    static constexpr float kQuality = 80;
    static constexpr int kMethod = 4;

    explicit RHAnimatedWebPEncoder(int loopCount = 0) : loopCount_(loopCount) {}
    ~RHAnimatedWebPEncoder();
    RHAnimatedWebPEncoder(const RHAnimatedWebPEncoder&) = delete;
    RHAnimatedWebPEncoder& operator=(const RHAnimatedWebPEncoder&) = delete;

    // Encodes the frame at once (premultiplied BGRA, as every picture here). False when libwebp
    // refuses it (an empty or oversized picture).
    bool addFrame(const Bitmap& frame, double durationSeconds);
    // Adds frame `index` again (its encoded picture, not encoded twice); false for a bad index.
    bool repeatFrame(size_t index, double durationSeconds);
    size_t frameCount() const { return frames_.size(); }
    // The file's bytes; nullopt when there is nothing to write or the container cannot be made.
    std::optional<std::vector<uint8_t>> finalize();

private:
    struct EncodedFrame {
        std::vector<uint8_t> bitstream;
        int width = 0;
        int height = 0;
        int durationMs = 0;
    };
    int loopCount_;
    std::vector<EncodedFrame> frames_;
};

}  // namespace rh
