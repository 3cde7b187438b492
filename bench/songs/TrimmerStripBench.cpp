// The video trimmer's strip of a 180 s 1280 x 720 library video (10 frames a second, a key frame
// every 3 s): 48 thumbnails of at most 160 x 90 pixels at 0, 3.75, 7.5 ... s.
//
// - BM_TrimmerStrip: through the screen: a new trimmer for the video shown in a window (the view
//   built, the still generator opened, the strip laid out, the thumbnails made off the main thread
//   and shown), until its last slot reports the strip complete.
// - BM_BareLibavStrip: plain libav: open the file, and for each of the 48 times seek back to the key
//   frame, decode up to the frame on screen at that time and scale it to 160 x 90 BGRA.
// Goal: at most 1.5x. The CPU time counts every thread of the process.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Window.h"
#include "songs/RHVideoTrimViewController.h"
#include "support/BenchMain.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh::trimmer_strip_bench {

constexpr int kSeconds = 180, kFps = 10;
constexpr int kSlots = 48;

const std::string& video() {
    static test::TempDir* folder = new test::TempDir;  // lives for the process
    static const std::string path = [] {
        test::SyntheticMovie movie;
        movie.width = 1280;
        movie.height = 720;
        movie.fps = kFps;
        movie.frames = kSeconds * kFps;
        movie.audioSeconds = 0;
        const std::string p = folder->file("long.mp4");
        if (!test::writeSyntheticMovie(p, movie).ok()) std::abort();
        return p;
    }();
    return path;
}

class CompletionCounter final : public RHVideoTrimViewContrllerDelegate {
public:
    void videoTrimChangingStartTime(double, double) override {}
    void videoTrimDidChangedStartTime(double, double) override {}
    void videoTrimChangingDuration(double) override {}
    void videoTrimDidChangedDuration(double) override {}
    void videoTrimImageGeneratorComplete() override { ++completions; }
    int completions = 0;
};

void BM_TrimmerStrip(benchmark::State& state) {
    (void)video();
    test::TestHome home;
    Device::setScreen(Size(320, 568), 2);
    auto window = std::make_shared<Window>();
    window->setFrame(Rect(0, 0, 320, 568));
    window->makeKeyAndVisible();
    auto counter = std::make_shared<CompletionCounter>();
    size_t shown = 0;
    for (auto _ : state) {
        counter->completions = 0;
        auto trimmer = RHVideoTrimViewController::make();
        trimmer->videoURL = video();
        trimmer->delegate = counter;
        window->setRootViewController(trimmer);
        RunLoop::main().runUntilIdle();
        if (!RunLoop::main().runUntil([&] { return counter->completions > 0; }, 300)) {
            state.SkipWithError("the strip did not complete");
            return;
        }
        RunLoop::main().runUntilIdle();
        shown = 0;
        for (const auto& t : trimmer->shownTimes()) shown += t.isValid() ? 1 : 0;
        window->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
    }
    if (shown != size_t(kSlots)) state.SkipWithError("not every slot shows its picture");
    state.counters["thumbnails"] = double(shown);
}

// The 48 pictures with plain libav; answers how many were made.
int bareStrip(const std::string& path, std::vector<uint8_t>& out) {
    AVFormatContext* in = nullptr;
    const std::string url = "file:" + path;
    if (avformat_open_input(&in, url.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(in, nullptr);
    const int vs = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = in->streams[vs];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, stream->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    const int w = 160, h = 90;
    out.resize(size_t(w) * h * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    int made = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const double seconds = 3.75 * slot;
        const int64_t target = av_rescale_q(int64_t(seconds * 1000000), AVRational{1, 1000000}, stream->time_base);
        av_seek_frame(in, vs, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        bool have = false, done = false;
        while (!done && av_read_frame(in, pkt) >= 0) {
            if (pkt->stream_index == vs) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(dec, frame) == 0) {
                // The frame on screen at the time: the last one that starts at or before it.
                if (have && frame->best_effort_timestamp > target) {
                    done = true;
                    break;
                }
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                           AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                have = true;
                if (frame->best_effort_timestamp + frame->pkt_duration > target) {
                    done = true;
                    break;
                }
            }
        }
        made += have ? 1 : 0;
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return made;
}

void BM_BareLibavStrip(benchmark::State& state) {
    const std::string& path = video();
    std::vector<uint8_t> picture;
    int made = 0;
    for (auto _ : state) {
        made = bareStrip(path, picture);
        benchmark::DoNotOptimize(picture.data());
    }
    if (made != kSlots) state.SkipWithError("libav made fewer pictures");
    state.counters["thumbnails"] = double(made);
}

}  // namespace rh::trimmer_strip_bench

using namespace rh::trimmer_strip_bench;

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_TrimmerStrip", BM_TrimmerStrip},
        {"BM_BareLibavStrip", BM_BareLibavStrip},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime(); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_TrimmerStrip, BM_BareLibavStrip);
RH_BENCH_GOAL("trimmer strip, 48 thumbnails of a 180 s 720p video (songs_trim_bench)", BM_TrimmerStrip,
              BM_BareLibavStrip, "", 1.5);
