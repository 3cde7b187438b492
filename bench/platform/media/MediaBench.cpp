// The media layer against bare libav doing the same work with the same encoder options, threads,
// pixel path and muxing:
// - writing 300 frames of 540x960 NV12 to an H.264 MPEG-4 file;
// - decoding such a file into NV12 through a track output;
// - the recorder's path: 720x1280 NV12 camera frames scaled to 540x960 and encoded in real time on
//   one encoder thread; the "x_real_time" counter is frames per second over the camera's 30.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

// 300 frames at 30 fps make 10 s of video.
constexpr int kFrames = 300;
// Writers pick picture i % 30, so the content repeats every second and only 30 pictures have to be
// held in memory.
constexpr int kDistinctFrames = 30;

// The process ID keeps the files of two runs apart, and the name keeps those of the benchmarks
// within a run apart.
std::string benchPath(const char* name) {
    return "/tmp/reelhop-media-bench-" + std::to_string(::getpid()) + "-" + name + ".mp4";
}

// Frames painted once: a moving gradient and a block, so that the encoder has work to do.
std::vector<PixelBufferRef> makeFrames(int w, int h) {
    std::vector<PixelBufferRef> frames;
    for (int i = 0; i < kDistinctFrames; ++i) {
        PixelBufferRef pb = *PixelBuffer::make(w, h, PixelFormat::NV12VideoRange);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = pb->baseAddress(0) + size_t(y) * pb->bytesPerRow(0);
            // Luma stays within 16 to 215, inside the video range, and the i term shifts the
            // pattern with each frame.
            for (int x = 0; x < w; ++x) row[x] = uint8_t(16 + ((x * 3 + y * 2 + i * 7) ^ (x * y / 64)) % 200);
        }
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* row = pb->baseAddress(1) + size_t(y) * pb->bytesPerRow(1);
            // Interleaved Cb and Cr bytes, w to a row, from 100 to 155 and so on both sides of the
            // neutral 128. For x = 50, y = 10, i = 0 the byte is 100 + 60 % 56 = 104.
            for (int x = 0; x < w; ++x) row[x] = uint8_t(100 + (x + y + i) % 56);
        }
        frames.push_back(pb);
    }
    return frames;
}

// These settings have their counterparts in the encoder fields of writeBaseline: 1.7 Mbit/s, a key
// frame every 30 frames, Main profile at level 3.1, B-frames, CABAC and the thread count. Change
// both together, or the comparison no longer measures the same work.
Value videoSettings(int w, int h, int threads) {
    Value c{{std::string(kVideoAverageBitRateKey), Value(int64_t(1700000))},
            {std::string(kVideoMaxKeyFrameIntervalKey), Value(30)},
            {std::string(kVideoProfileLevelKey), Value(std::string(kVideoProfileLevelH264Main31))},
            {std::string(kVideoAllowFrameReorderingKey), Value(true)},
            {std::string(kVideoH264EntropyModeKey), Value(std::string(kVideoH264EntropyModeCABAC))},
            {std::string(kVideoEncoderThreadsKey), Value(threads)}};
    return Value{{std::string(kVideoCodecKey), Value("avc1")},
                 {std::string(kVideoWidthKey), Value(double(w))},
                 {std::string(kVideoHeightKey), Value(double(h))},
                 {std::string(kVideoCompressionPropertiesKey), c}};
}

// Blocks until the finish handler has run. The lock is taken only after finishWriting returns, so
// a handler that runs at once on this same thread does not deadlock.
void waitFinish(AssetWriter& w) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    w.finishWriting([&] {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        // Notifying with the lock held keeps the waiter from returning, and destroying mu and cv,
        // while notify_all is still running.
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    // The flag covers both a handler that ran before the wait began and a spurious wakeup.
    cv.wait(lock, [&] { return done; });
}

// Ours: AssetWriter with a pixel-buffer adaptor.
bool writeOurs(const std::string& path, const std::vector<PixelBufferRef>& frames, int outW, int outH, int threads,
               bool realTime) {
    // Clears the file of the previous iteration, so each one starts without an output in place.
    std::remove(path.c_str());
    auto writer = *AssetWriter::make(path, FileType::MPEG4);
    auto input = *AssetWriterInput::make(MediaType::Video, videoSettings(outW, outH, threads));
    // Set before the writer starts. writeBaseline answers the same flag with a faster preset and a
    // short lookahead.
    input->setExpectsMediaDataInRealTime(realTime);
    auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input);
    writer->addInput(input);
    if (!writer->startWriting()) return false;
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < kFrames; ++i) {
        // Frame 45 shows picture 15 at 45/30 = 1.5 s. The first refused frame ends the run as a
        // failure.
        if (!adaptor->appendPixelBuffer(*frames[size_t(i % kDistinctFrames)], MediaTime::make(i, 30))) return false;
    }
    input->markAsFinished();
    // The status is read only after this wait, when finishing has come to an end.
    waitFinish(*writer);
    return writer->status() == AssetWriterStatus::Completed;
}

// Baseline: libx264 and the MPEG-4 muxer driven directly, the same options and pixel path.
bool writeBaseline(const std::string& path, const std::vector<PixelBufferRef>& frames, int outW, int outH, int threads,
                   bool realTime) {
    std::remove(path.c_str());
    AVFormatContext* fmt = nullptr;
    std::string url = "file:" + path;
    avformat_alloc_output_context2(&fmt, nullptr, "mp4", url.c_str());
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = outW;
    enc->height = outH;
    enc->pix_fmt = AV_PIX_FMT_NV12;
    // Limited range, to match the NV12VideoRange buffers that makeFrames paints.
    enc->color_range = AVCOL_RANGE_MPEG;
    enc->time_base = {1, 90000};
    enc->framerate = {30, 1};
    // 0 lets x264 choose the number of threads, as in the write benchmarks. The recorder
    // benchmarks pass 1.
    enc->thread_count = threads;
    enc->gop_size = 30;
    enc->max_b_frames = 3;
    enc->bit_rate = 1700000;
    // MP4 wants the H.264 parameter sets in its header. The flag makes avcodec_open2 put them in
    // extradata, which is copied to the stream afterwards.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "preset", realTime ? "superfast" : "veryfast", 0);
    av_opt_set(enc->priv_data, "profile", "main", 0);
    av_opt_set(enc->priv_data, "coder", "cabac", 0);
    av_opt_set(enc->priv_data, "level", "3.1", 0);
    // Holds back at most 10 frames for rate control, a third of a second at 30 fps.
    if (realTime) av_opt_set_int(enc->priv_data, "rc-lookahead", 10, 0);
    if (avcodec_open2(enc, codec, nullptr) < 0) return false;
    AVStream* st = avformat_new_stream(fmt, nullptr);
    avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    avio_open(&fmt->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(fmt, nullptr) < 0) return false;
    // Stays null when no frame needs scaling, which sws_freeContext accepts.
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    // Takes whatever packets are ready, which may be none while the encoder holds frames for
    // reordering. Each gets a duration of 3000 ticks, or 1/30 s, before its times are converted to
    // the stream's time base, which writing the header may have changed.
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            pkt->duration = 3000;
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int i = 0; i < kFrames; ++i) {
        const AVFrame* src = frames[size_t(i % kDistinctFrames)]->frame();
        AVFrame* f = av_frame_alloc();
        if (src->width == outW && src->height == outH) {
            // Shares the pixels without copying them. f is still a frame of its own, so setting
            // its pts leaves the source untouched, and that source comes round again 30 frames
            // later.
            av_frame_ref(f, src);
        } else {
            f->width = outW;
            f->height = outH;
            f->format = AV_PIX_FMT_NV12;
            // Scaled pictures get a new buffer each time, because the encoder may still be reading
            // earlier ones.
            av_frame_get_buffer(f, 64);
            sws = sws_getCachedContext(sws, src->width, src->height, AV_PIX_FMT_NV12, outW, outH, AV_PIX_FMT_NV12,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_scale(sws, src->data, src->linesize, 0, src->height, f->data, f->linesize);
        }
        // 3000 ticks of 1/90000 s a frame, so the last one, 299, starts at 897000, just under 10
        // s.
        f->pts = int64_t(i) * 3000;
        avcodec_send_frame(enc, f);
        av_frame_free(&f);
        drain();
    }
    // The null frame ends the input, and the drain that follows fetches the packets still held in
    // the encoder. Both must come before the trailer.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    avcodec_free_context(&enc);
    av_packet_free(&pkt);
    sws_freeContext(sws);
    return true;
}

// Painting happens before the loop and is not timed. The frames already have the output size, so
// no scaling is needed.
void BM_WriteOurs(benchmark::State& state) {
    auto frames = makeFrames(540, 960);
    std::string path = benchPath("write-ours");
    for (auto _ : state) {
        if (!writeOurs(path, frames, 540, 960, 0, false)) state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    // Counts frames, so the reported items per second are frames per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_WriteBaseline(benchmark::State& state) {
    auto frames = makeFrames(540, 960);
    std::string path = benchPath("write-base");
    for (auto _ : state) {
        if (!writeBaseline(path, frames, 540, 960, 0, false)) state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// Writes the input on the first call and returns the same path afterwards, so both decode
// benchmarks read one file. They call it before their timed loops, which keeps the encoding out of
// the results.
const std::string& decodeInput() {
    static std::string path = [] {
        std::string p = benchPath("decode-input");
        writeBaseline(p, makeFrames(540, 960), 540, 960, 0, false);
        return p;
    }();
    return path;
}

void BM_DecodeOurs(benchmark::State& state) {
    const std::string& path = decodeInput();
    for (auto _ : state) {
        auto asset = URLAsset::make(path);
        auto reader = *AssetReader::make(asset);
        // "420v" is NV12 in video range, the same format that the baseline's pool hands out.
        auto out = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).at(0),
                                                 Value{{std::string(kPixelFormatKey), Value("420v")}});
        reader->addOutput(out);
        reader->startReading();
        // The count makes an incomplete decode fail instead of passing for a fast one. The loop
        // ends at the first null sample.
        int n = 0;
        while (auto s = out->copyNextSampleBuffer()) ++n;
        if (n != kFrames) state.SkipWithError("frames missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_DecodeBaseline(benchmark::State& state) {
    const std::string& path = decodeInput();
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        std::string url = "file:" + path;
        avformat_open_input(&fmt, url.c_str(), nullptr, nullptr);
        avformat_find_stream_info(fmt, nullptr);
        AVStream* st = fmt->streams[0];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->pkt_timebase = st->time_base;
        // 0 lets libav choose the thread count. Frame threading delays the output by some frames,
        // which is why the decoder has to be flushed after the last packet.
        dec->thread_count = 0;
        dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        std::vector<PixelBufferRef> keep;
        auto pool = *PixelBufferPool::make(540, 960, PixelFormat::NV12VideoRange);
        int n = 0;
        // Converts each decoded picture to NV12 in a buffer from the pool, so the baseline also
        // pays for delivering it in the requested format. frame() gives a const pointer, hence the
        // cast to write into the buffer's planes.
        auto receive = [&] {
            while (avcodec_receive_frame(dec, frame) == 0) {
                PixelBufferRef out = *pool->createPixelBuffer();
                AVFrame* o = const_cast<AVFrame*>(out->frame());
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), o->width,
                                           o->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, o->data, o->linesize);
                ++n;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            avcodec_send_packet(dec, pkt);
            // The decoder keeps its own reference to the data, so the packet can be released at
            // once. Receiving after each send makes room for the next packet.
            av_packet_unref(pkt);
            receive();
        }
        // A null packet starts the flush. Without it the frames still inside the decoder would be
        // missing from the count.
        avcodec_send_packet(dec, nullptr);
        receive();
        if (n != kFrames) state.SkipWithError("frames missing");
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_RecorderPathOurs(benchmark::State& state) {
    auto frames = makeFrames(720, 1280);
    std::string path = benchPath("recorder-ours");
    for (auto _ : state) {
        // One encoder thread and real-time mode, with 720x1280 input, so every frame is scaled by
        // 0.75 before it is encoded.
        if (!writeOurs(path, frames, 540, 960, 1, true)) state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    // One iteration holds 300 / 30 = 10 s of footage, and kIsRate divides the total by the
    // measured time. An iteration that takes 2.5 s therefore shows 4, and a value below 1 could
    // not keep up with the camera.
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) * kFrames / 30.0,
                                                       benchmark::Counter::kIsRate);
}

void BM_RecorderPathBaseline(benchmark::State& state) {
    auto frames = makeFrames(720, 1280);
    std::string path = benchPath("recorder-base");
    for (auto _ : state) {
        // Takes the scaling branch of writeBaseline with the same thread count and mode as the
        // other recorder benchmark.
        if (!writeBaseline(path, frames, 540, 960, 1, true)) state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()) * kFrames / 30.0,
                                                       benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is what counts here, since the encoder and decoder may work on threads of their own.
// One iteration handles the full 300 frames, and three repetitions give three timings.
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_WriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_WriteOurs, BM_WriteBaseline);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_DecodeBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_DecodeOurs, BM_DecodeBaseline);
BENCHMARK(BM_RecorderPathOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RecorderPathBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_RecorderPathOurs, BM_RecorderPathBaseline);
