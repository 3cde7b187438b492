// The reversal trial on a real 1 s clip whose frames carry their index: the frames come from the
// image generator's queue and are appended on the "Writer Queue", so this runs on several threads.
#include <cstdio>
#include <filesystem>

#include "CaptureTestSupport.h"
#include "capture/RHDeveloperScreens.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

// Runs the reversal view controller end to end and checks the movie it writes. Each test sets an
// asset, or none, and a finish handler, shows the controller, then pumps the main run loop until
// the handler has stored a Status. The success case then decodes the output independently and
// compares frame indices and timestamps; the failure case only needs an error to arrive.
class ReverseTrialTest : public test::CaptureWidgetTest {};

TEST_F(ReverseTrialTest, TheReversalTrialWritesTheLatestFrameFirstAndEachEarlierOneAFifteenthLater) {
    // 1 s at 30 frames a second: frames 0..29 carry their index.
    test::TempDir dir;
    test::SyntheticMovie spec;
    spec.frames = 30;
    // At 30 frames a second a step of 1/15 s spans exactly two frames, so time k/15 lands on frame
    // 2k and the expected indices are exact.
    spec.fps = 30;
    spec.audioSeconds = 0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(test::writeSyntheticMovie(clip, spec).ok());

    // The times run downwards and leave out both 0 and the full duration, so 1 s gives 14 entries,
    // not 15 or 16. A clip of 1/30 s is shorter than one step and gives none.
    const auto times = RHReverseViewController::prepareTimeArray(MediaTime::make(1, 1));
    ASSERT_EQ(times.size(), 14u);
    EXPECT_EQ(times.front(), MediaTime::make(14, 15));
    EXPECT_EQ(times.back(), MediaTime::make(1, 15));
    EXPECT_TRUE(RHReverseViewController::prepareTimeArray(MediaTime::make(1, 30)).empty());
    EXPECT_TRUE(RHReverseViewController::prepareTimeArray(MediaTime::invalid()).empty());

    auto vc = ViewController::make<RHReverseViewController>();
    vc->asset = URLAsset::make(clip);
    std::optional<Status> finished;
    vc->setFinishHandler([&](Status s) { finished = s; });
    show(vc);
    ASSERT_NE(vc->player(), nullptr);
    EXPECT_GT(vc->player()->rate(), 0);
    EXPECT_EQ(vc->playerView()->frame(), vc->view()->bounds());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finished.has_value(); }, 120));
    ASSERT_TRUE(finished->ok()) << finished->error().debugDescription();
    EXPECT_EQ(std::filesystem::path(vc->outputPath()).filename(), "reverse.mp4");

    test::OracleResult out = test::oracleDecode(vc->outputPath());
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), 14u);
    for (size_t i = 0; i < out.frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Frame 28 (14/15 s) at 0, frame 26 at 1/15 s, ... frame 2 at 13/15 s.
        EXPECT_EQ(out.frames[i].index, 28 - 2 * int(i));
        // The 2 ms tolerance absorbs timestamp rounding yet stays far below the 67 ms step, so a
        // misplaced frame still fails.
        EXPECT_NEAR(out.frames[i].pts, double(i) / 15, 0.002);
    }
}

TEST_F(ReverseTrialTest, TheReversalTrialWithoutAnAssetOrOnAnUnreadableFileFinishesWithAnError) {
    test::TempDir dir;
    const std::string junk = dir.file("junk.mp4");
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a movie", f);
    std::fclose(f);
    for (bool withAsset : {false, true}) {
        SCOPED_TRACE(withAsset ? "unreadable" : "no asset");
        auto vc = ViewController::make<RHReverseViewController>();
        if (withAsset) vc->asset = URLAsset::make(junk);
        // Declared inside the loop so that the first pass's result cannot end the second pass's
        // wait.
        std::optional<Status> finished;
        vc->setFinishHandler([&](Status s) { finished = s; });
        show(vc);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return finished.has_value(); }, 30));
        EXPECT_FALSE(finished->ok());
    }
}

}  // namespace
}  // namespace rh
