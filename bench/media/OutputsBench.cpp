// Klippet outputs against plain code doing the same work:
// - a 480x852 watermarked copy (network type 10) of a 15 s 540x960 klippet, against a bare libav
//   loop: decode, libswscale to 480x852 BGRA, OpenCV blend of the watermark at 0.8, libswscale to
//   NV12, libx264 with the same settings (1.7 Mbit/s average, key frame every 30, 3 B-frames,
//   veryfast, Main, libavcodec's threads) and the MP4 muxer (goal 1.15x);
// - the animated cover of a 1.5 s klippet, against libwebp encoding the same 14 frames of 270x480
//   from memory with the same settings (goal 1.3x).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <webp/encode.h>
#include <webp/mux.h>
#include "support/BareDecode.h"

#include <cstring>
#include <future>
#include <opencv2/core.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/RHAnimatedCoverImageExportSession.h"
#include "media/RHVideoSettingsHelper.h"
#include "media/RHWatermarkExportSession.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

// The process id keeps two runs at once apart, while the same name gives the same path throughout
// a run; klippetOf relies on that to find a clip it has already written.
std::string outputsPath(const std::string& name, const std::string& ext = ".mp4") {
    return "/tmp/reelhop-outputs-bench-" + std::to_string(::getpid()) + "-" + name + ext;
}

// A 540x960 klippet at 30 fps with moving content (no sound, so both sides do the same work).
std::string klippetOf(int frames, const std::string& name) {
    std::string path = outputsPath(name);
    // A readable file at this path is returned as it is, so the benchmarks sharing a name share
    // one clip. The frame count is not part of the path: each length needs its own name.
    if (::access(path.c_str(), R_OK) == 0) return path;
    auto writer = *AssetWriter::make(path, FileType::MPEG4);
    auto input = *AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSettingForVideoSize(Size{540, 960}));
    auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input);
    writer->addInput(input);
    writer->startWriting();
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        auto pb = *adaptor->pixelBufferPool()->createPixelBuffer();
        for (int y = 0; y < 960; ++y) {
            // Rows are stepped by bytesPerRow, since a row of the buffer may be longer than its
            // 540 visible bytes.
            uint8_t* row = pb->baseAddress(0) + size_t(y) * size_t(pb->bytesPerRow(0));
            // Luma stays within 16 to 215, inside video range. For x = 10, y = 20, i = 1: 77 ^ 3 =
            // 78, so the byte is 94. The i * 7 term changes the picture from frame to frame.
            for (int x = 0; x < 540; ++x) row[x] = uint8_t(16 + ((x * 3 + y * 2 + i * 7) ^ (x * y / 64)) % 200);
        }
        // The chroma plane has half the rows, each with 270 interleaved pairs, hence 540 bytes.
        // The value runs from 128 to 147 and starts again every 20 frames.
        for (int y = 0; y < 480; ++y) std::memset(pb->baseAddress(1) + size_t(y) * size_t(pb->bytesPerRow(1)), 128 + (i % 20), 540);
        adaptor->appendPixelBuffer(*pb, MediaTime::make(i, 30));
    }
    input->markAsFinished();
    std::promise<void> done;
    writer->finishWriting([&] { done.set_value(); });
    // Finishing is asynchronous: the wait keeps the promise alive for the callback and makes sure
    // the file is complete before a benchmark opens it.
    done.get_future().wait();
    return path;
}

// ---- watermarked copy ----

void BM_WatermarkCopyOurs(benchmark::State& state) {
    // Made before the timed loop, so writing the clip is not measured. 450 frames at 30 fps are
    // the 15 s.
    const std::string clip = klippetOf(450, "klippet15");
    const std::string out = outputsPath("wm-ours");
    for (auto _ : state) {
        std::remove(out.c_str());
        auto session = RHWatermarkExportSession::initWithAsset(URLAsset::make(clip));
        session->setOutputURL(out);
        session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(Size{480, 852}));
        session->setUserhandle("dancer");
        std::promise<void> done;
        session->exportAsynchronously([&] { done.set_value(); });
        // Blocking here puts the whole export inside the timed iteration, and keeps the promise
        // captured by reference alive until the callback has run.
        done.get_future().wait();
        if (session->status() != AssetExportSessionStatus::Completed) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

// The watermark is prepared once, outside the timing; each iteration then builds a fresh muxer and
// encoder, pushes every decoded picture through scale, blend, convert and encode, and flushes. The
// encoder settings have to stay matched to the export's for the ratio to mean anything.
void BM_WatermarkCopyBaseline(benchmark::State& state) {
    const std::string clip = klippetOf(450, "klippet15");
    const std::string out = outputsPath("wm-baseline");
    // The watermark as the export places it (the same picture and size), premultiplied BGRA.
    ImagePtr mark = RHWatermarkExportSession::initWithAsset(URLAsset::make(clip))->watermarkWithUsername();
    // The product is 195.84, rounded up to whole pixels.
    const int side = 196;  // 153 x s with s = 480 / 375
    ImagePtr scaled = mark ? mark->scaledToPixelSize(side, side) : nullptr;
    if (!scaled) {
        state.SkipWithError("no watermark picture");
        return;
    }
    // This Mat only wraps the bitmap's memory, so scaled must outlive the loop. With no step
    // given, rows are taken as packed, 196 * 4 = 784 bytes each.
    cv::Mat markMat(side, side, CV_8UC4, const_cast<uint8_t*>(scaled->bitmap().data()));
    for (auto _ : state) {
        std::remove(out.c_str());
        AVFormatContext* ofmt = nullptr;
        std::string url = "file:" + out;
        avformat_alloc_output_context2(&ofmt, nullptr, "mp4", url.c_str());
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        AVCodecContext* enc = avcodec_alloc_context3(x264);
        enc->width = 480;
        enc->height = 852;
        enc->pix_fmt = AV_PIX_FMT_NV12;
        // At 90,000 ticks a second, one frame at 30 fps lasts 3000 ticks, the figure used below
        // for timestamps and durations.
        enc->time_base = {1, 90000};
        enc->framerate = {30, 1};
        enc->gop_size = 30;
        enc->max_b_frames = 3;
        enc->bit_rate = RHVideoSettingsHelper::kDefaultBitRate;
        // MP4 keeps the H.264 parameter sets in its header, not in the stream. The flag must be
        // set before the encoder is opened, and the parameters copied to the stream after it, when
        // the extradata exists.
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(enc->priv_data, "preset", "veryfast", 0);
        av_opt_set(enc->priv_data, "profile", "main", 0);
        avcodec_open2(enc, x264, nullptr);
        AVStream* ost = avformat_new_stream(ofmt, nullptr);
        avcodec_parameters_from_context(ost->codecpar, enc);
        ost->time_base = enc->time_base;
        avio_open(&ofmt->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(ofmt, nullptr) < 0) state.SkipWithError("header");
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* toBGRA = nullptr;
        SwsContext* toNV12 = sws_getContext(480, 852, AV_PIX_FMT_BGRA, 480, 852, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                            nullptr, nullptr);
        std::vector<uint8_t> bgra(size_t(480) * 852 * 4);
        int64_t index = 0;
        // Takes whatever packets are ready and stops when the encoder wants more input or has
        // ended. B-frames and lookahead delay packets, so a call may well write nothing.
        auto drain = [&] {
            while (avcodec_receive_packet(enc, pkt) == 0) {
                pkt->duration = 3000;
                // Writing the header may have changed the stream's time base, so timestamps are
                // converted from the encoder's. The duration is set first because this call
                // rescales it too.
                av_packet_rescale_ts(pkt, enc->time_base, ost->time_base);
                pkt->stream_index = ost->index;
                av_interleaved_write_frame(ofmt, pkt);
            }
        };
        auto encode = [&](AVFrame* decoded) {
            toBGRA = sws_getCachedContext(toBGRA, decoded->width, decoded->height, AVPixelFormat(decoded->format), 480, 852,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {bgra.data()};
            int dstStride[1] = {480 * 4};
            sws_scale(toBGRA, decoded->data, decoded->linesize, 0, decoded->height, dst, dstStride);
            cv::Mat picture(852, 480, CV_8UC4, bgra.data());
            // Left is 480 - 204 = 276 and top is 852 - 8 - 196 = 648, so the mark ends at 472 and
            // 844, 8 pixels from the right and bottom edges.
            cv::Mat roi = picture(cv::Rect(480 - 204, 852 - 8 - side, side, side));
            // roi is a view into bgra, so the blend lands in the buffer that is converted next. A
            // mark value of 200 over 100 gives 160 + 20 = 180.
            cv::addWeighted(markMat, 0.8, roi, 0.2, 0, roi);
            // A new frame for each picture, because the encoder may hold references to earlier
            // ones; freeing it after sending drops only this side's reference.
            AVFrame* nv12 = av_frame_alloc();
            nv12->width = 480;
            nv12->height = 852;
            nv12->format = AV_PIX_FMT_NV12;
            av_frame_get_buffer(nv12, 64);
            const uint8_t* src[1] = {bgra.data()};
            sws_scale(toNV12, src, dstStride, 0, 852, nv12->data, nv12->linesize);
            nv12->pts = index++ * 3000;
            avcodec_send_frame(enc, nv12);
            av_frame_free(&nv12);
            drain();
        };
        rh::bench::bareDecodeVideo(clip, pkt, frame, encode);
        // A null frame starts the flush. The drain after it collects the delayed packets, and must
        // come before the trailer, which completes the file's index.
        avcodec_send_frame(enc, nullptr);
        drain();
        av_write_trailer(ofmt);
        avio_closep(&ofmt->pb);
        avformat_free_context(ofmt);
        avcodec_free_context(&enc);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        sws_freeContext(toBGRA);
        sws_freeContext(toNV12);
        // index counts the pictures handed to the encoder, so a short decode cannot pass as a fast
        // run.
        if (index != 450) state.SkipWithError("frames lost");
    }
    std::remove(out.c_str());
}

// ---- animated cover ----

void BM_AnimatedCoverOurs(benchmark::State& state) {
    const std::string clip = klippetOf(45, "klippet1_5");
    const std::string out = outputsPath("cover-ours", ".webp");
    for (auto _ : state) {
        auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(clip));
        session->setOutputURL(out);
        std::promise<void> done;
        session->exportAsynchronouslyWithCompletionHandler([&] { done.set_value(); });
        done.get_future().wait();
        if (session->status() != 3) state.SkipWithError("cover failed");
    }
    std::remove(out.c_str());
}

// The same 14 pictures (270x480, already in memory) through libwebp with the same settings.
void BM_AnimatedCoverBaseline(benchmark::State& state) {
    const std::string out = outputsPath("cover-baseline", ".webp");
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 8; ++f) {
        std::vector<uint8_t> rgba(size_t(270) * 480 * 4);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 270; ++x) {
                uint8_t* p = rgba.data() + (size_t(y) * 270 + size_t(x)) * 4;
                // This is klippetOf's luma formula sampled at every second pixel: doubling x and y
                // turns 3x + 2y into 6x + 4y and xy / 64 into xy / 16. Pixel (5, 10) of frame 1 is
                // again 94.
                p[0] = p[1] = p[2] = uint8_t(16 + ((x * 6 + y * 4 + f * 7) ^ (x * y / 16)) % 200);
                p[3] = 255;
            }
        frames.push_back(std::move(rgba));
    }
    // Forward through the eight pictures and back without repeating either end, 8 + 6 = 14, so the
    // loop shows no picture twice running.
    const int order[14] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1};
    for (auto _ : state) {
        WebPMux* mux = WebPMuxNew();
        for (int k : order) {
            WebPConfig config;
            // The preset fills the whole config, so method has to be set after it.
            WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80);
            config.method = 4;
            WebPPicture picture;
            WebPPictureInit(&picture);
            picture.width = 270;
            picture.height = 480;
            // The import allocates the picture's planes from width and height, which must be set
            // by now.
            WebPPictureImportRGBA(&picture, frames[size_t(k)].data(), 270 * 4);
            WebPMemoryWriter writer;
            WebPMemoryWriterInit(&writer);
            picture.writer = WebPMemoryWrite;
            picture.custom_ptr = &writer;
            WebPEncode(&config, &picture);
            WebPMuxFrameInfo info{};
            info.bitstream = {writer.mem, writer.size};
            info.duration = 100;
            info.id = WEBP_CHUNK_ANMF;
            info.dispose_method = WEBP_MUX_DISPOSE_BACKGROUND;
            info.blend_method = WEBP_MUX_NO_BLEND;
            // The last argument makes the mux copy the bitstream, which is why the writer's memory
            // can be cleared straight after.
            WebPMuxPushFrame(mux, &info, 1);
            WebPMemoryWriterClear(&writer);
            WebPPictureFree(&picture);
        }
        // Background colour 0 and loop count 0, which means repeat for ever.
        WebPMuxAnimParams params{0, 0};
        WebPMuxSetAnimationParams(mux, &params);
        WebPData data;
        WebPDataInit(&data);
        WebPMuxAssemble(mux, &data);
        FILE* f = std::fopen(out.c_str(), "wb");
        if (f) {
            std::fwrite(data.bytes, 1, data.size, f);
            std::fclose(f);
        }
        WebPDataClear(&data);
        WebPMuxDelete(mux);
    }
    std::remove(out.c_str());
}

// Wall time, because the export works while this thread waits on a promise; the thread's own CPU
// time would miss that work.
BENCHMARK(BM_WatermarkCopyOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WatermarkCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AnimatedCoverOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AnimatedCoverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
RH_BENCH_COMPARE(BM_WatermarkCopyOurs, BM_WatermarkCopyBaseline);
RH_BENCH_COMPARE(BM_AnimatedCoverOurs, BM_AnimatedCoverBaseline);

}  // namespace
