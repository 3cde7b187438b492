// Internal to the media layer (includes libav): converts and scales frames between pixel formats
// with libswscale, keeping one cached context for the current pair of shapes. The colour range of
// both sides is honoured (video range 16-235 or full range); YUV uses BT.709 coefficients when the
// frame says so and BT.601 otherwise. One owner thread at a time.
#pragma once

#include "platform/media/LibavSupport.h"

namespace rh {

class PixelConverter {
public:
    // Converts `src` into `dst`, whose width, height, format, colour range and planes are set.
    Status convert(const AVFrame* src, AVFrame* dst);
    void setFlags(int swsFlags) { flags_ = swsFlags; }

private:
    struct Key {
        int sw = 0, sh = 0, sf = -1, sr = 0, ss = 0, dw = 0, dh = 0, df = -1, dr = 0, ds = 0;
        bool operator==(const Key&) const = default;
    };
    libav::SwsContextPtr ctx_;
    Key key_;
    int flags_ = SWS_BILINEAR;
};

}  // namespace rh
