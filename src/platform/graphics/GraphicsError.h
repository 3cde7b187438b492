// The graphics layer's error domain and codes (image decoding and encoding, fonts).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kImageErrorDomain = "reelhop.image";

enum class ImageErrorCode : int64_t {
    UnknownFormat = 1,   // the bytes are no PNG, JPEG or WebP (GIF counts as unknown: not decoded)
    Damaged = 2,         // a header or body that does not decode, or a truncated file
    TooLarge = 3,        // over the decoder's limits per side or in pixels (refused before allocating)
    EncodeFailed = 4,
    FileNotFound = 5,
    WriteFailed = 6,
    InvalidArgument = 7, // an empty image, a frame index out of range, a quality outside 0..1
    FontUnavailable = 8,
};

Error imageError(ImageErrorCode code, std::string_view description);

}  // namespace rh
