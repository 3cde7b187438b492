/*
 * Checks that export settings for video, photo stories and audio are worked out afresh from two
 * process-wide sources: the device (window frame and physical memory) and the remote settings
 * provider. A test sets those sources first, then reads sizes, bit rate, length or whole
 * dictionaries from RHVideoSettingsHelper's static functions. Window shape picks the frame size,
 * memory picks the larger or smaller photo story, and usable remote values replace the default bit
 * rate and length. The fixture puts both sources back after a test, so one test's values do not
 * reach the next.
 */
#include <gtest/gtest.h>

#include <map>

#include "media/RHMediaRemoteSettings.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/foundation/Device.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class VideoSettings : public ::testing::Test {
protected:
    // Both overrides are static and outlive the fixture object, so without these resets a later
    // test would start with this one's window, memory or remote values.
    void TearDown() override {
        RHMediaRemoteSettings::resetForTesting();
        Device::resetForTesting();
    }
    void remote(std::map<std::string, Value> values) {
        // The map is captured by value because the provider is kept after this call returns and is
        // asked again on later reads. A key missing from the map gives nullopt, which sends the
        // helper to its default.
        RHMediaRemoteSettings::setProvider([values](std::string_view key) -> std::optional<Value> {
            auto it = values.find(std::string(key));
            if (it == values.end()) return std::nullopt;
            return it->second;
        });
    }
    test::TestHome home_;
};

TEST_F(VideoSettings, SizesFollowTheWindowShapeAndTheMemory) {
    struct Case {
        const char* name;
        std::optional<Rect> window;
        uint64_t memory;
        Size video, photo;
    };
    // 520 x 1024 x 1024 bytes. The limit itself still counts as small memory: at 545259520 a 3:2
    // window gives 540 x 720 stories, and one byte more gives 1080 x 1440.
    const uint64_t edge = 545259520;
    const Case cases[] = {
        {"3:2 window, 520 MiB", Rect(0, 0, 320, 480), edge, {480, 640}, {540, 720}},
        {"3:2 window, one byte more", Rect(0, 0, 320, 480), edge + 1, {480, 640}, {1080, 1440}},
        {"16:9-ish window, 520 MiB", Rect(0, 0, 375, 667), edge, {540, 960}, {540, 960}},
        {"16:9-ish window, one byte more", Rect(0, 0, 375, 667), edge + 1, {540, 960}, {1080, 1920}},
        {"no window", std::nullopt, 2ull << 30, {540, 960}, {1080, 1920}},
        {"empty window: the ratio is not a number", Rect(0, 0, 0, 0), 0, {540, 960}, {540, 960}},
        {"landscape 3:2 is not tall", Rect(0, 0, 480, 320), edge, {540, 960}, {540, 960}},
        {"almost 3:2", Rect(0, 0, 320, 480.01), edge, {540, 960}, {540, 960}},
    };
    // 480 / 320 is exactly 1.5 and selects the 3:4 sizes; 480.01 / 320 is about 1.50003 and does
    // not. The empty window's 0 / 0 equals nothing, so it ends at the default 540 x 960.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::setWindowFrame(c.window);
        Device::setPhysicalMemory(c.memory);
        EXPECT_EQ(RHVideoSettingsHelper::exportedVideoSize(), c.video);
        EXPECT_EQ(RHVideoSettingsHelper::exportedPhotoStorySize(), c.photo);
        Value v = RHVideoSettingsHelper::videoSetting();
        EXPECT_EQ(v[kVideoWidthKey], Value(c.video.width));
        EXPECT_EQ(v[kVideoHeightKey], Value(c.video.height));
        Value p = RHVideoSettingsHelper::photoStorySetting();
        EXPECT_EQ(p[kVideoWidthKey], Value(c.photo.width));
        EXPECT_EQ(p[kVideoHeightKey], Value(c.photo.height));
    }
}

TEST_F(VideoSettings, DictionariesHoldTheWriterKeys) {
    Value v = RHVideoSettingsHelper::videoSettingForVideoSize({480, 480});
    EXPECT_EQ(v[kVideoCodecKey].stringValue(), kVideoCodecH264);
    EXPECT_TRUE(v[kVideoWidthKey].isDouble());
    EXPECT_EQ(v[kVideoWidthKey].doubleValue(), 480.0);
    const Value& c = v[kVideoCompressionPropertiesKey];
    EXPECT_EQ(c[kVideoAverageBitRateKey], Value(int64_t(1700000)));
    EXPECT_TRUE(c[kVideoAverageBitRateKey].isInt());
    EXPECT_EQ(c[kVideoMaxKeyFrameIntervalKey].int64Value(), 30);
    EXPECT_EQ(c[kVideoProfileLevelKey].stringValue(), kVideoProfileLevelH264Main31);
    EXPECT_TRUE(c[kVideoAllowFrameReorderingKey].boolValue());
    EXPECT_EQ(c[kVideoH264EntropyModeKey].stringValue(), kVideoH264EntropyModeCABAC);

    Value story = RHVideoSettingsHelper::photoStorySettingsForVideoSize({1080, 1920});
    // An explicitly sized story gets twice the default bit rate of 1700000, and a key frame
    // interval of 3 instead of 30.
    EXPECT_EQ(story[kVideoCompressionPropertiesKey][kVideoAverageBitRateKey].int64Value(), 3400000);
    EXPECT_EQ(story[kVideoCompressionPropertiesKey][kVideoMaxKeyFrameIntervalKey].int64Value(), 3);
    // photoStorySetting differs from videoSetting only in size.
    Value ps = RHVideoSettingsHelper::photoStorySetting(), vs = RHVideoSettingsHelper::videoSetting();
    EXPECT_EQ(ps[kVideoCompressionPropertiesKey], vs[kVideoCompressionPropertiesKey]);

    Value a = RHVideoSettingsHelper::audioSetting();
    EXPECT_EQ(a[kAudioFormatIDKey].stringValue(), kAudioFormatMPEG4AAC);
    EXPECT_EQ(a[kAudioNumberOfChannelsKey].int64Value(), 2);
    EXPECT_EQ(a[kAudioSampleRateKey].doubleValue(), 44100.0);
    EXPECT_EQ(a[kAudioEncoderBitRateKey].int64Value(), 128000);

    // The writer takes them as they are, the 1080-wide ones included.
    for (Value s : {vs, ps, story}) EXPECT_TRUE(AssetWriterInput::make(MediaType::Video, s).ok()) << s.toJson();
    EXPECT_TRUE(AssetWriterInput::make(MediaType::Audio, a).ok());
}

TEST_F(VideoSettings, RemoteIntegersFallBackToTheirDefaults) {
    struct Case {
        const char* name;
        std::map<std::string, Value> remote;
        uint32_t bitRate, seconds;
    };
    const Case cases[] = {
        {"no remote values", {}, 1700000, 15},
        {"bit rate \"0\"", {{"video-bit-rate", Value("0")}}, 1700000, 15},
        {"video length 30", {{"video-length", Value(30)}}, 1700000, 30},
        {"numbers as text", {{"video-bit-rate", Value("2500000")}, {"video-length", Value("60")}}, 2500000, 60},
        {"not a number", {{"video-bit-rate", Value("fast")}, {"video-length", Value(Value::Array{})}}, 1700000, 15},
        {"a fraction truncates", {{"video-length", Value(12.9)}}, 1700000, 12},
        {"negative", {{"video-bit-rate", Value(-5)}}, 1700000, 15},
        {"beyond 32 bits", {{"video-bit-rate", Value(int64_t(1) << 32)}}, 1700000, 15},
    };
    // Seen as 32 unsigned bits, -5 would be 4294967291, so the sign has to count before narrowing.
    // 2^32 needs 33 bits and is refused too, and the text "0" is treated like a missing value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remote(c.remote);
        EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), c.bitRate);
        EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), c.seconds);
        EXPECT_EQ(RHVideoSettingsHelper::videoSetting()[kVideoCompressionPropertiesKey][kVideoAverageBitRateKey].int64Value(),
                  int64_t(c.bitRate));
    }
}

TEST_F(VideoSettings, NothingIsCached) {
    Device::setWindowFrame(Rect(0, 0, 375, 667));
    remote({{"video-bit-rate", Value(1000000)}});
    EXPECT_EQ(RHVideoSettingsHelper::exportedVideoSize(), (Size{540, 960}));
    EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), 1000000u);
    Device::setWindowFrame(Rect(0, 0, 320, 480));
    // Both sources have now changed after a first round of reads; a helper that kept its first
    // answers would still return 540 x 960 and 1000000 below.
    remote({{"video-bit-rate", Value(900000)}});
    EXPECT_EQ(RHVideoSettingsHelper::exportedVideoSize(), (Size{480, 640}));
    EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), 900000u);
}

}  // namespace
}  // namespace rh
