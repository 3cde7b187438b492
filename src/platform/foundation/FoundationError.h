// The foundation layer's error domain and codes (files, defaults, keychain, archives, bundle).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kFoundationErrorDomain = "reelhop.foundation";

enum class FoundationErrorCode : int64_t {
    IO = 1,            // a file or folder could not be read, written, created or queried
    NotFound = 2,      // the file or item does not exist
    Corrupt = 3,       // an archive or settings file is damaged or truncated
    UnknownClass = 4,  // an archive names a class that no one registered
    Unsupported = 5,   // an archive written by a newer format version
    InvalidArgument = 6,
};

inline Error foundationError(FoundationErrorCode code, std::string_view description) {
    return Error(std::string(kFoundationErrorDomain), int64_t(code), description);
}

}  // namespace rh
