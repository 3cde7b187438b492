// Two steps of each new video frame in the feed's window, beside their plain tools: the window's
// stretch of a 750 x 1334 frame to 469 x 834 window pixels (against copying as many window pixels
// row by row), and the player layer's picture, a 540 x 960 full-range NV12 frame converted and
// grown to 750 x 1334 BGRA (against libswscale's bilinear conversion of the same frame). Printed
// beside their baselines, without goals: the window's figures are app_window_bench's.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/display/FrameStretch.h"
#include "platform/media/PictureScaler.h"
#include "platform/media/PixelBuffer.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

// The window is five eighths of the frame each way, rounded: 468.75 becomes 469 and 833.75 becomes
// 834.
constexpr int kFrameW = 750, kFrameH = 1334, kWindowW = 469, kWindowH = 834;

// An opaque picture whose colours change from pixel to pixel, so scaling has no flat areas to work
// on. Values wrap at 256: pixel (100, 60) gets 44, 44 and 88.
Bitmap busyFrame() {
    Bitmap bm(kFrameW, kFrameH);
    for (int y = 0; y < kFrameH; ++y)
        for (int x = 0; x < kFrameW; ++x)
            bm.setPixel(x, y, {uint8_t((x * 3) & 255), uint8_t((y * 5) & 255), uint8_t((x ^ y) & 255), 255});
    return bm;
}

void BM_WindowStretch(benchmark::State& state) {
    const Bitmap frame = busyFrame();
    std::vector<uint8_t> window(size_t(kWindowW) * kWindowH * 4);
    const PixelArea target{0, 0, kWindowW, kWindowH};
    for (auto _ : state) {
        // Source and buffers are made before the loop, so only the stretch is timed. The rows are
        // packed without padding, 469 * 4 = 1876 bytes each, and the same full-window rectangle
        // serves as both areas.
        stretchFrameInto(frame, target, target, window.data(), kWindowW * 4);
        benchmark::DoNotOptimize(window.data());
    }
}

void BM_WindowCopyBaseline(benchmark::State& state) {
    const Bitmap frame = busyFrame();
    std::vector<uint8_t> window(size_t(kWindowW) * kWindowH * 4);
    for (auto _ : state) {
        // Copies the top left 469 x 834 pixels of the larger frame, which writes as many bytes as
        // the stretch but does no scaling. It goes row by row because a source row is longer than
        // a window row.
        for (int y = 0; y < kWindowH; ++y)
            std::memcpy(window.data() + size_t(y) * kWindowW * 4, frame.row(y), size_t(kWindowW) * 4);
        benchmark::DoNotOptimize(window.data());
    }
}

// Fills both planes of an NV12 buffer with a varying pattern. Offsets use bytesPerRow instead of
// 540, since a plane's rows may be padded.
PixelBufferRef videoFrame() {
    auto pb = PixelBuffer::make(540, 960, PixelFormat::NV12FullRange);
    if (!pb.ok()) return nullptr;
    const PixelBuffer& b = **pb;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 540; ++x)
            b.baseAddress(0)[size_t(y) * size_t(b.bytesPerRow(0)) + size_t(x)] = uint8_t(x ^ y);
    // The chroma plane has half the rows, but still 540 bytes in each: 270 interleaved pairs, one
    // for every 2 x 2 block of luma.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 540; ++x)
            b.baseAddress(1)[size_t(y) * size_t(b.bytesPerRow(1)) + size_t(x)] = uint8_t(x + y);
    return *pb;
}

void BM_GrownVideoPicture(benchmark::State& state) {
    const PixelBufferRef frame = videoFrame();
    PictureScaler scaler;
    Bitmap reuse;
    for (auto _ : state) {
        // The previous picture is moved into the scaler and the result moved back into reuse
        // below, so its storage can serve the next frame as it would during playback. The first
        // pass hands in an empty Bitmap.
        auto bm = scaler.bitmap(*frame, kFrameW, kFrameH, std::move(reuse));
        if (!bm.ok()) {
            state.SkipWithError("conversion failed");
            // SkipWithError does not leave the loop by itself; without the break, the failed
            // result would be dereferenced.
            break;
        }
        reuse = std::move(*bm);
        benchmark::DoNotOptimize(reuse.data());
    }
}

// The same frame converted straight to a given size (the window's pixels of a full-screen video).
void BM_VideoPictureAtSize(benchmark::State& state) {
    const PixelBufferRef frame = videoFrame();
    PictureScaler scaler;
    Bitmap reuse;
    // The size comes from the Args of the registration at the end, width first, then height.
    const int w = int(state.range(0)), h = int(state.range(1));
    for (auto _ : state) {
        auto bm = scaler.bitmap(*frame, w, h, std::move(reuse));
        if (!bm.ok()) {
            state.SkipWithError("conversion failed");
            break;
        }
        reuse = std::move(*bm);
        benchmark::DoNotOptimize(reuse.data());
    }
}

// libswscale alone at a size, with a flag, into rows of a given stride.
void BM_SwsAtSize(benchmark::State& state) {
    const PixelBufferRef frame = videoFrame();
    const int w = int(state.range(0)), h = int(state.range(1)), flags = int(state.range(2));
    // A nonzero fourth argument rounds the row up to a multiple of 64 bytes: for a width of 469,
    // 1876 becomes 1920. Zero keeps the rows packed.
    const int stride = int(state.range(3)) ? (w * 4 + 63) / 64 * 64 : w * 4;
    // The context is allocated empty and configured through options because sws_getContext has no
    // parameters for the colour ranges. All options must be set before sws_init_context.
    SwsContext* c = sws_alloc_context();
    av_opt_set_int(c, "srcw", 540, 0);
    av_opt_set_int(c, "srch", 960, 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(c, "dstw", w, 0);
    av_opt_set_int(c, "dsth", h, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(c, "sws_flags", flags, 0);
    // Marks the source as full range, matching NV12FullRange; read as limited range, its luma
    // would be expanded and the extremes clipped.
    av_opt_set_int(c, "src_range", 1, 0);
    av_opt_set_int(c, "dst_range", 0, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        state.SkipWithError("no libswscale context");
        return;
    }
    // The 64 extra bytes leave room behind the last row.
    std::vector<uint8_t> out(size_t(stride) * size_t(h) + 64);
    // BGRA is packed into a single plane, so only the first pointer and stride are used.
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    for (auto _ : state) {
        // The slice from 0 to 960 is counted in source rows, so one call converts the whole frame
        // whatever the output height.
        sws_scale(c, frame->frame()->data, frame->frame()->linesize, 0, 960, dst, strides);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(c);
}

// The counterpart of BM_GrownVideoPicture: same source frame and same 750 x 1334 output, with the
// context set up outside the timed loop and one output buffer written again and again.
void BM_BilinearConversionBaseline(benchmark::State& state) {
    const PixelBufferRef frame = videoFrame();
    SwsContext* c = sws_alloc_context();
    av_opt_set_int(c, "srcw", 540, 0);
    av_opt_set_int(c, "srch", 960, 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(c, "dstw", kFrameW, 0);
    av_opt_set_int(c, "dsth", kFrameH, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "src_range", 1, 0);
    av_opt_set_int(c, "dst_range", 0, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        state.SkipWithError("no libswscale context");
        return;
    }
    std::vector<uint8_t> out(size_t(kFrameW) * kFrameH * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {kFrameW * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(c, frame->frame()->data, frame->frame()->linesize, 0, 960, dst, stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(c);
}

}  // namespace

BENCHMARK(BM_WindowStretch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowCopyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrownVideoPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BilinearConversionBaseline)->Unit(benchmark::kMicrosecond);
// From the window's exact width to the nearby multiples of 8, 472 and 480, and then the video's
// own size, where nothing has to be scaled.
BENCHMARK(BM_VideoPictureAtSize)->Args({kWindowW, kWindowH})->Args({472, 834})->Args({480, 834})->Args({540, 960})->Unit(benchmark::kMicrosecond);
// The widths from 469 to 480 differ little in pixel count but much in divisibility: 469 is odd,
// while 470, 476, 472 and 480 divide by 2, 4, 8 and 32. The 835 entry changes only the height. All
// of them use packed rows.
BENCHMARK(BM_SwsAtSize)->Args({469, 834, SWS_BILINEAR, 0})->Args({470, 834, SWS_BILINEAR, 0})->Args({472, 834, SWS_BILINEAR, 0})->Args({476, 834, SWS_BILINEAR, 0})->Args({480, 834, SWS_BILINEAR, 0})->Args({480, 835, SWS_BILINEAR, 0})->Args({540, 960, SWS_BILINEAR, 0})->Args({750, 1334, SWS_BILINEAR, 0})->Unit(benchmark::kMicrosecond);
// The measured benchmark comes first and its baseline second; the two at-size benchmarks are left
// out of the comparisons.
RH_BENCH_COMPARE(BM_WindowStretch, BM_WindowCopyBaseline);
RH_BENCH_COMPARE(BM_GrownVideoPicture, BM_BilinearConversionBaseline);
