// Internal to the media layer: included only by its .cpp files, never by a public header.
// Owning pointers for every libav object, errors built from libav codes, conversions between our
// time and libav rationals, and the routing of libav's (and libx264's) log to ours.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

namespace rh::libav {

struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext* c) const;  // closes the file and frees the context
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsContextDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using OutputFormatContextPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// A dictionary that frees itself; pass get() / address() to the libav calls.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&d_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    void set(const char* key, const char* value) { av_dict_set(&d_, key, value, 0); }
    void set(const char* key, int64_t value) { av_dict_set_int(&d_, key, value, 0); }
    AVDictionary** address() { return &d_; }
    AVDictionary* get() const { return d_; }

private:
    AVDictionary* d_ = nullptr;
};

// An error for a failed libav call: code (as given by the call), av_strerror text, call name.
Error error(int averror, std::string_view call, MediaErrorCode code = MediaErrorCode::Unknown);

FramePtr makeFrame();
PacketPtr makePacket();

// Time conversions. toTime answers an invalid time for AV_NOPTS_VALUE.
MediaTime toTime(int64_t ts, AVRational timeBase);
// The time in the given time base, rounded half away from zero.
int64_t fromTime(const MediaTime& t, AVRational timeBase);

// Routes libav's log (libx264's goes through it) to our log: warnings and errors at warning level,
// the rest dropped. Idempotent; every entry point of the layer calls it.
void installLogRouting();

// "file:" + path, so that colons in a name are never read as a protocol.
std::string fileUrl(const std::string& path);

}  // namespace rh::libav

namespace rh::libav {
// Opens a file for reading (no stream probing beyond the header). FileNotFound for a missing path,
// NotMedia for anything libavformat cannot open.
Result<FormatContextPtr> openInput(const std::string& path);
// Opens and reads the stream facts (avformat_find_stream_info).
Result<FormatContextPtr> openAndProbe(const std::string& path);
}  // namespace rh::libav
