// One frame of the slideshow's layer tree at the klippet size (540x960): the blurred first photo
// filling the frame, the 60 % black dimming over it and the photo on top (aspect-filled into its
// 540x540 square), drawn by the video compositor's layer drawing over a black frame; against
// OpenCV making the same picture (bilinear resize of the blurred photo, the dimming as one scale of
// every byte, the photo resized into its square). Argument: the photos' width, 540 (photos of the
// frame's size, drawn one to one) or 720 (720x960 photos, scaled).
#include <benchmark/benchmark.h>

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/RHPhotoVideoManager.h"
#include "platform/graphics/Canvas.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

// A photo of `width` x 960 with edges and gradients.
ImagePtr slideshowPhoto(int width, int seed) {
    Bitmap b(width, 960);
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < width; ++x)
            b.setPixel(x, y, PixelBGRA{uint8_t((x + seed * 40) % 256), uint8_t(y / 4), uint8_t(((x / 60 + y / 60) % 2) * 200), 255});
    return Image::fromBitmap(std::move(b));
}

void BM_SlideshowFrameOurs(benchmark::State& state) {
    RHPhotoVideoManager maker;
    const int width = int(state.range(0));
    maker.photos = {slideshowPhoto(width, 0), slideshowPhoto(width, 1), slideshowPhoto(width, 2)};
    auto composition = MutableComposition::make();
    VideoComposition vc = maker.buildDefaultCompositionFor(*composition);
    const ImagePtr black = Image::fromBitmap(Bitmap(int(vc.renderSize.width), int(vc.renderSize.height), Color::black()));
    int frame = 0;
    for (auto _ : state) {
        Canvas canvas(vc.renderSize);
        vc.animationTool->render(canvas, *black, double(frame++ % 450) / 30);
        benchmark::DoNotOptimize(canvas.bitmap().data());
    }
}

void BM_SlideshowFrameBaseline(benchmark::State& state) {
    RHPhotoVideoManager maker;
    const ImagePtr photo = slideshowPhoto(int(state.range(0)), 0);
    maker.photos = {photo};
    auto composition = MutableComposition::make();
    VideoComposition vc = maker.buildDefaultCompositionFor(*composition);
    const int w = int(vc.renderSize.width), h = int(vc.renderSize.height);
    const Image& blurred = *vc.animationTool->parentLayer()->sublayers()[1]->contents;
    const cv::Mat backdrop(blurred.pixelHeight(), blurred.pixelWidth(), CV_8UC4, const_cast<uint8_t*>(blurred.bitmap().data()),
                           blurred.bitmap().bytesPerRow());
    const cv::Mat picture(photo->pixelHeight(), photo->pixelWidth(), CV_8UC4, const_cast<uint8_t*>(photo->bitmap().data()),
                          photo->bitmap().bytesPerRow());
    // Aspect fill: both scale to the frame's height (960), the photo's square is cut from its middle.
    const double fill = std::max(double(w) / backdrop.cols, double(h) / backdrop.rows);
    const cv::Rect square(0, (h - w) / 2, w, w);
    for (auto _ : state) {
        cv::Mat out(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        cv::Mat scaled;
        cv::resize(backdrop, scaled, cv::Size(), fill, fill, cv::INTER_LINEAR);
        scaled(cv::Rect((scaled.cols - w) / 2, (scaled.rows - h) / 2, w, h)).convertTo(out, -1, 0.4);
        cv::Mat photoScaled;
        cv::resize(picture, photoScaled, cv::Size(), double(w) / picture.cols, double(w) / picture.cols, cv::INTER_LINEAR);
        photoScaled(cv::Rect(0, (photoScaled.rows - w) / 2, w, w)).copyTo(out(square));
        benchmark::DoNotOptimize(out.data);
    }
}

BENCHMARK(BM_SlideshowFrameOurs)->Arg(540)->Arg(720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlideshowFrameBaseline)->Arg(540)->Arg(720)->Unit(benchmark::kMillisecond)->UseRealTime();
RH_BENCH_COMPARE(BM_SlideshowFrameOurs, BM_SlideshowFrameBaseline);

}  // namespace
