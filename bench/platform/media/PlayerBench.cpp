// The player layer against bare libav, on a 15 s 540x960 clip with a key frame every 30 frames:
// - backwards play at -1 from the end, pulled at 60 Hz on the virtual clock (each refresh waits for
//   its frame, so the time is the decode work), against one bare forward decode of the clip into
//   NV12 full range (the same conversion from the decoder's video range); counters: shown frames per second of work and the cache's peak in key-frame
//   intervals (goals: ratio 1.3, at least 30 fps, cache within two intervals plus the one shown);
// - exact seeks to random frames (seek, then the frame at the seek time) against a bare loop of
//   av_seek_frame to the key frame before and decoding up to the frame (goal ratio 1.2).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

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

const std::string& clipPath() {
    static std::string path = [] {
        std::string p = "/tmp/reelhop-player-bench-" + std::to_string(::getpid()) + ".mp4";
        test::SyntheticMovie spec;
        spec.width = 540;
        spec.height = 960;
        spec.frames = kFrames;
        spec.noise = true;
        spec.audioSeconds = 0;
        if (!test::writeSyntheticMovie(p, spec).ok()) std::abort();
        return p;
    }();
    return path;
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

Opened openPlayer() {
    RunLoop::resetMainForTesting(true);
    Opened o;
    o.item = PlayerItem::make(URLAsset::make(clipPath()));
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

    BareDecoder() {
        std::string url = "file:" + clipPath();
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
            // The same output as the player's: video range in, full range out.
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

BENCHMARK(BM_BackwardsPlayOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_BackwardsPlayBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_BackwardsPlayOurs, BM_BackwardsPlayBaseline);
BENCHMARK(BM_ExactSeekOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ExactSeekBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_ExactSeekOurs, BM_ExactSeekBaseline);

}  // namespace rh::player_bench
