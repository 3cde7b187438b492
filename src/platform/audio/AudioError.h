// Error domain and codes of the audio layer.
#pragma once

#include <cstdint>
#include <string_view>

namespace rh {

inline constexpr std::string_view kAudioErrorDomain = "reelhop.audio";
enum class AudioErrorCode : int64_t {
    InvalidFormat = 1,      // the stream description is empty or not 32-bit float non-interleaved
    NoInput = 2,            // the input source could not be opened
    Running = 3,            // the operation needs a stopped controller
    UnknownComponent = 4,   // no effect unit answers that component description
    InvalidParameter = 5,   // unknown parameter, scope or element, or a value that is not a number
    ThreadStart = 6,        // the render thread could not be started
    BadFile = 7,            // an audio file that cannot be read
};

}  // namespace rh
