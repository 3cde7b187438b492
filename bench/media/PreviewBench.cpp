// The preview on the real clock: a stutter plan over a 15 s 540x960 clip with sound (a key frame
// every 30 frames), every picture drawn through a colour cube of dimension 64 on the main thread,
// for 600 refreshes (10 s). Counters: late frames (skipped because they were not decoded in time;
// goal 0 on two cores) and the pictures drawn. No baseline: the count is the measure.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "media/TimeMachinePlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/Filter.h"
#include "support/BenchMain.h"
#include "support/WarmCube.h"
#include "support/media/SyntheticMedia.h"

namespace rh::preview_bench {

const std::string& clipPath() {
    static std::string path = [] {
        std::string p = "/tmp/reelhop-preview-bench-" + std::to_string(::getpid()) + ".mp4";
        test::SyntheticMovie spec;
        spec.width = 540;
        spec.height = 960;
        spec.frames = 450;
        spec.noise = true;
        if (!test::writeSyntheticMovie(p, spec).ok()) std::abort();
        return p;
    }();
    return path;
}

using bench::warmCube;

struct CubeReceiver : TimeMachinePictureReceiver {
    FilterRef filter;
    PixelBufferRef out = *PixelBuffer::make(540, 960, PixelFormat::BGRA);
    int drawn = 0;
    CubeReceiver() {
        filter = *Filter::make("CIColorCube");
        (void)filter->setValue(64.0, "inputCubeDimension");
        (void)filter->setValue(warmCube(), "inputCubeData");
    }
    void setImage(const FilterImage& image) override {
        auto filtered = filter->outputImageForInput(image);
        if (filtered && FilterContext::render(*filtered, *out).ok()) ++drawn;
    }
};

void BM_StutterPreviewRealClock(benchmark::State& state) {
    clipPath();
    uint64_t late = 0;
    int drawn = 0;
    for (auto _ : state) {
        RunLoop::resetMainForTesting(false);
        auto player = TimeMachinePlayer::player();
        auto receiver = std::make_shared<CubeReceiver>();
        auto asset = URLAsset::make(clipPath());
        player->setLoopEnabled(true);
        player->setItemByAssetAndSegments(asset, AlophaEffect().genSegments(MediaTime::make(3, 1), asset->duration()));
        player->setCIImageRenderer(receiver);
        auto item = player->currentItem();
        RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; });
        player->play();
        RunLoop::main().runUntil([] { return false; }, 10.0);  // 600 refreshes
        late = player->lateFrames();
        drawn = receiver->drawn;
        player->pause();
        player->setCIImageRenderer(nullptr);
        player.reset();
        RunLoop::main().runUntilIdle();
    }
    state.counters["late_frames"] = double(late);
    state.counters["drawn"] = double(drawn);
}

BENCHMARK(BM_StutterPreviewRealClock)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace rh::preview_bench
