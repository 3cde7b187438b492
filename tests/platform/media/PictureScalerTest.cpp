// The scaler's picture against libswscale's bilinear conversion of the same frame: the same bytes
// at every size (the feed's 540 x 960 frame grown to 750 x 1334 among them, shrunk, the same size),
// whatever sizes came before.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/PictureScaler.h"
#include "platform/media/PixelBuffer.h"

namespace rh::picture_scaler_test {

// A full-range NV12 frame of moving patterns.
PixelBufferRef pattern(int w, int h) {
    auto pb = PixelBuffer::make(w, h, PixelFormat::NV12FullRange);
    EXPECT_TRUE(pb.ok());
    const PixelBuffer& b = **pb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.baseAddress(0)[size_t(y) * size_t(b.bytesPerRow(0)) + size_t(x)] = uint8_t((x * 7) ^ (y * 3));
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2 * 2; ++x)
            b.baseAddress(1)[size_t(y) * size_t(b.bytesPerRow(1)) + size_t(x)] = uint8_t(x * 5 + y * 11);
    return *pb;
}

// libswscale's bilinear BGRA picture of the frame, as a conversion at any size makes it.
std::vector<uint8_t> bilinear(const PixelBuffer& pb, int w, int h) {
    SwsContext* c = sws_alloc_context();
    av_opt_set_int(c, "srcw", pb.width(), 0);
    av_opt_set_int(c, "srch", pb.height(), 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(c, "dstw", w, 0);
    av_opt_set_int(c, "dsth", h, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "src_range", 1, 0);
    av_opt_set_int(c, "dst_range", 0, 0);
    EXPECT_GE(sws_init_context(c, nullptr, nullptr), 0);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(c, pb.frame()->data, pb.frame()->linesize, 0, pb.height(), dst, dstStride);
    sws_freeContext(c);
    return out;
}

TEST(PictureScalerTest, ThePictureIsLibswscalesBilinearOneAtEverySize) {
    struct Case {
        int frameW, frameH, w, h;
    };
    PictureScaler scaler;
    for (const Case& c : {Case{540, 960, 750, 1334}, Case{540, 960, 540, 960}, Case{540, 960, 300, 534},
                          Case{64, 96, 100, 96}, Case{540, 960, 1080, 1920}, Case{64, 96, 33, 17}}) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " at " << c.w << "x" << c.h);
        const PixelBufferRef frame = pattern(c.frameW, c.frameH);
        auto got = scaler.bitmap(*frame, c.w, c.h);
        ASSERT_TRUE(got.ok());
        ASSERT_EQ(got->width(), c.w);
        ASSERT_EQ(got->height(), c.h);
        const std::vector<uint8_t> want = bilinear(*frame, c.w, c.h);
        int differing = 0;
        for (int y = 0; y < c.h; ++y)
            differing += std::memcmp(got->row(y), want.data() + size_t(y) * size_t(c.w) * 4, size_t(c.w) * 4) != 0;
        EXPECT_EQ(differing, 0) << "rows differing";
    }
}

}  // namespace rh::picture_scaler_test
