// AudioTimeStamp: when a buffer of the audio engine was rendered. sampleTime counts frames since
// the controller started (or since the offline render began); hostTime is the monotonic clock in
// nanoseconds at the moment the render thread produced the buffer (0 for offline renders).
#pragma once

#include <cstdint>

namespace rh {

struct AudioTimeStamp {
    double sampleTime = 0;
    uint64_t hostTime = 0;
};

}  // namespace rh
