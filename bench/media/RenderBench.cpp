// The final render and the reverser against their baselines, in the same run:
// - a 15 s render of three 5 s 540x960 clips with sound (no effect, Alopha D 15 S 5, Epicize S 5,
//   Reverse S 0; without and with a colour cube of dimension 64) against encoding as many frames
//   from memory at the same size and settings through the writer (and the same cube where the
//   render has one); goal 1.3x for no effect and Alopha on two cores;
// - reversing the 15 s clip against a forward decode and encode of it; goal 1.2x.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "media/RHReverseVideoManager.h"
#include "media/RHVideoMergeAndSplit.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AssetReader.h"
#include "platform/media/Filter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/BenchMain.h"
#include "support/WarmCube.h"
#include "support/media/SyntheticMedia.h"

namespace rh::render_bench {

// Three clips of 150 frames make 450, which is 15 s at 30 frames a second. The memory baseline
// encodes this many, so it has to change together with the frame count in clipPath or the two
// sides no longer do equal work.
constexpr int kRenderFrames = 450;

std::string benchFile(const std::string& name) { return "/tmp/reelhop-render-bench-" + std::to_string(::getpid()) + "-" + name; }

// Writes clip i on its first request and returns the stored path afterwards, so the cost of making
// it falls on the first caller. The index must be 0, 1 or 2, and a failed write aborts the run.
const std::string& clipPath(int i) {
    static std::string paths[3];
    if (paths[i].empty()) {
        paths[i] = benchFile("clip" + std::to_string(i) + ".mp4");
        test::SyntheticMovie spec;
        spec.width = 540;
        spec.height = 960;
        spec.frames = 150;
        spec.noise = true;
        if (!test::writeSyntheticMovie(paths[i], spec).ok()) std::abort();
    }
    return paths[i];
}

// Lays the clips end to end: the cursor moves on by each clip's own duration, so 5 s clips start
// at 0, 5 and 10 s.
AssetRef klippet() {
    auto c = MutableComposition::make();
    MediaTime cursor = MediaTime::zero();
    for (int i = 0; i < 3; ++i) {
        auto clip = URLAsset::make(clipPath(i));
        (void)c->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), clip->duration()), clip, cursor);
        cursor += clip->duration();
    }
    return c;
}

FilterGroupRef cubeGroup() {
    auto cube = *Filter::make("CIColorCube");
    (void)cube->setValue(64.0, "inputCubeDimension");
    (void)cube->setValue(bench::warmCube(), "inputCubeData");
    return FilterGroup::make("cube", {cube});
}

// The first benchmark argument indexes this list, and each name except "none" is also the key
// given to the effect factory. configureRender counts to 4 by hand, so a new name needs that bound
// raised too.
const char* kEffects[] = {"none", "alopha", "epicize", "reverse"};

void BM_Render(benchmark::State& state) {
    const char* effect = kEffects[state.range(0)];
    bool cube = state.range(1) != 0;
    AssetRef asset = klippet();
    for (auto _ : state) {
        RunLoop::resetMainForTesting(false);
        std::string out = benchFile("render.mp4");
        ::unlink(out.c_str());
        auto r = RHVideoMergeAndSplit::initWithAsset(asset);
        // Reverse starts at 0 and the others at 5 s; "none" never uses the value, because its
        // segments are left untouched.
        MediaTime start = std::string(effect) == "reverse" ? MediaTime::zero() : MediaTime::make(5, 1);
        if (std::string(effect) != "none")
            r->segments = TimeMachineEffectFactory::genSegments(std::string(effect), start, asset->duration()).value_or(SegmentList{});
        r->mergedFile = out;
        r->audioMixRate = 1;
        if (cube) r->filterGroup = cubeGroup();
        int32_t end = 0;
        // Status 2 is passed over as not final; any other non-zero status ends the wait below.
        // Reports of 2, 2, 3 leave end at 0, 0 and then 3, the value taken as success.
        r->splitAndMerge([&end](int32_t s, float) {
            if (s != 2) end = s;
        });
        // Runs the main loop while waiting instead of blocking the thread. If 600 s pass without a
        // final status, end is still 0 and the run is reported as failed.
        RunLoop::main().runUntil([&] { return end != 0; }, 600);
        if (end != 3) state.SkipWithError("render failed");
        r.reset();
        ::unlink(out.c_str());
    }
    state.SetLabel(std::string(effect) + (cube ? " + cube" : ""));
}

// Encoding the same number of frames from memory with the render's settings.
void BM_EncodeFromMemoryBaseline(benchmark::State& state) {
    // The effect index in the first argument is ignored here. It is accepted so that every render
    // row has a baseline row with the same arguments.
    bool cube = state.range(1) != 0;
    FilterGroupRef group = cube ? cubeGroup() : nullptr;
    auto frame = *PixelBuffer::make(540, 960, PixelFormat::BGRA);
    // Painted once, before timing, so the loop measures filtering and encoding but not the making
    // of pictures.
    test::paintFrameIndex(*frame, 1, true);
    for (auto _ : state) {
        std::string out = benchFile("baseline.mp4");
        ::unlink(out.c_str());
        auto writer = *AssetWriter::make(out, FileType::MPEG4);
        auto input = *AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting());
        auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input);
        writer->addInput(input);
        writer->startWriting();
        writer->startSessionAtSourceTime(MediaTime::zero());
        // The cube draws into a separate buffer so that frame stays unfiltered. Drawing back into
        // frame would apply the cube again on each of the 450 passes.
        auto target = *PixelBuffer::make(540, 960, PixelFormat::BGRA);
        for (int i = 0; i < kRenderFrames; ++i) {
            const PixelBuffer* pixels = frame.get();
            if (group) {
                auto filtered = group->process(FilterImage::withPixelBuffer(frame));
                if (filtered.ok() && FilterContext::render(*filtered, *target).ok()) pixels = target.get();
            }
            // Frame i is stamped i/30 s, so the last one, 449, lands just under 15 s.
            adaptor->appendPixelBuffer(*pixels, MediaTime::make(i, 30));
        }
        input->markAsFinished();
        (void)test::finishAndWait(*writer);
        ::unlink(out.c_str());
    }
}

// Registers eight runs, the four effects without the cube and then with it; {3, 1} is reverse with
// the cube. Wall time is used so that work done on other threads counts too.
void configureRender(benchmark::internal::Benchmark* b) {
    for (int cube : {0, 1})
        for (int e = 0; e < 4; ++e) b->Args({e, cube});
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

void BM_ReverseClip(benchmark::State& state) {
    std::string whole = benchFile("whole.mp4");
    {
        // One 15 s clip: the three clips' frames in one file.
        auto c = klippet();
        // The source is exported before the timed loop, so joining the clips is not part of the
        // result.
        auto session = *AssetExportSession::make(c, kExportPresetHighestQuality);
        session->setOutputURL(whole);
        Semaphore done;
        session->exportAsynchronously([&done] { done.signal(); });
        // This blocks the thread, so the completion must arrive on another one. The wait also
        // keeps the semaphore alive until the handler has signalled it.
        done.wait();
    }
    for (auto _ : state) {
        std::string out = benchFile("reversed.mp4");
        ::unlink(out.c_str());
        auto reverser = RHReverseVideoManager::exportSessionWithAsset(URLAsset::make(whole));
        // The same video settings as in the forward baseline, so the ratio compares reversing
        // rather than different encoder work.
        reverser->setVideoSettings(RHVideoSettingsHelper::videoSetting());
        reverser->setOutputURL(out);
        Semaphore done;
        (void)reverser->exportAsynchronouslyWithCompletionHandler([&done] { done.signal(); });
        done.wait();
        // Status is read after the completion signal, when it is final; anything but 3 counts as a
        // failure.
        if (reverser->status() != 3) state.SkipWithError("reverse failed");
        ::unlink(out.c_str());
    }
    ::unlink(whole.c_str());
}

void BM_ForwardDecodeEncodeBaseline(benchmark::State& state) {
    // A different name from the reverse benchmark's source, since each function deletes its own
    // file at the end.
    std::string whole = benchFile("whole_forward.mp4");
    {
        auto session = *AssetExportSession::make(klippet(), kExportPresetHighestQuality);
        session->setOutputURL(whole);
        Semaphore done;
        session->exportAsynchronously([&done] { done.signal(); });
        done.wait();
    }
    for (auto _ : state) {
        std::string out = benchFile("forward.mp4");
        ::unlink(out.c_str());
        auto asset = URLAsset::make(whole);
        auto reader = *AssetReader::make(asset);
        // Takes the first video track alone, so no sound is decoded or written here.
        auto output = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).front(),
                                                    Value{{std::string(kPixelFormatKey), "420v"}});
        reader->addOutput(output);
        reader->startReading();
        auto writer = *AssetWriter::make(out, FileType::MPEG4);
        auto input = *AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting());
        auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input);
        writer->addInput(input);
        writer->startWriting();
        writer->startSessionAtSourceTime(MediaTime::zero());
        // Runs until the reader returns no further sample. Each picture keeps its own presentation
        // time, so the copy has the source's timing.
        while (auto sample = output->copyNextSampleBuffer())
            adaptor->appendPixelBuffer(*sample->imageBuffer(), sample->presentationTimeStamp());
        input->markAsFinished();
        (void)test::finishAndWait(*writer);
        ::unlink(out.c_str());
    }
    ::unlink(whole.c_str());
}

BENCHMARK(BM_Render)->Apply(configureRender);
// Shares configureRender with BM_Render because the comparison below needs matching arguments on
// both sides.
BENCHMARK(BM_EncodeFromMemoryBaseline)->Apply(configureRender);
RH_BENCH_COMPARE(BM_Render, BM_EncodeFromMemoryBaseline);
BENCHMARK(BM_ReverseClip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ForwardDecodeEncodeBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
RH_BENCH_COMPARE(BM_ReverseClip, BM_ForwardDecodeEncodeBaseline);

}  // namespace rh::render_bench
