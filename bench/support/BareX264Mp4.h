// A bare libx264 encoder feeding the MP4 muxer, for media baselines: NV12 frames in, one video
// stream out. The options mirror what the media layer's writer sets for a klippet dictionary
// (average bit rate, key frame interval, 3 B-frames, CABAC, veryfast, Main, the level, encoder
// threads chosen by libavcodec), so a baseline differs from ours only in the layers around it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <string>

namespace rh::bench {

struct BareX264Options {
    int width = 540;
    int height = 960;
    int64_t bitRate = 0;       // 0: constant quality `crf`
    double crf = 17;
    int keyFrameInterval = 30;
    const char* level = "3.1";
    int threads = 0;           // 0: libavcodec chooses
};

class BareX264Mp4 {
public:
    // Opens `path` for writing; ok() tells whether every step succeeded.
    BareX264Mp4(const std::string& path, const BareX264Options& o) {
        const std::string url = "file:" + path;
        if (avformat_alloc_output_context2(&out_, nullptr, "mp4", url.c_str()) < 0) return;
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264) return;
        enc_ = avcodec_alloc_context3(x264);
        enc_->width = o.width;
        enc_->height = o.height;
        enc_->pix_fmt = AV_PIX_FMT_NV12;
        enc_->color_range = AVCOL_RANGE_MPEG;
        enc_->time_base = {1, 30};
        enc_->framerate = {30, 1};
        enc_->gop_size = o.keyFrameInterval;
        enc_->max_b_frames = 3;
        enc_->thread_count = o.threads;
        if (o.bitRate > 0) enc_->bit_rate = o.bitRate;
        enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
        av_opt_set(enc_->priv_data, "profile", "main", 0);
        av_opt_set(enc_->priv_data, "coder", "cabac", 0);
        av_opt_set(enc_->priv_data, "level", o.level, 0);
        if (o.bitRate <= 0) av_opt_set_double(enc_->priv_data, "crf", o.crf, 0);
        if (avcodec_open2(enc_, x264, nullptr) < 0) return;
        stream_ = avformat_new_stream(out_, nullptr);
        avcodec_parameters_from_context(stream_->codecpar, enc_);
        stream_->time_base = enc_->time_base;
        if (avio_open(&out_->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return;
        if (avformat_write_header(out_, nullptr) < 0) return;
        pkt_ = av_packet_alloc();
        ok_ = true;
    }
    ~BareX264Mp4() {
        if (ok_) finish();
        if (out_) {
            if (out_->pb) avio_closep(&out_->pb);
            avformat_free_context(out_);
        }
        avcodec_free_context(&enc_);
        av_packet_free(&pkt_);
    }
    BareX264Mp4(const BareX264Mp4&) = delete;
    BareX264Mp4& operator=(const BareX264Mp4&) = delete;

    bool ok() const { return ok_; }
    int64_t framesSent() const { return sent_; }

    // Encodes one NV12 frame of the encoder's size at `pts` (in 1/30 s).
    void encode(AVFrame* nv12, int64_t pts) {
        if (!ok_) return;
        nv12->pts = pts;
        avcodec_send_frame(enc_, nv12);
        ++sent_;
        drain();
    }

    // Flushes the encoder and writes the trailer (once).
    void finish() {
        if (!ok_) return;
        avcodec_send_frame(enc_, nullptr);
        drain();
        av_write_trailer(out_);
        ok_ = false;
    }

private:
    void drain() {
        while (avcodec_receive_packet(enc_, pkt_) == 0) {
            pkt_->duration = 1;
            av_packet_rescale_ts(pkt_, enc_->time_base, stream_->time_base);
            pkt_->stream_index = stream_->index;
            av_interleaved_write_frame(out_, pkt_);
        }
    }

    AVFormatContext* out_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t sent_ = 0;
    bool ok_ = false;
};

}  // namespace rh::bench
