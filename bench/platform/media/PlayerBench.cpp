// The player layer against bare libav, on a 15 s 540x960 clip with a key frame every 30 frames:
// - backwards play at -1 from the end, pulled at 60 Hz on the virtual clock (each refresh waits for
//   its frame, so the time is the decode work), against one bare forward decode of the clip into
//   NV12 (it asks for full range, but libswscale's unscaled yuv420p-to-NV12 path ignores ranges set
//   after the context is made: it copies the planes in video range, where the player must widen
//   them to '420f'; so this baseline does a little less than the player); counters: shown frames per second of work and the cache's peak in key-frame
//   intervals (goals: ratio 1.3, at least 30 fps, cache within two intervals plus the one shown);
// - exact seeks to random frames (seek, then the frame at the seek time) against a bare loop of
//   av_seek_frame to the key frame before and decoding up to the frame (goal ratio 1.2);
// - a 20 s play at 1x on the real clock (a 600-frame clip, pulled at 60 Hz by a display link as a
//   view would), counting the refreshes whose frame was not decoded in time (goal 0 late frames),
//   printed beside a bare decode of the same 600 frames (the work the decode thread spreads over
//   the 20 s).
// The CPU columns count every thread of the process (the decode thread's work is ours).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/Player.h"
#include "support/BenchMain.h"
#include "support/media/SyntheticMedia.h"

namespace rh::player_bench {

constexpr int kFrames = 450;
constexpr int kSeeks = 40;
constexpr int kPlayFrames = 600;  // 20 s at 30 frames a second

// A 540x960 clip of moving noise (x264, a key frame every 30 frames), removed at exit.
struct Clip {
    std::string path;
    explicit Clip(int frames, const char* name) {
        path = std::string("/tmp/reelhop-player-bench-") + name + "-" + std::to_string(::getpid()) + ".mp4";
        test::SyntheticMovie spec;
        spec.width = 540;
        spec.height = 960;
        spec.frames = frames;
        spec.noise = true;
        spec.audioSeconds = 0;
        if (!test::writeSyntheticMovie(path, spec).ok()) std::abort();
    }
    ~Clip() { ::unlink(path.c_str()); }
};

const std::string& clipPath() {
    static Clip clip(kFrames, "15s");
    return clip.path;
}

const std::string& playClipPath() {
    static Clip clip(kPlayFrames, "20s");
    return clip.path;
}

std::vector<int> seekTargets() {
    std::mt19937 rng(11);
    std::vector<int> v;
    for (int i = 0; i < kSeeks; ++i) v.push_back(int(rng() % kFrames));
    return v;
}

struct Opened {
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<PlayerItemVideoOutput> output;
    std::shared_ptr<Player> player;
};

Opened openPlayer(bool virtualClock = true, const std::string& path = clipPath()) {
    RunLoop::resetMainForTesting(virtualClock);
    Opened o;
    o.item = PlayerItem::make(URLAsset::make(path));
    o.output = *PlayerItemVideoOutput::make();
    o.item->addOutput(o.output);
    o.player = Player::make(o.item);
    RunLoop::main().runUntil([&] { return o.item->status() != PlayerItemStatus::Unknown; });
    RunLoop::main().runUntilIdle();
    return o;
}

void BM_BackwardsPlayOurs(benchmark::State& state) {
    clipPath();
    double peakIntervals = 0, decoded = 0, seeks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Opened o = openPlayer();
        int shown = 0;
        auto link = DisplayLink::make([&](DisplayLink& l) {
            MediaTime t = o.output->itemTimeForHostTime(l.targetTimestamp());
            if (o.output->hasNewPixelBufferForItemTime(t) && o.output->copyPixelBufferForItemTime(t)) ++shown;
        });
        state.ResumeTiming();
        o.player->seekToTime(o.item->duration(), MediaTime::zero(), MediaTime::zero());
        o.player->setRate(-1);
        for (int i = 0; i < kFrames * 2 + 4; ++i) RunLoop::main().advance(1.0 / 60);
        state.PauseTiming();
        if (shown < kFrames - 1) state.SkipWithError("frames missing");
        peakIntervals = double(o.item->decodeStats().peakBytes) / (30.0 * 540 * 960 * 3 / 2);
        decoded = double(o.item->decodeStats().decodedFrames);
        seeks = double(o.item->decodeStats().seeks);
        link->invalidate();
        o = Opened{};
        state.ResumeTiming();
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cache_intervals"] = peakIntervals;
    state.counters["decoded"] = decoded;
    state.counters["source_seeks"] = seeks;
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// A bare libav decoder over the clip.
struct BareDecoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::shared_ptr<PixelBufferPool> pool = *PixelBufferPool::make(540, 960, PixelFormat::NV12FullRange);
    AVStream* st = nullptr;

    explicit BareDecoder(const std::string& path = clipPath()) {
        std::string url = "file:" + path;
        avformat_open_input(&fmt, url.c_str(), nullptr, nullptr);
        avformat_find_stream_info(fmt, nullptr);
        st = fmt->streams[0];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->pkt_timebase = st->time_base;
        avcodec_open2(dec, codec, nullptr);
    }
    ~BareDecoder() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    void convert() {
        PixelBufferRef out = *pool->createPixelBuffer();
        AVFrame* o = const_cast<AVFrame*>(out->frame());
        SwsContext* before = sws;
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), o->width, o->height,
                                   AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws != before) {
            // Asks for the player's output (video range in, full range out); the unscaled path this
            // context takes ignores it and copies the planes in video range (see the top).
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, o->data, o->linesize);
    }
    // Decodes (and converts) frames until one with pts >= target (in stream ticks) came out, or all.
    int decodeUntil(int64_t target) {
        int n = 0;
        bool done = false;
        auto receive = [&] {
            while (!done && avcodec_receive_frame(dec, frame) == 0) {
                convert();
                ++n;
                if (frame->best_effort_timestamp >= target) done = true;
                av_frame_unref(frame);
            }
        };
        while (!done && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == st->index) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            receive();
        }
        if (!done) {
            avcodec_send_packet(dec, nullptr);
            receive();
        }
        return n;
    }
};

void BM_BackwardsPlayBaseline(benchmark::State& state) {
    clipPath();
    for (auto _ : state) {
        BareDecoder d;
        if (d.decodeUntil(INT64_MAX) != kFrames) state.SkipWithError("frames missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_ExactSeekOurs(benchmark::State& state) {
    clipPath();
    auto targets = seekTargets();
    for (auto _ : state) {
        state.PauseTiming();
        Opened o = openPlayer();
        state.ResumeTiming();
        for (int j : targets) {
            o.player->seekToTime(MediaTime::make(j * 20, 600), MediaTime::zero(), MediaTime::zero());
            MediaTime t = o.output->itemTimeForHostTime(RunLoop::main().now());
            if (!o.output->copyPixelBufferForItemTime(t)) state.SkipWithError("no frame");
        }
        state.PauseTiming();
        o = Opened{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSeeks);
}

void BM_ExactSeekBaseline(benchmark::State& state) {
    clipPath();
    auto targets = seekTargets();
    for (auto _ : state) {
        BareDecoder d;
        for (int j : targets) {
            int64_t ts = av_rescale_q(j * 20, AVRational{1, 600}, d.st->time_base) + d.st->start_time;
            av_seek_frame(d.fmt, d.st->index, ts, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(d.dec);
            if (d.decodeUntil(ts) == 0) state.SkipWithError("no frame");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSeeks);
}

// Late frames of each real-clock play, for the summary line the bare decode prints.
std::vector<double>& lateCounts() {
    static std::vector<double> v;
    return v;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_PlayRealClockOurs(benchmark::State& state) {
    playClipPath();
    double late = 0, shown = 0, refreshes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Opened o = openPlayer(false, playClipPath());
        int got = 0;
        auto link = DisplayLink::make([&](DisplayLink& l) {
            MediaTime t = o.output->itemTimeForHostTime(l.targetTimestamp());
            if (o.output->hasNewPixelBufferForItemTime(t) && o.output->copyPixelBufferForItemTime(t)) ++got;
        });
        uint64_t refreshesBefore = link->frameCount();
        state.ResumeTiming();
        // Played as soon as the item is ready, as a screen does.
        o.player->play();
        MediaTime end = o.item->duration();
        RunLoop::main().runUntil([&] { return o.player->currentTime() >= end; }, 30.0);
        state.PauseTiming();
        late = double(o.output->lateFrames());
        shown = got;
        refreshes = double(link->frameCount() - refreshesBefore);
        lateCounts().push_back(late);
        if (shown < kPlayFrames * 0.9) state.SkipWithError("frames missing");
        link->invalidate();
        o = Opened{};
        RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["late_frames"] = late;
    state.counters["shown"] = shown;
    state.counters["refreshes"] = refreshes;
}

void BM_PlayRealClockBareDecode(benchmark::State& state) {
    playClipPath();
    static std::vector<double> bareMs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        BareDecoder d(playClipPath());
        if (d.decodeUntil(INT64_MAX) != kPlayFrames) state.SkipWithError("frames missing");
        bareMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayFrames);
    // After the last repetition: the median late count beside the bare decode's median time.
    if (bareMs.size() == 3 && !lateCounts().empty()) {
        double late = median(lateCounts());
        std::printf("RH-SUMMARY | late frames, 20 s play at 1x on the real clock (media_player_bench) | %.0f late in %d "
                    "frames (median of %zu plays) | bare decode of the 600 frames %.1f ms | - | - | 0 late | %s\n",
                    late, kPlayFrames, lateCounts().size(), median(bareMs), late == 0 ? "met" : "missed");
        std::fflush(stdout);
    }
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_BackwardsPlayOurs", BM_BackwardsPlayOurs},
        {"BM_BackwardsPlayBaseline", BM_BackwardsPlayBaseline},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
    },
    3, 0), true);
RH_BENCH_COMPARE(BM_BackwardsPlayOurs, BM_BackwardsPlayBaseline);
RH_BENCH_GOAL("player backwards play at -1, 15 s 540x960 (media_player_bench)", BM_BackwardsPlayOurs,
              BM_BackwardsPlayBaseline, "", 1.3);
[[maybe_unused]] const bool kSeekTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_ExactSeekOurs", BM_ExactSeekOurs},
        {"BM_ExactSeekBaseline", BM_ExactSeekBaseline},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
    },
    3, 0), true);
RH_BENCH_COMPARE(BM_ExactSeekOurs, BM_ExactSeekBaseline);
RH_BENCH_GOAL("player exact seeks, 40 random frames (media_player_bench)", BM_ExactSeekOurs, BM_ExactSeekBaseline,
              "", 1.2);
BENCHMARK(BM_PlayRealClockOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlayRealClockBareDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace rh::player_bench
