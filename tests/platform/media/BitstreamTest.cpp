// What the H.264 writer puts in the file, read with a bare libav loop: profile, level, entropy
// coder, B-frames, key-frame spacing and bit rate, for the settings dictionaries the media engine
// uses.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

Value compression(int64_t bitRate, int keyInterval, bool reorder, const char* entropy) {
    return Value{{std::string(kVideoAverageBitRateKey), Value(bitRate)},
                 {std::string(kVideoMaxKeyFrameIntervalKey), Value(keyInterval)},
                 {std::string(kVideoProfileLevelKey), Value(std::string(kVideoProfileLevelH264Main31))},
                 {std::string(kVideoAllowFrameReorderingKey), Value(reorder)},
                 {std::string(kVideoH264EntropyModeKey), Value(entropy)}};
}

TEST(Bitstream, H264SettingsAreForcedOnTheEncoder) {
    struct Case {
        const char* name;
        int width, height, frames;
        Value compression;  // null: no compression dictionary (encoder defaults)
        int level;
        bool cabac;
        int bFrames;  // 1 allowed, 0 absent, -1 not checked (a GOP of 3 leaves no room to choose)
        int maxKeyInterval;   // 0: not checked
        int64_t bitRate;      // 0: not checked
    };
    const Case cases[] = {
        {"klippet video", 540, 960, 90, compression(1700000, 30, true, "CABAC"), 31, true, 1, 30, 1700000},
        {"photo-story settings", 540, 960, 12, compression(3400000, 3, true, "CABAC"), 31, true, -1, 3, 0},
        {"photo story at 1080 needs level 4", 1080, 1920, 8, compression(1700000, 30, true, "CABAC"), 40, true, 1, 30, 0},
        {"no reordering, CAVLC", 192, 320, 30, compression(500000, 30, false, "CAVLC"), 31, false, 0, 30, 0},
        {"import: no compression entries", 192, 320, 30, Value(), 31, true, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string path = dir.file("bits.mp4");
        test::SyntheticMovie spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = c.frames;
        spec.noise = true;
        spec.audioSeconds = 0;
        spec.videoSettings = Value{{std::string(kVideoCodecKey), Value("avc1")},
                                   {std::string(kVideoWidthKey), Value(double(c.width))},
                                   {std::string(kVideoHeightKey), Value(double(c.height))}};
        if (!c.compression.isNull()) spec.videoSettings.set(std::string(kVideoCompressionPropertiesKey), c.compression);
        ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());

        test::OracleResult o = test::oracleDecode(path);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.profile, FF_PROFILE_H264_MAIN);
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.cabac, c.cabac);
        ASSERT_EQ(int(o.frames.size()), c.frames);
        int bFrames = 0;
        for (size_t i = 0; i < o.frames.size(); ++i) {
            EXPECT_EQ(o.frames[i].index, int(i));
            bFrames += o.frames[i].pictType == 'B';
        }
        // Whether the stream may reorder is the writer's setting; how many B pictures the encoder
        // then picks depends on its thread count (its lookahead), so only their absence is exact.
        if (c.bFrames == 0) {
            EXPECT_EQ(bFrames, 0);
            EXPECT_EQ(o.reorderDepth, 0);
        } else if (c.bFrames == 1) {
            EXPECT_GT(o.reorderDepth, 0);
        }
        if (c.maxKeyInterval) {
            ASSERT_FALSE(o.keyPacketIndexes.empty());
            EXPECT_EQ(o.keyPacketIndexes[0], 0);
            int64_t previous = 0;
            for (int64_t k : o.keyPacketIndexes) {
                EXPECT_LE(k - previous, c.maxKeyInterval);
                previous = k;
            }
            EXPECT_LE(c.frames - 1 - previous, c.maxKeyInterval - 1);
        }
        if (c.bitRate) {
            double seconds = double(c.frames) / 30.0;
            double rate = double(o.videoPacketBytes) * 8.0 / seconds;
            EXPECT_NEAR(rate / double(c.bitRate), 1.0, 0.25) << rate << " bit/s";
        }
    }
}

TEST(Bitstream, LevelIsRaisedOnlyForSizesThatNeedIt) {
    struct Case {
        int w, h;
        double fps;
        int level;
    };
    const Case cases[] = {
        {540, 960, 30, 31}, {480, 640, 30, 31}, {1280, 720, 30, 31}, {720, 1280, 30, 31},
        {1080, 1440, 30, 40}, {1080, 1920, 30, 40}, {540, 960, 60, 32}, {540, 960, 120, 40}, {1080, 1920, 60, 42}, {3840, 2160, 30, 51},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h264LevelForSize(c.w, c.h, c.fps), c.level) << c.w << "x" << c.h << "@" << c.fps;
    }
}

}  // namespace
}  // namespace rh
