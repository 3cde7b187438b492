// The recorder against the bare writer path, for the same 450 camera frames of 720x1280 in the
// same run:
// - real time: the camera paced at 30 frames a second on the capture session's thread, the voice
//   engine running the "mid" chain on the synthetic microphone; counters: frames given up (refused
//   appends) and dropped by the video data output (goal 0 each), cpu_ms_per_frame of the process
//   (against the bare path's: goal 1.1x);
// - manual pacing: the same frames stepped as fast as the recorder takes them; the counter
//   x_real_time is the frames a second over the camera's 30 (goal 2x on one core).
// The bare path paints the same camera pictures and writes them with AssetWriter directly, scaled to
// 540x960 in real-time mode, at the camera's pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "common/AppFileManager.h"
#include "media/RHAudioEngineWrapper.h"
#include "media/RHCaptureManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/audio/AudioInputSource.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

constexpr int kRecorderFrames = 450;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void prepareRecorderHome() {
    static bool done = [] {
        const std::string home = "/tmp/reelhop-recorder-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(home);
        ::setenv("REELHOP_HOME", home.c_str(), 1);
        Device::setSystemVersion("10.0");
        RunLoop::resetMainForTesting(false);
        return true;
    }();
    (void)done;
}

// The camera paints a moving gradient (the default synthetic source) so the encoder has work.
std::shared_ptr<RHCaptureManager> startRecorder(CapturePacing pacing) {
    prepareRecorderHome();
    CaptureDevice::resetDevicesForTesting();
    CaptureSession::setDefaultPacing(pacing);
    auto recorder = RHCaptureManager::make();
    if (!recorder->setUp()) return nullptr;
    recorder->setRecordVoice(pacing == CapturePacing::RealTime);
    recorder->session()->startRunning();
    recorder->resetWriter();
    return recorder;
}

void finish(RHCaptureManager& recorder) {
    recorder.pauseRecording();
    rh::Semaphore done;
    recorder.endRecordingWithCompletion([&](std::optional<Error>) { done.signal(); });
    done.wait();
    recorder.session()->stopRunning();
    AppFileManager::cleanWorkspace();
}

void BM_RecorderRealTime(benchmark::State& state) {
    auto& engine = RHAudioEngineWrapper::sharedInstance();
    const auto mid = Bundle::main().pathForResource("mid", RHAudioEngineWrapper::kPresetType);
    if (mid) engine.load(*mid);
    if (!engine.audioController()->setInputSource(SyntheticAudioSource::sine(440, 0.5f))) {
        state.SkipWithError("no synthetic microphone");
        return;
    }
    uint64_t givenUp = 0, dropped = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        auto recorder = startRecorder(CapturePacing::RealTime);
        if (!recorder) {
            state.SkipWithError("no camera");
            return;
        }
        recorder->startRecording();
        auto session = recorder->session();
        while (session->framesMade() < kRecorderFrames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finish(*recorder);
        cpu += processCpuSeconds() - cpuStart;
        givenUp += recorder->refusedFrameCount();
        for (auto& o : session->outputs()) {
            if (auto v = std::dynamic_pointer_cast<CaptureVideoDataOutput>(o)) dropped += v->droppedFrameCount();
        }
    }
    engine.stop();
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecorderFrames);
    state.counters["given_up"] = double(givenUp);
    state.counters["dropped"] = double(dropped);
    state.counters["mid_chain"] = double(engine.effects().size());
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / double(state.iterations() * kRecorderFrames);
}

// The same frames written straight through AssetWriter at the camera's pace.
void BM_BareWriterRealTime(benchmark::State& state) {
    prepareRecorderHome();
    auto pixels = *PixelBuffer::make(720, 1280, PixelFormat::NV12FullRange);
    SyntheticCaptureSource camera;  // the recorder's default camera picture
    double cpu = 0;
    const std::string path = "/tmp/reelhop-recorder-bench-" + std::to_string(::getpid()) + "-bare.mov";
    for (auto _ : state) {
        std::remove(path.c_str());
        const double cpuStart = processCpuSeconds();
        auto writer = *AssetWriter::make(path, FileType::QuickTimeMovie);
        auto input = *AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting());
        input->setExpectsMediaDataInRealTime(true);
        writer->addInput(input);
        auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input, Value{{std::string(kPixelFormatKey), Value("420v")}});
        writer->startWriting();
        writer->startSessionAtSourceTime(MediaTime::zero());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecorderFrames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / 30));
            (void)camera.fill(*pixels, i);
            adaptor->appendPixelBuffer(*pixels, MediaTime::make(i, 30));
        }
        input->markAsFinished();
        rh::Semaphore done;
        writer->finishWriting([&] { done.signal(); });
        done.wait();
        cpu += processCpuSeconds() - cpuStart;
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecorderFrames);
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / double(state.iterations() * kRecorderFrames);
}

void BM_RecorderManualPace(benchmark::State& state) {
    for (auto _ : state) {
        auto recorder = startRecorder(CapturePacing::Manual);
        if (!recorder) {
            state.SkipWithError("no camera");
            return;
        }
        recorder->startRecording();
        recorder->session()->stepFrames(kRecorderFrames);
        finish(*recorder);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecorderFrames);
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * kRecorderFrames / 30.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RecorderRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
BENCHMARK(BM_BareWriterRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
RH_BENCH_COMPARE(BM_RecorderRealTime, BM_BareWriterRealTime);
BENCHMARK(BM_RecorderManualPace)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
