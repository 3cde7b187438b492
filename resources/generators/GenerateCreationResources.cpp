// Writes the creation widgets' bundle resources:
// - into <images folder>, at 2x: the option tiles' pictures "normal", "reverse", "timetrap",
//   "epicize", the lock badge "time_machine_locked" and the picture progress bar's two layers
//   "progress_bar_bac" (the empty track) and "progress_bar" (the full bar, in the app tint);
// - into <resources folder>: "bgm2.mp3", 12 s of a stereo tune (44.1 kHz, MP3) that the developer
//   waveform screen decodes (the left channel plays a stepping melody, the right a slow pulse).
// Usage: reelhop_generate_creation_resources <images folder> <resources folder>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;

bool writeTilePicture(const std::string& folder, const std::string& name, Size size,
                      const std::function<void(Canvas&)>& draw) {
    Canvas canvas(size, 2);
    draw(canvas);
    auto png = rh::ImageCodec::encodePNG(*canvas.makeImage(), 9);
    if (!png.ok() || !rh::ImageCodec::writeFileAtomically(folder + "/" + name + "@2x.png", png.value()).ok()) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        return false;
    }
    return true;
}

constexpr int kRate = 44100;
constexpr int kSeconds = 12;

float tuneSample(int channel, int64_t n) {
    const double t = double(n) / kRate;
    if (channel == 0) {
        static const double kNotes[] = {262, 294, 330, 349, 392, 440, 494, 523};
        const double f = kNotes[int(t * 4) % 8];
        const double envelope = 1.0 - std::fmod(t * 4, 1.0) * 0.8;
        return float(0.5 * envelope * std::sin(2 * M_PI * f * t));
    }
    const double pulse = 0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t);
    return float(0.4 * pulse * std::sin(2 * M_PI * 110 * t));
}

bool writeTune(const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) {
        std::fprintf(stderr, "no MP3 encoder\n");
        return false;
    }
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp3", path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_rate = kRate;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->bit_rate = 128000;
    av_channel_layout_default(&encoder->ch_layout, 2);
    bool ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
              avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
              avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&](AVFrame* input) {
        if (avcodec_send_frame(encoder, input) < 0) return false;
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
        return true;
    };
    int64_t n = 0;
    const int64_t total = int64_t(kRate) * kSeconds;
    while (ok && n < total) {
        frame->nb_samples = encoder->frame_size;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = kRate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int c = 0; ok && c < 2; ++c) {
            auto* out = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < frame->nb_samples; ++i) out[i] = n + i < total ? tuneSample(c, n + i) : 0.f;
        }
        frame->pts = n;
        n += frame->nb_samples;
        ok = ok && drain(frame);
        av_frame_unref(frame);
    }
    ok = ok && drain(nullptr) && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <images folder> <resources folder>\n", argv[0]);
        return 2;
    }
    const std::string images = argv[1];
    const Color tile = Color::rgb255(40, 40, 40);
    const Color ink = Color::white();
    const Color tint = Color::rgb255(255, 15, 80);
    bool ok = true;
    // A filled disc: plain playback.
    ok &= writeTilePicture(images, "normal", Size(60, 60), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 60, 60), tile);
        c.fillEllipse(Rect(20, 20, 20, 20), ink);
    });
    // Bars shrinking to the left: backwards.
    ok &= writeTilePicture(images, "reverse", Size(60, 60), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 60, 60), tile);
        for (int i = 0; i < 4; ++i) c.fillRect(Rect(14 + 9.0 * i, 36 - 5.0 * i, 5, 8 + 10.0 * i), ink);
    });
    // Rings inside each other: a loop.
    ok &= writeTilePicture(images, "timetrap", Size(60, 60), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 60, 60), tile);
        c.strokeEllipse(Rect(12, 12, 36, 36), ink, 3);
        c.strokeEllipse(Rect(22, 22, 16, 16), tint, 3);
    });
    // Dots spreading apart: time stretching.
    ok &= writeTilePicture(images, "epicize", Size(60, 60), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 60, 60), tile);
        double x = 8;
        for (int i = 0; i < 4; ++i) {
            c.fillEllipse(Rect(x, 26, 8, 8), ink);
            x += 8 + 3.0 * (i + 1);
        }
    });
    // A small padlock in the app tint.
    ok &= writeTilePicture(images, "time_machine_locked", Size(20, 20), [&](Canvas& c) {
        c.strokeEllipse(Rect(6, 2, 8, 10), tint, 2);
        c.fillRect(Rect(4, 8, 12, 10), tint);
        c.fillRect(Rect(9, 11, 2, 4), Color::white());
    });
    // The picture progress bar: a dim track and the full bar over it, 113 x 18 pt.
    ok &= writeTilePicture(images, "progress_bar_bac", Size(113, 18), [&](Canvas& c) {
        c.fillRect(Rect(0, 6, 113, 6), Color::white(1, 0.3));
    });
    ok &= writeTilePicture(images, "progress_bar", Size(113, 18), [&](Canvas& c) {
        c.fillRect(Rect(0, 6, 113, 6), tint);
    });
    ok &= writeTune(std::string(argv[2]) + "/bgm2.mp3");
    return ok ? 0 : 1;
}
