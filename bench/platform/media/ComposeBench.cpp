// The media layer's part 2 against plain code doing the same work:
// - the colour cube (dimension 64) on a 540x960 BGRA frame, against memcpy of the frame and a plain
//   scalar trilinear loop over a float cube (goal: 4 ms a frame on one core);
// - a HighestQuality export of 15 s of three 720x1280 clips through a crop composition to 540x960,
//   against a bare libav loop with the same decode, swscale, x264 settings, threads and mux (goal
//   1.15x);
// - a Passthrough cut of [0.5, 4.5) s against a bare libav remux of the same packets (goal 1.5x).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/media/AssetExportSession.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Composition.h"
#include "platform/media/Filter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/BenchMain.h"
#include "support/WarmCube.h"
#include "support/BareDecode.h"

namespace {

using namespace rh;

// The process ID keeps two runs of the benchmark apart, while the same name within one run gives
// the same path. clipOf relies on that to find a clip it has already written.
std::string composePath(const std::string& name) {
    return "/tmp/reelhop-compose-bench-" + std::to_string(::getpid()) + "-" + name + ".mp4";
}

// ---- colour cube ----

using bench::warmCube;

// Paints blue along x, green along y and a red sawtooth, so the pixels reach many different cells
// of the cube. Rows are found through bytesPerRow because a row may be longer than 540 * 4 bytes.
PixelBufferRef cubeFrame() {
    auto pb = *PixelBuffer::make(540, 960, PixelFormat::BGRA);
    for (int y = 0; y < 960; ++y) {
        uint8_t* row = pb->baseAddress(0) + size_t(y) * size_t(pb->bytesPerRow(0));
        for (int x = 0; x < 540; ++x) {
            // Bytes go in the order B, G, R, A. The integer scale reaches both ends: x = 0 gives
            // 0, x = 270 gives 127 and x = 539 gives 255.
            row[x * 4] = uint8_t(x * 255 / 539);
            row[x * 4 + 1] = uint8_t(y * 255 / 959);
            // The mask wraps the sum to a byte: x = 200, y = 100 gives 300 & 255 = 44.
            row[x * 4 + 2] = uint8_t((x + y) & 255);
            row[x * 4 + 3] = 255;
        }
    }
    return pb;
}

// Filter, cube, frame and output buffer are made before the loop, so the timed part is building
// the output image and rendering it into the same buffer each round.
void BM_ColorCubeOurs(benchmark::State& state) {
    auto filter = *Filter::make("CIColorCube");
    (void)filter->setValue(64.0, "inputCubeDimension");
    (void)filter->setValue(warmCube(), "inputCubeData");
    auto frame = cubeFrame();
    auto out = *PixelBuffer::make(540, 960, PixelFormat::BGRA);
    for (auto _ : state) {
        auto image = filter->outputImageForInput(FilterImage::withPixelBuffer(frame));
        benchmark::DoNotOptimize(FilterContext::render(*image, *out).ok());
    }
}

void BM_ColorCubeMemcpyBaseline(benchmark::State& state) {
    auto frame = cubeFrame();
    // Sized by the stride, so the copy takes in any row padding and can run as one block.
    std::vector<uint8_t> out(size_t(frame->bytesPerRow(0)) * 960);
    for (auto _ : state) {
        std::memcpy(out.data(), frame->baseAddress(0), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

// Trilinear lookup done one pixel at a time: find the cell that holds the colour, then blend its
// eight corners by their distance. No vector code or threads are used, which makes it the plain
// reference for the filter.
void BM_ColorCubeScalarBaseline(benchmark::State& state) {
    auto cube = warmCube();
    auto frame = cubeFrame();
    std::vector<uint8_t> out(size_t(540) * 960 * 4);
    const float* c = cube->data();
    for (auto _ : state) {
        for (int y = 0; y < 960; ++y) {
            const uint8_t* row = frame->baseAddress(0) + size_t(y) * size_t(frame->bytesPerRow(0));
            for (int x = 0; x < 540; ++x) {
                // Reads R, G, B out of BGRA order and scales each to the 64 grid points, numbered
                // 0 to 63. A byte of 128 becomes about 31.62.
                float p[3] = {row[x * 4 + 2] / 255.f * 63, row[x * 4 + 1] / 255.f * 63, row[x * 4] / 255.f * 63};
                int i[3];
                float f[3];
                for (int k = 0; k < 3; ++k) {
                    // Capping the cell at 62 keeps its upper corner, i + 1, inside the cube. A
                    // byte of 255 gives p = 63, so i = 62 and f = 1, and the upper corner takes
                    // the full weight.
                    i[k] = std::min(int(p[k]), 62);
                    f[k] = p[k] - float(i[k]);
                }
                float acc[3] = {0, 0, 0};
                for (int corner = 0; corner < 8; ++corner) {
                    // The three bits of corner choose the lower or upper neighbour on each axis:
                    // corner 5 is binary 101, so dr = 1, dg = 0, db = 1. Over the eight corners
                    // the weights add up to 1.
                    int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
                    float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
                    // Red varies fastest and blue slowest, with four floats an entry. Red 1, green
                    // 2, blue 3 gives ((3 * 64 + 2) * 64 + 1) * 4 = 49668. Only the first three
                    // floats of an entry are read.
                    size_t idx = ((size_t(i[2] + db) * 64 + size_t(i[1] + dg)) * 64 + size_t(i[0] + dr)) * 4;
                    for (int k = 0; k < 3; ++k) acc[k] += w * c[idx + size_t(k)];
                }
                // The output is packed at 540 * 4 bytes a row, unlike the source, which is walked
                // by its own stride.
                uint8_t* o = out.data() + (size_t(y) * 540 + size_t(x)) * 4;
                // Writes back in BGRA order. Adding 0.5 before the cast rounds to nearest, so 0.5
                // becomes 128. The cast needs cube values in 0 to 1, since a larger one would not
                // fit a byte.
                o[0] = uint8_t(acc[2] * 255 + 0.5f);
                o[1] = uint8_t(acc[1] * 255 + 0.5f);
                o[2] = uint8_t(acc[0] * 255 + 0.5f);
                o[3] = 255;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- export inputs ----

// A clip of `frames` frames at 30 fps (no sound), painted with moving content.
std::string clipOf(int w, int h, int frames, int index) {
    // The file name holds only the index and the width. A call with a different height or frame
    // count therefore needs an index of its own, or it gets the earlier clip back.
    std::string path = composePath("clip" + std::to_string(index) + "-" + std::to_string(w));
    // A clip already on disk is reused, so a benchmark and its baseline read the same bytes and
    // the encoding is paid for once. Callers ask for their clips before the timed loop.
    if (::access(path.c_str(), R_OK) == 0) return path;
    auto writer = *AssetWriter::make(path, FileType::MPEG4);
    // Asks for 3 Mbit/s and a key frame at least every 30 frames, which is one second at 30 fps.
    Value c{{std::string(kVideoAverageBitRateKey), Value(int64_t(3000000))}, {std::string(kVideoMaxKeyFrameIntervalKey), Value(30)}};
    auto input = *AssetWriterInput::make(MediaType::Video, Value{{std::string(kVideoCodecKey), Value("avc1")},
                                                                 {std::string(kVideoWidthKey), Value(w)},
                                                                 {std::string(kVideoHeightKey), Value(h)},
                                                                 {std::string(kVideoCompressionPropertiesKey), c}});
    auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(input);
    writer->addInput(input);
    writer->startWriting();
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        auto pb = *adaptor->pixelBufferPool()->createPixelBuffer();
        for (int y = 0; y < h; ++y) {
            uint8_t* row = pb->baseAddress(0) + size_t(y) * size_t(pb->bytesPerRow(0));
            // Luma stays within 16 to 215, inside the video range. The i term moves the pattern
            // from frame to frame and the index term sets the clips apart. For x = 64, y = 2, i =
            // 1, index = 0: 203 ^ 2 = 201, 201 % 200 = 1, so the byte is 17.
            for (int x = 0; x < w; ++x) row[x] = uint8_t(16 + ((x * 3 + y * 2 + i * 7 + index * 40) ^ (x * y / 64)) % 200);
        }
        // The chroma plane has half the rows, but each is still w bytes wide because Cb and Cr are
        // interleaved. The value drifts from 128 to 147 and starts again every 20 frames.
        for (int y = 0; y < h / 2; ++y) std::memset(pb->baseAddress(1) + size_t(y) * size_t(pb->bytesPerRow(1)), 128 + (i % 20), size_t(w));
        adaptor->appendPixelBuffer(*pb, MediaTime::make(i, 30));
    }
    input->markAsFinished();
    // finishWriting reports through a callback, so the promise holds this function back until the
    // file is complete. Waiting here also keeps done alive for the handler, which captures it by
    // reference.
    std::promise<void> done;
    writer->finishWriting([&] { done.set_value(); });
    done.get_future().wait();
    return path;
}

// Turns the asynchronous export into a blocking call, so the timed loop covers all of it and the
// caller can read the final status straight afterwards.
void runSession(ExportSessionBase& session) {
    std::promise<void> done;
    session.exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
}

// ---- HighestQuality through a crop composition ----

void BM_HighestQualityOurs(benchmark::State& state) {
    // Each clip is 150 frames at 30 fps, or 5 s, which makes 15 s in all.
    std::vector<std::string> clips = {clipOf(720, 1280, 150, 0), clipOf(720, 1280, 150, 1), clipOf(720, 1280, 150, 2)};
    std::string out = composePath("hq-ours");
    for (auto _ : state) {
        std::remove(out.c_str());
        auto comp = MutableComposition::make();
        // Clip i goes in at 5 * i seconds, so the clips start at 0, 5 and 10 s with no gap or
        // overlap.
        for (int i = 0; i < 3; ++i)
            (void)comp->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), MediaTime::make(5, 1)), URLAsset::make(clips[size_t(i)]),
                                        MediaTime::make(5 * i, 1));
        auto asset = comp->copy();
        VideoComposition vc;
        vc.frameDuration = MediaTime::make(1, 30);
        vc.renderSize = {540, 960};
        VideoCompositionInstruction ins;
        // One instruction spans the whole duration, so no part of the timeline is left without
        // one.
        ins.timeRange = MediaTimeRange::make(MediaTime::zero(), asset->duration());
        auto layer = VideoCompositionLayerInstruction::forTrack(asset->tracksWithMediaType(MediaType::Video)[0].trackID);
        // 720 * 0.75 = 540 and 1280 * 0.75 = 960, so the scaled picture fills renderSize exactly.
        layer.setTransform(AffineTransform::scale(0.75, 0.75));
        ins.layerInstructions.push_back(layer);
        vc.instructions.push_back(ins);
        auto session = *AssetExportSession::make(asset, kExportPresetHighestQuality);
        session->setOutputURL(out);
        session->setVideoComposition(vc);
        runSession(*session);
        if (session->status() != AssetExportSessionStatus::Completed) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

// Decode -> swscale to 540x960 NV12 -> x264 (CRF 17, key frame every 30, veryfast, Main) -> MP4.
void BM_HighestQualityBaseline(benchmark::State& state) {
    std::vector<std::string> clips = {clipOf(720, 1280, 150, 0), clipOf(720, 1280, 150, 1), clipOf(720, 1280, 150, 2)};
    std::string out = composePath("hq-baseline");
    for (auto _ : state) {
        std::remove(out.c_str());
        AVFormatContext* ofmt = nullptr;
        // The explicit file: prefix stops libav from reading a colon in the path as the end of a
        // protocol name.
        std::string url = "file:" + out;
        avformat_alloc_output_context2(&ofmt, nullptr, "mp4", url.c_str());
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        AVCodecContext* enc = avcodec_alloc_context3(x264);
        enc->width = 540;
        enc->height = 960;
        enc->pix_fmt = AV_PIX_FMT_NV12;
        // At 90000 ticks a second, one frame at 30 fps lasts 3000 ticks, the step used for pts and
        // duration below.
        enc->time_base = {1, 90000};
        enc->framerate = {30, 1};
        enc->gop_size = 30;
        enc->max_b_frames = 3;
        // MP4 keeps the H.264 parameter sets in its header, so the encoder must put them in
        // extradata rather than in the stream. The flag and the private options have to be set
        // before avcodec_open2.
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(enc->priv_data, "preset", "veryfast", 0);
        av_opt_set(enc->priv_data, "profile", "main", 0);
        av_opt_set_double(enc->priv_data, "crf", 17, 0);
        avcodec_open2(enc, x264, nullptr);
        AVStream* ost = avformat_new_stream(ofmt, nullptr);
        // Copied after the encoder is opened, because opening it is what fills in the extradata.
        avcodec_parameters_from_context(ost->codecpar, enc);
        ost->time_base = enc->time_base;
        avio_open(&ofmt->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(ofmt, nullptr) < 0) state.SkipWithError("header");
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        int64_t index = 0;
        // Takes every packet that is ready. B-frames and lookahead hold frames back, so one input
        // may yield no packet or several. Writing the header may change the stream's time base,
        // hence the rescale, and the duration is set first so that it is converted too. The write
        // call takes over the packet's data and leaves pkt blank for the next round.
        auto drain = [&] {
            while (avcodec_receive_packet(enc, pkt) == 0) {
                pkt->duration = 3000;
                av_packet_rescale_ts(pkt, enc->time_base, ost->time_base);
                pkt->stream_index = ost->index;
                av_interleaved_write_frame(ofmt, pkt);
            }
        };
        auto encode = [&](AVFrame* decoded) {
            // A new buffer for each frame, since the encoder may hold a reference to it long after
            // the send. The free below drops only this function's reference.
            AVFrame* scaled = av_frame_alloc();
            scaled->width = 540;
            scaled->height = 960;
            scaled->format = AV_PIX_FMT_NV12;
            av_frame_get_buffer(scaled, 64);
            // Returns the same context while sizes and format stay the same and builds a new one
            // when they change, so the result must always be stored back.
            sws = sws_getCachedContext(sws, decoded->width, decoded->height, AVPixelFormat(decoded->format), 540, 960,
                                       AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, scaled->data, scaled->linesize);
            // Times come from a running count, not from the clips, whose own times each start at
            // zero. The first frame of the second clip has index 150, so pts 450000, or 5 s.
            scaled->pts = index++ * 3000;
            avcodec_send_frame(enc, scaled);
            av_frame_free(&scaled);
            drain();
        };
        for (const auto& clip : clips) {
            // pkt is shared with drain, which overwrites it, so the decode loop cannot count on
            // its contents once encode has run.
            rh::bench::bareDecodeVideo(clip, pkt, frame, encode);
        }
        // A null frame tells the encoder that the input has ended. The drain after it collects the
        // delayed packets, which must be written before the trailer.
        avcodec_send_frame(enc, nullptr);
        drain();
        av_write_trailer(ofmt);
        // Freeing the format context does not close its file, so the file is closed first.
        avio_closep(&ofmt->pb);
        avformat_free_context(ofmt);
        avcodec_free_context(&enc);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        sws_freeContext(sws);
    }
    std::remove(out.c_str());
}

// ---- Passthrough cut ----

void BM_PassthroughOurs(benchmark::State& state) {
    std::string clip = clipOf(540, 960, 150, 3);
    std::string out = composePath("cut-ours");
    for (auto _ : state) {
        std::remove(out.c_str());
        auto session = *AssetExportSession::make(URLAsset::make(clip), kExportPresetPassthrough);
        session->setOutputURL(out);
        // 1/2 and 9/2 are 0.5 s and 4.5 s, a cut of 4 s.
        session->setTimeRange(MediaTimeRange::fromStartEnd(MediaTime::make(1, 2), MediaTime::make(9, 2)));
        runSession(*session);
        if (session->status() != AssetExportSessionStatus::Completed) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
}

// The same packets (from the key frame before 0.5 s to 4.5 s) remuxed with an offset.
void BM_PassthroughBaseline(benchmark::State& state) {
    std::string clip = clipOf(540, 960, 150, 3);
    std::string out = composePath("cut-baseline");
    for (auto _ : state) {
        std::remove(out.c_str());
        AVFormatContext* in = nullptr;
        std::string inUrl = "file:" + clip;
        avformat_open_input(&in, inUrl.c_str(), nullptr, nullptr);
        avformat_find_stream_info(in, nullptr);
        AVStream* ist = in->streams[0];
        AVFormatContext* ofmt = nullptr;
        std::string url = "file:" + out;
        avformat_alloc_output_context2(&ofmt, nullptr, "mp4", url.c_str());
        AVStream* ost = avformat_new_stream(ofmt, nullptr);
        avcodec_parameters_copy(ost->codecpar, ist->codecpar);
        // Clearing the tag lets the muxer choose one that suits its own container.
        ost->codecpar->codec_tag = 0;
        ost->time_base = ist->time_base;
        avio_open(&ofmt->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(ofmt, nullptr) < 0) state.SkipWithError("header");
        // Turns both ends into stream ticks. With a time base of 1/90000 they would be 45000 and
        // 405000.
        int64_t start = av_rescale_q(1, {1, 2}, ist->time_base), end = av_rescale_q(9, {1, 2}, ist->time_base);
        // Seeking backward lands on a key frame at or before the start, without which the first
        // packets could not be decoded. Packets ahead of 0.5 s get negative times from the
        // subtraction below.
        av_seek_frame(in, 0, start, AVSEEK_FLAG_BACKWARD);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(in, pkt) >= 0) {
            // Packets arrive in decode order, so the end is tested on dts. Later ones are read and
            // dropped until the file ends.
            if (pkt->stream_index == 0 && pkt->dts < end) {
                pkt->pts -= start;
                pkt->dts -= start;
                av_packet_rescale_ts(pkt, ist->time_base, ost->time_base);
                pkt->stream_index = ost->index;
                av_interleaved_write_frame(ofmt, pkt);
            }
            // Needed for the packets that were skipped. After a write pkt is already blank and
            // this does nothing.
            av_packet_unref(pkt);
        }
        av_write_trailer(ofmt);
        avio_closep(&ofmt->pb);
        avformat_free_context(ofmt);
        avformat_close_input(&in);
        av_packet_free(&pkt);
    }
    std::remove(out.c_str());
}

}  // namespace

// The benchmarks here are measured in wall time, because CPU time of the calling thread would miss
// work done on other threads.
BENCHMARK(BM_ColorCubeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCubeMemcpyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorCubeScalarBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
RH_BENCH_COMPARE(BM_ColorCubeOurs, BM_ColorCubeMemcpyBaseline);
RH_BENCH_COMPARE(BM_ColorCubeOurs, BM_ColorCubeScalarBaseline);
// One iteration is a whole export, and the three repetitions give three separate timings.
BENCHMARK(BM_HighestQualityOurs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_HighestQualityBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_HighestQualityOurs, BM_HighestQualityBaseline);
// Each of the three repetitions averages three cuts.
BENCHMARK(BM_PassthroughOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PassthroughBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
RH_BENCH_COMPARE(BM_PassthroughOurs, BM_PassthroughBaseline);
