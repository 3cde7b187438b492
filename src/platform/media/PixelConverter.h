// Internal to the media layer (includes libav): converts and scales frames between pixel formats
// with libswscale, keeping one cached context for the current pair of shapes. The colour range of
// both sides is honoured (video range 16-235 or full range); YUV uses BT.709 coefficients when the
// frame says so and BT.601 otherwise. Between two YUV frames of different matrices (which
// libswscale does not convert) the picture goes through BGRA. Planar 4:2:0 to NV12 of the same size
// across ranges (a decoder's video-range picture into a player's '420f' buffer) goes through tables
// per plane learnt from libswscale once per shape: the same output, several times faster; where an
// affine form in 16-bit lanes gives every entry of the tables (checked once when they are learnt),
// through that form, many samples at a time. One owner thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/media/LibavSupport.h"

namespace rh {

// The YCbCr matrix a frame's colour space names, as the converter reads it: 709, 2020, else 601.
int yuvMatrixOfColorspace(int avColorspace);
// The settings' matrix names ("ITU_R_709_2", "ITU_R_601_4") and the colour space a frame carries for
// them: BT.709 tagged, BT.601 left unspecified (how our pictures have always been read).
int colorspaceOfMatrixName(std::string_view name);
std::string_view matrixNameOfColorspace(int avColorspace);
// Whether a frame's format is YUV (not RGB, gray or paletted).
bool isYuvFormat(int avPixelFormat);

class PixelConverter {
public:
    // Converts `src` into `dst`, whose width, height, format, colour range and planes are set.
    Status convert(const AVFrame* src, AVFrame* dst);
    void setFlags(int swsFlags) { flags_ = swsFlags; }

    // Output value per input value of each plane. Where every plane's table is also given by
    //   out = min(255, clamp(((in * 256 * mul) >> 16) + add, 0, 65535) >> shift)
    // (found and checked over all 256 values when learnt), that arithmetic runs on 16-bit lanes
    // of vectors, many samples at a time, instead of a table read per sample; shift 0: it does not.
    struct Affine {
        uint16_t mul = 0;
        int32_t add = 0;
        int shift = 0;
    };
    struct RangeTables {
        uint8_t y[256];
        uint8_t u[256];
        uint8_t v[256];
        Affine ya, ua, va;
    };

private:
    Status convertDirectly(const AVFrame* src, AVFrame* dst);
    static void convertByTables(const AVFrame* src, AVFrame* dst, const RangeTables& tables);
    struct Key {
        int sw = 0, sh = 0, sf = -1, sr = 0, ss = 0, dw = 0, dh = 0, df = -1, dr = 0, ds = 0;
        bool operator==(const Key&) const = default;
    };
    libav::SwsContextPtr ctx_;
    Key key_;
    int flags_ = SWS_BILINEAR;
    Key tablesKey_;
    int tablesFlags_ = -1;
    std::shared_ptr<const RangeTables> tables_;
    // YUV to YUV across matrices: BGRA at the destination's size, then the matrix of `dst`.
    libav::FramePtr viaRgb_;
    std::unique_ptr<PixelConverter> second_;
};

}  // namespace rh
