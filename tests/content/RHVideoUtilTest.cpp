// Video thumbnails and track orientation over clips written at test time with a transform, an
// audio-only file and a damaged file.
#include "content/RHVideoUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh::test {
namespace {

// Checks that a clip's track transform decides both the orientation code and the thumbnail's
// orientation, and that unusable input gives a default code or no thumbnail. Each clip is written
// to the test's temporary home, then read back by file path and by file URL. Frames carry a
// readable index, so a test can tell which one the thumbnail shows.
class RHVideoUtilTest : public TestHomeTest {};

TEST_F(RHVideoUtilTest, OrientationAndThumbnailFollowTheTrackTransform) {
    // The clip spec sets no size, so these must equal the default frame size of SyntheticMovie.
    const double w = 192, h = 320;
    struct Case {
        const char* name;
        AffineTransform transform;
        int code;
        ImageOrientation orientation;
        Size upright;  // the thumbnail's size drawn upright
    };
    // The last two transform values shift the turned frame back into positive coordinates. At 90
    // degrees (x, y) becomes (320 - y, x), so the 192 x 320 frame covers 320 x 192 and the upright
    // size swaps.
    const Case cases[] = {
        {"0 degrees", AffineTransform::identity(), 4, ImageOrientation::Up, {w, h}},
        {"90 degrees", {0, 1, -1, 0, h, 0}, 1, ImageOrientation::Right, {h, w}},
        {"180 degrees", {-1, 0, 0, -1, w, h}, 3, ImageOrientation::Down, {w, h}},
        {"270 degrees", {0, -1, 1, 0, 0, w}, 2, ImageOrientation::Left, {h, w}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The code differs per case, so no clip overwrites another.
        const std::string path = home_.file(std::string("turned-") + std::to_string(c.code) + ".mp4");
        SyntheticMovie spec;
        spec.frames = 3;
        spec.transform = c.transform;
        ASSERT_TRUE(writeSyntheticMovie(path, spec).ok());

        EXPECT_EQ(RHVideoUtil::orientationForTrack(URLAsset::make(path)), c.code);
        auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(Url::fromFilePath(path).toString());
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->scale, 1.0);
        EXPECT_EQ(thumbnail->orientation, c.orientation);
        // The pixels are the frame as stored (the first one), not turned.
        ASSERT_TRUE(thumbnail->pixels);
        EXPECT_EQ(thumbnail->pixels->width(), int(w));
        EXPECT_EQ(thumbnail->pixels->height(), int(h));
        EXPECT_EQ(readFrameIndex(*thumbnail->pixels), 0);
        // Turning happens here: the stored pixels stay 192 x 320, while the image reports its
        // upright size.
        ImagePtr image = thumbnail->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.upright);
        EXPECT_EQ(image->uprightBitmap().width(), int(c.upright.width));

        // A plain path works as the URL does.
        EXPECT_TRUE(RHVideoUtil::thumbnailFromVideoAtURL(path).has_value());
    }
}

TEST_F(RHVideoUtilTest, AudioOnlyAndDamagedFiles) {
    auto song = Bundle::main().pathForResource("m15_acoustic", "m4a");
    ASSERT_TRUE(song.has_value());
    // Without a video track the code falls back to 1, the same value as for 90 degrees.
    EXPECT_EQ(RHVideoUtil::orientationForTrack(URLAsset::make(*song)), 1);

    std::mutex mu;
    std::vector<std::string> errors;
    // The sink refers to locals of this test, so it must be removed before they go out of scope.
    int sink = Log::addSink([&](LogLevel level, std::string_view, int, std::string_view message) {
        std::lock_guard lock(mu);
        if (level == LogLevel::Error) errors.emplace_back(message);
    });
    const std::string damaged = home_.file("damaged.mp4");
    ASSERT_TRUE(FileManager::writeFileAtomically(damaged, "this is not a movie").ok());
    EXPECT_EQ(RHVideoUtil::orientationForTrack(URLAsset::make(damaged)), 1);
    EXPECT_FALSE(RHVideoUtil::thumbnailFromVideoAtURL(damaged).has_value());
    EXPECT_FALSE(RHVideoUtil::thumbnailFromVideoAtURL(home_.file("missing.mp4")).has_value());
    EXPECT_FALSE(RHVideoUtil::thumbnailFromVideoAtURL(*song).has_value());
    Log::removeSink(sink);
    std::lock_guard lock(mu);
    // One line each for the damaged, missing and audio-only files. The orientation query on the
    // damaged file adds none with this prefix.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("thumbnail get error: ", 0) == 0; }),
              3);
}

}  // namespace
}  // namespace rh::test
