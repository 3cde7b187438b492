/*
 * Carries libav's C conventions over to the platform's types: return codes become Error values,
 * timestamps convert to and from MediaTime, and log output goes to the platform's log. Opening is
 * layered: openAndProbe goes through openInput, which installs the log routing before its first
 * libav call, and both turn a negative return code into an Error through error(). The routing is
 * process-wide and installed once, while the text of an unfinished log line is kept per thread.
 */
#include "platform/media/LibavSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/Log.h"

namespace rh {

Error mediaError(MediaErrorCode code, std::string_view description) {
    return Error(kMediaErrorDomain, code, description);
}

namespace libav {

void FormatOutputDeleter::operator()(AVFormatContext* c) const {
    if (!c) return;
    // The I/O handle has to be closed while the context still exists; with AVFMT_NOFILE the format
    // does its own I/O, so pb is left alone.
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

Error error(int averror, std::string_view call, MediaErrorCode code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, text, sizeof text);
    // Only Unknown is refined from the libav code; a specific code from the caller stands, so
    // ENOENT with NotMedia stays NotMedia.
    if (code == MediaErrorCode::Unknown) {
        if (averror == AVERROR(ENOENT)) code = MediaErrorCode::FileNotFound;
        else if (averror == AVERROR_INVALIDDATA) code = MediaErrorCode::DecodeFailed;
        else if (averror == AVERROR_DECODER_NOT_FOUND) code = MediaErrorCode::DecoderUnavailable;
        else if (averror == AVERROR_ENCODER_NOT_FOUND) code = MediaErrorCode::EncoderUnavailable;
    }
    std::string description = std::string(call) + ": " + text;
    Error e = mediaError(code, description);
    e.userInfo().set(std::string(kLibavCodeKey), Value(int64_t(averror)));
    e.userInfo().set(std::string(kLibavMessageKey), Value(std::string(text)));
    e.userInfo().set(std::string(kLibavCallKey), Value(std::string(call)));
    return e;
}

FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

MediaTime toTime(int64_t ts, AVRational timeBase) {
    if (ts == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return MediaTime::invalid();
    if (timeBase.num == 1) return MediaTime::make(ts, timeBase.den);
    // ts * num / den: exact at timescale den when the product fits.
    __int128 v = __int128(ts) * timeBase.num;
    // The product is formed in 128 bits, so overflow shows here and becomes an infinity of the
    // same sign. In range, ts 30 at 1001/30000 gives 30030/30000, or 1.001 s.
    if (v > INT64_MAX || v < INT64_MIN) return v > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    return MediaTime::make(int64_t(v), timeBase.den);
}

int64_t fromTime(const MediaTime& t, AVRational timeBase) {
    if (!t.isNumeric() || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
    // Computes value * den / (timescale * num), rounded to nearest: 1/3 s in a 1/1000 base gives
    // 333.
    return av_rescale_rnd(t.value, int64_t(timeBase.den), int64_t(t.timescale) * timeBase.num,
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

namespace {

// A line libav writes in pieces is gathered on its thread until its end. The gathered text is kept
// in place: libav's and the players' threads may live as long as the process, and nothing of theirs
// stays on the heap through it.
constexpr size_t kLongestLine = 4096;
struct PendingLine {
    size_t length = 0;
    char text[kLongestLine];
};
// With no destructor to run, the thread_local needs no clean-up at thread exit.
static_assert(std::is_trivially_destructible_v<PendingLine>);

void routeLogLine(void* avcl, int level, const char* fmt, va_list args) {
    thread_local PendingLine pending;
    // libav updates this on each call, so a prefix is printed only where a new line starts.
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    // A line longer than the buffer is cut, but still ends where libav ends it.
    const size_t length = std::strlen(line);
    const bool ends = length > 0 && line[length - 1] == '\n';
    // Clipped to the room left: with 4000 bytes held, a 200-byte piece adds 96, and later pieces
    // add nothing until a newline resets the length.
    const size_t added = std::min(ends ? length - 1 : length, kLongestLine - pending.length);
    std::memcpy(pending.text + pending.length, line, added);
    pending.length += added;
    if (ends) {
        const std::string_view text(pending.text, pending.length);
        // Reset before logging, so a throw there cannot leave old text in front of the next line;
        // the view still reads the untouched bytes.
        pending.length = 0;
        RH_LOG(Warning) << "libav: " << text;
    }
}

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Higher levels are less severe. libav applies av_log_set_level in its default callback only,
    // so a custom one must filter itself.
    if (level > AV_LOG_WARNING) return;
    // No exception may cross into libav: a line that cannot be logged is dropped.
    try {
        routeLogLine(avcl, level, fmt, args);
    } catch (...) {
    }
}

}  // namespace

void installLogRouting() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(logCallback);
    });
}

// The explicit protocol keeps a path containing a colon, such as "a:b.mp4", from being read as a
// URL scheme.
std::string fileUrl(const std::string& path) { return "file:" + path; }

}  // namespace libav
}  // namespace rh

#include <sys/stat.h>

namespace rh::libav {

Result<FormatContextPtr> openInput(const std::string& path) {
    installLogRouting();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return mediaError(MediaErrorCode::FileNotFound, "no file at " + path);
    }
    if (!S_ISREG(st.st_mode)) return mediaError(MediaErrorCode::NotMedia, "not a regular file: " + path);
    AVFormatContext* raw = nullptr;
    // On failure libav frees the context itself and leaves raw null, so the error return has
    // nothing to release.
    int ret = avformat_open_input(&raw, fileUrl(path).c_str(), nullptr, nullptr);
    if (ret < 0) return error(ret, "avformat_open_input", MediaErrorCode::NotMedia);
    return FormatContextPtr(raw);
}

Result<FormatContextPtr> openAndProbe(const std::string& path) {
    RH_ASSIGN_OR_RETURN(FormatContextPtr fmt, openInput(path));
    int ret = avformat_find_stream_info(fmt.get(), nullptr);
    if (ret < 0) return error(ret, "avformat_find_stream_info", MediaErrorCode::NotMedia);
    return fmt;
}

}  // namespace rh::libav
