/*
 * Turns bitmaps into compressed WebP pictures one at a time and packs them into one file at the
 * end. addFrame converts the pixels, encodes them and appends the result to frames_; repeatFrame
 * appends a copy of an entry already there, so its index counts added and repeated frames alike.
 * finalize reads the list without emptying it, so more frames may follow and it may run again.
 */
#include "media/RHAnimatedWebPEncoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>

namespace rh {

RHAnimatedWebPEncoder::~RHAnimatedWebPEncoder() = default;

namespace animated_webp_encoder {

// Premultiplied BGRA to straight RGBA, which is what libwebp imports.
std::vector<uint8_t> straightRGBA(const Bitmap& frame) {
    const int w = frame.width(), h = frame.height();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = frame.row(y);
        // The output rows are packed at w * 4 bytes, the stride addFrame passes to libwebp, while
        // source rows are found through row(y).
        uint8_t* dst = rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            const int a = src[3];
            // Opaque pixels need no division and alpha 0 would divide by zero, so both only have
            // their channels reordered.
            if (a == 255 || a == 0) {
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
            } else {
                // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
                // A colour above its alpha would pass 255, hence the cap.
                dst[0] = uint8_t(std::min(255, (src[2] * 255 + a / 2) / a));
                dst[1] = uint8_t(std::min(255, (src[1] * 255 + a / 2) / a));
                dst[2] = uint8_t(std::min(255, (src[0] * 255 + a / 2) / a));
            }
            dst[3] = uint8_t(a);
        }
    }
    return rgba;
}

}  // namespace animated_webp_encoder

bool RHAnimatedWebPEncoder::addFrame(const Bitmap& frame, double durationSeconds) {
    if (frame.width() <= 0 || frame.height() <= 0) return false;
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, kQuality)) return false;
    config.method = kMethod;
    if (!WebPValidateConfig(&config)) return false;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    picture.width = frame.width();
    picture.height = frame.height();
    // Selects YUV input for the lossy encoder, so the import below converts the RGBA pixels.
    picture.use_argb = 0;
    const std::vector<uint8_t> rgba = animated_webp_encoder::straightRGBA(frame);
    WebPMemoryWriter writer;
    // Initialised before anything can fail, because the clear at the end runs on both paths.
    WebPMemoryWriterInit(&writer);
    bool ok = WebPPictureImportRGBA(&picture, rgba.data(), frame.width() * 4) != 0;
    if (ok) {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        ok = WebPEncode(&config, &picture) != 0;
    }
    // Only a finished picture is stored, so a failed call leaves the earlier frames and their
    // indexes as they were.
    if (ok) {
        EncodedFrame f;
        f.bitstream.assign(writer.mem, writer.mem + writer.size);
        f.width = frame.width();
        f.height = frame.height();
        f.durationMs = int(std::lround(durationSeconds * 1000));
        frames_.push_back(std::move(f));
    }
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return ok;
}

bool RHAnimatedWebPEncoder::repeatFrame(size_t index, double durationSeconds) {
    if (index >= frames_.size()) return false;
    // Works on a copy, so the repeated entry gets its own duration and the original keeps its own.
    EncodedFrame f = frames_[index];
    f.durationMs = int(std::lround(durationSeconds * 1000));
    frames_.push_back(std::move(f));
    return true;
}

std::optional<std::vector<uint8_t>> RHAnimatedWebPEncoder::finalize() {
    if (frames_.empty()) return std::nullopt;
    // A lone picture goes out without the container, so its duration and the loop count are
    // dropped.
    if (frames_.size() == 1) return frames_.front().bitstream;
    WebPMux* mux = WebPMuxNew();
    if (!mux) return std::nullopt;
    bool ok = true;
    int canvasW = 0, canvasH = 0;
    for (const EncodedFrame& f : frames_) {
        WebPMuxFrameInfo info{};
        info.bitstream.bytes = f.bitstream.data();
        info.bitstream.size = f.bitstream.size();
        info.x_offset = 0;
        info.y_offset = 0;
        info.duration = f.durationMs;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
        info.blend_method = WEBP_MUX_NO_BLEND;
        // The 1 makes the mux copy the bitstream. After one failure the ok chain skips the
        // remaining mux calls, but the cleanup below still runs.
        ok = ok && WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
        canvasW = std::max(canvasW, f.width);
        canvasH = std::max(canvasH, f.height);
    }
    WebPMuxAnimParams params{};
    params.bgcolor = 0;
    params.loop_count = loopCount_;
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    ok = ok && WebPMuxSetCanvasSize(mux, canvasW, canvasH) == WEBP_MUX_OK;
    WebPData assembled;
    WebPDataInit(&assembled);
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    std::optional<std::vector<uint8_t>> out;
    // The bytes are copied out first, since WebPDataClear frees them.
    if (ok && assembled.size > 0) out.emplace(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

}  // namespace rh
