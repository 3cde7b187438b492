// The swipeable filter view's redraw during a swipe: a 540x960 frame split at the middle between two
// colour-cube groups (each filters only its half), drawn into the view's picture, against one
// colour cube over the whole frame drawn straight with the filter layer. Goal: at most 1.2x.
#include <benchmark/benchmark.h>

#include "capture/CaptureScenes.h"
#include "capture/VFSwipeableFilterView.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "support/BenchMain.h"
#include "support/WarmCube.h"

namespace rh::swipeable_filter_bench {

constexpr int kWidth = 540, kHeight = 960;

FilterRef cubeFilter() {
    auto filter = *Filter::make("CIColorCube");
    (void)filter->setValue(64.0, "inputCubeDimension");
    (void)filter->setValue(bench::warmCube(), "inputCubeData");
    return filter;
}

FilterImage noisyFrame() {
    Bitmap pixels(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels.setPixel(x, y, PixelBGRA{uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3), 255});
    return FilterImage::withBitmap(std::move(pixels));
}

void BM_SwipeRedrawSplitTwoCubes(benchmark::State& state) {
    RunLoop::resetMainForTesting(true);
    registerCaptureScenes();
    Device::setScreen(Size{270, 480}, 2);
    auto view = VFSwipeableFilterView::make(Rect(0, 0, 270, 480));
    view->setRefreshAutomaticallyWhenScrolling(false);
    view->setFilterGroups({nullptr, FilterGroup::make("warm", {cubeFilter()}), FilterGroup::make("warm2", {cubeFilter()})});
    view->selectFilterScrollView()->setContentOffset(Point{1.5 * 270, 0});
    const FilterImage frame = noisyFrame();
    const size_t before = view->displayCount();
    for (auto _ : state) {
        view->setImage(frame);
        benchmark::DoNotOptimize(view->renderedImage());
    }
    if (view->displayCount() - before != size_t(state.iterations()) || !view->renderedImage() ||
        view->renderedImage()->bitmap().width() != kWidth) {
        state.SkipWithError("the view did not draw every frame");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OneCubeOverTheFrameBaseline(benchmark::State& state) {
    auto filter = cubeFilter();
    const FilterImage frame = noisyFrame();
    ImagePtr last;
    for (auto _ : state) {
        Bitmap target(kWidth, kHeight);
        auto filtered = filter->outputImageForInput(frame);
        if (!filtered.ok() ||
            !FilterContext::draw(*filtered, Rect(0, 0, kWidth, kHeight), frame.extent(), target).ok()) {
            state.SkipWithError("the filter layer failed");
            break;
        }
        last = Image::fromBitmap(std::move(target), 2);
        benchmark::DoNotOptimize(last);
    }
    state.SetItemsProcessed(state.iterations());
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_SwipeRedrawSplitTwoCubes", BM_SwipeRedrawSplitTwoCubes},
        {"BM_OneCubeOverTheFrameBaseline", BM_OneCubeOverTheFrameBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_SwipeRedrawSplitTwoCubes, BM_OneCubeOverTheFrameBaseline);
RH_BENCH_GOAL("swipeable filter redraw split between two cubes (capture_bench)", BM_SwipeRedrawSplitTwoCubes,
              BM_OneCubeOverTheFrameBaseline, "", 1.2);

}  // namespace rh::swipeable_filter_bench
