// RHVideoSettingsHelper: the frame sizes of the videos the app produces, the writer settings of
// every video and audio track the media engine writes, and the maximum recording length. Static
// methods only, no state: every value is computed afresh at each call from the main window's shape,
// the device's physical memory and two remote settings, so a changed remote value applies at the
// next call. Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/foundation/Geometry.h"

namespace rh {

class RHVideoSettingsHelper {
public:
    RHVideoSettingsHelper() = delete;

    static constexpr uint64_t kLargeMemoryThreshold = 545259520;  // 520 MiB
    static constexpr uint32_t kDefaultBitRate = 1700000;
    static constexpr uint32_t kDefaultMaxVideoSeconds = 15;
    static constexpr std::string_view kBitRateKey = "video-bit-rate";
    static constexpr std::string_view kVideoLengthKey = "video-length";

    // 480 x 640 on a window exactly 3:2 tall (single-precision height / width), else 540 x 960.
    static Size exportedVideoSize();
    // Width 1080 above 520 MiB of memory, else 540; height ceil(width * 4 / 3) on 3:2 windows, else
    // ceil(width * 16 / 9).
    static Size exportedPhotoStorySize();

    static Value videoSetting();
    static Value photoStorySetting();
    // Codec H.264, the size as floating-point numbers, and the compression properties: the
    // configured average bit rate, key frames at most 30 apart, H.264 Main 3.1, frame reordering,
    // CABAC.
    static Value videoSettingForVideoSize(Size size);
    // As videoSettingForVideoSize with twice the bit rate and key frames at most 3 apart.
    static Value photoStorySettingsForVideoSize(Size size);
    // AAC, 2 channels, 44,100 Hz, 128,000 bit/s.
    static Value audioSetting();

    // Remote "video-length", default 15.
    static uint32_t maxVideoSeconds();
    // Remote "video-bit-rate", default 1,700,000.
    static uint32_t loadBitRateFromConfig();
    // The remote item under the key read as an integer; the default when it is absent, not a
    // number, zero, negative or beyond 32 bits.
    static uint32_t readUnsignedIntValue(std::string_view key, uint32_t defaultValue);

private:
    static bool isThreeByTwoWindow();
};

}  // namespace rh
