// The media layer's error domain and codes. Failures of a libav call carry, in the user info, the
// libav code under "libavCode", its text under "libavMessage" and the call under "libavCall".
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kMediaErrorDomain = "reelhop.media";
inline constexpr std::string_view kLibavCodeKey = "libavCode";
inline constexpr std::string_view kLibavMessageKey = "libavMessage";
inline constexpr std::string_view kLibavCallKey = "libavCall";

enum class MediaErrorCode : int64_t {
    Unknown = 1,
    FileNotFound = 2,         // no file at the path
    NotMedia = 3,             // the file is not a media file libavformat can open
    NoSuchTrack = 4,          // no track of the asked kind or id
    DecoderUnavailable = 5,   // no decoder for the track's codec
    DecodeFailed = 6,         // a damaged stream
    EncoderUnavailable = 7,
    EncodeFailed = 8,
    InvalidSettings = 9,      // an output settings dictionary the layer cannot honour
    InvalidState = 10,        // an operation out of order (append before startWriting, ...)
    WriteFailed = 11,         // the muxer or the file system refused
    Cancelled = 12,
    Unsupported = 13,         // a feature the file needs that the layer does not offer
    OutOfRange = 14,          // a time or range outside the asset
};

Error mediaError(MediaErrorCode code, std::string_view description);

}  // namespace rh
