// The bare libav decode loop the media baselines share: every frame of a file's best video stream,
// in decode order, handed to a callback. Baselines stay plain libav around it (no layer of ours).
// `threads` is the decoder's thread count (1, libavcodec's default; 0 lets libavcodec choose, with
// frame and slice threads, as the media layer does for large pictures).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace rh::bench {

template <class OnFrame>
inline void bareDecodeVideo(const std::string& path, AVPacket* pkt, AVFrame* frame, OnFrame&& onFrame, int threads = 1) {
    AVFormatContext* in = nullptr;
    std::string url = "file:" + path;
    avformat_open_input(&in, url.c_str(), nullptr, nullptr);
    avformat_find_stream_info(in, nullptr);
    int vs = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[vs]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, in->streams[vs]->codecpar);
    dec->thread_count = threads;
    if (threads != 1) dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    avcodec_open2(dec, codec, nullptr);
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == vs) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(dec, frame) == 0) onFrame(frame);
    }
    avcodec_send_packet(dec, nullptr);
    while (avcodec_receive_frame(dec, frame) == 0) onFrame(frame);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
}

}  // namespace rh::bench
