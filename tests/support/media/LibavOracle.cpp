/*
 * Decodes a media file with bare libav calls and gathers the results in one OracleResult; a second
 * routine copies a file's packets into Matroska with a rotate tag. oracleDecode takes the stream
 * facts from the container first, then sends each packet to its stream's decoder and drains the
 * frames at once, and finally flushes both decoders. The cabac flag is parsed by hand from the
 * avcC record, and each frame's index is read from the cells that paintFrameIndex draws.
 */
#include "support/media/LibavOracle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cstring>

#include "support/media/SyntheticMedia.h"

namespace rh::test {

namespace {

// Reads bits from the most significant down. Past the end it yields 0 and stays put, so a
// truncated parameter set reads as zeros.
struct BitReader {
    std::vector<uint8_t> bytes;
    size_t bit = 0;
    int readBit() {
        if (bit / 8 >= bytes.size()) return 0;
        int v = (bytes[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return v;
    }
    // Exp-Golomb: counts the zeros before the first 1, then reads as many bits again. 00101 gives
    // zeros = 2 and v = 1, so 3 + 1 = 4.
    uint32_t readUe() {
        int zeros = 0;
        while (readBit() == 0 && zeros < 32) ++zeros;
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i) v = (v << 1) | uint32_t(readBit());
        return (1u << zeros) - 1 + v;
    }
};

// entropy_coding_mode_flag of the first picture parameter set in an avcC record.
bool cabacFromAvcC(const uint8_t* p, int size) {
    // The size test runs first, so a stream without extradata answers false before p is read; 1 is
    // the avcC version.
    if (size < 7 || p[0] != 1) return false;
    // Byte 5 holds the SPS count in its low five bits. Each set follows a two-byte big-endian
    // length, so the loop only hops over them to reach the PPS count.
    int pos = 5;
    int sps = p[pos++] & 0x1f;
    for (int i = 0; i < sps; ++i) {
        if (pos + 2 > size) return false;
        int len = (p[pos] << 8) | p[pos + 1];
        pos += 2 + len;
    }
    if (pos >= size) return false;
    int pps = p[pos++];
    if (pps < 1 || pos + 2 > size) return false;
    int len = (p[pos] << 8) | p[pos + 1];
    pos += 2;
    if (pos + len > size || len < 2) return false;
    BitReader br;
    for (int i = 1; i < len; ++i) {  // skip the NAL header; drop emulation-prevention bytes
        // 00 00 03 in the payload stands for 00 00. Starting at i = 3 keeps both zeros behind the
        // header byte at index 0.
        if (i >= 3 && p[pos + i] == 3 && p[pos + i - 1] == 0 && p[pos + i - 2] == 0) continue;
        br.bytes.push_back(p[pos + i]);
    }
    br.readUe();  // pic_parameter_set_id
    br.readUe();  // seq_parameter_set_id
    return br.readBit() == 1;
}

// Planar formats give the first channel a plane of its own; interleaved ones are stepped by the
// channel count. 16-bit samples scale to [-1, 1), so -16384 becomes -0.5. Other formats append
// zeros, which keeps the sample count.
void appendFirstChannel(const AVFrame* f, std::vector<float>& out) {
    int n = f->nb_samples;
    int ch = f->ch_layout.nb_channels;
    for (int i = 0; i < n; ++i) {
        float v = 0;
        switch (f->format) {
            case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->data[0])[i]; break;
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->data[0])[size_t(i) * ch]; break;
            case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f->data[0])[i] / 32768.0f; break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->data[0])[size_t(i) * ch] / 32768.0f; break;
            default: break;
        }
        out.push_back(v);
    }
}

}  // namespace

// ok stays false only when opening or probing the file fails. A missing stream is no error: its
// fields keep their defaults.
OracleResult oracleDecode(const std::string& path) {
    OracleResult r;
    AVFormatContext* fmt = nullptr;
    std::string url = "file:" + path;
    if (avformat_open_input(&fmt, url.c_str(), nullptr, nullptr) < 0) {
        r.error = "open failed";
        return r;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        r.error = "no stream info";
        return r;
    }
    int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    auto openDec = [&](int idx) -> AVCodecContext* {
        const AVCodec* c = avcodec_find_decoder(fmt->streams[idx]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(ctx, fmt->streams[idx]->codecpar);
        ctx->pkt_timebase = fmt->streams[idx]->time_base;
        ctx->thread_count = 1;
        // avcodec_free_context also nulls ctx, so a decoder that fails to open comes back as null
        // and the packet loop skips its stream.
        if (avcodec_open2(ctx, c, nullptr) < 0) avcodec_free_context(&ctx);
        return ctx;
    };
    if (vi >= 0) {
        AVStream* st = fmt->streams[vi];
        vdec = openDec(vi);
        r.width = st->codecpar->width;
        r.height = st->codecpar->height;
        r.profile = st->codecpar->profile;
        r.level = st->codecpar->level;
        r.cabac = cabacFromAvcC(st->codecpar->extradata, st->codecpar->extradata_size);
        r.reorderDepth = st->codecpar->video_delay;
        size_t size = 0;
        const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (sd && size >= 36) {
            r.displayMatrix.resize(9);
            std::memcpy(r.displayMatrix.data(), sd, 36);
        }
        if (st->duration != AV_NOPTS_VALUE) r.videoDuration = st->duration * av_q2d(st->time_base);
    }
    if (ai >= 0) {
        adec = openDec(ai);
        r.sampleRate = fmt->streams[ai]->codecpar->sample_rate;
        r.channels = fmt->streams[ai]->codecpar->ch_layout.nb_channels;
        r.audioCodec = avcodec_get_name(fmt->streams[ai]->codecpar->codec_id);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t videoPackets = 0;
    bool audioStarted = false;
    auto receiveVideo = [&]() {
        while (avcodec_receive_frame(vdec, frame) == 0) {
            OracleVideoFrame f;
            f.pts = frame->best_effort_timestamp * av_q2d(fmt->streams[vi]->time_base);
            f.index = readFrameIndexFromLuma(frame->data[0], frame->linesize[0], frame->width, frame->height);
            f.pictType = av_get_picture_type_char(frame->pict_type);
            f.key = frame->key_frame;
            if (f.pts >= -1e-9) r.frames.push_back(f);  // frames before the edit list's start are hidden
            av_frame_unref(frame);
        }
    };
    auto receiveAudio = [&]() {
        while (avcodec_receive_frame(adec, frame) == 0) {
            if (!audioStarted) {
                r.audioStart = frame->best_effort_timestamp * av_q2d(fmt->streams[ai]->time_base);
                audioStarted = true;
            }
            appendFirstChannel(frame, r.audio);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi && vdec) {
            if (pkt->flags & AV_PKT_FLAG_KEY) r.keyPacketIndexes.push_back(videoPackets);
            ++videoPackets;
            r.videoPacketBytes += pkt->size;
            avcodec_send_packet(vdec, pkt);
            receiveVideo();
        } else if (pkt->stream_index == ai && adec) {
            avcodec_send_packet(adec, pkt);
            receiveAudio();
        }
        av_packet_unref(pkt);
    }
    if (vdec) {
        // A null packet starts draining. Without it the frames held back for reordering would be
        // missing from the end.
        avcodec_send_packet(vdec, nullptr);
        receiveVideo();
    }
    if (adec) {
        avcodec_send_packet(adec, nullptr);
        receiveAudio();
    }
    std::sort(r.frames.begin(), r.frames.end(), [](auto& a, auto& b) { return a.pts < b.pts; });
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&fmt);
    r.ok = true;
    return r;
}

std::string remuxWithRotateTag(const std::string& source, const std::string& destination, const std::string& rotate) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, source.c_str(), nullptr, nullptr) < 0) return "cannot open " + source;
    AVFormatContext* out = nullptr;
    std::string error;
    // Shared exit once the input is open. The output's I/O handle is closed before the context
    // holding it is freed; out is still null when the probe fails.
    auto done = [&](std::string e) {
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
        avformat_close_input(&in);
        return e;
    };
    if (avformat_find_stream_info(in, nullptr) < 0) return done("no stream info");
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", destination.c_str()) < 0) return done("no muxer");
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(out, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) < 0) return done("no stream");
        // The tag belongs to the source container; zero lets the Matroska muxer pick its own.
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&st->metadata, "rotate", rotate.c_str(), 0);
    }
    if (avio_open(&out->pb, destination.c_str(), AVIO_FLAG_WRITE) < 0) return done("cannot create " + destination);
    if (avformat_write_header(out, nullptr) < 0) return done("header");
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        const int si = pkt->stream_index;
        // Writing the header may replace the time base asked for above, so the rescale reads it
        // from the stream: at 1/1000, a pts of 300 in 1/600 units becomes 500.
        av_packet_rescale_ts(pkt, in->streams[si]->time_base, out->streams[si]->time_base);
        pkt->pos = -1;
        // A failed write does not end the loop; its text is returned after the trailer, unless the
        // trailer fails too and replaces it.
        if (av_interleaved_write_frame(out, pkt) < 0) error = "write";
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Must come before done() closes the output, since the trailer is still written through it.
    if (av_write_trailer(out) < 0) error = "trailer";
    return done(error);
}

}  // namespace rh::test
