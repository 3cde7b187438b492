/*
 * Reads a picture file through libav, turns its frames into premultiplied BGRA images and works
 * out how long each one shows. Packets of the chosen video stream go into the decoder, and a local
 * step drains it after each accepted packet and once more at the end. Images, start times and
 * durations grow together, so an index means the same frame in all three. Final durations are
 * settled only once the start times are known.
 */
#include "platform/media/PictureFrames.h"

#include <cstring>

#include "platform/graphics/Bitmap.h"
#include "platform/media/LibavSupport.h"

namespace rh {

double PictureFrames::totalDuration() const {
    double total = 0;
    for (double d : durations) total += d;
    return total;
}

namespace {

// libav's straight BGRA to the graphics layer's premultiplied BGRA.
ImagePtr toImage(const AVFrame& bgra, double scale) {
    Bitmap bitmap(bgra.width, bgra.height);
    for (int y = 0; y < bgra.height; ++y) {
        // Rows are found by linesize, not width * 4, because libav may pad them.
        const uint8_t* from = bgra.data[0] + size_t(y) * size_t(bgra.linesize[0]);
        uint8_t* to = bitmap.row(y);
        for (int x = 0; x < bgra.width; ++x) {
            const uint32_t a = from[x * 4 + 3];
            // Adding 127 before the division rounds to nearest: colour 200 at alpha 128 gives
            // (25600 + 127) / 255 = 100.
            for (int c = 0; c < 3; ++c) to[x * 4 + c] = uint8_t((from[x * 4 + c] * a + 127) / 255);
            to[x * 4 + 3] = uint8_t(a);
        }
    }
    return Image::fromBitmap(std::move(bitmap), scale);
}

double secondsOf(int64_t ticks, AVRational base) {
    // A missing timestamp counts as 0; otherwise 10 ticks of a 1/100 base give 0.1 seconds.
    return ticks == AV_NOPTS_VALUE ? 0 : double(ticks) * av_q2d(base);
}

}  // namespace

Result<PictureFrames> decodePictureFrames(const std::string& path, double scale) {
    RH_ASSIGN_OR_RETURN(libav::FormatContextPtr format, libav::openAndProbe(path));
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return mediaError(MediaErrorCode::NotMedia, "no pictures in " + path);
    const AVStream* video = format->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!codec) return mediaError(MediaErrorCode::DecoderUnavailable, "no decoder for the pictures of " + path);
    // This tests the size the file declares, before a decoder is opened; decoded frames are tested
    // again below, since their size can differ.
    if (video->codecpar->width > kPictureFramesMaxSide || video->codecpar->height > kPictureFramesMaxSide)
        return mediaError(MediaErrorCode::Unsupported, "pictures over the size limit in " + path);
    libav::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return mediaError(MediaErrorCode::Unknown, "no decoder context");
    if (int ret = avcodec_parameters_to_context(decoder.get(), video->codecpar); ret < 0)
        return libav::error(ret, "avcodec_parameters_to_context", MediaErrorCode::DecoderUnavailable);
    if (int ret = avcodec_open2(decoder.get(), codec, nullptr); ret < 0)
        return libav::error(ret, "avcodec_open2", MediaErrorCode::DecoderUnavailable);

    PictureFrames out;
    std::vector<double> starts;
    libav::PacketPtr packet = libav::makePacket();
    libav::FramePtr frame = libav::makeFrame();
    libav::FramePtr bgra = libav::makeFrame();
    libav::SwsContextPtr convert;
    auto take = [&]() {
        // A negative result ends the loop: the decoder wants more input, is drained or has failed.
        while (out.frames.size() < kPictureFramesMaxCount && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (frame->width <= 0 || frame->height <= 0 || frame->width > kPictureFramesMaxSide ||
                frame->height > kPictureFramesMaxSide) {
                av_frame_unref(frame.get());
                continue;
            }
            // The call reuses or frees the context it is given, so ownership is released first and
            // the result taken back.
            convert.reset(sws_getCachedContext(convert.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                               nullptr));
            // Drops the previous picture's buffer; format and size must be set again before a new
            // one is allocated.
            av_frame_unref(bgra.get());
            bgra->format = AV_PIX_FMT_BGRA;
            bgra->width = frame->width;
            bgra->height = frame->height;
            if (!convert || av_frame_get_buffer(bgra.get(), 0) < 0) {
                av_frame_unref(frame.get());
                continue;
            }
            sws_scale(convert.get(), frame->data, frame->linesize, 0, frame->height, bgra->data, bgra->linesize);
            out.frames.push_back(toImage(*bgra, scale));
            starts.push_back(secondsOf(frame->best_effort_timestamp, video->time_base));
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
            out.durations.push_back(secondsOf(frame->duration, video->time_base));
#else
            out.durations.push_back(secondsOf(frame->pkt_duration, video->time_base));
#endif
            av_frame_unref(frame.get());
        }
    };
    while (out.frames.size() < kPictureFramesMaxCount && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) take();
        av_packet_unref(packet.get());
    }
    // A null packet makes the decoder hand out the frames it still holds back.
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    if (out.frames.empty()) return mediaError(MediaErrorCode::DecodeFailed, "no picture decodes in " + path);
    // A frame shows until the next one starts; the last for its own delay.
    for (size_t i = 0; i < out.durations.size(); ++i) {
        // Starts of 0, 0.1 and 0.35 give 0.1 and 0.25, and the last frame keeps its own delay. A
        // start that does not advance leaves the frame's own delay too.
        if (i + 1 < starts.size() && starts[i + 1] > starts[i]) out.durations[i] = starts[i + 1] - starts[i];
        if (out.durations[i] < 0.02) out.durations[i] = kPictureFrameDefaultDuration;
    }
    return out;
}

}  // namespace rh
