/*
 * Works out frame sizes and builds the settings dictionaries for video and audio tracks. The
 * window's shape picks the aspect ratio, memory picks the photo-story width, and the bit rate is
 * read from the remote settings when a video dictionary is built. Both video variants go through
 * one builder and differ only in bit rate and key frame interval. Remote numbers pass one range
 * check, which falls back to the default given by the caller.
 */
#include "media/RHVideoSettingsHelper.h"

#include <cmath>
#include <limits>

#include "media/RHMediaRemoteSettings.h"
#include "platform/foundation/Device.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

bool RHVideoSettingsHelper::isThreeByTwoWindow() {
    // No window: both sides 0, the ratio is not a number and the test fails.
    auto frame = Device::windowFrame();
    float height = frame ? float(frame->height()) : 0.0f;
    float width = frame ? float(frame->width()) : 0.0f;
    float ratio = height / width;
    // Exact comparison works because 1.5 has an exact binary form: a 320 x 480 window gives 480 /
    // 320 = 1.5, while 320 x 568 gives 1.775 and fails.
    return ratio == 1.5f;
}

Size RHVideoSettingsHelper::exportedVideoSize() {
    return isThreeByTwoWindow() ? Size{480, 640} : Size{540, 960};
}

Size RHVideoSettingsHelper::exportedPhotoStorySize() {
    double width = Device::physicalMemory() > kLargeMemoryThreshold ? 1080 : 540;
    // Multiplying before dividing keeps the result whole: 540 * 16 / 9 = 960 and 1080 * 4 / 3 =
    // 1440, so ceil changes nothing for these two widths.
    double height = isThreeByTwoWindow() ? std::ceil(width * 4 / 3) : std::ceil(width * 16 / 9);
    return {double(float(width)), double(float(height))};
}

Value RHVideoSettingsHelper::videoSetting() { return videoSettingForVideoSize(exportedVideoSize()); }

Value RHVideoSettingsHelper::photoStorySetting() { return videoSettingForVideoSize(exportedPhotoStorySize()); }

namespace {
// The callers choose the two values that vary; codec, profile, frame reordering and entropy mode
// are shared, so a change here reaches both kinds of video.
Value settingsFor(Size size, uint64_t bitRate, int keyFrameInterval) {
    Value compression = Value::dictionary();
    compression.set(std::string(kVideoAverageBitRateKey), Value(bitRate));
    compression.set(std::string(kVideoMaxKeyFrameIntervalKey), Value(keyFrameInterval));
    compression.set(std::string(kVideoProfileLevelKey), Value(std::string(kVideoProfileLevelH264Main31)));
    compression.set(std::string(kVideoAllowFrameReorderingKey), Value(true));
    compression.set(std::string(kVideoH264EntropyModeKey), Value(std::string(kVideoH264EntropyModeCABAC)));
    Value v = Value::dictionary();
    v.set(std::string(kVideoCodecKey), Value(std::string(kVideoCodecH264)));
    v.set(std::string(kVideoWidthKey), Value(double(float(size.width))));
    v.set(std::string(kVideoHeightKey), Value(double(float(size.height))));
    v.set(std::string(kVideoCompressionPropertiesKey), std::move(compression));
    return v;
}
}  // namespace

Value RHVideoSettingsHelper::videoSettingForVideoSize(Size size) {
    return settingsFor(size, loadBitRateFromConfig(), 30);
}

Value RHVideoSettingsHelper::photoStorySettingsForVideoSize(Size size) {
    // Widened to 64 bits before doubling, since a remote rate of 3,000,000,000 doubles to more
    // than 32 bits hold. The default gives 3,400,000.
    return settingsFor(size, uint64_t(loadBitRateFromConfig()) * 2, 3);
}

Value RHVideoSettingsHelper::audioSetting() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC)));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kAudioSampleRateKey), Value(44100.0));
    v.set(std::string(kAudioEncoderBitRateKey), Value(128000));
    return v;
}

uint32_t RHVideoSettingsHelper::maxVideoSeconds() { return readUnsignedIntValue(kVideoLengthKey, kDefaultMaxVideoSeconds); }

uint32_t RHVideoSettingsHelper::loadBitRateFromConfig() { return readUnsignedIntValue(kBitRateKey, kDefaultBitRate); }

uint32_t RHVideoSettingsHelper::readUnsignedIntValue(std::string_view key, uint32_t defaultValue) {
    std::optional<Value> item = RHMediaRemoteSettings::itemForKey(key);
    if (!item) return defaultValue;
    // Read as 64 bits so the range can be tested before narrowing: 4,294,967,297 would otherwise
    // become 1. The largest 32-bit value is still accepted.
    int64_t v = item->int64Value();
    // A negative or oversized value would truncate into a nonsense bit rate or length.
    if (v <= 0 || v > int64_t(std::numeric_limits<uint32_t>::max())) return defaultValue;
    return uint32_t(v);
}

}  // namespace rh
